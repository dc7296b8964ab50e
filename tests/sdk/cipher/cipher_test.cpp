// The string cipher: its own inverse, never a byte onto itself, its tables
// of the promised shapes, the Base64 string forms and their size limits,
// and the built-in key pinned by golden values.
#include <crypt.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cipher/cipher_internal.h"
#include "kestcipher.h"
#include "kestcore.h"
#include "kestmem.hpp"

namespace {

namespace cipher = kest::sdk::cipher;
using Bytes = std::vector<std::uint8_t>;

// Isolates each test from shared cipher state.
class Cipher : public ::testing::Test {
protected:
    // Clears the error code, so a test that reads KLIBCErrorGet sees only what its own calls set.
    void SetUp() override { KLIBCErrorSet(0); }
    // Restores the real crypt() and ends forced allocation failures, so a test that changes either
    // leaves the following tests unaffected.
    void TearDown() override {
        cipher::test::set_crypt(nullptr);
        kest::core::test::fail_allocations_after(-1);
    }
};

// Random bytes, every fifth one zero.
Bytes random_bytes(std::size_t n) {
    // Seeding with the length makes each length's bytes the same on every run.
    std::mt19937 gen(static_cast<unsigned>(n) + 1);
    Bytes b(n);
    // Zeros at 0, 5, 10 and so on check that the buffer form treats zero as an ordinary byte.
    for (std::size_t i = 0; i < n; ++i) b[i] = i % 5 == 0 ? 0 : static_cast<std::uint8_t>(gen());
    return b;
}

// Scrambles through a buffer one byte longer than the input. The size goes in as that capacity and
// must come back as the input length. For a 3-byte input, size goes in as 4, comes back as 3, and
// out[3] turns from 0xAA to 0.
Bytes crypt_bytes(const Bytes &in) {
    Bytes out(in.size() + 1, 0xAA);  // one spare byte, which must come back zero
    int size = static_cast<int>(out.size());
    const std::uint8_t none = 0;  // an empty vector's data() is NULL, which is refused
    EXPECT_EQ(KESTBufCrypt(in.empty() ? &none : in.data(), static_cast<int>(in.size()), out.data(), &size), 0);
    EXPECT_EQ(size, static_cast<int>(in.size()));
    EXPECT_EQ(out.back(), 0);
    out.pop_back();
    return out;
}

// A 32-bit FNV-1a checksum (standard offset basis and prime), so the pinned test compares a single
// number instead of 1000 bytes.
std::uint32_t fnv1a(const Bytes &b) {
    std::uint32_t h = 2166136261u;
    for (std::uint8_t c : b) h = (h ^ c) * 16777619u;
    return h;
}

// Sizes the output as four characters per started group of three, plus the terminator. For "abcd"
// that is (4+2)/3*4+1 = 9, the exact minimum the size test checks. The 'x' fill would expose a
// missing terminator.
std::string encrypt(const std::string &plain) {
    std::vector<char> out((plain.size() + 2) / 3 * 4 + 1, 'x');
    const char *r = KLIBCryptSzEncrypt(plain.c_str(), out.data(), static_cast<int>(out.size()));
    EXPECT_EQ(r, out.data()) << plain;
    return r ? std::string(r) : std::string("<null>");
}

// Three bytes per started group of four characters, plus the terminator. Eight characters give 7,
// the exact minimum the size test checks.
std::string decrypt(const std::string &encoded) {
    std::vector<char> out((encoded.size() + 3) / 4 * 3 + 1, 'x');
    const char *r = KLIBCryptSzDecrypt(encoded.c_str(), out.data(), static_cast<int>(out.size()));
    EXPECT_EQ(r, out.data()) << encoded;
    return r ? std::string(r) : std::string("<null>");
}

TEST_F(Cipher, ScramblingTwiceGivesTheBytesBackAndNoByteStaysItself) {
    // The lengths 255, 256 and 257 sit around the 256-byte block boundary, and 0 checks the empty
    // case.
    for (std::size_t n : {0u, 1u, 255u, 256u, 257u, 300u, 1000u}) {
        const Bytes plain = random_bytes(n);
        const Bytes scrambled = crypt_bytes(plain);
        // The cipher never maps a byte onto itself at its own position.
        for (std::size_t i = 0; i < n; ++i) ASSERT_NE(scrambled[i], plain[i]) << "length " << n << " at " << i;
        // Applying the operation a second time must restore the input.
        EXPECT_EQ(crypt_bytes(scrambled), plain) << "length " << n;
    }
}

TEST_F(Cipher, BothCountersTakePart) {
    // The same byte at successive positions, and the same block of 256
    // bytes in successive blocks, scramble differently.
    const Bytes same(2, 'a');
    const Bytes s = crypt_bytes(same);
    EXPECT_NE(s[0], s[1]);
    Bytes blocks(512);
    // Bytes 0..255 twice, so the two halves of the input are equal and only the block counter can
    // make their outputs differ.
    for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<std::uint8_t>(i);
    const Bytes b = crypt_bytes(blocks);
    EXPECT_NE(Bytes(b.begin(), b.begin() + 256), Bytes(b.begin() + 256, b.end()));
}

// The encrypt and decrypt names must give the same bytes as KESTBufCrypt. Their output here has no
// spare byte, so a capacity exactly equal to the length is accepted.
TEST_F(Cipher, EveryNameIsTheSameOperation) {
    const Bytes plain = random_bytes(40);
    const Bytes want = crypt_bytes(plain);
    for (auto fn : {KESTBufEncrypt, KESTBufDecrypt}) {
        Bytes out(plain.size());
        int size = static_cast<int>(out.size());
        ASSERT_EQ(fn(plain.data(), static_cast<int>(plain.size()), out.data(), &size), 0);
        EXPECT_EQ(out, want);
    }
}

// The output may start before, at, or after the input inside one buffer. Placing the input at 305
// keeps every shift in range: the largest, 300, ends at 305+300+600 = 1205, within 1210 bytes.
TEST_F(Cipher, OverlappingOutputStillGetsTheRightBytes) {
    const Bytes plain = random_bytes(600);
    const Bytes want = crypt_bytes(plain);
    for (int shift : {-5, -1, 0, 1, 5, 300}) {
        Bytes buf(plain.size() + 2 * 300 + 10, 0);
        const std::size_t at = 305;
        std::memcpy(buf.data() + at, plain.data(), plain.size());
        std::uint8_t *out = buf.data() + at + shift;
        int size = static_cast<int>(plain.size());
        // size serves as both the length and the capacity; the length is read as a value before
        // the call can change size.
        ASSERT_EQ(KESTBufCrypt(buf.data() + at, size, out, &size), 0) << shift;
        EXPECT_EQ(Bytes(out, out + plain.size()), want) << "shift " << shift;
    }
}

TEST_F(Cipher, BufferArgumentsAreChecked) {
    std::uint8_t in[4] = {1, 2, 3, 4};
    std::uint8_t out[4] = {9, 9, 9, 9};
    int size = 4;
    struct Case {
        const void *data;
        int length;
        void *out;
        int *size;
        int code;
    };
    // Each case breaks one argument: a null pointer or a negative length gives INVALID_ARG, and a
    // length of 5 against a capacity of 4 gives BUF_TOO_SMALL.
    const Case cases[] = {
        {nullptr, 4, out, &size, KLIB_ERR_INVALID_ARG},
        {in, 4, nullptr, &size, KLIB_ERR_INVALID_ARG},
        {in, 4, out, nullptr, KLIB_ERR_INVALID_ARG},
        {in, -1, out, &size, KLIB_ERR_INVALID_ARG},
        {in, 5, out, &size, KLIB_ERR_BUF_TOO_SMALL},
    };
    for (const Case &c : cases) {
        KLIBCErrorSet(0);
        EXPECT_EQ(KESTBufCrypt(c.data, c.length, c.out, c.size), -1);
        EXPECT_EQ(KLIBCErrorGet(), c.code);
        // A rejected call changes neither the size nor the output.
        EXPECT_EQ(size, 4);
        EXPECT_EQ(Bytes(out, out + 4), Bytes(4, 9)) << "the output is left alone";
    }
}

TEST_F(Cipher, StrCryptNeedsRoomForTheTerminator) {
    const char *text = "mail-pass";
    const std::size_t len = std::strlen(text);
    char out[32];
    std::memset(out, 'x', sizeof out);
    // A capacity equal to strlen (9) fails, because the string form needs 10, counting the
    // terminator.
    EXPECT_EQ(KESTStrCrypt(text, out, static_cast<int>(len)), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_BUF_TOO_SMALL);
    EXPECT_EQ(out[0], 'x');

    ASSERT_EQ(KESTStrCrypt(text, out, static_cast<int>(sizeof out)), 0);
    const Bytes want = crypt_bytes(Bytes(text, text + len));
    EXPECT_EQ(Bytes(out, out + len), want);
    // Every byte after the scrambled text, up to the capacity given, comes back zero, not just the
    // first one.
    EXPECT_EQ(std::string(out + len, sizeof out - len), std::string(sizeof out - len, '\0'));
    // len+1 is the smallest capacity that is accepted.
    ASSERT_EQ(KESTStrCrypt(text, out, static_cast<int>(len + 1)), 0);
    EXPECT_EQ(Bytes(out, out + len), want);

    KLIBCErrorSet(0);
    EXPECT_EQ(KESTStrCrypt(nullptr, out, 8), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    EXPECT_EQ(KESTStrCrypt(text, nullptr, 8), -1);
}

// The tables' shapes for the built-in key and for other results of crypt(),
// the short and the overlong ones included.
const char *fake_crypt_result = nullptr;
// Returns whatever fake_crypt_result holds, which lets each case choose crypt()'s result.
const char *fake_crypt(const char *, const char *) { return fake_crypt_result; }

TEST_F(Cipher, TablesHaveTheirShapesWhateverTheKey) {
    struct crypt_data data {};
    const cipher::CipherSettings settings = cipher::cipher_settings();
    // The real crypt() result under the built-in settings, 13 characters long. Its first 12
    // characters become the key.
    const std::string system = ::crypt_r(settings.key, settings.salt, &data);
    ASSERT_EQ(system.size(), 13u) << system;
    // The key is crypt()'s result cut after twelve characters, or padded with zero bytes up to
    // kKeyLen when shorter, as the 19-character and 2-character cases show.
    const struct {
        const char *crypt;  // nullptr: the C library's
        std::string key;
    } cases[] = {
        {nullptr, system.substr(0, 12)},
        {"ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJKL"},
        {"ab", "ab"},
        {"", ""},
    };
    for (const auto &c : cases) {
        fake_crypt_result = c.crypt;
        cipher::test::set_crypt(c.crypt ? fake_crypt : nullptr);
        ASSERT_EQ(KESTCryptTablesInit(), 0) << c.key;
        const cipher::CryptTables &t = cipher::tables();
        EXPECT_EQ(std::string(t.k, cipher::kKeyLen), c.key + std::string(cipher::kKeyLen - c.key.size(), '\0'));
        bool seen[256] = {};
        // R must be a permutation with rinv its inverse, F must pair up every byte with a
        // different one, and W must be the identity.
        for (int x = 0; x < 256; ++x) {
            EXPECT_FALSE(seen[t.r[x]]) << "R repeats " << int(t.r[x]) << " for key " << c.key;
            seen[t.r[x]] = true;
            EXPECT_EQ(t.rinv[t.r[x]], x);
            EXPECT_NE(t.f[x], x) << "F fixes " << x << " for key " << c.key;
            EXPECT_EQ(t.f[t.f[x]], x) << "F is no involution at " << x << " for key " << c.key;
            EXPECT_EQ(t.w[x], x);
        }
    }
}

TEST_F(Cipher, NoResultFromCryptFailsEveryOperation) {
    // Each of these results counts as no result from crypt(): table setup reports
    // KLIB_ERR_SYSCALL, and every operation that needs the tables fails.
    for (const char *bad : {static_cast<const char *>(nullptr), "*0", "*1"}) {
        fake_crypt_result = bad;
        cipher::test::set_crypt(fake_crypt);
        const std::string what = bad ? bad : "NULL";
        KLIBCErrorSet(0);
        EXPECT_EQ(KESTCryptTablesInit(), -1) << what;
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_SYSCALL) << what;
        std::uint8_t in[3] = {1, 2, 3}, out[3];
        int size = 3;
        EXPECT_EQ(KESTBufCrypt(in, 3, out, &size), -1) << what;
        char text[16];
        EXPECT_EQ(KESTStrCrypt("abc", text, sizeof text), -1) << what;
        EXPECT_EQ(KLIBCryptSzEncrypt("abc", text, sizeof text), nullptr) << what;
        EXPECT_EQ(KLIBCryptSzDecrypt("YWJj", text, sizeof text), nullptr) << what;
    }
}

TEST_F(Cipher, StringFormsRoundTrip) {
    std::string all;
    // All byte values except 0, which would end the C string early. Repeating them four times
    // gives 1020 characters, well past one block.
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    for (const std::string &plain : {std::string(""), std::string("a"), std::string("ab"), std::string("abc"),
                                     std::string("p@ss word\t\"'\\"), all + all + all + all}) {
        const std::string encoded = encrypt(plain);
        // Four characters per started group of three: "a", "ab" and "abc" each give 4, and 1020
        // gives 1360.
        EXPECT_EQ(encoded.size(), (plain.size() + 2) / 3 * 4);
        EXPECT_EQ(decrypt(encoded), plain);
    }
    EXPECT_EQ(encrypt(""), "");
    EXPECT_EQ(decrypt(""), "");
}

TEST_F(Cipher, ScrambledZeroBytesAreEncodedToo) {
    // Being its own inverse, the cipher takes the scrambling of zero bytes
    // back to zero bytes: their Base64 must be all there.
    const Bytes zeros(5, 0);
    // No byte stays itself, so scrambling the zeros gives five nonzero bytes. Encrypting them
    // scrambles them back to zeros, and all five must still be encoded: 8 characters, (5+2)/3*4.
    const Bytes plain = crypt_bytes(zeros);
    const std::string text(plain.begin(), plain.end());
    ASSERT_EQ(text.size(), 5u);
    EXPECT_EQ(encrypt(text), "AAAAAAA=");
    EXPECT_EQ(decrypt("AAAAAAA="), text);
}

TEST_F(Cipher, StringFormSizesAndBadText) {
    char out[64];
    KLIBCErrorSet(0);
    EXPECT_EQ(KLIBCryptSzEncrypt("abcd", out, 8), nullptr);  // needs 9
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_BUF_TOO_SMALL);
    EXPECT_EQ(KLIBCryptSzEncrypt("abcd", out, 9), out);
    const std::string encoded = out;
    KLIBCErrorSet(0);
    EXPECT_EQ(KLIBCryptSzDecrypt(encoded.c_str(), out, 6), nullptr);  // needs 7
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_BUF_TOO_SMALL);
    EXPECT_EQ(KLIBCryptSzDecrypt(encoded.c_str(), out, 7), out);
    EXPECT_STREQ(out, "abcd");
    KLIBCErrorSet(0);
    // Even the empty string needs one byte for its terminator.
    EXPECT_EQ(KLIBCryptSzEncrypt("", out, 0), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_BUF_TOO_SMALL);

    // One case each: a character outside the alphabet, lengths not a multiple of four, text after
    // padding, and an embedded space.
    for (const char *bad : {"YW-j", "Y", "YWJjZ", "YQ==YWJj", "YWJj YWJj"}) {
        KLIBCErrorSet(0);
        EXPECT_EQ(KLIBCryptSzDecrypt(bad, out, sizeof out), nullptr) << bad;
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_BAD_LINE_FORMAT) << bad;
    }

    struct Null {
        const char *in;
        char *out;
    };
    // A null on either side is refused by both directions.
    for (const Null &n : {Null{nullptr, out}, Null{"YWJj", nullptr}}) {
        KLIBCErrorSet(0);
        EXPECT_EQ(KLIBCryptSzEncrypt(n.in, n.out, sizeof out), nullptr);
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
        KLIBCErrorSet(0);
        EXPECT_EQ(KLIBCryptSzDecrypt(n.in, n.out, sizeof out), nullptr);
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    }
}

