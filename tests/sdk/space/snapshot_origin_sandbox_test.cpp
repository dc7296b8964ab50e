// The snapshot-origin target through the recording dmsetup: its name, the
// exact argument vector and table (the sector count of a real loop device),
// the guards that keep it from running, the resize order and the per-boot
// clean-up.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "kestcore.h"
#include "sandbox_fixture.hpp"
#include "space_fixture.hpp"
#include "space_map_fixture.hpp"

using kest::appliance::log_matching;
using kest::appliance::SandboxTest;
using kest::appliance::StandIn;

namespace {

// A 24 MiB image, which is 25165824 / 512 = 49152 sectors. That sector count is the table length
// every dmsetup table line carries.
constexpr std::size_t kBytes = 24u << 20;
const std::string kSectors = std::to_string(kBytes / 512);

using kest::space_test::print;

// A single-disk volume SPACE_INFO on the given device and reference; the caller frees it.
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
    // Runs fn in the sandbox, expects a normal exit and returns its int result.
    int call(const std::function<int()> &fn) {
        auto r = sb().call(fn);
        EXPECT_TRUE(r.exited) << r.err;
        return r.value;
    }
};

TEST_F(SnapshotOriginSandbox, TargetNames) {
    const auto out = sb().call([] {
        std::string text;
        // Only /volumeN with N of 1 or more gets /dev/mapper/volN-origin. /volume0, an iSCSI name
        // and a non-numeric suffix all give null, which the free is then handed.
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
    // Exactly one create ran. Its table, "0 49152 snapshot-origin /dev/sdq5", arrives on stdin,
    // not in argv.
    EXPECT_EQ(calls(), (std::vector<std::string>{"/sbin/dmsetup create vol3-origin | 0 " + kSectors +
                                                 " snapshot-origin /dev/sdq5\n"}));
    EXPECT_EQ(sb().read("/tmp/vspace_layer.status"),
              "/dev/sdq5=\"SPACE:/dev/sdq5,SNAPSHOT_ORG:/dev/mapper/vol3-origin,REFERENCE:/volume3\"\n");

    // The target now exists: a second create of the record runs nothing.
    struct stat st = sb().lstat("/dev/sdq5");
    // A block node with the volume's device number stands in for the target the create would have
    // made.
    sb().mknod("/dev/mapper/vol3-origin", S_IFBLK | 0600, st.st_rdev);
    EXPECT_EQ(call([] {
                  SPACE_INFO *s = volume("/dev/sdq5", "/volume3");
                  KESTVirtualSpaceInfoCheck(s);  // the field from the layer file
                  const int r = KESTSpaceSnapshotOriginCreate(s, "/dev/sdq5");
                  KESTSpaceInfoFree(s);
                  return r;
              }),
              0);
    // The create ran no dmsetup, so the log still holds only the first create.
    EXPECT_EQ(calls().size(), 1u);

    // Removal through the layer: by its name, the line goes.
    EXPECT_EQ(call([] {
                  SPACE_INFO *s = volume("/dev/sdq5", "/volume3");
                  const int r = KESTVirtualSpaceDelete(s, KEST_VSPACE_SNAPSHOT_ORG, nullptr, 0);
                  KESTSpaceInfoFree(s);
                  return r;
              }),
              0);
    // Delete removes the target by its name alone, with nothing on stdin, and clears the status
    // line.
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_EQ(calls()[1], "/sbin/dmsetup remove vol3-origin | ");
    EXPECT_EQ(sb().read("/tmp/vspace_layer.status"), "");
}

TEST_F(SnapshotOriginSandbox, AfterARebootTheTargetIsMadeAgain) {
    // The record says there is a target (from the layer file), the device
    // does not exist.
    EXPECT_EQ(call([] {
                  SPACE_INFO *s = volume("/dev/sdq5", "/volume3");
                  // The record names a target, but no device node exists for it, so create runs
                  // dmsetup again.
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
    // Every device here is refused before any dmsetup run: a regular file, a relative path, a
    // space or newline in the name, a missing node, or a block device whose size cannot be read.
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
                  // The stored target belongs to /volume4, not /volume3, so remove refuses, runs
                  // nothing and logs once.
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

// Each refusal and each failed dmsetup run is a failure with a code of its
// own, never what an earlier call left.
TEST_F(SnapshotOriginSandbox, FailuresSayWhy) {
    // Every dmsetup run exits 1, so each case that gets past its own checks fails as a child
    // failure.
    dmsetup("exit 1");
    struct Case {
        const char *what;
        const char *ref;
        const char *stored;  // the space's snapshot-origin field
        int op;              // 0 create, 1 remove, 2 size update
        int code;
    } cases[] = {
        {"create for a reference of no volume", "/share", "", 0, KLIB_ERR_INVALID_ARG},
        {"create that dmsetup refuses", "/volume3", "", 0, KLIB_ERR_CHILD_FAILED},
        {"remove of another volume's target", "/volume3", "/dev/mapper/vol4-origin", 1, KLIB_ERR_INVALID_ARG},
        {"remove that dmsetup refuses", "/volume3", "/dev/mapper/vol3-origin", 1, KLIB_ERR_CHILD_FAILED},
        {"resize for a reference of no volume", "/share", "/dev/mapper/vol3-origin", 2, KLIB_ERR_INVALID_ARG},
        {"resize that dmsetup refuses", "/volume3", "/dev/mapper/vol3-origin", 2, KLIB_ERR_CHILD_FAILED},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(call([&c] {
                      SPACE_INFO *s = volume("/dev/sdq5", c.ref);
                      kest::space_test::put(s->szSnapshotOrigin, c.stored);
                      // Seeds 0x7F00 before each case, so every expected code must be set by that
                      // case's own call.
                      KLIBCErrorSet(0x7F00);
                      const int r = c.op == 0   ? KESTSpaceSnapshotOriginCreate(s, "/dev/sdq5")
                                    : c.op == 1 ? KESTSpaceSnapshotOriginRemove(s)
                                                : KESTSpaceSnapshotOriginSizeUpdate(s, "/dev/sdq5");
                      KESTSpaceInfoFree(s);
                      return r == -1 ? KLIBCErrorGet() : 0;
                  }),
                  c.code)
            << c.what;
    }
    // PathFill with no list fails with the invalid-argument code.
    EXPECT_EQ(call([] {
                  KLIBCErrorSet(0x7F00);
                  return KESTSpaceSnapshotOriginPathFill(nullptr) == -1 ? KLIBCErrorGet() : 0;
              }),
              KLIB_ERR_INVALID_ARG);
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
        // The test fails only the named verb ($1 is the verb). The sequence stops at the first
        // failure, and a failed resume still counts as a failure.
        dmsetup(c.fails.empty() ? "" : "[ \"$1\" != " + c.fails + " ]");
        // Only the calls made after this point belong to the current case.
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
    // Three of the four cases fail, so there are three failure lines. Only the suspend case logs
    // the dmsetup command that failed.
    EXPECT_EQ(log_matching(sb(), "Update size of snapshot-origin of /dev/sdq5 fail\n").size(), 3u);
    EXPECT_EQ(log_matching(sb(), "  in executing: dmsetup suspend vol3-origin\n").size(), 1u);
}

TEST_F(SnapshotOriginSandbox, InitClearsLeftoversOncePerBoot) {
    // Init clears leftovers once, then writes a marker. A leftover that appears later in the same
    // boot survives.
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
    // A marker owned by uid 1000 is ignored and logged. The clean-up runs again and rewrites the
    // marker as root's.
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
    // The layer create clears the leftover before its own target exists, writes the marker and
    // runs exactly one dmsetup create.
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
    // Loads the recorded layer through the engine and checks that the device it reports is
    // /dev/mapper/vol3-origin.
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
    // The marker already exists, so this second load leaves vol7-origin in place.
    EXPECT_EQ(call(load), 0);
    EXPECT_TRUE(sb().exists("/dev/mapper/vol7-origin")) << "once per boot";
}

// The switch of the whole system: every volume of the map gets the layer or
// loses it, and the key says whether the layer is in use.
class SnapshotOriginSwitch : public SnapshotOriginSandbox {
protected:
    // The map holds two volumes, /dev/sdq5 (/volume3) and /dev/sdq6 (/volume4), each on its own 24
    // MiB image, with the enable key starting at no.
    void prepare_sandbox() override {
        SnapshotOriginSandbox::prepare_sandbox();
        namespace sm = kest::testing::space_map;
        sb().write("/etc.defaults/kestinfo.conf", std::string(sm::kPorts) + "supportsnapshot=\"yes\"\n");
        sb().write("/etc/kestinfo.conf", "enable_snapshot_origin=\"no\"\n");
        sb().raw_image("/dev/sdq6", kBytes);
        sb().write(sm::kPath, sm::file(sm::disk_space("/dev/sdq5", "/volume3") + sm::disk_space("/dev/sdq6", "/volume4")));
    }
    // Returns the enable_snapshot_origin value from /etc/kestinfo.conf.
    std::string key() {
        auto r = sb().call([] {
            char v[16] = "";
            KLIBCFileGetKeyValue("/etc/kestinfo.conf", "enable_snapshot_origin", v, sizeof v, 0);
            return print(v);
        });
        return r.out;
    }
    // The expected status line for one volume whose target is /dev/mapper/vol<n>-origin.
    static std::string line(const char *dev, const char *ref, int n) {
        return std::string(dev) + "=\"SPACE:" + dev + ",SNAPSHOT_ORG:/dev/mapper/vol" + std::to_string(n) +
               "-origin,REFERENCE:" + ref + "\"\n";
    }
    // The create each volume is expected to get: the target name in argv, and the 49152-sector
    // table on stdin.
    const std::string create3 = "/sbin/dmsetup create vol3-origin | 0 " + kSectors + " snapshot-origin /dev/sdq5\n";
    const std::string create4 = "/sbin/dmsetup create vol4-origin | 0 " + kSectors + " snapshot-origin /dev/sdq6\n";
};

TEST_F(SnapshotOriginSwitch, EnableGivesEveryVolumeItsTarget) {
    struct Case {
        const char *what;
        std::string fails;  // dmsetup fails for this target name
        int want;
        const char *key;
        std::string layers;
        std::vector<std::string> failed;  // the volumes logged
    };
    const Case cases[] = {
        {"all made", "", 0, "yes", line("/dev/sdq5", "/volume3", 3) + line("/dev/sdq6", "/volume4", 4), {}},
        {"one of two fails", "vol4-origin", 0, "yes", line("/dev/sdq5", "/volume3", 3), {"/dev/sdq6"}},
        {"every one fails", "*", -1, "no", "", {"/dev/sdq5", "/dev/sdq6"}},
    };
    std::size_t seen = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sb().write("/etc/kestinfo.conf", "enable_snapshot_origin=\"no\"\n");
        sb().write("/tmp/vspace_layer.status", "");
        // "*" fails every run. A name fails only the create whose second argument ($2) is that
        // target.
        dmsetup(c.fails.empty() ? "" : c.fails == "*" ? "exit 1" : "[ \"$2\" != " + c.fails + " ]");
        const std::size_t before = calls().size();
        (void)kest::appliance::log_texts_since(sb(), seen);
        EXPECT_EQ(call([] { return KESTSpaceSnapshotOriginEnable(); }), c.want);
        const auto all = calls();
        // Both creates are tried in every case, even when the first one fails.
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
                  (std::vector<std::string>{create3, create4}));
        // The key is set to yes unless every volume failed, and then enable returns -1.
        EXPECT_EQ(key(), c.key);
        EXPECT_EQ(sb().read("/tmp/vspace_layer.status"), c.layers);
        std::vector<std::string> logged;
        for (const std::string &t : kest::appliance::log_texts_since(sb(), seen))
            if (t.find("failed to create snapshot-origin on [") != std::string::npos) logged.push_back(t);
        ASSERT_EQ(logged.size(), c.failed.size());
        // Each failed volume logs one line, in map order, carrying code 0x8100.
        for (std::size_t i = 0; i < logged.size(); ++i)
            EXPECT_EQ(logged[i].rfind("space_snapshot_origin:N failed to create snapshot-origin on [" + c.failed[i] +
                                          "] [0x8100 ",
                                      0),
                      0u)
                << logged[i];
    }
}

TEST_F(SnapshotOriginSwitch, DisableTakesEveryTargetDownAndGoesOnPastFailures) {
    // Enable writes both status lines. The block nodes below then stand in for the targets it
    // would make.
    ASSERT_EQ(call([] { return KESTSpaceSnapshotOriginEnable(); }), 0);
    // The targets as the kernel would show them.
    const struct stat st = sb().lstat("/dev/sdq5");
    sb().mknod("/dev/mapper/vol3-origin", S_IFBLK | 0600, st.st_rdev);
    sb().mknod("/dev/mapper/vol4-origin", S_IFBLK | 0600, st.st_rdev);
    // Only the removal of vol3-origin fails.
    dmsetup("[ \"$2\" != vol3-origin ]");
    const std::size_t before = calls().size();
    // Disable returns 0 despite that failure, still removes vol4-origin and keeps vol3's status
    // line.
    EXPECT_EQ(call([] { return KESTSpaceSnapshotOriginDisable(); }), 0);
    const auto all = calls();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              (std::vector<std::string>{"/sbin/dmsetup remove vol3-origin | ", "/sbin/dmsetup remove vol4-origin | "}));
    EXPECT_EQ(sb().read("/tmp/vspace_layer.status"), line("/dev/sdq5", "/volume3", 3)) << "the failed one stays";
    EXPECT_EQ(log_matching(sb(), "failed to delete snapshot_origin on [/dev/sdq5] [0x8100 ").size(), 1u);
    EXPECT_TRUE(log_matching(sb(), "failed to delete snapshot_origin on [/dev/sdq6]").empty());

    // One space at a time: its failure is the caller's.
    EXPECT_EQ(call([] {
                  SPACE_INFO *s = volume("/dev/sdq5", "/volume3");
                  KESTVirtualSpaceInfoCheck(s);
                  const int r = KESTSpaceSnapshotOriginDisableOne(s);
                  KESTSpaceInfoFree(s);
                  return r;
              }),
              -1);
    dmsetup();
    EXPECT_EQ(call([] {
                  SPACE_INFO *s = volume("/dev/sdq5", "/volume3");
                  KESTVirtualSpaceInfoCheck(s);
                  const int r = KESTSpaceSnapshotOriginDisableOne(s);
                  KESTSpaceInfoFree(s);
                  return r;
              }),
              0);
    EXPECT_EQ(sb().read("/tmp/vspace_layer.status"), "");
    EXPECT_EQ(calls().back(), "/sbin/dmsetup remove vol3-origin | ");
}

TEST_F(SnapshotOriginSwitch, EnableOneMakesOnlyItsOwnTarget) {
    sb().write("/etc/kestinfo.conf", "enable_snapshot_origin=\"yes\"\n");
    // Only /volume4's target is made, and only its status line is written.
    EXPECT_EQ(call([] {
                  SPACE_INFO *s = volume("/dev/sdq6", "/volume4");
                  const int r = KESTSpaceSnapshotOriginEnableOne(s);
                  const bool filled = std::string(s->szSnapshotOrigin) == "/dev/mapper/vol4-origin";
                  KESTSpaceInfoFree(s);
                  return r == 0 && filled ? 0 : 1;
              }),
              0);
    EXPECT_EQ(calls(), (std::vector<std::string>{create4}));
    EXPECT_EQ(sb().read("/tmp/vspace_layer.status"), line("/dev/sdq6", "/volume4", 4));
    // Present already: refused by the layer, and said so.
    EXPECT_EQ(call([] {
                  SPACE_INFO *s = volume("/dev/sdq6", "/volume4");
                  const int r = KESTSpaceSnapshotOriginEnableOne(s);
                  KESTSpaceInfoFree(s);
                  return r;
              }),
              -1);
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_EQ(log_matching(sb(), "failed to create snapshot-origin on [/dev/sdq6] [0xC000 ").size(), 1u);
}

TEST_F(SnapshotOriginSwitch, PathFillTakesOnlyVolumesWhoseTargetIsABlockDevice) {
    const struct stat st = sb().lstat("/dev/sdq5");
    sb().mknod("/dev/mapper/vol3-origin", S_IFBLK | 0600, st.st_rdev);
    sb().write("/dev/mapper/vol4-origin", "");  // a leftover file, no target
    sb().mknod("/dev/mapper/vol5-origin", S_IFBLK | 0600, st.st_rdev);
    // Only /volume3 gets its path. /volume4's target is a regular file, the iSCSI space is skipped
    // even though vol5-origin exists, and /volume0 has no target name.
    auto r = sb().call([] {
        SPACE_INFO *a = volume("/dev/sdq5", "/volume3");
        SPACE_INFO *b = volume("/dev/sdq6", "/volume4");
        SPACE_INFO *c = kest::space_test::space("/dev/vg1/iscsi_0", "/volume5", KEST_SPACE_TYPE_ISCSI);
        SPACE_INFO *d = volume("/dev/sdq7", "/volume0");
        a->next = b;
        b->next = c;
        c->next = d;
        const int rc = KESTSpaceSnapshotOriginPathFill(a);
        std::string text = std::to_string(rc);
        for (SPACE_INFO *s = a; s; s = s->next) text += std::string(" [") + s->szSnapshotOrigin + "]";
        KESTSpaceInfoFree(a);
        return print(text + " " + std::to_string(KESTSpaceSnapshotOriginPathFill(nullptr)));
    });
    EXPECT_EQ(r.out, "0 [/dev/mapper/vol3-origin] [] [] [] -1");
}

// The engine's online resize through the system's own table: the target is
// reloaded on the device below with its new size; the cache row cannot
// resize, so nothing runs for it.
TEST_F(SnapshotOriginSandbox, EngineResizeReloadsTheTargetOnTheDeviceBelow) {
    // resize(mask) builds a sandbox closure. Its hash holds the same fields as a status line, and
    // on success the closure prints the device the resize reports.
    auto resize = [](int mask) {
        return [mask] {
            SPACE_INFO *s = volume("/dev/sdq5", "/volume3");
            kest::space_test::put(s->szSnapshotOrigin, "/dev/mapper/vol3-origin");
            KLIB_SZ_HASH *h = KLIBCSzHashAlloc(1024);
            KLIBCSzHashSetValue(&h, "SPACE", "/dev/sdq5");
            KLIBCSzHashSetValue(&h, "SNAPSHOT_ORG", "/dev/mapper/vol3-origin");
            KLIBCSzHashSetValue(&h, "REFERENCE", "/volume3");
            char out[KEST_VSPACE_DEVICE_SIZE] = "";
            const int r = KESTVirtualSpaceImplResize(s, mask, h, out, sizeof out);
            KLIBCSzHashFree(h);
            KESTSpaceInfoFree(s);
            return r == 0 ? print(out) : r;
        };
    };
    // The resize reloads the table on /dev/sdq5 at its size, then suspends and resumes. It reports
    // the target as the resulting device.
    auto r = sb().call(resize(KEST_VSPACE_SNAPSHOT_ORG));
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(r.out, "/dev/mapper/vol3-origin");
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "/sbin/dmsetup reload vol3-origin | 0 " + kSectors + " snapshot-origin /dev/sdq5\n",
                           "/sbin/dmsetup suspend vol3-origin | ", "/sbin/dmsetup resume vol3-origin | "}));
    // The flash-cache row fails with -1 and runs no dmsetup, so the log still holds three calls.
    EXPECT_EQ(call(resize(KEST_VSPACE_FCACHE)), -1);
    EXPECT_EQ(calls().size(), 3u);
}
