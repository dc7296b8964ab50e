// The snapshot-origin target through the recording dmsetup: its name, the
// exact argument vector and table (the sector count of a real loop device),
// the guards that keep it from running, the resize order and the per-boot
// clean-up.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kestcore.h"
#include "sandbox_fixture.hpp"
#include "space_fixture.hpp"

using kest::appliance::log_matching;
using kest::appliance::SandboxTest;
using kest::appliance::StandIn;

namespace {

constexpr std::size_t kBytes = 24u << 20;
const std::string kSectors = std::to_string(kBytes / 512);

using kest::space_test::print;

SPACE_INFO *volume(const char *path, const char *ref) {
    SPACE_INFO *s = kest::space_test::space(path, ref, KEST_SPACE_TYPE_VOLUME);
    s->deviceType = KEST_SPACE_DEV_SINGLE_DISK;
    return s;
}

}  // namespace

class SnapshotOriginSandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().mkdir("/etc/space");
        sb().mkdir("/dev/mapper");
        sb().write("/etc.defaults/kestinfo.conf", "supportsnapshot=\"yes\"\n");
        sb().write("/etc/kestinfo.conf", "enable_snapshot_origin=\"yes\"\n");
        sb().raw_image("/dev/sdq5", kBytes);
        dmsetup();
    }
    void dmsetup(const std::string &script = "") {
        StandIn s;
        s.record_stdin = true;
        s.script = script;
        sb().standin("/sbin/dmsetup", s);
    }
    // "argv | stdin" of each dmsetup call.
    std::vector<std::string> calls() {
        std::vector<std::string> out;
        for (const auto &c : sb().calls("/sbin/dmsetup")) {
            std::string line;
            for (const auto &a : c.argv) line += (line.empty() ? "" : " ") + a;
            out.push_back(line + " | " + c.input);
        }
        return out;
    }
    int call(const std::function<int()> &fn) {
        auto r = sb().call(fn);
        EXPECT_TRUE(r.exited) << r.err;
        return r.value;
    }
};

TEST_F(SnapshotOriginSandbox, TargetNames) {
    const auto out = sb().call([] {
        std::string text;
        for (const char *ref : {"/volume3", "/volume12", "/volume0", "iqn.2000-01.com.example:t1", "/volumeX"}) {
            char *p = KESTSpaceSnapshotOriginPathGet(ref);
            text += std::string(ref) + "=" + (p ? p : "none") + "\n";
            KESTSpaceSnapshotOriginPathFree(p);
        }
        return print(text);
    });
    EXPECT_EQ(out.out,
              "/volume3=/dev/mapper/vol3-origin\n/volume12=/dev/mapper/vol12-origin\n/volume0=none\n"
              "iqn.2000-01.com.example:t1=none\n/volumeX=none\n");
}

TEST_F(SnapshotOriginSandbox, LayerCreateRunsDmsetupOnceWithTheTableOnItsInput) {
    EXPECT_EQ(call([] {
                  SPACE_INFO *s = volume("/dev/sdq5", "/volume3");
                  const int r = KESTVirtualSpaceCreate(s, KEST_VSPACE_SNAPSHOT_ORG, nullptr, nullptr, 0);
                  const bool filled = std::string(s->szSnapshotOrigin) == "/dev/mapper/vol3-origin" &&
                                      std::string(s->szMountPath) == "/dev/mapper/vol3-origin";
                  KESTSpaceInfoFree(s);
                  return r == 0 && filled ? 0 : 1;
              }),
              0);
    EXPECT_EQ(calls(), (std::vector<std::string>{"/sbin/dmsetup create vol3-origin | 0 " + kSectors +
                                                 " snapshot-origin /dev/sdq5\n"}));
    EXPECT_EQ(sb().read("/tmp/vspace_layer.status"),
              "/dev/sdq5=\"SPACE:/dev/sdq5,SNAPSHOT_ORG:/dev/mapper/vol3-origin,REFERENCE:/volume3\"\n");

    // The target now exists: a second create of the record runs nothing.
    struct stat st = sb().lstat("/dev/sdq5");
    sb().mknod("/dev/mapper/vol3-origin", S_IFBLK | 0600, st.st_rdev);
    EXPECT_EQ(call([] {
                  SPACE_INFO *s = volume("/dev/sdq5", "/volume3");
                  KESTVirtualSpaceInfoCheck(s);  // the field from the layer file
                  const int r = KESTSpaceSnapshotOriginCreate(s, "/dev/sdq5");
                  KESTSpaceInfoFree(s);
                  return r;
              }),
              0);
    EXPECT_EQ(calls().size(), 1u);

    // Removal through the layer: by its name, the line goes.
    EXPECT_EQ(call([] {
                  SPACE_INFO *s = volume("/dev/sdq5", "/volume3");
                  const int r = KESTVirtualSpaceDelete(s, KEST_VSPACE_SNAPSHOT_ORG, nullptr, 0);
                  KESTSpaceInfoFree(s);
                  return r;
              }),
              0);
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[1], "/sbin/dmsetup remove vol3-origin | ");
    EXPECT_EQ(sb().read("/tmp/vspace_layer.status"), "");
}

