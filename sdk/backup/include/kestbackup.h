/* Helpers around backups: the archive bit of files and folders after a
 * copy, the share-to-share replication tools' view of shares, and one task
 * of the iSCSI LUN-backup task file.
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTBACKUP_H
#define KESTBACKUP_H

#include "kestcore/defs.h"

KLIB_BEGIN_DECLS

/* Clears the archive bit of a directory or of a file. 0 or -1 (0x0900 when
 * it cannot be opened). */
KLIB_API int KESTBackupCleanDirArchiveBit(const char *szDir) KLIB_NOEXCEPT;
KLIB_API int KESTBackupCleanFileArchiveBit(const char *szFile) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
