// A second name of root's own file that stands in a folder a user writes
// (a hard link: where the kernel stops a user making one, a file that was
// the user's when linked, or a volume mounted without that check, leaves
// the same name behind) is read by none of the core's readers.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "kestcore.h"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;
using kest::test::kShareUser;
using kest::test::kUsersGroup;

namespace {

class SecondNameSandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        sb().mkdir("/srv", 0755);
        sb().mkdir("/srv/u", 0755, kShareUser, kUsersGroup);
        sb().mkdir("/etc/rt-decoy", 0755);
        sb().write("/etc/rt-decoy/shadow", "4242\nkey=secret\n[s]\nkey=secret\n", 0640);
    }
};

}  // namespace

TEST_F(SecondNameSandbox, NoReaderTakesASecondNameOfRootsFileInAUsersFolder) {
    struct Case {
        const char *what;
        std::function<bool(const char *)> readsIt;  // whether the secret came back
    };
    const Case cases[] = {
        {"KLIBCFileGetKeyValue",
         [](const char *p) {
             char v[64] = {};
             return KLIBCFileGetKeyValue(p, "key", v, sizeof v, 0) > 0 && std::strcmp(v, "secret") == 0;
         }},
        {"KLIBCFileGetSectionValue",
         [](const char *p) {
             char v[64] = {};
             return KLIBCFileGetSectionValue(p, "s", "key", v, sizeof v) == 0 && std::strcmp(v, "secret") == 0;
         }},
        {"KLIBCFileReadLines",
         [](const char *p) {
             KLIB_SZ_LIST *l = KLIBCSzListAlloc(0);
             const bool read = KLIBCFileReadLines(p, &l) == 0 && l->nItem > 0;
             KLIBCSzListFree(l);
             return read;
         }},
        {"KLIBCProcPidFileRead", [](const char *p) { return KLIBCProcPidFileRead(p) == 4242; }},
    };
    ASSERT_EQ(sb().call([] { return ::link("/etc/rt-decoy/shadow", "/srv/u/conf") == 0 ? 0 : 1; }).value, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = sb().call([&c] {
            // Through the same name in root's own folder it is read (the
            // case is one that reads).
            REQUIRE(c.readsIt("/etc/rt-decoy/shadow"));
            REQUIRE(!c.readsIt("/srv/u/conf"));
            return 0;
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0) << "check failed at line " << r.value;
    }
}
