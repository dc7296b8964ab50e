#ifndef KESTCORE_FILE_H
#define KESTCORE_FILE_H

#include "defs.h"
#include "hash.h"
#include "list.h"

KLIB_BEGIN_DECLS

/* Key=value configuration files and section files.
 *
 * There is no handle: every operation opens the file by path, does its work
 * and closes it. Lines end in "\n" (the last one may lack it) and are read
 * whole whatever their length. A line whose first character is '#' or ';' is
 * a comment. Keys and values are trimmed of blanks and then of one pair of
 * enclosing double quotes.
 *
 * Rewrites go through a temporary "<file>.XXXXXX" in the same directory that
 * replaces the file by rename once it is flushed, synced and given the file's
 * owner, group and permission bits: a reader sees the old or the new file,
 * never a mix. On any failure the temporary is removed and the file left as
 * it was. Exclusion between writers is the caller's business (named locks).
 *
 * Keys, values and section names written by these operations must not hold a
 * newline: such a pair could not be read back and would add lines of its
 * own, so it is refused (0x0D00). The key writers (KLIBCFileSetKeyValue,
 * KLIBCFileSetKeys, KLIBCFileSetSectionValue) refuse as well a key a reader
 * would take for another or for none: one beginning with '#' or ';', or with
 * blanks or enclosing quotes of its own. */

/* Flags of the line and key operations. */
#define KLIB_FILE_LAST        0x001 /* the last matching line instead of the first */
#define KLIB_FILE_PREFIX      0x002 /* the line begins with the pattern */
#define KLIB_FILE_SUFFIX      0x004 /* the line (newline aside) ends with the pattern */
#define KLIB_FILE_AFTER       0x200 /* insert after the line; with no pattern, append */
#define KLIB_FILE_CASELESS    0x400 /* compare upper-cased (UTF-8) */

/* KLIBCFileModifySection flag: write the hash in place of the old section. */
#define KLIB_FILE_SECTION_REPLACE 0x001

/* Line formats: a key "%s", later '=', later the value "%s", later "\n". */
#define KLIB_FILE_FMT_DEFAULT "%s=%s\n"
#define KLIB_FILE_FMT_QUOTED  "%s=\"%s\"\n"
#define KLIB_FILE_FMT_TABBED  "\t%s=%s\n"

/* 1 when format is a usable line format (or NULL, the default): "%s", then
 * '=', then "%s", then "\n", and no conversion but those two "%s". Else 0
 * with 0x4000. */
KLIB_API int KLIBCFileCheckFormat(const char *szFormat) KLIB_NOEXCEPT;

/* Reading. Each returns -1 with 0x0D00 for a null required argument or
 * negative flags, -1 with 0x0900 when the file cannot be opened (or is a
 * directory) and -1 with 0x0A00 when reading it fails or it holds more than
 * 64 MiB (the same bound holds for the rewrites).
 *
 * Files in /tmp, where anyone may plant a name: a file directly under /tmp
 * (or in a directory there that a user other than root and the caller, or
 * a group, may write) is read only when it is a regular file of root's or
 * the caller's own that neither its group nor others may write. Anything
 * else there (another user's file, a group- or world-writable one, a link)
 * reads as a file that cannot be opened (-1, 0x0900), and the reason goes
 * to the system log only, one line naming it: not a regular file (a link,
 * FIFO, socket, directory or device), another user's, or writable by its
 * group or others (with the mode). A file the writers below make in such a
 * directory gets mode 0644 less the umask, set explicitly, so a umask such
 * as 002 never makes one its readers refuse.
 *
 * Every path, readers and writers alike: a link is followed only in a
 * folder that only root and the caller may write (or one of root's or the
 * caller's in a sticky folder such as /tmp). Once the path passes a folder
 * others may write (a share, a USB volume, a home), no link is followed,
 * and only a regular file there is read or changed, never a second name of
 * a file its folder's writers could not change: anything else reads as a
 * file that cannot be opened (0x0900). A file that is not root's or the
 * caller's alone is read up to 16 MiB; a longer one fails with 0x0A00. */

/* Copies the trimmed value of the first line (KLIB_FILE_LAST: the last)
 * whose key is szKey. A line with nothing after its '=' has no value and
 * counts as absent. Returns the value's size with its NUL; 0 with 0x2000 when
 * absent; -1 with 0x0100 when cbValue is smaller (nothing copied). A NULL
 * szValue with cbValue 0 measures. */
KLIB_API int KLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szValue, int cbValue,
                                  int flags) KLIB_NOEXCEPT;

