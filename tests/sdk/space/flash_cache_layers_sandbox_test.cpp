// The flash-cache layer against spaces the map holds: the load that brings
// back an unloaded cache, the clean-up of configurations whose spaces moved,
// and the SSD-cache space's block following an array's new UUID.

#include <unistd.h>

#include <string>

#include "../lvm/lvm_fixture.hpp"
#include "../raid/raid_fixture.hpp"
#include "kestcore.h"
#include "platform/layer_libs.h"
#include "sandbox_fixture.hpp"
#include "space_fixture.hpp"
#include "space_map_fixture.hpp"

using kest::appliance::log_matching;
using kest::appliance::SandboxTest;
namespace sm = kest::testing::space_map;
namespace rt = kest::raid_test;

namespace {

using kest::space_test::print;

// 2^30 bytes.
constexpr unsigned long long kGB = 1ull << 30;

// An SSD-cache space on an array of the uuid given.
std::string ssd_space(const std::string &dev, const std::string &uuid) {
    // A space at dev that references "@ssd_cache", on a raid1 array with the given UUID; the map
    // locates SSD-cache spaces by that UUID.
    return "<space path=\"" + dev + "\" reference=\"@ssd_cache\" ><device><raid path=\"" + dev + "\" uuid=\"" + uuid +
           "\" level=\"raid1\"></raid></device><reference></reference></space>\n";
}

// A single-disk volume space. The caller frees it with KESTSpaceInfoFree.
SPACE_INFO *volume(const char *path, const char *ref) {
    SPACE_INFO *s = kest::space_test::space(path, ref, KEST_SPACE_TYPE_VOLUME);
    s->deviceType = KEST_SPACE_DEV_SINGLE_DISK;
    return s;
}

}  // namespace

class FlashCacheLayerSandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().mkdir("/etc/space");
        kest::lvm_test::model(sb());
        // Turns SSD cache support on with a 2 GB limit, which sets the size passed to Create
        // below.
        sb().write("/etc.defaults/kestinfo.conf", std::string(sm::kPorts) +
                                                      "support_ssd_cache=\"yes\"\nmax_cache_gb=\"2\"\n");
        sb().write("/lib/libkestflashcache.so", kest::testing::read_file(KEST_FCACHE_STANDIN_LIB), 0755);
        sb().raw_image("/dev/sdq5", 100 * kGB);
        // md2 and md3 hold volumes, md4 to md6 SSD caches, as the map says.
        arrays_ = std::make_unique<rt::MdArrays>(sb());
        for (int md = 2; md <= 6; ++md) {
            rt::PlayedArray a;
            a.info = rt::array_info(1, 1);
            a.bytes = 10 * kGB;
            a.minor = static_cast<unsigned>(md);
            // md2 to md6 get members sda5 to sde5; for example md4 gives 'a' + 2 = 'c', so sdc5,
            // the disk whose block the UUID test writes.
            const std::string member = std::string("sd") + static_cast<char>('a' + md - 2) + "5";
            rt::sysfs_member(sb(), md, member, "in_sync", "0");
            sb().raw_image("/dev/" + member, 1u << 20);
            sb().raw_image("/dev/" + member.substr(0, 3), 1u << 20);  // where its block goes
            arrays_->add("/dev/md" + std::to_string(md), a);
        }
        arrays_->start();
    }
    // arrays_ is destroyed while the sandbox it was built on still exists.
    void TearDown() override {
        arrays_.reset();
        SandboxTest::TearDown();
    }
    std::unique_ptr<rt::MdArrays> arrays_;
    std::string calls() {
        const std::string path = "/tmp/fcache-standin.calls";
        std::string out = sb().exists(path) ? sb().read(path) : "";
        if (sb().exists(path)) sb().remove(path);
        return out;
    }
    std::string configs() { return sb().read("/tmp/fcache-standin.configs"); }
    // Runs the layer's configFix in a forked call and returns its result, flagging a child that
    // did not exit.
    int fix() {
        auto r = sb().call([] { return KESTVirtualSpaceImplFind(KEST_VSPACE_FCACHE)->configFix(); });
        EXPECT_TRUE(r.exited) << r.err;
        return r.value;
    }
};

