// Every file that more than one writer changes (the library's modules, the
// updater's migrations, the administrator by hand), one row each: the lock
// its writers hold, the one writer call, the sources allowed to write it
// and what a concurrent edit gets. tests/util/source_tree_writers_test.cpp
// fails on a write of a row's file (a KLIBCFile* writer, a rename or
// atomic rewrite onto it, a cp or mv over it) in any other source. Private
// to the project; never installed.
#pragma once

namespace kest::writers {

struct File {
    const char *path;
    // How the code names it: macros, constants, the literal; blank-separated.
    const char *names;
    const char *lock;
    const char *writer;
    // The sources that write it; blank-separated.
    const char *sources;
    // What another writer's change, or an administrator's edit, made
    // between a writer's read and its rename gets.
    const char *meanwhile;
};

inline constexpr File kFiles[] = {
    {"/etc/kestinfo.conf", "KLIB_INFO_FILE \"/etc/kestinfo.conf\"",
     "the kestinfo lock (KLIB_LOCK_KESTINFO, exclusive, 5 s), which also removes killed rewrites' temporaries",
     "KLIBCINFOSetKeyValue; the migrations' kest::updt::info_key_set and info_key_remove; the recycle bins' "
     "one removal",
     "core/sysinfo/info_set_key_value.cpp updater/migrations/migrate_info_keys.cpp "
     "sdk/shareops/share_recycle_bin_enable_all.cpp",
     "another writer waits for the lock; an edit by hand is read again and the change redone (5 tries), "
     "then 0x2800 and a log line"},
    {"/usr/kest/etc/smb.conf", "KEST_SHARE_SMB_CONF KEST_SMB_CONF_FILE \"/usr/kest/etc/smb.conf\"",
     "the share lock (KLIB_LOCK_SMB), exclusive; a share change's settle removes killed rewrites' temporaries", "KESTShareDBDump (the stamp judged at the rename, commit_if)",
     "sdk/share/share_db_dump.cpp sdk/domainjoin/domain_join_internal.cpp sdk/domainjoin/win_join_restore.cpp",
     "a dump refuses a file changed since the database read it (the change fails); the domain join's "
     "[global] writes (smb_conf_global_set) and its restore take the lock and read again a file changed "
     "under them (5 tries); the updater's MigrateSmbConfRemoveMaxProtocol, given the path, takes it too"},
    {"/etc/exports", "kExportsFile \"/etc/exports\"",
     "the root lock \"exports\" (kest::kExportsLock), across a path change's read of its rule too; its holder "
     "removes killed rewrites' temporaries",
     "KESTNFSExportsFileRewrite, which is handed the path (the NFS rule calls)", "",
     "another writer waits for the lock; an edit by hand is read again and the rule redone (5 tries), then "
     "0x2800 and a log line"},
    {"/etc/crontab", "kCrontab KEST_CRONTAB_FILE \"/etc/crontab\"", "the root lock \"crontab\"",
     "KESTCrontabUpdate, the crontab module's append, the task and power schedules' syncs, UpdateCrondConf",
     "sdk/crontab/crontab_update.cpp sdk/crontab/crontab_internal.cpp sched/backends/kestschedule_sync.cpp "
     "sched/backends/kestautopower_sync.cpp updater/migrations/update_crond_conf.cpp",
     "another writer waits for the lock; the core's line writers, the task schedule's sync and "
     "UpdateCrondConf read an edit by hand again and redo (5 tries), then 0x2800 and a log line "
     "(UpdateCrondConf, which answers 0 whatever it meets, the log line only)"},
};

}  // namespace kest::writers
