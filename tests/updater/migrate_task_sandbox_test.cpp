// The task and schedule migrations: old crontab lines and the S.M.A.R.T.
// list become tasks of the task store, backup sections learn their task.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "../sdk/ebox/ebox_player.hpp"
#include "kestcore.h"
#include "kestsched.h"
#include "migrate_fixture.hpp"
#include "updt.h"

using namespace kest::updt::testing;

namespace {

using Task = std::map<std::string, std::string>;

// The files the backup and schedule migrations read and rewrite. kHead holds lines no migration
// may touch and is put before the lines under test.
constexpr char kCrontab[] = "/etc/crontab";
constexpr char kHead[] = "SHELL=/bin/sh\n0\t3\t*\t*\t*\troot\t/usr/bin/other-job\n";
constexpr char kLocal[] = "/etc/kestlocalbkp.conf";
// The local backup tool the converted command must call; in the odd-name check the sandbox records
// its calls.
constexpr char kLocalTool[] = "/usr/kest/bin/kestlocalbkp";

// Decodes into a buffer one byte longer than the input, which always suffices because base64
// decodes to fewer bytes. n goes in as the capacity and comes back as the decoded length, which
// trims the buffer.
std::string decode(const std::string &b64) {
    std::string out(b64.size() + 1, '\0');
    int n = static_cast<int>(out.size());
    KESTEncodingBase64Decode(b64.c_str(), static_cast<int>(b64.size()), out.data(), &n);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Adds the directories the task migrations write under, plus two readers that turn the store and
// the touched files into values a test can compare.
class TaskMigration : public MigrateTest {
protected:
    void prepare_sandbox() override {
        MigrateTest::prepare_sandbox();
        // Stops if the base preparation already failed fatally, so nothing is made in a sandbox
        // that was not set up.
        if (HasFatalFailure()) return;
        sb().mkdir("/usr/kest");
        sb().mkdir("/usr/kest/etc");
        sb().mkdir("/usr/kest/bin");
        sb().mkdir("/var/run");
    }

    // The tasks of the store by id, "cmd" decoded.
    std::map<long, Task> tasks() {
        // Reads the master store as INI text. A line [N] starts task N, and each later line with
        // '=' sets the key before its first '=' to the rest. Lines before any section are skipped,
        // as are [] and shorter lines. A missing store gives an empty map.
        std::map<long, Task> out;
        if (!sb().exists(KEST_SCHED_STORE_MASTER)) return out;
        const std::string text = sb().read(KEST_SCHED_STORE_MASTER);
        Task *cur = nullptr;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            // The last line may lack a newline, in which case it ends at the end of the text.
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
                cur = &out[std::stol(line.substr(1, line.size() - 2))];
            } else if (cur && line.find('=') != std::string::npos) {
                const std::size_t eq = line.find('=');
                (*cur)[line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
        // Commands are stored base64-encoded; decoding them lets the tests compare the command
        // text itself.
        for (auto &[id, t] : out) t["cmd"] = decode(t["cmd"]);
        return out;
    }

    // What the files a migration may touch hold, owner and mode included.
    std::string snapshot(const std::vector<std::string> &paths) {
        // Records each path's uid, gid, full st_mode and contents, or absent. A second run that
        // changes a mode, an owner or a byte, or that creates or removes a file, therefore gives a
        // different string.
        std::string s;
        for (const std::string &p : paths) {
            s += p + ":";
            if (!sb().exists(p)) {
                s += "absent\n";
                continue;
            }
            const struct stat st = sb().lstat(p);
            s += std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + ":" + std::to_string(st.st_mode) +
                 "\n" + sb().read(p) + "\n";
        }
        return s;
    }
};

}  // namespace

TEST_F(TaskMigration, CrondConfDropsTheObsoleteJobsInProcess) {
    const std::string keep = "SHELL=/bin/sh\n0\t4\t*\t*\t*\troot\t/bin/rm -f /var/log/old.txt\n";
    // Mode 0600 and owner 12:34 let the test see that the rewrite keeps mode and owner. Of the
    // three jobs, only the vacuumdb and *.html lines are expected to go.
    sb().write(kCrontab,
               "SHELL=/bin/sh\n30\t2\t*\t*\t*\troot\t/usr/bin/vacuumdb -a\n"
               "0\t4\t*\t*\t*\troot\t/bin/rm -f /var/log/old.txt\n0\t5\t*\t*\t*\troot\t/bin/rm -f /var/log/*.html\n",
               0600, 12, 34);
    // Root never reads or installs what another user leaves at the old name.
    sb().write("/tmp/crontab_tmp", "* * * * * root /tmp/evil\n", 0666, 1000, 1000);
    // The second pass finds nothing to drop and must give the same file, mode, owner and single
    // log line.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(run(UpdateCrondConf), 0);
        EXPECT_EQ(sb().read(kCrontab), keep);
        const struct stat st = sb().lstat(kCrontab);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, 12u);
        EXPECT_EQ(st.st_gid, 34u);
        EXPECT_EQ(logs(), Lines{"updater_lib:N UpdateCrondConf"});
    }
    // The file at the old temporary name keeps its content and uid 1000, so the migration neither
    // copied it into the crontab nor replaced it.
    EXPECT_EQ(sb().read("/tmp/crontab_tmp"), "* * * * * root /tmp/evil\n");
    EXPECT_EQ(sb().lstat("/tmp/crontab_tmp").st_uid, 1000u);
}

