// The engine's single-layer operations over the recording layers: what each
// hands its layer, what it leaves in the hash and the output, and how it
// refuses bad arguments and types the table does not know.
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

#include "kestcore.h"
#include "sandbox_fixture.hpp"
#include "space/space_internal.h"
#include "space_fixture.hpp"
#include "vspace_fake_layers.hpp"

using kest::appliance::SandboxTest;
using kest::sdk::space::impl_table_set;

namespace {

// A cache row that carries configurations: two of them, the space's found
// by its path; their release is recorded.
struct Conf {
    // The space path a configuration belongs to; conf_search matches on it.
    const char *space;
};
// One configuration for the test's space /dev/sdq5 and one for another space.
Conf g_confs[] = {{"/dev/sdq4"}, {"/dev/sdq5"}};
// Hands back both configurations as one block, or null when the failure set holds "get FCACHE".
void *conf_get() { return g_fail.count("get FCACHE") ? nullptr : g_confs; }
// Compares each configuration's space with the path of the searched space. On a match it stores
// the entry in *found and returns 1; otherwise it returns 0 and leaves *found alone.
int conf_search(const VSPACE_SEARCH_ARGS *a, void **found) {
    for (Conf &c : g_confs)
        if (std::string(c.space) == a->pSpace->szPath) return *found = &c, 1;
    return 0;
}
// Records whether a free reached the layer and with what, so a case can tell "free configs" from
// "free NULL" and from no call at all.
void conf_free(void *all) { g_calls += std::string("free ") + (all ? "configs" : "NULL") + "\n"; }

// One FCACHE row built from Layer<2> with the configuration hooks added, then an empty row. There
// is no HA row, so HA lookups fail against this table.
const VSPACE_IMPLEMENT kConfTable[] = {
    {KEST_VSPACE_FCACHE, "FCACHE", Layer<2>::create, Layer<2>::del, Layer<2>::load, Layer<2>::unload, nullptr,
     nullptr, nullptr, nullptr, Layer<2>::can_do, Layer<2>::supported, conf_search, conf_get, conf_free, nullptr},
    {},
};

// A layer that allows only one action, for the setup's choice.
int g_only_action = -1;
// Admits only the action g_only_action names.
int only_action(const VSPACE_CAN_DO_ARGS *a) { return a->action == g_only_action; }

// The keys hash_text prints, in this fixed order, so the text does not depend on the hash's own
// order.
const char kDevKeys[][16] = {"SPACE", "HA", "SNAPSHOT_ORG", "FCACHE", "REFERENCE"};

using kest::space_test::print;

// "KEY:VALUE," pairs.
KLIB_SZ_HASH *hash_of(const std::string &items) {
    // Every pair must end with a comma, and an empty string gives an empty hash; "FCACHE:," sets
    // FCACHE to an empty value.
    KLIB_SZ_HASH *h = KLIBCSzHashAlloc(1024);
    for (std::size_t at = 0; at < items.size();) {
        const std::size_t colon = items.find(':', at), comma = items.find(',', colon);
        KLIBCSzHashSetValue(&h, items.substr(at, colon - at).c_str(), items.substr(colon + 1, comma - colon - 1).c_str());
        at = comma + 1;
    }
    return h;
}

std::string hash_text(const KLIB_SZ_HASH *h) {
    std::string s;
    // Absent keys and a null hash print nothing.
    for (const char *k : kDevKeys)
        if (const char *v = h ? KLIBCSzHashGetValue(h, k) : nullptr) s += std::string(k) + ":" + v + ",";
    return s;
}

using Op = std::function<int(SPACE_INFO *, KLIB_SZ_HASH **, char *, int)>;

struct Case {
    const char *what;
    const char *items;  // the hash before
    // Called with the space, the hash's address, the output buffer and its size.
    Op op;
    // Copied into g_fail; it names the layer calls that must fail, such as "load FCACHE".
    std::set<std::string> fail;
    const char *want;  // result, error, output, hash after, then the calls
    const char *log;   // a line it logs, or ""
    // Keeps the error column after a success, which the load case needs.
    bool keep_error = false;
};

}  // namespace

class VSpaceImplOpsSandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().mkdir("/etc/space");
    }
    // Inside the sandbox it installs the table, the failures and an empty call log, and builds
    // /dev/sdq5 with reference /volume2 as a single-disk volume. It runs the operation, then
    // prints "rc error out= hash=" and the layer calls. The output starts as "(unset)" so an
    // untouched buffer shows. The error is cleared first, so only what the call set appears, as
    // four hex digits.
    std::string run(const Case &c, const VSPACE_IMPLEMENT *table = kTable) {
        auto r = sb().call([&] {
            impl_table_set(table);
            g_fail = c.fail;
            g_calls.clear();
            SPACE_INFO *s = kest::space_test::space("/dev/sdq5", "/volume2", KEST_SPACE_TYPE_VOLUME);
            s->deviceType = KEST_SPACE_DEV_SINGLE_DISK;
            KLIB_SZ_HASH *h = hash_of(c.items);
            char out[KEST_VSPACE_DEVICE_SIZE] = "(unset)";
            KLIBCErrorSet(0);
            const int rc = c.op(s, &h, out, sizeof out);
            char err[8];
            std::snprintf(err, sizeof err, "%04X", static_cast<unsigned>(KLIBCErrorGet()));
            // After a success the error state means nothing, but for a load's.
            if (rc == 0 && !c.keep_error) std::snprintf(err, sizeof err, "----");
            print(std::to_string(rc) + " " + err + " out=" + out + " hash=" + hash_text(h) + "\n" + g_calls);
            KLIBCSzHashFree(h);
            KESTSpaceInfoFree(s);
            return 0;
        });
        EXPECT_TRUE(r.exited) << r.err;
        return r.out;
    }
    // Counts the syslog lines first, so the expected line is looked for only among those this case
    // wrote.
    void check(const Case &c, const VSPACE_IMPLEMENT *table = kTable) {
        const std::size_t before = sb().syslog().size();
        EXPECT_EQ(run(c, table), c.want) << c.what;
        if (*c.log) {
            const auto lines = sb().syslog();
            bool found = false;
            for (std::size_t i = before; i < lines.size(); ++i) found |= lines[i].text.find(c.log) != std::string::npos;
            EXPECT_TRUE(found) << c.what << ": no line with " << c.log;
        }
    }
};

// Pieces joined at compile time into items and expectations: the space device under SPACE, and REF
// its reference.
#define BASE "SPACE:/dev/sdq5,"
#define REF "REFERENCE:/volume2,"

