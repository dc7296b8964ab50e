#ifndef KESTCORE_ERROR_H
#define KESTCORE_ERROR_H

#include "defs.h"

KLIB_BEGIN_DECLS

/* The process-wide last error. What a caller may rely on:
 *
 * - Every failure of an operation of these libraries (the failure value
 *   its header names: -1, NULL, or another the header says) sets a code
 *   before it returns, with the source name and line that set it. Read the
 *   state after a failure, and only then.
 * - Success never clears it, and a call that succeeds may have set it on
 *   the way (a look-up inside it that found nothing): a code read after a
 *   success means nothing. Tell success from failure by the return value
 *   alone, compared with the failure value; the success values differ from
 *   call to call (KLIBCFileSetKeyValue gives 1, KLIBCFileSetSectionValue 0,
 *   others a count or a length), as each header says.
 * - The exceptions: the plug-in calls (kestplugin.h), the Base64 calls
 *   (kestcore/base64.h), KLIBCProcExecv and KLIBCProcSystem leave the state
 *   as they found it, failure or not, and report by their result alone, and
 *   so do the share plug-in runs over them (kestshareops.h) for the plug-in
 *   calls' own failures; the share encryption calls (kestshareops.h) clear
 *   it where their header says so; the S.M.A.R.T. calls (kestsmart.h) set
 *   a code only for the failures their header names; KESTShareMove of an
 *   unknown step is -1 with no code, as callers have always had it.
 *
 * There is one state for the whole process, not one per thread: the
 * library is single-threaded by design, and no two of its operations may
 * run at once in two threads of one process (nothing in it is thread-safe;
 * KLIBCErrorLock and KLIBCErrorUnlock do nothing). */
typedef struct {
    int code;         /* one of the KLIB_ERR_* codes, 0 before any error */
    const char *file; /* source file that set it, or NULL */
    int line;         /* line in that file, or 0 */
} KLIB_ERROR;

/* Codes set by the core library. */
#define KLIB_ERR_BUF_TOO_SMALL     0x0100
#define KLIB_ERR_OUT_OF_MEMORY     0x0200
#define KLIB_ERR_ACCESS_DENIED     0x0300
#define KLIB_ERR_LOCK_FAILED       0x0400
#define KLIB_ERR_UNLOCK_FAILED     0x0500
#define KLIB_ERR_NO_SUCH_FILE      0x0700
#define KLIB_ERR_OPEN_FAILED       0x0900
#define KLIB_ERR_READ_FAILED       0x0A00
#define KLIB_ERR_WRITE_FAILED      0x0B00
#define KLIB_ERR_LOCK_DIR          0x0C00
#define KLIB_ERR_INVALID_ARG       0x0D00
#define KLIB_ERR_NOT_FOUND         0x2000
#define KLIB_ERR_SECTION_EMPTY     0x2200
#define KLIB_ERR_STAT_FAILED       0x2700
#define KLIB_ERR_RENAME_FAILED     0x2800
#define KLIB_ERR_NO_SPACE          0x2900
#define KLIB_ERR_CHILD_FAILED      0x2A00
#define KLIB_ERR_CHILD_TIMEOUT     0x2E00
#define KLIB_ERR_FORMAT_FAILED     0x3100
#define KLIB_ERR_BAD_LINE_FORMAT   0x4000
#define KLIB_ERR_IO                0x6C00
#define KLIB_ERR_UNICODE           0x8000
/* The copy and tree code's code for an errno it has no code of its own for:
 * the same value, kept because callers test for it. */
#define KLIB_ERR_UNEXPECTED_ERRNO  KLIB_ERR_UNICODE
#define KLIB_ERR_SYSCALL           0x8100
#define KLIB_ERR_READ_ONLY_FS      0x8400
#define KLIB_ERR_INTERRUPTED       0xA700
#define KLIB_ERR_DB_FORMAT         0xB100
#define KLIB_ERR_DB_READ           0xB200
#define KLIB_ERR_DB_WRITE          0xB300
#define KLIB_ERR_DB_DELETE         0xB400
#define KLIB_ERR_DB_NO_MORE        0xB500
#define KLIB_ERR_NOT_PERMITTED     0xD900

