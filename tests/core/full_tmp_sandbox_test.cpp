// A /tmp that another local user (uid 65534) filled, as a small tmpfs of an
// appliance can be: root's named locks still exclude root's processes, and
// what root cannot write there says that /tmp has no room.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "full_tmp_fixture.hpp"
#include "kestcore.h"
#include "other_user.hpp"

using kest::appliance::Full;
using kest::appliance::FullTmp;
using kest::appliance::log_matching;

namespace {

// Whether a second root process of the library gets the lock at once.
bool other_root_process_locks(unsigned request) {
    return kest::test::as_user(0, 0, [request] {
               KLIBCFileLockCloseAll();
               return KLIBCFileLock(request, 0) == 0 ? 0 : 1;
           }) == 0;
}

long ms_since(std::chrono::steady_clock::time_point t) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
}

constexpr unsigned kSmb = KLIB_LOCK_SMB;

}  // namespace

// After a boot, before any lock made /tmp/lock: root's locks are its own.
TEST_F(FullTmp, NamedLocksExcludeRootsProcessesWithoutAnInodeLeft) {
    run_full(Full::kInodes, [] { return 0; }, [] {
        REQUIRE(KLIBCFileLock(kSmb | LOCK_EX | LOCK_NB, 0) == 0);
        REQUIRE(!other_root_process_locks(kSmb | LOCK_SH | LOCK_NB));
        REQUIRE(KLIBCFileUnlock(kSmb) == 0);
        REQUIRE(other_root_process_locks(kSmb | LOCK_EX | LOCK_NB));
        // Shared holders share it.
        REQUIRE(KLIBCFileLock(kSmb | LOCK_SH | LOCK_NB, 0) == 0);
        REQUIRE(other_root_process_locks(kSmb | LOCK_SH | LOCK_NB));
        REQUIRE(!other_root_process_locks(kSmb | LOCK_EX | LOCK_NB));
        REQUIRE(KLIBCFileUnlock(kSmb) == 0);
        return 0;
    });
    EXPECT_EQ(log_matching(sb(), "no room in /tmp for /tmp/lock").size(), 1u);
}

// The appliance's other root programs lock the /tmp/lock files by name:
// one holding its file keeps the library out for the whole time-out, full
// /tmp or not.
TEST_F(FullTmp, ARootHolderOfTheNamedFileKeepsTheLibraryOut) {
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full /tmp" : "room in /tmp");
        const std::optional<Full> fill = full ? std::optional(Full::kInodes) : std::nullopt;
        run_full(fill, [] { return KLIBCFileLockCheckDir(); }, [] {
            const int theirs = ::open("/tmp/lock/lock_kestinfo", O_RDONLY);
            REQUIRE(theirs >= 0 && ::flock(theirs, LOCK_EX) == 0);
            REQUIRE(kest::test::as_user(0, 0, [] {
                        KLIBCFileLockCloseAll();
                        const auto t = std::chrono::steady_clock::now();
                        const bool kept_out = KLIBCINFOSetKeyValue("k", "v") == -1 && KLIBCErrorGet() == 0x0400;
                        return kept_out && ms_since(t) >= 4500 ? 0 : 1;
                    }) == 0);
            REQUIRE(::access("/etc/kestinfo.conf", F_OK) != 0);
            ::close(theirs);
            return 0;
        });
    }
}

// A key file root must make, or a temporary beside one, in a /tmp without
// room: that is what the failure says, naming the file.
TEST_F(FullTmp, AKeySetWithoutRoomSaysSo) {
    struct Case {
        Full full;
        const char *file;
        bool there_before;
    };
    const Case cases[] = {
        {Full::kInodes, "/tmp/fresh.conf", false},
        {Full::kInodes, "/tmp/kept.conf", true},
        {Full::kBlocks, "/tmp/fresh.conf", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = c.file;
        const bool there = c.there_before;
        // Cases share a file name: only this case's line counts.
        const std::size_t said = log_matching(sb(), "no room in /tmp for " + file).size();
        run_full(c.full, [file, there] {
            return there && KLIBCFileSetKeyValue(file.c_str(), "k", "old", nullptr) != 1;
        }, [file, there] {
            KLIBCErrorSet(0);
            REQUIRE(KLIBCFileSetKeyValue(file.c_str(), "k", "new", nullptr) == -1);
            REQUIRE(KLIBCErrorGet() == KLIB_ERR_NO_SPACE);
            char value[16] = "";
            if (there) REQUIRE(KLIBCFileGetKeyValue(file.c_str(), "k", value, sizeof value, 0) > 0 &&
                               std::string(value) == "old");
            if (!there) REQUIRE(::access(file.c_str(), F_OK) != 0);
            return 0;
        });
        EXPECT_GT(log_matching(sb(), "no room in /tmp for " + file).size(), said);
    }
}