TEST_F(VSpaceImplOpsSandbox, SingleLayerOperations) {
    const Case cases[] = {
        {"create records the new device under the layer and the space", BASE,
         [](SPACE_INFO *s, KLIB_SZ_HASH **h, char *o, int n) {
             // Success puts the new device in out and under SNAPSHOT_ORG, and also adds REFERENCE
             // from the space.
             return KESTVirtualSpaceImplLayerCreate(KEST_VSPACE_SNAPSHOT_ORG, "/dev/sdq5", s, nullptr, h, o, n);
         },
         {}, "0 ---- out=/dev/mapper/so hash=" BASE "SNAPSHOT_ORG:/dev/mapper/so," REF "\n"
             "create SNAPSHOT_ORG /dev/sdq5\n", ""},
        {"a failed create records nothing", BASE,
         [](SPACE_INFO *s, KLIB_SZ_HASH **h, char *o, int n) {
             // The layer fails with 8100, and out and the hash stay as they were.
             return KESTVirtualSpaceImplLayerCreate(KEST_VSPACE_FCACHE, "/dev/sdq5", s, nullptr, h, o, n);
         },
         {"create FCACHE"}, "-1 8100 out=(unset) hash=" BASE "\ncreate FCACHE /dev/sdq5\n",
         "Failed to create layer on device [/dev/sdq5] of space [/dev/sdq5], ret=-1"},
        {"create of an unknown type", BASE,
         [](SPACE_INFO *s, KLIB_SZ_HASH **h, char *o, int n) {
             // 8 is no row of the table, so the result is BC00 with no layer call.
             return KESTVirtualSpaceImplLayerCreate(8, "/dev/sdq5", s, nullptr, h, o, n);
         },
         {}, "-1 BC00 out=(unset) hash=" BASE "\n", "Not found implementation of 8"},
        {"create without a lower device", BASE,
         [](SPACE_INFO *s, KLIB_SZ_HASH **h, char *o, int n) {
             // Arguments are checked before the table: 0D00 and no call.
             return KESTVirtualSpaceImplLayerCreate(KEST_VSPACE_FCACHE, nullptr, s, nullptr, h, o, n);
         },
         {}, "-1 0D00 out=(unset) hash=" BASE "\n", "Bad Parameters"},

        {"delete drops the layer and hands back the device below", BASE "SNAPSHOT_ORG:/dev/mapper/so,FCACHE:/dev/mapper/fc,",
         [](SPACE_INFO *s, KLIB_SZ_HASH **h, char *o, int n) {
             // FCACHE leaves the hash and out names the layer under it, SNAPSHOT_ORG's device. A
             // delete adds no REFERENCE.
             return KESTVirtualSpaceImplLayerDelete(KEST_VSPACE_FCACHE, "/dev/mapper/fc", s, h, o, n);
         },
         {}, "0 ---- out=/dev/mapper/so hash=" BASE "SNAPSHOT_ORG:/dev/mapper/so,\ndelete FCACHE /dev/mapper/fc\n", ""},
        {"a failed delete keeps the layer and hands back its own device", BASE "FCACHE:/dev/mapper/fc,",
         [](SPACE_INFO *s, KLIB_SZ_HASH **h, char *o, int n) {
             // On failure the layer stays in the hash, and out names the device that was to be
             // deleted.
             return KESTVirtualSpaceImplLayerDelete(KEST_VSPACE_FCACHE, "/dev/mapper/fc", s, h, o, n);
         },
         {"delete FCACHE"}, "-1 8100 out=/dev/mapper/fc hash=" BASE "FCACHE:/dev/mapper/fc,\ndelete FCACHE /dev/mapper/fc\n",
         "Failed to delete [FCACHE] of [/dev/sdq5]"},
        {"delete of an unknown type", BASE,
         [](SPACE_INFO *s, KLIB_SZ_HASH **h, char *o, int n) {
             // Type 3 has no row, so no layer is called.
             return KESTVirtualSpaceImplLayerDelete(3, "/dev/mapper/fc", s, h, o, n);
         },
         {}, "-1 BC00 out=(unset) hash=" BASE "\n", "Not found implementation of 3"},
        {"delete without a space", BASE,
         [](SPACE_INFO *, KLIB_SZ_HASH **h, char *o, int n) {
             // A null space is refused before any lookup.
             return KESTVirtualSpaceImplLayerDelete(KEST_VSPACE_FCACHE, "/dev/mapper/fc", nullptr, h, o, n);
         },
         {}, "-1 0D00 out=(unset) hash=" BASE "\n", "Bad Parameters"},

        {"load records the device", BASE "HA:/dev/mapper/ha,",
         [](SPACE_INFO *s, KLIB_SZ_HASH **h, char *o, int n) {
             // The layer's device goes under FCACHE and REFERENCE is added. This success still
             // leaves 8100, which keep_error lets the expectation show.
             return KESTVirtualSpaceImplLayerLoad(KEST_VSPACE_FCACHE, s, "/dev/mapper/ha", nullptr, h, o, n);
         },
         {}, "0 8100 out=/dev/mapper/fc hash=" BASE "HA:/dev/mapper/ha,FCACHE:/dev/mapper/fc," REF "\n"
             "load FCACHE /dev/mapper/ha\n", "", true},
        {"a failed load", BASE,
         [](SPACE_INFO *s, KLIB_SZ_HASH **h, char *o, int n) {
             // A failed load leaves out and the hash alone.
             return KESTVirtualSpaceImplLayerLoad(KEST_VSPACE_FCACHE, s, "/dev/sdq5", nullptr, h, o, n);
         },
         {"load FCACHE"}, "-1 8100 out=(unset) hash=" BASE "\nload FCACHE /dev/sdq5\n",
         "Failed to load [FCACHE] on [/dev/sdq5]"},
        {"load of an unknown type", BASE,
         [](SPACE_INFO *s, KLIB_SZ_HASH **h, char *o, int n) {
             return KESTVirtualSpaceImplLayerLoad(16, s, "/dev/sdq5", nullptr, h, o, n);
         },
         {}, "-1 BC00 out=(unset) hash=" BASE "\n", "Not found implementation of 16"},
        {"load names the arguments it lacks", BASE,
         [](SPACE_INFO *s, KLIB_SZ_HASH **h, char *o, int n) {
             // The log names each argument with whether it was null.
             return KESTVirtualSpaceImplLayerLoad(KEST_VSPACE_FCACHE, s, nullptr, nullptr, h, o, n);
         },
         {}, "-1 0D00 out=(unset) hash=" BASE "\n",
         "Bad Parameters, space(Not NULL), under(NULL), hash(Not NULL), hash content(Not NULL)"},

        {"unload drops the layer and hands back the device below", BASE "HA:/dev/mapper/ha,FCACHE:/dev/mapper/fc,",
         [](SPACE_INFO *s, KLIB_SZ_HASH **h, char *o, int n) {
             // As with delete, out names the layer beneath, here HA.
             return KESTVirtualSpaceImplLayerUnload(KEST_VSPACE_FCACHE, "/dev/mapper/fc", s, h, o, n);
         },
         {}, "0 ---- out=/dev/mapper/ha hash=" BASE "HA:/dev/mapper/ha,\nunload FCACHE /dev/mapper/fc\n", ""},
        {"a failed unload keeps the layer", BASE "FCACHE:/dev/mapper/fc,",
         [](SPACE_INFO *s, KLIB_SZ_HASH **h, char *o, int n) {
             // A failed unload keeps FCACHE and, unlike a failed delete, leaves out untouched.
             return KESTVirtualSpaceImplLayerUnload(KEST_VSPACE_FCACHE, "/dev/mapper/fc", s, h, o, n);
         },
         {"unload FCACHE"}, "-1 8100 out=(unset) hash=" BASE "FCACHE:/dev/mapper/fc,\nunload FCACHE /dev/mapper/fc\n",
         "Failed to unload [FCACHE] of [/dev/sdq5]"},
        {"unload of an unknown type", BASE,
         [](SPACE_INFO *s, KLIB_SZ_HASH **h, char *o, int n) {
             // Type 0 has no row either.
             return KESTVirtualSpaceImplLayerUnload(0, "/dev/mapper/fc", s, h, o, n);
         },
         {}, "-1 BC00 out=(unset) hash=" BASE "\n", "Not found implementation of 0"},

        {"checked unload asks the layer first", BASE "FCACHE:/dev/mapper/fc,",
         [](SPACE_INFO *s, KLIB_SZ_HASH **h, char *, int) {
             // With the row given, the layer is asked whether it may unload before it is unloaded.
             // The hash handed over by value still loses FCACHE, and nothing is written to an
             // output.
             return KESTVirtualSpaceImplLayerUnloadChecked(&kTable[2], "/dev/mapper/fc", s, *h);
         },
         {}, "0 ---- out=(unset) hash=" BASE "\nunload FCACHE /dev/mapper/fc\n", ""},
        {"checked unload without a row", BASE,
         [](SPACE_INFO *s, KLIB_SZ_HASH **h, char *, int) {
             // Without a row the call fails with 0D00 before any layer call.
             return KESTVirtualSpaceImplLayerUnloadChecked(nullptr, "/dev/mapper/fc", s, *h);
         },
         {}, "-1 0D00 out=(unset) hash=" BASE "\n", "Bad Parameters"},

        {"unload all goes top down, keeps the hash and names what came down",
         BASE "HA:/dev/mapper/ha,FCACHE:/dev/mapper/fc,",
         [](SPACE_INFO *s, KLIB_SZ_HASH **h, char *o, int n) {
             // Preset to -1, so the call must write it. Layers come down from the top, FCACHE
             // before HA, the hash keeps both, and out ends at the space's own device. The mask of
             // 5 holds the bits of the two layers taken down, HA and FCACHE, out of the types 1, 2
             // and 4.
             int mask = -1;
             const int rc = KESTVirtualSpaceImplUnloadAll(s, h, o, n, &mask);
             g_calls += "mask " + std::to_string(mask) + "\n";
             return rc;
         },
         {}, "0 ---- out=/dev/sdq5 hash=" BASE "HA:/dev/mapper/ha,FCACHE:/dev/mapper/fc,\n"
             "unload FCACHE /dev/mapper/fc\nunload HA /dev/mapper/ha\nmask 5\n", ""},
        {"unload all stops at the first failure, out = its device", BASE "HA:/dev/mapper/ha,FCACHE:/dev/mapper/fc,",
         [](SPACE_INFO *s, KLIB_SZ_HASH **h, char *o, int n) { return KESTVirtualSpaceImplUnloadAll(s, h, o, n, nullptr); },
         {"unload FCACHE"}, "-1 8100 out=/dev/mapper/fc hash=" BASE "HA:/dev/mapper/ha,FCACHE:/dev/mapper/fc,\n"
                            "unload FCACHE /dev/mapper/fc\n",
         "Failed to unload layer [FCACHE] of flashcache on [/dev/mapper/fc] of space [/dev/sdq5]"},
        {"unload all without a space", BASE,
         [](SPACE_INFO *, KLIB_SZ_HASH **h, char *o, int n) { return KESTVirtualSpaceImplUnloadAll(nullptr, h, o, n, nullptr); },
         {}, "-1 0D00 out=(unset) hash=" BASE "\n", "Bad Parameters"},
    };
    // In the failing unload-all case the walk stops at FCACHE: HA is never asked, the hash keeps
    // both layers, and out names the device that failed.
    for (const Case &c : cases) check(c);
}

