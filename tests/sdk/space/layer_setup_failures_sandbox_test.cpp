// The layers' set-up when a step fails: a replication library without its
// set-up entry, and a per-boot clean-up whose removal fails.
#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kestcore.h"
#include "sandbox_fixture.hpp"
#include "space_fixture.hpp"

using kest::appliance::log_matching;
using kest::appliance::SandboxTest;
using kest::appliance::StandIn;

using kest::space_test::ha_loaded;
using kest::space_test::print;

class HAWithoutInitSandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().mkdir("/etc/space");
        sb().write(KEST_HA_LIBRARY, kest::testing::read_file(KEST_HA_NOINIT_STANDIN_LIB), 0755);
        sb().write(KEST_HA_RUNNING_MARKER, "");
        // This configuration would answer queries if any call got that far, so empty results show
        // that nothing was called.
        sb().write("/tmp/ha-standin.conf", "drbd=/dev/drbd3\nrole=2\n");
    }
};

// Nothing of a library that cannot be set up is called, and it is not
// left open for the next user to take as ready.
TEST_F(HAWithoutInitSandbox, NothingIsCalledAndTheLibraryCloses) {
    // Runs every entry point once in one child. Each one fails on the missing init symbol and
    // leaves the library closed.
    auto r = sb().call([] {
        std::string t = std::to_string(KESTHADlInit()) + " " + ha_loaded() + " ";
        void *fn = nullptr;
        t += std::to_string(KESTHADlGetFP("KESTHASpaceCreate", &fn)) + (fn ? " found " : " none ") + ha_loaded() + " ";
        char out[128] = "";
        t += std::to_string(KESTHADlDrbdNameGet("/dev/md2", out, sizeof out)) + " [" + out + "] ";
        t += std::to_string(KESTHADlSpaceCreate("/dev/md2", "/dev/md2")) + " ";
        t += std::to_string(KESTHADlSpaceDelete("/dev/md2")) + " ";
        t += std::to_string(KESTHADlNodeRoleGet()) + " " + ha_loaded();
        return print(t);
    });
    EXPECT_EQ(r.out, "-1 closed -1 none closed -1 [] -1 -1 0 closed") << r.err;
    EXPECT_FALSE(sb().exists("/tmp/ha-standin.calls")) << sb().read("/tmp/ha-standin.calls");
    const auto logged = log_matching(sb(), "Failed to dlsym: ");
    // The six entry points called above produce one failed lookup each, so no call reuses an
    // earlier attempt.
    ASSERT_EQ(logged.size(), 6u) << "each user tries afresh";
    EXPECT_NE(logged.front().find("HAEnvPathInit"), std::string::npos) << logged.front();
}

// The engine's create fails with -1, leaves the mount path empty, writes no layer status and logs
// the failed DRBD create.
TEST_F(HAWithoutInitSandbox, LayerIsNotMade) {
    auto r = sb().call([] {
        SPACE_INFO *s = kest::space_test::space("/dev/sdq5", "/volume3", KEST_SPACE_TYPE_VOLUME);
        s->deviceType = KEST_SPACE_DEV_SINGLE_DISK;
        const int rc = KESTVirtualSpaceCreate(s, KEST_VSPACE_HA, nullptr, nullptr, 0);
        const std::string t = std::to_string(rc) + " [" + s->szMountPath + "]";
        KESTSpaceInfoFree(s);
        return print(t);
    });
    EXPECT_EQ(r.out, "-1 []") << r.err;
    EXPECT_FALSE(sb().exists("/tmp/ha-standin.calls"));
    EXPECT_TRUE(!sb().exists("/tmp/vspace_layer.status") || sb().read("/tmp/vspace_layer.status").empty());
    EXPECT_FALSE(log_matching(sb(), "failed to create drbd /dev/sdq5").empty());
}

class OriginCleanupSandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().mkdir("/dev/mapper");
        sb().write("/dev/mapper/vol9-origin", "");
        rm(1);
    }
    void rm(int exit_code) {
        StandIn s;
        s.exit_code = exit_code;
        sb().standin("/bin/rm", s);
    }
    // Gives each recorded /bin/rm call as its arguments joined by single spaces.
    std::vector<std::string> removals() {
        std::vector<std::string> out;
        for (const auto &c : sb().calls("/bin/rm")) {
            std::string line;
            for (const auto &a : c.argv) line += (line.empty() ? "" : " ") + a;
            out.push_back(line);
        }
        return out;
    }
    // Runs KESTSpaceSnapshotOriginInit in the sandbox, expects a normal exit and returns its
    // result.
    int init() {
        auto r = sb().call([] { return KESTSpaceSnapshotOriginInit(); });
        EXPECT_TRUE(r.exited) << r.err;
        return r.value;
    }
};

// A clean-up that failed is not taken as done: the next call tries again.
TEST_F(OriginCleanupSandbox, FailedRemovalLeavesNoMarker) {
    // Init returns 0 even though rm failed, but it leaves no marker, so the next call runs rm
    // again.
    EXPECT_EQ(init(), 0);
    EXPECT_FALSE(sb().exists(KEST_SNAPSHOT_ORIGIN_MARKER));
    EXPECT_EQ(init(), 0);
    EXPECT_FALSE(sb().exists(KEST_SNAPSHOT_ORIGIN_MARKER));
    const std::string once = "/bin/rm -rf /dev/mapper/vol9-origin";
    EXPECT_EQ(removals(), (std::vector<std::string>{once, once}));
    // With rm succeeding, the marker appears, owned by root. The fourth init runs no rm because
    // the marker is there.
    rm(0);
    EXPECT_EQ(init(), 0);
    ASSERT_TRUE(sb().exists(KEST_SNAPSHOT_ORIGIN_MARKER));
    EXPECT_EQ(sb().lstat(KEST_SNAPSHOT_ORIGIN_MARKER).st_uid, 0u);
    EXPECT_EQ(removals().size(), 3u);
    EXPECT_EQ(init(), 0);
    EXPECT_EQ(removals().size(), 3u) << "done for this boot";
}
