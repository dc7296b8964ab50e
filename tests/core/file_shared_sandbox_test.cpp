// Fixed names under /tmp that the key reader and the pid-file reader open:
// whatever another local user (uid 65534) leaves there reads as absent, at
// once and with one log line, while root's own files read as always.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kestcore.h"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;
using kest::test::kPlants;
using kest::test::Plant;
using kest::test::plant_at;

class SharedFileRead : public SandboxTest {};

// The one line each plant gets: its real cause.
std::string refusal(Plant p) {
    switch (p) {
    case Plant::kFifo: return "/tmp/usbtab is a FIFO, not a regular file: ignored";
    case Plant::kLink: return "/tmp/usbtab is a link, not a regular file: ignored";
    case Plant::kTheirs:
        return "/tmp/usbtab belongs to uid " + std::to_string(kest::test::kOtherUser) +
               ", neither root nor the caller: ignored";
    case Plant::kWritableByAll: return "/tmp/usbtab may be written by its group or others (mode 0666): ignored";
    case Plant::kWritableByGroup: return "/tmp/usbtab may be written by its group or others (mode 0664): ignored";
    }
    return {};
}

TEST_F(SharedFileRead, PlantedKeyFileReadsAsAbsent) {
    for (const auto &c : kPlants) {
        SCOPED_TRACE(c.what);
        const std::size_t logged = log_matching(sb(), "/tmp/usbtab ").size();
        const std::size_t named = log_matching(sb(), refusal(c.plant)).size();
        const Plant plant = c.plant;
        auto r = sb().call(
            [plant] {
                REQUIRE(plant_at("/tmp/usbtab", plant, "sdq=3\n"));
                char value[16] = "unset";
                REQUIRE(KLIBCFileGetKeyValue("/tmp/usbtab", "sdq", value, sizeof value, 0) < 0);
                REQUIRE(KLIBCErrorGet() == KLIB_ERR_OPEN_FAILED);
                return 0;
            },
            20);
        ASSERT_TRUE(r.exited) << "killed: the reader hung";
        EXPECT_EQ(r.value, 0) << "check failed at line " << r.value;
        EXPECT_EQ(log_matching(sb(), "/tmp/usbtab ").size(), logged + 1);
        EXPECT_EQ(log_matching(sb(), refusal(c.plant)).size(), named + 1);
    }
}

TEST_F(SharedFileRead, PlantedPidFileNamesNobody) {
    for (const auto &c : kPlants) {
        SCOPED_TRACE(c.what);
        const Plant plant = c.plant;
        auto r = sb().call(
            [plant] {
                REQUIRE(plant_at("/tmp/domain_user.pid", plant, "1\n"));
                REQUIRE(KLIBCProcPidFileRead("/tmp/domain_user.pid") == -1);
                return 0;
            },
            20);
        ASSERT_TRUE(r.exited) << "killed: the reader hung";
        EXPECT_EQ(r.value, 0) << "check failed at line " << r.value;
    }
}

