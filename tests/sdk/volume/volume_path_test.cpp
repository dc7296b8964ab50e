// Volume paths: which volume root a path names or lies on.
#include <gtest/gtest.h>

#include <string>

#include "kestcore.h"
#include "kestvolume.h"

namespace {

// result is 1 for a volume root and 0 for anything else. number and type are compared only when
// result is 1.
struct ParseCase {
    const char *path;
    int result;
    int number;
    int type;
};

// Internal and X roots must end their number at the component's end. Trailing letters, a snapshot
// suffix, a sign or a number too big for an int give 0. USB and SATA roots read only the leading
// digits, so "/volumeUSB7abc" gives 7. A root with no digits parses as number 0.
TEST(VolumePathParse, ClassifiesVolumeRoots) {
    const ParseCase cases[] = {
        {"/volume1", 1, 1, KEST_VOL_TYPE_INTERNAL},
        {"/volume12/", 1, 12, KEST_VOL_TYPE_INTERNAL},
        {"/volume12/share/x", 1, 12, KEST_VOL_TYPE_INTERNAL},
        {"/volume", 1, 0, KEST_VOL_TYPE_INTERNAL},
        {"/volume12abc", 0, 0, 0},
        {"/volume1.snap_2", 0, 0, 0},
        {"/volume-1", 0, 0, 0},
        {"/volume99999999999", 0, 0, 0},  // more than an int holds
        {"/volumeX3/share", 1, 3, KEST_VOL_TYPE_X},
        {"/volumeX", 1, 0, KEST_VOL_TYPE_X},
        {"/volumeX3a", 0, 0, 0},
        // External roots take the number's value and nothing more.
        {"/volumeUSB2/usbshare", 1, 2, KEST_VOL_TYPE_USB},
        {"/volumeUSB7abc", 1, 7, KEST_VOL_TYPE_USB},
        {"/volumeUSB", 1, 0, KEST_VOL_TYPE_USB},
        {"/volumeSATA1/satashare1-2", 1, 1, KEST_VOL_TYPE_SATA},
        {"/volumeSATA", 1, 0, KEST_VOL_TYPE_SATA},
        {"/tmp/volume1", 0, 0, 0},
        {"volume1", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const auto &c : cases) {
        // Both fields start at -7, so a success that left either field unwritten would fail its
        // check.
        KEST_VOL_PATH parsed{-7, -7};
        EXPECT_EQ(KESTVolumePathParse(c.path, &parsed), c.result) << c.path;
        if (c.result == 1) {
            EXPECT_EQ(parsed.number, c.number) << c.path;
            EXPECT_EQ(parsed.type, c.type) << c.path;
        }
    }
}

// Null arguments return -1 with the invalid-argument code, unlike a non-root path, which returns
// 0.
TEST(VolumePathParse, NullArgumentsAreInvalid) {
    KEST_VOL_PATH parsed;
    KLIBCErrorSet(0);
    EXPECT_EQ(KESTVolumePathParse(nullptr, &parsed), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    KLIBCErrorSet(0);
    EXPECT_EQ(KESTVolumePathParse("/volume1", nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
}

// root is the expected szPath. A null root means the call must fail.
struct RootCase {
    const char *path;
    const char *root;  // nullptr: lies on no volume root
    int type;
};

// FullPathParse returns the root as text. Unlike Parse, it accepts snapshot roots such as
// "/volume1.snap_2". A USB root keeps its share component whole ("usbshare1-2" stays), while
// "satashare1-2" is expected back as "/volumeSATA1/satashare". External paths with no share
// component, numbers with a leading zero, a space or a plus, and a bare "/volume" all fail.
TEST(VolumeFullPathParse, FindsTheRootThatHoldsAPath) {
    const RootCase cases[] = {
        {"/volume1.snap_2/share/x", "/volume1.snap_2", KEST_VOL_TYPE_INTERNAL},
        {"/volume1.snap_2", "/volume1.snap_2", KEST_VOL_TYPE_INTERNAL},
        {"/volume1/share", "/volume1", KEST_VOL_TYPE_INTERNAL},
        {"/volume1", "/volume1", KEST_VOL_TYPE_INTERNAL},
        {"/volume1/", "/volume1", KEST_VOL_TYPE_INTERNAL},
        {"/volume10/x", "/volume10", KEST_VOL_TYPE_INTERNAL},
        {"/volumeX2/a/b", "/volumeX2", KEST_VOL_TYPE_X},
        {"/volumeUSB1/usbshare1-2/x", "/volumeUSB1/usbshare1-2", KEST_VOL_TYPE_USB},
        {"/volumeUSB3/usbshare/docs", "/volumeUSB3/usbshare", KEST_VOL_TYPE_USB},
        {"/volumeUSB3/usbshare", "/volumeUSB3/usbshare", KEST_VOL_TYPE_USB},
        {"/volumeSATA1/satashare1-2/x", "/volumeSATA1/satashare", KEST_VOL_TYPE_SATA},
        {"/volumeSATA1/satashare/x", "/volumeSATA1/satashare", KEST_VOL_TYPE_SATA},
        // Roots are whole path components spelt as the system spells them.
        {"/volume1abc/share", nullptr, 0},
        {"/volume1.snap_2x/y", nullptr, 0},
        {"/volume01/share", nullptr, 0},
        {"/volume 1/share", nullptr, 0},
        {"/volume+1/share", nullptr, 0},
        {"/volumeUSB1/usbshare1-2x/y", nullptr, 0},
        {"/volumeUSB1/usbsharex", nullptr, 0},
        {"/volumeUSB1", nullptr, 0},
        {"/volumeSATA1", nullptr, 0},
        {"/volume", nullptr, 0},
        {"/tmp/x", nullptr, 0},
    };
    for (const auto &c : cases) {
        // Zeroing the root lets the failure message print szPath as an empty string when the call
        // left it unwritten.
        KEST_VOL_ROOT root{};
        KLIBCErrorSet(0);
        const int rc = KESTVolumeFullPathParse(c.path, &root);
        if (!c.root) {
            EXPECT_EQ(rc, -1) << c.path << " -> " << root.szPath;
            // The header's promise: a failure leaves its reason, the one
            // KESTMountVolInfoGet gives a path on no volume.
            EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG) << c.path;
            continue;
        }
        // ASSERT ends the whole test rather than just this case, so the string checks never read
        // an unset root.
        ASSERT_EQ(rc, 0) << c.path;
        EXPECT_STREQ(root.szPath, c.root) << c.path;
        EXPECT_EQ(root.type, c.type) << c.path;
    }
}

// A path on no volume gets one code from both calls that judge it.
TEST(VolumeFullPathParse, APathOnNoVolumeHasTheCodeOfTheVolumeLookUp) {
    // Rather than naming a code, each path checks that both calls leave the same error, including
    // for "/" itself.
    for (const char *path : {"/tmp/x", "/srv/data", "/"}) {
        KEST_VOL_ROOT root{};
        KLIBCErrorSet(0);
        EXPECT_EQ(KESTVolumeFullPathParse(path, &root), -1) << path;
        const int parsed = KLIBCErrorGet();
        // The info struct is zeroed; only the return value and the error are checked.
        KESTVOLINFOLIST info{};
        KLIBCErrorSet(0);
        EXPECT_EQ(KESTMountVolInfoGet(path, &info), -1) << path;
        EXPECT_EQ(parsed, KLIBCErrorGet()) << path;
    }
}

// Either null argument returns -1 with the invalid-argument code.
TEST(VolumeFullPathParse, NullArgumentsAreInvalid) {
    KEST_VOL_ROOT root;
    KLIBCErrorSet(0);
    EXPECT_EQ(KESTVolumeFullPathParse(nullptr, &root), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    KLIBCErrorSet(0);
    EXPECT_EQ(KESTVolumeFullPathParse("/volume1", nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
}

}  // namespace
