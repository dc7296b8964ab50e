/* The appliance's network services: the one road to stop, start, restart
 * and reload its daemons, and the helpers of the services it drives (FTP
 * and SFTP, AFP and Time Machine, network backup, the DDNS daemon and
 * PPPoE). Service control itself and what the share record asks of the
 * services are in kestservicectl.h, included here.
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTSERVICE_H
#define KESTSERVICE_H

#include "kestcore.h"
#include "kestplugin.h"
#include "kestservicectl.h"

KLIB_BEGIN_DECLS

/* Service definition files (services.d) and the web server's virtual
 * hosts. */

/* KESTServiceConfEnum directory flags. */
#define KEST_SERVICE_CONF_DIR_SYSTEM  0x1 /* /usr/kest/etc/services.d */
#define KEST_SERVICE_CONF_DIR_PACKAGE 0x2 /* /usr/local/etc/services.d */
#define KEST_SERVICE_CONF_SYSTEM_DIR  "/usr/kest/etc/services.d"
#define KEST_SERVICE_CONF_PACKAGE_DIR "/usr/local/etc/services.d"

/* Protocol bits of a port entry. */
#define KEST_SERVICE_PROTO_TCP 0x1
#define KEST_SERVICE_PROTO_UDP 0x2

/* One port entry of a port list ("137:139,445/tcp,udp"). */
typedef struct _KEST_SERVICE_CONF_PORT {
    int direction; /* 0 source, 1 destination */
    int is_range;  /* 0 single port, 1 range from:to */
    int protocol;  /* KEST_SERVICE_PROTO_* bits, at least one */
    int from;      /* the port, or the range's first end */
    int to;        /* the range's second end; 0 for a single port read */
    struct _KEST_SERVICE_CONF_PORT *next;
} KEST_SERVICE_CONF_PORT;

/* One service (a section of a definition file). */
typedef struct _KEST_SERVICE_CONF_SECTION {
    char name[256];
    char title_section[64];
    char title_key[128];
    char title[128];
    char desc_section[64];
    char desc_key[128];
    char desc[128];
    int port_forward;            /* 1: the router may forward its ports */
    KEST_SERVICE_CONF_PORT *src; /* may be NULL */
    KEST_SERVICE_CONF_PORT *dst;
    struct _KEST_SERVICE_CONF_SECTION *next;
} KEST_SERVICE_CONF_SECTION;

/* One definition file. */
typedef struct _KEST_SERVICE_CONF {
    int version;           /* 0 without [global], 1 without a version key */
    char support_key[128]; /* key of /etc.defaults/kestinfo.conf, or empty */
    char run_key[128];
    KEST_SERVICE_CONF_SECTION *sections;
    struct _KEST_SERVICE_CONF *next;
} KEST_SERVICE_CONF;

/* Every builder below pushes its new element at the head of the caller's
 * list: a parsed port list holds its entries in reverse text order, a file
 * its sections in reverse file order; only the composers' deep copies of
 * port lists keep the order. */

/* Reads every entry of the directories of flags (system first, then
 * package; "." and ".." aside, in alphasort order) as a definition file
 * onto *ppList. The number of files read (0 when none), or -1 with 0x0D00
 * for a NULL list or flags without bit 1 or 2. A file that cannot be read
 * or has no good service is left out. */
KLIB_API int KESTServiceConfEnum(KEST_SERVICE_CONF **ppList, int flags) KLIB_NOEXCEPT;
/* Frees every file record with its sections; NULL allowed. */
KLIB_API void KESTServiceConfListFree(KEST_SERVICE_CONF *pList) KLIB_NOEXCEPT;
/* Reads one file and pushes its record onto *ppList. 0, or -1 with the
 * list unchanged: 0x0D00 (NULL, only [global], or no section of a service
 * name), 0x2200 (no section), the section list's code when the file cannot
 * be read, or the code of the last service section that did not read. */
KLIB_API int KESTServiceConfGet(const char *szPath, KEST_SERVICE_CONF **ppList) KLIB_NOEXCEPT;
/* Reads one service section and pushes it onto *ppList. 0, or -1 with the
 * list unchanged: 0x0D00 (NULL, a port list that does not parse), 0x2200
 * (an empty or missing section) or the reader's code, 0x2000 (title, desc or dst.ports
 * missing), 0x0200. */
