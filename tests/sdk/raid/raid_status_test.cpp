// Health from the members and the members each level may lose.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestraid.h"

namespace {

// One table row; status is compared only when rc is 0.
struct StatusCase {
    const char *what;
    int kernel_level;
    int raid_disks;
    std::vector<int> states;  // member states
    int rc;
    int status;
};

class RaidDecideStatus : public ::testing::TestWithParam<StatusCase> {};

// "raid5 one faulty" names its case Raid5OneFaulty.
std::string case_name(const ::testing::TestParamInfo<StatusCase> &i) {
    std::string name;
    bool word = true;
    for (const char *p = i.param.what; *p; ++p) {
        if (*p == ' ') {
            word = true;
            continue;
        }
        name += word ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
        word = false;
    }
    return name;
}

TEST_P(RaidDecideStatus, FromLevelDisksAndMemberStates) {
    const StatusCase &c = GetParam();
    std::vector<RAID_DISK> disks(c.states.size());
    RAID_DISK *chain = nullptr;
    // Each disk is pushed at the head, so the chain runs in the reverse order of states; the
    // vector is never resized afterwards, so the pointers stay valid.
    for (std::size_t i = 0; i < disks.size(); ++i) {
        disks[i] = RAID_DISK{};
        disks[i].state = c.states[i];
        disks[i].next = chain;
        chain = &disks[i];
    }
    RAID_ARRAY_INFO info{};
    info.level = c.kernel_level;
    info.raid_disks = c.raid_disks;
    int status = 0;
    EXPECT_EQ(KESTRaidDecideStatus(&info, chain, &status), c.rc) << c.what;
    if (c.rc == 0) {
        EXPECT_EQ(status, c.status) << c.what;
    }
}

// One-letter aliases keep the table rows short.
constexpr int S = KEST_RAID_DISK_IN_SYNC, F = KEST_RAID_DISK_FAULTY, E = KEST_RAID_DISK_ERROR,
              R = KEST_RAID_DISK_REBUILDING, P = KEST_RAID_DISK_SPARE;
constexpr int N = KEST_RAID_STATUS_NORMAL, D = KEST_RAID_STATUS_DEGRADED, C = KEST_RAID_STATUS_CRASHED;

// Per the table, one member in ERROR crashes a raid5 while one FAULTY only degrades it; a spare
// beyond the slots leaves it normal; raid6 survives two missing, a three-way raid1 survives two;
// raid0 survives none; no members at all is crashed; raid4 and 7 return -1.
INSTANTIATE_TEST_SUITE_P(
    Table, RaidDecideStatus,
    ::testing::Values(StatusCase{"raid5 all in sync", 5, 4, {S, S, S, S}, 0, N},
                      StatusCase{"raid5 one faulty", 5, 4, {S, S, S, F}, 0, D},
                      StatusCase{"raid5 two faulty of four", 5, 4, {S, S, F, F}, 0, C},
                      StatusCase{"raid5 one in error", 5, 4, {S, S, S, E}, 0, C},
                      StatusCase{"raid5 spare rebuilding", 5, 3, {S, S, R}, 0, D},
                      StatusCase{"raid5 spare beyond the slots", 5, 3, {S, S, S, P}, 0, N},
                      StatusCase{"raid6 two missing", 6, 5, {S, S, S, F, F}, 0, D},
                      StatusCase{"raid6 three missing", 6, 5, {S, S, F, F, F}, 0, C},
                      StatusCase{"raid1 one of three left", 1, 3, {S, F, F}, 0, D},
                      StatusCase{"raid1 none in sync", 1, 2, {F, F}, 0, C},
                      StatusCase{"raid0 one missing", 0, 2, {S, F}, 0, C},
                      StatusCase{"linear whole", -1, 2, {S, S}, 0, N},
                      StatusCase{"raid10 two of four missing", 10, 4, {S, S, F, F}, 0, D},
                      StatusCase{"no members", 1, 2, {}, 0, C},
                      StatusCase{"raid4 is no level of ours", 4, 3, {S, S, S}, -1, 0},
                      StatusCase{"unknown level", 7, 3, {S, S, S}, -1, 0}),
    case_name);

// Raid1 of 3 gives 2 and raid10 of 5 gives 2; 0 returns -1 while KEST_RAID_LEVEL_RAID0 returns 0,
// so raw numbers are not these level codes.
TEST(RaidParityDiskCount, PerLevel) {
    struct {
        int level, disks, expected;
    } cases[] = {{KEST_RAID_LEVEL_RAID0, 4, 0},  {KEST_RAID_LEVEL_LINEAR, 3, 0}, {KEST_RAID_LEVEL_RAID1, 3, 2},
                 {KEST_RAID_LEVEL_RAID5, 6, 1},  {KEST_RAID_LEVEL_RAID6, 6, 2},  {KEST_RAID_LEVEL_RAID10, 5, 2},
                 {3, 4, -1},                     {0, 4, -1}};
    for (const auto &c : cases) EXPECT_EQ(KESTRaidParityDiskCount(c.level, c.disks), c.expected) << c.level;
}

TEST(RaidList, PushKeepsTheHeadAndFreeHonoursReferences) {
    RAID_LIST *list = nullptr;
    for (int n : {1, 2, 3}) {
        RAID_INFO *info = KESTRaidInfoAlloc();
        ASSERT_NE(info, nullptr);
        info->mdNum = n;
        ASSERT_EQ(KESTRaidListPush(&list, info), 0);
    }
    std::vector<int> order;
    for (RAID_LIST *n = list; n; n = n->next) order.push_back(n->info->mdNum);
    // Pushing 1, 2 then 3 gives 1, 3, 2: the head stays and each new node goes right after it.
    EXPECT_EQ(order, (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(KESTRaidListPush(&list, nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    // A second holder is faked, so the first free only decrements refs and leaves the list
    // readable.
    list->refs = 2;
    KESTRaidListFree(list);  // one holder left
    EXPECT_EQ(list->refs, 1);
    KESTRaidListFree(list);  // leak-checked
}

TEST(RaidInfoDup, CopiesTheMembersInReverse) {
    RAID_INFO *info = KESTRaidInfoAlloc();
    for (const char *p : {"/dev/sdb1", "/dev/sdc1"}) {
        RAID_DISK *d = KESTRaidDiskListAlloc();
        std::snprintf(d->szPath, sizeof d->szPath, "%s", p);
        KESTRaidDiskListPush(&info->disks, d);
    }
    RAID_INFO *copy = KESTRaidInfoDup(info);
    ASSERT_NE(copy, nullptr);
    // The copy's chain is a separate allocation; its order is pinned as sdb1 then sdc1.
    ASSERT_NE(copy->disks, info->disks);
    EXPECT_STREQ(copy->disks->szPath, "/dev/sdb1");
    EXPECT_STREQ(copy->disks->next->szPath, "/dev/sdc1");
    KESTRaidInfoFree(info);
    KESTRaidInfoFree(copy);
}

}  // namespace
