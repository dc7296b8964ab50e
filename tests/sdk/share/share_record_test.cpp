// The share record, its stored form and the small helpers around it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestmem.hpp"
#include "kestshare.h"
#include "share/share_internal.h"

namespace {

// Builds a template with a name, a path, type 2, browseable set and a key length of 32; every
// other field stays zero or null.
KESTSHARE tmpl(const char *name, const char *path) {
    KESTSHARE t{};
    t.szName = const_cast<char *>(name);
    t.szPath = const_cast<char *>(path);
    t.fType = 2;
    t.browseable = 1;
    t.lenEncKey = 32;
    return t;
}

// Copies the packed form, which is cbAlloc plus four bytes long, then frees the packed buffer with
// the library's own free.
std::string packed_bytes(const KESTSHARE *s) {
    void *p = KESTShareDBPack(s);
    std::string out(static_cast<char *>(p), static_cast<std::size_t>(s->cbAlloc) + 4);
    KLIBCBdbFree(p);
    return out;
}

// Writes two lower-case hex digits per byte, high nibble first.
std::string hex(const std::string &bytes) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

}  // namespace

TEST(ShareRecord, NameRule) {
    // This is 32 copies of a three-byte UTF-8 character: 96 bytes, but 32 characters.
    const std::string cjk32 = [] {
        std::string s;
        for (int i = 0; i < 32; ++i) s += "\xe4\xb8\xad";  // U+4E2D
        return s;
    }();
    const struct {
        std::string name;
        int valid;
    } cases[] = {
        {std::string(32, 'a'), 1}, {std::string(33, 'a'), 0}, {cjk32, 1}, {cjk32 + "\xe4\xb8\xad", 0},
        {"-lead", 0},              {"trail ", 0},              {" lead", 0}, {"a/b", 0},
        {"a b.c-d_e", 1},          {"", 0},                    {"a\nb", 0},  {"a:b", 0},
        {"mid-dash", 1},           {"\xff\xfe", 0},  // not UTF-8: no characters to count
    };
    // The length limit counts characters. 32 'a' and the 96-byte cjk32 pass, while 33 of either
    // fail. Leading dashes, leading or trailing blanks, slashes, colons, newlines and non-UTF-8
    // bytes fail; inner blanks, dots, dashes and underscores pass.
    for (const auto &c : cases) EXPECT_EQ(BlKLIBIsShareName(c.name.c_str()), c.valid) << c.name;
}

TEST(ShareRecord, AllocLaysOutStringsFromTheEnd) {
    KESTSHARE t = tmpl("photo", "/volume1/photo");
    KESTSHARE *s = KESTShareAlloc(&t);
    ASSERT_NE(s, nullptr);
    // cbAlloc is 52 plus each stored string with its NUL. "photo" takes 6 and "/volume1/photo"
    // takes 15, giving 73; empty fields add nothing.
    const std::int32_t expected = 52 + 6 + 15;
    EXPECT_EQ(s->cbAlloc, expected);
    EXPECT_EQ(s->cbUsed, expected);
    // The strings fill the 21 bytes right after the struct, and last points at their final byte.
    char *last = reinterpret_cast<char *>(s) + sizeof(KESTSHARE) + (expected - 52) - 1;
    // The name is laid out last, so its NUL is the block's final byte, and each empty string
    // points at that same NUL.
    EXPECT_EQ(s->szName + 5, last);
    EXPECT_EQ(s->szComment, last);
    EXPECT_EQ(s->szReadList, last);
    EXPECT_STREQ(s->szPath, "/volume1/photo");
    EXPECT_STREQ(s->szInvalidUsers, "");
    KESTShareFree(s);
    // Freeing null is allowed.
    KESTShareFree(nullptr);
}

TEST(ShareRecord, AllocRefusals) {
    // Clears the error code, so each refusal's own code is the one seen.
    KLIBCErrorSetFileLine(0, "", 0);
    struct Case {
        const char *what;
        KESTSHARE t;
        int code;
    };
    std::vector<Case> cases = {
        {"no path", tmpl("a", nullptr), 0x0D00},
        {"no name", tmpl(nullptr, "/v"), 0x0D00},
        {"bad name", tmpl("-a", "/v"), 0x1200},
        {"relative path", tmpl("a", "volume1/a"), 0x9A00},
        {"dot component", tmpl("a", "/volume1/./a"), 0x9A00},
        {"dotdot component", tmpl("a", "/volume1/../etc"), 0x9A00},
        {"trailing dotdot", tmpl("a", "/volume1/.."), 0x9A00},
        {"newline in path", tmpl("a", "/volume1/a\n"), 0x0D00},
    };
    // Cases that need a field beyond the template are built and appended one by one.
    Case neg{"negative fType", tmpl("a", "/v"), 0x0D00};
    neg.t.fType = -1;
    cases.push_back(neg);
    Case comment{"comment with a directive", tmpl("a", "/v"), 0x0D00};
    // A comment carrying a newline and a further directive is refused, as is a carriage return in
    // a user list below.
    comment.t.szComment = const_cast<char *>("x\n\troot preexec = /bin/touch /tmp/pwn");
    cases.push_back(comment);
    Case list{"list with CR", tmpl("a", "/v"), 0x0D00};
    list.t.szWriteList = const_cast<char *>("bob\rroot");
    cases.push_back(list);
    for (auto &c : cases) {
        EXPECT_EQ(KESTShareAlloc(&c.t), nullptr) << c.what;
        EXPECT_EQ(KLIBCErrorGet(), c.code) << c.what;
    }
    // A null template is refused as well.
    EXPECT_EQ(KESTShareAlloc(nullptr), nullptr);
    // Dots inside a name are no component of their own.
    KESTSHARE ok = tmpl("a", "/volume1/..a/.b");
    KESTSHARE *s = KESTShareAlloc(&ok);
    EXPECT_NE(s, nullptr);
    KESTShareFree(s);
}

