// What the task migrations share: the backup tools, the week string of a
// crontab line, and the shell text of task commands. Not installed.
#pragma once

#include <string>
#include <string_view>

#include "kestcrontab.h"
#include "kestsched.h"
#include "migrations/migrate_internal.h"

namespace kest::updt {

// One backup tool and its configuration.
struct BackupKind {
    const char *conf;
    const char *tool;
    const char *format;  // applied to the tool and the section name
    const char *app;
    const char *action;
};

inline constexpr BackupKind kBackupKinds[] = {
    {UPDT_LOCAL_BKP_CONF, "/usr/kest/bin/kestlocalbkp", "%s -a \"%s\"", "KEST.QWN.BackupApp.LocalBackup",
     "#tree:leaf_usbbkp#"},
    {UPDT_NET_BKP_CONF, "/usr/kest/bin/kestnetbkp", "%s -a \"%s\"", "KEST.QWN.BackupApp.NetBackup",
     "#netbackup:netbkp_subject#"},
    {UPDT_S3_BKP_CONF, "/usr/kest/bin/kestnetbkps3", "%s --s3add \"%s\"", "KEST.QWN.BackupApp.S3Backup",
     "#netbackup:netbkp_s3_main_subject#"},
    {UPDT_LUN_BKP_CONF, "/usr/kest/bin/kestlunbkp", "%s --eq \"%s\"", "KEST.QWN.BackupApp.LUNBackup",
     "#lunbkp:local_lunbkp#"},
    {UPDT_LUN_BKP_CONF, "/usr/kest/bin/kestlunbkp", "%s --eq \"%s\"", "KEST.QWN.BackupApp.LUNBackup",
     "#lunbkp:net_lunbkp#"},
};

// The line format of the keys written into a backup section.
inline constexpr const char *kSectionFormat = "\t%s=\"%s\"\n";

// Seven '0'/'1' characters, Sunday first, from weekday bits.
std::string week_string(int weekdays);

// The format (whose last "%s" stands in double quotes) applied to the tool
// and a name, as an older release wrote it: what finds its crontab line.
std::string backup_command_as_written(const char *format, const char *tool, std::string_view name);

// The same as the command a task runs through the shell as root: a name
// that the double quotes keep literal stays in them; any other is given as
// one single-quoted word.
std::string backup_command(const char *format, const char *tool, std::string_view name);

// A value for a command line: bare when it holds only letters, digits and
// , . _ - /; otherwise single-quoted.
std::string bare_or_quoted(std::string_view value);

// The id of a stored task of the schedule back end with want's app,
// command, app arguments, name, type, week, hour and minute; 0 when there
// is none, -1 when the tasks cannot be listed.
long stored_task_like(const KEST_SCHED_TASK &want) noexcept;

}  // namespace kest::updt