// With g_allow cleared, the layer's check refuses: the result is 0300, no unload is called and the
// hash keeps FCACHE. The flag is set back right after the call.
TEST_F(VSpaceImplOpsSandbox, UncheckedUnloadRefusedByTheLayer) {
    const Case c{"the layer refuses", BASE "FCACHE:/dev/mapper/fc,",
                 [](SPACE_INFO *s, KLIB_SZ_HASH **h, char *, int) {
                     g_allow = false;
                     const int rc = KESTVirtualSpaceImplLayerUnloadChecked(&kTable[2], "/dev/mapper/fc", s, *h);
                     g_allow = true;
                     return rc;
                 },
                 {}, "-1 0300 out=(unset) hash=" BASE "FCACHE:/dev/mapper/fc,\n",
                 "Not allow to to unload [FCACHE] on [/dev/sdq5] [0x0300"};
    check(c);
}

TEST_F(VSpaceImplOpsSandbox, SetupLoadsWhereAllowedElseCreates) {
    // Static, so the lambdas below reach it without capturing it; its check admits only the action
    // g_only_action names.
    static VSPACE_IMPLEMENT row = kTable[2];
    row.canDo = only_action;
    auto setup = [](int action, std::set<std::string> fail, const char *want, const char *log) {
        return Case{"setup", BASE,
                    [action](SPACE_INFO *s, KLIB_SZ_HASH **h, char *o, int n) {
                        g_only_action = action;
                        return KESTVirtualSpaceImplLayerSetup(&row, "/dev/sdq5", s, nullptr, h, o, n);
                    },
                    std::move(fail), want, log};
    };
    // With action 2 admitted, setup loads the layer.
    check(setup(2, {}, "0 ---- out=/dev/mapper/fc hash=" BASE "FCACHE:/dev/mapper/fc,\nload FCACHE /dev/sdq5\n", ""));
    // A failed load logs that it will try to create, yet the calls show no create and setup
    // returns -1.
    check(setup(2, {"load FCACHE"}, "-1 8100 out=(unset) hash=" BASE "\nload FCACHE /dev/sdq5\n",
                "Failed to load virtual space of space [/dev/sdq5], Try to create it."));
    // With only action 0 admitted, setup creates instead.
    check(setup(0, {}, "0 ---- out=/dev/mapper/fc hash=" BASE "FCACHE:/dev/mapper/fc,\ncreate FCACHE /dev/sdq5\n", ""));
    check(setup(0, {"create FCACHE"}, "-1 8100 out=(unset) hash=" BASE "\ncreate FCACHE /dev/sdq5\n",
                "Failed to create layer [FCACHE] on device [/dev/sdq5] of space [/dev/sdq5], ret=-1"));
    // Action 7 matches neither path, giving 0300 with no layer call.
    check(setup(7, {}, "-1 0300 out=(unset) hash=" BASE "\n", ""));
    // An unsupported layer stops setup with D100 before any call.
    check(Case{"an unsupported layer", BASE,
               [](SPACE_INFO *s, KLIB_SZ_HASH **h, char *o, int n) {
                   g_supported = false;
                   const int rc = KESTVirtualSpaceImplLayerSetup(&kTable[2], "/dev/sdq5", s, nullptr, h, o, n);
                   g_supported = true;
                   return rc;
               },
               {}, "-1 D100 out=(unset) hash=" BASE "\n", ""});
    check(Case{"setup without a row", BASE,
               [](SPACE_INFO *s, KLIB_SZ_HASH **h, char *o, int n) {
                   return KESTVirtualSpaceImplLayerSetup(nullptr, "/dev/sdq5", s, nullptr, h, o, n);
               },
               {}, "-1 0D00 out=(unset) hash=" BASE "\n", "Bad Parameters"});
}

