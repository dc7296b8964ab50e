// The high-availability test, the shared handle on the library (played by
// a stand-in that records its calls) and the HA layer through the engine.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

#include <string>

#include "kestcore.h"
#include "sandbox_fixture.hpp"
#include "space_fixture.hpp"

using kest::appliance::log_matching;
using kest::appliance::SandboxTest;

using kest::space_test::ha_loaded;
using kest::space_test::print;

class HASandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().mkdir("/etc/space");
        sb().write(KEST_HA_LIBRARY, kest::testing::read_file(KEST_HA_STANDIN_LIB), 0755);
    }
    // Writes the running marker, which IsRunning shows is checked before the configuration keys.
    void running() { sb().write(KEST_HA_RUNNING_MARKER, ""); }
    // Unlike the flash-cache fixture, this never clears the log, so expectations see every call
    // since the sandbox was set up.
    std::string calls() { return sb().exists("/tmp/ha-standin.calls") ? sb().read("/tmp/ha-standin.calls") : ""; }
    // Runs fn in the sandbox, prints its string, expects a normal exit and returns what was
    // printed.
    std::string in_sandbox(const std::function<std::string()> &fn) {
        auto r = sb().call([&] { return print(fn()); });
        EXPECT_TRUE(r.exited) << r.err;
        return r.out;
    }
};

namespace {

// Formats an error code as four upper-case hex digits, so 0x600 becomes "0x0600" and the codes
// compare as text.
std::string hex(int code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(code));
    return buf;
}

}  // namespace

// Both support_ha and runha must be yes. A no is stored as a not-running marker that overrides a
// later yes, and a running marker overrides that marker.
TEST_F(HASandbox, IsRunning) {
    auto ask = [&] { return in_sandbox([] { return std::to_string(KESTHAIsRunning()); }); };
    sb().write("/etc.defaults/kestinfo.conf", "support_ha=\"yes\"\n");
    sb().write("/etc/kestinfo.conf", "runha=\"yes\"\n");
    EXPECT_EQ(ask(), "1") << "both keys";
    EXPECT_FALSE(sb().exists(KEST_HA_NOT_RUNNING_MARKER)) << "a yes is not cached";
    sb().write("/etc/kestinfo.conf", "runha=\"no\"\n");
    EXPECT_EQ(ask(), "0");
    EXPECT_TRUE(sb().exists(KEST_HA_NOT_RUNNING_MARKER));
    sb().write("/etc/kestinfo.conf", "runha=\"yes\"\n");
    EXPECT_EQ(ask(), "0") << "the negative answer holds for the boot";
    running();
    EXPECT_EQ(ask(), "1") << "the running marker comes first";
    // Markers someone else could have written do not count.
    sb().remove(KEST_HA_RUNNING_MARKER);
    sb().remove(KEST_HA_NOT_RUNNING_MARKER);
    // The running marker is owned by uid 1000. It is ignored and logged, so the answer falls back
    // to runha, which is no.
    sb().write(KEST_HA_RUNNING_MARKER, "", 0666, 1000, 1000);
    sb().write("/etc/kestinfo.conf", "runha=\"no\"\n");
    EXPECT_EQ(ask(), "0");
    EXPECT_FALSE(log_matching(sb(), "/tmp/.ha.running is not root's own file, ignored").empty());
}

// With support_ha off, every entry point answers without loading the library. The name lookup
// fails with code 0x0600, the role is 0 and init gives -2.
TEST_F(HASandbox, OffMeansUnavailableWithoutTheLibrary) {
    sb().write("/etc.defaults/kestinfo.conf", "support_ha=\"no\"\n");
    EXPECT_EQ(in_sandbox([] {
                  char out[128] = "";
                  // Unavailable is a failure with a code of its own.
                  KLIBCErrorSet(0x7F00);
                  const int rc = KESTHADlDrbdNameGet("/dev/md2", out, sizeof out);
                  return std::to_string(rc) + " " + hex(KLIBCErrorGet()) + " " + std::to_string(KESTHADlNodeRoleGet()) +
                         " " + std::to_string(KESTHADlInit()) + " " + ha_loaded();
              }),
              "-1 0x0600 0 -2 closed");
    EXPECT_EQ(calls(), "");
}

