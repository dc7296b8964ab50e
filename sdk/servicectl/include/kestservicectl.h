/* Service control, the one road to stop, start, restart and reload the
 * appliance's daemons, with the readers of the services it drives (FTP,
 * SFTP, AFP, network backup), and the built-in table of the services whose
 * data lives on a data volume. The share record stands on these; the rest
 * of the services (kestservice.h, which includes this header) stand on it.
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTSERVICECTL_H
#define KESTSERVICECTL_H

#include "kestcore.h"
#include "kestplugin.h"

KLIB_BEGIN_DECLS

/* KLIBNetService actions (any other runs nothing and gives 0). */
#define KEST_SERVICE_STOP    1
#define KEST_SERVICE_START   2
#define KEST_SERVICE_RESTART 3
#define KEST_SERVICE_RELOAD  4

/* Service mask bits of KLIBNetService. */
#define KEST_SERVICE_AFP          0x00000001u
#define KEST_SERVICE_KESTDMS      0x00000002u /* only without KEST_SERVICE_DB */
#define KEST_SERVICE_SMB          0x00000004u
#define KEST_SERVICE_CROND        0x00000008u
#define KEST_SERVICE_FTP          0x00000010u
#define KEST_SERVICE_DB           0x00000020u /* the database group */
#define KEST_SERVICE_HTTPD_USER   0x00000040u
#define KEST_SERVICE_THUMBD       0x00000080u
#define KEST_SERVICE_NETBKP       0x00000100u
#define KEST_SERVICE_NONE_200     0x00000200u /* no daemon; 0x40 for stop and start */
#define KEST_SERVICE_PRINT        0x00000400u
#define KEST_SERVICE_NONE_800     0x00000800u /* no daemon; 0x1000 for actions 1-4 */
#define KEST_SERVICE_INDEXD       0x00001000u /* only without KEST_SERVICE_DB */
#define KEST_SERVICE_SURVEILLANCE 0x00002000u /* only without KEST_SERVICE_DB */
#define KEST_SERVICE_FLVD         0x00004000u
#define KEST_SERVICE_NFS          0x00008000u
#define KEST_SERVICE_RECOVER      0x00010000u /* stop removes the recovery markers */
#define KEST_SERVICE_AVAHI        0x00020000u
#define KEST_SERVICE_RELAYD       0x00040000u
#define KEST_SERVICE_LOGD         0x00080000u
#define KEST_SERVICE_ISCSI        0x00100000u
#define KEST_SERVICE_HTTPD_WEBDAV 0x00400000u
#define KEST_SERVICE_NSLCD        0x00800000u
#define KEST_SERVICE_SLAPD        0x02000000u
#define KEST_SERVICE_SFTP         0x04000000u
#define KEST_SERVICE_HTTPD_SYS    0x80000000u

/* Event bits of KEST_SERVICE_EVENT. */
#define KEST_SERVICE_EVENT_IP       0x1
#define KEST_SERVICE_EVENT_HOSTNAME 0x2
#define KEST_SERVICE_EVENT_MTU      0x4

/* A network change to report to KLIBNetService: the plug-in context, then
 * the event bits, the action and the result. Only event is read from the
 * caller's record. */
typedef struct {
    KEST_PLUGIN plugin;
    int event;
    int action;
    int result;
} KEST_SERVICE_EVENT;

/* Stops, starts, restarts or reloads (action 1 to 4) the services of mask
 * by their scripts under /usr/kest/etc/rc.d, in a fixed order, holding the
 * service-manager lock (exclusive, 5 seconds). With an event record whose
 * event is not 0, the "service" plug-ins run before (lock held) and after
 * (lock released), and the mask widens to the services the change concerns.
 * A script that is not an executable regular file is not started. Returns
 * the mask of handled services (0 when none), or -1: 0x0D00 for a zero mask
 * without an event, the lock's code when it was not obtained. */
KLIB_API int KLIBNetService(int mask, int action, KEST_SERVICE_EVENT *pEvent) KLIB_NOEXCEPT;

