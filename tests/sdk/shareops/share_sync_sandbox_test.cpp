// What a power cut right after smb.conf's rename would keep: read from a
// trace of the change's calls, every folder name, file and directory that
// the published smb.conf relies on must have been synced before it, and a
// moved copy before its source goes.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "killpoint.hpp"
#include "kestshare.h"
#include "share_enc_fixture.hpp"
#include "share_fixture.hpp"
#include "two_volumes_fixture.hpp"
#include "testsupport.hpp"


namespace {

constexpr char kTrace[] = "/sync.trace";
constexpr char kRule[] = "\t*(rw,sync,no_wdelay,no_root_squash,insecure_locks,anonuid=0,anongid=0)";

// One traced call: its operation and paths; a program's words in `words`.
struct Event {
    std::string op, a, b;
    std::vector<std::string> words;
};

std::vector<Event> parse(const std::string &text) {
    std::vector<Event> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        Event e;
        words >> e.op;
        for (std::string w; words >> w;) e.words.push_back(w);
        if (!e.words.empty()) e.a = e.words[0];
        if (e.words.size() > 1) e.b = e.words[1];
        out.push_back(e);
    }
    return out;
}

bool under(const std::string &path, const std::string &root) {
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

std::string parent(const std::string &path) { return path.substr(0, std::max<std::size_t>(1, path.rfind('/'))); }

// "/volumeN" of a path on a volume, else "".
std::string volume(const std::string &path) {
    if (path.compare(0, 7, "/volume") != 0) return "";
    return path.substr(0, path.find('/', 1));
}

// What a power cut would lose, as the trace goes: files written and
// directories whose names changed, not yet synced. Names follow renames.
class Unsynced {
public:
    void take(const Event &e) {
        if (e.op == "write") {
            dirty_.insert(e.a);
        } else if (e.op == "create" || e.op == "mkdir") {
            dirty_.insert(parent(e.a));
            if (e.op == "create") dirty_.insert(e.a);
        } else if (e.op == "unlink") {
            dirty_.insert(parent(e.a));
            drop(e.a);
        } else if (e.op == "link") {
            dirty_.insert(parent(e.b));
        } else if (e.op == "rename" || e.op == "exchange") {
            dirty_.insert(parent(e.a));
            dirty_.insert(parent(e.b));
            std::set<std::string> moved;
            for (auto it = dirty_.begin(); it != dirty_.end();) {
                if (under(*it, e.a)) {
                    moved.insert(e.b + it->substr(e.a.size()));
                    it = dirty_.erase(it);
                } else {
                    ++it;
                }
            }
            dirty_.insert(moved.begin(), moved.end());
        } else if (e.op == "fsync") {
            dirty_.erase(e.a);
        } else if (e.op == "syncfs") {
            const std::string v = volume(e.a);
            for (auto it = dirty_.begin(); it != dirty_.end();) it = volume(*it) == v ? dirty_.erase(it) : std::next(it);
        } else if (e.op == "sync") {
            dirty_.clear();
        }
    }
    // The unsynced ones among the trees and directories given.
    std::string among(const std::vector<std::string> &trees, const std::vector<std::string> &dirs) const {
        std::string out;
        for (const std::string &d : dirty_) {
            bool relied = false;
            for (const std::string &t : trees) relied = relied || under(d, t);
            for (const std::string &x : dirs) relied = relied || d == x;
            if (relied) out += " " + d;
        }
        return out;
    }

private:
    void drop(const std::string &root) {
        for (auto it = dirty_.begin(); it != dirty_.end();) it = under(*it, root) ? dirty_.erase(it) : std::next(it);
    }
    std::set<std::string> dirty_;
};

struct Side {
    std::string name, path;
};

// What must be durable at a moment of the change.
struct Relied {
    std::vector<std::string> trees, dirs;
};

struct Case {
    const char *what;
    Side before;
    std::function<int()> op;
    // The call that makes what smb.conf will name; smb.conf's first rename
    // after the last of them is its publication.
    std::function<bool(const Event &)> makes;
    Relied at_publication;
    // A source that goes after the publication, and what must be durable
    // before the first of its removal.
    std::string source;
    Relied at_removal;
    // Made before the trace starts (an encrypted share's key, say).
    std::function<int()> prepare = {};
};

int set_share(const char *old, const char *name, const char *path) {
    ShareRec rec{name, path, ""};
    KESTSHARE sh = rec.share();
    return KESTShareSet(old, &sh, nullptr);
}

int set_encrypted(const char *name, const char *path) {
    ShareRec rec{name, path, ""};
    rec.attr = KEST_SHARE_ATTR_ENCRYPTED;
    KESTSHARE sh = rec.share();
    return KESTShareSet("docs", &sh, nullptr);
}

// docs's passphrase key written, as an encryption finds it.
int docs_key() {
    KEST_SHARE_ENC_INFO in{};
    std::snprintf(in.szName, sizeof in.szName, "docs");
    std::snprintf(in.szPassphrase, sizeof in.szPassphrase, "%s", kest::share_test::kPass);
    in.keyMode = KEST_SHARE_ENC_KEY_PASSPHRASE;
    return KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_WRITE, &in);
}

