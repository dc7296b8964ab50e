// The layer engine over a table of recording layers: which layers come down
// and back around a change, the line it leaves, the rule table of the
// may-do test and what a failure part-way brings back.
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "kestcore.h"
#include "sandbox_fixture.hpp"
#include "space/space_internal.h"
#include "space_fixture.hpp"
#include "vspace_fake_layers.hpp"

using kest::appliance::SandboxTest;
using kest::sdk::space::impl_table_set;

namespace {

using kest::space_test::print;

// A volume whose UUID is its path (a single disk's partition).
SPACE_INFO *volume() {
    SPACE_INFO *s = kest::space_test::space("/dev/sdq5", "/volume2", KEST_SPACE_TYPE_VOLUME);
    s->deviceType = KEST_SPACE_DEV_SINGLE_DISK;
    return s;
}

const char kKey[] = "/dev/sdq5";

// A failure that sets no code of its own: only the result counts.
std::string any_error(std::string out) {
    // The engine's output always has a space after the result code, so the four characters after
    // the first space are the error field. For example, "-1 8100 mount=" becomes "-1 .... mount=".
    const std::size_t at = out.find(' ') + 1;
    return out.replace(at, 4, "....");
}

}  // namespace

class VSpaceEngineSandbox : public SandboxTest {
protected:
    // Every test starts with /etc/space present; ALayerWhoseLineCannotBeWrittenIsDeletedAgain
    // removes it so that writing the line fails.
    void prepare_sandbox() override {
        sb().mkdir("/etc/space");
    }
    // The status line is SPACE first, then the items, then REFERENCE, so each item must end with a
    // comma. For example, layers("FCACHE:/dev/mapper/fc,") writes
    // /dev/sdq5="SPACE:/dev/sdq5,FCACHE:/dev/mapper/fc,REFERENCE:/volume2".
    void layers(const std::string &items) {
        sb().write("/tmp/vspace_layer.status",
                   std::string(kKey) + "=\"SPACE:/dev/sdq5," + items + "REFERENCE:/volume2\"\n");
    }
    // "(none)" stands for an absent file and "" for a file that exists but is empty. The tests
    // expect "" after the last layer is deleted and "(none)" when the file was removed and nothing
    // was written.
    std::string line() { return sb().exists("/tmp/vspace_layer.status") ? sb().read("/tmp/vspace_layer.status") : "(none)"; }
    // Runs fn with the recording table; prints its result, the error (----
    // for a result of ok: the error state means nothing after a success)
    // and the calls.
    std::string engine(const std::function<int(SPACE_INFO *)> &fn, const std::set<std::string> &fail = {},
                       int ok = 0) {
        // The table, the failure set and the call log are set inside the sandboxed call, before fn
        // runs. fail names calls by verb and layer, as in "delete HA", and the recorded calls add
        // the device they were given.
        auto r = sb().call([&] {
            impl_table_set(kTable);
            g_fail = fail;
            g_calls.clear();
            SPACE_INFO *s = volume();
            // Clearing the error first keeps a code left by an earlier call out of this result, so
            // a failure that sets no code shows as 0000.
            KLIBCErrorSet(0);
            const int rc = fn(s);
            char err[16];
            std::snprintf(err, sizeof err, "%04X", static_cast<unsigned>(KLIBCErrorGet()));
            // The result is compared with ok rather than 0. MayDoRules passes 99, which its
            // encoded results never equal, so the error field is printed even for allowed actions.
            if (rc == ok) std::snprintf(err, sizeof err, "----");
            // The output is "<rc> <error> mount=<mount path>", then one line per recorded call.
            // Tests compare this whole string.
            print(std::to_string(rc) + " " + err + " mount=" + s->szMountPath + "\n" + g_calls);
            KESTSpaceInfoFree(s);
            return 0;
        });
        EXPECT_TRUE(r.exited) << r.err;
        return r.out;
    }
};

