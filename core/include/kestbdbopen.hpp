// The open of database files that only root may write (the account
// databases: the user set holds password hashes). The core defines it and
// exports it with C linkage under a private name; no installed header
// declares it. Private to the project; never installed.
#pragma once

#include <sys/types.h>

#include "kestcore/bdb.h"
#include "kestcore/defs.h"

extern "C" {
// As KLIBCBdbOpen, but no link is followed and nothing planted is taken:
// - with O_CREAT the file must not exist (it is made exclusively, with
//   exactly `mode`; owner: this process, root when it builds);
// - without it the file must be a regular file of root's with one link, not
//   writable by group or others, and the one opened (checked on the open
//   descriptor); anything else is refused with 0xB100 and left in place.
// The duplicates flag and the other codes are KLIBCBdbOpen's.
KLIB_API KLIB_BDB *kestcore_bdb_open_owned(const char *szPath, int flags, int duplicates, mode_t mode);
// The file an open handle reads (its descriptor's device and inode): the
// library caches what it read, so a holder learns that another process
// replaced the file by this, not by reading it again. 0, or -1 (0x2700).
KLIB_API int kestcore_bdb_identity(KLIB_BDB *pDb, dev_t *pDev, ino_t *pIno);
// Writes every page the library holds back to the file and syncs it, so the
// file is whole before a rename publishes it. 0, or -1 (0x6C00 EIO, 0x2900
// ENOSPC, else 0x0B00).
KLIB_API int kestcore_bdb_sync(KLIB_BDB *pDb);
}
