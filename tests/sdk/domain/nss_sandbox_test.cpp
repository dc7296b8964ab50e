// The name-service switch: the winbind and ldap sources on the account
// databases' lines of /etc/nsswitch.conf.
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestdomain.h"
#include "sandbox_fixture.hpp"

using kest::appliance::log_texts_since;
using kest::appliance::SandboxTest;

namespace {

constexpr char kConf[] = "/etc/nsswitch.conf";
constexpr char kDefaults[] = "/etc.defaults/nsswitch.conf";

// The account lines around decoys: gshadow before shadow, netgroup, which
// holds "group", and a comment naming passwd.
std::string conf(const std::string &sources) {
    // Only the passwd, shadow and group lines get the sources. The comment, gshadow, hosts and
    // netgroup lines must come through unchanged, so an edit matching text inside them would show
    // up as a difference.
    return "# passwd: files\n"
           "gshadow:        files\n"
           "passwd:" + sources + "\n"
           "shadow:" + sources + "\n"
           "group:" + sources + "\n"
           "hosts:          files dns\n"
           "netgroup:       nis\n";
}

class NssSandbox : public SandboxTest {
protected:
    // Creates only the empty defaults directory; tests that need a defaults file write it
    // themselves.
    void prepare_sandbox() override {
        sb().mkdir("/etc.defaults");
    }

    // Runs fn in the sandbox: its result, and the error code when it fails.
    struct Outcome {
        int value;
        int code;
    };
    template <class Fn>
    Outcome call(Fn fn) {
        // The sandbox returns one int, so a failure is packed as 0x10000 OR'd with the error code.
        // An error code must fit in 16 bits, and a success value with bit 16 set would be read as
        // a failure.
        auto r = sb().call([&] {
            const int v = fn();
            return v < 0 ? 0x10000 | KLIBCErrorGet() : v;
        });
        EXPECT_TRUE(r.exited);
        // Splits a packed failure back into -1 and the error code.
        if (r.value & 0x10000) return {-1, r.value & 0xFFFF};
        return {r.value, 0};
    }

    // Returns the log texts written after the mark held in seen_, which starts at zero.
    std::vector<std::string> new_log() { return log_texts_since(sb(), seen_); }

    std::size_t seen_ = 0;
};

// Switching one source on puts it after the existing sources, followed by the other one. Switching
// off drops both. The blank or tab before the sources is kept. An "on" of 2 drops the other source
// and adds nothing.
TEST_F(NssSandbox, SwitchingOneSourceListsBothWithItFirstAndSwitchingOffKeepsOnlyTheRest) {
    struct Case {
        const char *before;
        int (*set)(int);
        int on;
        const char *after;
    } const cases[] = {
        {" files", KESTWinNsswitchSet, 1, " files winbind ldap"},
        {" files", KESTLDAPNsswitchSet, 1, " files ldap winbind"},
        {"\tfiles", KESTWinNsswitchSet, 1, "\tfiles winbind ldap"},
        // Switching the other one on reorders both.
        {" files winbind ldap", KESTLDAPNsswitchSet, 1, " files ldap winbind"},
        {" files ldap winbind", KESTWinNsswitchSet, 1, " files winbind ldap"},
        {" files winbind ldap", KESTWinNsswitchSet, 0, " files"},
        {" files winbind ldap", KESTLDAPNsswitchSet, 0, " files"},
        {" files ldap winbind", KESTWinNsswitchSet, 0, " files"},
        {" files ldap winbind", KESTLDAPNsswitchSet, 0, " files"},
        {" files ldap", KESTWinNsswitchSet, 0, " files"},
        // Neither 0 nor 1: the other source still goes, nothing is added.
        {" files winbind ldap", KESTWinNsswitchSet, 2, " files winbind"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.before) + " on=" + std::to_string(c.on));
        sb().write(kConf, conf(c.before));
        const Outcome o = call([&] { return c.set(c.on); });
        EXPECT_EQ(o.value, 0) << std::hex << o.code;
        EXPECT_EQ(sb().read(kConf), conf(c.after));
    }
}

// Adding appends the word after one blank. Removing drops only the first whole-word match, and a
// rewritten line gets one blank after the colon. A word that merely starts or ends with the given
// one does not match. Removing the only word leaves "passwd:".
TEST_F(NssSandbox, OneWordOnOneLine) {
    struct Case {
        const char *line;
        const char *db;
        const char *word;
        int add;
        const char *after;  // the line afterwards
    } const cases[] = {
        {"passwd: files", "passwd", "ldap", 1, "passwd: files ldap"},
        {"passwd:", "passwd", "ldap", 1, "passwd: ldap"},
        {"passwd: ldap files", "passwd", "ldap", 0, "passwd: files"},
        {"passwd:ldap files", "passwd", "ldap", 0, "passwd: files"},
        {"passwd: files ldap", "passwd", "ldap", 0, "passwd: files"},
        // Only the first of two goes.
        {"passwd: files ldap ldap", "passwd", "ldap", 0, "passwd: files ldap"},
        // A longer word that begins or ends with it is another word.
        {"passwd: files ldapx", "passwd", "ldap", 0, "passwd: files ldapx"},
        {"passwd: files ldapx ldap", "passwd", "ldap", 0, "passwd: files ldapx"},
        {"passwd: files xldap", "passwd", "ldap", 1, "passwd: files xldap ldap"},
        {"passwd: files ldapx", "passwd", "ldap", 1, "passwd: files ldapx ldap"},
        {"passwd: files", "passwd", "files", 0, "passwd:"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.line) + " " + c.word + " add=" + std::to_string(c.add));
        const std::string others = "gshadow: files\nnetgroup: nis\n";
        sb().write(kConf, others + c.line + "\n");
        const Outcome o = call([&] { return KESTLDAPNssSet(c.db, c.word, c.add); });
        EXPECT_EQ(o.value, 0) << std::hex << o.code;
        EXPECT_EQ(sb().read(kConf), others + c.after + "\n");
    }
}

