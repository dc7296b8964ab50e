/* Domain and directory accounts on the appliance.
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTDOMAIN_H
#define KESTDOMAIN_H

#include "kestcore.h"

KLIB_BEGIN_DECLS

/* Name-service switch. */

#define KEST_NSSWITCH_FILE          "/etc/nsswitch.conf"
#define KEST_NSSWITCH_DEFAULTS_FILE "/etc.defaults/nsswitch.conf"

/* Adds (add 1: last on the line) or removes (add 0: its first occurrence)
 * the source word szWord on the line of szDatabase ("passwd: files ...") in
 * /etc/nsswitch.conf; the file is first copied from /etc.defaults when it is
 * not a regular file. Words match whole, never as part of a longer word; a
 * word already there (or absent, to remove) leaves the file as it is, and so
 * does a database without a line. Any other add changes nothing. 0, or -1:
 * 0x0D00 (a NULL or empty database or word, or one holding a blank, ':', CR
 * or LF), 0x0700 (no file and none copied), 0x4000 (the line cannot be read;
 * lines of 1024 bytes or more cannot), or the rewrite's code. */
KLIB_API int KESTLDAPNssSet(const char *szDatabase, const char *szWord, int add) KLIB_NOEXCEPT;

/* Switches winbind on (1) or off (0) on the passwd, shadow and group lines,
 * stopping at the first failure: on lists "winbind ldap" last, off removes
 * both. 0 or -1 (KESTLDAPNssSet's codes). */
KLIB_API int KESTWinNsswitchSet(int on) KLIB_NOEXCEPT;

/* The same for ldap: on lists "ldap winbind" last, off removes both. */
KLIB_API int KESTLDAPNsswitchSet(int on) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