TEST(ShareRecord, PackedBytesAreTheStoredForm) {
    KESTSHARE t = tmpl("ab", "/v");
    t.attr = 0x80;
    KESTSHARE *s = KESTShareAlloc(&t);
    ASSERT_NE(s, nullptr);
    // cbAlloc here is 58 (52 plus "/v" and "ab" with their NULs), so the packed form is 62 bytes.
    EXPECT_EQ(hex(packed_bytes(s)),
              "00000000"
              "37000000" "39000000" "34000000" "39000000" "39000000" "39000000"
              "02000000" "01000000" "00000000" "80000000"
              "3e000000" "3a000000" "20000000"
              "2f7600616200");
    KESTShareFree(s);
}

TEST(ShareRecord, UnpackIntoALargerBlockKeepsIt) {
    KESTSHARE big = tmpl("a-long-share-name", "/volume1/a/very/long/path/indeed");
    big.szComment = const_cast<char *>("a comment that takes room");
    KESTSHARE *block = KESTShareAlloc(&big);
    ASSERT_NE(block, nullptr);
    // The larger block's size, which the unpack must keep.
    const std::int32_t size = block->cbAlloc;

    KESTSHARE t = tmpl("b", "/volume2/b");
    t.szWriteList = const_cast<char *>("bob,@staff");
    t.ftpDisable = 5;
    t.attr = 0x143;
    t.lenEncKey = 16;
    KESTSHARE *s = KESTShareAlloc(&t);
    const std::string packed = packed_bytes(s);
    KESTSHARE *before = block;
    // Unpacking the small record reuses the larger block in place: the pointer and cbAlloc stay
    // the same. cbUsed and every field come from the packed record, and a field the record leaves
    // unset reads as an empty string.
    ASSERT_EQ(KESTShareDBUnPack(packed.data(), &block), 0);
    EXPECT_EQ(block, before);
    EXPECT_EQ(block->cbAlloc, size);
    EXPECT_EQ(block->cbUsed, s->cbUsed);
    EXPECT_STREQ(block->szName, "b");
    EXPECT_STREQ(block->szPath, "/volume2/b");
    EXPECT_STREQ(block->szWriteList, "bob,@staff");
    EXPECT_STREQ(block->szComment, "");
    EXPECT_EQ(block->ftpDisable, 5);
    EXPECT_EQ(block->attr, 0x143u);
    EXPECT_EQ(block->lenEncKey, 16);
    // And into no block at all, or a smaller one: grown to fit.
    KESTSHARE *none = nullptr;
    // With no block given, a new one is allocated with the source's cbAlloc.
    ASSERT_EQ(KESTShareDBUnPack(packed.data(), &none), 0);
    EXPECT_EQ(none->cbAlloc, s->cbAlloc);
    EXPECT_STREQ(none->szWriteList, "bob,@staff");
    KESTShareFree(none);
    KESTShareFree(s);
    KESTShareFree(block);
}

