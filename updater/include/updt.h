/* The updater's steps and boot-media helpers. */
#ifndef UPDT_H
#define UPDT_H

#include <kestcore.h>

#include "updt_analysis.h"
#include "updt_archive.h"
#include "updt_bootfile.h"
#include "updt_bootloader.h"
#include "updt_flash.h"
#include "updt_migrate.h"

KLIB_BEGIN_DECLS

/* ---- Progress, message and history files ---- */

#define UPDT_PROGRESS_FILE "/tmp/update.progress"
#define UPDT_MESSAGE_FILE  "/tmp/update.message"
#define UPDT_HISTORY_FILE  "/var/log/kestupdate.log"
/* The history file is emptied at the start of a run when larger than this. */
#define UPDT_HISTORY_MAX_BYTES 10000

/* Writes text at offset 0 of a small state file, without truncating it,
 * under an exclusive flock (with retry set: 21 non-blocking tries at most).
 * Returns 0; -1 when the file can be neither opened nor created (also for a
 * symbolic link, a non-regular file or one with several links); -2 when the
 * lock cannot be had; -3 when the write fails. */
KLIB_API int UPDTStateFileWrite(const char *szPath, const char *szText, int blRetry) KLIB_NOEXCEPT;

/* Writes "<stage>:<value>:      " to /tmp/update.progress. Stages: 'A'
 * analysis, 'P' boot partition, 'C' copying, 'R' ready. */
KLIB_API int UPDTProgressSet(char chStage, int value) KLIB_NOEXCEPT;

/* Replaces /tmp/update.message with the one line key="value" (at most 1023
 * characters). Returns as UPDTStateFileWrite; -1 for a NULL key or value. */
KLIB_API int UPDTMessageSet(const char *szKey, const char *szValue) KLIB_NOEXCEPT;

/* Empties the history file when it holds more than 10000 bytes. */
KLIB_API void UPDTLogTrim(void) KLIB_NOEXCEPT;

/* Appends "<%Y/%m/%d %H:%M:%S>\t<text>" and a line feed to the history. */
KLIB_API void UPDTLogWrite(const char *szText) KLIB_NOEXCEPT;

/* ---- Command runner ---- */

/* Runs a command line through the shell. 0 when it exits with code 0; -1
 * when the shell cannot start, the command exits non-zero or is killed by a
 * signal (each failure logged); -1 without a log for NULL. */
KLIB_API int UPDTExecute(const char *szCmd) KLIB_NOEXCEPT;

/* ---- Boot-partition lock ---- */

#define KEST_BOOT_SEM_KEY      0x09335808
#define KEST_BOOT_MOUNT_POINT  "/tmp/bootmnt"
#define KEST_BOOT_DEVICE       "/dev/kestboot2"
#define KEST_BOOT_FACTORY_DEV  "/dev/kestboot1"
#define KEST_INSTALL_FLAG_FILE "/proc/sys/kernel/kest_install_flag"

/* 1 when the machine has boot partitions (always here). */
KLIB_API int KESTBootPartitionExist(void) KLIB_NOEXCEPT;
/* Creates (value 1) or opens the boot semaphore set. 1 with *pSemId set,
 * 0 on failure. */
KLIB_API int KESTBootSemGet(int *pSemId) KLIB_NOEXCEPT;
/* Adds 1 to the boot semaphore. 1, or 0 on failure (logged). */
KLIB_API int KESTBootSemPost(void) KLIB_NOEXCEPT;
/* Gives back what the current hold took: lowers the install flag when it
 * raised it and posts the semaphore when it holds it. 1, or 0 when the flag
 * cannot be opened or written. */
KLIB_API int KESTBootInstallFlagRelease(void) KLIB_NOEXCEPT;
/* szDevice NULL means /dev/kestboot2. blUnlock 1: take the boot semaphore,
 * raise the install flag and mount the device on /tmp/bootmnt (0 or -1);
 * blUnlock 0: unmount and give everything back (always 0). */
KLIB_API int KESTBootILock(const char *szDevice, int blUnlock) KLIB_NOEXCEPT;
KLIB_API int KESTBootPartitionUnlock(void) KLIB_NOEXCEPT;
KLIB_API int KESTBootPartitionLock(void) KLIB_NOEXCEPT;
KLIB_API int KESTBootFactoryPartitionUnlock(void) KLIB_NOEXCEPT;
KLIB_API int KESTBootFactoryPartitionLock(void) KLIB_NOEXCEPT;

/* ---- Checksum list ---- */

#define KEST_CKSUM_LIST_FILE "checksum.kest"
#define KEST_CKSUM_PROGRAM   "/usr/bin/cksum"

/* Codes of the checksum list beyond those of kestcore/error.h
 * (KLIB_ERR_OPEN_FAILED, KLIB_ERR_READ_FAILED, KLIB_ERR_STAT_FAILED and
 * KLIB_ERR_SYSCALL for the reference command). */
#define KEST_CKSUM_ERR_SEEK     0x2600 /* seeking to the sample offset failed */
#define KEST_CKSUM_ERR_OFFSET   0x3200 /* offset field smaller than the file size */
#define KEST_CKSUM_ERR_MISMATCH 0x3800 /* mismatch, malformed line or totals */

/* Fixed samples (and offsets) of special files. */
#define KEST_CKSUM_BLK_SAMPLE   2552
#define KEST_CKSUM_BLK_OFFSET   117
#define KEST_CKSUM_CHR_SAMPLE   1814
#define KEST_CKSUM_CHR_OFFSET   130
#define KEST_CKSUM_FIFO_SAMPLE  1824
#define KEST_CKSUM_FIFO_OFFSET  51
#define KEST_CKSUM_EMPTY_SAMPLE 2767

/* Verifies every data line of checksum.kest in szDir. Returns 0 or one of
 * the codes above (the error state is not touched). */
KLIB_API int KESTCksumListVerify(const char *szDir, int blRequireTotals) KLIB_NOEXCEPT;

/* From the offset field in *pOffset computes the file's size, the effective
 * sample offset (stored back in *pOffset) and the sample. 0 or a code. */
KLIB_API int KESTCksumSampleGet(const char *szFile, int64_t *pOffset, int64_t *pSample,
                                int64_t *pSize) KLIB_NOEXCEPT;

/* 0 when the first line of the reference file szTmpFile starts with the words
 * szCrc and szSize; KEST_CKSUM_ERR_MISMATCH otherwise; KLIB_ERR_OPEN_FAILED
 * when it cannot be opened. */
KLIB_API int KESTCksumTmpMatch(const char *szTmpFile, const char *szCrc, const char *szSize) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
