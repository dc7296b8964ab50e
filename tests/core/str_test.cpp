/*
 * Exercises the core C library's string and memory helpers: trimming, cursor and list tokenizing,
 * key=value splitting, printf-style formatting into new or caller-owned buffers, appending,
 * first-match replacement, case folding, colon decoding, backslash escaping and the realloc
 * wrappers. Each case checks the return value, the resulting text and the error code that
 * KLIBCErrorGet reports. Before checks that expect a specific code, the code is cleared with
 * KLIBCErrorSet(0), so a code left by an earlier call cannot satisfy the check. Allocation
 * failures are injected with fail_allocations_after(n) around a single call and switched off with
 * -1 before any result is inspected. Destination buffers come from ExactBuf, so AddressSanitizer
 * flags any write past the size passed in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core_fixture.hpp"
#include "internal.h"
#include "kestcore.h"
#include "owners.hpp"

namespace {

using kest::testing::ListOwner;

using kest::core::test::fail_allocations_after;

// Empty fixture: the tests in this group take CoreTest's setup and teardown and add nothing of
// their own.
class Str : public kest::core::test::CoreTest {};

// A heap buffer of exactly n bytes, so that ASan catches a write past it.
struct ExactBuf {
    // Allocates exactly n bytes, but at least one, so get() stays a valid pointer for size-0
    // cases. Every byte is set to fill, so a test can tell whether the function wrote anything, as
    // the size-0 backslash case does by checking for '#'.
    explicit ExactBuf(size_t n, char fill = '#') : size(n), p(new char[n ? n : 1]) {
        std::memset(p.get(), fill, n ? n : 1);
    }
    char *get() { return p.get(); }
    // The size as requested, which stays 0 for a zero-size buffer even though one byte was
    // allocated.
    size_t size;
    // Owns the array; unique_ptr<char[]> releases it with delete[], matching the new[] above.
    std::unique_ptr<char[]> p;
};

using Items = std::vector<std::string>;

// ---- Trimming and splitting ----

TEST_F(Str, TrimSpace) {
    // Input and expected trimmed text. Surrounding whitespace is removed, then one pair of double
    // quotes is stripped only when both ends are quotes, and space inside those quotes is kept. A
    // lone quote or an unmatched leading quote stays, and "a" "b" loses only its outermost pair.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"  hello  ", "hello"},
        {" \t\"quoted text\"\r\n", "quoted text"},
        {"  \" inner \"  ", " inner "},
        {"\"", "\""},
        {"\"\"", ""},
        {"\"abc", "\"abc"},
        {"\"a\" \"b\"", "a\" \"b"},
        {" \t\r\n ", ""},
        {"", ""},
        {"a b", "a b"},
    };
    for (const auto &c : cases) {
        // The return value is the length of the trimmed text, for example 5 for "  hello  ".
        const int len = static_cast<int>(std::strlen(c.out));

        std::string s = c.in;
        // A null out trims in place inside the source buffer.
        EXPECT_EQ(KLIBCStrTrimSpace(s.data(), nullptr), len) << c.in;
        EXPECT_STREQ(s.c_str(), c.out) << c.in;

        s = c.in;
        // Passing the source itself as out is the one overlap accepted, and it behaves like the
        // null case.
        EXPECT_EQ(KLIBCStrTrimSpace(s.data(), s.data()), len) << c.in;
        EXPECT_STREQ(s.c_str(), c.out) << c.in;

        s = c.in;
        char out[64];
        // Filling with 'x' means a result that lacks its own terminator is not rescued by a zero
        // byte already in the array.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(KLIBCStrTrimSpace(s.data(), out), len) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
        // With a separate out buffer the source must come back unchanged.
        EXPECT_EQ(s, c.in) << "source changed";
    }
}

// Out buffers that overlap the source at an offset are refused in either direction, returning -1
// with KLIB_ERR_INVALID_ARG and leaving the text untouched; a null source is refused the same way.
TEST_F(Str, TrimSpaceRefusesOverlapAndNull) {
    char s[] = "  abc  ";
    EXPECT_EQ(KLIBCStrTrimSpace(s, s + 1), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    EXPECT_STREQ(s, "  abc  ");

    // Clearing the code first makes the next check prove that this call set it.
    KLIBCErrorSet(0);
    char t[] = "  abc  ";
    EXPECT_EQ(KLIBCStrTrimSpace(t + 1, t), -1) << "out runs into the source";
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    EXPECT_STREQ(t, "  abc  ");

    KLIBCErrorSet(0);
    EXPECT_EQ(KLIBCStrTrimSpace(nullptr, nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
}

// Each call returns the next non-empty field and advances the cursor past it. For ",;a,,b;c;;" the
// leading separators, the double comma and the trailing pair are all skipped, giving a, b and c.
TEST_F(Str, TokNextSkipsEmptyFields) {
    char s[] = ",;a,,b;c;;";
    char *cursor = s;
    std::vector<std::string> got;
    while (char *f = KLIBCStrTokNext(&cursor, ",;")) got.emplace_back(f);
    EXPECT_EQ(got, (Items{"a", "b", "c"}));
    // Once exhausted, the cursor stays at the terminator, so repeated calls keep returning null.
    EXPECT_EQ(KLIBCStrTokNext(&cursor, ",;"), nullptr) << "stays at the end";

    char one[] = "only";
    cursor = one;
    EXPECT_STREQ(KLIBCStrTokNext(&cursor, ","), "only");
    // A field ending at the string's end leaves the cursor on the terminating NUL.
    EXPECT_EQ(*cursor, '\0');

    // A null cursor pointer, a cursor that is already null and null delimiters each yield null.
    char *none = nullptr;
    EXPECT_EQ(KLIBCStrTokNext(nullptr, ","), nullptr);
    EXPECT_EQ(KLIBCStrTokNext(&none, ","), nullptr);
    cursor = one;
    EXPECT_EQ(KLIBCStrTokNext(&cursor, nullptr), nullptr);
}

// KLIBCStrTok drops empty fields while KLIBCStrSep keeps them. "a,,b" gives a,b versus a,"",b; a
// lone "," gives nothing versus two empty fields; an empty input gives nothing versus one empty
// field; and a trailing delimiter adds one empty field to Sep only.
TEST_F(Str, TokAndSepFields) {
    struct Case {
        const char *in, *delims;
        Items tok, sep;
    } cases[] = {
        {"a,,b", ",", {"a", "b"}, {"a", "", "b"}},
        {",", ",", {}, {"", ""}},
        {"", ",", {}, {""}},
        {"abc", ",", {"abc"}, {"abc"}},
        {" a\tb  c", " \t", {"a", "b", "c"}, {"", "a", "b", "", "c"}},
        {"a,b,", ",", {"a", "b"}, {"a", "b", ""}},
    };
    for (const auto &c : cases) {
        ListOwner tok, sep;
        // A pre-pushed item shows both functions append to the list instead of replacing it; their
        // return value counts only the fields they added.
        ASSERT_EQ(KLIBCSzListPush(&tok.l, "before"), 0);
        ASSERT_EQ(KLIBCSzListPush(&sep.l, "before"), 0);
        EXPECT_EQ(KLIBCStrTok(c.in, c.delims, &tok.l), static_cast<int>(c.tok.size())) << c.in;
        EXPECT_EQ(KLIBCStrSep(c.in, c.delims, &sep.l), static_cast<int>(c.sep.size())) << c.in;
        Items want_tok{"before"}, want_sep{"before"};
        want_tok.insert(want_tok.end(), c.tok.begin(), c.tok.end());
        want_sep.insert(want_sep.end(), c.sep.begin(), c.sep.end());
        EXPECT_EQ(tok.items(), want_tok) << c.in;
        EXPECT_EQ(sep.items(), want_sep) << c.in;
    }
}

// 300 fields, each followed by a comma. The trailing comma adds no field for KLIBCStrTok, so
// exactly 300 come back in order, and the list's cbSize must end above 512 bytes.
TEST_F(Str, TokAndSepGrowTheList) {
    std::string in;
    Items want;
    for (int i = 0; i < 300; ++i) {
        in += "field" + std::to_string(i) + ",";
        want.push_back("field" + std::to_string(i));
    }
    ListOwner tok;
    EXPECT_EQ(KLIBCStrTok(in.c_str(), ",", &tok.l), 300);
    EXPECT_EQ(tok.items(), want);
    EXPECT_GT(tok.l->cbSize, 512);
}

TEST_F(Str, TokSepErrors) {
    using Fn = int (*)(const char *, const char *, KLIB_SZ_LIST **);
    // Both functions share one signature, so the same argument and memory checks run against each
    // through a function pointer.
    for (Fn fn : {Fn(KLIBCStrTok), Fn(KLIBCStrSep)}) {
        ListOwner l;
        KLIB_SZ_LIST *none = nullptr;
        // Null input, null delimiters, a null list pointer and a pointer to a null list, each
        // expected to fail with KLIB_ERR_INVALID_ARG.
        struct Case {
            const char *in, *delims;
            KLIB_SZ_LIST **list;
        } cases[] = {{nullptr, ",", &l.l}, {"a", nullptr, &l.l}, {"a", ",", nullptr}, {"a", ",", &none}};
        for (const auto &c : cases) {
            KLIBCErrorSet(0);
            EXPECT_EQ(fn(c.in, c.delims, c.list), -1);
            EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
        }
        // The working copy, then the list's growth.
        std::string many(2000, 'x');
        // Commas at every odd index turn the 2000 characters into 1000 one-letter fields, so the
        // list must grow.
        for (size_t i = 1; i < many.size(); i += 2) many[i] = ',';
        // n = 0 fails the first allocation, the working copy; n = 1 lets the copy through and
        // fails the list's growth.
        for (int n = 0; n < 2; ++n) {
            ListOwner m;
            KLIBCErrorSet(0);
            fail_allocations_after(n);
            EXPECT_EQ(fn(many.c_str(), ",", &m.l), -1) << n;
            fail_allocations_after(-1);
            EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY) << n;
            // After either failure the list must still accept a push, which returns the index of
            // its last item.
            int at = KLIBCSzListPush(&m.l, "still usable");
            EXPECT_EQ(at, m.l->nItem - 1);
        }
    }
}

// Splits at the first '='. Both sides are trimmed as KLIBCStrTrimSpace does, so the value can be
// quoted or hold further '=' signs. A missing '=' or an empty key fails, an empty value does not,
// and a failed line leaves the list empty.
TEST_F(Str, SepPair) {
    struct Case {
        const char *line;
        int ret;
        Items items;
    } cases[] = {
        {" k = v=w ", 0, {"k", "v=w"}},
        {"k=", 0, {"k", ""}},
        {"key=\"quoted value\"", 0, {"key", "quoted value"}},
        {"a==b", 0, {"a", "=b"}},
        {"k", -1, {}},
        {" = v", -1, {}},
        {"=", -1, {}},
        {"", -1, {}},
    };
    for (const auto &c : cases) {
        ListOwner l;
        KLIBCErrorSet(0);
        EXPECT_EQ(KLIBCStrSepPair(c.line, &l.l), c.ret) << c.line;
        EXPECT_EQ(l.items(), c.items) << c.line;
        // Success must leave the error code at 0; failure must set KLIB_ERR_INVALID_ARG.
        EXPECT_EQ(KLIBCErrorGet(), c.ret ? KLIB_ERR_INVALID_ARG : 0) << c.line;
    }
    ListOwner l;
    KLIB_SZ_LIST *none = nullptr;
    EXPECT_EQ(KLIBCStrSepPair(nullptr, &l.l), -1);
    EXPECT_EQ(KLIBCStrSepPair("k=v", nullptr), -1);
    EXPECT_EQ(KLIBCStrSepPair("k=v", &none), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);

    KLIBCErrorSet(0);
    // Blocking the first allocation makes even a short line fail with KLIB_ERR_OUT_OF_MEMORY.
    fail_allocations_after(0);
    EXPECT_EQ(KLIBCStrSepPair("k=v", &l.l), -1);
    fail_allocations_after(-1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
}

TEST_F(Str, SepPairLeavesNoHalfPairWhenTheValueDoesNotFit) {
    ListOwner l;
    std::string value(600, 'v');  // the key fits in 512 bytes, the value does not
    std::string line = "key=" + value;
    KLIBCErrorSet(0);
    fail_allocations_after(1);  // the working copy only
    // The list must end empty: the 601-byte value cannot be pushed, and the key "key" that fit
    // before it must not remain on its own.
    EXPECT_EQ(KLIBCStrSepPair(line.c_str(), &l.l), -1);
    fail_allocations_after(-1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(l.items(), Items{});
}

// ---- Formatting ----

TEST_F(Str, GetFormats) {
    // %05.1f pads 2.5 to five characters with zeros, giving 002.5.
    char *s = KLIBCStrGet("%s-%d-%05.1f", "vol", 1, 2.5);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "vol-1-002.5");
    KLIBCStrFree(s);
    // Freeing null must be harmless.
    KLIBCStrFree(nullptr);
}

TEST_F(Str, GetGrowsOnlyWhenTheTextDoesNotFit) {
    // With one allocation allowed, only texts that fit the first 256 bytes
    // (255 characters and the NUL) succeed.
    struct Case {
        int len;
        bool one_pass;
    } cases[] = {{255, true}, {256, false}, {1000, false}};
    // 255 characters plus the NUL fill the first 256-byte buffer exactly. 256 characters need 257
    // bytes and a second allocation, which is blocked.
    for (const auto &c : cases) {
        std::string want(c.len, 'a');
        KLIBCErrorSet(0);
        fail_allocations_after(1);
        char *s = KLIBCStrGet("%s", want.c_str());
        fail_allocations_after(-1);
        if (c.one_pass) {
            ASSERT_NE(s, nullptr) << c.len;
            EXPECT_EQ(s, want);
        } else {
            EXPECT_EQ(s, nullptr) << c.len;
            EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY) << c.len;
        }
        KLIBCStrFree(s);

        // Without the limit every length succeeds, so the failures above come only from the
        // blocked second allocation.
        s = KLIBCStrGet("%s", want.c_str());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s, want);
        KLIBCStrFree(s);
    }
}

TEST_F(Str, GetErrors) {
    // A null format is refused with KLIB_ERR_INVALID_ARG.
    const char *no_format = nullptr;
    EXPECT_EQ(KLIBCStrGet(no_format), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);

    KLIBCErrorSet(0);
    // Even a one-character result needs the first buffer, so blocking it fails with
    // KLIB_ERR_OUT_OF_MEMORY.
    fail_allocations_after(0);
    EXPECT_EQ(KLIBCStrGet("x"), nullptr);
    fail_allocations_after(-1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);

    // A wide character the C locale cannot convert makes the C library fail.
    KLIBCErrorSet(0);
    EXPECT_EQ(KLIBCStrGet("%ls", L"\u00e9"), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_FORMAT_FAILED);
}

TEST_F(Str, SetAllocatesAndReportsSizeAndLength) {
    // Starting values of -5 prove both outputs are written; a null buffer gets a fresh 256-byte
    // allocation.
    int size = -5, len = -5;
    char *b = KLIBCStrSet(nullptr, &size, &len, "%d", 42);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b, "42");
    EXPECT_EQ(size, 256);
    EXPECT_EQ(len, 2);

    std::string big(1000, 'z');
    // A 1000-character text does not fit 256 bytes, so the buffer is regrown to 1001, exactly the
    // length plus its NUL.
    b = KLIBCStrSet(b, &size, &len, "%s", big.c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b, big);
    EXPECT_EQ(size, 1001) << "grown to exactly length + 1";
    EXPECT_EQ(len, 1000);
    // The result is released with std::free, so it must come from the malloc family.
    std::free(b);

    // With no buffer, the size and length pointers may be null.
    b = KLIBCStrSet(nullptr, nullptr, nullptr, "plain");
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b, "plain");
    std::free(b);
}

TEST_F(Str, SetIntoCallersBufferAtTheEdge) {
    struct Case {
        int len, size_after;
    } cases[] = {{15, 16}, {16, 17}, {17, 18}};
    // A 16-byte caller buffer: 15 characters fit and keep size 16, while 16 and 17 characters need
    // 17 and 18 bytes and the buffer is regrown to exactly that.
    for (const auto &c : cases) {
        char *buf = static_cast<char *>(std::malloc(16));
        int size = 16, len = 0;
        std::string text(c.len, 't');
        char *b = KLIBCStrSet(buf, &size, &len, "%s", text.c_str());
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b, text);
        EXPECT_EQ(size, c.size_after) << c.len;
        EXPECT_EQ(len, c.len);
        // Pointer identity is checked only when the text fits, since a regrown block may move.
        if (c.len < 16) {
            EXPECT_EQ(b, buf);
        }
        std::free(b);
    }
}

TEST_F(Str, SetFailuresFreeTheBuffer) {
    // Each failure must release the caller's buffer: ASan reports the leak
    // otherwise.
    char *buf = static_cast<char *>(std::malloc(16));
    int size = 16;
    std::string text(100, 't');
    fail_allocations_after(0);
    // Growing to 101 bytes is blocked; the caller's 16-byte block must be freed even though null
    // is returned.
    EXPECT_EQ(KLIBCStrSet(buf, &size, nullptr, "%s", text.c_str()), nullptr);
    fail_allocations_after(-1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);

    KLIBCErrorSet(0);
    // A fresh block, because the previous one was released; a format error must free it too.
    buf = static_cast<char *>(std::malloc(16));
    EXPECT_EQ(KLIBCStrSet(buf, &size, nullptr, "%ls", L"\u00e9"), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_FORMAT_FAILED);

    KLIBCErrorSet(0);
    fail_allocations_after(0);
    // With no buffer, a failed first allocation still reports KLIB_ERR_OUT_OF_MEMORY.
    EXPECT_EQ(KLIBCStrSet(nullptr, &size, nullptr, "x"), nullptr);
    fail_allocations_after(-1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);

    // A buffer without its size, or a bad size: refused and left to the caller.
    char keep[8] = "keep";
    int bad = -1;
    const char *no_format = nullptr;
    KLIBCErrorSet(0);
    // A buffer without its size, or with a negative one, is refused and not freed, which matters
    // here since keep is a stack array.
    EXPECT_EQ(KLIBCStrSet(keep, nullptr, nullptr, "x"), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    KLIBCErrorSet(0);
    EXPECT_EQ(KLIBCStrSet(keep, &bad, nullptr, "x"), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    KLIBCErrorSet(0);
    EXPECT_EQ(KLIBCStrSet(nullptr, nullptr, nullptr, no_format), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    EXPECT_STREQ(keep, "keep");
}

// Turns variadic arguments into the va_list KLIBCStrVFormat takes. The format attribute lets the
// compiler check each call's arguments against its format string.
int vformat(char **buffer, int *size, int *length, const char *format, ...) __attribute__((format(printf, 4, 5)));
int vformat(char **buffer, int *size, int *length, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int r = KLIBCStrVFormat(buffer, size, length, format, args);
    va_end(args);
    return r;
}

TEST_F(Str, VFormatOnePass) {
    char *buf = static_cast<char *>(std::malloc(4));
    int size = 4, len = -1;
    // "abcdef" needs 7 bytes. The 4-byte buffer is regrown to exactly 7, and 1 is returned without
    // writing the length, so the caller must format again with fresh arguments.
    EXPECT_EQ(vformat(&buf, &size, &len, "%s", "abcdef"), 1) << "grown, format again";
    EXPECT_EQ(size, 7);
    EXPECT_EQ(len, -1);
    // The second pass fits and returns 0 with the length set.
    EXPECT_EQ(vformat(&buf, &size, &len, "%s", "abcdef"), 0);
    EXPECT_STREQ(buf, "abcdef");
    EXPECT_EQ(len, 6);

    // A blocked regrowth returns -1, frees the buffer and nulls the caller's pointer.
    fail_allocations_after(0);
    EXPECT_EQ(vformat(&buf, &size, &len, "%s", "longer than seven"), -1);
    fail_allocations_after(-1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(buf, nullptr) << "freed, nothing dangling";

    KLIBCErrorSet(0);
    // Calling again with the nulled buffer is refused with KLIB_ERR_INVALID_ARG.
    EXPECT_EQ(vformat(&buf, &size, &len, "x"), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
}

TEST_F(Str, CatAppendsAndGrows) {
    char *buf = nullptr;
    int size = 0;
    // A null or empty string appends nothing, returns 0 and leaves the buffer unallocated.
    EXPECT_EQ(KLIBCStrCat(&buf, &size, nullptr), 0);
    EXPECT_EQ(KLIBCStrCat(&buf, &size, ""), 0);
    EXPECT_EQ(buf, nullptr) << "nothing to append allocates nothing";

    ASSERT_EQ(KLIBCStrCat(&buf, &size, "abc"), 0);
    // The first real append allocates 1024 zero-filled bytes.
    EXPECT_EQ(size, 1024);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(buf[1023], '\0') << "zeroed";

    // 1024 bytes hold 1023 characters: 3 + 1020 fit, one more grows by 1024.
    std::string fill(1020, 'f');
    ASSERT_EQ(KLIBCStrCat(&buf, &size, fill.c_str()), 0);
    EXPECT_EQ(size, 1024);
    ASSERT_EQ(KLIBCStrCat(&buf, &size, "g"), 0);
    // 1024 characters would need 1025 bytes, so the buffer grows by the 1024-byte step to 2048.
    EXPECT_EQ(size, 2048);

    // A string longer than 1024 grows the buffer by its own length + 1.
    std::string big(3000, 'b');
    // Now 1024 characters plus 3000 need 4025 bytes, more than 2048. The growth is the string's
    // own 3001 bytes, giving 5049.
    ASSERT_EQ(KLIBCStrCat(&buf, &size, big.c_str()), 0);
    EXPECT_EQ(size, 2048 + 3001);
    EXPECT_EQ(std::string(buf), "abc" + fill + "g" + big);
    std::free(buf);

    buf = nullptr;
    size = 0;
    ASSERT_EQ(KLIBCStrCat(&buf, &size, big.c_str()), 0);
    EXPECT_EQ(size, 3001) << "first allocation fits a long string";
    std::free(buf);
}

TEST_F(Str, CatKeepsTheBufferWhenOutOfMemory) {
    char *buf = nullptr;
    int size = 0;
    fail_allocations_after(0);
    // A failed first allocation leaves the pointer null.
    EXPECT_EQ(KLIBCStrCat(&buf, &size, "abc"), -1);
    fail_allocations_after(-1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(buf, nullptr);

    ASSERT_EQ(KLIBCStrCat(&buf, &size, "abc"), 0);
    char *before = buf;
    std::string big(2000, 'b');
    KLIBCErrorSet(0);
    fail_allocations_after(0);
    // Growing for 2000 more bytes is blocked; pointer, size and contents must all stay as they
    // were.
    EXPECT_EQ(KLIBCStrCat(&buf, &size, big.c_str()), -1);
    fail_allocations_after(-1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(buf, before);
    EXPECT_EQ(size, 1024);
    EXPECT_STREQ(buf, "abc");

    // A block without a size is replaced by a new one; when none can be
    // had, the caller still holds theirs.
    size = 0;
    fail_allocations_after(0);
    EXPECT_EQ(KLIBCStrCat(&buf, &size, "x"), -1);
    fail_allocations_after(-1);
    EXPECT_EQ(buf, before);
    std::free(buf);

    KLIBCErrorSet(0);
    // A null buffer pointer or a null size pointer is refused with KLIB_ERR_INVALID_ARG.
    EXPECT_EQ(KLIBCStrCat(nullptr, &size, "a"), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    KLIBCErrorSet(0);
    EXPECT_EQ(KLIBCStrCat(&buf, nullptr, "a"), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
}

// ---- Replacing and converting ----

TEST_F(Str, Replace) {
    // Only the first match is replaced ("a-a-a" becomes "bb-a-a"), and an empty old string inserts
    // at the start. The result with its NUL must fit in size bytes, and the needed size is
    // computed before searching. For "abc" with old "x" and "longer" that is 3 - 1 + 6 + 1 = 9
    // bytes, so size 4 fails even though nothing would change. Returns 1 after a replacement, 0
    // when old is absent, and -1 with KLIB_ERR_BUF_TOO_SMALL.
    struct Case {
        const char *str, *old, *repl;
        int size, ret;
        const char *result;
    } cases[] = {
        {"hello world", "world", "there", 64, 1, "hello there"},
        {"a-a-a", "a", "bb", 64, 1, "bb-a-a"},
        {"abc", "x", "y", 64, 0, "abc"},
        {"abc", "b", "XYZ", 6, 1, "aXYZc"},        // exactly length + 1
        {"abc", "b", "XYZ", 5, -1, "abc"},         // one byte short
        {"abc", "x", "longer", 4, -1, "abc"},      // size is checked before searching
        {"abcdef", "cde", "", 4, 1, "abf"},        // shorter than the source buffer
        {"abc", "abc", "", 1, 1, ""},
        {"abc", "", "<", 5, 1, "<abc"},
    };
    for (const auto &c : cases) {
        const char *why = c.str;
        // In place, in a buffer of exactly size bytes (at least the source).
        size_t cap = std::max<size_t>(c.size, std::strlen(c.str) + 1);
        ExactBuf in(cap);
        std::strcpy(in.get(), c.str);
        KLIBCErrorSet(0);
        EXPECT_EQ(KLIBCStrReplace(in.get(), c.old, c.repl, nullptr, c.size), c.ret) << why;
        EXPECT_STREQ(in.get(), c.result) << why;
        EXPECT_EQ(KLIBCErrorGet(), c.ret < 0 ? KLIB_ERR_BUF_TOO_SMALL : 0) << why;

        // Into a separate buffer of exactly size bytes.
        std::string src = c.str;
        // Exactly size bytes, so AddressSanitizer catches any write past the size the call was
        // given.
        ExactBuf out(c.size);
        EXPECT_EQ(KLIBCStrReplace(src.data(), c.old, c.repl, out.get(), c.size), c.ret) << why;
        EXPECT_EQ(src, c.str) << why;
        // On failure the separate buffer's contents are not checked.
        if (c.ret >= 0) {
            EXPECT_STREQ(out.get(), c.result) << why;
        }
    }
}

TEST_F(Str, ReplaceIntoOutNeverOverruns) {
    // "wxyz" is absent, so out would get the whole unchanged source, which
    // needs 7 bytes although the replaced result would have needed only 3.
    std::string src = "abcdef";
    ExactBuf out(3);
    // The needed-size estimate is 6 - 4 + 0 + 1 = 3, which fits. With no match the call must still
    // refuse, and the first byte staying '#' shows nothing was written.
    EXPECT_EQ(KLIBCStrReplace(src.data(), "wxyz", "", out.get(), 3), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_BUF_TOO_SMALL);
    EXPECT_EQ(out.get()[0], '#');
}

TEST_F(Str, ReplaceNullArguments) {
    char s[8] = "abc";
    struct Case {
        char *str;
        const char *old, *repl;
    } cases[] = {{nullptr, "a", "b"}, {s, nullptr, "b"}, {s, "a", nullptr}};
    for (const auto &c : cases) {
        KLIBCErrorSet(0);
        // Each null among source, old and replacement is refused with KLIB_ERR_INVALID_ARG.
        EXPECT_EQ(KLIBCStrReplace(c.str, c.old, c.repl, nullptr, 8), -1);
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    }
    KLIBCErrorSet(0);
    // KLIBCStrDelete rejects a null old string the same way.
    EXPECT_EQ(KLIBCStrDelete(s, nullptr, nullptr, 8), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
}

TEST_F(Str, Delete) {
    char s[16] = "abcabc";
    // Deletes only the first "bc", so "abcabc" becomes "aabc"; an absent string returns 0 and
    // changes nothing.
    EXPECT_EQ(KLIBCStrDelete(s, "bc", nullptr, sizeof s), 1);
    EXPECT_STREQ(s, "aabc");
    EXPECT_EQ(KLIBCStrDelete(s, "zz", nullptr, sizeof s), 0);
    EXPECT_STREQ(s, "aabc");
    char out[4];
    // Deleting the first "a" from "aabc" leaves "abc", whose 4 bytes exactly fill out.
    EXPECT_EQ(KLIBCStrDelete(s, "a", out, sizeof out), 1);
    EXPECT_STREQ(out, "abc");
}

TEST_F(Str, CaseLower) {
    char s[] = "MiXeD 123 ÄRGER";
    // With no out buffer the source is lowered in place and returned.
    EXPECT_EQ(KLIBCStrCaseLower(s, 0, nullptr, 0), s);
    EXPECT_STREQ(s, "mixed 123 Ärger") << "bytes above 0x7F are left alone";

    const char *src = "ABC";
    struct Case {
        int size;
        bool ok;
    } cases[] = {{3, false}, {4, true}, {5, true}, {-1, false}};
    // "ABC" needs 4 bytes. Size 3 and a negative size fail with KLIB_ERR_BUF_TOO_SMALL; sizes 4
    // and 5 return out and leave the source unchanged.
    for (const auto &c : cases) {
        std::string in = src;
        // A negative size still gets a one-byte buffer so out is a valid pointer.
        ExactBuf out(c.size > 0 ? c.size : 1);
        KLIBCErrorSet(0);
        char *r = KLIBCStrCaseLower(in.data(), 0, out.get(), c.size);
        if (c.ok) {
            EXPECT_EQ(r, out.get()) << c.size;
            EXPECT_STREQ(out.get(), "abc");
            EXPECT_EQ(in, "ABC");
        } else {
            EXPECT_EQ(r, nullptr) << c.size;
            EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_BUF_TOO_SMALL);
        }
    }
    KLIBCErrorSet(0);
    EXPECT_EQ(KLIBCStrCaseLower(nullptr, 0, nullptr, 0), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
}

// ";," decodes to ':' and ";;" to ';'. A ';' before any other character ends the output there
// ("a;xb" gives "a"), and a trailing ';' is dropped. The return value is the decoded length. The
// decoded text with its NUL must fit in size: "a;,b" needs 4, so it passes at size 4 and fails at
// 3; "plain" needs 6, so size 5 fails.
TEST_F(Str, DecodeColon) {
    struct Case {
        const char *src;
        int size, ret;
        const char *out;
        int code;
    } cases[] = {
        {"a;,b", 8, 3, "a:b", 0},
        {"a;;b", 8, 3, "a;b", 0},
        {"x;,;,;;y", 8, 5, "x::;y", 0},
        {"a;xb", 8, 1, "a", 0},
        {"ab;", 8, 2, "ab", 0},
        {"plain", 8, 5, "plain", 0},
        {"", 1, 0, "", 0},
        {"a;,b", 4, 3, "a:b", 0},                      // size = strlen, the result is shorter
        {"a;,b", 3, -1, nullptr, KLIB_ERR_BUF_TOO_SMALL},  // size below strlen
        {"plain", 5, -1, nullptr, KLIB_ERR_BUF_TOO_SMALL}, // size = strlen, no room for the NUL
        {"", 0, -1, nullptr, KLIB_ERR_BUF_TOO_SMALL},
    };
    for (const auto &c : cases) {
        ExactBuf dst(c.size);
        KLIBCErrorSet(0);
        EXPECT_EQ(KLIBCStrDecodeColon(c.src, dst.get(), c.size), c.ret) << c.src << " " << c.size;
        EXPECT_EQ(KLIBCErrorGet(), c.code) << c.src << " " << c.size;
        if (c.out) {
            EXPECT_STREQ(dst.get(), c.out);
        }
    }
    char buf[8] = "a;,b";
    KLIBCErrorSet(0);
    // Decoding a buffer onto itself is refused with KLIB_ERR_INVALID_ARG.
    EXPECT_EQ(KLIBCStrDecodeColon(buf, buf, sizeof buf), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    KLIBCErrorSet(0);
    EXPECT_EQ(KLIBCStrDecodeColon(nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    KLIBCErrorSet(0);
    EXPECT_EQ(KLIBCStrDecodeColon("a", nullptr, 8), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
}

// Each input character gets a backslash in front, so the result needs 2 x strlen + 1 bytes. When
// it does not fit, -1 is returned with only whole pairs written: sizes 6 and 5 both hold \a\b, and
// sizes 2 and 1 hold an empty string.
TEST_F(Str, BackslashEscape) {
    struct Case {
        const char *in;
        int size, ret;
        const char *out;  // null: buffer untouched
    } cases[] = {
        {"abc", 8, 0, "\\a\\b\\c"},
        {"abc", 7, 0, "\\a\\b\\c"},  // exactly 2 x strlen + 1
        {"abc", 6, -1, "\\a\\b"},    // no lone backslash at the end
        {"abc", 5, -1, "\\a\\b"},
        {"abc", 2, -1, ""},
        {"abc", 1, -1, ""},
        {"abc", 0, -1, nullptr},
        {"", 1, 0, ""},
        {"a b'", 9, 0, "\\a\\ \\b\\'"},
    };
    for (const auto &c : cases) {
        ExactBuf buf(c.size);
        EXPECT_EQ(KLIBCStrBackslashEscape(c.in, buf.get(), c.size), c.ret) << c.in << " " << c.size;
        if (c.out) {
            EXPECT_STREQ(buf.get(), c.out) << c.in << " " << c.size;
        } else {
            // At size 0 the buffer must not be touched at all, so its first byte is still '#'.
            EXPECT_EQ(buf.get()[0], '#');
        }
    }
    char buf[4];
    EXPECT_EQ(KLIBCStrBackslashEscape(nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(KLIBCStrBackslashEscape("a", nullptr, 4), -1);
}

// ---- Memory ----

TEST_F(Str, CheckAndRealloc) {
    void *p = nullptr;
    size_t size = 0;
    // From a null pointer and size 0 it allocates exactly the 32 bytes asked for, zero-filled, and
    // stores the size.
    ASSERT_EQ(KLIBCCheckAndRealloc(&p, &size, 32), 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(std::string(static_cast<char *>(p), 32), std::string(32, '\0')) << "zeroed";

    std::memcpy(p, "keep", 5);
    void *before = p;
    // A need not above the current size leaves the block and its size alone.
    ASSERT_EQ(KLIBCCheckAndRealloc(&p, &size, 16), 0);
    EXPECT_EQ(p, before) << "big enough already";
    EXPECT_EQ(size, 32u);
    ASSERT_EQ(KLIBCCheckAndRealloc(&p, &size, 32), 0);
    EXPECT_EQ(size, 32u);

    // A larger need grows the block to exactly 4096 bytes and keeps the contents.
    ASSERT_EQ(KLIBCCheckAndRealloc(&p, &size, 4096), 0);
    EXPECT_EQ(size, 4096u);
    EXPECT_STREQ(static_cast<char *>(p), "keep");
    std::free(p);
}

// Refused with KLIB_ERR_INVALID_ARG: a null pointer-to-pointer, a null size, a need of 0, and a
// live block whose size is given as 0.
TEST_F(Str, CheckAndReallocErrors) {
    void *none = nullptr;
    void *some = std::malloc(8);
    size_t zero = 0, eight = 8;
    struct Case {
        void **pp;
        size_t *size;
        size_t need;
    } cases[] = {
        {nullptr, &eight, 8}, {&none, nullptr, 8}, {&none, &zero, 0}, {&some, &zero, 8},
    };
    for (const auto &c : cases) {
        KLIBCErrorSet(0);
        EXPECT_EQ(KLIBCCheckAndRealloc(c.pp, c.size, c.need), -1);
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    }
    EXPECT_EQ(none, nullptr);

    KLIBCErrorSet(0);
    fail_allocations_after(0);
    // A failed first allocation leaves pointer and size at null and 0.
    EXPECT_EQ(KLIBCCheckAndRealloc(&none, &zero, 8), -1);
    fail_allocations_after(-1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(zero, 0u);

    // A failed growth frees the old block; the caller is left nothing to
    // free twice (ASan reports a leak or a double free otherwise).
    KLIBCErrorSet(0);
    fail_allocations_after(0);
    EXPECT_EQ(KLIBCCheckAndRealloc(&some, &eight, 64), -1);
    fail_allocations_after(-1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
    // After the failed growth the pointer is nulled and the size zeroed, so the free below acts on
    // null and does nothing.
    EXPECT_EQ(some, nullptr);
    EXPECT_EQ(eight, 0u);
    std::free(some);
}

TEST_F(Str, ReallocOrFree) {
    // A null block behaves like a plain allocation, and growing keeps the contents.
    void *p = KLIBCReallocOrFree(nullptr, 8);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "1234567", 8);
    p = KLIBCReallocOrFree(p, 4096);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(static_cast<char *>(p), "1234567");
    // Size 0 frees the block and returns null.
    EXPECT_EQ(KLIBCReallocOrFree(p, 0), nullptr) << "size 0 frees";

    // A failure frees the old block: ASan reports the leak otherwise.
    p = std::malloc(8);
    fail_allocations_after(0);
    EXPECT_EQ(KLIBCReallocOrFree(p, 64), nullptr);
    fail_allocations_after(-1);
    // Null with size 0 returns null.
    EXPECT_EQ(KLIBCReallocOrFree(nullptr, 0), nullptr);
}

}  // namespace
