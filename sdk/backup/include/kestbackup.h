/* Helpers around backups: the archive bit of files and folders after a
 * copy, the share-to-share replication tools' view of shares, and one task
 * of the iSCSI LUN-backup task file.
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTBACKUP_H
#define KESTBACKUP_H

#include <stdint.h>

#include "kestcore/defs.h"
#include "kestshare.h"

KLIB_BEGIN_DECLS

#define KEST_LUNBKP_TASK_CONF_PATH "/usr/kest/etc/lunbkp/lunbkptask.conf"

/* One task of the LUN-backup task file. Keys absent from the section leave
 * their field as the caller set it; text is cut to the field. */
typedef struct {
    char szLunName[256];      /* "lunname" */
    char szFullPath[4095];    /* "full_path" */
    char szBackupUser[1024];  /* "backup_user" */
    char szLastBkpTime[24];   /* "last_bkp_time" */
    char szBkpServer[256];    /* "bkp_server" */
    char szBkpIP[20];         /* "bkp_ip" */
    char szServerPasswd[1024]; /* "server_passwd" */
    int32_t lastBkpResult;    /* "last_bkp_result" */
    int32_t stage;            /* "stage" */
    int32_t destType;         /* "dest_type" */
    int64_t lunSize;          /* "lunsize" */
    long scheduleId;          /* "schedule_id" */
} KEST_LUNBKP_TASK_CONF;

/* Clears the archive bit of a directory or of a file, reached through no
 * link. 0 (also where the file system keeps no such bit) or -1 (0x0D00 for
 * NULL; 0x0900 when it cannot be opened or is not a directory, or not a
 * regular file). */
KLIB_API int KESTBackupCleanDirArchiveBit(const char *szDir) KLIB_NOEXCEPT;
KLIB_API int KESTBackupCleanFileArchiveBit(const char *szFile) KLIB_NOEXCEPT;

/* Tells the share-to-share tools that a share changed its name, place or
 * automatic unlock. Nothing (0) without the tools or the model's support;
 * the tools' exit status is not looked at. -1 with 0x0D00 (a NULL record)
 * or the code of a tool that could not be run. */
KLIB_API int KESTBackupS2SWatchedShareUpdate(const KESTSHARE *pOld, const KESTSHARE *pNew) KLIB_NOEXCEPT;

/* Tells them that a share is deleted; results as the update's. */
KLIB_API int KESTBackupS2SWatchedShareDelete(const KESTSHARE *pShare) KLIB_NOEXCEPT;

/* Reads one task section of the LUN-backup task file into *pTask. The
 * number of keys of the section, 0 when the file or the section does not
 * exist, -1 (0x0D00, 0x0200, the file's lock not had within 300 s, or the
 * section's read). */
KLIB_API int KESTISCSILunBkpTaskConfigGet(const char *szTask, KEST_LUNBKP_TASK_CONF *pTask) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
