// EACopyAdoubleV2 on a NAS volume: the names refused for a FAT "._" file,
// the AFP server's 13-entry files copied as they are, and the plain copy of
// names a shell would act on.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "ea_fixture.hpp"
#include "kestea.h"

using namespace ea_test;

namespace {

// A 13-entry AppleDouble file: every entry a few bytes of its own.
std::string thirteen_entries() {
    std::vector<std::array<std::uint32_t, 3>> entries;
    std::string body;
    for (std::uint32_t id = 1; id <= 13; ++id) {
        entries.push_back({id, static_cast<std::uint32_t>(26 + 13 * 12 + body.size()), 4});
        body += "E" + std::to_string(id % 10) + "--";
    }
    return appledouble(0x00020000, "Netatalk        ", entries, body);
}

const std::string kTwoEntries =
    appledouble(0x00020000, "Mac OS X        ", {{9, 50, 32}, {2, 82, 4}}, std::string(32, 'F') + "FORK");

// Modes 0 and 3 write a "._" file onto a FAT-type volume: a name it cannot
// hold is refused before anything is read or written; modes 1 and 2 write
// a stream and take any name.
TEST_F(EaSandbox, FatNamesAreRefusedOnlyWhereTheyGoToFat) {
    struct Case {
        const char *name;
        int code;  // for modes 0 and 3
    };
    static const Case cases[] = {
        {"._Icon\r", -32}, {"._a\"b", -33}, {"._a\rb", -33}, {"._a\nb", -33}, {"._a\\b", -33},
        {"._a:b", -33},    {"._a*b", -33},  {"._a?b", -33},  {"._a>b", -33},  {"._a<b", -33},
        {"._a|b", -33},    {"._Icon", 0},   {"._plain", 0},
    };
    sb().write("/volume1/s/src", kTwoEntries);
    for (int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        sb().mkdir("/volume1/s/m" + std::to_string(mode), 0777);
        auto r = sb().call([mode] {
            for (const Case &c : cases) {
                const std::string dst = "/volume1/s/m" + std::to_string(mode) + "/" + c.name;
                const int want = mode == 0 || mode == 3 ? c.code : 0;
                if (EACopyAdoubleV2("/volume1/s/src", dst.c_str(), mode) != want) return static_cast<int>(&c - cases) + 1;
            }
            return 0;
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0) << "case " << r.value - 1;
        std::vector<std::string> made;
        for (const Case &c : cases)
            if (!(mode == 0 || mode == 3) || c.code == 0) made.push_back(c.name);
        std::sort(made.begin(), made.end());
        EXPECT_EQ(sb().list("/volume1/s/m" + std::to_string(mode)), made);
    }
    // What the conversion made of a two-entry file, and what the copy made.
    EXPECT_EQ(sb().read("/volume1/s/m1/._a:b").substr(50), std::string(32, 'F') + "FORK");
    EXPECT_EQ(sb().read("/volume1/s/m2/._a:b"), kTwoEntries);
}

// The AppleDouble files of an AFP server hold 13 entries: converting one
// copies it byte for byte, whatever its entries say.
TEST_F(EaSandbox, ThirteenEntriesAreCopiedAsTheyAre) {
    const std::string ad = thirteen_entries();
    sb().write("/volume1/s/._afp", ad);
    sb().write("/volume1/s/old", "an older file in the way");
    auto r = sb().call([] {
        REQUIRE(EACopyAdoubleV2("/volume1/s/._afp", "/volume1/s/res0", 0) == 0);
        REQUIRE(EACopyAdoubleV2("/volume1/s/._afp", "/volume1/s/res1", 1) == 0);
        REQUIRE(EACopyAdoubleV2("/volume1/s/._afp", "/volume1/s/old", 1) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    for (const char *p : {"/volume1/s/res0", "/volume1/s/res1", "/volume1/s/old"}) EXPECT_EQ(sb().read(p), ad) << p;
    // Another count than 2 or 13 is no form this system knows.
    std::string three = ad;
    three[25] = 3;
    sb().write("/volume1/s/._three", three);
    r = sb().call([] { return EACopyAdoubleV2("/volume1/s/._three", "/volume1/s/res3", 1); });
    EXPECT_EQ(r.value, -5);
    EXPECT_FALSE(sb().exists("/volume1/s/res3"));
}

// The plain copy (modes 2 and 3) hands both names to cp as they are.
TEST_F(EaSandbox, PlainCopiesTakeHostileNamesAsOneArgument) {
    static const char *const names[] = {"._a;touch p1", "._$(touch p2)", "._`touch p3`", "._q'\"", "._bs\\", "._-f"};
    for (const char *n : names) sb().write(std::string("/volume1/s/") + n, std::string("from ") + n);
    sb().mkdir("/volume1/t", 0777);
    auto r = sb().call([] {
        for (const char *n : names) {
            const std::string s = std::string("/volume1/s/") + n, d = std::string("/volume1/t/") + n;
            REQUIRE(EACopyAdoubleV2(s.c_str(), d.c_str(), 2) == 0);
        }
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    for (const char *n : names) EXPECT_EQ(sb().read(std::string("/volume1/t/") + n), std::string("from ") + n) << n;
    for (const char *p : {"/p1", "/p2", "/p3", "/volume1/s/p1", "/volume1/t/p1"}) EXPECT_FALSE(sb().exists(p)) << p;
}

}  // namespace
