// The toolkit's atomic rewrite through its failure seam: the order of its
// steps, the directory synced after the rename, each step's failure, owner
// and mode, links and directories, and the codes the core maps them to.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestcore.h"
#include "kestrewrite.hpp"
#include "testsupport.hpp"

using kest::AtomicFile;
using kest::RewriteOwner;
using kest::RewriteStatus;
using kest::RewriteStep;
using kest::testing::read_file;
using kest::testing::TempDir;
using kest::testing::write_file;

namespace {

// Owner and group given to the target in the root-only test, so that a kept owner can be told
// apart from the one the test runs as.
constexpr uid_t kOtherUid = 1234;
constexpr gid_t kOtherGid = 5678;

// Labels a step for traces and failure messages.
const char *name(RewriteStep s) {
    switch (s) {
    case RewriteStep::kNone: return "none";
    case RewriteStep::kTarget: return "target";
    case RewriteStep::kTemp: return "temp";
    case RewriteStep::kStream: return "stream";
    case RewriteStep::kWriter: return "writer";
    case RewriteStep::kWrite: return "write";
    case RewriteStep::kSync: return "sync";
    case RewriteStep::kChown: return "chown";
    case RewriteStep::kChmod: return "chmod";
    case RewriteStep::kClose: return "close";
    case RewriteStep::kRename: return "rename";
    case RewriteStep::kDirSync: return "dir-sync";
    }
    // Reached only for a value that none of the cases above names.
    return "?";
}

// One call the hook saw; the defaulted == lets whole sequences be compared with EXPECT_EQ.
struct Call {
    RewriteStep step;
    std::string path;
    bool operator==(const Call &) const = default;
};
// Lets gtest print a mismatched call as its step and path.
std::ostream &operator<<(std::ostream &os, const Call &c) { return os << name(c.step) << " " << c.path; }

// True only when CI is exactly "true"; used to turn a skip into a failure there.
bool in_ci() {
    const char *ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

class Rewrite : public ::testing::Test {
protected:
    // Clears the hook after every test so a failing hook cannot reach a later test in the same
    // process.
    void TearDown() override { kest::test::set_rewrite_hook({}); }

    // Records every call; fails the nth call of `step` (1 = the first) with err.
    void fail(RewriteStep step, int err, int nth = 1) {
        // `seen` lives in the mutable lambda and starts at 0 for each fail(); only calls of `step`
        // count. With step kSync and nth 3, the first two syncs pass, the third gets `err`, and
        // later ones pass again because `seen` has gone past 3.
        kest::test::set_rewrite_hook([this, step, err, nth, seen = 0](RewriteStep s, const char *p) mutable {
            calls_.push_back({s, p});
            return s == step && ++seen == nth ? err : 0;
        });
    }
    // kNone with error 0 never fails a call, so the hook only records.
    void record() { fail(RewriteStep::kNone, 0); }

    // Files beside the target other than itself: a temporary left behind.
    std::vector<std::string> others() const {
        // An empty result means no temporary was left behind; "other" is skipped because the link
        // test makes it on purpose.
        std::vector<std::string> found;
        for (auto &e : std::filesystem::directory_iterator(dir_.path()))
            if (e.path() != path_ && e.path().filename() != "other") found.push_back(e.path().string());
        return found;
    }

    // The writer puts `text` on the stream and reports success, so any failure comes from a
    // rewrite step or the hook.
    static RewriteStatus rewrite(const std::string &path, const RewriteOwner &owner, const std::string &text) {
        return kest::atomic_rewrite(path.c_str(), owner, [&](FILE *f) {
            std::fputs(text.c_str(), f);
            return true;
        });
    }

    TempDir dir_;
    std::string path_ = dir_ / "kest.conf";
    // Filled by the hooks, in call order.
    std::vector<Call> calls_;
};

TEST_F(Rewrite, StepsRunInOrderAndTheDirectoryIsSyncedOnceTheNewFileIsInPlace) {
    write_file(path_, "old\n", 0640);
    std::string at_dir_sync;
    // Reading the target at the dir-sync step shows whether the rename had already put the new
    // file in place.
    kest::test::set_rewrite_hook([&](RewriteStep s, const char *p) {
        calls_.push_back({s, p});
        if (s == RewriteStep::kDirSync) at_dir_sync = read_file(path_);
        return 0;
    });
    RewriteStatus st = rewrite(path_, RewriteOwner::keep_target(), "new\n");
    EXPECT_TRUE(st.ok()) << name(st.step) << " " << std::strerror(st.err);
    EXPECT_EQ(read_file(path_), "new\n");
    EXPECT_EQ(at_dir_sync, "new\n") << "the directory was synced before the rename";

    // A writer that succeeds is not a hook call, so ten steps are recorded and none of them is
    // kWriter.
    ASSERT_EQ(calls_.size(), 10u);
    // The stream step is the first to name the real temporary, not its template.
    const std::string temp = calls_[2].path;
    // The target path, a ".", and six characters: seven bytes longer than the target.
    EXPECT_EQ(temp.size(), path_.size() + 7);
    EXPECT_EQ(temp.compare(0, path_.size() + 1, path_ + "."), 0) << temp;
    // The template's XXXXXX must have been filled in, not used as the name.
    EXPECT_NE(temp, path_ + ".XXXXXX");
    // Target looked up, temporary made from the template, and every later step on that temporary
    // until the rename names the target and the sync names its directory.
    EXPECT_EQ(calls_, (std::vector<Call>{{RewriteStep::kTarget, path_},
                                         {RewriteStep::kTemp, path_ + ".XXXXXX"},
                                         {RewriteStep::kStream, temp},
                                         {RewriteStep::kWrite, temp},
                                         {RewriteStep::kSync, temp},
                                         {RewriteStep::kChown, temp},
                                         {RewriteStep::kChmod, temp},
                                         {RewriteStep::kClose, temp},
                                         {RewriteStep::kRename, path_},
                                         {RewriteStep::kDirSync, dir_.path()}}));
    EXPECT_EQ(others(), std::vector<std::string>{});
}

TEST_F(Rewrite, TheDirectoryOfEveryKindOfPathIsTheOneSynced) {
    struct Case {
        const char *path;
        const char *dir;
    } cases[] = {
        {"kest.conf", "."},      {"/kest.conf", "/"}, {"/etc/kest.conf", "/etc"},
        {"etc/kest/a.conf", "etc/kest"}, {"a//b", "a"},       {"//x", "/"},
    };
    // Each case is expected to yield a single dir-sync call whose path is the parent: "." for a
    // bare name, and repeated slashes collapsed, so "a//b" gives "a" and "//x" gives "/".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        calls_.clear();
        fail(RewriteStep::kDirSync, EROFS);  // no real open of paths that may not exist
        RewriteStatus st = kest::sync_parent_dir(c.path);
        EXPECT_EQ(st.step, RewriteStep::kDirSync);
        EXPECT_EQ(st.err, EROFS);
        EXPECT_EQ(calls_, (std::vector<Call>{{RewriteStep::kDirSync, c.dir}}));
    }
    // Without the hook the sync is real: an existing directory succeeds, and a missing parent
    // gives ENOENT.
    kest::test::set_rewrite_hook({});
    EXPECT_TRUE(kest::sync_parent_dir(path_.c_str()).ok());
    EXPECT_EQ(kest::sync_parent_dir((dir_ / "gone/x").c_str()).err, ENOENT);
}

// Every step that fails before the rename leaves the target as it was and no
// temporary; a failed directory sync comes after the new file is in place and
// is reported all the same. The core maps each to its own code.
TEST_F(Rewrite, EachFailingStepIsReportedAndLeavesTheTargetOrTheNewFile) {
    struct Case {
        RewriteStep step;
        int err;
        int core_code;  // for KLIBCFileSetKeyValue
    } cases[] = {
        {RewriteStep::kTarget, EACCES, 0},  // the core opens the target itself
        // Under /tmp, where this works, no room has a code of its own
        // (full_tmp_sandbox_test.cpp): the errors here are others.
        {RewriteStep::kTemp, EMFILE, KLIB_ERR_OPEN_FAILED},
        {RewriteStep::kStream, ENOMEM, KLIB_ERR_OPEN_FAILED},
        {RewriteStep::kWrite, EIO, KLIB_ERR_WRITE_FAILED},
        {RewriteStep::kSync, EIO, KLIB_ERR_WRITE_FAILED},
        {RewriteStep::kChown, EPERM, KLIB_ERR_WRITE_FAILED},
        {RewriteStep::kChmod, EPERM, KLIB_ERR_WRITE_FAILED},
        {RewriteStep::kClose, EIO, KLIB_ERR_WRITE_FAILED},
        {RewriteStep::kRename, EBUSY, KLIB_ERR_RENAME_FAILED},
        {RewriteStep::kDirSync, EIO, KLIB_ERR_WRITE_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(name(c.step));
        // Only the directory sync comes after the rename, so only its failure leaves the new
        // content in place.
        const bool after_rename = c.step == RewriteStep::kDirSync;

        // Mode 0604 shows that the mode survives both outcomes: the old file untouched, or the new
        // one given the target's mode.
        write_file(path_, "k=old\n", 0604);
        fail(c.step, c.err);
        RewriteStatus st = rewrite(path_, RewriteOwner::keep_target(), "k=new\n");
        EXPECT_EQ(st.step, c.step);
        EXPECT_EQ(st.err, c.err);
        // replaced() is true only once the new file has taken the target's name.
        EXPECT_EQ(st.replaced(), after_rename);
        EXPECT_EQ(read_file(path_), after_rename ? "k=new\n" : "k=old\n");
        EXPECT_EQ(std::filesystem::status(path_).permissions(), std::filesystem::perms(0604));
        EXPECT_EQ(others(), std::vector<std::string>{});

        // kTarget has no core code because the core opens the target itself, so the hook's failure
        // there says nothing about the core.
        if (c.core_code == 0) continue;
        write_file(path_, "k=old\n", 0604);
        fail(c.step, c.err);
        KLIBCErrorSet(0);
        // The core returns -1 on failure and leaves the mapped code for KLIBCErrorGet.
        EXPECT_EQ(KLIBCFileSetKeyValue(path_.c_str(), "k", "new", nullptr), -1);
        EXPECT_EQ(KLIBCErrorGet(), c.core_code);
        EXPECT_EQ(read_file(path_), after_rename ? "k=new\n" : "k=old\n");
        EXPECT_EQ(others(), std::vector<std::string>{});
    }
}

// Content known whole goes out without a stream: no kStream step, and no
// kChown when neither owner nor group is given. Pieces land in order, empty
// ones included, and more of them than one writev takes.
TEST_F(Rewrite, PiecesAreWrittenInOrderWithoutAStream) {
    // 4 pieces plus 3000 one-byte ones: 3004 in all, more than Linux's usual IOV_MAX of 1024 lets
    // one writev take.
    const std::string big(70000, 'x');
    std::vector<std::string_view> pieces{"a", "", "bc", big};
    std::string want = "abc" + big;
    // Alternates "2" and "1", starting with "2" at i = 0, and `want` gets the same sequence.
    for (int i = 0; i < 3000; ++i) pieces.push_back(i % 2 ? "1" : "2");
    for (int i = 0; i < 3000; ++i) want += i % 2 ? "1" : "2";

    write_file(path_, "old\n", 0604);
    record();
    // uid and gid of -1 leave owner and group alone, so no kChown step is expected; only mode 0640
    // is applied.
    RewriteStatus st = kest::atomic_rewrite(path_.c_str(), RewriteOwner::given(static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0640),
                                         pieces);
    ASSERT_TRUE(st.ok()) << name(st.step) << " " << std::strerror(st.err);
    EXPECT_EQ(read_file(path_), want);
    EXPECT_EQ(std::filesystem::status(path_).permissions(), std::filesystem::perms(0640));
    // Seven calls: an owner that is given needs no lookup of the target, and whole content needs
    // neither a stream nor a chown.
    ASSERT_EQ(calls_.size(), 7u);
    // The write step is the first to name the temporary here.
    const std::string temp = calls_[1].path;
    EXPECT_EQ(calls_, (std::vector<Call>{{RewriteStep::kTemp, path_ + ".XXXXXX"},
                                         {RewriteStep::kWrite, temp},
                                         {RewriteStep::kSync, temp},
                                         {RewriteStep::kChmod, temp},
                                         {RewriteStep::kClose, temp},
                                         {RewriteStep::kRename, path_},
                                         {RewriteStep::kDirSync, dir_.path()}}));
    EXPECT_EQ(others(), std::vector<std::string>{});

    // keep_target is used below, so kTarget and kChown run and can be failed too.
    for (RewriteStep step : {RewriteStep::kTarget, RewriteStep::kTemp, RewriteStep::kWrite, RewriteStep::kSync,
                             RewriteStep::kChown, RewriteStep::kChmod, RewriteStep::kClose, RewriteStep::kRename,
                             RewriteStep::kDirSync}) {
        SCOPED_TRACE(name(step));
        write_file(path_, "old\n", 0604);
        calls_.clear();
        fail(step, EIO);
        st = kest::atomic_rewrite(path_.c_str(), RewriteOwner::keep_target(), pieces);
        EXPECT_EQ(st.step, step);
        EXPECT_EQ(st.err, EIO);
        // Only a failed directory sync comes after the rename and leaves `want` in place.
        EXPECT_EQ(read_file(path_), step == RewriteStep::kDirSync ? want : "old\n");
        EXPECT_EQ(std::filesystem::status(path_).permissions(), std::filesystem::perms(0604));
        EXPECT_EQ(others(), std::vector<std::string>{});
    }
}

// EINVAL from the directory sync is treated as a directory that cannot be synced at all, so the
// rewrite still succeeds.
TEST_F(Rewrite, ADirectoryThatCannotBeSyncedAtAllCountsAsSynced) {
    write_file(path_, "old\n");
    fail(RewriteStep::kDirSync, EINVAL);
    EXPECT_TRUE(rewrite(path_, RewriteOwner::keep_target(), "new\n").ok());
    EXPECT_EQ(read_file(path_), "new\n");
}

TEST_F(Rewrite, AWriterThatGivesUpOrAFailedWriteLeavesTheTarget) {
    write_file(path_, "old\n");
    RewriteStatus st = kest::atomic_rewrite(path_.c_str(), RewriteOwner::keep_target(), [](FILE *f) {
        std::fputs("half", f);
        return false;
    });
    // A writer returning false is reported at kWriter with no errno, and the temporary is removed.
    EXPECT_EQ(st.step, RewriteStep::kWriter);
    EXPECT_EQ(st.err, 0);
    EXPECT_EQ(read_file(path_), "old\n");
    EXPECT_EQ(others(), std::vector<std::string>{});

    // A stream whose error flag is set fails at the flush, with what the
    // failed write left in errno.
    st = kest::atomic_rewrite(path_.c_str(), RewriteOwner::keep_target(), [](FILE *f) {
        std::fputc('x', f);
        std::fgetc(f);  // reading a write-only stream sets its error flag
        errno = ENOSPC;
        return true;
    });
    // The stream's error is found when it is flushed, which is reported as the write step.
    EXPECT_EQ(st.step, RewriteStep::kWrite);
    EXPECT_EQ(st.err, ENOSPC);
    EXPECT_EQ(read_file(path_), "old\n");
    EXPECT_EQ(others(), std::vector<std::string>{});
}

TEST_F(Rewrite, TheNthFsyncOfSeveralRewritesFails) {
    write_file(path_, "0\n");
    // The hook stays in place across the rewrites below, so the sync count carries from one call
    // to the next.
    fail(RewriteStep::kSync, EIO, 3);
    EXPECT_TRUE(rewrite(path_, RewriteOwner::keep_target(), "1\n").ok());
    EXPECT_TRUE(rewrite(path_, RewriteOwner::keep_target(), "2\n").ok());
    EXPECT_EQ(rewrite(path_, RewriteOwner::keep_target(), "3\n").step, RewriteStep::kSync);
    // The third rewrite failed before its rename, leaving the second one's content.
    EXPECT_EQ(read_file(path_), "2\n");
    EXPECT_TRUE(rewrite(path_, RewriteOwner::keep_target(), "4\n").ok());
    EXPECT_EQ(read_file(path_), "4\n");
}

TEST_F(Rewrite, OwnerGroupAndModeAreTheTargetsOrTheGivenOnes) {
    // Outside CI the test is skipped; in CI a non-root run fails, so it cannot pass there
    // unchecked.
    if (::geteuid() != 0) {
        if (in_ci()) FAIL() << "needs root to give a file another owner";
        GTEST_SKIP() << "needs root to give a file another owner";
    }
    struct Case {
        const char *what;
        mode_t before;
        RewriteOwner owner;
        uid_t uid;
        gid_t gid;
        mode_t after;
    } cases[] = {
        {"kept", 0640, RewriteOwner::keep_target(), kOtherUid, kOtherGid, 0640},
        // the set-group-id bit survives the change of owner
        {"kept set-group-id", 02640, RewriteOwner::keep_target(), kOtherUid, kOtherGid, 02640},
        {"given", 0644, RewriteOwner::given(0, kOtherGid, 0604), 0, kOtherGid, 0604},
        {"given, the group left", 0644, RewriteOwner::given(kOtherUid, static_cast<gid_t>(-1), 0600), kOtherUid,
         0, 0600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path_, "old\n");
        // The target gets an owner and group the test does not run as, so keeping them is visible.
        ASSERT_EQ(::chown(path_.c_str(), kOtherUid, kOtherGid), 0);
        ASSERT_EQ(::chmod(path_.c_str(), c.before), 0);
        ASSERT_TRUE(rewrite(path_, c.owner, "new\n").ok());
        struct stat st;
        ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
        EXPECT_EQ(read_file(path_), "new\n");
        EXPECT_EQ(st.st_uid, c.uid);
        // In "given, the group left", gid -1 keeps the group the root-run test gave the temporary,
        // 0, and not the target's kOtherGid.
        EXPECT_EQ(st.st_gid, c.gid);
        // & 07777 keeps the permission bits together with set-user-id, set-group-id and sticky,
        // and drops the file type.
        EXPECT_EQ(st.st_mode & 07777, c.after);
    }
}

// As the core has always done: the link's target lends its owner and mode,
// and the link itself is replaced by a plain file; its target stays.
TEST_F(Rewrite, ALinkIsReplacedByAFileAndItsTargetIsLeft) {
    // The link's target; others() does not count it as a leftover.
    const std::string other = dir_ / "other";
    struct Way {
        const char *what;
        std::function<bool()> rewrite;
    } ways[] = {
        {"toolkit", [&] { return rewrite(path_, RewriteOwner::keep_target(), "k=new\n").ok(); }},
        {"core", [&] { return KLIBCFileSetKeyValue(path_.c_str(), "k", "new", nullptr) == 1; }},
    };
    for (const Way &w : ways) {
        SCOPED_TRACE(w.what);
        std::filesystem::remove(path_);
        write_file(other, "k=old\n", 0640);
        // A relative link, resolved inside the temporary directory.
        ASSERT_EQ(::symlink("other", path_.c_str()), 0);
        ASSERT_TRUE(w.rewrite());
        struct stat st;
        ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // 0640 comes from the link's target, lent through the link to the new plain file.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(read_file(path_), "k=new\n");
        EXPECT_EQ(read_file(other), "k=old\n");
        EXPECT_EQ(others(), std::vector<std::string>{});
    }

    // A dangling link has no owner or mode to lend.
    std::filesystem::remove(path_);
    // A link to a name that does not exist: the target lookup fails with ENOENT, and the link is
    // left as it was.
    ASSERT_EQ(::symlink("missing", path_.c_str()), 0);
    RewriteStatus st = rewrite(path_, RewriteOwner::keep_target(), "new\n");
    EXPECT_EQ(st.step, RewriteStep::kTarget);
    EXPECT_EQ(st.err, ENOENT);
    EXPECT_TRUE(std::filesystem::is_symlink(path_));
    EXPECT_EQ(others(), std::vector<std::string>{});
}

TEST_F(Rewrite, ADirectoryIsNeverReplaced) {
    ASSERT_EQ(::mkdir(path_.c_str(), 0755), 0);
    write_file(path_ + "/inside", "x");
    record();
    RewriteStatus st = rewrite(path_, RewriteOwner::keep_target(), "new\n");
    EXPECT_EQ(st.step, RewriteStep::kTarget);
    EXPECT_EQ(st.err, EISDIR);
    // Only the kTarget call is recorded: the rewrite stops before any temporary is made.
    EXPECT_EQ(calls_.size(), 1u) << "a temporary was made for a directory";

    // Without the target's owner to look up, the rename is what refuses it.
    st = rewrite(path_, RewriteOwner::given(static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0644), "new\n");
    // With no lookup, a temporary is made and written, and only the rename onto the directory
    // fails; that temporary is then removed.
    EXPECT_EQ(st.step, RewriteStep::kRename);
    EXPECT_EQ(st.err, EISDIR);
    EXPECT_TRUE(std::filesystem::is_directory(path_));
    EXPECT_EQ(read_file(path_ + "/inside"), "x");
    EXPECT_EQ(others(), std::vector<std::string>{});
}

TEST_F(Rewrite, ATargetTooLongForItsTemporaryIsRefusedBeforeAnyCall) {
    // kMaxPath - 7 leaves room for exactly the seven bytes that the "." and the six-character
    // suffix add; the path with "b" appended is one byte over.
    const std::string longest(AtomicFile::kMaxPath - 7, 'a');
    record();
    AtomicFile f;
    RewriteStatus st = f.open((longest + "b").c_str());
    EXPECT_EQ(st.step, RewriteStep::kTemp);
    EXPECT_EQ(st.err, ENAMETOOLONG);
    EXPECT_EQ(f.stream(), nullptr);
    // The length check comes before any step, so the hook sees nothing.
    EXPECT_EQ(calls_, std::vector<Call>{});
    // One byte shorter is tried (and fails: no name component is that long).
    st = f.open(longest.c_str());
    EXPECT_EQ(st.step, RewriteStep::kTemp);
    // The one call is the kTemp attempt on the shorter path.
    EXPECT_EQ(calls_.size(), 1u);
}

// A missing file that the core creates in place is synced with its
// directory; a failed directory sync is a write failure with the file whole.
TEST_F(Rewrite, AFileCreatedInPlaceHasItsDirectorySynced) {
    // A missing target is created in place, so the only step the hook sees is the sync of its
    // directory.
    fail(RewriteStep::kDirSync, EIO);
    KLIBCErrorSet(0);
    EXPECT_EQ(KLIBCFileSetKeyValue(path_.c_str(), "k", "v", nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_WRITE_FAILED);
    // The failed directory sync is reported as KLIB_ERR_WRITE_FAILED, yet the file is already
    // whole.
    EXPECT_EQ(read_file(path_), "k=v\n");
    EXPECT_EQ(calls_, (std::vector<Call>{{RewriteStep::kDirSync, dir_.path()}}));

    std::filesystem::remove(path_);
    calls_.clear();
    record();
    // The core returns 1 on success, with the same single dir-sync call.
    EXPECT_EQ(KLIBCFileSetKeyValue(path_.c_str(), "k", "v", nullptr), 1);
    EXPECT_EQ(calls_, (std::vector<Call>{{RewriteStep::kDirSync, dir_.path()}}));
}

}  // namespace