KLIB_API int KESTServiceConfSectionGet(const char *szPath, const char *szSection,
                                       KEST_SERVICE_CONF_SECTION **ppList) KLIB_NOEXCEPT;
/* Parses "<ports>/<protocols>" into *ppList, which must be empty. 0, or -1
 * with 0x0D00 (bad argument or syntax) or 0x0200; nothing is kept on
 * failure. */
KLIB_API int KESTServiceConfPortsGet(const char *szSpec, int direction, KEST_SERVICE_CONF_PORT **ppList) KLIB_NOEXCEPT;
/* Protocol bits of "tcp", "udp" or "tcp,udp" (trimmed and lower-cased in
 * place); 3 for NULL or empty; -1 with 0x0D00 for anything else. */
KLIB_API int KESTServiceConfProtocolParse(char *szProto) KLIB_NOEXCEPT;
/* 1 when szPort is all digits with a value of at most 65535, else 0
 * (0x0D00). */
KLIB_API int KESTServiceConfPortIsValid(const char *szPort) KLIB_NOEXCEPT;
/* Prints a list whose entries share one protocol value: "443,80", "7000:8000"
 * (smaller end first) into szPorts and "tcp", "udp" or "tcp,udp" into
 * szProtos. 0, or -1: 0x0D00 bad argument or mixed protocols, 0xBF00 when a
 * text does not fit (nothing copied). */
KLIB_API int KESTServiceConfPortsToStr(const KEST_SERVICE_CONF_PORT *pList, char *szPorts, int cbPorts,
                                       char *szProtos, int cbProtos) KLIB_NOEXCEPT;
/* The protocol table: {1, "tcp"}, {2, "udp"}. */
KLIB_API int KESTServiceConfProtoCount(void) KLIB_NOEXCEPT;
/* 0, or -1 with 0x0D00 for an index outside 0..1 or a NULL out. */
KLIB_API int KESTServiceConfProtoBitGet(int index, int *pBit) KLIB_NOEXCEPT;
/* 0, or -1: 0x0D00 bad index, NULL out or size <= 0; 0xBF00 too small. */
KLIB_API int KESTServiceConfProtoNameGet(int index, char *szOut, int cbOut) KLIB_NOEXCEPT;
/* Pushes a copy of the entry onto *ppList. 0, or -1 with 0x0D00 (direction
 * or is_range above 1, no protocol bit, a range whose to is below from) or
 * 0x0200. */
KLIB_API int KESTServiceComposePortInfo(KEST_SERVICE_CONF_PORT port, KEST_SERVICE_CONF_PORT **ppList) KLIB_NOEXCEPT;
/* Pushes a copy of the section, with ordered deep copies of its port
 * lists, onto *ppList. 0, or -1 with 0x0D00 or 0x0200. */
KLIB_API int KESTServiceComposeSectionInfo(const KEST_SERVICE_CONF_SECTION *pSection,
                                           KEST_SERVICE_CONF_SECTION **ppList) KLIB_NOEXCEPT;
/* Free every element; NULL allowed. */
KLIB_API void KESTServiceConfPortListFree(KEST_SERVICE_CONF_PORT *pList) KLIB_NOEXCEPT;
KLIB_API void KESTServiceConfSectionListFree(KEST_SERVICE_CONF_SECTION *pList) KLIB_NOEXCEPT;

#define KEST_VHOST_CONF_FILE     "/usr/kest/etc/httpd-vhost.conf-user"
#define KEST_VHOST_SSL_CONF_FILE "/usr/kest/etc/httpd-ssl-vhost.conf-user"

/* One listed virtual host. */
typedef struct _KEST_VHOST_INFO {
    int kind;          /* 0 plain HTTP, 1 HTTPS */
    int port;
    char *server_name; /* without a :port suffix */
    char *folder;      /* the last component of the document root */
    struct _KEST_VHOST_INFO *next;
} KEST_VHOST_INFO;

/* The ports of the file's Listen lines, at most cMax of them into pPorts.
 * Their number; 0 when the file cannot be opened; -1 for bad arguments or
 * more Listen lines than cMax. */
