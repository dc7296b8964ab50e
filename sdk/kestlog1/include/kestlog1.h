/* Event logs: the user-visible event history (system events, connections,
 * backups, USB copies, network backups and the surveillance class) kept in
 * ring files of bounded size under /var/log, mirrored as text to the
 * high-availability peer and to a syslog daemon, and the per-language event
 * texts.
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTLOG1_H
#define KESTLOG1_H

#include "kestcore.h"

KLIB_BEGIN_DECLS

/* Log classes. */
#define KEST_LOG_CLASS_SYSTEM             1
#define KEST_LOG_CLASS_MANAGE             2 /* written to the system file */
#define KEST_LOG_CLASS_CONNECTION         3
#define KEST_LOG_CLASS_CURRENT_CONNECTION 4 /* not a ring: refused by KESTLogSet1 */
#define KEST_LOG_CLASS_BACKUP             5
#define KEST_LOG_CLASS_USBCOPY            6
#define KEST_LOG_CLASS_NETBACKUP          7
#define KEST_LOG_CLASS_SURVEILLANCE       8

/* Levels (syslog severities 6, 4 and 3). */
#define KEST_LOG_LEVEL_INFO  1
#define KEST_LOG_LEVEL_WARN  2
#define KEST_LOG_LEVEL_ERROR 3

#define KEST_LOG_CONF        "/etc/kestlog.conf"
#define KEST_SYSLOG_CONF     "/etc/kestsyslog.conf"
#define KEST_SYSLOG_SOCKET   "/var/run/syslog"
#define KEST_LOG_TEXT_DIR    "/usr/kest/kestsdk/texts/"
#define KEST_LOG_MAGIC       "KEST"
#define KEST_LOG_FIRST       16    /* offset of the first record */
#define KEST_LOG_SYSLOG_SIZE 1024  /* bytes of every syslog message sent */

/* The ring file's header; every integer of the file is little-endian. An
 * empty ring has head = tail = 16. The ring is wrapped while tail < head:
 * its records run from head to a 16-bit zero end marker (or the end of the
 * file) and then from 16 to tail. */
typedef struct {
    char magic[4];      /* "KEST" */
    uint32_t reserved;  /* zero */
    uint32_t head;      /* offset of the oldest record */
    uint32_t tail;      /* offset where the next record goes */
} KEST_LOG_HEADER;

/* One event's fixed part; the strings follow back to back without NULs:
 * the program's short name, the user name, s1, s2, s3, s4. A null argument
 * string is stored empty, an empty one as a single space. */
typedef struct {
    uint16_t length;      /* 24 + the six strings' lengths */
    uint16_t level;
    uint32_t time;        /* seconds since the epoch */
    uint16_t cbProgram;
    uint16_t cbUser;
    uint32_t code;        /* event code */
    uint16_t cbArg[4];    /* s1..s4 */
} KEST_LOG_RECORD;

#ifdef __cplusplus
static_assert(sizeof(KEST_LOG_HEADER) == 16, "ring header layout");
static_assert(sizeof(KEST_LOG_RECORD) == 24, "record layout");
static_assert(__builtin_offsetof(KEST_LOG_HEADER, head) == 8 && __builtin_offsetof(KEST_LOG_HEADER, tail) == 12,
              "ring header layout");
static_assert(__builtin_offsetof(KEST_LOG_RECORD, time) == 4 && __builtin_offsetof(KEST_LOG_RECORD, code) == 12 &&
                  __builtin_offsetof(KEST_LOG_RECORD, cbArg) == 16,
              "record layout");
#else
_Static_assert(sizeof(KEST_LOG_HEADER) == 16, "ring header layout");
_Static_assert(sizeof(KEST_LOG_RECORD) == 24, "record layout");
#endif

/* Appends one event to its class's file (cut to the configured size first)
 * and mirrors it to the high-availability peer and to remote syslog.
 * 0; -1 for a class outside 1..8 or 4 (0x0D00, nothing written), a
 * configuration, append or mirroring failure (the failing step's code;
 * 0x1D00 when the acting user has no name, 0x0B00 when the peer was not
 * told). */
KLIB_API int KESTLogSet1(int logClass, int level, uint32_t code, const char *s1, const char *s2, const char *s3,
                         const char *s4) KLIB_NOEXCEPT;

/* Cuts the class's file (class 2: /var/log/kestman1.log) by what it holds
 * beyond cbLimit bytes. 0 also when the file is missing or small enough;
 * -1 with 0x0D00 for class 4, one outside 1..8 or a negative limit; else
 * the shrink's result. */
KLIB_API int KESTLogChangeSize(int cbLimit, int logClass) KLIB_NOEXCEPT;

/* Drops the oldest records of the ring at szPath until cbExcess bytes are
 * gone and rewrites the rest, in order, into a fresh ring of mode 0600,
 * under the writers' lock; the file keeps its owner. 0 or -1 (0x2700 no
 * file, 0x0900 or 0x0400 when it cannot be opened or locked, 0x0A00 when it
 * cannot be read, 0x2800 or 0x0B00 when the new ring cannot replace it). */