// Each case needs no change, so the file is not rewritten. Its bytes, odd spacing, unterminated
// last line and mode 0640 all survive, and nothing is logged. Add values other than 0 and 1 do
// nothing here.
TEST_F(NssSandbox, NothingToDoLeavesTheFileByteIdentical) {
    struct Case {
        const char *db;
        const char *word;
        int add;
    } const cases[] = {
        {"passwd", "ldap", 1},   // already there
        {"shadow", "files", 1},  // there, whereas on gshadow too
        {"group", "winbind", 0},  // not there
        {"group", "nis", 0},      // only on netgroup
        {"automount", "ldap", 1},  // no line for the database
        {"passwd", "ldap", 2},
        {"passwd", "ldap", -1},
    };
    const std::string before = conf("  files   ldap  ") + "# trailing, no newline";
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.db) + " " + c.word + " add=" + std::to_string(c.add));
        sb().write(kConf, before, 0640);
        const Outcome o = call([&] { return KESTLDAPNssSet(c.db, c.word, c.add); });
        EXPECT_EQ(o.value, 0);
        EXPECT_EQ(sb().read(kConf), before);
        EXPECT_EQ(sb().lstat(kConf).st_mode & 07777, 0640u);
    }
    // The no-change path must not log at all.
    EXPECT_TRUE(new_log().empty());
}

// Null or empty names are refused with KLIB_ERR_INVALID_ARG for both add and remove, as are names
// with a blank, tab, colon, CR or newline, any of which could split or add a line.
TEST_F(NssSandbox, OutsideWordsAndDatabasesThatWouldSplitALineAreRefused) {
    struct Case {
        const char *db;
        const char *word;
    } const cases[] = {
        {nullptr, "ldap"}, {"passwd", nullptr}, {"", "ldap"}, {"passwd", ""},
        {"passwd", "ld ap"}, {"passwd", "ld\tap"}, {"passwd", "ldap:"}, {"passwd", "ldap\nshadow: evil"},
        {"passwd", "ldap\r"}, {"pass wd", "ldap"}, {"passwd:", "ldap"}, {"passwd\n", "ldap"},
    };
    sb().write(kConf, conf(" files"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word ? c.word : "(null)");
        for (int add : {0, 1}) {
            const Outcome o = call([&] { return KESTLDAPNssSet(c.db, c.word, add); });
            EXPECT_EQ(o.value, -1);
            EXPECT_EQ(o.code, KLIB_ERR_INVALID_ARG);
        }
    }
    // The refused calls left the file as it was.
    EXPECT_EQ(sb().read(kConf), conf(" files"));
}

// With no file, the defaults are copied first, and this is logged once. Only the group line then
// changes. Rewritten lines get one blank after the colon, untouched lines keep their spacing, and
// the defaults file stays the same.
TEST_F(NssSandbox, AMissingFileIsCopiedFromTheDefaultsFirst) {
    const std::vector<std::string> copying = {
        "ldap_nss_set:N File /etc/nsswitch.conf is not found, trying to copy from /etc.defaults/nsswitch.conf"};
    sb().write(kDefaults, conf(" files"));
    const Outcome o = call([] { return KESTLDAPNssSet("group", "ldap", 1); });
    EXPECT_EQ(o.value, 0) << std::hex << o.code;
    EXPECT_EQ(sb().read(kConf), "# passwd: files\ngshadow:        files\npasswd: files\nshadow: files\n"
                                "group: files ldap\nhosts:          files dns\nnetgroup:       nis\n");
    EXPECT_EQ(sb().read(kDefaults), conf(" files"));
    EXPECT_EQ(new_log(), copying);

}

// With neither file present, the first edit fails with KLIB_ERR_NO_SUCH_FILE and no file is
// created. The log shows one copy attempt and one not-found line, so no later database was tried.
TEST_F(NssSandbox, WithoutFileAndDefaultsNothingIsMadeAndTheSwitchStopsAtTheFirstLine) {
    const Outcome o = call([] { return KESTLDAPNsswitchSet(1); });
    EXPECT_EQ(o.value, -1);
    EXPECT_EQ(o.code, KLIB_ERR_NO_SUCH_FILE);
    EXPECT_FALSE(sb().exists(kConf));
    const std::vector<std::string> expected = {
        "ldap_nss_set:N File /etc/nsswitch.conf is not found, trying to copy from /etc.defaults/nsswitch.conf",
        "ldap_nss_set:N File /etc/nsswitch.conf is not found"};
    EXPECT_EQ(new_log(), expected);
}

// A line longer than 1100 bytes cannot be read whole. The call fails with KLIB_ERR_BAD_LINE_FORMAT
// and leaves the file untouched.
TEST_F(NssSandbox, ALineTooLongToReadFails) {
    const std::string body = "passwd: files" + std::string(1100, 'x') + "\n";
    sb().write(kConf, body);
    const Outcome o = call([] { return KESTLDAPNssSet("passwd", "ldap", 1); });
    EXPECT_EQ(o.value, -1);
    EXPECT_EQ(o.code, KLIB_ERR_BAD_LINE_FORMAT);
    EXPECT_EQ(sb().read(kConf), body);
}

}  // namespace