int delete_share(const char *name) {
    const char *names[] = {name};
    KLIB_MRESULT *m = KLIBCMResultAlloc();
    int rc = KESTShareDelete(names, 1, 1, &m);
    if (m->coreError[0] != 0) rc = -1;
    KLIBCMResultFree(m);
    return rc;
}

bool made_under(const Event &e, const std::string &root) {
    if (e.op == "rename") return under(e.b, root);
    return (e.op == "mkdir" || e.op == "create" || e.op == "write") && under(e.a, root);
}

// At or below root; a root ending in "*" stands for every name that
// begins with the rest (a name the change stamps with the time).
bool within(const std::string &path, const std::string &root) {
    if (!root.ends_with('*')) return under(path, root);
    const std::string stem = root.substr(0, root.size() - 1);
    return path.compare(0, stem.size(), stem) == 0 && path.find('/', stem.size()) == std::string::npos;
}

// Whether the event removes or moves away something at or below root.
bool removes(const Event &e, const std::string &root) {
    if (e.op == "unlink" || e.op == "rename") return within(e.a, root);
    if (e.op != "exec" || !e.a.ends_with("/rm")) return false;
    for (const std::string &w : e.words)
        if (within(w, root)) return true;
    return false;
}

class ShareSyncSandbox : public ShareSandboxBase {
protected:
    void SetUp() override {
        ShareSandboxBase::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        kest::share_test::two_volumes_with_nfs(sb());
        kest::share_test::encryption_tools(sb());
        kest::share_test::sized_key_tools(sb());
    }

    void reset(const Side &before) {
        // An encrypted share of the last case is mounted on its folder.
        auto r = sb().run({"/bin/sh", "-c", "for m in $(grep -o ' /volume[12]/[^ ]*' /proc/self/mountinfo); do "
                                            "/bin/umount $m; done; rm -rf " + std::string(kest::share_test::kEncDir) +
                                                "/*"});
        ASSERT_TRUE(r.exited) << r.err;
        for (const char *v : {"/volume1", "/volume2"})
            for (const std::string &name : sb().list(v))
                if (name[0] != '.') remove_tree(std::string(v) + "/" + name);
        if (sb().exists(KEST_SHARE_DB_PATH)) sb().remove(KEST_SHARE_DB_PATH);
        if (sb().exists(kTrace)) sb().remove(kTrace);
        std::string text = "[global]\n\tworkgroup = HOME\n", exports;
        if (!before.name.empty()) {
            text += share_section(before.name, before.path);
            sb().mkdir(before.path + "/sub");
            sb().write(before.path + "/a.txt", "a");
            sb().write(before.path + "/sub/b.txt", "b");
            exports += before.path + kRule + "\n";
        }
        conf(text);
        sb().write("/etc/exports", exports);
    }

