/* Periodic jobs of the system: lines of the system crontab /etc/crontab, run
 * by crond as root. A job's line is found by a piece of its command text:
 * the first non-comment line that holds the key anywhere matches.
 *
 * A schedule's line reads
 *     minute TAB hours TAB * TAB * TAB weekdays TAB root TAB command
 * with hours "first" or "first-last/step", and weekdays "*" for every day or
 * the day numbers in ascending order joined by ",".
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTCRONTAB_H
#define KESTCRONTAB_H

#include "kestcore/defs.h"

KLIB_BEGIN_DECLS

#define KEST_CRONTAB_FILE "/etc/crontab"
#define KEST_CROND_PID_FILE "/var/run/crond.pid"

#define KEST_SCHEDULE_EVERY_DAY 127 /* all seven weekday bits */
#define KEST_SCHEDULE_COMMAND_MAX 1024 /* the command's buffer, NUL included */

/* One job's schedule. */
typedef struct {
    int weekdays;   /* bit d: runs on weekday d (0 Sunday ... 6 Saturday) */
    int firstHour;  /* 0 to 23 */
    int hourStep;   /* 0 to 23; 0: once a day at the first hour */
    int lastHour;   /* 0 to 23, not below the first hour */
    int minute;     /* 0 to 59 */
    int runsPerDay; /* set on reading: (last - first) / step + 1, 1 with step 0 */
    char szCommand[KEST_SCHEDULE_COMMAND_MAX]; /* the command; its text finds the line */
} KESTSCHEDULE, *PKESTSCHEDULE;

/* Reads the first line holding szKey into *pSchedule. The command is read as
 * one word: a command with arguments gives back only its first word, so a
 * caller that replaces the line afterwards sets the full command again.
 * Returns 1 when found and read; 0 with 0x2000 when no line holds the key;
 * -1 when the file cannot be read, the line is longer than 1023 characters
 * or is not in the form above (0x4000), and 0x0D00 for a null argument. */
KLIB_API int KESTScheduleGet(const char *szKey, PKESTSCHEDULE pSchedule) KLIB_NOEXCEPT;

/* Writes the schedule's line: with append set at the end of the file, else
 * in place of the first line holding its command (appended when there is
 * none). Refuses with 0x0D00, writing nothing, a schedule out of the ranges
 * above, with no weekday, or whose command is empty, holds a CR or LF or
 * makes a line longer than 1023 characters. The file is left mode 0644.
 * Returns 0 or -1 (0x0D00, 0x0400 when the crontab's lock is not had, else
 * the code of the read or write that failed). */
KLIB_API int KESTScheduleSetNoHup(const KESTSCHEDULE *pSchedule, int append) KLIB_NOEXCEPT;

/* KESTScheduleSetNoHup, then SIGHUP to the crond named in
 * /var/run/crond.pid (when the file exists). A signal that cannot be sent is
 * logged only: the result is still 0. */
KLIB_API int KESTScheduleSet(const KESTSCHEDULE *pSchedule, int append) KLIB_NOEXCEPT;

/* Removes the first line holding szKey (no such line is no error) and
 * signals crond as KESTScheduleSet does. Returns 0 or -1 (0x0D00 for a null
 * or empty key). */
KLIB_API int KESTScheduleRemove(const char *szKey) KLIB_NOEXCEPT;

/* KESTScheduleRemove without the signal. */
KLIB_API int KESTScheduleRemoveNoHup(const char *szKey) KLIB_NOEXCEPT;

/* With szLine: replaces the first line holding szKey by szLine, or appends
 * szLine when no line holds it; a matching line of 128 characters or more
 * cannot be replaced (-1 with 0x0100, file unchanged). Without: removes the
 * first line holding szKey. Then sets the file's mode to 0644 and, with
 * signal set, signals crond. Returns 0 or -1 (0x0D00 for a null or empty
 * key, or a line holding a CR or LF; 0x0400 when the crontab's lock is not
 * had; else the code of the read or write that failed). */
KLIB_API int KESTCrontabUpdate(const char *szKey, const char *szLine, int signal) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