TEST_F(VSpaceEngineSandbox, CacheOverSnapshotOriginLeavesTheOriginLoaded) {
    // The origin is already the top layer, so the cache is created on its device and nothing has
    // to come down. The mount path becomes the cache's device.
    layers("SNAPSHOT_ORG:/dev/mapper/so,");
    char out[128];
    EXPECT_EQ(engine([&](SPACE_INFO *s) { return KESTVirtualSpaceCreate(s, KEST_VSPACE_FCACHE, nullptr, out, sizeof out); }),
              "0 ---- mount=/dev/mapper/fc\n"
              "create FCACHE /dev/mapper/so\n");
    EXPECT_EQ(line(), "/dev/sdq5=\"SPACE:/dev/sdq5,SNAPSHOT_ORG:/dev/mapper/so,FCACHE:/dev/mapper/fc,REFERENCE:/volume2\"\n");
}

TEST_F(VSpaceEngineSandbox, SnapshotOriginUnderCacheTakesTheCacheDownAndBack) {
    // The new layer goes under the cache: the cache is unloaded, the origin is created on the
    // space's own device, and the cache is reloaded on the origin's device. The origin then sits
    // before FCACHE in the line.
    layers("FCACHE:/dev/mapper/fc,");
    EXPECT_EQ(engine([](SPACE_INFO *s) { return KESTVirtualSpaceCreate(s, KEST_VSPACE_SNAPSHOT_ORG, nullptr, nullptr, 0); }),
              "0 ---- mount=/dev/mapper/fc\n"
              "unload FCACHE /dev/mapper/fc\n"
              "create SNAPSHOT_ORG /dev/sdq5\n"
              "load FCACHE /dev/mapper/so\n");
    EXPECT_EQ(line(), "/dev/sdq5=\"SPACE:/dev/sdq5,SNAPSHOT_ORG:/dev/mapper/so,FCACHE:/dev/mapper/fc,REFERENCE:/volume2\"\n");

    // Deleting it again: the cache comes back on the space's own device.
    EXPECT_EQ(engine([](SPACE_INFO *s) { return KESTVirtualSpaceDelete(s, KEST_VSPACE_SNAPSHOT_ORG, nullptr, 0); }),
              "0 ---- mount=/dev/mapper/fc\n"
              "unload FCACHE /dev/mapper/fc\n"
              "delete SNAPSHOT_ORG /dev/mapper/so\n"
              "load FCACHE /dev/sdq5\n");
    EXPECT_EQ(line(), "/dev/sdq5=\"SPACE:/dev/sdq5,FCACHE:/dev/mapper/fc,REFERENCE:/volume2\"\n");
    // The only layer left: its deletion removes the line.
    EXPECT_EQ(engine([](SPACE_INFO *s) { return KESTVirtualSpaceDelete(s, KEST_VSPACE_FCACHE, nullptr, 0); }),
              "0 ---- mount=\n"
              "delete FCACHE /dev/mapper/fc\n");
    // The file still exists but holds nothing, which is why this is "" and not "(none)".
    EXPECT_EQ(line(), "");
    // An absent layer: nothing is handed the space's own device.
    EXPECT_EQ(engine([](SPACE_INFO *s) { return KESTVirtualSpaceDelete(s, KEST_VSPACE_FCACHE, nullptr, 0); }),
              "0 ---- mount=\n");
}

TEST_F(VSpaceEngineSandbox, DeleteAllGoesTopDownAndRemovesTheLine) {
    layers("HA:/dev/mapper/ha,FCACHE:/dev/mapper/fc,");
    char out[128] = "";
    // The items are deleted last first: FCACHE is named after HA in the line, so it goes first.
    EXPECT_EQ(engine([&](SPACE_INFO *s) { return KESTVirtualSpaceDeleteAll(s, out, sizeof out); }),
              "0 ---- mount=\n"
              "delete FCACHE /dev/mapper/fc\n"
              "delete HA /dev/mapper/ha\n");
    EXPECT_EQ(line(), "");
    layers("HA:/dev/mapper/ha,FCACHE:/dev/mapper/fc,");
    // After FCACHE is deleted, "delete HA" fails; FCACHE is not recreated. The fake sets no code,
    // so only the -1 is checked.
    EXPECT_EQ(any_error(engine([&](SPACE_INFO *s) { return KESTVirtualSpaceDeleteAll(s, out, sizeof out); }, {"delete HA"})),
              "-1 .... mount=\n"
              "delete FCACHE /dev/mapper/fc\n"
              "delete HA /dev/mapper/ha\n");
    EXPECT_NE(line(), "") << "the first failure stops before the line goes";
}

