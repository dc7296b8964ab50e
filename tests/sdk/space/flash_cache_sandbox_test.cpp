// The flash-cache row through a stand-in library that keeps configurations
// and caches in sandbox files: the largest cache on sparse loop images and
// the memory limit, the lifecycle of a cache, the may-do rules.
#include <unistd.h>

#include <string>

#include "kestcore.h"
#include "sandbox_fixture.hpp"
#include "space/space_internal.h"
#include "space_fixture.hpp"
#include "space_map_fixture.hpp"

using kest::appliance::SandboxTest;

namespace {

using kest::space_test::print;

// One gibibyte (2^30 bytes), the unit the images are sized in; 10 * kGB / 1024 turns a size in
// bytes into the KB figure the size query reports.
constexpr unsigned long long kGB = 1ull << 30;
const char kConfig[] = "SSD-1|/dev/sdr|/dev/sdq5|/dev/sdq5|/volume2\n";

// Builds a fresh SPACE_INFO for /dev/sdq5 mounted as /volume2 and marks it single-disk. Each
// caller frees it with KESTSpaceInfoFree inside the same sandbox call.
SPACE_INFO *volume() {
    SPACE_INFO *s = kest::space_test::space("/dev/sdq5", "/volume2", KEST_SPACE_TYPE_VOLUME);
    s->deviceType = KEST_SPACE_DEV_SINGLE_DISK;
    return s;
}

}  // namespace

class FlashCacheSandbox : public SandboxTest {
protected:
    // Turns SSD cache on with a 2 GB limit, and backs the cache space (10 GB) and the volume (100
    // GB) with raw images. Only the size query reads these images.
    void prepare_sandbox() override {
        sb().mkdir("/etc/space");
        sb().write("/etc.defaults/kestinfo.conf", "support_ssd_cache=\"yes\"\nmax_cache_gb=\"2\"\n");
        sb().raw_image("/dev/sdr", 10 * kGB);    // the SSD-cache space
        sb().raw_image("/dev/sdq5", 100 * kGB);  // the volume
    }
    void library() { sb().write("/lib/libkestflashcache.so", kest::testing::read_file(KEST_FCACHE_STANDIN_LIB), 0755); }
    std::string calls() {
        const std::string path = "/tmp/fcache-standin.calls";
        std::string out = sb().exists(path) ? sb().read(path) : "";
        if (sb().exists(path)) sb().remove(path);
        return out;
    }
    // Runs the size query in the sandbox and returns what it printed, as a decimal string.
    std::string max_size() {
        return sb().call([] { return print(std::to_string(kest::sdk::space::flash_cache_max_size_get("/dev/sdr", "/dev/sdq5"))); }).out;
    }
};