TEST_F(TaskMigration, CrondConfWithoutACrontabMakesNone) {
    // Without a crontab the migration succeeds and creates neither the table nor a temporary file.
    EXPECT_EQ(run(UpdateCrondConf), 0);
    EXPECT_FALSE(sb().exists(kCrontab));
    EXPECT_FALSE(sb().exists("/tmp/crontab_tmp"));
}

TEST_F(TaskMigration, PoweroffLinesPointAtTheFeasibilityCheck) {
    // Both poweroff lines, whatever their day field, get the feasibility check command while the
    // head lines stay. The second pass finds no poweroff left and changes nothing.
    sb().write(kCrontab, std::string(kHead) + "0\t23\t*\t*\t1,3\troot\t/sbin/poweroff\n"
                                              "30\t22\t*\t*\t*\troot\t/sbin/poweroff\n", 0644);
    const std::string want = std::string(kHead) +
                             "0\t23\t*\t*\t1,3\troot\t/usr/kest/bin/kest_poweroff_feasible_check\n"
                             "30\t22\t*\t*\t*\troot\t/usr/kest/bin/kest_poweroff_feasible_check\n";
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(run(UpdatePoweroffTask), 0);
        EXPECT_EQ(sb().read(kCrontab), want);
    }
    // An hour field that is not a number makes the line unreadable as a task, so the migration
    // returns -1 and logs that last.
    sb().write(kCrontab, "0\tbad\t*\t*\t*\troot\t/sbin/poweroff\n", 0644);
    EXPECT_EQ(run(UpdatePoweroffTask), -1);
    EXPECT_EQ(logs().back(), "updater_lib:N Failed to get poweroff task");
}