TEST_F(SharedFileRead, RootsOwnFilesAndFilesElsewhereReadAsBefore) {
    sb().write("/tmp/usbtab", "sdq=3\n", 0644);
    sb().write("/tmp/domain_user.pid", "4711\n", 0600);
    // Outside /tmp the owner is not judged: a user's file there is theirs to give.
    sb().write("/etc/theirs.conf", "k=v\n", 0666, kest::test::kOtherUser, kest::test::kOtherUser);
    auto r = sb().call([] {
        char value[16] = {};
        REQUIRE(KLIBCFileGetKeyValue("/tmp/usbtab", "sdq", value, sizeof value, 0) > 0);
        REQUIRE(std::string(value) == "3");
        REQUIRE(KLIBCProcPidFileRead("/tmp/domain_user.pid") == 4711);
        REQUIRE(KLIBCFileGetKeyValue("/etc/theirs.conf", "k", value, sizeof value, 0) > 0);
        // A user reads a file of their own under /tmp.
        REQUIRE(kest::test::as_other_user([] {
                    if (!kest::test::plant_at("/tmp/mine", Plant::kWritableByGroup, "a=b\n")) return 1;
                    ::chmod("/tmp/mine", 0644);
                    char v[8] = {};
                    return KLIBCFileGetKeyValue("/tmp/mine", "a", v, sizeof v, 0) > 0 ? 0 : 2;
                }) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0) << "check failed at line " << r.value;
    EXPECT_TRUE(log_matching(sb(), ": ignored").empty());
}

// An edit of a fixed name under /tmp takes only root's own file there: a
// link is never followed (its target neither read into a copy nor
// changed), and whatever else is planted is absent, so a removal finds
// nothing to remove and a set publishes a new file of root's over it.
TEST_F(SharedFileRead, AnEditOfAPlantedFileFollowsNothing) {
    sb().write("/etc/decoy", "NoIP=x\nsecret=root's own\n", 0600);
    for (const auto &c : kPlants) {
        SCOPED_TRACE(c.what);
        const Plant plant = c.plant;
        auto r = sb().call(
            [plant] {
                REQUIRE(plant_at("/tmp/ddns.status", plant, "NoIP=x\nsecret=root's own\n"));
                struct stat before {};
                REQUIRE(::lstat("/tmp/ddns.status", &before) == 0);
                REQUIRE(KLIBCFileRemoveKey("/tmp/ddns.status", "NoIP") == -1);
                struct stat after {};
                REQUIRE(::lstat("/tmp/ddns.status", &after) == 0 && after.st_ino == before.st_ino);
                REQUIRE(KLIBCFileSetKeyValue("/tmp/ddns.status", "NoIP", "good", KLIB_FILE_FMT_QUOTED) >= 0);
                REQUIRE(::lstat("/tmp/ddns.status", &after) == 0 && S_ISREG(after.st_mode) && after.st_uid == 0);
                return 0;
            },
            20);
        ASSERT_TRUE(r.exited) << "killed: the editor hung";
        EXPECT_EQ(r.value, 0) << "check failed at line " << r.value;
        // The new file holds the one key set, nothing of the plant's (a
        // FIFO left there would hold the read).
        ASSERT_TRUE(S_ISREG(sb().lstat("/tmp/ddns.status").st_mode));
        EXPECT_EQ(sb().read("/tmp/ddns.status"), "NoIP=\"good\"\n");
        EXPECT_EQ(sb().read("/etc/decoy"), "NoIP=x\nsecret=root's own\n");
        EXPECT_EQ(sb().lstat("/etc/decoy").st_mode & 07777, 0600u);
        sb().remove("/tmp/ddns.status");
    }
}

// What the core makes under /tmp is readable back whatever the umask: 0644
// less the mask, never writable by its group or others.
TEST_F(SharedFileRead, FilesMadeUnderTmpReadBackUnderAnyUmask) {
    struct Case {
        const char *call;
        bool (*make)(const char *path);
    };
    static const Case cases[] = {
        {"KLIBCFileSetKeyValue", [](const char *p) { return KLIBCFileSetKeyValue(p, "k", "v", nullptr) == 1; }},
        {"KLIBCFileSetLine", [](const char *p) { return KLIBCFileSetLine(p, "k=", "k=v", 0) >= 0; }},
        {"KLIBCFileAddLine", [](const char *p) { return KLIBCFileAddLine(p, nullptr, "k=v", 0) == 1; }},
        {"KLIBCFileAddSection",
         [](const char *p) {
             KLIB_SZ_HASH *h = KLIBCSzHashAlloc(0);
             const bool ok = h && KLIBCSzHashSetValue(&h, "k", "v") >= 0 && KLIBCFileAddSection(p, "s", h, nullptr) == 1;
             KLIBCSzHashFree(h);
             return ok;
         }},
        {"KLIBCProcPidFileWrite", [](const char *p) { return KLIBCProcPidFileWrite(p) == 0; }},
        {"KLIBCFileTouch", [](const char *p) { return KLIBCFileTouch(p) == 0; }},
    };
    for (mode_t mask : {mode_t{002}, mode_t{000}, mode_t{077}}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.call) + " under umask 0" + std::to_string(mask));
            auto r = sb().call([&c, mask] {
                ::unlink("/tmp/made.conf");
                ::umask(mask);
                REQUIRE(c.make("/tmp/made.conf"));
                struct stat st {};
                REQUIRE(::lstat("/tmp/made.conf", &st) == 0);
                if ((st.st_mode & 07777) != (0644 & ~mask)) return 100 + static_cast<int>(st.st_mode & 0777);
                // Read back through the reader that judges /tmp's files: a
                // refused file fails, an empty one or a pid file has no key.
                char value[16];
                REQUIRE(KLIBCFileGetKeyValue("/tmp/made.conf", "k", value, sizeof value, 0) >= 0);
                return 0;
            });
            EXPECT_TRUE(r.exited && r.value == 0) << r.value << r.err;
        }
    }
    EXPECT_TRUE(log_matching(sb(), "/tmp/made.conf").empty());
}
