// Row selection of the migration engine, on tables of recording migrations.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "updt.h"

namespace {

std::vector<int> g_ran;
int g_failing = -1;

// Migration number N records itself and fails when it is the failing one.
template <int N>
int mig() {
    g_ran.push_back(N);
    return N == g_failing ? -1 : 0;
}

constexpr UPDT_MIGRATE_EVENT kNet = UPDT_MIGRATE_BEFORE_NETWORK_START;
constexpr UPDT_MIGRATE_EVENT kSpace = UPDT_MIGRATE_BEFORE_SPACE_ASSEMBLE;
constexpr UPDT_MIGRATE_EVENT kSvc = UPDT_MIGRATE_BEFORE_SERVICE_START;
constexpr UPDT_MIGRATE_EVENT kAll = UPDT_MIGRATE_ALL;

// The shape of the release table: builds out of order, one event.
const UPDT_MIGRATION_ENTRY kFirst[] = {
    {0, mig<1>, kSvc},     {0, mig<2>, kSvc},     {0, mig<3>, kSvc},     {0, mig<4>, kSvc},
    {2170, mig<5>, kSvc},  {2615, mig<6>, kSvc},  {3199, mig<7>, kSvc},  {3134, mig<8>, kSvc},
    {3186, mig<9>, kSvc},  {3202, mig<10>, kSvc}, {0, nullptr, kAll},
};

// The shape of the boot-time table: build 0, mixed events.
const UPDT_MIGRATION_ENTRY kSecond[] = {
    {0, mig<21>, kSpace}, {0, mig<22>, kSvc}, {0, mig<23>, kNet}, {0, mig<24>, kSpace},
    {0, mig<25>, kNet},   {0, mig<26>, kSvc}, {0, mig<27>, kSvc}, {0, nullptr, kAll},
};

class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        g_ran.clear();
        g_failing = -1;
    }
};

}  // namespace

