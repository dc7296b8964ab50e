#ifndef UPDT_BOOTLOADER_H
#define UPDT_BOOTLOADER_H

#include <kestcore.h>

KLIB_BEGIN_DECLS

/* ---- Boot-loader and BIOS refresh ----
 *
 * Decided by the running system's build (buildnumber of
 * /etc.defaults/VERSION) and the patch files in the current directory. */

#define UPDT_BOOTLOADER_FILE     "KestBootLoader.efi"
#define UPDT_BOOTLOADER_DIR      "EFI/boot/"   /* on the factory partition */
#define UPDT_EFI_STARTUP_FILE    "startup.nsh"
#define UPDT_BIOS_ROM_FILE       "bios.ROM"     /* also its name on the boot partition */
#define UPDT_BIOS_ROM_R2_FILE    "bios_r2.ROM"  /* second hardware revision */

/* Exists while the updater has switched RC power on. */
#define UPDT_RCPOWER_MARKER_FILE "/var/.updater_enable_rcpower"

/* Bits of the UPDTBootLoaderUpdate result. */
#define UPDT_BOOTLOADER_COPIED   1
#define UPDT_EFI_STARTUP_COPIED  2

/* Refreshes the factory partition's boot loader and EFI start-up script
 * when the installed build is 2215 or older. Returns the bits of what was
 * copied; 0 when nothing was or a precondition failed. */
KLIB_API int UPDTBootLoaderUpdate(void) KLIB_NOEXCEPT;

/* Stages the BIOS image for this model, revision and build. -1 when the
 * second-revision image is missing; 0 when no image, build or model can be
 * found; 1 when the BIOS is up to date; otherwise UPDTBiosRomStage's
 * result. */
KLIB_API int UPDTBiosUpgrade(void) KLIB_NOEXCEPT;

/* Copies szRomFile onto the boot partition as bios.ROM and, on revision
 * "r2" with RC power normally off, switches RC power on (leaving the marker
 * file). 1 when the image was copied; 0 when the boot partition cannot be
 * mounted; else the shell's raw status of the failed copy. */
KLIB_API int UPDTBiosRomStage(const char *szRomFile, const char *szHwRevision) KLIB_NOEXCEPT;

/* Undoes the staging while /dev/kestboot2 is mounted at /tmp/bootmnt: turns
 * RC power off again when it is normally off, removes the marker file and
 * the staged bios.ROM. 0, or -1 when any part of it failed (logged). */
KLIB_API int UPDTBiosRollback(void) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
