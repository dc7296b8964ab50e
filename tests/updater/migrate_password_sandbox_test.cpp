// The stored-password migrations: plain -> older encoded -> current form,
// for the notification e-mail and the SMS passwords.
#include <gtest/gtest.h>

#include <string>

#include "kestcipher.h"
#include "kestcore.h"
#include "migrate_fixture.hpp"
#include "updt.h"

using namespace kest::updt::testing;

namespace {

// PasswordMigration only names the suite; its fixture is MigrateTest.
class PasswordMigration : public MigrateTest {};

// The file holding the notification e-mail password.
constexpr char kInfo[] = "/etc/kestinfo.conf";

// A password whose scrambled form holds a zero byte before its end: cut
// there, its tail would be lost.
std::string password_scrambling_to_a_zero() {
    // A byte's scramble depends on its value and its position only.
    for (std::size_t at = 1; at < 64; ++at)
        for (int c = '!'; c <= '~'; ++c) {
            // '"' and '\\' are skipped because the password is written between double quotes in
            // the config files.
            if (c == '"' || c == '\\') continue;
            // The candidate sits at position at, after at 'k's and before "-tail". If its scramble
            // is zero, the tail follows the zero byte.
            const std::string p = std::string(at, 'k') + static_cast<char>(c) + "-tail";
            // The output has one spare byte. n goes in as the buffer size and comes back as the
            // scrambled length.
            std::string out(p.size() + 1, '\0');
            int n = static_cast<int>(out.size());
            // A failing KESTBufCrypt returns empty, and the caller's ASSERT_FALSE then stops the
            // test.
            if (KESTBufCrypt(p.data(), static_cast<int>(p.size()), out.data(), &n) != 0) return {};
            // The test only needs the scrambled byte at that position to be zero.
            if (out[at] == '\0') return p;
        }
    // If no position below 64 and no printable character gives a zero, the result is empty.
    return {};
}

// Returns the text between key=" and the next quote, taken from the first occurrence. In the SMS
// file, that is the [kestsms] section's passwd. "<absent>" marks a key that is not present.
std::string value_of(const std::string &text, const std::string &key) {
    const std::string head = key + "=\"";
    const std::size_t at = text.find(head);
    if (at == std::string::npos) return "<absent>";
    const std::size_t from = at + head.size();
    // If the closing quote is missing, find returns npos and substr takes the rest of the text.
    return text.substr(from, text.find('"', from) - from);
}

// The buffer is four bytes longer than the stored text. The result ends at the first zero byte,
// and "<undecipherable>" marks a failed decrypt.
std::string deciphered(const std::string &stored) {
    std::string plain(stored.size() + 4, '\0');
    if (!KLIBCryptSzDecrypt(stored.c_str(), plain.data(), static_cast<int>(plain.size()))) return "<undecipherable>";
    return plain.c_str();
}

}  // namespace

TEST_F(PasswordMigration, EventPasswordWithAZeroInItsScrambleSurvivesBothStepsAndARerun) {
    const std::string pw = password_scrambling_to_a_zero();
    ASSERT_FALSE(pw.empty());
    sb().write(kInfo, "mailserver=\"smtp\"\neventpass=\"" + pw + "\"\n");
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // The first step turns the plain eventpass into eventpasscrypted. The second rewrites that
        // into the current form. On the second pass, eventpass is already gone, so the first step
        // has nothing to do.
        ASSERT_EQ(run(UpdateEventPassToCrypted), 0);
        ASSERT_EQ(run(UpdateEventPassCrypt), 0);
        const std::string info = sb().read(kInfo);
        EXPECT_EQ(value_of(info, "eventpass"), "<absent>");
        EXPECT_EQ(deciphered(value_of(info, "eventpasscrypted")), pw);
        // The untouched key must still open the file.
        EXPECT_EQ(info.find("mailserver=\"smtp\"\n"), 0u);
    }
    const std::string once = sb().read(kInfo);
    ASSERT_EQ(run(UpdateEventPassCrypt), 0);
    // A third run of the second step must leave the current form byte-for-byte.
    EXPECT_EQ(sb().read(kInfo), once);
    // No log line may contain the password in clear.
    for (const std::string &line : sb().log_texts()) EXPECT_EQ(line.find(pw), std::string::npos) << line;
}

TEST_F(PasswordMigration, SmsPasswordMovesToTheCurrentFormInItsSection) {
    const std::string pw = password_scrambling_to_a_zero();
    ASSERT_FALSE(pw.empty());
    // The older encoded form: every scrambled byte in Base64.
    std::string scrambled(pw.size() + 1, '\0');
    int n = static_cast<int>(scrambled.size());
    ASSERT_EQ(KESTBufCrypt(pw.data(), static_cast<int>(pw.size()), scrambled.data(), &n), 0);
    // The older form is built here: the scrambled bytes, taken by the returned length n, then
    // Base64-encoded.
    const std::string older = KESTEncodingBase64EncodeBytes(scrambled.data(), n);
    sb().write(UPDT_SMS_CONF, "[kestsms]\n\tuser=\"u\"\n\tpasswd=\"" + older + "\"\n[other]\n\tpasswd=\"x\"\n");
    ASSERT_EQ(run(UpdateSmsPasswdCrypt), 0);
    const std::string conf = sb().read(UPDT_SMS_CONF);
    EXPECT_EQ(deciphered(value_of(conf, "passwd")), pw);
    // Only the [kestsms] section's passwd is converted. The other section's passwd="x" stays as it
    // was.
    EXPECT_NE(conf.find("[other]\n\tpasswd=\"x\"\n"), std::string::npos) << conf;
    ASSERT_EQ(run(UpdateSmsPasswdCrypt), 0);
    // Rerunning on the current form changes nothing.
    EXPECT_EQ(sb().read(UPDT_SMS_CONF), conf);
}

TEST_F(PasswordMigration, ValuesThatAreNotBase64StayAndFail) {
    sb().write(kInfo, "eventpasscrypted=\"not*base64\"\n");
    sb().write(UPDT_SMS_CONF, "[kestsms]\n\tpasswd=\"not*base64\"\n");
    // A value that does not decode as Base64 makes both migrations return -1. Each logs one line,
    // and both files stay unchanged.
    EXPECT_EQ(run(UpdateEventPassCrypt), -1);
    EXPECT_EQ(run(UpdateSmsPasswdCrypt), -1);
    EXPECT_EQ(sb().read(kInfo), "eventpasscrypted=\"not*base64\"\n");
    EXPECT_EQ(sb().read(UPDT_SMS_CONF), "[kestsms]\n\tpasswd=\"not*base64\"\n");
    EXPECT_EQ(logs(), (Lines{"updater_lib:N KESTEncodingBase64Decode failed", "updater_lib:N KESTEncodingBase64Decode failed"}));
}

TEST_F(PasswordMigration, NothingStoredNothingChanged) {
    sb().write(kInfo, "hostname=\"nas\"\n");
    sb().write(UPDT_SMS_CONF, "[other]\n\tpasswd=\"x\"\n");
    // With no password keys and no [kestsms] section, every step returns 0, writes nothing and
    // logs nothing.
    for (auto fn : {UpdateEventPassToCrypted, UpdateEventPassCrypt, UpdateSmsPasswdCrypt}) EXPECT_EQ(run(fn), 0);
    EXPECT_EQ(sb().read(kInfo), "hostname=\"nas\"\n");
    EXPECT_EQ(sb().read(UPDT_SMS_CONF), "[other]\n\tpasswd=\"x\"\n");
    EXPECT_EQ(logs(), Lines{});
}
