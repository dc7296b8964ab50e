// The progress, message and history files at their appliance paths.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <regex>
#include <string>

#include "internal.h"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"
#include "tmp_plant.hpp"
#include "updt.h"

using kest::appliance::SandboxTest;
using kest::updt::testing::expect_roots;

class ProgressSandbox : public SandboxTest {};

TEST_F(ProgressSandbox, ProgressLinesOverwriteEachOtherWithoutLeftoverDigits) {
    EXPECT_FALSE(sb().exists("/tmp/update.progress"));
    auto r = sb().call([] {
        if (UPDTProgressSet('A', 100) != 0) return 1;
        if (UPDTProgressSet('P', 0) != 0) return 2;
        return 0;
    });
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.value, 0);
    // "A:100:      " is two bytes longer than "P:0:      ": blanks remain.
    EXPECT_EQ(sb().read("/tmp/update.progress"), "P:0:        ");

    r = sb().call([] { return UPDTProgressSet('P', -21); });
    ASSERT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/tmp/update.progress"), "P:-21:      ");
}

TEST_F(ProgressSandbox, MessageFileHoldsExactlyTheLastMessage) {
    auto r = sb().call([] {
        if (UPDTMessageSet("extramsg", "Please upgrade to KOS 4.0 first.") != 0) return 1;
        if (UPDTMessageSet("extramsg", "short") != 0) return 2;
        return UPDTMessageSet(nullptr, "x") == -1 ? 0 : 3;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/tmp/update.message"), "extramsg=\"short\"");

    // The line is cut at 1023 characters.
    r = sb().call([] { return UPDTMessageSet("extramsg", std::string(2000, 'm').c_str()); });
    ASSERT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/tmp/update.message"), "extramsg=\"" + std::string(1013, 'm'));
}

// The refusal's message goes through the updater's own writer; the lines it
// leaves are those the core's key=value writer leaves, byte for byte.
TEST_F(ProgressSandbox, MessageLinesAreEditedAsTheCoreEditsThem) {
    const char *const before[] = {
        nullptr,  // no file yet
        "",
        "other=\"1\"\n",
        "other=1",  // no line feed at the end
        "extramsg=\"old\"\nother=\"1\"\nextramsg=\"again\"\n",
        "  extramsg = \"spaced\"\r\nother=2\n",
        "#extramsg=\"comment\"\nextramsgs=\"longer key\"\nextramsg\n",
    };
    for (const char *text : before) {
        SCOPED_TRACE(text ? text : "(none)");
        for (const char *f : {"/tmp/update.message", "/tmp/oracle"}) {
            if (sb().exists(f)) sb().remove(f);
            if (text) sb().write(f, text);
        }
        auto r = sb().call([] {
            if (kest::updt::message_key_set("extramsg", "Please upgrade to KOS 4.0 first.") != 0) return 1;
            return KLIBCFileSetKeyValue("/tmp/oracle", "extramsg", "Please upgrade to KOS 4.0 first.",
                                        KLIB_FILE_FMT_QUOTED) == 1
                       ? 0
                       : 2;
        });
        ASSERT_TRUE(r.exited);
        ASSERT_EQ(r.value, 0);
        EXPECT_EQ(sb().read("/tmp/update.message"), sb().read("/tmp/oracle"));
    }
}

