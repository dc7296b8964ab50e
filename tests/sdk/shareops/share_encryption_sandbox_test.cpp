// Share encryption: key files made and checked with Debian's passphrase
// tools and with stand-ins of the appliance tools' sizes, unlock and lock
// through a recording mount tool, the export download, key moves and the
// removal of the encryption.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "other_user.hpp"
#include "shareops/share_enc_internal.h"
#include "share_enc_fixture.hpp"
#include "share_fixture.hpp"

using kest::appliance::log_matching;
using namespace kest::share_test;
using Args = std::vector<std::string>;

namespace {

// The exact -o argument the mount must receive. It names descriptor 0 as the passphrase's source
// instead of holding the passphrase, and the unlock test checks what arrived in /tmp/mount.pass.
constexpr char kOptions[] =
    "key=passphrase:passphrase_passwd_fd=0,ecryptfs_cipher=aes,ecryptfs_key_bytes=32,"
    "ecryptfs_passthrough=n,no_sig_cache,ecryptfs_enable_filename_crypto=y";

// Runs the library's salted_crypt and returns the Secret's text. A failure is only a non-fatal
// expectation, so the caller still gets whatever the Secret holds. The first test pins this to
// `openssl passwd -1` under the shared salt.
std::string salted(const std::string &text) {
    kest::sdk::share::enc::Secret s;
    EXPECT_TRUE(kest::sdk::share::enc::salted_crypt(text, s));
    return s.str();
}

// The stand-ins' key file: the last 8 bytes of the wrapping passphrase, the
// value, padded with zero bytes to the appliance tools' 32 or 64 bytes.
std::string sized_key(const std::string &wrapping, const std::string &value, std::size_t size = 0) {
    // Requires at least 8 bytes of wrapping, or substr throws. For a check value, salted(kPass) is
    // md5-crypt's 34 characters ("$1$", 8 salt characters, "$", 22 hash characters), so k is
    // 8+1+34+1 = 44 bytes.
    std::string k = wrapping.substr(wrapping.size() - 8) + "\n" + value + "\n";
    // With no size given, 32 is chosen when k fits and 64 otherwise. The 44-byte example above
    // becomes 64, padded with zero bytes. resize also cuts a longer k down to the size.
    if (!size) size = k.size() <= 32 ? 32 : 64;
    k.resize(size, '\0');
    return k;
}

// Every call returns the same static record, zeroed first. A second request overwrites the first,
// so no caller may hold two at once. snprintf cuts a name or passphrase to its field and always
// ends it with a zero byte.
KEST_SHARE_ENC_INFO *request(const char *name, int mode, const char *pass = kPass) {
    static KEST_SHARE_ENC_INFO info;
    std::memset(&info, 0, sizeof info);
    std::snprintf(info.szName, sizeof info.szName, "%s", name);
    std::snprintf(info.szPassphrase, sizeof info.szPassphrase, "%s", pass);
    info.keyMode = mode;
    return &info;
}

// A request naming the encrypted share "sec" of /volume1 by its record s.
KEST_SHARE_ENC_INFO *sec_request(KESTSHARE &s) {
    // The record's strings are literals. pShare points at the caller's s, so s must outlive the
    // action call that uses the request.
    s = KESTSHARE{};
    s.szName = const_cast<char *>("sec");
    s.szPath = const_cast<char *>("/volume1/sec");
    s.attr = KEST_SHARE_ATTR_ENCRYPTED;
    // Mode 0 and an empty passphrase: these actions take what they need from the record, not from
    // the request.
    KEST_SHARE_ENC_INFO *in = request("sec", 0, "");
    in->pShare = &s;
    return in;
}

class ShareEncSandbox : public ShareSandboxBase {
protected:
    // Stops when the base setup failed fatally, before the encryption tools and the listed
    // /volume1 are added on top of it.
    void prepare_sandbox() override {
        ShareSandboxBase::prepare_sandbox();
        if (HasFatalFailure()) return;
        encryption_tools(sb());
        listed_volume1();
    }

    // Debian's tools, at the appliance's paths.
    void real_tools() {
        // The library runs whatever sits at kWrap and kUnwrap, so these links make it use the
        // distribution's own tools.
        sb().symlink("/usr/bin/ecryptfs-wrap-passphrase", kWrap);
        sb().symlink("/usr/bin/ecryptfs-unwrap-passphrase", kUnwrap);
    }

    void sized_tools() { sized_key_tools(sb()); }

