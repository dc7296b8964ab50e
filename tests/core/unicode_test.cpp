/*
 * Tests the library's Unicode helpers: case-insensitive UTF-8 comparison through one cached ICU
 * collator, UTF-8 and UTF-16 upper-casing, and counting code points. Each test checks the return
 * value and also the library's error code, which the CoreTest fixture clears before each test.
 * Failure paths use distinct results: -2 for comparison, because -1, 0 and 1 are real answers, and
 * -1 for the other calls. fail_allocations_after(n) makes later allocations fail, with -1 lifting
 * the limit again, so every out-of-memory branch can be reached.
 */
#include <gtest/gtest.h>
#include <unicode/ucol.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core_fixture.hpp"
#include "internal.h"
#include "kestcore.h"

namespace {

using kest::core::test::fail_allocations_after;

// Resets the error state before and allocation failures after every test.
class Unicode : public kest::core::test::CoreTest {};

// Ill-formed UTF-8: truncated sequence, stray continuation byte, byte never
// valid, overlong '/', encoded surrogate.
const char *const kInvalidUtf8[] = {"ab\xC3", "\x80x", "\xFF", "\xC0\xAF", "\xED\xA0\x80"};

// The name is preset to "unset" so that the empty-string checks prove the call really wrote
// through the pointer, for locale slot 0 and for slot 1.
TEST_F(Unicode, InitAndLocale) {
    EXPECT_EQ(KLIBCUnicodeInit(), 1);
    const char *name = "unset";
    EXPECT_EQ(KLIBCUnicodeGetLocale(0, &name), 1);
    EXPECT_STREQ(name, "");
    name = "unset";
    EXPECT_EQ(KLIBCUnicodeGetLocale(1, &name), 1);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(KLIBCErrorGet(), 0);
}

// The collator is cached: every open after the first returns the same pointer, and a comparison in
// between neither closes nor replaces it.
TEST_F(Unicode, CollatorIsOpenedOnce) {
    UCollator *first = KLIBCUnicodeOpenCollator();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(KLIBCUnicodeOpenCollator(), first);
    // Comparisons go through that same collator and leave it open.
    EXPECT_EQ(KLIBCUnicodeUTF8StrCaseCmp("a", "A"), 0);
    EXPECT_EQ(KLIBCUnicodeOpenCollator(), first);
}

// Each pair is compared in both orders to check symmetry; "straße" against "STRASSE" only matches
// when whole-string case mapping is used, since the two differ in letter count.
TEST_F(Unicode, CaseCmpIgnoresCase) {
    struct Case {
        const char *a, *b;
    } cases[] = {
        {"", ""},
        {"Public", "pUBLIC"},
        {"Ärger", "ärger"},
        {"ÉCOLE", "école"},
        {"σίσυφος", "ΣΊΣΥΦΟΣ"},  // final sigma too
        {"Привет", "пРИВЕТ"},
        {"straße", "STRASSE"},  // full case mapping, not letter by letter
        {"日本", "日本"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(KLIBCUnicodeUTF8StrCaseCmp(c.a, c.b), 0) << c.a << " / " << c.b;
        EXPECT_EQ(KLIBCUnicodeUTF8StrCaseCmp(c.b, c.a), 0) << c.b << " / " << c.a;
    }
}

// Results are exactly -1 or 1, not any negative or positive value; "a" before "AA" shows that a
// shorter string sorts before one it is a case-insensitive prefix of.
TEST_F(Unicode, CaseCmpOrdersByCollationNotBytes) {
    // In each pair a sorts first, though strcmp says the opposite.
    struct Case {
        const char *a, *b;
    } cases[] = {
        {"apple", "Banana"},
        {"Äpfel", "zebra"},
        {"éclair", "Zoo"},
        {"a", "AA"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(KLIBCUnicodeUTF8StrCaseCmp(c.a, c.b), -1) << c.a << " / " << c.b;
        EXPECT_EQ(KLIBCUnicodeUTF8StrCaseCmp(c.b, c.a), 1) << c.b << " / " << c.a;
    }
    // The empty string sorts before any non-empty one.
    EXPECT_EQ(KLIBCUnicodeUTF8StrCaseCmp("", "a"), -1);
}

// Null arguments give KLIB_ERR_INVALID_ARG and ill-formed UTF-8 on either side gives
// KLIB_ERR_UNICODE, and each returns -2; the error state is reset before each call so each check
// sees only that call's code.
TEST_F(Unicode, CaseCmpErrors) {
    EXPECT_EQ(KLIBCUnicodeUTF8StrCaseCmp(nullptr, "a"), -2);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    KLIBCErrorSet(0);
    EXPECT_EQ(KLIBCUnicodeUTF8StrCaseCmp("a", nullptr), -2);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);

    for (const char *bad : kInvalidUtf8) {
        KLIBCErrorSet(0);
        EXPECT_EQ(KLIBCUnicodeUTF8StrCaseCmp(bad, "a"), -2);
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_UNICODE);
        KLIBCErrorSet(0);
        EXPECT_EQ(KLIBCUnicodeUTF8StrCaseCmp("a", bad), -2);
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_UNICODE);
    }
}