TEST_F(VSpaceImplOpsSandbox, ConfigurationsOfALayer) {
    const Case cases[] = {
        {"the space's configuration is found among the layer's", BASE,
         [](SPACE_INFO *s, KLIB_SZ_HASH **, char *o, int n) {
             // ConfigGet hands back the row's block, checked against g_confs, and ConfSearch finds
             // the entry for /dev/sdq5. ConfigFree then reaches conf_free with that block.
             void *all = KESTVirtualSpaceImplConfigGet(KEST_VSPACE_FCACHE);
             const VSPACE_SEARCH_ARGS a{s, all};
             auto *mine = static_cast<Conf *>(KESTVirtualSpaceImplConfSearch(KEST_VSPACE_FCACHE, &a));
             std::snprintf(o, static_cast<std::size_t>(n), "%s", mine ? mine->space : "none");
             KESTVirtualSpaceImplConfigFree(KEST_VSPACE_FCACHE, all);
             return all == g_confs ? 0 : -1;
         },
         {}, "0 ---- out=/dev/sdq5 hash=" BASE "\nfree configs\n", ""},
        {"unknown types and missing configurations give nothing and free nothing", BASE,
         [](SPACE_INFO *s, KLIB_SZ_HASH **, char *o, int n) {
             // HA has no row in this table, and a null block or null arguments find nothing.
             // ConfigFree with a null block or for HA reaches no free, so no free line appears.
             const VSPACE_SEARCH_ARGS none{s, nullptr}, some{s, g_confs};
             const bool nothing = !KESTVirtualSpaceImplConfigGet(KEST_VSPACE_HA) &&
                                  !KESTVirtualSpaceImplConfSearch(KEST_VSPACE_HA, &some) &&
                                  !KESTVirtualSpaceImplConfSearch(KEST_VSPACE_FCACHE, &none) &&
                                  !KESTVirtualSpaceImplConfSearch(KEST_VSPACE_FCACHE, nullptr);
             KESTVirtualSpaceImplConfigFree(KEST_VSPACE_FCACHE, nullptr);
             KESTVirtualSpaceImplConfigFree(KEST_VSPACE_HA, g_confs);
             std::snprintf(o, static_cast<std::size_t>(n), "%s", nothing ? "nothing" : "something");
             return 0;
         },
         {}, "0 ---- out=nothing hash=" BASE "\n", ""},
        {"a space without a configuration", BASE,
         [](SPACE_INFO *s, KLIB_SZ_HASH **, char *o, int n) {
             // /dev/sdq9 matches neither entry. This case frees nothing, so no free line appears.
             std::snprintf(s->szPath, sizeof s->szPath, "/dev/sdq9");
             const VSPACE_SEARCH_ARGS a{s, KESTVirtualSpaceImplConfigGet(KEST_VSPACE_FCACHE)};
             std::snprintf(o, static_cast<std::size_t>(n), "%s",
                           KESTVirtualSpaceImplConfSearch(KEST_VSPACE_FCACHE, &a) ? "found" : "none");
             return 0;
         },
         {}, "0 ---- out=none hash=" BASE "\n", ""},
    };
    for (const Case &c : cases) check(c, kConfTable);
}