TEST_F(SnapshotOriginSandbox, AfterARebootTheTargetIsMadeAgain) {
    // The record says there is a target (from the layer file), the device
    // does not exist.
    EXPECT_EQ(call([] {
                  SPACE_INFO *s = volume("/dev/sdq5", "/volume3");
                  kest::space_test::put(s->szSnapshotOrigin, "/dev/mapper/vol3-origin");
                  const int r = KESTSpaceSnapshotOriginCreate(s, "/dev/sdq5");
                  KESTSpaceInfoFree(s);
                  return r;
              }),
              0);
    EXPECT_EQ(calls().size(), 1u);
}

TEST_F(SnapshotOriginSandbox, DevicesItWillNotHandOver) {
    sb().write("/dev/plainfile", "x");
    // A block device that tells no size (an unattached loop device).
    sb().mknod("/dev/emptyloop", S_IFBLK | 0600, makedev(7, 250));
    for (const char *dev :
         {"/dev/plainfile", "relative/sdq5", "/dev/sd q5", "/dev/sdq5\n", "/dev/nothing", "/dev/emptyloop"}) {
        const std::string d = dev;
        EXPECT_EQ(call([d] {
                      SPACE_INFO *s = volume("/dev/sdq5", "/volume3");
                      const int r = KESTSpaceSnapshotOriginCreate(s, d.c_str());
                      KESTSpaceInfoFree(s);
                      return r;
                  }),
                  -1)
            << dev;
    }
    EXPECT_TRUE(calls().empty());
}

TEST_F(SnapshotOriginSandbox, RemoveGuard) {
    // The stored device is not the reference's target: nothing is removed.
    EXPECT_EQ(call([] {
                  SPACE_INFO *s = volume("/dev/sdq5", "/volume3");
                  kest::space_test::put(s->szSnapshotOrigin, "/dev/mapper/vol4-origin");
                  const int r = KESTSpaceSnapshotOriginRemove(s);
                  KESTSpaceInfoFree(s);
                  return r;
              }),
              -1);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(log_matching(sb(), "Deleting snapshot-origin of /dev/mapper/vol4-origin fail\n").size(), 1u);
    // No target at all: nothing to do.
    EXPECT_EQ(call([] {
                  SPACE_INFO *s = volume("/dev/sdq5", "/volume3");
                  const int r = KESTSpaceSnapshotOriginRemove(s);
                  KESTSpaceInfoFree(s);
                  return r;
              }),
              0);
    EXPECT_TRUE(calls().empty());
}

TEST_F(SnapshotOriginSandbox, ResizeReloadsSuspendsResumesStoppingAtTheFirstFailure) {
    struct Case {
        std::string fails;  // the dmsetup verb that fails
        int want;
        std::vector<std::string> calls;
    };
    const std::string reload = "/sbin/dmsetup reload vol3-origin | 0 " + kSectors + " snapshot-origin /dev/sdq5\n";
    const std::vector<Case> cases = {
        {"", 0, {reload, "/sbin/dmsetup suspend vol3-origin | ", "/sbin/dmsetup resume vol3-origin | "}},
        {"reload", -1, {reload}},
        {"suspend", -1, {reload, "/sbin/dmsetup suspend vol3-origin | "}},
        {"resume", -1, {reload, "/sbin/dmsetup suspend vol3-origin | ", "/sbin/dmsetup resume vol3-origin | "}},
    };
    for (const Case &c : cases) {
        dmsetup(c.fails.empty() ? "" : "[ \"$1\" != " + c.fails + " ]");
        const std::size_t before = calls().size();
        EXPECT_EQ(call([] {
                      SPACE_INFO *s = volume("/dev/sdq5", "/volume3");
                      kest::space_test::put(s->szSnapshotOrigin, "/dev/mapper/vol3-origin");
                      const int r = KESTSpaceSnapshotOriginSizeUpdate(s, "/dev/sdq5");
                      KESTSpaceInfoFree(s);
                      return r;
                  }),
                  c.want)
            << c.fails;
        const auto all = calls();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.calls) << c.fails;
    }
    EXPECT_EQ(log_matching(sb(), "Update size of snapshot-origin of /dev/sdq5 fail\n").size(), 3u);
    EXPECT_EQ(log_matching(sb(), "  in executing: dmsetup suspend vol3-origin\n").size(), 1u);
}

