// The map file as the system writes it under /tmp/space, its history copies
// and description file, and the enumeration over it and the build files.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "kestcore.h"
#include "killpoint.hpp"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"
#include "space_fixture.hpp"
#include "space_map_fixture.hpp"

using kest::appliance::Sandbox;
using kest::appliance::SandboxTest;
namespace sm = kest::testing::space_map;
namespace st = kest::space_test;

class SpaceMapSandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().write("/etc.defaults/kestinfo.conf", sm::kPorts);
    }
};

namespace {

// One volume on /dev/md3 with a description that tries to forge a key.
int write_sample(const char *desc = "a\"b\nreuse_space_id=\"x") {
    // The reference carries a double quote and a '<', so the map writer must escape it; the first
    // test looks for &quot;&lt; in the output.
    SPACE_INFO *s = st::space("/dev/md3", "/volume3\"<", KEST_SPACE_TYPE_VOLUME);
    KESTRaidListPush(&s->pRaids, st::raid("/dev/md3", "u3", KEST_RAID_LEVEL_RAID1, {{"/dev/sdb3", 1}}));
    SPACE_META *m = KESTSpaceMetaAlloc();
    st::put(m->szName, "/dev/md3");
    // The default description holds a quote and a newline followed by text shaped like another
    // key, so the description file must keep it on one line inside its own quotes.
    st::put(m->szDescription, desc);
    st::put(m->szReuseSpaceId, "r-1");
    ::umask(077);
    // The caller frees both lists after the write; the result is 0 on success and -1 when the full
    // tmpfs test makes it fail.
    const int rc = KESTSpaceMapFileWrite(s, m);
    KESTSpaceInfoFree(s);
    KESTSpaceMetaFree(m);
    return rc;
}

}  // namespace

TEST_F(SpaceMapSandbox, WriteMakesMapHistoryAndMetaWithFixedModes) {
    auto r = sb().call([] { return write_sample(); });
    ASSERT_EQ(r.value, 0) << r.err;
    // Masking with 07777 drops the file-type bits, so only the permission, setuid, setgid and
    // sticky bits are compared.
    EXPECT_EQ(sb().lstat("/tmp/space").st_mode & 07777, 0755);
    EXPECT_EQ(sb().lstat("/etc/space").st_mode & 07777, 0700);
    EXPECT_EQ(sb().lstat("/tmp/space/space_mapping.xml").st_mode & 07777, 0644);
    EXPECT_EQ(sb().lstat("/tmp/space/space_meta.status").st_mode & 07777, 0644);
    const auto history = sb().list("/etc/space");
    ASSERT_EQ(history.size(), 1u);
    // rfind with a start position of 0 is a starts-with test: the single history copy must be
    // named with the space_history_ prefix.
    EXPECT_EQ(history[0].rfind("space_history_", 0), 0u);
    EXPECT_EQ(sb().lstat("/etc/space/" + history[0]).st_mode & 07777, 0600);
    const std::string map = sb().read("/tmp/space/space_mapping.xml");
    EXPECT_NE(map.find("reference=\"/volume3&quot;&lt;\" >"), std::string::npos) << map;
    EXPECT_EQ(st::schema_errors(map), "");
    EXPECT_EQ(st::schema_errors(sb().read("/etc/space/" + history[0])), "");
    // Only the two final files may remain in /tmp/space, so any temporary used for the write must
    // have been renamed or removed.
    EXPECT_EQ(sb().list("/tmp/space"), (std::vector<std::string>{"space_mapping.xml", "space_meta.status"}))
        << "no temporary left behind";
    // The quote and the newline in the description each become a space, giving a b reuse_space_id=
    // x. The forged key stays inside desc's quotes on the desc line, and only the real
    // reuse_space_id line follows.
    EXPECT_EQ(sb().read("/tmp/space/space_meta.status"),
              "[/dev/md3]\n\t desc=\"a b reuse_space_id= x\"\n\t reuse_space_id=\"r-1\"\n");

    // The description file reads back as one record with the blanked text.
    auto m = sb().call([] {
        SPACE_META *out = nullptr;
        if (KESTSpaceMetaGet("/dev/md3", &out) != 0 || !out) return 1;
        const std::string line = std::string(out->szDescription) + "|" + out->szReuseSpaceId;
        (void)!::write(1, line.data(), line.size());
        KESTSpaceMetaFree(out);
        SPACE_META *none = nullptr;
        // A name with no section gives -1 with KLIB_ERR_SECTION_EMPTY, not 0 with a null record.
        if (KESTSpaceMetaGet("/dev/md9", &none) != -1 || KLIBCErrorGet() != KLIB_ERR_SECTION_EMPTY) return 2;
        SPACE_META_FILTER by_desc{nullptr, nullptr, "other"};
        // Enumerating with this filter and a null result pointer must still return 0.
        if (KESTSpaceMetaEnum(&by_desc, nullptr) != 0) return 3;
        // A chain the caller already holds keeps its records; the found
        // ones come after them.
        SPACE_META *held = KESTSpaceMetaAlloc();
        std::snprintf(held->szName, sizeof held->szName, "mine");
        const int rc = KESTSpaceMetaGet("/dev/md3", &held);
        // Exactly two records must follow the call: the held "mine" first, then the found
        // /dev/md3, and nothing after it.
        const bool kept = rc == 0 && held && std::strcmp(held->szName, "mine") == 0 && held->next &&
                          std::strcmp(held->next->szName, "/dev/md3") == 0 && !held->next->next;
        KESTSpaceMetaFree(held);
        return kept ? 0 : 4;
    });
    EXPECT_EQ(m.value, 0);
    EXPECT_EQ(m.out, "a b reuse_space_id= x|r-1");
}