TEST_F(Cipher, StringFormsReportAllocationFailure) {
    char out[64];
    // Fails from the first allocation on. Both string forms allocate internally and report that as
    // out of memory instead of crashing.
    kest::core::test::fail_allocations_after(0);
    KLIBCErrorSet(0);
    EXPECT_EQ(KLIBCryptSzEncrypt("abc", out, sizeof out), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
    KLIBCErrorSet(0);
    EXPECT_EQ(KLIBCryptSzDecrypt("YWJj", out, sizeof out), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
}

// Passwords stored by one build are read by the next: the built-in key and
// the generator must never change. A failure here means the KEST_CIPHER_*
// settings (platform/CMakeLists.txt) or the tables' construction changed.
TEST_F(Cipher, BuiltInKeyIsPinned) {
    EXPECT_EQ(encrypt("Notify-Passw0rd"), "SPnyDej7g3wkdEKvLBV2");
    EXPECT_EQ(decrypt("SPnyDej7g3wkdEKvLBV2"), "Notify-Passw0rd");
    // Past the first block, where the block counter takes part.
    Bytes ramp(1000);
    // i*7 wraps modulo 256 in the cast, giving a varied ramp across all four blocks.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i * 7);
    EXPECT_EQ(fnv1a(crypt_bytes(ramp)), 2789527349u);
}

}  // namespace