// After an unload the layer's load makes the cache again on the SSD-cache
// space of the configuration's UUID, without storing the configuration.
TEST_F(FlashCacheLayerSandbox, LoadRecreatesTheUnloadedCache) {
    sb().write(sm::kPath, sm::file(ssd_space("/dev/md5", "U5") + ssd_space("/dev/md4", "U4") +
                                   sm::disk_space("/dev/sdq5", "/volume2")));
    sb().write("/tmp/fcache-standin.conf", "device=/dev/mapper/cachedev2\n");
    auto load = [&] {
        return sb().call([] {
            SPACE_INFO *s = volume("/dev/sdq5", "/volume2");
            void *all = KESTVirtualSpaceImplConfigGet(KEST_VSPACE_FCACHE);
            const VSPACE_SEARCH_ARGS which{s, all};
            void *mine = KESTVirtualSpaceImplConfSearch(KEST_VSPACE_FCACHE, &which);
            // Passed by address because the load may replace the hash; FCACHE is read after the
            // load.
            KLIB_SZ_HASH *h = KLIBCSzHashAlloc(1024);
            char dev[128] = "";
            const int rc = KESTVirtualSpaceImplLayerLoad(KEST_VSPACE_FCACHE, s, "/dev/sdq5", mine, &h, dev, sizeof dev);
            const char *v = KLIBCSzHashGetValue(h, "FCACHE");
            const std::string fc = v ? v : "";
            KLIBCSzHashFree(h);
            KESTVirtualSpaceImplConfigFree(KEST_VSPACE_FCACHE, all);
            KESTSpaceInfoFree(s);
            // One line carries the return code, the device and the FCACHE value, so a single
            // comparison checks all three.
            return print(std::to_string(rc) + " " + dev + " " + fc);
        });
    };
    const std::string config = "U4|/dev/md4|/dev/sdq5|/dev/sdq5|/volume2\n";
    sb().write("/tmp/fcache-standin.configs", config);
    auto r = load();
    EXPECT_EQ(r.out, "0 /dev/mapper/cachedev2 /dev/mapper/cachedev2") << r.err;
    const std::string made = calls();
    // The cache goes on md4, whose UUID U4 matches the configuration, not on md5. 2097152 is 2 ×
    // 1024 × 1024, the 2 GB limit in KiB.
    EXPECT_NE(made.find("Create /dev/md4 /dev/sdq5 0 2097152\n"), std::string::npos) << made;
    EXPECT_EQ(made.find("ConfigSet"), std::string::npos) << made;
    EXPECT_EQ(configs(), config);
    EXPECT_EQ(sb().read("/tmp/fcache-standin.caches"), "/dev/mapper/cachedev2|/dev/md4\n");

    // A configuration whose SSD-cache space is gone: no cache.
    sb().remove("/tmp/fcache-standin.caches");
    // No space in the map has UUID U9.
    sb().write("/tmp/fcache-standin.configs", "U9|/dev/md4|/dev/sdq5|/dev/sdq5|/volume2\n");
    r = load();
    EXPECT_EQ(r.out.substr(0, 3), "-1 ") << r.err;
    EXPECT_EQ(calls().find("Create"), std::string::npos);
    EXPECT_FALSE(sb().exists("/tmp/fcache-standin.caches"));
    EXPECT_FALSE(log_matching(sb(), "No SSD Cache space found, UUID: U9").empty());
}