// There are 24 planted copies plus the one the write adds, which makes 25. Keeping 20 removes the
// five oldest, and the two files that are not copies stay, so 22 entries remain.
TEST_F(SpaceMapSandbox, HistoryKeepsTheTwentyNewest) {
    for (int i = 0; i < 24; ++i) {
        char name[64];
        // i/10 and the two-digit i give names that sort in the order of i; the first kept copy is
        // the one made with i=5.
        std::snprintf(name, sizeof name, "/etc/space/space_history_2020010%d_0000%02d.xml", i / 10, i);
        sb().write(name, "<spaces/>\n", 0600);
    }
    // This name is only the bare prefix with no underscore or suffix, so pruning must not count it
    // as a copy.
    sb().write("/etc/space/space_history", "not pruned: no longer than the prefix", 0600);
    sb().write("/etc/space/notes.txt", "not pruned: another name", 0600);
    ASSERT_EQ(sb().call([] { return write_sample(); }).value, 0);
    const auto names = sb().list("/etc/space");
    ASSERT_EQ(names.size(), 22u);
    // The expected entries are in name order, so notes.txt sorts before the space_history names.
    EXPECT_EQ(names[0], "notes.txt");
    EXPECT_EQ(names[1], "space_history");
    EXPECT_EQ(names[2], "space_history_20200100_000005.xml") << "the five oldest went";
}

// With the 12288-byte filler, the 16384-byte tmpfs has too little room left for a map carrying a
// 500-byte description, so the write must fail.
TEST_F(SpaceMapSandbox, FullTmpfsLeavesTheOldMapIntact) {
    sb().tmpfs("/tmp/space", 16384);
    const std::string old = "<?xml version=\"1.0\"?>\n<spaces>\n</spaces>\n";
    sb().write("/tmp/space/space_mapping.xml", old);
    sb().write("/tmp/space/filler", std::string(12288, 'x'));
    auto r = sb().call([] { return write_sample(std::string(500, 'd').c_str()); });
    // The failed write must return -1 and leave the old map byte for byte. It must leave no
    // temporary in /tmp/space and must not create /etc/space at all.
    EXPECT_EQ(r.value, -1);
    EXPECT_EQ(sb().read("/tmp/space/space_mapping.xml"), old);
    EXPECT_EQ(sb().list("/tmp/space"), (std::vector<std::string>{"filler", "space_mapping.xml"}));
    EXPECT_FALSE(sb().exists("/etc/space")) << "no history after a failed map";
}

