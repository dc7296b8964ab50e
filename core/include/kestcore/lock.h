#ifndef KESTCORE_LOCK_H
#define KESTCORE_LOCK_H

#include "defs.h"

KLIB_BEGIN_DECLS

/* Named advisory locks between processes, one flock()ed file each under
 * /tmp/lock/. A request is the or of lock bits and, in its low four bits,
 * the flock operation to take them with (LOCK_SH 1, LOCK_EX 2, either with
 * LOCK_NB 4): 0x806 is the kestinfo lock, exclusive and non-blocking. */
#define KLIB_LOCK_PW            (1u << 4)
#define KLIB_LOCK_GR            (1u << 5)
#define KLIB_LOCK_SMB           (1u << 6)
#define KLIB_LOCK_RC            (1u << 7)
#define KLIB_LOCK_HOST          (1u << 8)
#define KLIB_LOCK_EXPORTS       (1u << 9)
#define KLIB_LOCK_NW            (1u << 10)
#define KLIB_LOCK_KESTINFO      (1u << 11)
#define KLIB_LOCK_APPLE         (1u << 12)
#define KLIB_LOCK_SNMP          (1u << 13)
#define KLIB_LOCK_WIN           (1u << 14)
#define KLIB_LOCK_TAPEBKP       (1u << 15)
#define KLIB_LOCK_CONNECT       (1u << 16)
#define KLIB_LOCK_USBIDMAP      (1u << 17)
#define KLIB_LOCK_DUSERUID      (1u << 18)
#define KLIB_LOCK_DUSERGID      (1u << 19)
#define KLIB_LOCK_FSTAB         (1u << 20)
#define KLIB_LOCK_HOTSWAP       (1u << 21)
#define KLIB_LOCK_SPACE         (1u << 22)
#define KLIB_LOCK_TTYS1         (1u << 23)
#define KLIB_LOCK_SRVMGR        (1u << 24)
#define KLIB_LOCK_KESTMOUNT     (1u << 25)
#define KLIB_LOCK_LUNBKPTASK    (1u << 26)
#define KLIB_LOCK_LUNBKP_ENV    (1u << 27)
#define KLIB_LOCK_PKG           (1u << 28)
#define KLIB_LOCK_FTP_CURRLOG   (1u << 29)
#define KLIB_LOCK_SSHD_REFERNCE (1u << 30)
#define KLIB_LOCK_SFTP_CURRLOG  (1u << 31)

/* The low four bits of a request: the flock operation. */
#define KLIB_LOCK_OP_MASK       0xFu

/* Takes every lock whose bit is in request with operation request & 0xF,
 * retrying every 50 ms for up to timeout seconds (0: one attempt). Locks
 * this process already holds are counted, not taken again; a shared
 * non-blocking hold is not made exclusive (-1 at once). A caller other than
 * root may not open the lock files: asking for a shared lock it goes on
 * without it (0), for an exclusive one it fails. 0, or -1 with 0x0400 (or
 * the code of KLIBCFileLockCheckDir). */
KLIB_API int KLIBCFileLock(unsigned int request, int timeout) KLIB_NOEXCEPT;
/* Drops one hold of every selected lock this process holds; the last hold
 * unlocks and closes it. 0, or -1 (0x0500) when an unlock or close failed;
 * the other locks are still processed. */
KLIB_API int KLIBCFileUnlock(unsigned int mask) KLIB_NOEXCEPT;
/* Root: makes sure /tmp/lock/ (mode 0755) and every lock file exist, each
 * root's alone. Another caller: only checks that the directory is root's
 * alone. 0, or -1 with 0x0C00 (directory) or 0x0900 (a lock file). */
KLIB_API int KLIBCFileLockCheckDir(void) KLIB_NOEXCEPT;
/* Closes every open lock file and forgets every hold without unlocking, so
 * that a forked child leaves its parent's locks alone. 0, or -1 (0x0500)
 * when a close failed. */
KLIB_API int KLIBCFileLockCloseAll(void) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