KLIB_API int KESTVHostPortGet(const char *szFile, int *pPorts, int cMax) KLIB_NOEXCEPT;
/* Appends the file's named virtual hosts of the given kind (0 or 1) to
 * *ppList: blocks with a server name that is not a wildcard and a document
 * root. Their number, or -1 (a missing file, a malformed block; nothing is
 * kept). */
KLIB_API int KESTServiceVHostInfoFileGet(const char *szFile, int kind, KEST_VHOST_INFO **ppList) KLIB_NOEXCEPT;
/* Appends the hosts of both files, plain ones first, to *ppList: their
 * number, or -1 (0x0D00 for NULL, else KESTServiceVHostInfoFileGet's code)
 * with the list unchanged. */
KLIB_API int KESTServiceVHostInfoGet(KEST_VHOST_INFO **ppList) KLIB_NOEXCEPT;
/* Frees every host with its strings; NULL allowed. */
KLIB_API void KESTServiceVHostInfoFree(KEST_VHOST_INFO *pList) KLIB_NOEXCEPT;

/* Service data placement (the settings table is in kestservicectl.h): the
 * helpers the placement in kestplacement.h stands on. */
/* Points the service's link /var/services/<name> at szTarget (the link
 * folder made root's and 0755 first when it is not a folder). 0, or -1:
 * 0x0D00 (an empty target or unknown id), 0x8000 (the old link cannot be
 * read), 0x2900 or 0x3C00 (the folder cannot be made), 0x8100 (the link
 * cannot be made). */
KLIB_API int KESTServiceLinkSet(int id, const char *szTarget) KLIB_NOEXCEPT;
/* Removes the service's link itself (never what it points at). 0, also
 * when there is none; -1: KESTServiceSettingGet's codes, 0x0700 (it
 * vanished meanwhile), 0x8100. */
KLIB_API int KESTServiceLinkRemove(int id) KLIB_NOEXCEPT;
/* 1 when bit fsType of mask is set (the type excluded), 0 when not and for
 * a mask of 0, -1 with 0x0D00 for a type outside 0..6. */
KLIB_API int KESTServiceFSTypeMaskTest(int fsType, int mask) KLIB_NOEXCEPT;
/* Moves the service link of a renamed service share: removes the old
 * name's, sets the new name's to szVolume. 0 whatever those steps give
 * (they only log); -1 with 0x0D00 for NULL. */
KLIB_API int KESTServiceShareUpdate(const char *szOld, const char *szNew, const char *szVolume) KLIB_NOEXCEPT;
/* The service's data folder under its volume ("name", "@database/name" or
 * "@name" by share type) into szOut. 0; -1 with 0x0D00 (NULL, a size below
 * 1, another share type); when szOut is too small, the size it needs (the
 * text's length + 1) with 0x0200 and szOut emptied. */
KLIB_API int KESTServiceFolderNameGet(const KEST_SERVICE_SETTING *pSetting, char *szOut, int cbOut) KLIB_NOEXCEPT;
/* 1 when szPath is a directory holding nothing but "." and "..", reached
 * through no link below root's own folders (a share's folder is a tree
 * others write); else 0: 0x0D00 for a NULL or empty path, 0xA100 when it
 * is missing or no directory (a link, at the end or on the way, is none),
 * 0x8000 for a folder that cannot be opened or read. */
KLIB_API int KESTServiceDirIsEmpty(const char *szPath) KLIB_NOEXCEPT;

/* Port-range sets, the port-conflict check and the service configuration
 * writer. */

/* A set of port ranges, ascending, disjoint and never adjacent (a range
 * ending at N and one starting at N + 1 are one range). Only is_range,
 * from, to and next of its elements mean anything. */
typedef struct {
    int count;
    KEST_SERVICE_CONF_PORT *head;
} KLIB_PORT_RANGE;

#define KEST_PORT_FORWARD_RULE_CONF "/etc/portforward/rule.conf"

/* KESTServiceIsPortConflict check flags; 0x1 selects no check there (it is
 * the writer's firewall step). */
#define KEST_PORT_CHECK_ROUTER     0x02 /* the router's port-forwarding rules */
#define KEST_PORT_CHECK_FIREWALL   0x04 /* the firewall's service list */
#define KEST_PORT_CHECK_CONFIGURED 0x08 /* the built-in services' ports */
#define KEST_PORT_CHECK_IN_USE     0x10 /* ports that sockets hold */

