/* Share operations: creating, changing and deleting shares with their
 * plug-in runs, moving a share's data, the encryption actions and the
 * recycle-bin switches. The records they take (the share, its database,
 * the encryption request) are in kestshare.h, which includes this header.
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore, except where a comment below says otherwise
 * (the plug-in runs' own failures, as kestplugin.h's, set no code). */
#ifndef KESTSHAREOPS_H
#define KESTSHAREOPS_H

#include <stdint.h>

#include "kestcore.h"
#include "kestplugin.h"
#include "kestshare.h"

KLIB_BEGIN_DECLS

/* Creates (null old name) or replaces the named share with the record
 * (the caller keeps it; its attribute word gains the name's default bits
 * and, during an encryption, may change); progress goes to the copying
 * steps of a move. 0, or -1 (0x0D00; 0x1200 not a share name; 0x1300 a
 * share of the new name exists; 0x1400 no such share; 0x8300, 0x8400 the
 * volume; 0x0400 the share lock; 0x0900 the database; 0x0B00; 0xC300,
 * 0x9A00 a folder that cannot be encrypted; the move's, the store's or
 * the encryption's code). A "share_set" plug-in run that cannot begin
 * fails it with no code of its own. */
KLIB_API int KESTShareSet(const char *szOldName, KESTSHARE *pShare, KEST_COPY_OPTIONS *pProgress) KLIB_NOEXCEPT;

/* Share encryption. */

/* Older releases' export file ("/tmp/.exportkey.<name>"): anyone could make
 * that name first, so the export is now kept in the key folder, at
 * KEST_SHARE_ENC_KEY_DIR "/@export.<name>", and nothing at this prefix is
 * written or read. */
#define KEST_SHARE_ENC_EXPORT_PREFIX "/tmp/.exportkey."

/* KESTShareEncryptionAction actions. */
#define KEST_SHARE_ENC_LOCK        1 /* unmount (plug-ins run) */
#define KEST_SHARE_ENC_UNLOCK      2 /* verify the key and mount (plug-ins run) */
#define KEST_SHARE_ENC_KEY_WRITE   3 /* write the key file */
#define KEST_SHARE_ENC_KEY_VERIFY  4
#define KEST_SHARE_ENC_EXPORT_SEND 5 /* the export file to standard output, then removed */
#define KEST_SHARE_ENC_PATH_GET    6 /* fill the lower path */
#define KEST_SHARE_ENC_KEY_MOVE    7 /* the key files follow a new share name */
#define KEST_SHARE_ENC_REMOVE      8 /* the lower directory becomes the share folder */

/* Key-file sizes of the two kinds. */
#define KEST_SHARE_ENC_KEY_FILE_PASSPHRASE_SIZE 32
#define KEST_SHARE_ENC_KEY_FILE_CHECK_SIZE      64

/* The plug-in context of a lock or unlock ("share", event
 * "share_encryption_action"). */
typedef struct {
    KEST_PLUGIN plugin; /* first: the plug-in calls take the record */
    int result;
    int action;
    const char *szName;
    char szPath[4095];
} KEST_SHARE_ENC_PLUGIN;

/* Every encryption operation on one share. The error state is cleared first.
 * 0, or -1 with 0x0D00 (no request, a missing name, record or mode), 0x1200
 * (not a share name), 0x8000 (no such action), 0xA800 (a wrong passphrase or
 * a key tool that failed), 0xA900 (no key file to read), 0x0900 (lock and
 * unlock: the plug-ins cannot be listed, the action not run), 0x2A00 (the
 * unmount failed), 0x0700 (no export to send), 0x2800, 0x3C00, 0x8100,
 * and the codes of the share look-up and store. The request is the caller's; what an action fills
 * (the lower path, a passphrase read out) goes into it. */
KLIB_API int KESTShareEncryptionAction(int action, KEST_SHARE_ENC_INFO *pInfo) KLIB_NOEXCEPT;
/* Checks the passphrase against the key file (modes 1-3, restoring a lost
 * or damaged key file from its backup, or writing a missing one anew), reads
 * it out (4) or imports an export file and checks it (5). Fills the
 * request: mode 1 becomes 2 or 3, mode 4 and 5 write szPassphrase, and 5
 * removes the uploaded file and clears szKeyPath. 0 or -1 (0x0D00, 0x1200,
 * 0x8100, 0xA900 no key file to read, 0xA800 the tool or a mismatch, the
 * look-up's or ShareEncKeyFileWrite's code); a passphrase that matches
 * (modes 2 and 3) clears the error state to 0. */