/* Reloads AFP, SMB, FTP, NFS and SFTP after a share changed:
 * KLIBNetService(KEST_SERVICE_AFP | KEST_SERVICE_SMB | KEST_SERVICE_FTP |
 * KEST_SERVICE_NFS | KEST_SERVICE_SFTP (0x4008015), KEST_SERVICE_RELOAD (4), NULL),
 * and its result. */
KLIB_API int KESTServiceShareServicesReload(void) KLIB_NOEXCEPT;

/* The service id of a service share name (web 1, photo 2, NetBackup 3,
 * video 5, music 6, surveillance 9, homes 10; any case) when the model
 * supports that service (its keys in /etc.defaults/kestinfo.conf; homes
 * always), else 0 (0x0D00 for a NULL or empty name). */
KLIB_API int KESTServiceIdGet(const char *szShareName) KLIB_NOEXCEPT;

/* Built-in services whose data lives on a data volume, each reached
 * through its link /var/services/<name>. */
#define KEST_SERVICE_ID_MAX 11
#define KEST_SERVICE_LINK_DIR "/var/services"
#define KEST_SERVICE_SHARE_TYPE_FOLDER   0 /* <volume>/@<name> */
#define KEST_SERVICE_SHARE_TYPE_SHARE    1 /* a share of its own */
#define KEST_SERVICE_SHARE_TYPE_DATABASE 2 /* <volume>/@database/<name> */
/* Set when a service link cannot be read. */
#define KEST_SERVICE_ERR_LINK 0x8000
typedef struct {
    int id;
    int linked;           /* the link points at an existing directory */
    char name[52];
    char link[104];
    char link_target[52];
    char volume[52];      /* the volume holding the data, from the link */
    char folder[128];
    int supported;
    int share_type;       /* KEST_SERVICE_SHARE_TYPE_* */
    int movable;
    int volume_types;     /* KEST_VOL_PATH type bits allowed */
    int excluded_fs;      /* 1 << KEST_FS_TYPE bits not allowed */
    int external;         /* the volume is a USB or eSATA one */
} KEST_SERVICE_SETTING;

/* The table's setting of service id (1..KEST_SERVICE_ID_MAX) into
 * *pSetting, with its support, folder and what its link says. 1 when the
 * link leads to a directory, 0 when it does not (or there is none), -1:
 * 0x0D00 for an unknown id or NULL (the record untouched), 0x8000 for a
 * link that cannot be read or whose value does not fit (the record then
 * holds the table's setting, support and folder, with link_target and
 * volume empty). */
KLIB_API int KESTServiceSettingGet(int id, KEST_SERVICE_SETTING *pSetting) KLIB_NOEXCEPT;
/* The link's value into szTarget and the volume it lies on (one level up
 * more for @database) into szVolume, both emptied first. 1 when the value
 * is a directory, 0 when not or when there is no link, -1 (0x0D00 for NULL
 * or a size below 1, 0x8000 for a link that cannot be read or a value that
 * does not fit). */
KLIB_API int KESTServiceVolumeGetByLink(const char *szLink, char *szTarget, int cbTarget, char *szVolume,
                                        int cbVolume) KLIB_NOEXCEPT;

/* FTP and SFTP. */

#define KEST_FTP_CHROOT_FILE "/usr/kest/etc/ftpchroot.conf"

/* The FTP settings of /etc/kestinfo.conf. */
typedef struct {
    char port[8];             /* ftpport; "21" when absent or empty */
    char anonymous_root[492]; /* ftpanonymousroot */
    int ext_ip;               /* ftp_trans_ext_ip */
    int flow_control;         /* ftpflowcontrol */
    long max_upload_rate;     /* ftpmaxuploadrate */
    long max_download_rate;   /* ftpmaxdownloadrate */
    int anonymous_login;      /* ftpanonymouslogin */
    int anonymous_chroot;     /* ftpanonymouschroot */
    int low_port;             /* ftplowport */
    int high_port;            /* ftphighport */
    int ssl_mode;             /* 0 FTP off, 1 plain only, 2 secure only, 3 both */
    int utf8;                 /* ftpsupportutf8 */
    int max_conn_per_ip;      /* ftpmaxconnperip */
    int xfer_log;             /* ftpxferlog */
    int fxp;                  /* ftp_enable_fxp */
    int user_chroot;          /* ftpUserChroot */
} KEST_FTP_CONFIG;