    void clear_keys() {
        // Empties the key directory but keeps the directory itself.
        for (const std::string &n : sb().list(kEncDir)) sb().remove(std::string(kEncDir) + "/" + n);
    }

    // No argument of any recorded tool and no log line holds the secret.
    void secret_nowhere(const std::string &secret) {
        // Each argument of every recorded call of these four tools is searched for the secret as a
        // substring; a hit prints the tool and the argument.
        for (const char *tool : {kMount, kKeyctl, kRewrap, "/bin/umount"})
            for (const auto &c : sb().calls(tool))
                for (const auto &a : c.argv) EXPECT_EQ(a.find(secret), std::string::npos) << tool << " " << a;
        EXPECT_TRUE(log_matching(sb(), secret).empty());
    }
};

}  // namespace

TEST_F(ShareEncSandbox, SaltedCryptIsMd5CryptUnderTheSharedSalt) {
    // Covers a space, multi-byte UTF-8 and shell characters, so salted_crypt must pass the text on
    // unchanged.
    for (const std::string text : {"sec", "pass word", "\xe6\x97\xa5\xe6\x9c\xac", "a'$(x)"}) {
        const auto r = sb().run({"/usr/bin/openssl", "passwd", "-1", "-salt", "Qd7rWkPa", text});
        ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
        // openssl ends its output with a newline, which the library's result does not have.
        EXPECT_EQ(salted(text) + "\n", r.out) << text;
    }
}