TEST_F(VSpaceImplOpsSandbox, CommitWritesTheLineAndFillsTheSpace) {
    check(Case{"commit", BASE "SNAPSHOT_ORG:/dev/mapper/so,FCACHE:/dev/mapper/fc," REF,
               [](SPACE_INFO *s, KLIB_SZ_HASH **h, char *o, int n) {
                   // Commit writes the hash as one status line under the uuid. It points the mount
                   // path at the top layer and the snapshot origin at SNAPSHOT_ORG's device, and
                   // puts the top device in out.
                   const int rc = KESTVirtualSpaceImplCommit("/dev/sdq5", *h, s, o, n);
                   g_calls += std::string("mount ") + s->szMountPath + " origin " + s->szSnapshotOrigin + "\n";
                   return rc;
               },
               {}, "0 ---- out=/dev/mapper/fc hash=" BASE "SNAPSHOT_ORG:/dev/mapper/so,FCACHE:/dev/mapper/fc," REF "\n"
                   "mount /dev/mapper/fc origin /dev/mapper/so\n", ""});
    // The line keeps the hash's pairs in the order given, joined by commas with no trailing one.
    EXPECT_EQ(sb().read("/tmp/vspace_layer.status"),
              "/dev/sdq5=\"SPACE:/dev/sdq5,SNAPSHOT_ORG:/dev/mapper/so,FCACHE:/dev/mapper/fc,REFERENCE:/volume2\"\n");
    check(Case{"commit without a UUID", BASE,
               [](SPACE_INFO *s, KLIB_SZ_HASH **h, char *o, int n) { return KESTVirtualSpaceImplCommit(nullptr, *h, s, o, n); },
               {}, "-1 0D00 out=(unset) hash=" BASE "\n", "Bad Parameters"});
}

// Each step starts from its own seen and hit values and checks the return and both flags
// afterwards. Stage 1 answers 1 for every type but the wanted one, and at the wanted type sets
// seen and hit. Stage 2 answers 0 up to and at the wanted type, sets seen there, and answers 1
// after it. Stage 3 answers 1 only at the wanted type, and sets hit for a later type once seen is
// set. Stages 4 and 9 answer 0 and change nothing.
TEST(VSpaceImplStageCheck, WalksOverTheTable) {
    struct Step {
        int stage, type, wanted, seen, hit;  // seen and hit before
        int want, want_seen, want_hit;
    };
    const Step steps[] = {
        {1, 1, 2, 0, 0, 1, 0, 0}, {1, 2, 2, 0, 0, 0, 1, 1},  // stage 1: all but the wanted
        {2, 1, 2, 0, 0, 0, 0, 0}, {2, 2, 2, 0, 0, 0, 1, 0},  // stage 2: those after it
        {2, 4, 2, 1, 0, 1, 1, 0},                            //
        {3, 1, 2, 0, 0, 0, 0, 0}, {3, 2, 2, 0, 0, 1, 1, 0},  // stage 3: the wanted, later ones hit
        {3, 4, 2, 1, 0, 0, 1, 1},                            //
        {4, 2, 2, 0, 0, 0, 0, 0}, {9, 2, 2, 0, 0, 0, 0, 0},  // unknown stages
    };
    for (const Step &s : steps) {
        int seen = s.seen, hit = s.hit;
        EXPECT_EQ(KESTVirtualSpaceImplStageCheck(s.stage, s.type, s.wanted, &seen, &hit), s.want)
            << "stage " << s.stage << " type " << s.type;
        EXPECT_EQ(seen, s.want_seen) << "stage " << s.stage << " type " << s.type;
        EXPECT_EQ(hit, s.want_hit) << "stage " << s.stage << " type " << s.type;
    }
    // A null hit pointer returns 0 and sets KLIB_ERR_INVALID_ARG.
    int seen = 0;
    KLIBCErrorSet(0);
    EXPECT_EQ(KESTVirtualSpaceImplStageCheck(1, 1, 2, &seen, nullptr), 0);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
}

TEST(VSpaceImplTable, ATypeNotInTheTableSaysSo) {
    // Preset, so a lookup that fails without setting the error is caught.
    KLIBCErrorSet(0x7F00);
    EXPECT_EQ(KESTVirtualSpaceImplFind(8), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_NO_SUCH_LAYER);
    KLIBCErrorSet(0x7F00);
    EXPECT_EQ(KESTVirtualSpaceImplNameGet(3), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_NO_SUCH_LAYER);
    EXPECT_STREQ(KESTVirtualSpaceImplNameGet(KEST_VSPACE_HA), "HA");
}