TEST_F(VSpaceEngineSandbox, FailuresBringTheStackBack) {
    struct Case {
        const char *what;
        const char *layers;
        int type;
        std::set<std::string> fail;
        const char *want;
        const char *line_items;  // after SPACE, before REFERENCE
    };
    // Each case gives the line before, the type created, the calls made to fail, the expected
    // output, and the items expected in the line afterwards. nullptr means the file must not
    // exist.
    const Case cases[] = {
        {"an unload failing part-way reloads what it took down", "SNAPSHOT_ORG:/dev/mapper/so,FCACHE:/dev/mapper/fc,",
         KEST_VSPACE_HA, {"unload SNAPSHOT_ORG"},
         "-1 8100 mount=\n"
         "unload FCACHE /dev/mapper/fc\n"
         "unload SNAPSHOT_ORG /dev/mapper/so\n"
         "load FCACHE /dev/mapper/so\n",
         "SNAPSHOT_ORG:/dev/mapper/so,FCACHE:/dev/mapper/fc,"},
        {"a failed create reloads the layers above on the lower device", "FCACHE:/dev/mapper/fc,",
         KEST_VSPACE_SNAPSHOT_ORG, {"create SNAPSHOT_ORG"},
         "-1 8100 mount=\n"
         "unload FCACHE /dev/mapper/fc\n"
         "create SNAPSHOT_ORG /dev/sdq5\n"
         "load FCACHE /dev/sdq5\n",
         "FCACHE:/dev/mapper/fc,"},
        {"a failed reload after a create is a failure", "FCACHE:/dev/mapper/fc,", KEST_VSPACE_SNAPSHOT_ORG,
         {"load FCACHE"},
         "-1 .... mount=/dev/mapper/fc\n"
         "unload FCACHE /dev/mapper/fc\n"
         "create SNAPSHOT_ORG /dev/sdq5\n"
         "load FCACHE /dev/mapper/so\n",
         "SNAPSHOT_ORG:/dev/mapper/so,FCACHE:/dev/mapper/fc,"},
        {"a layer that makes no device is not recorded", "", KEST_VSPACE_FCACHE, {"empty FCACHE"},
         "0 ---- mount=\n"
         "create FCACHE /dev/sdq5\n",
         nullptr},
    };
    for (const Case &c : cases) {
        // An empty layers field removes the status file, so the engine starts with no line for the
        // space.
        if (*c.layers) layers(c.layers); else sb().remove("/tmp/vspace_layer.status");
        const int type = c.type;
        std::string got = engine([type](SPACE_INFO *s) { return KESTVirtualSpaceCreate(s, type, nullptr, nullptr, 0); }, c.fail);
        // Only cases whose expected output shows "...." have their error field masked; the others
        // check the exact code.
        if (std::string(c.want).find("....") != std::string::npos) got = any_error(got);
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(line(), c.line_items ? std::string(kKey) + "=\"SPACE:/dev/sdq5," + c.line_items + "REFERENCE:/volume2\"\n"
                                       : "(none)")
            << c.what;
    }
}

TEST_F(VSpaceEngineSandbox, ALayerWhoseLineCannotBeWrittenIsDeletedAgain) {
    sb().remove("/etc/space");  // the archive copy cannot be made
    EXPECT_EQ(engine([](SPACE_INFO *s) { return KESTVirtualSpaceCreate(s, KEST_VSPACE_FCACHE, nullptr, nullptr, 0); }),
              "-1 8100 mount=\n"
              "create FCACHE /dev/sdq5\n"
              "delete FCACHE /dev/mapper/fc\n");
    EXPECT_EQ(line(), "");
}

