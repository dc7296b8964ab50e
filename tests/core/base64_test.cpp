/*
 * Tests the Base64 encoder and decoder of kestcore against tables of inputs with the exact bytes
 * expected, checking each return code, how far the output goes and that nothing is written past
 * the declared sizes. The encode and decode helpers give each call a buffer one byte longer than
 * declared, prefilled with a marker byte, and fail the test if that byte changes. The encoding
 * rows show that only whole four-character groups are written, the rest of the output is
 * zero-filled, and stopAtNul stops before a group that starts with NUL. The decoding rows show
 * where decoding stops, and that it returns 1 only when the whole input was consumed. The string
 * and bytes encoders return one shared buffer that each call overwrites.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kestcore.h"

namespace {

using Bytes = std::string;

// Encodes into an out of exactly outSize bytes pre-filled with '#', so that
// both the zero fill and any write past the end show.
struct Encoded {
    int rc;
    Bytes out;  // all outSize bytes
};

Encoded encode(const Bytes &in, int length, int outSize, int stopAtNul) {
    // The extra byte past outSize holds '#'. A negative outSize is clamped to 0, so then only that
    // byte exists.
    std::vector<char> out(static_cast<size_t>(outSize > 0 ? outSize : 0) + 1, '#');
    // The fifth argument is 0 in every call this file makes.
    int rc = KESTEncodingBase64Encode(in.data(), length, out.data(), outSize, 0, stopAtNul);
    EXPECT_EQ(out.back(), '#') << "written past the out size";
    // The marker byte is dropped, so the result is exactly outSize bytes, including the zeros the
    // encoder filled in.
    return {rc, Bytes(out.data(), out.size() - 1)};
}

struct Decoded {
    int rc;
    Bytes out;
};

// size goes in as the capacity and comes back as the count of bytes produced. It is checked to lie
// between 0 and the clamped capacity even when rc is 0.
Decoded decode(const Bytes &in, int capacity) {
    std::vector<unsigned char> out(static_cast<size_t>(capacity > 0 ? capacity : 0) + 1, 0xEE);
    int size = capacity;
    int rc = KESTEncodingBase64Decode(in.data(), static_cast<int>(in.size()), out.data(), &size);
    EXPECT_EQ(out.back(), 0xEE) << "written past the capacity";
    EXPECT_GE(size, 0);
    EXPECT_LE(size, capacity > 0 ? capacity : 0);
    // A negative size becomes an empty string, so the EXPECT above reports it instead of a huge
    // copy being built.
    return {rc, Bytes(reinterpret_cast<char *>(out.data()), static_cast<size_t>(size < 0 ? 0 : size))};
}

Bytes zeros(size_t n) { return Bytes(n, '\0'); }

// For "abcd" with outSize 7, the first group "YWJj" fits (4 ≤ 7) but the second would need 8, so
// it is left out and the last 3 bytes are zeros. With outSize 8 both groups fit and no NUL
// follows. With outSize 3 not one group fits.
TEST(Base64, EncodeGroupsPaddingAndWhereOutputStops) {
    struct Case {
        Bytes in;
        int length;
        int outSize;
        int stopAtNul;
        Bytes out;
    } cases[] = {
        {"abc", 3, 5, 0, Bytes("YWJj") + zeros(1)},
        {"ab", 2, 5, 0, Bytes("YWI=") + zeros(1)},
        {"a", 1, 5, 0, Bytes("YQ==") + zeros(1)},
        {"foobar", 6, 9, 0, Bytes("Zm9vYmFy") + zeros(1)},
        {"fooba", 5, 9, 0, Bytes("Zm9vYmE=") + zeros(1)},
        {"foob", 4, 9, 0, Bytes("Zm9vYg==") + zeros(1)},
        {"\xFF\xFE\xFD\xFB\xEF", 5, 9, 0, Bytes("//79++8=") + zeros(1)},
        // The out size decides: a group is written only when all four of its
        // characters fit, and the NUL only when room is left after it.
        {"abcd", 4, 8, 0, "YWJjZA=="},
        {"abcd", 4, 7, 0, Bytes("YWJj") + zeros(3)},
        {"abcd", 4, 4, 0, "YWJj"},
        {"abcd", 4, 3, 0, zeros(3)},
        {"abcd", 4, 0, 0, ""},
        // The length decides, not a NUL.
        {"abcdef", 2, 6, 0, Bytes("YWI=") + zeros(2)},
        {Bytes("a\0b", 3), 3, 5, 0, Bytes("YQBi") + zeros(1)},
        {"", 0, 4, 0, zeros(4)},
        {"abc", -1, 4, 0, zeros(4)},
        // stopAtNul: before a group whose first byte is NUL, never inside one.
        {Bytes("abc\0de", 6), 6, 9, 1, Bytes("YWJj") + zeros(5)},
        {Bytes("abc\0de", 6), 6, 9, 0, Bytes("YWJjAGRl") + zeros(1)},
        {Bytes("a\0b", 3), 3, 5, 1, Bytes("YQBi") + zeros(1)},
        {Bytes("ab\0", 3), 3, 5, 1, Bytes("YWIA") + zeros(1)},
        {Bytes("\0abc", 4), 4, 9, 1, zeros(9)},
        {Bytes("\0abc", 4), 4, 9, 0, Bytes("AGFiYw==") + zeros(1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "in=" << testing::PrintToString(c.in) << " length="
                                        << c.length << " outSize=" << c.outSize
                                        << " stopAtNul=" << c.stopAtNul);
        Encoded e = encode(c.in, c.length, c.outSize, c.stopAtNul);
        // Every row expects 1, even empty input, a negative length and an outSize too small for
        // any group, so truncation is not reported through rc.
        EXPECT_EQ(e.rc, 1);
        EXPECT_EQ(e.out, c.out);
    }
}

// A null input or output gives 0, and the two shared-buffer encoders give nullptr.
TEST(Base64, EncodeRefusesNullArguments) {
    char out[8] = "#######";
    EXPECT_EQ(KESTEncodingBase64Encode(nullptr, 3, out, sizeof out, 0, 0), 0);
    EXPECT_EQ(KESTEncodingBase64Encode("abc", 3, nullptr, 8, 0, 0), 0);
    EXPECT_EQ(KESTEncodingBase64EncodeString(nullptr, 3), nullptr);
    EXPECT_EQ(KESTEncodingBase64EncodeBytes(nullptr, 3), nullptr);
}

// EncodeString acts like stopAtNul set: "abc\0def" ends before the group that begins with NUL.
// EncodeBytes encodes all 7 bytes. Both return the same pointer, so a result must be copied before
// the next call.
TEST(Base64, SharedBufferEncoders) {
    const char *s = KESTEncodingBase64EncodeString("ab\0cdef", 7);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "YWIAY2RlZg==");  // the NUL sits inside the first group
    EXPECT_STREQ(KESTEncodingBase64EncodeString("abc\0def", 7), "YWJj");
    const char *b = KESTEncodingBase64EncodeBytes("abc\0def", 7);
    EXPECT_EQ(b, s);  // one buffer, overwritten by each call
    EXPECT_STREQ(b, "YWJjAGRlZg==");
    EXPECT_STREQ(KESTEncodingBase64EncodeBytes("", 0), "");
}

// 2301 bytes need ceil(2301/3) = 767 groups. 2302 and 2304 would need 768, so their result is cut
// to 767 × 4 = 3068 characters.
TEST(Base64, SharedBufferIsAlwaysTerminated) {
    // 2301 bytes are 767 groups and the NUL: complete. Longer inputs stop at
    // 767 groups and stay terminated.
    std::mt19937 rng(7);
    Bytes big(2304, '\0');
    for (char &c : big) c = static_cast<char>('A' + rng() % 26);
    for (int length : {2299, 2301, 2302, 2304}) {
        SCOPED_TRACE(length);
        // Sized for the complete encoding and its NUL, 4 × ceil(n/3) + 1; for 2304 bytes that is
        // 3073.
        std::vector<char> full(4 * ((static_cast<size_t>(length) + 2) / 3) + 1);
        KESTEncodingBase64Encode(big.data(), length, full.data(), static_cast<int>(full.size()), 0, 0);
        // The expected text is the complete encoding cut at 767 groups; shorter inputs keep all of
        // it.
        const Bytes want(full.data(), std::min<size_t>(std::strlen(full.data()), 767 * 4));
        for (const char *got : {KESTEncodingBase64EncodeBytes(big.data(), length),
                                KESTEncodingBase64EncodeString(big.c_str(), length)}) {
            ASSERT_NE(got, nullptr);
            // A NUL must appear within the first 3072 bytes of the returned buffer.
            EXPECT_NE(std::memchr(got, 0, 3072), nullptr);
            EXPECT_EQ(Bytes(got), want);
        }
    }
}

// For "YWJjZA==" with capacity 3, the first group fills out with "abc" and "ZA==" is left unread,
// so rc is 0; capacity 4 takes both groups and returns 1. A capacity of 2 still writes "ab" from
// the first group.
TEST(Base64, DecodeGroupsPaddingAndWhereItStops) {
    struct Case {
        Bytes in;
        int capacity;
        Bytes out;
        int rc;
    } cases[] = {
        {"YWJj", 16, "abc", 1},
        {"YWI=", 16, "ab", 1},
        {"YQ==", 16, "a", 1},
        {"Zm9vYmFy", 16, "foobar", 1},
        {"Zm9vYg==", 16, "foob", 1},
        {"//79++8=", 16, "\xFF\xFE\xFD\xFB\xEF", 1},
        {"", 16, "", 1},
        // A short last group gives its first byte and is not consumed.
        {"YWI", 16, "a", 0},
        {"YQ", 16, "a", 0},
        {"YQ=", 16, "a", 0},
        {"Y", 16, "", 0},
        {"YWJjYW", 16, "abca", 0},
        // Characters outside the alphabet stop decoding where they stand.
        {"YWJj-WJj", 16, "abc", 0},
        {"YW-j", 16, "a", 0},
        {"-WJj", 16, "", 0},
        {"YWJj\nYWJj", 16, "abc", 0},
        {Bytes("YW\0j", 4), 16, "a", 0},
        {"YW\x80j", 16, "a", 0},
        // '=' only as "xx==" or "xxx=" in the very last group.
        {"YQ==YQ==", 16, "a", 0},
        {"YWI=YQ==", 16, "ab", 0},
        {"YQ=x", 16, "a", 0},
        {"=QWE", 16, "", 0},
        {"Y=Q=", 16, "", 0},
        {"YWJj====", 16, "abc", 0},
        // Capacity: stops when out is full; all of the input still has to go.
        {"YWJj", 3, "abc", 1},
        {"YWJj", 2, "ab", 0},
        {"YWJj", 0, "", 0},
        {"YWI=", 2, "ab", 1},
        {"YQ==", 1, "a", 1},
        {"YWJjZA==", 3, "abc", 0},
        {"YWJjZA==", 4, "abcd", 1},
        {"YWJj", -5, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "in=" << testing::PrintToString(c.in)
                                        << " capacity=" << c.capacity);
        Decoded d = decode(c.in, c.capacity);
        EXPECT_EQ(d.rc, c.rc);
        EXPECT_EQ(d.out, c.out);
    }
}

// The length 4 limits decoding to "YWJj" although the string goes on. A null input or output sets
// size to 0, and a null size pointer just returns 0.
TEST(Base64, DecodeUsesTheGivenLengthAndRefusesNullArguments) {
    unsigned char out[8] = {};
    int size = sizeof out;
    EXPECT_EQ(KESTEncodingBase64Decode("YWJjZA==", 4, out, &size), 1);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(std::memcmp(out, "abc", 3), 0);

    size = sizeof out;
    EXPECT_EQ(KESTEncodingBase64Decode(nullptr, 4, out, &size), 0);
    EXPECT_EQ(size, 0);
    size = sizeof out;
    EXPECT_EQ(KESTEncodingBase64Decode("YWJj", 4, nullptr, &size), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(KESTEncodingBase64Decode("YWJj", 4, out, nullptr), 0);
}

TEST(Base64, RoundTripOfRandomBytes) {
    std::mt19937 rng(42);
    // Lengths 0 to 199 cover every remainder modulo 3, so each padding form is round-tripped.
    for (int length = 0; length < 200; ++length) {
        Bytes in(static_cast<size_t>(length), '\0');
        for (char &c : in) c = static_cast<char>(rng());
        std::vector<char> text(4 * ((static_cast<size_t>(length) + 2) / 3) + 1, '#');
        ASSERT_EQ(KESTEncodingBase64Encode(in.data(), length, text.data(), static_cast<int>(text.size()), 0, 0), 1);
        // strlen equal to the size minus one shows that no '#' remained and that the NUL landed in
        // the last byte.
        ASSERT_EQ(std::strlen(text.data()), text.size() - 1);
        // A capacity of exactly the original length must take the whole text and return 1.
        Decoded d = decode(text.data(), length);
        EXPECT_EQ(d.rc, 1) << length;
        EXPECT_EQ(d.out, in) << length;
    }
}

// Values 0 to 63 map to the standard alphabet, and values outside that range give '\0'.
TEST(Base64, Digit) {
    const Bytes alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int v = 0; v < 64; ++v) EXPECT_EQ(KESTEncodingBase64Digit(v), alphabet[static_cast<size_t>(v)]) << v;
    EXPECT_EQ(KESTEncodingBase64Digit(64), '\0');
    EXPECT_EQ(KESTEncodingBase64Digit(-1), '\0');
}

}  // namespace