/* A new empty set, or NULL (0x0200). */
KLIB_API KLIB_PORT_RANGE *KLIBPortRangeCreate(void) KLIB_NOEXCEPT;
/* Frees the ranges and the set; NULL allowed. */
KLIB_API void KLIBPortRangeFree(KLIB_PORT_RANGE *pSet) KLIB_NOEXCEPT;
/* Adds from..to (from alone for a single port, whose to is then set to
 * from in the caller's element; the ends of a range in either order),
 * merging what overlaps or touches. 0, or -1: 0x0D00 NULL, 0x0200. */
KLIB_API int KLIBPortRangeAdd(KLIB_PORT_RANGE *pSet, KEST_SERVICE_CONF_PORT *pPort) KLIB_NOEXCEPT;
/* Adds every entry of "80,8010:8000" (empty fields skipped; numbers as
 * strtol reads them). 0, or -1 (0x0D00 for NULL). */
KLIB_API int KLIBPortRangeImport(KLIB_PORT_RANGE *pSet, const char *szPorts) KLIB_NOEXCEPT;
/* Adds every range of pSrc to pDst. 0 or -1. */
KLIB_API int KLIBPortRangeJoin(KLIB_PORT_RANGE *pDst, const KLIB_PORT_RANGE *pSrc) KLIB_NOEXCEPT;
/* Adds the ports that lie in both a and b to pOut. 0 or -1. */
KLIB_API int KLIBPortRangeOverlap(const KLIB_PORT_RANGE *pA, const KLIB_PORT_RANGE *pB,
                                  KLIB_PORT_RANGE *pOut) KLIB_NOEXCEPT;
/* KEST_PORT_FORWARD_RULE_CONF. */
KLIB_API const char *KESTServicePortForwardRuleConfGet(void) KLIB_NOEXCEPT;

/* KEST_SERVICE_CONF_FILE targets (also the conflict check's flags). */
#define KEST_SERVICE_CONF_TARGET_FIREWALL 0x1 /* the firewall rule files */
#define KEST_SERVICE_CONF_TARGET_ROUTER   0x2 /* the router's rule */
#define KEST_SERVICE_CONF_TARGET_FILE     0x4 /* the definition file */

/* KESTServiceConfServRestart bits. */
#define KEST_SERVICE_CONF_RESTART_FIREWALL 0x1
#define KEST_SERVICE_CONF_RESTART_ROUTER   0x2

/* A request to publish one service. */
typedef struct {
    int mode;              /* 1; 2 restarts with restart_mask at the end */
    int restart_mask;      /* 1..31; bit 0x2 also answers the router's "yes" */
    int write_mode;        /* 1 writes the section; 2 and 3 do not */
    int targets;           /* 1..31, KEST_SERVICE_CONF_TARGET_* and the check flags */
    char file_name[256];   /* a file of the definition directory */
    char section_name[256]; /* the service's name (the same as its record's) */
    int directory_flags;   /* 1..3, KEST_SERVICE_CONF_DIR_*; 3 is the system's */
} KEST_SERVICE_CONF_FILE;

/* The conflict check and the writer, which take these, are in
 * kestserviceconf.h. */

/* FTP and SFTP. */

/* ftptimeout in 1..7200, else 300. */
KLIB_API int KESTFtpUtilTimeoutGet(void) KLIB_NOEXCEPT;
/* 1 when ftp_enable_fips is "yes", 0 otherwise, -1 on a read error (the
 * reader's code). */
KLIB_API int KESTFtpUtilFipsIsEnabled(void) KLIB_NOEXCEPT;
/* The default passive port range, 55536 up to 55535 + 2 * (maxservices /
 * 32). 0, or -1 (0x0D00 for a NULL range). */
KLIB_API int KESTFtpUtilDefaultPasvPortGet(int range[2]) KLIB_NOEXCEPT;
/* 1 when SFTP is enabled and its daemon ("sshd" on port 22, else "sftpd")
 * runs, else 0. */
KLIB_API int KESTFtpUtilSftpIsRunning(void) KLIB_NOEXCEPT;
/* Switches FTP on (1) or off (0): runftpd and the FTP script. 0, or -1:
 * 0x0D00 (another value), the writer's code, 0x0700 (no script) or the
 * script run's. */