TEST_F(VSpaceEngineSandbox, MayDoRules) {
    // Per action: allowed/involved with FCACHE absent, then present (with
    // SNAPSHOT_ORG below it), then for action 11 only SNAPSHOT_ORG present.
    const char *want[] = {
        "1/1 0/0 C000", "1/0 1/1 -", "1/1 0/0 C000", "1/0 1/1 -", "0/1 BC00 1/1 -", "1/1 0/0 C000", "1/0 1/1 -",
        "1/1 0/0 C000", "1/1 0/0 C000", "1/0 1/1 -",    "1/0 1/1 -", "1/0 1/1 -", "1/0 1/0 -",
    };
    // Each action runs twice, with no layers and then with SNAPSHOT_ORG and FCACHE. The result is
    // packed as r*10+involved and unpacked with /10 and %10. For action 4, the first pass gives 1,
    // read as "0/1" plus its refusal code "BC00 ", and the second gives 11, read as "1/1 -", so
    // the entry is "0/1 BC00 1/1 -".
    for (int action = 0; action <= 12; ++action) {
        std::string got;
        for (const char *items : {"", "SNAPSHOT_ORG:/dev/mapper/so,FCACHE:/dev/mapper/fc,"}) {
            layers(items);
            const std::string out = engine([action](SPACE_INFO *s) {
                int involved = -1;
                const int r = KESTVirtualSpaceCanDo(s, action, KEST_VSPACE_FCACHE, &involved);
                return r * 10 + involved;
            }, {}, 99);
            // stoi stops at the first space, so it reads only the packed result code.
            const int v = std::stoi(out);
            got += std::to_string(v / 10) + "/" + std::to_string(v % 10) + " ";
            // Why, for a refusal (every refusal has a reason).
            if (*items) got += v / 10 ? "-" : out.substr(out.find(' ') + 1, 4);
            else if (v / 10 == 0) got += out.substr(out.find(' ') + 1, 4) + " ";
        }
        EXPECT_EQ(got, want[action]) << "action " << action;
    }
    // With only the origin present and type ALL, action 11 is allowed with involved 0, which packs
    // to 10.
    layers("SNAPSHOT_ORG:/dev/mapper/so,");
    EXPECT_EQ(engine([](SPACE_INFO *s) {
                  int involved = -1;
                  return KESTVirtualSpaceCanDo(s, 11, KEST_VSPACE_ALL, &involved) * 10 + involved;
              }).substr(0, 3),
              "10 ")
        << "the origin resizes online: its layers need not take part";
    // Refusals before the rules.
    EXPECT_EQ(engine([](SPACE_INFO *s) { return KESTVirtualSpaceCanDo(s, 13, KEST_VSPACE_FCACHE, nullptr); }, {}, 99).substr(0, 7), "0 0D00 ");
    EXPECT_EQ(engine([](SPACE_INFO *s) { return KESTVirtualSpaceCanDo(s, 0, 3, nullptr); }, {}, 99).substr(0, 7), "0 BC00 ");
    // g_allow and g_supported are set inside the sandboxed call, so each refusal is checked with
    // its own fake switch turned off.
    EXPECT_EQ(engine([](SPACE_INFO *s) {
                  g_allow = false;
                  return KESTVirtualSpaceCanDo(s, 0, KEST_VSPACE_HA, nullptr);
              }, {}, 99).substr(0, 7),
              "0 0300 ");
    EXPECT_EQ(engine([](SPACE_INFO *s) {
                  g_supported = false;
                  return KESTVirtualSpaceCanDo(s, 0, KEST_VSPACE_HA, nullptr);
              }, {}, 99).substr(0, 7),
              "0 D100 ");
    // A null space returns -1, not 0. The default ok of 0 keeps the error printed, and substr
    // takes eight characters because "-1 " is one longer than "0 ".
    EXPECT_EQ(engine([](SPACE_INFO *) { return KESTVirtualSpaceCanDo(nullptr, 0, 0, nullptr); }).substr(0, 8), "-1 0D00 ");
}