TEST_F(VSpaceImplOpsSandbox, LayerPathOfOneLayer) {
    // Returns an operation that reads the given type's device from the hash into out, with the
    // size the case chooses.
    auto path = [](int type, int size) {
        return [type, size](SPACE_INFO *, KLIB_SZ_HASH **h, char *o, int) {
            return KESTVirtualSpaceImplLayerPathGet(*h, type, o, size);
        };
    };
    // A size of 8 keeps seven characters, "/dev/ma", and still returns 0. An absent layer and an
    // empty value both give 2000. Type 8, and type 0, which names the space device, give BC00.
    const Case cases[] = {
        {"a layer present", BASE "HA:/dev/mapper/ha,FCACHE:/dev/mapper/fc,", path(KEST_VSPACE_HA, KEST_VSPACE_DEVICE_SIZE),
         {}, "0 ---- out=/dev/mapper/ha hash=" BASE "HA:/dev/mapper/ha,FCACHE:/dev/mapper/fc,\n", ""},
        {"cut at the output's size", BASE "FCACHE:/dev/mapper/fc,", path(KEST_VSPACE_FCACHE, 8), {},
         "0 ---- out=/dev/ma hash=" BASE "FCACHE:/dev/mapper/fc,\n", ""},
        {"a layer absent", BASE "FCACHE:/dev/mapper/fc,", path(KEST_VSPACE_SNAPSHOT_ORG, KEST_VSPACE_DEVICE_SIZE), {},
         "-1 2000 out=(unset) hash=" BASE "FCACHE:/dev/mapper/fc,\n", ""},
        {"a layer with an empty device", BASE "FCACHE:,", path(KEST_VSPACE_FCACHE, KEST_VSPACE_DEVICE_SIZE), {},
         "-1 2000 out=(unset) hash=" BASE "FCACHE:,\n", ""},
        {"a type the table does not know", BASE "FCACHE:/dev/mapper/fc,", path(8, KEST_VSPACE_DEVICE_SIZE), {},
         "-1 BC00 out=(unset) hash=" BASE "FCACHE:/dev/mapper/fc,\n", ""},
        {"the space device is no layer", BASE, path(0, KEST_VSPACE_DEVICE_SIZE), {}, "-1 BC00 out=(unset) hash=" BASE "\n",
         ""},
        {"no hash", BASE,
         [](SPACE_INFO *, KLIB_SZ_HASH **, char *o, int n) {
             // A null hash here, and a null space for PathFill below, both give 0D00.
             return KESTVirtualSpaceImplLayerPathGet(nullptr, KEST_VSPACE_FCACHE, o, n);
         },
         {}, "-1 0D00 out=(unset) hash=" BASE "\n", ""},
        {"the paths filled into no space", BASE,
         [](SPACE_INFO *, KLIB_SZ_HASH **h, char *, int) { return KESTVirtualSpaceImplPathFill(*h, nullptr); }, {},
         "-1 0D00 out=(unset) hash=" BASE "\n", ""},
    };
    for (const Case &c : cases) check(c);
}

TEST_F(VSpaceImplOpsSandbox, OnlineResizeWalksTheMaskInTableOrder) {
    // Returns an operation that resizes the layers of mask on the test's space, using the case's
    // hash.
    auto resize = [](int mask) {
        return [mask](SPACE_INFO *s, KLIB_SZ_HASH **h, char *o, int n) {
            return KESTVirtualSpaceImplResize(s, mask, *h, o, n);
        };
    };
    // Each layer gets the device beneath it: HA's for SNAPSHOT_ORG when HA is present, otherwise
    // the space's; out names the resized layer. A layer that fails, or is missing from the hash
    // after its call, gives 2000. With both bits set, SNAPSHOT_ORG resizes first, FCACHE cannot,
    // and out is left on SNAPSHOT_ORG's device. Without a SPACE key no layer is called.
    const Case cases[] = {
        {"the lower device is the layer below", BASE "HA:/dev/mapper/ha,SNAPSHOT_ORG:/dev/mapper/so,FCACHE:/dev/mapper/fc,",
         resize(KEST_VSPACE_SNAPSHOT_ORG), {},
         "0 ---- out=/dev/mapper/so hash=" BASE "HA:/dev/mapper/ha,SNAPSHOT_ORG:/dev/mapper/so,FCACHE:/dev/mapper/fc,\n"
         "resize SNAPSHOT_ORG /dev/mapper/ha\n",
         ""},
        {"nothing below: the space's device", BASE "SNAPSHOT_ORG:/dev/mapper/so,", resize(KEST_VSPACE_SNAPSHOT_ORG), {},
         "0 ---- out=/dev/mapper/so hash=" BASE "SNAPSHOT_ORG:/dev/mapper/so,\nresize SNAPSHOT_ORG /dev/sdq5\n", ""},
        {"an empty mask does nothing", BASE "SNAPSHOT_ORG:/dev/mapper/so,", resize(0), {},
         "0 ---- out=(unset) hash=" BASE "SNAPSHOT_ORG:/dev/mapper/so,\n", ""},
        {"the layer fails", BASE "SNAPSHOT_ORG:/dev/mapper/so,", resize(KEST_VSPACE_SNAPSHOT_ORG), {"resize SNAPSHOT_ORG"},
         "-1 2000 out=(unset) hash=" BASE "SNAPSHOT_ORG:/dev/mapper/so,\nresize SNAPSHOT_ORG /dev/sdq5\n",
         "Failed to online resize of flashcache on /dev/sdq5 of space [/dev/sdq5]"},
        {"the layer is gone from the hash", BASE, resize(KEST_VSPACE_SNAPSHOT_ORG), {},
         "-1 2000 out=(unset) hash=" BASE "\nresize SNAPSHOT_ORG /dev/sdq5\n",
         "vspace [SNAPSHOT_ORG] is not alive in space [/dev/sdq5]"},
        {"a layer of the mask that cannot resize stops the walk after the ones before it",
         BASE "SNAPSHOT_ORG:/dev/mapper/so,FCACHE:/dev/mapper/fc,", resize(KEST_VSPACE_SNAPSHOT_ORG | KEST_VSPACE_FCACHE),
         {}, "-1 2000 out=/dev/mapper/so hash=" BASE "SNAPSHOT_ORG:/dev/mapper/so,FCACHE:/dev/mapper/fc,\n"
             "resize SNAPSHOT_ORG /dev/sdq5\n",
         "Failed to online resize of flashcache on /dev/mapper/so of space [/dev/sdq5]"},
        {"no device at all below", "SNAPSHOT_ORG:/dev/mapper/so,", resize(KEST_VSPACE_SNAPSHOT_ORG), {},
         "-1 2000 out=(unset) hash=SNAPSHOT_ORG:/dev/mapper/so,\n", "Failed to load [SPACE] for layer [2]"},
        {"no space", BASE "SNAPSHOT_ORG:/dev/mapper/so,",
         [](SPACE_INFO *, KLIB_SZ_HASH **h, char *o, int n) {
             // 0D00, and no layer is called.
             return KESTVirtualSpaceImplResize(nullptr, KEST_VSPACE_SNAPSHOT_ORG, *h, o, n);
         },
         {}, "-1 0D00 out=(unset) hash=" BASE "SNAPSHOT_ORG:/dev/mapper/so,\n", ""},
    };
    for (const Case &c : cases) check(c);
}