// Progress and message writes never go through what another user (or a
// hard link to a file of root's) put at their names: the name is made again.
TEST_F(ProgressSandbox, StateFileNamesPlantedBeforeTheWriteAreMadeAgain) {
    using namespace kest::updt::testing;
    const char kVictim[] = "/etc/shadow";
    sb().write(kVictim, "root:secret\n", 0600);
    struct Case {
        const char *name;
        Plant plant;
        bool hard_link;  // made by root, not planted by uid 1000
    };
    for (Case c : {Case{"link", Plant::kLink, false}, Case{"fifo", Plant::kFifo, false},
                   Case{"directory", Plant::kDirectory, false}, Case{"hard link", Plant::kFile, true}}) {
        SCOPED_TRACE(c.name);
        for (const char *f : {UPDT_PROGRESS_FILE, UPDT_MESSAGE_FILE}) {
            if (sb().exists(f)) sb().remove(f);
            if (c.hard_link) {
                ASSERT_EQ(sb().call([f] { return ::link("/etc/shadow", f); }).value, 0);
            } else {
                ASSERT_NO_FATAL_FAILURE(plant(sb(), f, c.plant, kVictim));
            }
        }
        auto r = sb().call([] {
            if (UPDTProgressSet('P', 40) != 0) return 1;
            return UPDTMessageSet("extramsg", "x") == 0 ? 0 : 2;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0);
        ASSERT_NO_FATAL_FAILURE(expect_roots(sb(), UPDT_PROGRESS_FILE, S_IFREG, 0644));
        ASSERT_NO_FATAL_FAILURE(expect_roots(sb(), UPDT_MESSAGE_FILE, S_IFREG, 0644));
        EXPECT_EQ(sb().read(UPDT_PROGRESS_FILE), "P:40:      ");
        EXPECT_EQ(sb().read(UPDT_MESSAGE_FILE), "extramsg=\"x\"");
        EXPECT_EQ(sb().read(kVictim), "root:secret\n");
        EXPECT_EQ(sb().lstat(kVictim).st_nlink, 1u);
    }
}

// Anyone may open the state files to read them and hold their flock, and
// under a umask of 0 would find them writable: root's writes go on whoever
// holds the flock, and nobody else can write what root made, whatever the
// umask (or an older run's file others could write).
TEST_F(ProgressSandbox, AnotherUsersFlockNeitherFreezesNorForgesTheStateFiles) {
    const struct {
        mode_t umask;
        mode_t older;  // root's file left by an older run (0: none)
    } cases[] = {{022, 0}, {0, 0}, {0, 0666}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask << ", older file " << c.older);
        for (const char *f : {UPDT_PROGRESS_FILE, UPDT_MESSAGE_FILE}) {
            if (sb().exists(f)) sb().remove(f);
            if (c.older) sb().write(f, "A:1:      ", c.older);
        }
        auto r = sb().call([&] {
            ::umask(c.umask);
            if (!c.older && (UPDTProgressSet('A', 1) != 0 || UPDTMessageSet("extramsg", "a") != 0)) return 1;
            // The user's read-only descriptors, each held locked.
            kest::test::OtherUserHolder holder([] {
                for (const char *f : {UPDT_PROGRESS_FILE, UPDT_MESSAGE_FILE}) {
                    const int fd = ::open(f, O_RDONLY);
                    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return 1;
                }
                return 0;
            });
            if (holder.result() != 0) return 2;
            if (UPDTProgressSet('P', 40) != 0) return 3;
            if (UPDTMessageSet("extramsg", "x") != 0) return 4;
            // Nor can they write what root wrote.
            const int forged = kest::test::as_other_user([] {
                for (const char *f : {UPDT_PROGRESS_FILE, UPDT_MESSAGE_FILE})
                    if (::open(f, O_WRONLY) >= 0 || errno != EACCES) return 1;
                return 0;
            });
            return forged == 0 ? 0 : 5;
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0);
        EXPECT_EQ(sb().read(UPDT_PROGRESS_FILE), "P:40:      ");
        EXPECT_EQ(sb().read(UPDT_MESSAGE_FILE), "extramsg=\"x\"");
        ASSERT_NO_FATAL_FAILURE(expect_roots(sb(), UPDT_PROGRESS_FILE, S_IFREG, 0644));
        ASSERT_NO_FATAL_FAILURE(expect_roots(sb(), UPDT_MESSAGE_FILE, S_IFREG, 0644));
    }
}

TEST_F(ProgressSandbox, HistoryIsTrimmedOnlyWhenOver10000Bytes) {
    struct Case {
        std::size_t bytes;
        bool emptied;
    };
    for (Case c : {Case{10001, true}, Case{10000, false}, Case{0, false}}) {
        sb().write("/var/log/kestupdate.log", std::string(c.bytes, 'h'));
        ASSERT_TRUE(sb().call([] {
                            UPDTLogTrim();
                            return 0;
                        }).exited);
        EXPECT_EQ(sb().read("/var/log/kestupdate.log").size(), c.emptied ? 0u : c.bytes) << c.bytes;
    }
    sb().remove("/var/log/kestupdate.log");
    sb().call([] {
        UPDTLogTrim();
        return 0;
    });
    EXPECT_FALSE(sb().exists("/var/log/kestupdate.log"));
}

TEST_F(ProgressSandbox, HistoryLinesCarryLocalTimeAndATab) {
    sb().write("/var/log/kestupdate.log", "old\n");
    auto r = sb().call([] {
        UPDTLogWrite("Start of the update...");
        UPDTLogWrite(nullptr);
        UPDTLogWrite("100% done");
        return 0;
    });
    ASSERT_TRUE(r.exited);
    std::string log = sb().read("/var/log/kestupdate.log");
    EXPECT_TRUE(std::regex_match(
        log, std::regex("old\n"
                        R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\tStart of the update\.\.\.)"
                        "\n"
                        R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\t100% done)"
                        "\n")))
        << log;
}