/* Codes set only by the other subsystems. */
#define KLIB_ERR_NOT_AVAILABLE     0x0600
#define KLIB_ERR_ENTRY_EXISTS      0x0800 /* a copy or a folder made meets an entry of that name */
#define KLIB_ERR_BAD_IPV4          0x1000
#define KLIB_ERR_DC_NOT_FOUND      0x1100
#define KLIB_ERR_SHARE_INVALID     0x1300
#define KLIB_ERR_NO_SUCH_SHARE     0x1400
#define KLIB_ERR_NO_SUCH_GROUP     0x1800
#define KLIB_ERR_EMPTY_NAME        0x1A00 /* a user or group look-up given no name */
#define KLIB_ERR_NO_SUCH_USER      0x1D00
#define KLIB_ERR_EXISTS            0x2100
#define KLIB_ERR_QUOTA             0x2400 /* the destination's owner is out of quota */
#define KLIB_ERR_UNMOUNT_FAILED    0x2C00 /* a share's volume or mount could not be taken down */
#define KLIB_ERR_EBOX_STATE        0x2D00
#define KLIB_ERR_REMOVE_FAILED     0x3900
#define KLIB_ERR_MOVE_FAILED       0x3A00
#define KLIB_ERR_COPY_FAILED       0x3B00
#define KLIB_ERR_MKDIR_FAILED      0x3C00
#define KLIB_ERR_RAID_NO_MEMBER    0x6100
#define KLIB_ERR_NO_FS_STATS       0x8300
#define KLIB_ERR_FORK_FAILED       0x9700
#define KLIB_ERR_LIST_BUILD        0x9900
#define KLIB_ERR_BAD_DEVICE_NAME   0x9A00 /* KEST_SHARE_ERR_BAD_PATH has the same value */
#define KLIB_ERR_DEST_UNEXAMINABLE 0xA000
#define KLIB_ERR_NOT_DIR           0xA100
#define KLIB_ERR_IS_DIR            0xA200 /* a file was wanted and a folder is there */
#define KLIB_ERR_AUX_COMMAND       0xA800
#define KLIB_ERR_KEY_FILE          0xA900
#define KLIB_ERR_SHARE_FSTYPE      0xB600 /* KEST_SHARE_ERR_NO_FTYPE has the same value */
#define KLIB_ERR_NO_SUCH_LAYER     0xBC00
#define KLIB_ERR_BAD_PATH          0xBE00
#define KLIB_ERR_ARRAY_TOO_SMALL   0xBF00
#define KLIB_ERR_LAYER_EXISTS      0xC000
#define KLIB_ERR_EA_PATH           0xC300
#define KLIB_ERR_NOT_SUPPORTED     0xD100
#define KLIB_ERR_NO_DOMAIN_SID     0xDB00

KLIB_API void KLIBCErrorSetFileLine(int code, const char *file, int line) KLIB_NOEXCEPT;
KLIB_API void KLIBCErrorSet(int code) KLIB_NOEXCEPT;
KLIB_API int KLIBCErrorGet(void) KLIB_NOEXCEPT;
KLIB_API const char *KLIBCErrorGetFile(void) KLIB_NOEXCEPT;
KLIB_API int KLIBCErrorGetLine(void) KLIB_NOEXCEPT;

/* Kept for callers of older releases: they take nothing and do nothing. */
KLIB_API void KLIBCErrorInit(void) KLIB_NOEXCEPT;
KLIB_API void KLIBCErrorLock(void) KLIB_NOEXCEPT;
KLIB_API void KLIBCErrorUnlock(void) KLIB_NOEXCEPT;

/* Both log calls open the path as the configuration-file calls do (links
 * followed only where nobody else could have put them; past a folder others
 * may write only a regular file of the folder's own), never waiting on a
 * FIFO. */
/* Appends text and a newline to a plain log file and forces it to disk.
 * 0, or -1 with 0x0D00, 0x0900 (open) or 0x0B00 (write or sync). */
KLIB_API int KLIBCErrorLogSet(const char *path, const char *text) KLIB_NOEXCEPT;
/* Empties (or creates) a plain log file; a failure is silent and leaves
 * the error state alone. */
KLIB_API void KLIBCErrorLogClear(const char *path) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