TEST(ShareRecord, CheckedUnpackRefusesDamagedValues) {
    KESTSHARE t = tmpl("ab", "/v");
    KESTSHARE *s = KESTShareAlloc(&t);
    const std::string good = packed_bytes(s);
    KESTShareFree(s);
    // Returns a copy of the good bytes with the four bytes at offset `at` replaced by v.
    auto with = [&](std::size_t at, std::uint32_t v) {
        std::string b = good;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    const struct {
        const char *what;
        std::string value;
        std::size_t len;
    } cases[] = {
        {"truncated", good.substr(0, 40), 40},
        {"cut before its end", good.substr(0, good.size() - 1), good.size() - 1},
        {"length word too long", with(44, 4096), good.size()},
        {"length word too short", with(44, 57), good.size()},
        {"offset before the strings", with(4, 10), good.size()},
        {"offset past the end", with(12, 62), good.size()},
        {"huge offset", with(8, 0xFFFFFFF0u), good.size()},
        {"no final NUL", [&] { std::string b = good; b.back() = 'x'; return b; }(), good.size()},
    };
    for (const auto &c : cases) {
        // An exact-sized heap copy, so ASan sees any read past it.
        void *v = kest::core::mem_alloc(c.len);
        std::memcpy(v, c.value.data(), c.len);
        KESTSHARE *out = nullptr;
        // unpack_checked gets the buffer's true length. Each damaged form is refused with -1 and
        // 0x4000, and `out` is handed to the free function, which accepts null as tested above.
        EXPECT_EQ(kest::sdk::share::unpack_checked(v, c.len, &out), -1) << c.what;
        EXPECT_EQ(KLIBCErrorGet(), 0x4000) << c.what;
        KESTShareFree(out);
        kest::core::mem_free(v);
    }
}

TEST(ShareRecord, StatusWordsAndAccessValues) {
    const struct {
        uint32_t attr;
        const char *word;
        int normal, lockedOnly;
    } status[] = {{0x3, "encrypt", 0, 1}, {0x2, "decrypt", 0, 0}, {0x8, "other", 0, 0},
                  {0x100, "normal", 1, 0}, {0x7, "encrypt", 0, 0}, {0x1, "other", 0, 0}};
    // Each row pairs an attr value with its word and the two predicates. 0x7 and 0x3 both give
    // encrypt, but only 0x3 counts as locked only.
    for (const auto &c : status) {
        char out[16];
        ASSERT_EQ(KESTShareStatusStrGet(c.attr, out, sizeof out), 0);
        EXPECT_STREQ(out, c.word) << c.attr;
        EXPECT_EQ(KESTShareStatusIsNormal(c.attr), c.normal) << c.attr;
        EXPECT_EQ(KESTShareStatusIsLockedOnly(c.attr), c.lockedOnly) << c.attr;
    }
    // For the guest and write values, yes/yes gives 2, yes/no gives 1 and no/no gives 4. no/yes is
    // refused with a code of its own.
    EXPECT_EQ(ShareFTypeGetFromConf("yes", "yes"), 2);
    EXPECT_EQ(ShareFTypeGetFromConf("yes", "no"), 1);
    EXPECT_EQ(ShareFTypeGetFromConf("no", "no"), 4);
    EXPECT_EQ(ShareFTypeGetFromConf("no", "yes"), -1);
    EXPECT_EQ(KLIBCErrorGet(), 0x8000);
    // Values are matched case-sensitively, so Yes is refused; a null value sets a different code.
    EXPECT_EQ(ShareFTypeGetFromConf("Yes", "yes"), -1);
    EXPECT_EQ(ShareFTypeGetFromConf(nullptr, "yes"), -1);
    EXPECT_EQ(KLIBCErrorGet(), 0x0D00);
    const struct {
        int fType;
        const char *guest, *write;
    } set[] = {{4, "no", "no"}, {6, "no", "no"}, {2, "yes", "yes"}, {3, "yes", "yes"}, {1, "yes", "no"}};
    for (const auto &c : set) {
        char g[4], w[4];
        // Types 4 and 6 both write no/no, and types 2 and 3 both write yes/yes.
        ASSERT_EQ(ShareFTypeSetToConf(c.fType, g, w, 4, 4), 0);
        EXPECT_STREQ(g, c.guest);
        EXPECT_STREQ(w, c.write);
    }
    char g[4], w[4];
    // Types 8 and 0 are refused. Type 1 with a 3-byte guest buffer also fails, because "yes" needs
    // 4 bytes with its NUL.
    EXPECT_EQ(ShareFTypeSetToConf(8, g, w, 4, 4), -1);
    EXPECT_EQ(KLIBCErrorGet(), 0xB600);
    EXPECT_EQ(ShareFTypeSetToConf(0, g, w, 4, 4), -1);
    EXPECT_EQ(ShareFTypeSetToConf(1, g, w, 3, 4), -1);
    EXPECT_EQ(KLIBCErrorGet(), 0x0D00);
}

TEST(ShareRecord, SectionNamesAndUserLists) {
    char out[32];
    const struct {
        const char *line, *name;
    } names[] = {{"[photo]", "photo"}, {"[a]b]", "a]b"}, {"  [x] ", "x"}, {"[open", "ope"}, {"plain]", "plain"}};
    for (const auto &c : names) {
        // Blanks around the line are trimmed, and a ']' inside the name is kept.
        ASSERT_EQ(KESTShareParseSectionName(c.line, out, sizeof out), 0);
        EXPECT_STREQ(out, c.name) << c.line;
    }
    // Section types are matched regardless of case, so GloBal gives 1; homes gives 0 and null
    // gives -1.
    EXPECT_EQ(KESTShareSectionTypeGet("GloBal"), 1);
    EXPECT_EQ(KESTShareSectionTypeGet("homes"), 0);
    EXPECT_EQ(KESTShareSectionTypeGet(nullptr), -1);

    char list[] = "bob,,alice,bob,";
    // The empty entry, the repeated bob and the trailing comma are all dropped, and 1 is returned.
    // Either order of the two remaining names is accepted.
    EXPECT_EQ(RemoveSameUsers(list), 1);
    std::string got = list;
    EXPECT_TRUE(got == "bob,alice" || got == "alice,bob") << got;
    char empty[] = "";
    // An empty list returns 0 and a null one returns -1.
    EXPECT_EQ(RemoveSameUsers(empty), 0);
    EXPECT_EQ(RemoveSameUsers(nullptr), -1);
}