TEST_F(HASandbox, NestedUsersKeepTheLibraryOpen) {
    running();
    sb().write("/tmp/ha-standin.conf", "drbd=/dev/drbd2\nrole=2\n");
    EXPECT_EQ(in_sandbox([] {
                  void *a = nullptr, *b = nullptr;
                  // Each successful lookup keeps the library open, so the first close leaves it
                  // open and only the second one closes it.
                  std::string t = std::to_string(KESTHADlGetFP("KESTHASpaceCreate", &a)) + " ";
                  t += std::to_string(KESTHADlGetFP("KESTDrbdNameGet", &b)) + " ";
                  t += a && b ? "found " : "missing ";
                  KESTHADlClose();
                  t += ha_loaded() + " ";
                  KESTHADlClose();
                  t += ha_loaded() + " ";
                  char out[128] = "";
                  // Each one-shot call opens the library, runs its init, calls the function and
                  // closes it again, which leaves "closed" after each.
                  t += std::to_string(KESTHADlDrbdNameGet("/dev/md2", out, sizeof out)) + " " + out + " ";
                  t += std::to_string(KESTHADlNodeRoleGet()) + " " + ha_loaded() + " ";
                  // A symbol the library lacks: nothing is called, the reference goes.
                  t += std::to_string(KESTHADlLogMessageWrite(nullptr, nullptr, nullptr, nullptr)) + " " + ha_loaded();
                  return t;
              }),
              "0 0 found open closed 0 /dev/drbd2 2 closed -1 closed");
    // The log has one HAEnvPathInit per open: two for the lookups, then one each for the name
    // lookup, the role query and the failed log write.
    EXPECT_EQ(calls(), "HAEnvPathInit\nHAEnvPathInit\nKESTDrbdNameGet /dev/md2\nHAEnvPathInit\nHANodeRoleGet\n"
                       "HAEnvPathInit\n");
}

TEST_F(HASandbox, AFailedInitClosesAndIsTriedAgain) {
    running();
    // Makes HAEnvPathInit return -1. Each call below then fails before it can reach the library
    // function it wanted.
    sb().write("/tmp/ha-standin.conf", "init=-1\n");
    EXPECT_EQ(in_sandbox([] {
                  KLIBCErrorSet(0x7F00);
                  std::string t = std::to_string(KESTHADlSpaceDelete("/dev/md2"));
                  t += " " + hex(KLIBCErrorGet()) + " " + ha_loaded() + " ";
                  KLIBCErrorSet(0x7F00);
                  t += std::to_string(KESTHADlInit());
                  t += " " + hex(KLIBCErrorGet()) + " ";
                  return t + std::to_string(KESTHADlSpaceDelete("/dev/md2")) + " " + ha_loaded();
              }),
              "-1 0x0600 closed -1 0x0600 -1 closed");
    // Three attempts ran init three times, each logged its failure, and none left the library open
    // for the next call.
    EXPECT_EQ(calls(), "HAEnvPathInit\nHAEnvPathInit\nHAEnvPathInit\n");
    EXPECT_EQ(log_matching(sb(), "Failed to HAEnvPathInit.\n").size(), 3u);
}

TEST_F(HASandbox, LayerPutsTheReplicatedDeviceUnderTheSpace) {
    running();
    sb().write("/tmp/ha-standin.conf", "drbd=/dev/drbd3\n");
    auto layer = [&](bool create) {
        return in_sandbox([create] {
            // A single-disk volume on /dev/sdq5 with reference /volume3, built in the child and
            // freed there.
            SPACE_INFO *s = kest::space_test::space("/dev/sdq5", "/volume3", KEST_SPACE_TYPE_VOLUME);
            s->deviceType = KEST_SPACE_DEV_SINGLE_DISK;
            const int r = create ? KESTVirtualSpaceCreate(s, KEST_VSPACE_HA, nullptr, nullptr, 0)
                                 : KESTVirtualSpaceDelete(s, KEST_VSPACE_HA, nullptr, 0);
            const std::string t = std::to_string(r) + " " + s->szMountPath;
            KESTSpaceInfoFree(s);
            return t;
        });
    };
    EXPECT_EQ(layer(true), "0 /dev/drbd3");
    EXPECT_EQ(calls(), "HAEnvPathInit\nKESTHASpaceCreate /dev/sdq5 /dev/sdq5\nHAEnvPathInit\nKESTDrbdNameGet /dev/sdq5\n");
    EXPECT_EQ(sb().read("/tmp/vspace_layer.status"), "/dev/sdq5=\"SPACE:/dev/sdq5,HA:/dev/drbd3,REFERENCE:/volume3\"\n");
    sb().remove("/tmp/ha-standin.calls");
    // Delete returns 0, empties the mount path, calls only KESTHASpaceDelete after init and clears
    // the status line.
    EXPECT_EQ(layer(false), "0 ");
    EXPECT_EQ(calls(), "HAEnvPathInit\nKESTHASpaceDelete /dev/sdq5\n");
    EXPECT_EQ(sb().read("/tmp/vspace_layer.status"), "");
}