TEST_F(TaskMigration, BackupLinesBecomeTasksOnceAndSectionsKeepTheirTask) {
    // A section name holding a double quote and a command substitution. It must reach the stored
    // command as one quoted argument and never be run by the shell.
    const std::string odd = "we\"ird $(touch /tmp/owned)";
    sb().write(kCrontab, std::string(kHead) +
                             "5\t2-20/6\t*\t*\t1,3\troot\t/usr/kest/bin/kestlocalbkp -a \"nightly\"\n"
                             "0\t1\t*\t*\t*\troot\t/usr/kest/bin/kestlocalbkp -a \"" + odd + "\"\n"
                             "0\t2\t*\t*\t0\troot\t/usr/kest/bin/kestnetbkp -a \"remote\"\n", 0644);
    // Four local sections: two with crontab lines, one without ([no line]), and one that already
    // has schedule_id 7 ([converted]). The net backup file supplies the section for the third
    // crontab line.
    sb().write(kLocal, "[nightly]\n\tbkp_folders=\"/a\"\n[" + odd + "]\n\tbkp_folders=\"/b\"\n[no line]\n"
                       "\tbkp_folders=\"/c\"\n[converted]\n\tbkp_folders=\"/d\"\n\tschedule_id=\"7\"\n");
    sb().write("/etc/kestnetbkp.conf", "[remote]\n\tbkp_folders=\"/e\"\n");

    ASSERT_EQ(run(UpdateBackupCrontabToTask), 0);
    auto t = tasks();
    ASSERT_EQ(t.size(), 3u) << sb().read(KEST_SCHED_STORE_MASTER);
    auto by_name = [&](const std::string &name) {
        for (auto &[id, task] : t)
            if (task["name"] == name) return std::make_pair(id, task);
        ADD_FAILURE() << "no task " << name;
        return std::make_pair(-1L, Task{});
    };
    const auto [nightly_id, nightly] = by_name("nightly");
    EXPECT_EQ(nightly.at("type"), "weekly");
    EXPECT_EQ(nightly.at("week"), "0101000");
    EXPECT_EQ(nightly.at("run hour"), "2");
    EXPECT_EQ(nightly.at("run min"), "5");
    EXPECT_EQ(nightly.at("last work hour"), "20");
    EXPECT_EQ(nightly.at("repeat hour"), "6");
    EXPECT_EQ(nightly.at("cmd"), "/usr/kest/bin/kestlocalbkp -a \"nightly\"");
    EXPECT_EQ(nightly.at("app"), "KEST.QWN.BackupApp.LocalBackup");
    EXPECT_EQ(nightly.at("action"), "#tree:leaf_usbbkp#");
    EXPECT_EQ(nightly.at("app name"), "#backup:app_name#");
    const auto [odd_id, odd_task] = by_name(odd);
    // The name holds a double quote, so it is wrapped in single quotes; a plain name such as
    // nightly keeps the double-quoted form.
    EXPECT_EQ(odd_task.at("cmd"), "/usr/kest/bin/kestlocalbkp -a 'we\"ird $(touch /tmp/owned)'");
    const auto [remote_id, remote] = by_name("remote");
    EXPECT_EQ(remote.at("app"), "KEST.QWN.BackupApp.NetBackup");

    // Each converted section gets schedule_id as its first key, holding its task's id. A section
    // without a crontab line gets -1. The one that already had schedule_id keeps its keys in
    // place.
    const std::string local = sb().read(kLocal);
    EXPECT_EQ(local, "[nightly]\n\tschedule_id=\"" + std::to_string(nightly_id) + "\"\n\tbkp_folders=\"/a\"\n[" +
                         odd + "]\n\tschedule_id=\"" + std::to_string(odd_id) +
                         "\"\n\tbkp_folders=\"/b\"\n[no line]\n\tschedule_id=\"-1\"\n\tbkp_folders=\"/c\"\n[converted]\n"
                         "\tbkp_folders=\"/d\"\n\tschedule_id=\"7\"\n");
    const std::string cron = sb().read(kCrontab);
    EXPECT_EQ(cron.find("kestlocalbkp"), std::string::npos) << cron;
    EXPECT_EQ(cron.find("kestnetbkp"), std::string::npos) << cron;

    // The stored command gives the tool the name as one argument, run.
    sb().standin(kLocalTool);
    // Run through /bin/sh, the stored command must give the tool exactly three arguments, with the
    // name unchanged, and must not create /tmp/owned.
    const std::string cmd = odd_task.at("cmd");
    sb().run({"/bin/sh", "-c", cmd});
    auto calls = sb().calls(kLocalTool);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{kLocalTool, "-a", odd}));
    EXPECT_FALSE(sb().exists("/tmp/owned"));

    // A second boot finds the converted sections and changes nothing.
    const std::vector<std::string> files = {kCrontab, kLocal, "/etc/kestnetbkp.conf", KEST_SCHED_STORE_MASTER};
    // A second run must see each section's schedule_id and leave every file, modes and owners
    // included, as the first run left it.
    const std::string before = snapshot(files);
    EXPECT_EQ(run(UpdateBackupCrontabToTask), 0);
    EXPECT_EQ(snapshot(files), before);
}

