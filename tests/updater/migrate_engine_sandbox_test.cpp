// The migration engine's entry: its version file, event names and log lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "migrate_fixture.hpp"
#include "updt.h"

using namespace kest::updt::testing;

namespace {

// Appends one name to /tmp/ran per migration call, so the file lists the rows that ran in the
// order they ran. If the file cannot be opened, nothing is recorded.
void mark(const char *text) {
    int fd = ::open("/tmp/ran", O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) return;
    (void)!::write(fd, text, std::char_traits<char>::length(text));
    ::close(fd);
}

// The comma operator records first and then yields the return value; the b and d rows fail on
// purpose.
int ok_a() { return mark("a\n"), 0; }
int fails_b() { return mark("b\n"), -1; }
int ok_c() { return mark("c\n"), 0; }
int fails_d() { return mark("d\n"), -1; }
int ok_e() { return mark("e\n"), 0; }

// Two build-0 rows, then rows for builds 3199 and 3202, all for service start. The row with a null
// function ends the table.
const UPDT_MIGRATION_ENTRY kFirst[] = {
    {0, ok_a, UPDT_MIGRATE_BEFORE_SERVICE_START},
    {0, fails_b, UPDT_MIGRATE_BEFORE_SERVICE_START},
    {3199, ok_c, UPDT_MIGRATE_BEFORE_SERVICE_START},
    {3202, fails_d, UPDT_MIGRATE_BEFORE_SERVICE_START},
    {0, nullptr, UPDT_MIGRATE_ALL},
};
// The second table's only row is for network start, so it shows whether that table is walked.
const UPDT_MIGRATION_ENTRY kSecond[] = {
    {0, ok_e, UPDT_MIGRATE_BEFORE_NETWORK_START},
    {0, nullptr, UPDT_MIGRATE_ALL},
};

class EngineEntry : public MigrateTest {
protected:
    int upgrade(const char *file, const char *event, int both) {
        // The lambda copies the pointers, so it stays valid while the sandbox calls it.
        return run([=] { return UPDTConfigUpgradeWithTables(file, event, both, kFirst, kSecond); });
    }
    std::string ran() { return sb().exists("/tmp/ran") ? sb().read("/tmp/ran") : ""; }
};

}  // namespace

TEST_F(EngineEntry, BadInputRunsNothing) {
    // A readable version file is written first, so the only fault left in each case is the one it
    // names.
    sb().write("/etc.defaults/VERSION", "majorversion=\"4\"\nbuildnumber=\"3200\"\n");
    struct Case {
        const char *file;
        const char *event;
        const char *log;
    };
    // Event names are matched exactly: "All" and a trailing space are refused, and the refused
    // text is echoed after the colon. A missing version file is reported separately, by its path.
    for (Case c : {Case{nullptr, "all", "config_upgrade_with_tables:N bad parameters"},
                   Case{"", "all", "config_upgrade_with_tables:N bad parameters"},
                   Case{"/etc.defaults/VERSION", nullptr, "config_upgrade_with_tables:N bad parameters"},
                   Case{"/etc.defaults/VERSION", "All", "config_upgrade_with_tables:N bad parameters: All"},
                   Case{"/etc.defaults/VERSION", "", "config_upgrade_with_tables:N bad parameters: "},
                   Case{"/etc.defaults/VERSION", "before_network_start ",
                        "config_upgrade_with_tables:N bad parameters: before_network_start "},
                   Case{"/nowhere/VERSION", "all",
                        "config_upgrade_with_tables:N failed to get buildnumber from /nowhere/VERSION"}}) {
        SCOPED_TRACE(c.log);
        EXPECT_EQ(upgrade(c.file, c.event, 1), -1);
        auto lines = logs();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.log);
    }
    // No case got as far as a migration, so the record file was never created.
    EXPECT_EQ(ran(), "");
}

TEST_F(EngineEntry, BuildNumbersThatAreNotNumbersRunNothing) {
    struct Case {
        const char *version;
        const char *log;
    };
    // A missing key counts as a failure to read the number. An empty value, 0 and "beta" are read
    // but refused as bad numbers, with the event named.
    for (Case c : {Case{"majorversion=\"4\"\n", "config_upgrade_with_tables:N failed to get buildnumber from /v"},
                   Case{"buildnumber=\"\"\n", "config_upgrade_with_tables:N bad original version number: , event: all"},
                   Case{"buildnumber=\"0\"\n",
                        "config_upgrade_with_tables:N bad original version number: 0, event: all"},
                   Case{"buildnumber=\"beta\"\n",
                        "config_upgrade_with_tables:N bad original version number: beta, event: all"}}) {
        SCOPED_TRACE(c.version);
        sb().write("/v", c.version);
        EXPECT_EQ(upgrade("/v", "all", 1), -1);
        EXPECT_EQ(logs(), Lines{c.log});
    }
    // A 64-digit build number is reported as a failure to read, not as a bad number.
    sb().write("/v", "buildnumber=\"" + std::string(64, '9') + "\"\n");
    EXPECT_EQ(upgrade("/v", "all", 1), -1);
    EXPECT_EQ(logs(), Lines{"config_upgrade_with_tables:N failed to get buildnumber from /v"});
    EXPECT_EQ(ran(), "");
}

TEST_F(EngineEntry, SelectedRowsRunAndEachFailureIsLogged) {
    sb().write("/etc.defaults/VERSION", "buildnumber=\"3200\"\n");
    // At build 3200, both build-0 rows run and so does 3202, but 3199 is skipped. b and d fail, so
    // the result is -1, and one line is logged for each of them after the start line.
    EXPECT_EQ(upgrade("/etc.defaults/VERSION", "all", 0), -1);
    EXPECT_EQ(ran(), "a\nb\nd\n");
    EXPECT_EQ(logs(), (Lines{"config_upgrade_with_tables:N Original version number before upgrade: 3200, event: all",
                             "migration_entry_run:N failed to update config for version: 3200",
                             "migration_entry_run:N update config for version: 3202"}));

    // The record is cleared so the second call's runs are seen alone.
    sb().remove("/tmp/ran");
    // Every first-table row is for service start, so only the second table's network row runs.
    // Nothing fails, so the result is 0.
    EXPECT_EQ(upgrade("/etc.defaults/VERSION", "before_network_start", 1), 0);
    EXPECT_EQ(ran(), "e\n");
    EXPECT_EQ(logs(), (Lines{"config_upgrade_with_tables:N Original version number before upgrade: 3200, event: "
                             "before_network_start"}));
}

TEST_F(EngineEntry, TheBuiltInEntryRefusesTheSameInput) {
    // This test writes no version file, and the built-in entry fails at the same build-number
    // read, under the same log tag.
    EXPECT_EQ(run([] { return UPDTConfigUpgrade("/etc.defaults/VERSION", "before_service_start", 1); }), -1);
    EXPECT_EQ(logs(), Lines{"config_upgrade_with_tables:N failed to get buildnumber from /etc.defaults/VERSION"});
}