// The clean-up follows a space found under its UUID at another path.
TEST_F(FlashCacheLayerSandbox, ConfigFixFollowsSpacesThatMoved) {
    // Configuration rows are cache UUID, cache path, volume UUID, volume path, reference.
    // configFix returns 1 when nothing changed and 0 when it rewrote the row.
    struct Case {
        const char *what;
        std::string map, want;
        int result;
    } cases[] = {
        {"unchanged", ssd_space("/dev/md4", "U4") + sm::raid_space("/dev/md2", "/volume2", "U2"),
         "U4|/dev/md4|U2|/dev/md2|/volume2\n", 1},
        {"cache re-created", ssd_space("/dev/md5", "U4") + sm::raid_space("/dev/md2", "/volume2", "U2"),
         "U4|/dev/md5|U2|/dev/md2|/volume2\n", 0},
        {"volume moved", ssd_space("/dev/md4", "U4") + sm::raid_space("/dev/md3", "/volume3", "U2"),
         "U4|/dev/md4|U2|/dev/md3|/volume3\n", 0},
        {"both moved", ssd_space("/dev/md6", "U4") + sm::raid_space("/dev/md3", "/volume3", "U2"),
         "U4|/dev/md6|U2|/dev/md3|/volume3\n", 0},
    };
    for (const Case &c : cases) {
        // Reset on each case because the previous case rewrote the row.
        sb().write("/tmp/fcache-standin.configs", "U4|/dev/md4|U2|/dev/md2|/volume2\n");
        sb().write(sm::kPath, sm::file(c.map));
        EXPECT_EQ(fix(), c.result) << c.what;
        EXPECT_EQ(configs(), c.want) << c.what;
        // Moved rows are rewritten in place, never deleted.
        EXPECT_EQ(calls().find("ConfigDelete"), std::string::npos) << c.what;
    }
}

// An array's new UUID reaches the block on the SSD-cache space's disks and
// the configuration, which is stored under it alone.
TEST_F(FlashCacheLayerSandbox, NewArrayUuidReachesTheSSDBlock) {
    sb().write(sm::kPath, sm::file(ssd_space("/dev/md4", "U4") + sm::raid_space("/dev/md2", "/volume2", "U2")));
    sb().write("/tmp/vspace_layer.status",
               "/dev/md2=\"SPACE:/dev/md2,FCACHE:/dev/mapper/cachedev2,REFERENCE:/volume2\"\n");
    sb().write("/tmp/fcache-standin.caches", "/dev/mapper/cachedev2|/dev/md4\n");
    sb().write("/tmp/fcache-standin.configs", "U4|/dev/md4|U2|/dev/md2|/volume2\n");
    auto r = sb().call([] {
        KEST_BLOCK *k = KESTSpaceBlockAlloc();
        KESTSpaceBlockReset(k);
        k->type = KEST_SPACE_TYPE_SSD_CACHE;
        kest::space_test::put(k->szReference, "U2");
        kest::space_test::put(k->szDescription, "the cache");
        KLIB_SZ_LIST *m = KLIBCSzListAlloc(512);
        KLIBCSzListPush(&m, "/dev/sdc5");
        // Writes a block referencing U2 on sdc5, the member of md4 that holds the SSD-cache space.
        const int rc = KESTSpaceDiskBlockSet(m, k);
        SPACE_INFO *s = kest::space_test::space("/dev/md2", "/volume2", KEST_SPACE_TYPE_VOLUME);
        // A RAID UUID change on the md2 volume from U2 to U7.
        const VSPACE_CHANGE_ARGS a{KEST_VSPACE_CHANGE_RAID_UUID, s, "U2", "U7", nullptr};
        const int changed = KESTVirtualSpaceImplFind(KEST_VSPACE_FCACHE)->change(&a);
        KESTSpaceBlockReset(k);
        // Read back from the whole disk /dev/sdc, where the block written through sdc5 lands.
        const int got = KESTSpaceDiskBlockGet("/dev/sdc", k);
        const std::string t = std::to_string(rc) + " " + std::to_string(changed) + " " + std::to_string(got) + " " +
                              k->szReference + " " +
                              k->szDescription;
        KESTSpaceInfoFree(s);
        KLIBCSzListFree(m);
        KESTSpaceBlockFree(k);
        return print(t);
    });
    // The block keeps its description and now references U7; the change and the set both return 0.
    EXPECT_EQ(r.out, "0 0 1 U7 the cache") << r.err;
    EXPECT_EQ(configs(), "U4|/dev/md4|U7|/dev/md2|/volume2\n");
    const std::string made = calls();
    EXPECT_NE(made.find("StatGet 6:/dev/mapper/cachedev2\n"), std::string::npos) << made;
    // The row is stored under the new volume UUID before the old U2 entry is deleted, leaving one
    // row.
    EXPECT_NE(made.find("ConfigSet /dev/md2 /volume2\nConfigDelete 2:U2\n"), std::string::npos) << made;
    EXPECT_TRUE(log_matching(sb(), "SSD kestblock").empty());
}