TEST_F(TaskMigration, LunBackupLinesBecomeLocalOrNetworkTasks) {
    sb().write(kCrontab,
               std::string(kHead) + "0\t3\t*\t*\t*\troot\t/usr/kest/bin/kestlunbkp --eq \"here\"\n" +
                   "30\t4\t*\t*\t*\troot\t/usr/kest/bin/kestlunbkp --eq \"away\"\n",
               0644);
    sb().mkdir("/usr/kest/etc/lunbkp");
    // Only away names a backup server, and it is expected to become the network task. Its server
    // password must appear in no log line.
    sb().write(UPDT_LUN_BKP_CONF, "[here]\n\tlunname=\"lun1\"\n[away]\n\tlunname=\"lun2\"\n\tbkp_server=\"srv\"\n"
                                  "\tserver_passwd=\"hush\"\n");
    ASSERT_EQ(run(UpdateBackupCrontabToTask), 0);
    std::string logged;
    for (const std::string &line : sb().log_texts()) logged += line;
    // The joined log text goes with the failure message, so a store that was never written can be
    // traced.
    ASSERT_TRUE(sb().exists(KEST_SCHED_STORE_MASTER)) << logged;
    auto t = tasks();
    ASSERT_EQ(t.size(), 2u) << sb().read(KEST_SCHED_STORE_MASTER);
    std::map<std::string, std::string> action;
    for (auto &[id, task] : t) action[task["name"]] = task["action"];
    EXPECT_EQ(action["here"], "#lunbkp:local_lunbkp#");
    EXPECT_EQ(action["away"], "#lunbkp:net_lunbkp#");
    EXPECT_EQ(sb().read(kCrontab).find("kestlunbkp"), std::string::npos);
    for (const std::string &line : sb().log_texts()) EXPECT_EQ(line.find("hush"), std::string::npos) << line;
}

TEST_F(TaskMigration, BackupTaskCommandsAreRefreshed) {
    sb().write(kCrontab, std::string(kHead) + "0\t1\t*\t*\t*\troot\t/usr/kest/bin/kestnetbkps3 --s3add \"cloud\"\n",
               0644);
    // The [`id`] section has no crontab line and schedule_id -1, so it gets no task and only cloud
    // becomes one.
    sb().write("/etc/kestnetbkps3.conf", "[cloud]\n\tbucket=\"b\"\n[`id`]\n\tschedule_id=\"-1\"\n");
    ASSERT_EQ(run(UpdateBackupCrontabToTask), 0);
    auto t = tasks();
    ASSERT_EQ(t.size(), 1u);
    const long id = t.begin()->first;
    // An older release stored another command and no concurrency flags.
    sb().run({"/bin/sed", "-i", "s/^can run task same time=.*/can run task same time=0/", KEST_SCHED_STORE_MASTER});
    // The refresh rewrites the task's command from its section and sets the flag back to 1,
    // keeping the task's id. Its second run changes nothing.
    ASSERT_EQ(run(UpdateAllBackupSchedSetting), 0);
    t = tasks();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[id]["cmd"], "/usr/kest/bin/kestnetbkps3 --s3add \"cloud\"");
    EXPECT_EQ(t[id]["can run task same time"], "1");
    const std::vector<std::string> files = {kCrontab, "/etc/kestnetbkps3.conf", KEST_SCHED_STORE_MASTER};
    const std::string before = snapshot(files);
    EXPECT_EQ(run(UpdateAllBackupSchedSetting), 0);
    EXPECT_EQ(snapshot(files), before);
}

namespace {

// sda-sdp internal, sdq and sdr eSATA ports (an expansion unit holds sdr),
// sdu USB.
constexpr char kModel[] = "internalportcfg=\"0xffff\"\nesataportcfg=\"0x30000\"\nusbportcfg=\"0x300000\"\n";

}  // namespace