// The limit is 2 GB, which is 2 * 2^30 / 1024 = 2097152 in the KB units the query returns. That is
// the answer whenever memory is not the tighter bound.
TEST_F(FlashCacheSandbox, LargestCache) {
    // Without the library the memory check is skipped.
    EXPECT_EQ(max_size(), "2097152");
    library();
    // MemFree + Buffers + Cached comes to 3000000 + 1000 + 2000 = 3003000 kB. The second call of
    // the expected log is built from that sum.
    sb().proc_file("meminfo", "MemTotal: 4000000 kB\nMemFree: 3000000 kB\nBuffers: 1000 kB\nCached: 2000 kB\n");
    sb().write("/tmp/fcache-standin.conf", "ram_need=1000000\ncount=1\n");
    EXPECT_EQ(max_size(), "2097152") << "ample memory";
    // RamNeedGet gets the 2 GB limit in bytes (2147483648). With no mem_for_cache_factor key,
    // CountByMemSize gets the free-memory sum in bytes divided by 4: 3003000 * 1024 / 4.
    EXPECT_EQ(calls(), "RamNeedGet 2147483648 4096 0 0\nCountByMemSize " + std::to_string(3003000ull * 1024 / 4) + "\n");
    // Little free memory: the size the library says that memory carries.
    sb().proc_file("meminfo", "MemTotal: 4000000 kB\nMemFree: 1000 kB\nBuffers: 0 kB\nCached: 0 kB\n");
    // This replaces the whole file, so support_ssd_cache is gone; the query still answers. The
    // factor of 2 changes the divisor used on the free-memory figure.
    sb().write("/etc.defaults/kestinfo.conf", "max_cache_gb=\"2\"\nmem_for_cache_factor=\"2\"\n");
    sb().write("/tmp/fcache-standin.conf", "ram_need=1000000\ncount=1048576\n");
    EXPECT_EQ(max_size(), "1024");
    // Only 1000 kB is free, and the factor is 2, so CountByMemSize gets 1000 * 1024 / 2 = 512000.
    EXPECT_EQ(calls(), "RamNeedGet 2147483648 4096 0 0\nCountByMemSize 512000\n");
    // No limit configured: the smaller device.
    sb().write("/etc.defaults/kestinfo.conf", "mem_for_cache_factor=\"0\"\n");
    sb().write("/tmp/fcache-standin.conf", "ram_need=0\n");
    EXPECT_EQ(max_size(), std::to_string(10 * kGB / 1024));
}

TEST_F(FlashCacheSandbox, Lifecycle) {
    library();
    sb().write("/tmp/fcache-standin.conf", "device=/dev/mapper/cachedev2\n");
    // engine(op) runs one step in a fresh sandbox call: 0 creates through the engine, 1 unloads
    // and 2 deletes through the flash-cache row's own callbacks. -9 is returned only for an op
    // number it does not handle.
    auto engine = [&](int op) {
        return sb()
            .call([op] {
                SPACE_INFO *s = volume();
                const VSPACE_IMPLEMENT *row = KESTVirtualSpaceImplFind(KEST_VSPACE_FCACHE);
                const VSPACE_OP_ARGS dev{"/dev/mapper/cachedev2", s, nullptr};
                int r = -9;
                if (op == 0) r = KESTVirtualSpaceCreate(s, KEST_VSPACE_FCACHE, nullptr, nullptr, 0);
                if (op == 1) r = row->unload(&dev);
                if (op == 2) r = row->del(&dev);
                KESTSpaceInfoFree(s);
                return r;
            })
            .value;
    };
    // No configuration for the volume: nothing is made.
    EXPECT_EQ(engine(0), 0);
    // With no stored configuration, create still returns 0 but never calls Create and writes no
    // layer status.
    EXPECT_EQ(calls().find("Create"), std::string::npos);
    EXPECT_FALSE(sb().exists("/tmp/vspace_layer.status"));

    // Stores the volume's configuration, so the next create finds it through ConfSearch by
    // reference.
    sb().write("/tmp/fcache-standin.configs", kConfig);
    EXPECT_EQ(engine(0), 0);
    const std::string made = calls();
    EXPECT_NE(made.find("ConfSearch 5:/volume2\n"), std::string::npos) << made;
    // Create gets the SSD device, the volume, 0 and 2097152, the largest size under the 2 GB
    // limit. ConfigSet then follows immediately.
    EXPECT_NE(made.find("Create /dev/sdr /dev/sdq5 0 2097152\nConfigSet /dev/sdq5 /volume2\n"), std::string::npos) << made;
    // The status line stacks the layers from the bottom up: the volume's device, then the cache
    // device, then the reference.
    EXPECT_EQ(sb().read("/tmp/vspace_layer.status"),
              "/dev/sdq5=\"SPACE:/dev/sdq5,FCACHE:/dev/mapper/cachedev2,REFERENCE:/volume2\"\n");

    // Unloading keeps the configuration.
    EXPECT_EQ(engine(1), 0);
    // Unload deletes the cache but asks the library to keep the configuration, and the configs
    // file is left exactly as it was.
    EXPECT_EQ(calls(), "Delete /dev/mapper/cachedev2 keeping config\n");
    EXPECT_EQ(sb().read("/tmp/fcache-standin.configs"), kConfig);

    // Deleting takes the cache, the SSD-cache space (none is mapped here)
    // and the configuration.
    sb().write("/tmp/fcache-standin.caches", "/dev/mapper/cachedev2|/dev/sdr\n");
    EXPECT_EQ(engine(2), 0);
    // Delete reads the cache status first, deletes with that status, then removes the
    // configuration by the volume's reference.
    EXPECT_EQ(calls(), "StatGet 6:/dev/mapper/cachedev2\nDelete /dev/mapper/cachedev2 with status\nConfigDelete 5:/volume2\n");
    EXPECT_EQ(sb().read("/tmp/fcache-standin.configs"), "");
}