KLIB_API int KeyVerify(KEST_SHARE_ENC_INFO *pInfo) KLIB_NOEXCEPT;
/* Writes the key file of the mode (2, 3; 4: converts a passphrase key file
 * to a check-value one; 5: the export file) by an atomic rewrite, and keeps
 * its backup. 0 or -1 (0x0D00 another mode or a passphrase not one line,
 * 0x1200, 0x8100, 0x3C00 the key folder, 0xA800 the tool; KeyVerify's for
 * 4). */
KLIB_API int ShareEncKeyFileWrite(KEST_SHARE_ENC_INFO *pInfo) KLIB_NOEXCEPT;
/* Unmounts an unlocked share and marks it locked (in the request's record
 * when it has one, else stored); any other share is left alone (0). 0 or
 * -1 (0x0D00, 0x1200, the look-up's code, 0x2A00 the unmount, the
 * store's code). */
KLIB_API int ShareEncLock(KEST_SHARE_ENC_INFO *pInfo) KLIB_NOEXCEPT;
/* Sets SHARE_NAME, SHARE_PATH, ENC_ACTION ("encrypt" for a lock, "decrypt"
 * for an unlock) and RESULT, and runs the stage. 0 or -1 (0x0D00 without a
 * name or path; the plug-in calls' failures set none). */
KLIB_API int SharePluginEncRun(int stage, KEST_SHARE_ENC_PLUGIN *pContext) KLIB_NOEXCEPT;

/* Moving a share's data, under the rules kestshare.h gives for the paths. */
#define KEST_SHARE_MOVE_COPY_TO_TMP  1 /* copy the source into the destination's temporary copy */
#define KEST_SHARE_MOVE_FROM_TMP     2 /* put the temporary copy in place, then remove the source */
#define KEST_SHARE_MOVE_ALL          3 /* 1, then 2 */
#define KEST_SHARE_MOVE_TMP_REMOVE   4 /* remove the destination's temporary copy */
#define KEST_SHARE_MOVE_DIRECT       8 /* copy straight to the destination, then park and remove the source */

/* Runs one step of a move. Options, when given, are copied with ACL copy on
 * and move off for the copying steps (the caller's record is not changed).
 * 0 or -1 (0x0D00 for the paths; 0x8300, 0x8400 the destination's volume;
 * 0x3C00 the temporary area; 0x3900; 0x3B00 a copy that failed; 0x3A00
 * the rename into place). Kept as callers know it:
 * an unknown step is -1 without an error code. */
KLIB_API int KESTShareMove(const char *szSrc, const char *szDst, int step, KEST_COPY_OPTIONS *pOpts) KLIB_NOEXCEPT;
KLIB_API int ShareMoveCopyToTmp(const char *szSrc, const char *szDst, KEST_COPY_OPTIONS *pOpts) KLIB_NOEXCEPT;
/* Parks a folder as "<volume root>/@tmp/<last component>.<seconds>" and
 * gives that path: renamed from its parent reached through no link into an
 * @tmp that only root may write (another is moved aside), never over an
 * entry there. 0, or -1 (0x0D00, 0x9A00 on no volume, 0x0100 when szOut
 * is too small, 0x2900, 0x8400 or 0x3C00 the area, 0x3A00 the rename). */
KLIB_API int KESTShareMove2Tmp(const char *szPath, char *szOut, int cbOut) KLIB_NOEXCEPT;

/* The steps of a share change and of a deletion. */

/* 1 when the volume holding the path is mounted, measured and writable (or
 * external), else 0 (0x0D00 for NULL, the volume look-up's code, 0x8300
 * not measured, 0x8400 read-only). */
KLIB_API int ShareVolumeWritableCheck(const char *szPath) KLIB_NOEXCEPT;
/* Turns write-bio off on the RAID 5 and RAID 6 arrays under the share's
 * volume (models without USB volumes only). 0 or -1. */
KLIB_API int ShareWriteBioDisable(const char *szSharePath) KLIB_NOEXCEPT;
/* Stores the record under szName with access forbidden (0x8, set in the
 * caller's record), writes smb.conf and reloads the file services, so
 * clients let go while data moves. 0 or -1 (0x0D00, the store's or the
 * dump's code). */
