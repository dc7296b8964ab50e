// The state-file writer: overwrite in place under an exclusive flock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport.hpp"
#include "updt.h"
#include "kestrun.hpp"
#include "kestsleep.hpp"

using kest::testing::file_exists;
using kest::testing::read_file;
using kest::testing::TempDir;
using kest::testing::write_file;

TEST(StateFileWrite, CreatesAMissingFileAndOverwritesFromTheStartWithoutTruncating) {
    TempDir dir;
    std::string f = dir / "state";
    EXPECT_EQ(UPDTStateFileWrite(f.c_str(), "A:100:      ", 0), 0);
    EXPECT_EQ(read_file(f), "A:100:      ");
    EXPECT_EQ(UPDTStateFileWrite(f.c_str(), "xy", 1), 0);
    EXPECT_EQ(read_file(f), "xy100:      ");
}

TEST(StateFileWrite, FilesThatCannotBeOpened) {
    TempDir dir;
    EXPECT_EQ(UPDTStateFileWrite((dir / "no/such/dir").c_str(), "x", 1), -1);
    EXPECT_EQ(UPDTStateFileWrite(nullptr, "x", 1), -1);
    EXPECT_EQ(UPDTStateFileWrite((dir / "f").c_str(), nullptr, 1), -1);
    EXPECT_FALSE(file_exists(dir / "f"));
}

TEST(StateFileWrite, NeverWritesThroughALinkPlantedAtItsName) {
    TempDir dir;
    write_file(dir / "victim", "secret\n");
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "sym").c_str()), 0);
    ASSERT_EQ(::link((dir / "victim").c_str(), (dir / "hard").c_str()), 0);
    EXPECT_EQ(UPDTStateFileWrite((dir / "sym").c_str(), "P:0:      ", 1), -1);
    EXPECT_EQ(UPDTStateFileWrite((dir / "hard").c_str(), "P:0:      ", 1), -1);
    EXPECT_EQ(read_file(dir / "victim"), "secret\n");
}

// A reader holding its shared lock keeps the writer out; with retry on the
// writer keeps trying (21 tries, pauses of 337 us between) before giving up.
TEST(StateFileWrite, RespectsAReadersLockAndRetriesBoundedly) {
    TempDir dir;
    std::string f = dir / "progress";
    write_file(f, "A:10:      ");
    int reader = ::open(f.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::flock(reader, LOCK_SH), 0);

    // The pauses are counted, not slept: what is checked is how many there
    // are, never how long the calls took on a busy machine.
    static std::vector<unsigned> pauses;
    static int release_at = 0, reader_fd = -1;
    pauses.clear();
    release_at = 0;
    reader_fd = reader;
    kest::test::set_us_sleeper([](unsigned us) {
        pauses.push_back(us);
        if (static_cast<int>(pauses.size()) == release_at) ::flock(reader_fd, LOCK_UN);
    });
    EXPECT_EQ(UPDTStateFileWrite(f.c_str(), "P:0:      ", 0), -2);
    EXPECT_EQ(pauses, std::vector<unsigned>{}) << "one try, no pause";
    EXPECT_EQ(UPDTStateFileWrite(f.c_str(), "P:0:      ", 1), -2);
    EXPECT_EQ(pauses, std::vector<unsigned>(19, 337));
    EXPECT_EQ(read_file(f), "A:10:      ");

    // The reader goes during the last pause: the last try takes the lock.
    pauses.clear();
    release_at = 19;
    EXPECT_EQ(UPDTStateFileWrite(f.c_str(), "P:1:      ", 1), 0);
    EXPECT_EQ(pauses.size(), 19u);
    EXPECT_EQ(read_file(f), "P:1:       ");
    kest::test::set_us_sleeper(nullptr);

    EXPECT_EQ(UPDTStateFileWrite(f.c_str(), "P:0:      ", 0), 0);
    EXPECT_EQ(read_file(f), "P:0:       ");
    ::close(reader);
}

TEST(StateFileWrite, AFailedWriteIsReported) {
    TempDir dir;
    std::string f = dir / "state";
    write_file(f, "");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A file-size limit of 4 bytes makes the write fail part way.
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {4, 4};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        kest::exit_child(UPDTStateFileWrite(f.c_str(), "A:100:      ", 1) == -3 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