// set=-1 makes ConfigSet fail. Create then returns -1, deletes the cache right after the failed
// ConfigSet and writes no layer status.
TEST_F(FlashCacheSandbox, ACacheWhoseConfigurationCannotBeStoredGoes) {
    library();
    sb().write("/tmp/fcache-standin.configs", kConfig);
    sb().write("/tmp/fcache-standin.conf", "set=-1\n");
    auto r = sb().call([] {
        SPACE_INFO *s = volume();
        const int rc = KESTVirtualSpaceCreate(s, KEST_VSPACE_FCACHE, nullptr, nullptr, 0);
        KESTSpaceInfoFree(s);
        return rc;
    });
    EXPECT_EQ(r.value, -1);
    const std::string made = calls();
    EXPECT_NE(made.find("ConfigSet /dev/sdq5 /volume2\nDelete /dev/mapper/cachedev keeping config\n"), std::string::npos)
        << made;
    EXPECT_FALSE(sb().exists("/tmp/vspace_layer.status"));
}

// Each row gives a space type, an action, flags, whether a configuration is passed and the
// expected answer. The same space type and action can flip with the flags or with the
// configuration.
TEST_F(FlashCacheSandbox, MayDo) {
    struct Case {
        int space_type, action, flags;
        bool config;
        int want;
    } cases[] = {
        {KEST_SPACE_TYPE_ISCSI, 2, 0, false, 0}, {KEST_SPACE_TYPE_ISCSI, 2, 1, false, 1},
        {KEST_SPACE_TYPE_VOLUME, 2, 0, true, 1}, {KEST_SPACE_TYPE_VOLUME, 4, 0, false, 0},
        {KEST_SPACE_TYPE_VOLUME, 3, 0, false, 1}, {KEST_SPACE_TYPE_POOL, 3, 1, true, 0},
    };
    // dummy only supplies a non-null address for the rows that pass a configuration.
    int dummy = 0;
    for (const Case &c : cases) {
        const VSPACE_CAN_DO_ARGS a{c.space_type, c.config ? &dummy : nullptr, c.action, c.flags};
        EXPECT_EQ(kest::sdk::space::flash_cache_can_do(&a), c.want) << c.space_type << " " << c.action;
    }
}