TEST_F(Engine, RowsAreSelectedByBuildAndEventInTableOrder) {
    struct Case {
        const char *what;
        unsigned build;
        int event;
        int both;
        std::vector<int> ran;
    };
    const Case cases[] = {
        {"all after 3200: build-0 rows and 3202", 3200, kAll, 0, {1, 2, 3, 4, 10}},
        {"a build equal to a row's runs it", 3199, kAll, 0, {1, 2, 3, 4, 7, 10}},
        {"an old system runs every row, out of build order", 2000, kSvc, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"all walks the second table whole when asked", 3200, kAll, 1, {1, 2, 3, 4, 10, 21, 22, 23, 24, 25, 26, 27}},
        {"service start on a new system", 4000, kSvc, 1, {1, 2, 3, 4, 22, 26, 27}},
        {"network start", 4000, kNet, 1, {23, 25}},
        {"network start on an old system: no versioned row", 100, kNet, 1, {23, 25}},
        {"space assemble without the second table", 4000, kSpace, 0, {}},
        {"an event no row has", 1, UPDT_MIGRATE_BEFORE_SCEMD_START, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_ran.clear();
        EXPECT_EQ(UPDTMigrationTablesRun(kFirst, kSecond, c.build, c.event, c.both), 0);
        EXPECT_EQ(g_ran, c.ran);
    }
}

TEST_F(Engine, BuildsCompareAsUnsigned) {
    const UPDT_MIGRATION_ENTRY table[] = {
        {3000, mig<1>, kSvc}, {-1, mig<2>, kSvc}, {0, nullptr, kAll}};
    // A recorded build that is negative as a signed number is newer than
    // every row; a row of build -1 is newer than every recorded build.
    EXPECT_EQ(UPDTMigrationTablesRun(table, nullptr, 0x80000000u, kSvc, 0), 0);
    EXPECT_EQ(g_ran, (std::vector<int>{2}));
    g_ran.clear();
    EXPECT_EQ(UPDTMigrationTablesRun(table, nullptr, 2999, kSvc, 0), 0);
    EXPECT_EQ(g_ran, (std::vector<int>{1, 2}));
}

TEST_F(Engine, AFailingRowNeverStopsTheWalk) {
    for (int failing : {1, 10, 21, 27}) {
        SCOPED_TRACE(failing);
        g_ran.clear();
        g_failing = failing;
        EXPECT_EQ(UPDTMigrationTablesRun(kFirst, kSecond, 2000, kAll, 1), -1);
        EXPECT_EQ(g_ran.size(), 17u);
    }
    // A failure in a row that is not selected does not count.
    g_ran.clear();
    g_failing = 5;
    EXPECT_EQ(UPDTMigrationTablesRun(kFirst, kSecond, 4000, kAll, 1), 0);
}

TEST_F(Engine, OneRow) {
    const UPDT_MIGRATION_ENTRY versioned{2500, mig<1>, kSvc};
    const UPDT_MIGRATION_ENTRY end{0, nullptr, kAll};
    g_failing = 1;
    EXPECT_EQ(UPDTMigrationEntryRun(&versioned, 2500, kSvc), -1);
    EXPECT_EQ(UPDTMigrationEntryRun(&versioned, 2501, kSvc), 0);
    EXPECT_EQ(UPDTMigrationEntryRun(&versioned, 1, kNet), 0);
    EXPECT_EQ(g_ran, (std::vector<int>{1}));
    EXPECT_EQ(UPDTMigrationEntryRun(&end, 0, kAll), 0);
    EXPECT_EQ(UPDTMigrationEntryRun(nullptr, 0, kAll), -1);
}

// The release table stands in release order, which is build order but for
// one row: UpdateNtpConf (3199) was released before UpdateSmartTasksToTask
// (3134), and the engine runs rows as they stand.
TEST(MigrationTables, BuiltInRowsStandInTheirReleaseOrder) {
    const UPDT_MIGRATION_ENTRY *rows = UPDTReleaseMigrationTable;
    std::vector<std::size_t> down;  // rows whose build is below the one before
    for (std::size_t n = 1; rows[n].fn; ++n)
        if (rows[n].build < rows[n - 1].build) down.push_back(n);
    ASSERT_EQ(down.size(), 1u);
    const UPDT_MIGRATION_ENTRY &before = rows[down[0] - 1], &after = rows[down[0]];
    EXPECT_EQ(before.fn, UpdateNtpConf);
    EXPECT_EQ(before.build, 3199);
    EXPECT_EQ(after.fn, UpdateSmartTasksToTask);
    EXPECT_EQ(after.build, 3134);
}

namespace {

// The built-in rows with each migration replaced by a recorder of its row:
// what the engine selects from them, without running them.
template <std::size_t... I>
constexpr std::array<UPDT_MIGRATION_FN, sizeof...(I)> recorders(std::index_sequence<I...>) {
    return {mig<static_cast<int>(I)>...};
}
constexpr auto kRecorders = recorders(std::make_index_sequence<64>{});

std::vector<UPDT_MIGRATION_ENTRY> recording(const UPDT_MIGRATION_ENTRY *rows, int first_index,
                                            std::vector<UPDT_MIGRATION_FN> &fns) {
    std::vector<UPDT_MIGRATION_ENTRY> out;
    for (int i = 0;; ++i) {
        out.push_back(rows[i]);
        if (!rows[i].fn) break;
        out.back().fn = kRecorders[static_cast<std::size_t>(first_index + i)];
        fns.push_back(rows[i].fn);
    }
    return out;
}

}  // namespace

TEST_F(Engine, BuiltInRowsSelectedForABuildAndAnEvent) {
    std::vector<UPDT_MIGRATION_FN> fns;
    const auto first = recording(UPDTReleaseMigrationTable, 0, fns);
    const auto second = recording(UPDTBootMigrationTable, static_cast<int>(fns.size()), fns);
    auto ran = [&] {
        std::vector<UPDT_MIGRATION_FN> out;
        for (int i : g_ran) out.push_back(fns[static_cast<std::size_t>(i)]);
        g_ran.clear();
        return out;
    };
    EXPECT_EQ(UPDTMigrationTablesRun(first.data(), second.data(), 3200, kAll, 0), 0);
    EXPECT_EQ(ran(), (std::vector<UPDT_MIGRATION_FN>{UpdateUnlinkManUtil, UpdateUnlinkOldPHPConf, UpdateCrondConf,
                                                    UpdateTimeZone, UpdateAllBackupSchedSetting}));
    EXPECT_EQ(UPDTMigrationTablesRun(first.data(), second.data(), 4000, kSvc, 1), 0);
    EXPECT_EQ(ran(), (std::vector<UPDT_MIGRATION_FN>{UpdateUnlinkManUtil, UpdateUnlinkOldPHPConf, UpdateCrondConf,
                                                    UpdateTimeZone, MigrateNoop, MigrateRemoveSataDeepSleep,
                                                    MigrateRemoveSmbMaxProtocol}));
    EXPECT_EQ(UPDTMigrationTablesRun(first.data(), second.data(), 4000, kNet, 1), 0);
    EXPECT_EQ(ran(), (std::vector<UPDT_MIGRATION_FN>{MigrateCheckInfoMaxLanPort, MigrateRemovePciWifiConf}));
    EXPECT_EQ(UPDTMigrationTablesRun(first.data(), second.data(), 4000, kSpace, 1), 0);
    EXPECT_EQ(ran(), (std::vector<UPDT_MIGRATION_FN>{MigrateSetConfigureToNo, MigrateCheckDomainConf}));
}
