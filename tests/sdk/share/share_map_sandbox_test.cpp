// The share-rights map: copies of external shares' sections kept by name or
// by their disk's guid, and share records built back from them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "share_fixture.hpp"

using kest::appliance::log_matching;

namespace {

class ShareMapSandbox : public ShareSandboxBase {
protected:
    std::string map() { return sb().read(KEST_SHARE_MAP_FILE); }
};

constexpr char kUsbPath[] = "/volumeUSB1/usbshare";

// Calls the map setter in the sandbox with a record named `now`.
int map_set(kest::appliance::Sandbox &sb, const char *old, const char *now, const char *guid, unsigned attr = 0) {
    // Each null argument is passed on as null, not as an empty string, and a null `now` passes no
    // record at all. The record carries only the name and attr; its other fields are zero. The
    // std::string copies let the lambda hold the strings by reference.
    const std::string o = old ? old : "", n = now ? now : "", g = guid ? guid : "";
    auto r = sb.call([&] {
        KESTSHARE rec{};
        rec.szName = const_cast<char *>(n.c_str());
        rec.attr = attr;
        const int rc = KESTShareMapSet(old ? o.c_str() : nullptr, now ? &rec : nullptr, guid ? g.c_str() : nullptr);
        // Success becomes 0 and a failure becomes 1000 plus the error code, so one int carries
        // both, and an error code of 0 still differs from success.
        return rc == 0 ? 0 : 1000 + KLIBCErrorGet();
    });
    return r.value;
}

TEST_F(ShareMapSandbox, InternalSharesAreNotMapped) {
    conf(share_section("docs", "/volume1/docs"));
    // A share on /volume1 is internal: even with media indexing asked for, the map file is not
    // created.
    EXPECT_EQ(map_set(sb(), "docs", "docs", nullptr, KEST_SHARE_ATTR_MEDIAINDEX), 0);
    EXPECT_FALSE(sb().exists(KEST_SHARE_MAP_FILE));
}

TEST_F(ShareMapSandbox, UsbShareIsCopiedWithItsNameAndStickyIndexing) {
    conf(share_section("usbshare1", kUsbPath, "\tcomment=stick\n"));
    ASSERT_EQ(map_set(sb(), "usbshare1", "usbshare1", nullptr, KEST_SHARE_ATTR_MEDIAINDEX), 0);
    // The map file is created with mode 0644 exactly.
    EXPECT_EQ(sb().lstat(KEST_SHARE_MAP_FILE).st_mode & 07777, 0644);
    std::string m = map();
    // The first and the last match are the same only when the section appears once.
    EXPECT_EQ(m.find("[usbshare1]\n"), m.rfind("[usbshare1]\n"));
    for (const char *line : {"\tpath=/volumeUSB1/usbshare\n", "\tcomment=stick\n", "\tdisplay name=usbshare1\n",
                             "\tindexed=yes\n", "\tguest ok=yes\n"}) {
        EXPECT_NE(m.find(line), std::string::npos) << line << m;
    }
    // Indexing off in the record later: the copy still says it was on.
    conf(share_section("usbshare1", kUsbPath, "\tcomment=changed\n"));
    // This call passes no media-index attribute. The copy still says indexed=yes, while the
    // comment is refreshed from smb.conf and the old one is gone.
    ASSERT_EQ(map_set(sb(), "usbshare1", "usbshare1", nullptr), 0);
    m = map();
    EXPECT_NE(m.find("\tcomment=changed\n"), std::string::npos) << m;
    EXPECT_NE(m.find("\tindexed=yes\n"), std::string::npos) << m;
    EXPECT_EQ(m.find("stick"), std::string::npos) << m;
}

TEST_F(ShareMapSandbox, ShareOnAnExternalPathUnderAnyNameIsMapped) {
    conf(share_section("holiday", "/volumeSATA1/satashare"));
    // With no new name and no guid, the section is still written from smb.conf, because the
    // share's path lies on an external volume.
    ASSERT_EQ(map_set(sb(), "holiday", nullptr, nullptr), 0);
    EXPECT_NE(map().find("[holiday]\n"), std::string::npos);
}

TEST_F(ShareMapSandbox, RenameMovesTheSection) {
    conf(share_section("usbshare1", kUsbPath));
    ASSERT_EQ(map_set(sb(), "usbshare1", "usbshare1", nullptr), 0);
    // A stale [photos] section is planted before the rename. This shows that renaming onto it
    // leaves a single section holding the new data.
    sb().write(KEST_SHARE_MAP_FILE, map() + "[photos]\n\tpath=/stale\n");
    conf(share_section("photos", kUsbPath));
    ASSERT_EQ(map_set(sb(), "usbshare1", "photos", nullptr), 0);
    const std::string m = map();
    EXPECT_EQ(m.find("[usbshare1]"), std::string::npos) << m;
    EXPECT_EQ(m.find("[photos]"), m.rfind("[photos]")) << m;
    EXPECT_EQ(m.find("/stale"), std::string::npos) << m;
    EXPECT_NE(m.find("\tdisplay name=photos\n"), std::string::npos) << m;
}

TEST_F(ShareMapSandbox, GuidCopyIsFoundBothWays) {
    conf(share_section("usbshare1", kUsbPath, "\tcomment=on the disk\n"));
    ASSERT_EQ(map_set(sb(), "usbshare1", "usbshare1", "0123-abcd_EF"), 0);
    std::string m = map();
    // With a guid, the name's section starts with a guid line, and a second section is kept under
    // the guid itself.
    EXPECT_NE(m.find("[usbshare1]\n\tguid=0123-abcd_EF\n"), std::string::npos) << m;
    EXPECT_NE(m.find("[0123-abcd_EF]\n"), std::string::npos) << m;
    // A later change without the guid still lands in the guid's copy.
    conf(share_section("usbshare1", kUsbPath, "\tcomment=second\n"));
    ASSERT_EQ(map_set(sb(), "usbshare1", "usbshare1", nullptr), 0);
    m = map();
    EXPECT_NE(m.find("[usbshare1]\n\tguid=0123-abcd_EF\n"), std::string::npos) << m;
    EXPECT_NE(m.find("\tcomment=second\n"), std::string::npos) << m;

    // The share exists: 2 with 0x1300 and the record. Unplugged (gone from
    // smb.conf): 1, by its name's pointer or by the guid.
    auto get = [&](const char *key) {
        const std::string k = key;
        return sb().call([k] {
            KESTSHARE *s = nullptr;
            // The error is cleared first, so the code read after a return of 2 comes from this
            // call.
            KLIBCErrorSet(0);
            const int rc = KESTShareMapGet(k.c_str(), &s);
            // The record is checked in every case, whether the share is present or unplugged. It
            // is rebuilt with the latest comment and the read-write type.
            REQUIRE(s != nullptr);
            REQUIRE(std::strcmp(s->szName, "usbshare1") == 0);
            REQUIRE(std::strcmp(s->szPath, "/volumeUSB1/usbshare") == 0);
            REQUIRE(std::strcmp(s->szComment, "second") == 0);
            REQUIRE(s->fType == KEST_SHARE_FTYPE_RW);
            KESTShareFree(s);
            // A 2 with any other error code becomes 3, so the mismatch shows up as a value of its
            // own.
            return rc == 2 ? (KLIBCErrorGet() == KLIB_ERR_SHARE_INVALID ? 2 : 3) : rc;
        }).value;
    };
    EXPECT_EQ(get("usbshare1"), 2);
    conf(share_section("docs", "/volume1/docs"));
    // smb.conf now holds only docs, so usbshare1 can be found only through the map.
    EXPECT_EQ(get("usbshare1"), 1);
    EXPECT_EQ(get("0123-abcd_EF"), 1);
}

TEST_F(ShareMapSandbox, GetWithoutEntriesAndAGuidCycle) {
    auto r = sb().call([] {
        KESTSHARE *s = nullptr;
        REQUIRE(KESTShareMapGet("usbshare1", &s) == 0);  // no map
        // An empty key is an invalid argument, and a null output pointer fails too.
        REQUIRE(KESTShareMapGet("", &s) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        REQUIRE(KESTShareMapGet("x", nullptr) == -1);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    // a and b name each other through guid lines, c has a path but no display name, and d has no
    // lines at all.
    sb().write(KEST_SHARE_MAP_FILE, "[a]\n\tguid=b\n[b]\n\tguid=a\n[c]\n\tpath=/volumeUSB1/x\n[d]\n");
    r = sb().call([] {
        KESTSHARE *s = nullptr;
        // The cycle between a and b ends in a return of 0 rather than an endless walk.
        REQUIRE(KESTShareMapGet("a", &s) == 0);
        REQUIRE(KESTShareMapGet("c", &s) == 0);  // no display name
        REQUIRE(KESTShareMapGet("d", &s) == 0);  // empty
        REQUIRE(KESTShareMapGet("zz", &s) == 0);
        // This is checked after all four calls: none of them handed back a record.
        REQUIRE(s == nullptr);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
}

TEST_F(ShareMapSandbox, RefusalsAndFailures) {
    conf(share_section("usbshare1", kUsbPath));
    for (const char *guid : {"", "../etc", "a b", "x]\n[y", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
        // Empty, path-like, blank-holding, section-breaking and overlong guids are each refused
        // with invalid-argument.
        EXPECT_EQ(map_set(sb(), "usbshare1", "usbshare1", guid), 1000 + KLIB_ERR_INVALID_ARG) << guid;
    }
    EXPECT_EQ(map_set(sb(), nullptr, "usbshare1", nullptr), 1000 + KLIB_ERR_INVALID_ARG);
    // None of the refused calls created the map file.
    EXPECT_FALSE(sb().exists(KEST_SHARE_MAP_FILE));
    // The key of one partition of a disk, as the volume code looks it up.
    EXPECT_EQ(map_set(sb(), "usbshare1", "usbshare1", "G3|1"), 0);
    EXPECT_NE(map().find("[G3|1]\n"), std::string::npos) << map();
    // A share missing from smb.conf fails with not-found and logs the failed look-up exactly once.
    EXPECT_EQ(map_set(sb(), "usbshare9", nullptr, nullptr), 1000 + KLIB_ERR_NOT_FOUND);
    EXPECT_EQ(log_matching(sb(), "Failed to get usbshare9 from /usr/kest/etc/smb.conf, ret=0, errno=0x").size(), 1u);
}

TEST_F(ShareMapSandbox, LinkAtTheMapsNameIsReplacedNotFollowed) {
    conf(share_section("usbshare1", kUsbPath));
    sb().write("/tmp/elsewhere", "keep\n");
    // The map's path is made a symlink to a file elsewhere.
    sb().symlink("/tmp/elsewhere", KEST_SHARE_MAP_FILE);
    ASSERT_EQ(map_set(sb(), "usbshare1", "usbshare1", nullptr), 0);
    // lstat sees a regular file, so the link itself was replaced; the link's target keeps its
    // content.
    EXPECT_TRUE(S_ISREG(sb().lstat(KEST_SHARE_MAP_FILE).st_mode));
    EXPECT_EQ(sb().read("/tmp/elsewhere"), "keep\n");
    EXPECT_NE(map().find("[usbshare1]\n"), std::string::npos);
}

}  // namespace