KLIB_API int ShareSetForbidden(KEST_SHARE_DB *pDb, KESTSHARE *pShare, const char *szName) KLIB_NOEXCEPT;
/* A directory-walk (nftw) callback: a file or directory whose last
 * component is longer than 142 bytes logs an event, sets 0xC300 and stops
 * the walk (1); every other entry continues it (0). */
struct stat;
struct FTW;
KLIB_API int ShareNameLengthCheck(const char *szPath, const struct stat *pStat, int type,
                                  struct FTW *pFtw) KLIB_NOEXCEPT;

/* The "share_set" plug-in run of one KESTShareSet (an allocated, zeroed
 * record): the old share as read before the call (freed by the exit), or
 * NULL for a new share, and the caller's new record. */
typedef struct {
    KEST_PLUGIN plugin;
    int result;
    KESTSHARE *pOldShare;
    KESTSHARE *pNewShare;
} KEST_SHARE_SET_PLUGIN;
/* Sets ORIGIN_SHARE_* (with an old share), SHARE_* and RESULT and runs the
 * stage (KEST_PLUGIN_PRE, KEST_PLUGIN_POST). 0 or -1 (0x0D00 for a new
 * record without name or path; the plug-in calls' failures set none). */
KLIB_API int SharePluginSetRun(int stage, KEST_SHARE_SET_PLUGIN *pCtx) KLIB_NOEXCEPT;
/* Frees the old record (pOldShare then NULL) and ends the plug-in context;
 * the context itself stays the caller's. 0 or -1 (0x0D00 for NULL; a
 * failed end sets none). */
KLIB_API int SharePluginSetExit(KEST_SHARE_SET_PLUGIN *pCtx) KLIB_NOEXCEPT;

/* Removes the named shares (and with cleanData 1 their folders, in the
 * background: a child process the caller reaps); each share's code in
 * *ppResult (the caller's record, re-initialised for count items, which
 * may move it; set to NULL when it could not grow, the old block freed):
 * 0 deleted, else why not. 0 when one was deleted (count 0: nothing done)
 * and no plug-in level error was flagged, else -1 (0x0D00 for no names, a
 * negative count or no record, else the code of what stopped it). */
KLIB_API int KESTShareDelete(const char *const *pNames, int count, int cleanData,
                             KLIB_MRESULT **ppResult) KLIB_NOEXCEPT;
/* The "share_delete" plug-in run of one KESTShareDelete. */
typedef struct {
    KEST_PLUGIN plugin;
    int32_t *pCoreErrors;
    int result;
    int nItems;
    KESTSHARE **ppShares;
    int cleanData;
} KEST_SHARE_DELETE_PLUGIN;
/* Sets NITEMS, CLEAN_DATA, the SHARE_*_%d of every item and RESULT and runs
 * the stage. 0 or -1 (0x0D00 without records or codes, or a count below
 * 1; the plug-in calls' failures set none). */
KLIB_API int SharePluginDeleteRun(int stage, KEST_SHARE_DELETE_PLUGIN *pCtx) KLIB_NOEXCEPT;

/* Recycle-bin switches (the bins are described in kestshare.h). */

#define KEST_SHARE_HOME_RECYCLE_KEY     "enable_homeshare_recyclebin"
#define KEST_SHARE_OLD_RECYCLE_KEY      "cifs_recycle_bin_enabled"

/* When the old global setting is "yes", turns the bin on for "home" and
 * every share (stopping at the first failure, -1 with its code, the
 * setting kept); otherwise, or when all succeeded, removes the setting
 * (its removal not looked at). 0 or -1. */
KLIB_API int KESTShareRecycleBinEnableAll(void) KLIB_NOEXCEPT;
/* on 1 turns the bin on, anything else off. 0 or -1 (0x0D00 for NULL; the
 * look-up's, KESTShareSet's or, for "home", the kestinfo writer's code). */
KLIB_API int KESTShareRecycleBinSet(const char *szShare, int on) KLIB_NOEXCEPT;
/* Restricts a share's bin to administrators (on 1) or not; nothing for
 * "home". 0 or -1 (0x0D00 for NULL; the look-up's or KESTShareSet's
 * code). */
KLIB_API int KESTShareRecycleAdminOnlySet(const char *szShare, int on) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
