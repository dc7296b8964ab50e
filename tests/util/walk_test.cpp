// The toolkit's walk: the order a visitor is told things in, links and
// folders swapped for links met as entries, the bounds a caller sets, and
// a folder moved away meanwhile, which ends the walk instead of leading it
// elsewhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kestwalk.hpp"
#include "testsupport.hpp"

using kest::UniqueFd;
using kest::testing::TempDir;
using kest::testing::write_file;
namespace tree = kest::tree;
using tree::Next;

namespace {

// Writes down every call as "<kind> <path>", entries with their type.
class Recorder final : public tree::Visitor {
public:
    Next enter(const tree::Folder &f) override {
        seen.push_back("enter " + f.path);
        if (f.fd < 0 || f.parent < 0) seen.push_back("no descriptor");
        return skip == f.name ? Next::kSkip : Next::kGo;
    }
    Next entry(const tree::Folder &at, const tree::Entry &e) override {
        seen.push_back("entry " + join(at.path, e.name) + (e.type == DT_LNK ? " link" : e.type == DT_REG ? " file" : ""));
        if (on_entry) on_entry(e.name);
        return Next::kGo;
    }
    Next leave(const tree::Folder &f) override {
        seen.push_back("leave " + f.path);
        return Next::kGo;
    }
    Next refused(const tree::Folder &at, const tree::Entry &e, int err) override {
        seen.push_back("refused " + join(at.path, e.name) + (err == ENAMETOOLONG ? " too long" : " " + std::to_string(err)));
        return stop_refused ? Next::kStop : Next::kGo;
    }
    static std::string join(const std::string &a, const std::string &b) { return a.empty() ? b : a + "/" + b; }

    std::vector<std::string> seen;
    std::string skip;
    bool stop_refused = false;
    std::function<void(const std::string &)> on_entry;
};

// top/{a/{b/f, l -> /}, s/g, z}: one entry a folder, so the listing's own
// order decides only among siblings (each folder here holds one folder).
struct Tree {
    Tree() {
        for (const char *d : {"top", "top/a", "top/a/b", "top/s"}) EXPECT_EQ(::mkdir((t / d).c_str(), 0755), 0);
        write_file(t / "top/a/b/f", "f");
        write_file(t / "top/s/g", "g");
        EXPECT_EQ(::symlink("/", (t / "top/a/l").c_str()), 0);
        dir.reset(::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    TempDir t;
    UniqueFd dir;
};

// Calls under one folder in the walk's order, sub-folders in name order
// (the listing's order is the file system's).
std::vector<std::string> sorted_blocks(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(Walk, EachFolderIsEnteredWalkedAndLeftInTurn) {
    Tree tr;
    Recorder r;
    ASSERT_EQ(tree::walk(tr.dir.get(), "top", r), 0) << std::strerror(errno);
    // Every folder is left after all below it and entered before.
    const auto at = [&](const std::string &s) { return std::find(r.seen.begin(), r.seen.end(), s) - r.seen.begin(); };
    EXPECT_LT(at("enter "), at("enter a"));
    EXPECT_LT(at("enter a"), at("enter a/b"));
    EXPECT_LT(at("enter a/b"), at("entry a/b/f file"));
    EXPECT_LT(at("entry a/b/f file"), at("leave a/b"));
    EXPECT_LT(at("leave a/b"), at("leave a"));
    EXPECT_LT(at("leave a"), at("leave "));
    EXPECT_LT(at("leave s"), at("leave "));
    EXPECT_EQ(sorted_blocks(r.seen),
              sorted_blocks({"enter ", "enter a", "enter a/b", "entry a/b/f file", "leave a/b", "entry a/l link",
                             "leave a", "enter s", "entry s/g file", "leave s", "leave "}));
}

TEST(Walk, ASkippedFolderIsNeitherWalkedNorLeft) {
    Tree tr;
    Recorder r;
    r.skip = "a";
    ASSERT_EQ(tree::walk(tr.dir.get(), "top", r), 0);
    EXPECT_EQ(sorted_blocks(r.seen), sorted_blocks({"enter ", "enter a", "enter s", "entry s/g file", "leave s", "leave "}));
}

// A link at the top is no folder to walk; one put where a listed folder was
// is met as the link it now is, never entered.
TEST(Walk, LinksAreNeverEntered) {
    Tree tr;
    ASSERT_EQ(::symlink((tr.t / "top").c_str(), (tr.t / "link").c_str()), 0);
    Recorder top;
    errno = 0;
    EXPECT_EQ(tree::walk(tr.dir.get(), "link", top), -1);
    EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
    EXPECT_TRUE(top.seen.empty());

    Recorder r;
    // While the top's entries are visited (its listing already read),
    // top/s becomes a link to top/a/b.
    ASSERT_EQ(::rename((tr.t / "top/s").c_str(), (tr.t / "s.aside").c_str()), 0);
    ASSERT_EQ(::symlink((tr.t / "top/a/b").c_str(), (tr.t / "top/s").c_str()), 0);
    ASSERT_EQ(tree::walk(tr.dir.get(), "top", r), 0);
    EXPECT_NE(std::find(r.seen.begin(), r.seen.end(), "entry s link"), r.seen.end());
    EXPECT_EQ(std::count(r.seen.begin(), r.seen.end(), "entry a/b/f file"), 1);
}

// Past the caller's bound a folder is refused, said with ENAMETOOLONG; a
// visitor that stops there ends the walk with it.
TEST(Walk, FoldersPastTheBoundsAreRefused) {
    struct Case {
        const char *what;
        tree::WalkOptions opt;
        std::vector<std::string> refused;
    } cases[] = {
        {"depth 1", {false, SIZE_MAX, 1}, {"refused a/b too long"}},
        {"path of 3 bytes", {false, 3, SIZE_MAX}, {}},
        {"path of 2 bytes", {false, 2, SIZE_MAX}, {"refused a/b too long"}},
        {"path of 0 bytes", {false, 0, SIZE_MAX}, {"refused a too long", "refused s too long"}},
        {"none", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Tree tr;
        Recorder r;
        ASSERT_EQ(tree::walk(tr.dir.get(), "top", r, c.opt), 0);
        std::vector<std::string> got;
        for (const auto &s : r.seen)
            if (s.rfind("refused", 0) == 0) got.push_back(s);
        EXPECT_EQ(sorted_blocks(got), c.refused);
        if (c.refused.empty()) continue;
        Recorder stop;
        stop.stop_refused = true;
        errno = 0;
        EXPECT_EQ(tree::walk(tr.dir.get(), "top", stop, c.opt), -1);
        EXPECT_EQ(errno, ENAMETOOLONG);
    }
}

// The folder being walked is moved elsewhere under the walk: the way back
// through ".." would lead there, so the walk ends.
TEST(Walk, AFolderMovedAwayMeanwhileEndsTheWalk) {
    Tree tr;
    ASSERT_EQ(::mkdir((tr.t / "elsewhere").c_str(), 0755), 0);
    Recorder r;
    r.on_entry = [&](const std::string &name) {
        if (name == "f") {
            ASSERT_EQ(::rename((tr.t / "top/a").c_str(), (tr.t / "elsewhere/a").c_str()), 0);
        }
    };
    errno = 0;
    EXPECT_EQ(tree::walk(tr.dir.get(), "top", r), -1);
    EXPECT_EQ(errno, ESTALE);
    EXPECT_EQ(std::find(r.seen.begin(), r.seen.end(), "leave "), r.seen.end());
}