TEST_F(SnapshotOriginSandbox, InitClearsLeftoversOncePerBoot) {
    sb().write("/dev/mapper/vol9-origin", "");
    EXPECT_EQ(call([] { return KESTSpaceSnapshotOriginInit(); }), 0);
    EXPECT_FALSE(sb().exists("/dev/mapper/vol9-origin"));
    EXPECT_TRUE(sb().exists("/tmp/snap-origin-module-init"));
    // Once per boot: a new leftover stays.
    sb().write("/dev/mapper/vol8-origin", "");
    EXPECT_EQ(call([] { return KESTSpaceSnapshotOriginInit(); }), 0);
    EXPECT_TRUE(sb().exists("/dev/mapper/vol8-origin"));
    // A marker that is not root's own does not count.
    sb().remove("/tmp/snap-origin-module-init");
    sb().write("/tmp/snap-origin-module-init", "", 0666, 1000, 1000);
    EXPECT_EQ(call([] { return KESTSpaceSnapshotOriginInit(); }), 0);
    EXPECT_FALSE(sb().exists("/dev/mapper/vol8-origin"));
    EXPECT_EQ(sb().lstat("/tmp/snap-origin-module-init").st_uid, 0u);
    EXPECT_FALSE(log_matching(sb(), "/tmp/snap-origin-module-init is not root's own file, ignored").empty());
}

// The engine prepares the layer before it first makes or loads a target:
// leftovers of the last boot go once, before the new target is made, and a
// later target of this boot is never taken for one.
TEST_F(SnapshotOriginSandbox, LayerCreateAndLoadClearLeftoversFirstOncePerBoot) {
    sb().write("/dev/mapper/vol9-origin", "");
    EXPECT_EQ(call([] {
                  SPACE_INFO *s = volume("/dev/sdq5", "/volume3");
                  const int r = KESTVirtualSpaceCreate(s, KEST_VSPACE_SNAPSHOT_ORG, nullptr, nullptr, 0);
                  KESTSpaceInfoFree(s);
                  return r;
              }),
              0);
    EXPECT_FALSE(sb().exists("/dev/mapper/vol9-origin"));
    EXPECT_TRUE(sb().exists(KEST_SNAPSHOT_ORIGIN_MARKER));
    EXPECT_EQ(calls().size(), 1u);

    // A new boot: the load of the recorded layer clears first, too.
    sb().remove(KEST_SNAPSHOT_ORIGIN_MARKER);
    sb().write("/dev/mapper/vol8-origin", "");
    auto load = [] {
        SPACE_INFO *s = volume("/dev/sdq5", "/volume3");
        KLIB_SZ_HASH *h = KLIBCSzHashAlloc(1024);
        char dev[128] = "";
        const int r = KESTVirtualSpaceImplLayerLoad(KEST_VSPACE_SNAPSHOT_ORG, s, "/dev/sdq5", nullptr, &h, dev,
                                                    sizeof dev);
        KLIBCSzHashFree(h);
        KESTSpaceInfoFree(s);
        return r == 0 && std::string(dev) == "/dev/mapper/vol3-origin" ? 0 : 1;
    };
    EXPECT_EQ(call(load), 0);
    EXPECT_FALSE(sb().exists("/dev/mapper/vol8-origin"));
    EXPECT_TRUE(sb().exists(KEST_SNAPSHOT_ORIGIN_MARKER));
    sb().write("/dev/mapper/vol7-origin", "");
    EXPECT_EQ(call(load), 0);
    EXPECT_TRUE(sb().exists("/dev/mapper/vol7-origin")) << "once per boot";
}
