// The cipher's log lines: their exact texts under the unit name the byte
// operations share, and never a password, plain or scrambled.
#include <string>
#include <vector>

#include "cipher/cipher_internal.h"
#include "kestcipher.h"
#include "sandbox_fixture.hpp"

using kest::appliance::SandboxTest;

namespace {

// Every test below runs its calls through sb().call and then reads back all the log lines the
// sandbox collected, so one test's expected list covers every line its calls wrote.
class CipherLogSandbox : public SandboxTest {
protected:
    // Every line so far, unnumbered.
    std::vector<std::string> lines() { return kest::appliance::unnumbered(sb().log_texts()); }
};

// Replaces crypt() so that it returns no result, which makes any step that builds the tables from
// crypt() fail.
const char *no_crypt(const char *, const char *) { return nullptr; }

// Each failing call below writes exactly one line, and the expected list holds them in call order,
// so reordering these calls means reordering that list too.
TEST_F(CipherLogSandbox, FailuresLogTheirLines) {
    auto r = sb().call([] {
        unsigned char in[4] = {1, 2, 3, 4}, out[4];
        int size = 3;
        char text[8];
        // A null input gives the parameter line. The later calls reuse this size variable, which
        // is still 3 here.
        REQUIRE(KESTBufCrypt(nullptr, 4, out, &size) == -1);
        // Capacity 3 against a length of 4 gives the size line.
        REQUIRE(KESTBufCrypt(in, 4, out, &size) == -1);
        // Eight characters with a capacity of 8 leave no room for the terminator, so this takes
        // the size line of the string form.
        REQUIRE(KESTStrCrypt("abcdefgh", text, 8) == -1);
        REQUIRE(KLIBCryptSzEncrypt(nullptr, text, 8) == nullptr);
        REQUIRE(KLIBCryptSzEncrypt("a", nullptr, 8) == nullptr);
        REQUIRE(KLIBCryptSzDecrypt(nullptr, text, 8) == nullptr);
        REQUIRE(KLIBCryptSzDecrypt("YQ==", nullptr, 8) == nullptr);
        // From here on crypt() fails. Setting size to 4 lets the buffer call pass its size check,
        // so its failure comes from crypt().
        kest::sdk::cipher::test::set_crypt(no_crypt);
        size = 4;
        REQUIRE(KESTBufCrypt(in, 4, out, &size) == -1);
        REQUIRE(KESTCryptTablesInit() == -1);
        return 0;
    });
    // The lambda must have run to its end: every REQUIRE passed and it returned 0.
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "crypt_str_crypt KESTBufCrypt(N): wrong parameters",
                           "crypt_str_crypt KESTBufCrypt(N): iLen is not enough!!",
                           "crypt_str_crypt KESTStrCrypt(N): iLen is not enough!!",
                           "crypt_sz_encrypt:N Invaild Argument (((void *)0) != szPlain)=[0]\n",
                           "crypt_sz_encrypt:N Invaild Argument (NULL != szEncrypted)=[0]\n",
                           "crypt_sz_decrypt:N Invaild Argument (((void *)0) != szEncrypted)=[0]\n",
                           "crypt_sz_decrypt:N Invaild Argument (NULL != szPlain)=[0]\n",
                           "crypt_str_crypt KESTBufCrypt(N): crypt() failed",
                           "crypt_str_crypt KESTCryptTablesInit(N): crypt() failed",
                       }));
}

// Drives the success paths, both size failures, the bad-text path and the crypt() failure with one
// password, then searches every logged line for it.
TEST_F(CipherLogSandbox, PasswordsNeverReachTheLog) {
    auto r = sb().call([] {
        char encoded[64], plain[64], small[4];
        REQUIRE(KLIBCryptSzEncrypt("Hunter2-secret", encoded, sizeof encoded) == encoded);
        REQUIRE(KLIBCryptSzDecrypt(encoded, plain, sizeof plain) == plain);
        // The encoded form of these 14 characters needs (14+2)/3*4+1 = 21 bytes, far more than 4.
        REQUIRE(KLIBCryptSzEncrypt("Hunter2-secret", small, sizeof small) == nullptr);
        REQUIRE(KLIBCryptSzDecrypt(encoded, small, sizeof small) == nullptr);
        REQUIRE(KESTStrCrypt("Hunter2-secret", small, sizeof small) == -1);
        // The password itself is not valid encoded text, so this goes through the bad-text path.
        REQUIRE(KLIBCryptSzDecrypt("Hunter2-secret", plain, sizeof plain) == nullptr);
        kest::sdk::cipher::test::set_crypt(no_crypt);
        REQUIRE(KLIBCryptSzEncrypt("Hunter2-secret", encoded, sizeof encoded) == nullptr);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    char encoded[64];
    // The built-in key makes encryption repeatable, so encrypting again here yields the
    // scrambled-and-encoded form the calls above produced. No line may hold that form either.
    ASSERT_NE(KLIBCryptSzEncrypt("Hunter2-secret", encoded, sizeof encoded), nullptr);
    const std::vector<std::string> all = lines();
    // Without any lines the search below would pass trivially. The failures above must have
    // logged.
    EXPECT_FALSE(all.empty());
    for (const std::string &line : all) {
        // Searching only for a prefix also catches a line that holds part of the password.
        EXPECT_EQ(line.find("Hunter2"), std::string::npos) << line;
        EXPECT_EQ(line.find(encoded), std::string::npos) << line;
    }
}

}  // namespace