/* The SFTP settings. */
typedef struct {
    int enabled;              /* runsftp is "yes" */
    int user_chroot;          /* the next four as the FTP settings say */
    int anonymous_login;
    int anonymous_chroot;
    int xfer_log;
    int port;                 /* sftpPort; 22 when absent or 0 */
    char *anonymous_root;     /* a copy, or NULL when empty */
    KLIB_SZ_LIST *chroot_users;
} KEST_SFTP_CONFIG;

/* KESTFtpUtilSftpConfigGet flags. */
#define KEST_SFTP_CONFIG_SETTINGS 0x1
#define KEST_SFTP_CONFIG_CHROOT   0x2

/* KESTFtpUtilSftpService actions. */
#define KEST_SFTP_RELOAD  0
#define KEST_SFTP_START   1
#define KEST_SFTP_STOP    2
#define KEST_SFTP_RESTART 3

/* Zeroes and fills the record. 0, or -1 on a read error of a required key
 * (the reader's code: 0x0900 no file, 0x0100 a value too long for its
 * field; 0x0D00 for NULL). */
KLIB_API int KESTFtpUtilFtpConfigGet(KEST_FTP_CONFIG *pConfig) KLIB_NOEXCEPT;
/* Adds the names of the chroot list file to *pList, a list of the caller's
 * that comes back unsorted (domain users, DOMAIN\user, only when
 * enableduserhome is "yes"; no file adds none). The list's item count, or
 * -1 (0x0D00 for no list, 0x0900 when the file cannot be opened); names
 * added before a failure stay. */
KLIB_API int KESTFtpUtilChrootUserEnum(KLIB_SZ_LIST **pList) KLIB_NOEXCEPT;
/* Fills the record: the settings (flag 1) and the chroot list (flag 2; a
 * list that cannot be built is left NULL). 0, or -1 with nothing left to
 * free (0x0D00 for NULL, the FTP settings' or the reader's code). Release
 * it with KESTFtpUtilSftpConfigFree. */
KLIB_API int KESTFtpUtilSftpConfigGet(int flags, KEST_SFTP_CONFIG *pConfig) KLIB_NOEXCEPT;
/* Frees the record's copy and list and zeroes it; NULL allowed. */
KLIB_API void KESTFtpUtilSftpConfigFree(KEST_SFTP_CONFIG *pConfig) KLIB_NOEXCEPT;
/* Reloads (0), starts (1), stops (2) or restarts (3) SFTP. 0 or -1 (0x0D00
 * for another action, else the failing step's code). */
KLIB_API int KESTFtpUtilSftpService(int action) KLIB_NOEXCEPT;
/* 1 when runftpd is "yes", else 0 (also when the kestinfo lock is busy). */
KLIB_API int KESTServiceFtpdIsEnabled(void) KLIB_NOEXCEPT;

/* Network backup. */

/* 1 when runnetbkp is "yes" (read under the kestinfo lock, shared, 3
 * seconds), else 0. */
KLIB_API int KESTNetBkpIsEnabled(void) KLIB_NOEXCEPT;
/* Stops (1) or starts (2) the rsync and network-backup daemons; on models
 * with SSH support, SSH is started (2) or restarted (1). 0 or -1 (0x0D00
 * for another action, 0x0700 a script missing, 0x0A00 when supportssh
 * cannot be read). */
KLIB_API int KESTNetBkpService(int action) KLIB_NOEXCEPT;

/* AFP. */

#define KEST_AFPD_CONF_FILE "/usr/kest/etc/afpd.conf"
#define KEST_AFPD_PID_FILE  "/var/run/afpd.pid"

/* Transport bits of KESTAfpUtilQueryNetwork. */
#define KEST_AFP_TCP 0x1
#define KEST_AFP_DDP 0x2

/* The transports of afpd.conf's first line (0..3), read under the shared
 * AFP lock, or -1 (the lock's code, 0x0900 no file, 0x4000 a first line of
 * fewer than three words). */
KLIB_API int KESTAfpUtilQueryNetwork(void) KLIB_NOEXCEPT;
/* 1 when AFP is switched on and its daemon is alive, else 0. */
KLIB_API int KESTAfpUtilIsRunning(void) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