// Another user's /tmp/space, with a map, a description file and a live
// build file of theirs, never stops root and is never read or written by
// it: the first root operation moves it aside whole and works in root's own.
TEST_F(SpaceMapSandbox, AnotherUsersTmpSpaceIsMovedAsideForRoot) {
    struct Case {
        const char *what;
        // op returns 0 when the operation behaved as expected, so every case shares the same check
        // on r.value.
        std::function<int()> op;  // 0 when it did as it should
    };
    const Case cases[] = {
        {"the map write", [] { return write_sample(); }},
        {"the enumeration",
         [] {
             SPACE_INFO *list = nullptr;
             // 31 is passed as the type argument as it stands. With their map moved aside, root's
             // enumeration must find no spaces and return 0.
             const int n = KESTSpaceInfoEnumByType(31, &list);
             KESTSpaceInfoFree(list);
             return n;
         }},
        {"the description read",
         [] {
             SPACE_META *out = nullptr;
             const int rc = KESTSpaceMetaGet("/dev/md3", &out);
             KESTSpaceMetaFree(out);
             // Their description file must not be read: with it moved aside, the lookup has to
             // report an empty section.
             return rc == -1 && KLIBCErrorGet() == KLIB_ERR_SECTION_EMPTY ? 0 : 1;
         }},
        {"the description write",
         [] {
             SPACE_META *m = KESTSpaceMetaAlloc();
             st::put(m->szName, "/dev/md4");
             // The description write must land in root's own directory, not in the one that was
             // planted.
             const int rc = KESTSpaceMetaDumpToFile(m);
             KESTSpaceMetaFree(m);
             return rc;
         }},
    };
    const std::pair<std::string, std::string> theirs[] = {
        {"space_building_1_0", "pid=1\npath=/dev/md7\nspace_type=16\nstep=1\n"},
        {"space_mapping.xml", sm::file(sm::md_space("/dev/md3", "/volume3"))},
        {"space_meta.status", "[/dev/md3]\n\t desc=\"theirs\"\n\t reuse_space_id=\"\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh /tmp each: the asides of one case are not another's.
        if (&c != cases) {
            reboot();
            // The reboot gives a fresh sandbox, so the config that prepare_sandbox writes has to
            // be put back.
            prepare_sandbox();
        }
        sb().mkdir("/tmp/space", 0755, kest::test::kOtherUser, kest::test::kOtherUser);
        for (const auto &[name, text] : theirs)
            sb().write("/tmp/space/" + name, text, 0644, kest::test::kOtherUser, kest::test::kOtherUser);
        // The planted directory's inode is kept so the test can later show that it was moved
        // whole, not copied.
        const struct stat planted = sb().lstat("/tmp/space");
        auto r = sb().call(c.op);
        EXPECT_EQ(r.value, 0) << r.err;
        const struct stat now = sb().lstat("/tmp/space");
        EXPECT_TRUE(S_ISDIR(now.st_mode));
        EXPECT_EQ(now.st_uid, 0u);
        EXPECT_EQ(now.st_mode & 07777, 0755u);
        for (const std::string &name : sb().list("/tmp/space"))
            EXPECT_EQ(sb().lstat("/tmp/space/" + name).st_uid, 0u) << name;
        std::string aside;
        for (const std::string &name : sb().list("/tmp"))
            if (name.rfind("space.", 0) == 0) aside = "/tmp/" + name;
        ASSERT_FALSE(aside.empty());
        // The same inode as the planted directory means it was renamed aside, not recreated.
        EXPECT_EQ(sb().lstat(aside).st_ino, planted.st_ino);
        ASSERT_EQ(sb().list(aside).size(), std::size(theirs));
        // The aside must hold exactly the three planted files, with their text unchanged.
        for (const auto &[name, text] : theirs) EXPECT_EQ(sb().read(aside + "/" + name), text) << name;
        EXPECT_FALSE(log_matching(sb(), "/tmp/space is not a directory of root's that only root may write: moved to " + aside).empty());
    }
}

TEST_F(SpaceMapSandbox, UntrustedTmpSpaceIsRefusedToAnotherUser) {
    // This is a world-writable /tmp/space made without owner arguments.
    sb().mkdir("/tmp/space", 0777);
    const struct stat before = sb().lstat("/tmp/space");
    auto r = sb().call([] {
        // The enumeration runs as the other user, who must be refused with KLIB_ERR_ACCESS_DENIED
        // instead of having the directory moved.
        return kest::test::as_other_user([] {
            SPACE_INFO *list = nullptr;
            return KESTSpaceInfoEnumByType(31, &list) == -1 && KLIBCErrorGet() == KLIB_ERR_ACCESS_DENIED ? 0 : 1;
        });
    });
    EXPECT_EQ(r.value, 0);
    // The same inode shows the refusal left the directory where it was.
    EXPECT_EQ(sb().lstat("/tmp/space").st_ino, before.st_ino);
    EXPECT_FALSE(log_matching(sb(), "'/tmp/space' is not a directory of root's").empty());
}

TEST_F(SpaceMapSandbox, EmptySystemEnumeratesNothing) {
    auto r = sb().call([] {
        SPACE_INFO *list = nullptr;
        const int n = KESTSpaceInfoEnumByType(31, &list);
        // 100 tells a list that was filled in apart from a count of 0: an empty system must return
        // 0 and leave list null.
        return list ? 100 : n;
    });
    EXPECT_EQ(r.value, 0);
    SPACE_FILTER f{};
    auto bad = sb().call([&] {
        SPACE_INFO dummy{};
        // The out pointer starts non-null, pointing at a stack record, and the call with an
        // all-zero filter must return -1.
        SPACE_INFO *list = &dummy;
        return KESTSpaceInfoEnum(&f, &list);
    });
    EXPECT_EQ(bad.value, -1);
}

TEST_F(SpaceMapSandbox, BuildFilesOfDeadBuildersGoAndLiveOnesAreListed) {
    sb().mkdir("/tmp/space", 0755);
    // A live builder: the sandbox's init, pid 1.
    sb().write("/tmp/space/space_building_1_0",
               "pid=1\npath=/dev/md7\nspace_type=16\ndevice_type=2\nstep=1\nbuild_task=9\nis_add_spare=1\n"
               "building_devices=/dev/md7\n"
               "disks=/dev/sdb5,/dev/sdc5,/dev/sdd5\nraid_level=4\n");
    // pid 999999 is taken to have no process, so its file is removed.
    sb().write("/tmp/space/space_building_999999_1", "pid=999999\npath=/dev/md8\nspace_type=16\nstep=1\n");
    sb().write("/tmp/space/space_building_0_2", "pid=0\npath=/dev/md9\nspace_type=16\nstep=1\n");
    // pid 0 and pid -1 are not treated as builders, so their files are removed as well.
    sb().write("/tmp/space/space_building_-1_3", "pid=-1\npath=/dev/md9\nspace_type=16\nstep=1\n");
    auto r = sb().call([] {
        SPACE_INFO *list = nullptr;
        const int n = KESTSpaceInfoEnumByType(31, &list);
        std::string text;
        for (SPACE_INFO *s = list; s; s = s->next) {
            // Each space gives one line: path, type, status, statusDetail, done and pid. Then for
            // each array it adds L plus level/raidDisks, and each disk as path:state.
            text += std::string(s->szPath) + " " + std::to_string(s->type) + " " + std::to_string(s->status) + " " +
                    std::to_string(s->statusDetail) + " " + std::to_string(s->done) + " " + std::to_string(s->pid);
            for (RAID_LIST *l = s->pRaids; l; l = l->next) {
                text += " L" + std::to_string(l->info->level) + "/" + std::to_string(l->info->raidDisks);
                for (RAID_DISK *d = l->info->disks; d; d = d->next)
                    text += std::string(" ") + d->szPath + ":" + std::to_string(d->state);
            }
            text += "\n";
        }
        KESTSpaceInfoFree(list);
        (void)!::write(1, text.data(), text.size());
        return n;
    });
    EXPECT_EQ(r.value, 1) << r.err;
    // Only the live builder is listed: type 16 from space_type and pid 1. raid_level=4 gives L4,
    // and the three disks come from disks= in order, with raidDisks 2 and the last disk at state
    // 16 while is_add_spare=1.
    EXPECT_EQ(r.out, "/dev/md7 16 3 1 1 1 L4/2 /dev/sdb5:1 /dev/sdc5:1 /dev/sdd5:16\n");
    EXPECT_EQ(sb().list("/tmp/space"), (std::vector<std::string>{"space_building_1_0"}))
        << "dead, zero and negative pids are no builders";
}

namespace {

// The old map: one volume; the new: that one and another, with
// descriptions of their own.
int write_version(bool fresh) {
    // The old version writes /dev/md3 with the description "old". The fresh version writes "new"
    // and adds /dev/md4 with "fourth", so the two differ in both the map and the description file.
    SPACE_INFO *s = st::space("/dev/md3", "/volume3", KEST_SPACE_TYPE_VOLUME);
    KESTRaidListPush(&s->pRaids, st::raid("/dev/md3", "u3", KEST_RAID_LEVEL_RAID1, {{"/dev/sdb3", 1}}));
    SPACE_META *m = KESTSpaceMetaAlloc();
    st::put(m->szName, "/dev/md3");
    st::put(m->szDescription, fresh ? "new" : "old");
    if (fresh) {
        SPACE_INFO *t = st::space("/dev/md4", "/volume4", KEST_SPACE_TYPE_VOLUME);
        KESTRaidListPush(&t->pRaids, st::raid("/dev/md4", "u4", KEST_RAID_LEVEL_RAID1, {{"/dev/sdc3", 1}}));
        // t follows s in the list; likewise n follows m, so /dev/md4's description pairs with the
        // /dev/md4 space.
        KESTSpaceInfoPush(&s, t);
        SPACE_META *n = KESTSpaceMetaAlloc();
        st::put(n->szName, "/dev/md4");
        st::put(n->szDescription, "fourth");
        KESTSpaceMetaPush(&m, n);
    }
    const int rc = KESTSpaceMapFileWrite(s, m);
    KESTSpaceInfoFree(s);
    KESTSpaceMetaFree(m);
    return rc;
}

}  // namespace

// The map's write killed before each of its writes, renames and syncs:
// the map and the description file are each whole, old or new, every
// history copy is a whole one, and the next write leaves the new ones and
// nothing else.
TEST_F(SpaceMapSandbox, KilledAtEveryWriteEachFileIsWholeAndTheNextWriteSettles) {
    struct Version {
        std::string map, meta, history;
    };
    // Reads the map, the description file and the single history copy. It expects exactly one
    // copy, since it is only used after a clean start.
    const auto files = [this] {
        const auto names = sb().list("/etc/space");
        EXPECT_EQ(names.size(), 1u);
        return Version{sb().read(sm::kPath), sb().read("/tmp/space/space_meta.status"),
                       names.empty() ? "" : sb().read("/etc/space/" + names[0])};
    };
    // Removes both directories and the files directly inside them, so the next write starts with
    // nothing.
    const auto fresh_start = [this] {
        for (const char *dir : {"/tmp/space", "/etc/space"})
            if (sb().exists(dir)) {
                for (const std::string &name : sb().list(dir)) sb().remove(std::string(dir) + "/" + name);
                sb().remove(dir);
            }
    };
    fresh_start();
    ASSERT_EQ(sb().call([] { return write_version(true); }).value, 0);
    const Version fresh = files();
    fresh_start();
    ASSERT_EQ(sb().call([] { return write_version(false); }).value, 0);
    const Version old = files();
    // The two versions must differ, or the whole-old-or-whole-new checks below could not tell them
    // apart.
    ASSERT_NE(old.map, fresh.map);
    ASSERT_NE(old.meta, fresh.meta);

    // The first callback reports whether point k killed the write, true on SIGKILL; a run that
    // finishes instead must exit 0. The second callback inspects what the killed run left.
    const int points = kest::test::each_kill_point(
        [&](int k) {
            fresh_start();
            // Each round starts from the old version on disk, so a kill can only leave old, new or
            // something in between.
            EXPECT_EQ(sb().call([] { return write_version(false); }).value, 0);
            auto r = sb().call([k] {
                // The point is armed inside the child just before the fresh write, so only that
                // write can be killed at k.
                kest_killpoint_arm(k);
                return write_version(true);
            });
            if (r.signal == SIGKILL) return true;
            EXPECT_TRUE(r.exited && r.value == 0) << k << " " << r.err;
            return false;
        },
        [&](int k) {
            const std::string map = sb().read(sm::kPath), meta = sb().read("/tmp/space/space_meta.status");
            EXPECT_TRUE(map == old.map || map == fresh.map) << "killed at " << k << ": " << map;
            EXPECT_TRUE(meta == old.meta || meta == fresh.meta) << "killed at " << k << ": " << meta;
            // A temporary may be left; every copy under its own name is whole.
            for (const std::string &name : sb().list("/etc/space")) {
                // Only names ending in .xml are checked, so a temporary under another name may
                // remain after a kill.
                if (!name.ends_with(".xml")) continue;
                const std::string h = sb().read("/etc/space/" + name);
                EXPECT_TRUE(h == old.history || h == fresh.history) << "killed at " << k << ": " << name;
            }
            // The next full write must settle everything: the fresh map and description, no
            // leftover in /tmp/space, and only whole .xml copies in /etc/space.
            ASSERT_EQ(sb().call([] { return write_version(true); }).value, 0) << k;
            EXPECT_EQ(sb().read(sm::kPath), fresh.map) << k;
            EXPECT_EQ(sb().read("/tmp/space/space_meta.status"), fresh.meta) << k;
            EXPECT_EQ(sb().list("/tmp/space"), (std::vector<std::string>{"space_mapping.xml", "space_meta.status"}))
                << "killed at " << k;
            for (const std::string &name : sb().list("/etc/space")) {
                EXPECT_TRUE(name.ends_with(".xml")) << "killed at " << k << ": " << name;
                const std::string h = sb().read("/etc/space/" + name);
                EXPECT_TRUE(h == old.history || h == fresh.history) << "killed at " << k << ": " << name;
            }
        });
    // More than three kill points must have been hit, which shows the write has several writes,
    // renames and syncs to cut.
    EXPECT_GT(points, 3);
}