// Steps n up from 0 so that each allocation the comparison makes fails once in turn, until a run
// gets through and returns 0; each failed run must report out of memory. ASSERT_LT bounds the
// loop, and EXPECT_GT proves the comparison allocates at all.
TEST_F(Unicode, CaseCmpOutOfMemoryAtEveryAllocation) {
    // Opening the cached collator first keeps its own allocations out of the counted ones.
    ASSERT_NE(KLIBCUnicodeOpenCollator(), nullptr);
    int n = 0;
    for (;; ++n) {
        KLIBCErrorSet(0);
        fail_allocations_after(n);
        int r = KLIBCUnicodeUTF8StrCaseCmp("Ärger", "ärger");
        // The limit is lifted before checking, so the expectations run with normal allocation.
        fail_allocations_after(-1);
        if (r != -2) {
            EXPECT_EQ(r, 0);
            break;
        }
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY) << "allocation " << n;
        ASSERT_LT(n, 20);
    }
    EXPECT_GT(n, 0);
}

// The buffer is filled with 'x' first, so EXPECT_STREQ also proves a terminating NUL was written;
// the return is the byte length without it, e.g. 6 for "ΙΪ́" from the 2-byte "ΐ".
TEST_F(Unicode, Utf8UpperCopiesWhenItFits) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"share1", "SHARE1"},
        {"Ärger", "ÄRGER"},
        {"σίσυφος", "ΣΊΣΥΦΟΣ"},
        {"привет", "ПРИВЕТ"},
        {"straße", "STRASSE"},
        {"ΐ", "\u0399\u0308\u0301"},  // 2 bytes become 6
        {"日本", "日本"},
    };
    for (const auto &c : cases) {
        char buf[64];
        std::memset(buf, 'x', sizeof buf);
        int len = static_cast<int>(std::strlen(c.out));
        EXPECT_EQ(KLIBCUnicodeUTF8StrUpper(c.in, buf, sizeof buf), len) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

// The return is always the full length needed, 6 + 1 = 7 bytes here, whether or not it was copied;
// copying needs room for the NUL too, so size 7 fails and 8 succeeds. When too small, only buf[0]
// is set to NUL and buf[1] is left as 'x'.
TEST_F(Unicode, Utf8UpperMeasuresAndEmptiesTooSmallBuffer) {
    const char *in = "ΐx";  // upper-cased: 7 bytes
    const int len = 7;
    EXPECT_EQ(KLIBCUnicodeUTF8StrUpper(in, nullptr, 0), len);

    struct Case {
        int size;
        bool copied;
    } cases[] = {{len - 1, false}, {len, false}, {len + 1, true}};
    for (const auto &c : cases) {
        char buf[16];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(KLIBCUnicodeUTF8StrUpper(in, buf, c.size), len) << c.size;
        if (c.copied) {
            EXPECT_STREQ(buf, "\u0399\u0308\u0301X") << c.size;
        } else {
            EXPECT_EQ(buf[0], '\0') << c.size;
            EXPECT_EQ(buf[1], 'x') << c.size;
        }
    }

    // Size 0 measures without touching the buffer.
    char keep[4] = "abc";
    EXPECT_EQ(KLIBCUnicodeUTF8StrUpper("abcd", keep, 0), 4);
    EXPECT_STREQ(keep, "abc");
}

// An empty source gives 0 and an empty string, and with a null buffer of size 0 it only measures.
TEST_F(Unicode, Utf8UpperEmptySource) {
    char buf[4] = "zzz";
    EXPECT_EQ(KLIBCUnicodeUTF8StrUpper("", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(KLIBCUnicodeUTF8StrUpper("", nullptr, 0), 0);
}

// Each rejected call returns -1: a null source, a negative size, a null buffer with a non-zero
// size, ill-formed input, or a failed first or second allocation.
TEST_F(Unicode, Utf8UpperErrors) {
    char buf[16];
    struct Case {
        const char *src;
        char *out;
        int size;
        int code;
    } cases[] = {
        {nullptr, buf, sizeof buf, KLIB_ERR_INVALID_ARG},
        {"a", buf, -1, KLIB_ERR_INVALID_ARG},
        {"a", nullptr, 4, KLIB_ERR_INVALID_ARG},
    };
    for (const auto &c : cases) {
        KLIBCErrorSet(0);
        EXPECT_EQ(KLIBCUnicodeUTF8StrUpper(c.src, c.out, c.size), -1) << c.size;
        EXPECT_EQ(KLIBCErrorGet(), c.code) << c.size;
    }
    for (const char *bad : kInvalidUtf8) {
        KLIBCErrorSet(0);
        EXPECT_EQ(KLIBCUnicodeUTF8StrUpper(bad, buf, sizeof buf), -1);
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_UNICODE);
    }
    for (int n = 0; n < 2; ++n) {
        KLIBCErrorSet(0);
        fail_allocations_after(n);
        EXPECT_EQ(KLIBCUnicodeUTF8StrUpper("abc", buf, sizeof buf), -1);
        fail_allocations_after(-1);
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
    }
}

// The caller passes a malloc'd buffer by address with its capacity in UTF-16 units; if the result
// plus its terminator does not fit, *dst is replaced by a larger buffer, which the caller then
// frees. The return, 3 here, does not count the terminator, so capacity 3 is still too small and 4
// keeps the same pointer.
TEST_F(Unicode, Utf16UpperGrowsBufferThatIsTooSmall) {
    struct Case {
        int capacity;
        bool fits;
    } cases[] = {{1, false}, {3, false}, {4, true}};  // "abc" needs 4 with its NUL
    for (const auto &c : cases) {
        auto *dst = static_cast<KLIB_UCHAR *>(std::malloc(c.capacity * sizeof(KLIB_UCHAR)));
        KLIB_UCHAR *before = dst;
        EXPECT_EQ(KLIBCUnicodeUTF16StrUpper(u"abc", &dst, c.capacity), 3) << c.capacity;
        EXPECT_EQ(std::u16string(dst), u"ABC") << c.capacity;
        if (c.fits) {
            EXPECT_EQ(dst, before);
        }
        std::free(dst);
    }
}

// If growing fails the call returns -1 with out of memory and leaves *dst and its contents as they
// were.
TEST_F(Unicode, Utf16UpperKeepsBufferWhenGrowingFails) {
    auto *dst = static_cast<KLIB_UCHAR *>(std::malloc(2 * sizeof(KLIB_UCHAR)));
    dst[0] = u'q';
    dst[1] = 0;
    KLIB_UCHAR *before = dst;
    fail_allocations_after(0);
    EXPECT_EQ(KLIBCUnicodeUTF16StrUpper(u"abc", &dst, 2), -1);
    fail_allocations_after(-1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(dst, before);
    std::free(dst);  // still ours: ASan reports a double free otherwise
}

// Rejected with invalid argument: a null source, a null pointer to the buffer, a null buffer, or a
// capacity of 0 or less.
TEST_F(Unicode, Utf16UpperBadArguments) {
    auto *dst = static_cast<KLIB_UCHAR *>(std::malloc(8 * sizeof(KLIB_UCHAR)));
    KLIB_UCHAR *none = nullptr;
    struct Case {
        const KLIB_UCHAR *src;
        KLIB_UCHAR **dst;
        int capacity;
    } cases[] = {
        {nullptr, &dst, 8}, {u"a", nullptr, 8}, {u"a", &none, 8}, {u"a", &dst, 0}, {u"a", &dst, -1},
    };
    for (const auto &c : cases) {
        KLIBCErrorSet(0);
        EXPECT_EQ(KLIBCUnicodeUTF16StrUpper(c.src, c.dst, c.capacity), -1) << c.capacity;
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    }
    std::free(dst);
}

// Counts code points, not bytes: "Ärger" is 6 bytes but 5 characters, and a 4-byte sequence plus
// '!' counts 2.
TEST_F(Unicode, CountChar) {
    struct Case {
        const char *s;
        int count;
    } cases[] = {
        {"", 0}, {"abc", 3}, {"Ärger", 5}, {"日本", 2}, {"\xF0\x9F\x98\x80!", 2},  // outside the BMP
    };
    for (const auto &c : cases) EXPECT_EQ(KLIBCUnicodeUTF8StrCountChar(c.s), c.count) << c.s;

    EXPECT_EQ(KLIBCUnicodeUTF8StrCountChar(nullptr), -1);
    // No reset is needed before the first error check, since the fixture starts each test with the
    // error state at 0.
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    for (const char *bad : kInvalidUtf8) {
        KLIBCErrorSet(0);
        EXPECT_EQ(KLIBCUnicodeUTF8StrCountChar(bad), -1);
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_UNICODE);
    }
    fail_allocations_after(0);
    EXPECT_EQ(KLIBCUnicodeUTF8StrCountChar("abc"), -1);
    fail_allocations_after(-1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
}

}  // namespace