/* 1 when the key's value (read into 512 bytes) equals szExpected, 0 when it
 * differs or on any error, valueIfAbsent when the key is absent. */
KLIB_API int KLIBCFileCheckKeyValue(const char *szFile, const char *szKey, const char *szExpected,
                                    int valueIfAbsent) KLIB_NOEXCEPT;

/* Sets the pairs of the file into *pHash, each line cut at its first run of
 * szSeparators characters. Without pKeyList (or with an empty one) every pair
 * is set, later lines overriding; with it only the listed keys, each at its
 * first line, and reading stops once all are found. Returns the hash's item
 * count or -1. */
KLIB_API int KLIBCFileGetKeys(const char *szFile, const KLIB_SZ_LIST *pKeyList, KLIB_SZ_HASH **pHash,
                              const char *szSeparators) KLIB_NOEXCEPT;

/* Sets every non-comment line that splits at its first '=' into *pHash.
 * Returns the hash's item count or -1. */
KLIB_API int KLIBCFileGetPair(const char *szFile, KLIB_SZ_HASH **pHash) KLIB_NOEXCEPT;

/* Copies the first (KLIB_FILE_LAST: the last) line that KLIBCFileLineMatch
 * accepts, without its newline, into szBuf, which is zeroed first. Returns
 * the copy's size with its NUL; 0 with 0x2000 when none matches; -1 with
 * 0x0100 when cbBuf is smaller. cbBuf must be positive. */
KLIB_API int KLIBCFileGetLine(const char *szFile, const char *szPattern, char *szBuf, int cbBuf,
                              int flags) KLIB_NOEXCEPT;

/* Pushes every line, newline included, onto *pList in pieces of at most 1023
 * bytes. Returns 0 or -1. */
KLIB_API int KLIBCFileReadLines(const char *szFile, KLIB_SZ_LIST **pList) KLIB_NOEXCEPT;

/* Matching. */

/* 1 when the line is not a comment and its key equals szKey, else 0. */
KLIB_API int KLIBCFileLineKeyMatch(const char *szLine, const char *szKey) KLIB_NOEXCEPT;

/* 1 when the line (not a comment) holds szPattern: at its start with
 * KLIB_FILE_PREFIX, else at its end (newline aside) with KLIB_FILE_SUFFIX,
 * else anywhere; both upper-cased first with KLIB_FILE_CASELESS. Else 0. */
KLIB_API int KLIBCFileLineMatch(const char *szLine, const char *szPattern, int flags) KLIB_NOEXCEPT;

/* Rewriting. Each returns -1 on failure with 0x0D00 (a null required
 * argument, or a pair refused above), 0x4000 (a format KLIBCFileCheckFormat
 * refuses), 0x0200, 0x0900 (open or temporary), 0x2700 (stat), 0x0A00 or
 * 0x0B00 (read, write, sync, owner, mode) or 0x2800 (rename), the file
 * untouched; 0x2900 when /tmp had no room (logged "no room in /tmp for <file>"). */

/* Replaces the first line of szKey by the pair in szFormat (NULL: "%s=%s\n")
 * and drops its later lines; appends the pair when there is none (an empty
 * key is refused). A missing file is created holding only the pair, mode
 * 0666 less the umask (0644 less the umask under /tmp, see above). Returns
 * 1. */
KLIB_API int KLIBCFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue,
                                  const char *szFormat) KLIB_NOEXCEPT;

/* In one rewrite: drops the first line of every key of pRemoveHash (may be
 * NULL), replaces the first line of every key of pSetHash by the pair, and
 * appends the keys of pSetHash that had no line, in slot order. Both hashes
 * are consumed: every key acted on is removed from its hash. A missing file
 * is created with mode 0644. Returns the number of lines replaced, removed
 * and appended. */
KLIB_API int KLIBCFileSetKeys(const char *szFile, KLIB_SZ_HASH *pSetHash, KLIB_SZ_HASH *pRemoveHash,
                              const char *szFormat) KLIB_NOEXCEPT;

/* Drops every line of szKey (not empty). Returns their number; 0 with
 * 0x2000 when there was none (the file untouched); -1 with 0x0900 when the
 * file cannot be opened. */
KLIB_API int KLIBCFileRemoveKey(const char *szFile, const char *szKey) KLIB_NOEXCEPT;

/* Replaces the first (KLIB_FILE_LAST: the last) line that matches szPattern
 * by szNewLine and "\n", or drops it when szNewLine is NULL. Returns 1; 0
 * with 0x2000 when no line matches. A missing file is created holding the
 * new line. */