KLIB_API int KESTLogShrink(uint32_t cbExcess, const char *szPath) KLIB_NOEXCEPT;

/* Appends one record to the ring at szPath kept within cbLimit bytes,
 * overwriting the oldest records. The strings are cut (at UTF-8 character
 * boundaries) so the record fits its 16-bit length and the ring; a ring
 * found damaged is rewritten once from the records that still read. A new
 * file gets mode 0600. 0 or -1 (0x0D00 for a NULL path or a limit below 42
 * bytes, the room of one empty record). */
KLIB_API int KESTLogAppend(const char *szPath, uint32_t cbLimit, int level, uint32_t code, const char *s1,
                           const char *s2, const char *s3, const char *s4) KLIB_NOEXCEPT;

/* Lays the record out in pBuf (little-endian), with the running program's
 * short name, KESTLogUserNameGet's name and the time now, every string cut
 * so the record stays within cbMax bytes (at most 65535). Returns its
 * length; -1 with 0x0D00 when not even the fixed part fits. */
KLIB_API int KESTLogRecordBuild(int level, uint32_t code, const char *s1, const char *s2, const char *s3,
                                const char *s4, unsigned char *pBuf, int cbMax) KLIB_NOEXCEPT;

/* Writes /etc/kestlog.conf's default content in place (never through a
 * link; a new file 0600 less the umask) under its lock. 0 or -1 (0x0900,
 * 0x0400 the lock, 0x0B00). */
KLIB_API int KESTLogConfDefaultWrite(void) KLIB_NOEXCEPT;

/* The event's text in a language (three lower-case letters: "enu") with
 * its placeholders "@1".."@4" replaced by s1..s4 (a null or empty string
 * leaves its placeholder), newly allocated (free it with KLIBCStrFree); NULL
 * with 0x2000 when the text is unknown or empty, 0x0D00 for a language
 * that is not three lower-case letters. */
KLIB_API char *KESTLogEventTextGet(uint32_t code, const char *szLanguage, const char *s1, const char *s2,
                                   const char *s3, const char *s4) KLIB_NOEXCEPT;

/* The acting user's name for records: $USERNAME, else the effective uid's
 * name; "root" reads "SYSTEM". One process-wide buffer (empty when the
 * look-up fails); never NULL. */
KLIB_API const char *KESTLogUserNameGet(void) KLIB_NOEXCEPT;

/* Sends one line to the local syslog socket /var/run/syslog. 0 or -1
 * (0x0D00 for NULL text or a level outside 1..3, 0x8100 when the socket
 * cannot be reached, KESTLogSyslogSocketWrite's code). */
KLIB_API int KESTLogSyslogSend(int logClass, int level, const char *szText) KLIB_NOEXCEPT;

/* One syslog message: "<priority>time class text". */
typedef struct {
    int priority;          /* facility x 8 + severity */
    const char *szTime;    /* "%Y-%m-%dT%H:%M:%S" */
    const char *szHost;    /* required, though not part of the line */
    const char *szClass;   /* NULL reads as empty */
    const char *szText;
} KEST_LOG_SYSLOG_MSG;

/* Formats the message into 1024 zeroed bytes (a longer line is cut, control
 * characters become spaces) and sends all of them on the socket. 0; -1 with
 * 0x0D00 when the time, host or text is missing, or when sending fails. */
KLIB_API int KESTLogSyslogSocketWrite(int fdSocket, const KEST_LOG_SYSLOG_MSG *pMsg) KLIB_NOEXCEPT;

/* Helpers on an open ring file. */
/* Makes sure of the magic; when it differs, writes it with head = tail =
 * 16. 0 or -1. */
KLIB_API int KESTLogHeaderCheck(int fd) KLIB_NOEXCEPT;
/* The head (byte 8) and tail (byte 12); -1 with 0x0A00 when unreadable. */
KLIB_API int64_t KESTLogHeadGet(int fd) KLIB_NOEXCEPT;
KLIB_API int64_t KESTLogTailGet(int fd) KLIB_NOEXCEPT;
/* Writes the head, then syncs. 0 or -1. */
KLIB_API int KESTLogHeadSet(int fd, uint32_t head) KLIB_NOEXCEPT;
/* Syncs the data, then writes the tail. 0 or -1. */
KLIB_API int KESTLogTailSet(int fd, uint32_t tail) KLIB_NOEXCEPT;
/* One write of count bytes at offset; a short one fails. 0 or -1 (0x0B00;
 * 0x0D00 for NULL or a negative count or offset). */
KLIB_API int KESTLogWriteByte(int fd, int64_t offset, const void *pBuf, int count) KLIB_NOEXCEPT;
/* A read of count bytes at offset that must return them all. 0 or -1
 * (0x0A00; 0x0D00 as for the write). */
KLIB_API int KESTLogReadByte(int fd, int64_t offset, void *pBuf, int count) KLIB_NOEXCEPT;
/* The file's size (lseek to the end), or -1 with 0x0A00. */
KLIB_API int64_t KESTLogEndOffsetGet(int fd) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