namespace {

// A change that notes what it was handed; "change X" fails it, "skip X"
// makes it not applicable.
template <int Row>
int change_noted(const VSPACE_CHANGE_ARGS *a) {
    // Records every argument, with "-" for a null string.
    const std::string name = Layer<Row>::name();
    g_calls += "change " + name + " flags=" + std::to_string(a->flags) + " space=" + a->pSpace->szPath +
               " old=" + (a->szOldUUID ? a->szOldUUID : "-") + " new=" + (a->szNewUUID ? a->szNewUUID : "-") +
               " ref=" + (a->szNewReference ? a->szNewReference : "-") + "\n";
    if (g_fail.count("change " + name)) return -1;
    if (g_fail.count("skip " + name)) return KEST_VSPACE_NOT_APPLICABLE;
    return 0;
}

// Copies the row and sets its change hook, keeping the rest as in kTable.
VSPACE_IMPLEMENT with_change(VSPACE_IMPLEMENT row, int (*change)(const VSPACE_CHANGE_ARGS *)) {
    row.change = change;
    return row;
}

// The snapshot-origin row has no change, as in the system's table.
const VSPACE_IMPLEMENT kChangeTable[] = {
    with_change(kTable[0], change_noted<0>),
    kTable[1],
    with_change(kTable[2], change_noted<2>),
    {},
};

}  // namespace

TEST_F(VSpaceImplOpsSandbox, ChangeReachesTheLayersOfTheMaskAndAlwaysSucceeds) {
    // Returns an operation calling Change on the test's space with a fixed reference and fixed
    // uuids.
    auto change = [](int mask, int flags) {
        return [mask, flags](SPACE_INFO *s, KLIB_SZ_HASH **, char *, int) {
            return KESTVirtualSpaceImplChange(s, flags, "/volume9", "U-old", "U-new", mask);
        };
    };
    // Rows run in table order, HA then FCACHE, filtered by the mask. SNAPSHOT_ORG has no hook and
    // is passed over silently. The call returns 0 even when a layer fails: it logs that layer and
    // goes on to the next.
    const Case cases[] = {
        {"every layer with a change, in table order", BASE, change(7, 3), {},
         "0 ---- out=(unset) hash=" BASE "\n"
         "change HA flags=3 space=/dev/sdq5 old=U-old new=U-new ref=/volume9\n"
         "change FCACHE flags=3 space=/dev/sdq5 old=U-old new=U-new ref=/volume9\n",
         ""},
        {"only those of the mask", BASE, change(KEST_VSPACE_FCACHE | KEST_VSPACE_SNAPSHOT_ORG, 1), {},
         "0 ---- out=(unset) hash=" BASE "\nchange FCACHE flags=1 space=/dev/sdq5 old=U-old new=U-new ref=/volume9\n", ""},
        {"a layer without a change", BASE, change(KEST_VSPACE_SNAPSHOT_ORG, 2), {}, "0 ---- out=(unset) hash=" BASE "\n",
         ""},
        {"a failure is logged and the others still run", BASE, change(7, 2), {"change HA"},
         "0 ---- out=(unset) hash=" BASE "\n"
         "change HA flags=2 space=/dev/sdq5 old=U-old new=U-new ref=/volume9\n"
         "change FCACHE flags=2 space=/dev/sdq5 old=U-old new=U-new ref=/volume9\n",
         "Failed to change on vspace [HA] of space [/dev/sdq5]"},
    };
    for (const Case &c : cases) check(c, kChangeTable);
    // Only HA failed above, so no logged line names FCACHE.
    EXPECT_TRUE(kest::appliance::log_matching(sb(), "Failed to change on vspace [FCACHE]").empty());
    // Not applicable is no failure.
    check(Case{"not applicable", BASE, change(KEST_VSPACE_FCACHE, 1), {"skip FCACHE"},
               "0 ---- out=(unset) hash=" BASE "\nchange FCACHE flags=1 space=/dev/sdq5 old=U-old new=U-new ref=/volume9\n",
               ""},
          kChangeTable);
    // KEST_VSPACE_NOT_APPLICABLE is neither logged as a failure nor passed up.
    EXPECT_TRUE(kest::appliance::log_matching(sb(), "Failed to change on vspace [FCACHE]").empty());
}