KLIB_API int KLIBCFileSetLine(const char *szFile, const char *szPattern, const char *szNewLine,
                              int flags) KLIB_NOEXCEPT;

/* Inserts szNewLine and "\n": first in the file without a pattern, or at the
 * end (in place) with KLIB_FILE_AFTER; with a pattern before the first
 * (KLIB_FILE_LAST: the last) matching line, or after it with
 * KLIB_FILE_AFTER. A line inserted after a last line that lacks its newline
 * gets one first. Returns 1; 0 with 0x2000 when no line matches. A missing
 * file is created holding only the new line. */
KLIB_API int KLIBCFileAddLine(const char *szFile, const char *szPattern, const char *szNewLine,
                              int flags) KLIB_NOEXCEPT;

/* Section files: "[name]" headers, each followed by its key=value body up to
 * the next line that begins with '['. Their writers fail as those above do,
 * but a format KLIBCFileCheckFormat refuses gives 0x0D00. */

/* 1 when the line begins with '[' and its last non-blank character is ']'. */
KLIB_API int KLIBCFileLineIsSection(const char *szLine, int cbLine) KLIB_NOEXCEPT;

/* 1 when the line is exactly "[szName]" followed by blanks only, else 0; -1
 * with 0x0D00 for a null argument. */
KLIB_API int KLIBCFileMatchSection(const char *szLine, int cbLine, const char *szName) KLIB_NOEXCEPT;

/* Pushes every section name onto *pList in file order. Returns the list's
 * item count; -1 with 0x4000 when a header is 1024 bytes or longer, 0x0200
 * when the list cannot grow (the names before it pushed). */
KLIB_API int KLIBCFileEnumSection(const char *szFile, KLIB_SZ_LIST **pList) KLIB_NOEXCEPT;

/* Sets the pairs of the first section szSection into *pHash. Returns the
 * hash's item count (0 when the section is absent or empty and the hash was
 * empty) or -1. */
KLIB_API int KLIBCFileGetSection(const char *szFile, const char *szSection, KLIB_SZ_HASH **pHash) KLIB_NOEXCEPT;

/* Copies one key's value of a section into szValue, cut to cbValue - 1
 * characters. Returns 0; -1 with 0x2200 (section absent or empty), 0x2000
 * (key absent) or 0x0D00. */
KLIB_API int KLIBCFileGetSectionValue(const char *szFile, const char *szSection, const char *szKey,
                                      char *szValue, int cbValue) KLIB_NOEXCEPT;

/* Appends section szSection with the pairs of pHash at the end of the file,
 * in place, after an empty line when the file is empty or its last line has
 * no newline; a missing file is made. Returns 1; 0 (nothing written) when
 * the section exists. */
KLIB_API int KLIBCFileAddSection(const char *szFile, const char *szSection, const KLIB_SZ_HASH *pHash,
                                 const char *szFormat) KLIB_NOEXCEPT;

/* Rewrites the file without section szSection: its headers and its key lines
 * are dropped (its comment lines stay). With KLIB_FILE_SECTION_REPLACE each
 * header is replaced by pHash written as section szNewName (NULL: the same
 * name), before the kept comments. Returns 1; 0 with 0x2000 when the section
 * is absent (the file rewritten unchanged); -1 with 0x0900 for a missing
 * file. */
KLIB_API int KLIBCFileModifySection(const char *szFile, const char *szSection, const char *szNewName,
                                    const KLIB_SZ_HASH *pHash, int flags, const char *szFormat) KLIB_NOEXCEPT;

/* KLIBCFileModifySection with KLIB_FILE_SECTION_REPLACE; pHash required. */
KLIB_API int KLIBCFileSetSection(const char *szFile, const char *szSection, const char *szNewName,
                                 const KLIB_SZ_HASH *pHash, const char *szFormat) KLIB_NOEXCEPT;

/* KLIBCFileModifySection dropping the section. */
KLIB_API int KLIBCFileRemoveSection(const char *szFile, const char *szSection) KLIB_NOEXCEPT;

/* Sets one key of an existing, non-empty section and writes the section back.
 * Unlike the other writers it takes no default format: all five arguments
 * are required, a NULL szFormat included (pass KLIB_FILE_FMT_DEFAULT), else
 * -1 with 0x0D00. Returns 0; -1 with 0x2200 when the section is absent or
 * empty (nothing is created), or with the code of the failed read or
 * rewrite. */
KLIB_API int KLIBCFileSetSectionValue(const char *szFile, const char *szSection, const char *szKey,
                                      const char *szValue, const char *szFormat) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