    // The change's calls, traced in the process that makes it.
    std::vector<Event> traced(const Case &c) {
        reset(c.before);
        auto op = c.op;
        auto prepare = c.prepare;
        auto r = sb().call([op, prepare] {
            if (prepare && prepare() != 0) return 1000;
            kest_killpoint_trace(kTrace);
            const int rc = op();
            kest_killpoint_trace(nullptr);
            // A deletion's removal in the background, when it was started.
            while (::wait(nullptr) > 0) {
            }
            return rc;
        });
        EXPECT_TRUE(r.exited && r.value == 0) << r.err;
        return parse(sb().read(kTrace));
    }

    SkipPauses skipPauses_;
};

}  // namespace

TEST_F(ShareSyncSandbox, WhatSmbConfNamesIsSyncedBeforeItsRename) {
    const auto made_at = [](std::string root) { return [root](const Event &e) { return made_under(e, root); }; };
    const Case cases[] = {
        {"creation", {}, [] { return set_share(nullptr, "fresh", "/volume1/fresh"); }, made_at("/volume1/fresh"),
         {{"/volume1/fresh"}, {"/volume1"}}, "", {}},
        {"rename on one volume", {"docs", "/volume1/docs"}, [] { return set_share("docs", "Docs2", "/volume1/Docs2"); },
         made_at("/volume1/Docs2"), {{"/volume1/Docs2"}, {"/volume1"}}, "", {}},
        {"deletion", {"docs", "/volume1/docs"}, [] { return delete_share("docs"); }, made_at("/volume1/@tmp"),
         {{}, {"/volume1", "/volume1/@tmp"}}, "", {}},
        // The copy waits in the target's @tmp while smb.conf names it:
        // all of that volume is durable then, and the new name before the
        // source goes.
        {"move to another volume", {"docs", "/volume1/docs"}, [] { return set_share("docs", "docs", "/volume2/docs"); },
         made_at("/volume2/@tmp"), {{"/volume2"}, {}}, "/volume1/docs", {{"/volume2/docs"}, {"/volume2"}}},
        {"move and rename", {"docs", "/volume1/docs"}, [] { return set_share("docs", "Docs2", "/volume2/Docs2"); },
         made_at("/volume2/@tmp"), {{"/volume2"}, {}}, "/volume1/docs", {{"/volume2/Docs2"}, {"/volume2"}}},
        // The plain data copied into the mounted folder, all of its volume
        // durable at the publication; the plain folder goes after, by way
        // of @tmp (made then, so the volume's root is not clean again).
        {"encryption", {"docs", "/volume1/docs"}, [] { return set_encrypted("docs", "/volume1/docs"); },
         made_at("/volume1/docs"), {{"/volume1"}, {}}, "/volume1/docs_bkp*", {{"/volume1/@docs@"}, {}},
         docs_key},
        // Only the lower directory moves, by way of the target's @tmp.
        {"encrypted move to another volume", {"docs", "/volume1/docs"},
         [] { return set_encrypted("docs", "/volume2/docs"); }, made_at("/volume2/@tmp"), {{"/volume2"}, {}},
         "/volume1/@docs@", {{"/volume2/@docs@"}, {"/volume2"}},
         [] { return docs_key() == 0 ? set_encrypted("docs", "/volume1/docs") : -1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Event> events = traced(c);
        std::size_t last_made = events.size();
        for (std::size_t i = 0; i < events.size(); ++i)
            if (c.makes(events[i])) last_made = i;
        ASSERT_LT(last_made, events.size()) << "nothing made";
        std::size_t published = events.size();
        for (std::size_t i = last_made + 1; i < events.size() && published == events.size(); ++i)
            if ((events[i].op == "rename" || events[i].op == "exchange") && events[i].b == KEST_SHARE_SMB_CONF) published = i;
        ASSERT_LT(published, events.size()) << "smb.conf not published after the change";

        Unsynced lost;
        for (std::size_t i = 0; i < published; ++i) lost.take(events[i]);
        EXPECT_EQ(lost.among(c.at_publication.trees, c.at_publication.dirs), "") << "unsynced at smb.conf's rename";
        if (c.source.empty()) continue;
        std::size_t removal = published;
        while (removal < events.size() && !removes(events[removal], c.source)) lost.take(events[removal++]);
        ASSERT_LT(removal, events.size()) << "the source never goes";
        EXPECT_EQ(lost.among(c.at_removal.trees, c.at_removal.dirs), "") << "unsynced when the source goes";
        EXPECT_EQ(sb().read(c.at_removal.trees[0] + "/sub/b.txt"), "b");
        const std::string dir = parent(c.source);
        for (const std::string &n : sb().list(dir)) EXPECT_FALSE(within(dir + "/" + n, c.source)) << n;
    }
}

// A deletion's removal record goes only after its folders' removal is made
// durable (their volume synced): a power cut never keeps the record's
// unlink while losing the folders', leaving the data in @tmp for good.
TEST_F(ShareSyncSandbox, ADeletionsRemovalRecordGoesOnlyOnceItsFoldersAreDurable) {
    const Case c{"deletion", {"docs", "/volume1/docs"}, [] { return delete_share("docs"); }, {}, {}, "", {}};
    const std::vector<Event> events = traced(c);
    const std::string record = "/usr/kest/etc/.share.intent.rm/";
    std::size_t folders = events.size(), synced = events.size(), gone = events.size();
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (removes(events[i], "/volume1/@tmp/docs.*")) folders = i;
        if (folders < events.size() && events[i].op == "syncfs" && under(events[i].a, "/volume1") && synced > folders)
            synced = i;
        // Its unlink, or an rm that names it; not its own write by rename.
        if (events[i].op != "rename" && removes(events[i], record + "*") && gone == events.size() && folders < i)
            gone = i;
    }
    ASSERT_LT(folders, events.size()) << "the folder never goes";
    ASSERT_LT(gone, events.size()) << "the record never goes";
    EXPECT_FALSE(std::any_of(events.begin(), events.end(), [&](const Event &e) {
        return e.op == "exec" && removes(e, record + "*") && removes(e, "/volume1/@tmp/docs.*");
    })) << "the record goes with the folders";
    EXPECT_LT(synced, gone) << "the record goes before the volume is synced";
    EXPECT_FALSE(sb().exists("/volume1/@tmp") && !sb().list("/volume1/@tmp").empty());
}

// A move to another volume removes its source, and that removal is made
// durable (the source's volume synced) before the move's record goes: a
// power cut never leaves a whole stale copy at the old path with no record
// to settle it.
TEST_F(ShareSyncSandbox, AMovesSourceRemovalIsDurableBeforeItsRecordGoes) {
    const Case c{"move to another volume", {"docs", "/volume1/docs"},
                 [] { return set_share("docs", "docs", "/volume2/docs"); }, {}, {}, "", {}};
    const std::vector<Event> events = traced(c);
    std::size_t source = events.size(), synced = events.size(), gone = events.size();
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (removes(events[i], "/volume1/docs")) source = i;
        if (source < events.size() && synced > source && events[i].op == "syncfs" && under(events[i].a, "/volume1"))
            synced = i;
        if (source < events.size() && gone == events.size() && removes(events[i], "/usr/kest/etc/.share.intent"))
            gone = i;
    }
    ASSERT_LT(source, events.size()) << "the source never goes";
    ASSERT_LT(gone, events.size()) << "the record never goes after the source";
    EXPECT_LT(synced, gone) << "the record goes before the source's volume is synced";
    EXPECT_FALSE(sb().exists("/volume1/docs"));
}