TEST_F(FlashCacheSandbox, ChangeEditsThisSpacesConfigurationOnly) {
    library();
    // Another volume's configuration shares the file, and every change below must leave its line
    // untouched.
    const std::string other = "SSD-0|/dev/sds|u-md1|/dev/md1|/volume1\n";
    sb().write("/tmp/fcache-standin.configs", other + kConfig);
    // The lambda copies the strings into std::string values that the sandbox closure captures by
    // value. A null argument stays null instead of becoming an empty string.
    auto change = [&](int flags, const char *ref, const char *old_uuid, const char *new_uuid) {
        const std::string r = ref ? ref : "", o = old_uuid ? old_uuid : "", n = new_uuid ? new_uuid : "";
        return sb()
            .call([=] {
                SPACE_INFO *s = volume();
                const VSPACE_CHANGE_ARGS a{flags, s, old_uuid ? o.c_str() : nullptr, new_uuid ? n.c_str() : nullptr,
                                           ref ? r.c_str() : nullptr};
                const int rc = KESTVirtualSpaceImplFind(KEST_VSPACE_FCACHE)->change(&a);
                KESTSpaceInfoFree(s);
                return rc;
            })
            .value;
    };
    // Flag 1 asks for a new reference, so calling it without one fails with -1.
    EXPECT_EQ(change(1, nullptr, nullptr, nullptr), -1) << "a new reference needs one";
    EXPECT_EQ(change(4, nullptr, nullptr, nullptr), 0) << "nothing this layer follows";
    // Only the last field of this volume's line changes, from /volume2 to /volume5.
    EXPECT_EQ(change(1, "/volume5", nullptr, nullptr), 0);
    EXPECT_EQ(sb().read("/tmp/fcache-standin.configs"), other + "SSD-1|/dev/sdr|/dev/sdq5|/dev/sdq5|/volume5\n");
    // The array's UUID changed: stored under the new one, the old one gone.
    sb().write("/tmp/fcache-standin.configs", other + kConfig);
    // Clears the call log so the check at the end sees only this change's calls.
    calls();
    // Flag 2 replaces the stored UUID field /dev/sdq5 with u-new. The log shows ConfigSet for the
    // new entry first, then ConfigDelete of the old one.
    EXPECT_EQ(change(2, nullptr, "/dev/sdq5", "u-new"), 0);
    EXPECT_EQ(sb().read("/tmp/fcache-standin.configs"), other + "SSD-1|/dev/sdr|u-new|/dev/sdq5|/volume2\n");
    EXPECT_NE(calls().find("ConfigSet /dev/sdq5 /volume2\nConfigDelete 2:/dev/sdq5\n"), std::string::npos);
}

TEST_F(FlashCacheSandbox, ConfigFix) {
    library();
    const std::string config = "SSD-1|/dev/md4|u-md2|/dev/md2|/volume2\n";
    sb().write("/tmp/fcache-standin.configs", config);
    // Runs configFix in the sandbox, checks that the child exited normally and returns the
    // function's result.
    auto fix = [&] {
        auto r = sb().call([] { return KESTVirtualSpaceImplFind(KEST_VSPACE_FCACHE)->configFix(); });
        EXPECT_TRUE(r.exited) << r.err;
        return r.value;
    };
    // No map: every space would look gone, so nothing is judged.
    EXPECT_EQ(fix(), 1);
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(sb().read("/tmp/fcache-standin.configs"), config);

    // With a map whose spaces tell no UUID: the configuration's SSD-cache
    // space is not found, so the configuration goes; the SSD-cache spaces
    // themselves stay, since nobody said they have no configuration.
    namespace sm = kest::testing::space_map;
    // The map holds an SSD-cache space with an empty device and reference, plus the disk space for
    // /dev/sdq5 and /volume2.
    sb().write(sm::kPath,
               sm::file("<space path=\"/dev/sdr\" reference=\"@ssd_cache\" ><device></device><reference></reference>"
                        "</space>\n" +
                        sm::disk_space("/dev/sdq5", "/volume2")));
    // The fix reads every configuration, deletes SSD-1 and logs that the UUID of /dev/sdr could
    // not be found. It logs nothing about the SSD-cache space itself.
    EXPECT_EQ(fix(), 0);
    EXPECT_EQ(sb().read("/tmp/fcache-standin.configs"), "");
    EXPECT_EQ(calls(), "ConfigGet all\nConfigDelete 1:SSD-1\n");
    EXPECT_FALSE(kest::appliance::log_matching(sb(), "Failed to get UUID for space [/dev/sdr]").empty());
    EXPECT_TRUE(kest::appliance::log_matching(sb(), "ssd cache space").empty());
}