KLIB_API int KESTServiceFtpEnable(int on) KLIB_NOEXCEPT;
/* 1 when FTP is enabled and a process named exactly "ftpd" exists, 0 when
 * not, -1 on error (the kestinfo lock's code, 0x0A00 when the processes
 * cannot be listed). */
KLIB_API int KESTServiceFtpdIsRunning(void) KLIB_NOEXCEPT;
/* The same answer under the service's other name. */
KLIB_API int KESTServiceFtpIsRunning(void) KLIB_NOEXCEPT;

/* AFP. */

/* The Time Machine share into szOut (cut to cbOut - 1 bytes; untouched
 * unless 1). 1 found, 0 not set, -1 (0x0D00, or the reader's code). */
KLIB_API int KESTAfpUtilTimeMachineGet(char *szOut, int cbOut) KLIB_NOEXCEPT;
/* Renames the Time Machine share to szNew when szOld is NULL or names it
 * (case-insensitive), then restarts avahi. 0 (also when szOld names another
 * share) or -1: 0x0D00 (a NULL szNew), the reader's or writer's code, the
 * restart's (0x0700 when avahi's script is missing; the new name stays
 * stored). */
KLIB_API int KESTAfpUtilTimeMachineSet(const char *szOld, const char *szNew) KLIB_NOEXCEPT;
/* Forgets szShare as the Time Machine share, then restarts avahi; another
 * share changes nothing. 0 or -1 (the codes as for the rename). */
KLIB_API int KESTAfpUtilTimeMachineDel(const char *szShare) KLIB_NOEXCEPT;

/* The DDNS daemon and PPPoE. */

#define KEST_DDNS_RC_SCRIPT      "/usr/kest/etc/rc.d/S09DDNS.sh"
#define KEST_DDNS_DAEMON         "/usr/kest/sbin/ddnsd"
#define KEST_DDNS_PID_FILE       "/var/run/ddnsd.pid"
#define KEST_HEARTBEAT_PID_FILE  "/var/run/heartbeatd.pid"
#define KEST_PPPOE_CONF_FILE     "/etc/ppp/pppoe.conf"
#define KEST_PAP_SECRETS_FILE    "/etc/ppp/pap-secrets"

/* The PPPoE link's adapter and account. */
typedef struct {
    char eth[16];      /* the adapter, "eth0" */
    char user[256];    /* the account's user name as typed ('#' unescaped) */
    char password[32];
} KEST_PPPOE_CONF;

/* Tells the DDNS daemon: action 1 stops it, 2 and 3 restart it (through its
 * rc script), 4 sends SIGHUP to the heartbeat daemon and then to ddnsd
 * through their pid files (a pid below 1 signals nobody). 1 done (also for
 * any other action, which does nothing); 0 when stopping or signalling a
 * daemon that is not running (no process of root's named "ddnsd"; nothing
 * is run); -1 when the script failed (0x2A00) or the daemon's signal did
 * (the signaller's code), or when stopping or signalling and the processes
 * cannot be listed (0x0A00; nothing is run). */
KLIB_API int KESTServiceDDNSDaemonAction(int action) KLIB_NOEXCEPT;

/* Switches the PPPoE link on (1) or off (0) and records it as
 * `pppoe_enable` in /etc/kestinfo.conf. 0; 19 when the start command ended
 * with status 19 (with 0x2A00); -1 otherwise: 0x0D00 for another value,
 * 0x2A00 for a start that failed, or the writer's code. A failed start
 * leaves `pppoe_enable` "no". */
KLIB_API int KESTServicePPPoESet(int op) KLIB_NOEXCEPT;

/* Stores the adapter and user in KEST_PPPOE_CONF_FILE (`ETH`, `USER` with
 * each '#' written "\#") and the user and password in
 * KEST_PAP_SECRETS_FILE, which is never readable by others, not even while
 * it is written. A CR or LF in any field is refused with 0x0D00 before
 * anything is written. 0 or -1. */
KLIB_API int KESTServicePPPoEConfSet(KEST_PPPOE_CONF conf) KLIB_NOEXCEPT;

