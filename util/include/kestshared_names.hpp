// Every fixed name root makes, opens, binds, connects to, locks or removes
// in a place other local users share (/tmp and below, IPC keys, the log
// socket), one row each: what it is, who writes and reads it, and the one
// guard that takes it. tests/util/source_tree_shared_names_test.cpp fails
// on a "/tmp" literal of the product code that is no row's name, and
// tests/updater/shared_names_sandbox_test.cpp attacks the rows. Private to
// the project; never installed.
#pragma once

namespace kest::shared {

enum class Kind {
    kPlace,      // the shared directory itself, never a name of root's
    kPublished,  // a whole file root replaces at once
    kEdited,     // a file edited by key or section
    kLock,       // a lock file (or a semaphore's key file)
    kDirectory,  // a directory holding root's names
    kSocket,
    kMarker,     // an empty file whose presence is the news
    kScratch,    // a template or prefix of fresh names, never fixed
    kKey,        // a SysV IPC key
};

enum class Guard {
    kPlace,      // only in_shared_dir asks, and O_TMPFILE makes no name
    kRead,       // shared_file_open (or the same lstat and owner check)
    kPublish,    // shared_file_publish: written aside, exchanged in
    kEdit,       // rewrite_file: only a trusted file, never followed, else absent
    kClaim,      // shared_dir_claim, tmp_name_claim: made aside, exchanged in
    kInClaimed,  // in a claimed directory of root's: nobody else can make it
    kLock,       // a root lock decides; the /tmp name stays for callers without root
    kFresh,      // mkstemp, mkdtemp or RootTmpDir: no name to take first
    kRemove,     // only removed (or read), never followed
    kText,       // compared as text or only named, never opened
    kConnect,    // connect (peer check)
    kSemaphore,  // semaphore + root lock
    kSemRoot,    // sem_root_get: a set of root's own, 0600, or none
    kLogSocket,  // log socket
};

struct Name {
    // A path, a prefix ending in '.' or '/', a name built of parts (a macro
    // or an expression in braces), or "key ...".
    const char *name;
    Kind kind;
    const char *writer;
    const char *readers;
    Guard guard;
};

inline constexpr Name kNames[] = {
    {"/tmp", Kind::kPlace, "everyone", "the Kerberos login's O_TMPFILE", Guard::kPlace},
    {"/tmp/", Kind::kPlace, "everyone", "in_shared_dir, tmp_no_room, the key readers", Guard::kPlace},

    // Databases and published files.
    {"/tmp/.db.kestshare.3211", Kind::kPublished, "sdk/share (root)", "every share look-up", Guard::kPublish},
    {"/tmp/.db.kestshare.tmp", Kind::kScratch, "sdk/share (root)", "sdk/share", Guard::kFresh},
    {"/tmp/.kestshare.XXXXXX", Kind::kScratch, "sdk/share (callers without root)", "sdk/share", Guard::kFresh},
    {"/tmp/.db.user", Kind::kPublished, "sdk/user (root): \".name.3211\" and the other files", "every account look-up",
     Guard::kPublish},
    {"/tmp/.db.user.tmp", Kind::kScratch, "sdk/user (root)", "sdk/user", Guard::kFresh},
    {"/tmp/.db.group", Kind::kPublished, "sdk/user (root): \".name.3211\" and the other files", "every group look-up",
     Guard::kPublish},
    {"/tmp/.db.group.tmp", Kind::kScratch, "sdk/user (root)", "sdk/user", Guard::kFresh},
    {"/tmp/scheduled_tasks", Kind::kPublished, "sched (root, atomic rewrite)", "sched", Guard::kPublish},
    {"/tmp/scheduled_tasks.tmp", Kind::kScratch, "sched (root): the RootTmpDir of the store's copies",
     "sched's sweep (root's list)", Guard::kFresh},
    {"/tmp/ddns.tmp", Kind::kPublished, "sdk/ddns (root)", "the DDNS daemon", Guard::kPublish},
    {"/tmp/domain_user.pid", Kind::kPublished, "sdk/domainjoin's builder", "KLIBCProcPidFileRead", Guard::kPublish},
    {"/tmp/domain_group.pid", Kind::kPublished, "sdk/domainjoin's builder", "KLIBCProcPidFileRead", Guard::kPublish},
    // A fixed name anyone may make first: the export is kept in the key
    // folder instead, and nothing here is opened or sent.
    {"/tmp/.exportkey.", Kind::kPublished,
     "nobody now: older releases' key export (KEST_SHARE_ENC_EXPORT_PREFIX); the export lives in the key folder",
     "nobody: never opened", Guard::kText},

    // Edited files.
    {"/tmp/ddns.status", Kind::kEdited, "the DDNS daemon; sdk/ddns removes a provider's key", "sdk/ddns", Guard::kEdit},
    {"/tmp/ddns.lastupdated", Kind::kEdited, "the DDNS daemon; sdk/ddns removes a provider's key", "sdk/ddns",
     Guard::kEdit},
    {"/tmp/vspace_layer.status", Kind::kEdited, "sdk/space (root, under the layer lock)", "sdk/space", Guard::kEdit},
    {"/tmp/update.message", Kind::kEdited, "the updater", "the web interface", Guard::kClaim},
    {"/tmp/update.progress", Kind::kEdited, "the updater", "the web interface", Guard::kClaim},

    // Markers.
    {"/tmp/.ha.not.running", Kind::kMarker, "sdk/space (root)", "sdk/space", Guard::kPublish},
    {"/tmp/snap-origin-module-init", Kind::kMarker, "sdk/space (root)", "sdk/space", Guard::kPublish},
    {"/tmp/.ha.running", Kind::kMarker, "the HA daemon", "sdk/space", Guard::kRead},
    {"/tmp/lock.grinst", Kind::kMarker, "the group installer", "the updater (removes it)", Guard::kRemove},
    {"/tmp/do_recover.chk", Kind::kMarker, "the recovery scripts", "sdk/servicectl (removes it)", Guard::kRemove},
    {"/tmp/do_recover_status.chk", Kind::kMarker, "the recovery scripts", "sdk/servicectl (removes it)",
     Guard::kRemove},

    // Files others write and root reads.
    {"/tmp/cardreader", Kind::kPublished, "hot-plug", "sdk/extvol", Guard::kRead},
    {"/tmp/ddns.info", Kind::kPublished, "the DDNS daemon", "sdk/ddns", Guard::kRead},
    {"/tmp/esataguidtab", Kind::kPublished, "hot-plug", "sdk/extvol", Guard::kRead},
    {"/tmp/usbguidtab", Kind::kPublished, "hot-plug", "sdk/extvol", Guard::kRead},
    {"/tmp/eunitseq", Kind::kPublished, "the expansion-unit scan", "sdk/ebox", Guard::kRead},
    {"/tmp/satatab", Kind::kPublished, "hot-plug", "sdk/usb", Guard::kRead},
    {"/tmp/usbtab", Kind::kPublished, "hot-plug", "sdk/usb", Guard::kRead},
    {"/tmp/usbdiskapplying", Kind::kPublished, "the USB copy", "sdk/volume, sdk/share", Guard::kRead},
    {"/tmp/mkfs.progress.", Kind::kPublished, "mkfs, one per device", "sdk/fs", Guard::kRead},
    {"/tmp/resize2fs.progress.", Kind::kPublished, "resize2fs, one per device", "sdk/fs", Guard::kRead},

    // Directories.
    {"/tmp/lock", Kind::kDirectory, "core/lock, the updater (root)", "every named lock", Guard::kClaim},
    {"/tmp/lock/", Kind::kDirectory, "core/lock (root: each file taken after lock_<name> in kRootLockDir)",
     "every named lock", Guard::kInClaimed},
    {"/tmp/space", Kind::kDirectory, "sdk/space (root)", "sdk/space", Guard::kClaim},
    {"/tmp/space/lock", Kind::kDirectory, "sdk/space (root)", "the space locks", Guard::kClaim},
    {"/tmp/space/space_mapping.xml", Kind::kPublished, "sdk/space (root)", "sdk/space", Guard::kInClaimed},
    {"/tmp/space/space_meta.status", Kind::kPublished, "sdk/space (root)", "sdk/space", Guard::kInClaimed},
    {"/tmp/bootmnt", Kind::kDirectory, "the updater", "the updater (mount point)", Guard::kClaim},
    {"/tmp/kestdd", Kind::kDirectory, "the disk wipers; root claims it back", "sdk/disk", Guard::kClaim},
    {"/tmp/webfm", Kind::kDirectory, "the web file manager", "sdk/domain (removes entries)", Guard::kRemove},

    // Locks.
    {"/tmp/vspace_layer.lock", Kind::kLock,
     "sdk/space (root: 0600, published, taken after vspace_layer in kRootLockDir); the appliance's other programs",
     "sdk/space, the appliance's other programs", Guard::kPublish},
    {"/tmp/lock/lock_kestinfo", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_pw", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_gr", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_rc", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_host", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_smb", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_exports", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_nw", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_apple", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_snmp", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_win", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_tapebkp", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_connect", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_usbidmap", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_duseruid", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_dusergid", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_fstab", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_hotswap", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_space", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_ttys1", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_srvmgr", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_kestmount", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_lunbkptask", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_lunbkp_env", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_pkg", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_ftp_currlog", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_sshd_refernce", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_sftp_currlog", Kind::kLock, "core/lock", "core/lock", Guard::kInClaimed},
    {"/tmp/lock/lock_power_sched", Kind::kLock, "sdk/hw", "sdk/hw", Guard::kInClaimed},
    {"/tmp/lock/lock_domain_user", Kind::kLock, "sdk/domainjoin's builder", "sdk/domainjoin", Guard::kInClaimed},
    {"/tmp/lock/lock_domain_group", Kind::kLock, "sdk/domainjoin's builder", "sdk/domainjoin", Guard::kInClaimed},
    {"/tmp/space/lock/action_batch.lock", Kind::kLock, "sdk/space (ftok key file)", "sdk/space", Guard::kInClaimed},
    {"/tmp/space/lock/action_service.lock", Kind::kLock, "sdk/space (ftok key file)", "sdk/space", Guard::kInClaimed},
    {"/tmp/space/lock/action_lvm_vg.lock", Kind::kLock, "sdk/space (ftok key file)", "sdk/space", Guard::kInClaimed},
    {"/tmp/space/lock/action_iscsi_progress.lock", Kind::kLock, "sdk/space (ftok key file)", "sdk/space",
     Guard::kInClaimed},
    {"/tmp/space/lock/action_iscsi_lun_conf.lock", Kind::kLock, "sdk/space (ftok key file)", "sdk/space",
     Guard::kInClaimed},
    {"/tmp/space/lock/action_iscsi_trg_conf.lock", Kind::kLock, "sdk/space (ftok key file)", "sdk/space",
     Guard::kInClaimed},
    {"/tmp/space/lock/action_iscsi_mapping_conf.lock", Kind::kLock, "sdk/space (ftok key file)", "sdk/space",
     Guard::kInClaimed},
    {"/tmp/space/lock/action_iscsi_acl_conf.lock", Kind::kLock, "sdk/space (ftok key file)", "sdk/space",
     Guard::kInClaimed},
    {"/tmp/space/lock/action_lunbkpfile_conf.lock", Kind::kLock, "sdk/space (ftok key file)", "sdk/space",
     Guard::kInClaimed},
    {"/tmp/space/lock/action_iscsi_family_conf.lock", Kind::kLock, "sdk/space (ftok key file)", "sdk/space",
     Guard::kInClaimed},
    {"/tmp/space/lock/action_iscsi_snapshot_progress.lock", Kind::kLock, "sdk/space (ftok key file)", "sdk/space",
     Guard::kInClaimed},

    // Scratch names made fresh where they are used.
    {"/tmp/cksum.tmp.XXXXXX", Kind::kScratch, "the updater", "the updater", Guard::kFresh},
    {"/tmp/imgbuff.XXXXXX", Kind::kScratch, "the updater's flash step", "the updater", Guard::kFresh},
    {"/tmp/{KEST_CKSUM_LIST_FILE}.tmp.XXXXXX", Kind::kScratch, "the updater's boot image copy", "the updater",
     Guard::kFresh},

    // Names compared as text.
    {"/tmp/kestschedtask", Kind::kMarker, "older releases' cron lines", "sched's sync (a command word)", Guard::kText},

    // Sockets and IPC keys.
    {"/tmp/fileindexd.sck", Kind::kSocket, "the index daemon", "sdk/index (connects)", Guard::kConnect},
    {"/dev/log", Kind::kSocket, "the log daemon", "every log line", Guard::kLogSocket},
    {"key 0x09335808", Kind::kKey, "the updater (boot semaphore)", "the updater, the boot-partition writers",
     Guard::kSemaphore},
    {"key 0x10953726 + host", Kind::kKey, "sdk/ebox", "sdk/ebox", Guard::kSemRoot},
    {"key ftok(/tmp/space/lock/<file>, 0)", Kind::kKey, "sdk/space", "sdk/space", Guard::kSemRoot},
};

}  // namespace kest::shared
