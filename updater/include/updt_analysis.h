/* Patch and system analysis: the patch's and the installed system's version
 * records, the rules that decide whether a patch may be installed, the room
 * on the system partition and data volume, and the mount of the installed
 * root on /tmpRoot. */
#ifndef UPDT_ANALYSIS_H
#define UPDT_ANALYSIS_H

#include <stdint.h>

#include <kestcore.h>

KLIB_BEGIN_DECLS

#define UPDT_PATCH_VERSION_FILE  "VERSION"
#define UPDT_SYSTEM_INFO_FILE    "/etc.defaults/kestinfo.conf"
#define UPDT_SYSTEM_VERSION_FILE "/etc.defaults/VERSION"
#define UPDT_ROOT_MOUNT_POINT    "/tmpRoot"
#define UPDT_UNIQUE_MAX          32

/* Error numbers of the analysis (the updater's exit status). */
#define UPDT_ERR_ROOT_MOUNT      5  /* installed root cannot be mounted */
#define UPDT_ERR_SYSTEM_VERSION  6  /* installed VERSION missing or invalid */
#define UPDT_ERR_PATCH_VERSION   7  /* patch VERSION missing, empty, unreadable or invalid */
#define UPDT_ERR_SYSTEM_UNIQUE   8  /* installed unique missing */
#define UPDT_ERR_PATCH_UNIQUE    9  /* patch unique missing */
#define UPDT_ERR_BUILD_NOT_NEWER 10
#define UPDT_ERR_UNIQUE_DIFFERS  12
#define UPDT_ERR_MAJOR_TOO_OLD   13 /* a major version is 1 or less */
#define UPDT_ERR_NO_SPACE        16
#define UPDT_ERR_SYSTEM_TOO_OLD  20

/* The patch's VERSION file. Sizes in KB. */
typedef struct {
    char unique[UPDT_UNIQUE_MAX + 1];
    int major;
    int minor;
    int buildphase;
    int buildnumber;
    int version; /* major * 100 + minor % 100 */
    int64_t extractsize;
    int64_t packageextractsize;
    int64_t indexdbextractsize;
} UPDT_PATCH_VERSION;

/* An installed system: unique from etc.defaults/kestinfo.conf, the rest from
 * etc.defaults/VERSION. */
typedef struct {
    char unique[UPDT_UNIQUE_MAX + 1];
    int major;
    int minor;
    int version; /* major * 100 + minor % 100 */
    int buildnumber;
    int buildphase;
} UPDT_SYSTEM_VERSION;

/* Reads <szDir>/VERSION. 0, or -1 with *pError 7 or 9; -1 without *pError for
 * a NULL argument. */
KLIB_API int UPDTPatchVersionGet(const char *szDir, UPDT_PATCH_VERSION *pVersion, int *pError) KLIB_NOEXCEPT;

/* Reads the system installed below szRoot ("/" for the running one). 0, or
 * -1 with *pError 8 or 6; -1 without *pError for a NULL argument. */
KLIB_API int UPDTSystemVersionGet(const char *szRoot, UPDT_SYSTEM_VERSION *pVersion, int *pError) KLIB_NOEXCEPT;

/* 0 when the patch may go on the system; -1 with *pError 13, 20 or 10. Sets
 * extramsg for a system too old; on success appends the upgrade line to the
 * history. */
KLIB_API int UPDTVersionCheck(const UPDT_SYSTEM_VERSION *pSystem, const UPDT_PATCH_VERSION *pPatch,
                              int blNetworkInstall, int blAllowSameBuild, int *pError) KLIB_NOEXCEPT;

/* 1 when the system partition has llExtractKB + 10240 KB, else 0. */
KLIB_API int UPDTSysPartitionSpaceCheck(int64_t llExtractKB) KLIB_NOEXCEPT;

/* 1 when partition 1 of /dev/hda (llSectors long) is of the old layout whose
 * system partition counts as 361431 KB, else 0. */
KLIB_API int UPDTSysPartitionIsOldLayout(long long llSectors) KLIB_NOEXCEPT;

/* The whole analysis of the patch in the current directory (the updater
 * directory, which update mode has entered): model, versions, builds and
 * room. Fills *pVersion for the later steps. 0 or an error number above
 * (7 for a NULL record). */
KLIB_API int CheckPackageSize(int blNetworkInstall, UPDT_PATCH_VERSION *pVersion) KLIB_NOEXCEPT;

/* Mounts szDevice on szMountPoint (made when missing); 0 also when it is
 * mounted there already. Otherwise the failing command's exit code (-1 when
 * the shell cannot run it or it dies by a signal, or for NULL). */
KLIB_API int UPDTRootPartitionMount(const char *szDevice, const char *szMountPoint) KLIB_NOEXCEPT;

/* Force-unmounts szMountPoint; the exit code of umount (-1 as above). */
KLIB_API int UPDTUmount(const char *szMountPoint) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