TEST_F(ShareEncSandbox, DebianToolsTakeTheSecretsOnStandardInput) {
    real_tools();
    conf(share_section("sec", "/volume1/sec", "\tencryption=no\n"));
    auto r = sb().call([] {
        // A check-value key file, checked with the right and a wrong passphrase.
        REQUIRE(KESTShareEncryptionAction(3, request("sec", 3)) == 0);
        REQUIRE(KESTShareEncryptionAction(4, request("sec", 3)) == 0 && KLIBCErrorGet() == 0);
        REQUIRE(KESTShareEncryptionAction(4, request("sec", 3, "pass Word")) == -1);
        REQUIRE(KLIBCErrorGet() == 0xA800);
        // Mode 1 reads the share: no automatic unlock, so a check value.
        REQUIRE(KESTShareEncryptionAction(4, request("sec", 1)) == 0);
        // An export file, imported: the upload goes, the passphrase it
        // holds is checked against the share's own key file.
        REQUIRE(KESTShareEncryptionAction(3, request("sec", 5)) == 0);
        // The request is the static one, so it is filled only after the earlier calls are done
        // with theirs.
        KEST_SHARE_ENC_INFO *in = request("sec", 5, "");
        std::snprintf(in->szKeyPath, sizeof in->szKeyPath, "/tmp/upload");
        // The export, downloaded and uploaded again.
        {
            // A single fread of at most 256 bytes copies the export into the upload.
            FILE *from = std::fopen("/usr/kest/etc/.encrypt/@export.sec", "rbe");
            FILE *to = std::fopen("/tmp/upload", "wbe");
            REQUIRE(from && to);
            char buf[256];
            const std::size_t n = std::fread(buf, 1, sizeof buf, from);
            REQUIRE(n > 0 && std::fwrite(buf, 1, n, to) == n);
            std::fclose(from);
            REQUIRE(std::fclose(to) == 0);
        }
        // The import fills szPassphrase from the uploaded file and removes the upload. Both are
        // checked on the next line.
        REQUIRE(KESTShareEncryptionAction(4, in) == 0);
        REQUIRE(std::strcmp(in->szPassphrase, kPass) == 0 && ::access("/tmp/upload", F_OK) != 0);
        // A passphrase key file read back out.
        REQUIRE(KESTShareEncryptionAction(3, request("auto", 2)) == 0);
        KEST_SHARE_ENC_INFO *rd = request("auto", 4, "");
        REQUIRE(KESTShareEncryptionAction(4, rd) == 0 && std::strcmp(rd->szPassphrase, kPass) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    // The key directory must end up 0700 and the key file 0600, whatever the real tools left.
    EXPECT_EQ(sb().lstat("/usr/kest/etc/.encrypt").st_mode & 07777, 0700u);
    EXPECT_EQ(sb().lstat("/usr/kest/etc/.encrypt/sec").st_mode & 07777, 0600u);
    secret_nowhere(kPass);
}

TEST_F(ShareEncSandbox, KeyVerifyTable) {
    sized_tools();
    conf(share_section("sec", "/volume1/sec", "\tencryption=no\n"));
    const std::string w = salted("sec"), check = salted(kPass), key = std::string(kEncDir) + "/sec",
                      bk = key + "@100";
    // An export key is wrapped under the shared salt's md5-crypt prefix, not under a share's
    // salted name.
    const std::string exportKey = sized_key("$1$Qd7rWkPa", kPass);
    // Fits is a backup holding kPass's check value; Misfits is a backup holding the passphrase
    // itself.
    enum Backup { None, Fits, Misfits };
    const struct {
        const char *what;
        int mode;
        std::string keyFile;  // empty: none
        Backup backup;
        const char *pass;
        int rc;
        int err;
        std::string keyAfter;  // empty: not checked
        const char *log;
    } cases[] = {
        {"check, right", 3, sized_key(w, check), None, kPass, 0, 0, sized_key(w, check), nullptr},
        {"check, wrong", 3, sized_key(w, check), None, "nope", -1, 0xA800, "", nullptr},
        {"passphrase, right", 2, sized_key(w, kPass), None, kPass, 0, 0, "", nullptr},
        {"passphrase, wrong", 2, sized_key(w, kPass), None, "nope", -1, 0xA800, "", nullptr},
        {"lost, no backup: written anew", 3, "", None, kPass, 0, 0, sized_key(w, check), "not found. restore!"},
        {"lost, backup fits", 3, "", Fits, kPass, 0, 0, sized_key(w, check), "[/usr/kest/etc/.encrypt/sec] not found, dump"},
        {"lost, backup of the other kind", 3, "", Misfits, "other", 0, 0, sized_key(w, salted("other")),
         "not found. restore!"},
        {"wrong size, backup", 3, std::string(40, 'x'), Fits, kPass, 0, 0, sized_key(w, check), "size error! dump"},
        {"wrong size, no backup", 3, std::string(40, 'x'), None, kPass, -1, 0xA800, "", "output error"},
        {"read, none", 4, "", Fits, "", -1, 0xA900, "", "/usr/kest/etc/.encrypt/sec not found"},
        {"read", 4, sized_key(w, kPass), None, "", 0, 0, "", nullptr},
        {"import, right", 5, sized_key(w, check), None, "", 0, 0, "", nullptr},
        {"import, other share's key", 5, sized_key(w, salted("else")), None, "", -1, 0xA800, "", nullptr},
        {"mode 0", 0, sized_key(w, check), None, kPass, -1, 0x0D00, "", nullptr},
        {"mode 6", 6, sized_key(w, check), None, kPass, -1, 0x0D00, "", nullptr},
    };
    // Each row starts from an empty key directory, then adds only its own key file, backup and
    // upload. Every row runs action 4 with the row's mode.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clear_keys();
        if (sb().exists("/tmp/upload")) sb().remove("/tmp/upload");
        if (!c.keyFile.empty()) sb().write(key, c.keyFile, 0600);
        if (c.backup == Fits) sb().write(bk, sized_key(w, check), 0600);
        if (c.backup == Misfits) sb().write(bk, sized_key(w, kPass), 0600);
        // Only an import (mode 5) gets an upload at /tmp/upload, and every import must remove it.
        if (c.mode == 5) sb().write("/tmp/upload", exportKey, 0600);
        // Counts the log lines already there, so the search at the end of the row sees only lines
        // this row added.
        const std::size_t seen = sb().log_texts().size();
        const int mode = c.mode;
        const char *pass = c.pass;
        auto r = sb().call([mode, pass] {
            KEST_SHARE_ENC_INFO *in = request("sec", mode, pass);
            if (mode == 5) std::snprintf(in->szKeyPath, sizeof in->szKeyPath, "/tmp/upload");
            const int rc = KESTShareEncryptionAction(4, in);
            // What a read or an import found.
            if (rc == 0 && (mode == 4 || mode == 5) && std::strcmp(in->szPassphrase, kPass) != 0) return 99;
            // A failure returns the error code itself, so one comparison checks both the result
            // and the code.
            return rc == 0 ? 0 : KLIBCErrorGet();
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, c.rc == 0 ? 0 : c.err);
        if (!c.keyAfter.empty()) {
            EXPECT_EQ(sb().read(key), c.keyAfter);
        }
        if (c.mode == 5) {
            EXPECT_FALSE(sb().exists("/tmp/upload"));
        }
        if (c.log) {
            const auto texts = sb().log_texts();
            bool found = false;
            // Any new line holding the row's text is enough. In the row "lost, backup of the other
            // kind", the backup holds a passphrase rather than a check value, so the key is
            // written anew from "other".
            for (std::size_t i = seen; i < texts.size(); ++i) found |= texts[i].find(c.log) != std::string::npos;
            EXPECT_TRUE(found) << c.log;
        }
    }
    secret_nowhere(kPass);
}

TEST_F(ShareEncSandbox, KeyWritesKeepOneBackupOfTheirKind) {
    sized_tools();
    const std::string w = salted("sec"), key = std::string(kEncDir) + "/sec";
    // Mode 2 stores the passphrase itself, wrapped under w.
    auto r = sb().call([] { return KESTShareEncryptionAction(3, request("sec", 2)); });
    ASSERT_TRUE(r.exited && r.value == 0) << r.err;
    // The first write makes the first backup.
    auto names = sb().list(kEncDir);
    // Exactly two entries after the first write: the key file and one backup whose name begins
    // "sec@".
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "sec");
    EXPECT_EQ(names[1].rfind("sec@", 0), 0u);
    EXPECT_EQ(sb().read(key), sized_key(w, kPass));
    EXPECT_EQ(sb().read(std::string(kEncDir) + "/" + names[1]), sized_key(w, kPass));
    EXPECT_EQ(sb().read("/tmp/wrap.in"), std::string(kPass) + "\n" + w + "\n");
    // Converted to a check value (mode 4): the old kind's backup is replaced.
    r = sb().call([] { return KESTShareEncryptionAction(3, request("sec", 4, "")); });
    ASSERT_TRUE(r.exited && r.value == 0) << r.err;
    names = sb().list(kEncDir);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(sb().read(key), sized_key(w, salted(kPass)));
    EXPECT_EQ(sb().read(std::string(kEncDir) + "/" + names[1]), sized_key(w, salted(kPass)));
    EXPECT_FALSE(log_matching(sb(), "share[sec] restore key file").empty());
    // A failing wrap keeps the key file and makes no backup.
    sb().standin(kWrap, exiting(1));
    const std::string before = sb().read(key);
    r = sb().call([] { return KESTShareEncryptionAction(3, request("sec", 3, "new")) == -1 ? KLIBCErrorGet() : 0; });
    EXPECT_EQ(r.value, 0xA800);
    EXPECT_EQ(sb().read(key), before);
    EXPECT_EQ(sb().list(kEncDir).size(), 2u);
    // A key directory that is not one is made again, 0700.
    clear_keys();
    sb().remove(kEncDir);
    sb().write(kEncDir, "junk");
    sized_tools();
    r = sb().call([] { return KESTShareEncryptionAction(3, request("sec", 3)); });
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(S_ISDIR(sb().lstat(kEncDir).st_mode));
    EXPECT_EQ(sb().lstat(kEncDir).st_mode & 07777, 0700u);
}

TEST_F(ShareEncSandbox, UnlockMountsWithThePassphraseOnItsDescriptorAndLockUndoesIt) {
    real_tools();
    conf(share_section("sec", "/volume1/sec", "\tencryption=show\n"));
    const std::string plug = "/usr/libexec/share_encryption_action/note";
    sb().write(plug,
               "#!/bin/sh\n[ \"$1\" = --sdk-mod-ver ] && { echo 2.0; exit 0; }\n"
               "echo \"$1 $SHARE_NAME $SHARE_PATH $ENC_ACTION $RESULT\" >> /tmp/runs\n",
               0755);
    auto r = sb().call([] {
        REQUIRE(KESTShareEncryptionAction(3, request("sec", 3)) == 0);
        // A wrong passphrase mounts nothing; the code survives the POST run.
        REQUIRE(KESTShareEncryptionAction(2, request("sec", 3, "wrong")) == -1);
        REQUIRE(KLIBCErrorGet() == 0xA800);
        REQUIRE(KESTShareEncryptionAction(2, request("sec", 3)) == 0);
        KESTSHARE *s = nullptr;
        // Only the attribute's low two bits are compared; 2 is what an unlocked share shows here.
        REQUIRE(KESTShareGet("sec", &s) == 0 && (s->attr & 3) == 2);
        KESTShareFree(s);
        // Already unlocked: nothing to mount.
        REQUIRE(KESTShareEncryptionAction(2, request("sec", 3)) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    const auto mounts = sb().calls(kMount);
    ASSERT_EQ(mounts.size(), 1u);
    // The lower directory is the share's name between two '@', beside the share's folder.
    EXPECT_EQ(mounts[0].argv, (Args{kMount, "/volume1/@sec@", "/volume1/sec", "-o", kOptions}));
    EXPECT_EQ(sb().read("/tmp/mount.pass"), std::string("passphrase_passwd=") + kPass + "\n");
    // The lower directory is made for the mount, and nobody else's.
    EXPECT_EQ(sb().lstat("/volume1/@sec@").st_mode & 07777, 0700u);
    // A file written through the share's path shows up in the lower directory.
    sb().write("/volume1/sec/new", "x");
    EXPECT_TRUE(sb().exists("/volume1/@sec@/new"));
    EXPECT_NE(sb().read(KEST_SHARE_SMB_CONF).find("encryption=yes"), std::string::npos);
    EXPECT_FALSE(log_matching(sb(), "[sec] is not an encrypted share.").empty());
    // Each of the three unlocks runs the plug-in before and after. Only the wrong passphrase's
    // after-run reports -1.
    EXPECT_EQ(sb().read("/tmp/runs"),
              "--pre sec /volume1/sec decrypt 0\n--post sec /volume1/sec decrypt -1\n"
              "--pre sec /volume1/sec decrypt 0\n--post sec /volume1/sec decrypt 0\n"
              "--pre sec /volume1/sec decrypt 0\n--post sec /volume1/sec decrypt 0\n");

    // Clears the plug-in's record so that only the lock's runs are compared.
    sb().write("/tmp/runs", "");
    // Action 1 forces the unmount, clears the user keyring, removes the share's mount point and
    // sets encryption back to show.
    r = sb().call([] { return KESTShareEncryptionAction(1, request("sec", 0, "")); });
    ASSERT_TRUE(r.exited && r.value == 0) << r.err;
    ASSERT_EQ(sb().calls("/bin/umount").size(), 1u);
    EXPECT_EQ(sb().calls("/bin/umount")[0].argv, (Args{"/bin/umount", "-fk", "/volume1/sec"}));
    ASSERT_EQ(sb().calls(kKeyctl).size(), 1u);
    EXPECT_EQ(sb().calls(kKeyctl)[0].argv, (Args{kKeyctl, "clear", "@u"}));
    EXPECT_FALSE(sb().exists("/volume1/sec"));
    EXPECT_NE(sb().read(KEST_SHARE_SMB_CONF).find("encryption=show"), std::string::npos);
    EXPECT_EQ(sb().read("/tmp/runs"), "--pre sec /volume1/sec encrypt 0\n--post sec /volume1/sec encrypt 0\n");
    secret_nowhere(kPass);
}

TEST_F(ShareEncSandbox, RemovingTheEncryptionKeepsTheKeysUntilTheDataIsInPlace) {
    sized_tools();
    sb().mkdir("/volume1/@sec@", 0700);
    sb().write("/volume1/@sec@/data", "plain");
    sb().mkdir("/volume1/sec", 0777);
    const std::string key = std::string(kEncDir) + "/sec", bk = key + "@100";
    sb().write(key, sized_key(salted("sec"), salted(kPass)), 0600);
    sb().write(bk, sized_key(salted("sec"), salted(kPass)), 0600);
    // An unmount that fails: the share stays unlocked and keeps its keys.
    sb().standin("/bin/umount", exiting(32));
    // The record lives in the lambda for the whole call, so in->pShare stays valid.
    const auto remove = [] {
        KESTSHARE s;
        KEST_SHARE_ENC_INFO *in = sec_request(s);
        return KESTShareEncryptionAction(8, in) == 0 ? 0 : KLIBCErrorGet();
    };
    auto r = sb().call(remove);
    EXPECT_NE(r.value, 0);
    EXPECT_TRUE(sb().exists(key));
    EXPECT_TRUE(sb().exists(bk));
    EXPECT_TRUE(sb().exists("/volume1/@sec@/data"));
    EXPECT_FALSE(log_matching(sb(), "umount(/volume1/sec) failed.").empty());
    // With a umount that goes through, the plain data moves to the share's path, the lower
    // directory goes, and both key files go with it.
    sb().standin("/bin/umount");
    r = sb().call(remove);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/volume1/sec/data"), "plain");
    EXPECT_FALSE(sb().exists("/volume1/@sec@"));
    EXPECT_TRUE(sb().list(kEncDir).empty());
}

TEST_F(ShareEncSandbox, KeyFilesFollowARenameRewrapped) {
    sized_tools();
    const std::string dir(kEncDir), value = salted(kPass);
    // Builds a call that renames the key files of record `from` to the requested name `to` through
    // action 7.
    const auto move = [](const char *from, const char *to) {
        return [from, to] {
            KESTSHARE s{};
            s.szName = const_cast<char *>(from);
            s.szPath = const_cast<char *>("/volume1/x");
            KEST_SHARE_ENC_INFO *in = request(to, 0, "");
            in->pShare = &s;
            return KESTShareEncryptionAction(7, in) == 0 ? 0 : KLIBCErrorGet();
        };
    };
    sb().write(dir + "/sec", sized_key(salted("sec"), value), 0600);
    sb().write(dir + "/sec@100", sized_key(salted("sec"), value), 0600);
    // The same name: nothing is touched.
    auto r = sb().call(move("sec", "sec"));
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(sb().calls(kRewrap).empty());
    // A failing rewrap keeps the key file as it was.
    sb().write("/tmp/rewrap.fail", "");
    r = sb().call(move("sec", "vault"));
    EXPECT_EQ(r.value, 0xA800);
    EXPECT_EQ(sb().list(kEncDir), (std::vector<std::string>{"sec", "sec@100"}));
    EXPECT_EQ(sb().read(dir + "/sec"), sized_key(salted("sec"), value));
    sb().remove("/tmp/rewrap.fail");
    // After a successful rename, the key and its backup carry the new name, are wrapped under
    // salted("vault"), keep the same value, and the key stays 0600.
    r = sb().call(move("sec", "vault"));
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().list(kEncDir), (std::vector<std::string>{"vault", "vault@100"}));
    EXPECT_EQ(sb().read(dir + "/vault"), sized_key(salted("vault"), value));
    EXPECT_EQ(sb().read(dir + "/vault@100"), sized_key(salted("vault"), value));
    EXPECT_EQ(sb().lstat(dir + "/vault").st_mode & 07777, 0600u);
    // Without the old record there is nothing to move.
    r = sb().call([] { return KESTShareEncryptionAction(7, request("vault", 0, "")) == -1 ? KLIBCErrorGet() : 0; });
    EXPECT_EQ(r.value, 0x0D00);
}

TEST_F(ShareEncSandbox, ExportIsSentOnceExactlyAndNeverThroughALink) {
    sized_tools();
    const std::string exportPath = std::string(kEncDir) + "/@export.sec";
    std::string bytes;
    // 150 bytes of i*7, which wrap past 255 and begin with a zero byte, so the download must copy
    // binary data exactly.
    for (int i = 0; i < 150; ++i) bytes += static_cast<char>(i * 7);
    sb().write(exportPath, bytes, 0600);
    // Action 5 writes two headers, a blank line and the export's bytes to standard output, then
    // removes the export.
    auto r = sb().call([] { return KESTShareEncryptionAction(5, request("sec", 0, "")); });
    ASSERT_TRUE(r.exited && r.value == 0) << r.err;
    EXPECT_EQ(r.out, "Content-Type:application/octet-stream\nContent-Disposition:inline; filename=\"sec.key\"\n\n" +
                         bytes);
    EXPECT_FALSE(sb().exists(exportPath));
    // Nothing there: nothing sent.
    r = sb().call([] { return KESTShareEncryptionAction(5, request("sec", 0, "")) == -1 ? KLIBCErrorGet() : 0; });
    EXPECT_EQ(r.value, 0x0700);
    EXPECT_EQ(r.out, "");
    // A link planted at the export name is neither read nor written through.
    sb().write("/etc/victim", "mine", 0644);
    // A link at the export name is not followed for the download: the action gets 0x0700 and
    // nothing is left at the name afterwards.
    sb().symlink("/etc/victim", exportPath);
    r = sb().call([] { return KESTShareEncryptionAction(5, request("sec", 0, "")) == -1 ? KLIBCErrorGet() : 0; });
    EXPECT_EQ(r.value, 0x0700);
    EXPECT_FALSE(sb().exists(exportPath));
    sb().symlink("/etc/victim", exportPath);
    // Writing a new export over a planted link leaves /etc/victim unchanged and puts a regular
    // 0600 file at the export name.
    r = sb().call([] { return KESTShareEncryptionAction(3, request("sec", 5)); });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/etc/victim"), "mine");
    const struct stat st = sb().lstat(exportPath);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(sb().read(exportPath), sized_key("$1$Qd7rWkPa", kPass));
}

// Older releases' export name in /tmp is anyone's to make: another user's
// file there is never sent as the share's key, whether root's own export
// failed (the tool fails) or went through.
TEST_F(ShareEncSandbox, AnotherUsersFileAtTheOldExportNameIsNeverSent) {
    sized_tools();
    const std::string forged = "forged key\n";
    auto r = sb().call([&] {
        REQUIRE(kest::test::as_other_user([&] {
                    // O_EXCL makes the other user the creator and owner of the file.
                    const int fd = ::open("/tmp/.exportkey.sec", O_WRONLY | O_CREAT | O_EXCL, 0644);
                    const bool ok = fd >= 0 && ::write(fd, forged.data(), forged.size()) ==
                                                   static_cast<ssize_t>(forged.size());
                    if (fd >= 0) ::close(fd);
                    return ok ? 0 : 1;
                }) == 0);
        // With the wrap tool moved away, root's own export fails, and the download that follows
        // must not fall back to the other user's file.
        REQUIRE(::rename("/usr/kest/sbin/ecryptfs-wrap-passphrase", "/usr/kest/sbin/wrap.saved") == 0);
        REQUIRE(KESTShareEncryptionAction(3, request("sec", 5)) == -1);
        REQUIRE(::rename("/usr/kest/sbin/wrap.saved", "/usr/kest/sbin/ecryptfs-wrap-passphrase") == 0);
        REQUIRE(KESTShareEncryptionAction(5, request("sec", 0, "")) == -1 && KLIBCErrorGet() == 0x0700);
        // Once a real export is made, the download sends exactly that export, and the forged file
        // stays untouched with its owner.
        REQUIRE(KESTShareEncryptionAction(3, request("sec", 5)) == 0);
        return KESTShareEncryptionAction(5, request("sec", 0, ""));
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(r.out, "Content-Type:application/octet-stream\nContent-Disposition:inline; filename=\"sec.key\"\n\n" +
                         sized_key("$1$Qd7rWkPa", kPass));
    EXPECT_EQ(sb().read("/tmp/.exportkey.sec"), forged);
    EXPECT_EQ(sb().lstat("/tmp/.exportkey.sec").st_uid, kest::test::kOtherUser);
}

TEST_F(ShareEncSandbox, RequestsThatCannotBeActedOn) {
    sized_tools();
    auto r = sb().call([] {
        // A null request answers 0x0D00; an action number outside the known ones answers 0x8000.
        REQUIRE(KESTShareEncryptionAction(4, nullptr) == -1 && KLIBCErrorGet() == 0x0D00);
        for (int action : {0, 9, -1}) REQUIRE(KESTShareEncryptionAction(action, request("sec", 3)) == -1 &&
                                              KLIBCErrorGet() == 0x8000);
        // Action 6: the record's path split at its last '/', a given
        // lower path kept.
        KESTSHARE s{};
        s.szName = const_cast<char *>("sec");
        s.szPath = const_cast<char *>("/volume1/dir/sec");
        KEST_SHARE_ENC_INFO *in = request("sec", 0, "");
        // Action 6 without a record fails with 0x0D00. With a record, it fills szLowerPath from
        // the record's path.
        REQUIRE(KESTShareEncryptionAction(6, in) == -1 && KLIBCErrorGet() == 0x0D00);
        in->pShare = &s;
        REQUIRE(KESTShareEncryptionAction(6, in) == 0 && std::strcmp(in->szLowerPath, "/volume1/dir/@sec@") == 0);
        s.szPath = const_cast<char *>("/volume2/other");
        // Once szLowerPath is filled, a different record path leaves it as it was.
        REQUIRE(KESTShareEncryptionAction(6, in) == 0 && std::strcmp(in->szLowerPath, "/volume1/dir/@sec@") == 0);
        in->szLowerPath[0] = '\0';
        s.szPath = const_cast<char *>("sec");
        // Lower path cleared and a path with no '/': there is nothing to split, so the action
        // fails.
        REQUIRE(KESTShareEncryptionAction(6, in) == -1);
        // A request whose name field runs to its end.
        std::memset(in->szName, 'a', sizeof in->szName);
        REQUIRE(KESTShareEncryptionAction(6, in) == -1 && KLIBCErrorGet() == 0x0D00);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_FALSE(log_matching(sb(), "Unknown action: 9").empty());
    EXPECT_FALSE(log_matching(sb(), "[sec] path error").empty());
}

// Plug-ins that cannot be listed (no descriptor left to list them): the
// lock is not run, and its failure says why, as every failure does.
TEST_F(ShareEncSandbox, ALockWhosePlugInsCannotBeListedFailsWithACode) {
    sized_tools();
    sb().mkdir("/usr/libexec/share_encryption_action");
    auto r = sb().call([] {
        KESTSHARE s;
        KEST_SHARE_ENC_INFO *in = sec_request(s);
        // A line logged first holds the library's log socket, as in any
        // process that has logged: with no descriptor left, none could be
        // made to say why.
        REQUIRE(KESTShareEncryptionAction(9, in) == -1);
        // Lowers only the soft limit to 64 and keeps the hard limit, so the old limit can be set
        // again afterwards.
        struct rlimit was {};
        REQUIRE(::getrlimit(RLIMIT_NOFILE, &was) == 0);
        const struct rlimit low = {64, was.rlim_max};
        REQUIRE(::setrlimit(RLIMIT_NOFILE, &low) == 0);
        std::vector<int> held;
        // Duplicates descriptor 0 until dup fails, which leaves no descriptor free for the lock.
        for (int fd; (fd = ::dup(0)) >= 0;) held.push_back(fd);
        // A code left from before is not the failure's.
        KLIBCErrorSet(0x7F00);
        const int rc = KESTShareEncryptionAction(KEST_SHARE_ENC_LOCK, in);
        const int code = KLIBCErrorGet();
        // Descriptors and limit are restored before any REQUIRE that could end the call.
        for (int fd : held) ::close(fd);
        REQUIRE(::setrlimit(RLIMIT_NOFILE, &was) == 0);
        REQUIRE(rc == -1);
        // The lock reports its own failure code and does not leave the 0x7F00 set above.
        REQUIRE(code == KLIB_ERR_OPEN_FAILED);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_FALSE(log_matching(sb(), "Fail to do plugin init").empty());
    // The plug-ins could not be listed, so the lock stops before any unmount.
    EXPECT_TRUE(sb().calls("/bin/umount").empty());
}

TEST_F(ShareEncSandbox, HostileNamesAndKeyPathsRunNothing) {
    real_tools();
    const std::vector<std::string> names = {"a;touch /tmp/pwn", "$(touch /tmp/pwn)", "a'b", "../../etc/x", "a\nb", "..",
                                            "`touch /tmp/pwn`"};
    for (const std::string &n : names) {
        auto r = sb().call([n] {
            // Each of these actions must refuse every such name with 0x1200. A failure returns the
            // offending action so the message names it.
            for (int action : {2, 3, 4, 5, 8}) {
                KEST_SHARE_ENC_INFO *in = request(n.c_str(), 3);
                if (KESTShareEncryptionAction(action, in) != -1 || KLIBCErrorGet() != 0x1200) return action;
            }
            return 0;
        });
        EXPECT_EQ(r.value, 0) << n;
    }
    // A key path is the caller's file, whatever its name holds.
    const std::vector<std::string> paths = {"/tmp/k'$(touch pwn)'", "/tmp/k\";touch pwn;\"", "/tmp/k`touch pwn`",
                                            "/tmp/k\nx"};
    for (const std::string &p : paths) {
        auto r = sb().call([p] {
            KEST_SHARE_ENC_INFO *in = request("sec", 3);
            std::snprintf(in->szKeyPath, sizeof in->szKeyPath, "%s", p.c_str());
            // The key file is written and checked at the exact path given, quotes, backticks and
            // newline included.
            REQUIRE(KESTShareEncryptionAction(3, in) == 0);
            REQUIRE(KESTShareEncryptionAction(4, in) == 0);
            in = request("sec", 5, "");
            std::snprintf(in->szKeyPath, sizeof in->szKeyPath, "%s", (p + "-missing").c_str());
            // An import from a path that does not exist fails.
            REQUIRE(KESTShareEncryptionAction(4, in) == -1);
            return 0;
        });
        EXPECT_EQ(r.value, 0) << p << r.err;
        EXPECT_TRUE(sb().exists(p)) << p;
        sb().remove(p);
    }
    // None of the commands embedded in the names or paths ran, and no path escaped its place.
    for (const char *p : {"/tmp/pwn", "/pwn", "/etc/x"}) EXPECT_FALSE(sb().exists(p)) << p;
    // No share folder was made for any of the names.
    EXPECT_TRUE(sb().list("/volume1").empty() || sb().list("/volume1") == std::vector<std::string>{"lost+found"});
}