TEST_F(TaskMigration, SmartListBecomesTasksNamedByWhereTheDiskSits) {
    // The model's port masks decide where each disk sits. The player and host info then lay out an
    // expansion unit at index 4 that holds /dev/sdr.
    sb().write("/etc.defaults/kestinfo.conf", kModel);
    kest::ebox::test::Player player(sb());
    player.bios(1);
    kest::ebox::test::HostInfo unit;
    unit.devices = "/dev/sdr";
    kest::ebox::test::write_host(sb(), 4, unit);
    sb().write(kCrontab, std::string(kHead) + "0\t3\t*\t*\t1\troot\t/usr/kest/bin/smartctl -t short /dev/sda\n"
                                              "0\t4\t*\t*\t2\troot\t/usr/kest/bin/smartctl -t long /dev/sdq\n", 0644);
    // Each line gives disk, test type, a hex day mask and H:M. The last line's type holds a shell
    // separator, which must reach the command single-quoted.
    sb().write(UPDT_SMART_TASKS_FILE, "/dev/sdc\tquick\t7f\t3:15\n/dev/sdq\textend\t2\t4:0\n"
                                      "/dev/sdr\tquick\t41\t5:30\n/dev/sdu\tquick\t1\t6:45\n"
                                      "/dev/sdu\tx;reboot\t1\t7:0\n");
    ASSERT_EQ(run(UpdateSmartTasksToTask), 0);
    std::vector<Task> got;
    for (auto &[id, task] : tasks()) got.push_back(task);
    ASSERT_EQ(got.size(), 5u);
    struct Want {
        const char *name, *type, *week, *hour, *min, *cmd, *action;
    };
    // Listed in store order. Internal sdc is named disk 3, sdq by its eSATA port, sdr as disk 1 of
    // the expansion unit, and USB sdu by path. Masks read lowest bit first: 7f sets all seven days
    // and gives a daily task, while 41 sets bits 0 and 6, giving 1000001. The unrecognised type
    // gets the extend description.
    const Want want[] = {
        {"Test on disk 3", "daily", "1111111", "3", "15", "/usr/kest/bin/kest_smart_test --type=quick --disk=sel /dev/sdc",
         "\"#smart:smart_desc_quick_sel#\""},
        {"Test on eSata", "weekly", "0100000", "4", "0",
         "/usr/kest/bin/kest_smart_test --type=extend --disk=sel /dev/sdq", "\"#smart:smart_desc_extend_sel#\""},
        {"Test on EQ1620-1 disk 1", "weekly", "1000001", "5", "30",
         "/usr/kest/bin/kest_smart_test --type=quick --disk=sel /dev/sdr", "\"#smart:smart_desc_quick_sel#\""},
        {"Test on /dev/sdu", "weekly", "1000000", "6", "45",
         "/usr/kest/bin/kest_smart_test --type=quick --disk=sel /dev/sdu", "\"#smart:smart_desc_quick_sel#\""},
        {"Test on /dev/sdu", "weekly", "1000000", "7", "0",
         "/usr/kest/bin/kest_smart_test --type='x;reboot' --disk=sel /dev/sdu", "\"#smart:smart_desc_extend_sel#\""},
    };
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(got[i]["name"], want[i].name);
        EXPECT_EQ(got[i]["type"], want[i].type);
        EXPECT_EQ(got[i]["week"], want[i].week);
        EXPECT_EQ(got[i]["run hour"], want[i].hour);
        EXPECT_EQ(got[i]["run min"], want[i].min);
        // The last work hour equals the run hour, so each test runs once a day on its days.
        EXPECT_EQ(got[i]["last work hour"], want[i].hour);
        EXPECT_EQ(got[i]["cmd"], want[i].cmd);
        EXPECT_EQ(got[i]["action"], want[i].action);
        EXPECT_EQ(got[i]["app"], "KEST.QWN.TaskScheduler.SMART");
    }
    // app args carries the disk, the range and the style as JSON in the order shown.
    EXPECT_EQ(got[0]["app args"], "{\"selected_disks\":\"/dev/sdc\",\"test_range\":\"sel\",\"test_style\":\"quick\"}");
    // The list file is removed and the smartctl lines are gone from the crontab.
    EXPECT_FALSE(sb().exists(UPDT_SMART_TASKS_FILE));
    EXPECT_EQ(sb().read(kCrontab).find("smartctl"), std::string::npos);

    // The second run, with the list gone, must leave the crontab, the store and the list's absence
    // unchanged.
    const std::vector<std::string> files = {kCrontab, KEST_SCHED_STORE_MASTER, UPDT_SMART_TASKS_FILE};
    const std::string before = snapshot(files);
    EXPECT_EQ(run(UpdateSmartTasksToTask), 0);
    EXPECT_EQ(snapshot(files), before);
}
