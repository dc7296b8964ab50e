// The names the services.d code joins to paths or hands to other tools.
#include <gtest/gtest.h>

#include "service/service_conf_internal.h"

namespace {

namespace svc = kest::sdk::service;

TEST(ServiceConfNames, IdentifiersAndFileNames) {
    struct Case {
        const char *name;
        bool service;  // a service identifier
        bool file;     // one file of a directory
    } cases[] = {
        {"my.svc-1_a", true, true}, {"kest_tftpsys.sc", true, true}, {"", false, false},
        {"a b", false, true},       {"x;touch /tmp/pwn", false, false}, {"$(id)", false, true},
        {"../x", false, false},     {"..", true, false},            {".", true, false},
        {".hidden", true, false},   {"a/b", false, false},          {"UPPER9", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(svc::service_name_ok(c.name), c.service);
        EXPECT_EQ(svc::file_name_ok(c.name), c.file);
    }
    EXPECT_FALSE(svc::service_name_ok(nullptr));
    EXPECT_FALSE(svc::file_name_ok(nullptr));
}

}  // namespace
