// The service id of a share name, by the model's support keys.
#include <string>

#include "kestservicectl.h"
#include "sandbox_fixture.hpp"

namespace {

// Adds nothing to the sandbox; each row rewrites the model file before its call.
class ServiceIdSandbox : public kest::appliance::SandboxTest {};

}  // namespace

// Share names match in any case and a key counts only when its value is exactly yes, so
// "yesyesyes" gives 0. "homes" needs no key, and unknown names give 0.
TEST_F(ServiceIdSandbox, ByNameAndSupport) {
    const struct {
        const char *model;
        const char *name;
        int id;
    } cases[] = {
        {"supportweb=\"yes\"\n", "web", 1},
        {"supportweb=\"YES\"\n", "WeB", 1},
        {"supportweb=\"no\"\n", "web", 0},
        {"supportmediaservice=\"yes\"\n", "photo", 2},
        {"supportphoto=\"yes\"\n", "Photo", 2},
        {"netbkp=\"yes\"\n", "NetBackup", 3},
        {"netbkp=\"yes\"\n", "netbackup", 3},
        {"support_download=\"yes\"\n", "download", 0},
        {"supportmediaservice=\"yes\"\n", "video", 5},
        {"supportphoto=\"yes\"\n", "video", 0},
        {"support_audio=\"yes\"\n", "music", 6},
        {"supportitunes=\"yes\"\n", "music", 6},
        {"supportsurveillance=\"yes\"\n", "surveillance", 9},
        {"", "homes", 10},
        {"", "HOMES", 10},
        {"supportmysql=\"yes\"\n", "mysql", 0},
        {"supportweb=\"yesyesyes\"\n", "web", 0},
        {"supportweb=\"yes\"\n", "plain", 0},
    };
    for (const auto &c : cases) {
        // Overwrites the whole file, so keys from the previous row do not carry over.
        sb().write("/etc.defaults/kestinfo.conf", c.model);
        const std::string name = c.name;
        auto r = sb().call([&] { return KESTServiceIdGet(name.c_str()); });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, c.id) << c.model << c.name;
    }
    // The chain yields 1 only when both the empty name and null return 0 and the empty name sets
    // error 0x0D00.
    auto r = sb().call([] { return KESTServiceIdGet("") == 0 && KLIBCErrorGet() == 0x0D00 && KESTServiceIdGet(nullptr) == 0; });
    EXPECT_EQ(r.value, 1);
}
