// A move to another volume that fails, unkilled, after smb.conf named the
// new path: the share, its rule and every key that named it are as before.
#include <string>
#include <string_view>

#include "kestshare.h"
#include "shareops/share_change_peers.h"
#include "share_fixture.hpp"
#include "testsupport.hpp"

namespace sm = kest::testing::space_map;

namespace {

// Sizes each tmpfs volume: 8 * kMiB = 8,388,608 bytes, which is ample for one small share.
constexpr std::size_t kMiB = 1u << 20;
// The exports rule that follows the share path, newline included; the test expects it back without
// that final newline and with a newline in front.
constexpr std::string_view kRule = "\t*(rw,sync,no_wdelay,no_root_squash,insecure_locks,anonuid=0,anongid=0)\n";
// Every key that names "docs"; after the failed move the file must match byte for byte, so any key
// left pointing at Docs2 makes the test fail.
constexpr char kKeys[] = "runsamba=no\nftpanonymousroot=\"docs\"\nftpanonymouschroot=\"yes\"\ndefshare=\"docs\"\n"
                         "usbcopyfolder=\"docs\"\n";

// The real move, but its copy never goes in place.
int move_not_in_place(const char *src, const char *dst, int step, KEST_COPY_OPTIONS *opts) {
    // Only the last step is failed; the steps before it run the real move, so the copy to the
    // target volume really happens before the failure. The error is set before returning -1 so the
    // caller reads KLIB_ERR_MOVE_FAILED.
    if (step == KEST_SHARE_MOVE_FROM_TMP) {
        KLIBCErrorSet(KLIB_ERR_MOVE_FAILED);
        return -1;
    }
    return KESTShareMove(src, dst, step, opts);
}

class ShareMoveRollbackSandbox : public ShareSandboxBase {
protected:
    void SetUp() override {
        // The early return keeps model() and sb() calls off a sandbox whose base setup failed or
        // was skipped.
        ShareSandboxBase::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        model("maxdisks=\"4\"\ninternalportcfg=\"0xff\"\nsupportNFS=\"yes\"\nusbcopy=\"yes\"\n");
        // Both volumes are listed in the space map, so the move sees /volume2 as a valid target.
        sb().write(sm::kPath, sm::file(sm::md_space("/dev/md2", "/volume1") + sm::md_space("/dev/md3", "/volume2")));
        sb().tmpfs("/volume1", 8 * kMiB, "/dev/md2");
        sb().tmpfs("/volume2", 8 * kMiB, "/dev/md3");
        sb().write(KEST_NFS_EXPORTENT_LIB, kest::testing::read_file(KEST_EXPORTENT_STANDIN_LIB), 0755);
        for (const char *tool : {"/usr/kest/bin/kestacltool", "/usr/kest/bin/kestindex", "/usr/kest/bin/kestusbcam"})
            sb().standin(tool);
    }
};

}  // namespace

TEST_F(ShareMoveRollbackSandbox, AMoveFailingAfterItsDumpPutsEveryKeyBack) {
    conf("[global]\n\tworkgroup = HOME\n" + share_section("docs", "/volume1/docs"));
    sb().write("/volume1/docs/a.txt", "a");
    sb().write("/etc/exports", "/volume1/docs" + std::string(kRule));
    sb().write("/etc/kestinfo.conf", kKeys);
    // The lambda returns 0 only when KESTShareSet fails with -1, so r.value == 0 means the
    // expected failure and 1 means the move went through.
    auto r = sb().call([] {
        // The hook is swapped inside the sandboxed call, so only that process sees the failing
        // move.
        kest::sdk::share::change_peers.move = move_not_in_place;
        ShareRec rec{"Docs2", "/volume2/Docs2", ""};
        KESTSHARE sh = rec.share();
        return KESTShareSet("docs", &sh, nullptr) == -1 ? 0 : 1;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << r.value << r.err;
    EXPECT_EQ(sb().read("/etc/kestinfo.conf"), kKeys);
    // The rule written back in the writer's own form.
    EXPECT_EQ(sb().read("/etc/exports"), "\n/volume1/docs" + std::string(kRule.substr(0, kRule.size() - 1)));
    EXPECT_NE(section("docs").find("\tpath=/volume1/docs\n"), std::string::npos) << section("docs");
    // No "forbidden" text may stay in the restored section.
    EXPECT_EQ(section("docs").find("forbidden"), std::string::npos) << section("docs");
    EXPECT_EQ(section("Docs2"), "");
    EXPECT_EQ(sb().read("/volume1/docs/a.txt"), "a");
    EXPECT_FALSE(sb().exists("/volume2/Docs2"));
    // The intent file must be gone once the rollback ends.
    EXPECT_FALSE(sb().exists("/usr/kest/etc/.share.intent"));
}