/* Reads the stored setting into *pConf (zeroed first). No stored user gives
 * empty user and password; a user without a secrets line empty ones too.
 * 0, or -1: 0x0D00 for NULL; the reader's code when there is no `ETH`;
 * 0x0900 when the secrets file cannot be opened (eth is then filled, user
 * and password empty). */
KLIB_API int KESTServicePPPoEConfGet(KEST_PPPOE_CONF *pConf) KLIB_NOEXCEPT;

/* 1 when PPPoE is enabled and an adsl-connect process runs, else 0. With
 * clear set, an enabled link that does not run is recorded disabled; a link
 * not enabled whose connection still runs is stopped. Holds the kestinfo
 * lock (exclusive with clear, else shared; 5 seconds). -1 on a lock, read,
 * listing or write failure. */
KLIB_API int KESTServicePPPoEIsRunning(int clear) KLIB_NOEXCEPT;

/* KESTServicePPPoEIsRunning(1). */
KLIB_API int KESTServicePPPoEIsRunningClear(void) KLIB_NOEXCEPT;

/* Home paths: whether a path lies in a user's home folder, and whose. */

/* KEST_SERVICE_HOME_CHECK_RESULT.kind (the KEST_USER_TYPE_* values). */
#define KEST_SERVICE_HOME_LOCAL  1
#define KEST_SERVICE_HOME_DOMAIN 2
#define KEST_SERVICE_HOME_LDAP   8

/* One allocated block: this header, then the two strings it points at.
 * Reused and grown when passed in again; freed with
 * KESTServiceHomeCheckResultFree. */
typedef struct {
    int size;           /* bytes of the block */
    int home_flag;      /* the caller's flags, stored back */
    int user_flag;
    int kind;           /* KEST_SERVICE_HOME_* */
    char *user_name;    /* "user", "DOMAIN\\user" or "user@domain" */
    char *home_path;    /* /var/services/homes/... */
    int home_service;   /* KESTServiceHomeStateGet(kind, NULL) */
    int expired;        /* 1 when the user's account has expired (user flag 1) */
} KEST_SERVICE_HOME_CHECK_RESULT;

/* 1 when home folders of that kind (1 local, 2 domain, 8 LDAP) are served:
 * "userHomeEnable" yes in /etc/kestinfo.conf and /var/services/homes a link
 * (kind 2 also "enableduserhome", kind 8 "enableluserhome"). With a uid,
 * kind 1 answers 0 for the system's uids 1..1023 and 1025. Else 0. */
KLIB_API int KESTServiceHomeStateGet(int id, const int *pUid) KLIB_NOEXCEPT;
/* 1 when the absolute path lies in a user's home (with home flag 1: the
 * "homes" share's folder and the home service on; with user flag 1: a known
 * user whose recorded home is that one), 0 when not, -1 (0x0D00 and others).
 * *ppResult is filled on 1 and 0 once the home is named. */
KLIB_API int KESTServiceHomePathCheck(const char *szPath, int homeFlag, int userFlag,
                                      KEST_SERVICE_HOME_CHECK_RESULT **ppResult) KLIB_NOEXCEPT;
/* Builds *ppResult (NULL, or a block of an earlier call, reused or grown;
 * freed with KESTServiceHomeCheckResultFree) from "user name" and "home
 * path" of pHash; its other fields are zeroed. 0, or -1: 0x0D00 (NULL or a
 * key missing; *ppResult unchanged), or the allocator's code (*ppResult
 * still the caller's block, still to be freed). */
KLIB_API int KESTServiceHomeCheckResultAlloc(KEST_SERVICE_HOME_CHECK_RESULT **ppResult,
                                             const KLIB_SZ_HASH *pHash) KLIB_NOEXCEPT;
/* NULL allowed. */
KLIB_API void KESTServiceHomeCheckResultFree(KEST_SERVICE_HOME_CHECK_RESULT *pResult) KLIB_NOEXCEPT;

KLIB_END_DECLS

/* The service configuration writer and the service data placement stand on
 * this header, and programs that include only it have always had them. A
 * module below them builds without their headers, and so without their
 * names. */
#if defined(__has_include)
#if __has_include("kestserviceconf.h")
#include "kestserviceconf.h"
#endif
#if __has_include("kestplacement.h")
#include "kestplacement.h"
#endif
#else
#include "kestserviceconf.h"
#include "kestplacement.h"
#endif

#endif
