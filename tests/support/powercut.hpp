// The states a power cut can leave a change in, rebuilt from one traced run
// of it: each file system's journal keeps, independently of the others,
// what was done on it up to some moment between its last barrier (an fsync
// of a file or folder on it, a syncfs of it, a sync) and the cut. A rename
// is one call, so it is there or not, never half.
//
// The kill shim's trace hook takes each file system's trees just before
// every call the change makes (its children's too), so every moment's files
// are known from the one run; each combination is laid back and settled by
// the next call, which must leave the old state or the new one and no
// orphan.
//
//   auto found = kest::test::power_cut::explore(sb(), {{"/", {"/etc"}}, {"/volume1", {"/volume1"}}},
//                                                reset, [] { return delete_docs(); },
//                                                [&] { next_call(); return what_is_wrong(); });
//   EXPECT_EQ(found.faults, std::vector<std::string>{});
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "killpoint.hpp"

namespace kest::test::power_cut {

// A file system of the sandbox: where it is mounted ("/" for the root's)
// and the trees on it that the change and its settle read and write.
struct FileSystem {
    std::string mount;
    std::vector<std::string> trees;
};

// A call of the change (its op and the first path it names) and each file
// system's trees just before it.
struct Moment {
    std::string op, path;
    std::vector<std::string> trees;
};

inline bool under(const std::string &path, const std::string &top) {
    return path == top || top == "/" ||
           (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

// The file system (by its mount, the longest that holds it) a path is on.
inline std::size_t fs_of(const std::string &path, const std::vector<FileSystem> &fss) {
    std::size_t best = 0;
    for (std::size_t i = 0; i < fss.size(); ++i)
        if (under(path, fss[i].mount) && fss[i].mount.size() > fss[best].mount.size()) best = i;
    return best;
}

inline bool barrier_of(const Moment &m, std::size_t fs, const std::vector<FileSystem> &fss) {
    return m.op == "sync" || ((m.op == "fsync" || m.op == "syncfs") && fs_of(m.path, fss) == fs);
}

// Every state a cut can leave, one per moment t (moments[t] stands before
// the t-th call; the last one is the end) and per choice of each file
// system's moment between its last barrier before t and t, as one id per
// file system: ids[moment][fs] tells moments of equal trees apart.
inline std::set<std::vector<int>> states(const std::vector<Moment> &moments, const std::vector<FileSystem> &fss,
                                         const std::vector<std::vector<int>> &ids) {
    std::set<std::vector<int>> all;
    std::vector<std::size_t> durable(fss.size(), 0);
    for (std::size_t t = 0; t < moments.size(); ++t) {
        std::vector<std::vector<int>> partial{{}};
        for (std::size_t fs = 0; fs < fss.size(); ++fs) {
            std::set<int> choices;
            for (std::size_t c = durable[fs]; c <= t; ++c) choices.insert(ids[c][fs]);
            std::vector<std::vector<int>> next;
            for (const auto &p : partial)
                for (int id : choices) {
                    next.push_back(p);
                    next.back().push_back(id);
                }
            partial = std::move(next);
        }
        all.insert(partial.begin(), partial.end());
        // What stands once a barrier returned is kept by any later cut.
        for (std::size_t fs = 0; fs < fss.size(); ++fs)
            if (barrier_of(moments[t], fs, fss)) durable[fs] = t + 1;
    }
    return all;
}

// --- the trees of a file system, as a string (taken inside the sandbox) ---

// Another file system's folder mounted within is not gone into. Only a
// folder tells: a layered root gives its files the devices of their layers.
inline bool elsewhere(const struct stat &st, dev_t dev) { return S_ISDIR(st.st_mode) && st.st_dev != dev; }

inline void dump_entry(const std::string &path, dev_t dev, std::string &out) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || elsewhere(st, dev)) return;
    std::string data;
    char type = 'f';
    if (S_ISDIR(st.st_mode)) {
        type = 'd';
    } else if (S_ISLNK(st.st_mode)) {
        type = 'l';
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n > 0) data.assign(target, static_cast<std::size_t>(n));
    } else if (S_ISREG(st.st_mode)) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char buf[65536];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) data.append(buf, static_cast<std::size_t>(n));
        if (fd >= 0) ::close(fd);
    } else {
        return;
    }
    char head[128];
    std::snprintf(head, sizeof head, "%c %o %u %u %zu %zu\n", type, static_cast<unsigned>(st.st_mode & 07777),
                  static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid), path.size(), data.size());
    out += head + path + data;
    if (type != 'd') return;
    std::vector<std::string> names;
    if (DIR *d = ::opendir(path.c_str())) {
        for (const struct dirent *e; (e = ::readdir(d));)
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) dump_entry(path + "/" + name, dev, out);
}

// The trees' files, each staying on its own file system.
inline std::string dump(const std::vector<std::string> &trees) {
    std::string out;
    for (const std::string &top : trees) {
        struct stat st {};
        if (::lstat(top.c_str(), &st) == 0) dump_entry(top, st.st_dev, out);
        out += "-\n";
    }
    return out;
}

inline void clear(const std::string &path, dev_t dev, bool keep) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || elsewhere(st, dev)) return;
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        if (DIR *d = ::opendir(path.c_str())) {
            for (const struct dirent *e; (e = ::readdir(d));)
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
            ::closedir(d);
        }
        for (const std::string &name : names) clear(path + "/" + name, dev, false);
        if (!keep) ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// The trees as dump gave them; 0, or the number of entries it failed on.
inline int lay(const std::vector<std::string> &trees, const std::string &dumped) {
    for (const std::string &top : trees) {
        struct stat st {};
        if (::lstat(top.c_str(), &st) == 0) clear(top, st.st_dev, S_ISDIR(st.st_mode));
    }
    int failed = 0;
    std::size_t at = 0;
    while (at < dumped.size()) {
        const std::size_t eol = dumped.find('\n', at);
        const std::string head = dumped.substr(at, eol - at);
        at = eol + 1;
        if (head == "-") continue;
        char type = 0;
        unsigned mode = 0, uid = 0, gid = 0;
        std::size_t plen = 0, dlen = 0;
        if (std::sscanf(head.c_str(), "%c %o %u %u %zu %zu", &type, &mode, &uid, &gid, &plen, &dlen) != 6) return -1;
        const std::string path = dumped.substr(at, plen), data = dumped.substr(at + plen, dlen);
        at += plen + dlen;
        bool ok = true;
        if (type == 'd') {
            ok = (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) && ::chmod(path.c_str(), mode) == 0;
        } else if (type == 'l') {
            ok = ::symlink(data.c_str(), path.c_str()) == 0;
        } else {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ok = fd >= 0 && ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
                 ::fchmod(fd, mode) == 0;
            if (fd >= 0) ::close(fd);
        }
        if (!ok || ::lchown(path.c_str(), uid, gid) != 0) ++failed;
    }
    return failed;
}

// --- the recording, in the sandbox's child that runs the change ---

inline constexpr const char *kRecord = "/.kest-powercut";
inline constexpr const char *kTrace = "/.kest-powercut-trace";

inline const std::vector<FileSystem> *g_recorded = nullptr;
inline int g_record_fd = -1;

inline void frame(std::string &out, const std::string &text) { out += std::to_string(text.size()) + "\n" + text; }

// One moment: the call's line, then each file system's trees. Whole under
// the record's lock: a child of the change records beside it.
inline void take(const char *line) {
    std::string rec;
    frame(rec, line);
    for (const FileSystem &f : *g_recorded) frame(rec, dump(f.trees));
    ::flock(g_record_fd, LOCK_EX);
    for (std::size_t at = 0; at < rec.size();) {
        const ssize_t n = ::write(g_record_fd, rec.data() + at, rec.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    ::flock(g_record_fd, LOCK_UN);
}

inline std::vector<Moment> parse(const std::string &text, std::size_t count) {
    std::vector<Moment> moments;
    std::size_t at = 0;
    const auto next = [&](std::string &out) {
        const std::size_t eol = text.find('\n', at);
        if (eol == std::string::npos) return false;
        const std::size_t n = std::stoul(text.substr(at, eol - at));
        out = text.substr(eol + 1, n);
        at = eol + 1 + n;
        return true;
    };
    for (std::string line; next(line);) {
        Moment m;
        const auto space = line.find(' ');
        m.op = line.substr(0, space);
        m.path = space == std::string::npos ? "" : line.substr(space + 1);
        m.path = m.path.substr(0, m.path.find(' '));
        m.trees.resize(count);
        for (std::string &t : m.trees) next(t);
        moments.push_back(std::move(m));
    }
    return moments;
}

// --- the exploration ---

struct Found {
    int moments = 0;  // calls of the change, and its end
    int states = 0;   // distinct states of this shard laid and settled
    std::vector<std::string> faults;
};

// reset() lays the state before the change (and the trees' at the first
// moment); change() runs it in the
// sandbox (its children are reaped here); settle() runs the next call and
// says what is wrong with what it left ("" when nothing). The states are
// dealt out over the shards. The `wiped` trees are what a power cut empties
// (run-time files in memory): empty in every state. A call on a path of no
// listed tree (nor of those, nor of /dev or /proc) is a fault of the
// exploration itself: its states would go unseen.
template <class Sandbox>
Found explore(Sandbox &sb, const std::vector<FileSystem> &fss, const std::function<void()> &reset,
              const std::function<int()> &change, const std::function<std::string()> &settle,
              KillShard shard = {}, const std::vector<std::string> &wiped = {"/tmp", "/var/run"}) {
    std::vector<std::string> unwatched = wiped;
    unwatched.insert(unwatched.end(), {"/dev", "/proc"});
    Found found;
    reset();
    for (const char *f : {kRecord, kTrace})
        if (sb.exists(f)) sb.remove(f);
    auto whole = sb.call([&change, &fss] {
        g_recorded = &fss;
        g_record_fd = ::open(kRecord, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (g_record_fd < 0) return -1;
        take("begin");
        kest_killpoint_trace_hook(take);
        kest_killpoint_trace(kTrace);
        const int rc = change();
        while (::wait(nullptr) > 0) {
        }
        kest_killpoint_trace(nullptr);
        kest_killpoint_trace_hook(nullptr);
        take("end");
        return rc;
    });
    EXPECT_TRUE(whole.exited && whole.value == 0) << whole.value << whole.err;
    std::vector<Moment> moments = parse(sb.exists(kRecord) ? sb.read(kRecord) : "", fss.size());
    for (const char *f : {kRecord, kTrace})
        if (sb.exists(f)) sb.remove(f);
    // The first stands before anything: no call of it.
    if (moments.size() < 2) {
        found.faults.push_back("nothing recorded");
        return found;
    }
    moments.erase(moments.begin());
    found.moments = static_cast<int>(moments.size());
        static const std::set<std::string> kNamed = {"write", "fsync", "syncfs", "rename", "exchange",
                                                 "link",  "mkdir", "create", "unlink"};
    for (const Moment &m : moments) {
        if (!kNamed.count(m.op)) continue;
        bool seen = false;
        for (const std::string &t : fss[fs_of(m.path, fss)].trees) seen = seen || under(m.path, t);
        for (const std::string &t : unwatched) seen = seen || under(m.path, t);
        if (!seen) found.faults.push_back("unwatched: " + m.op + " " + m.path);
    }

    std::vector<std::map<std::string, int>> id_of(fss.size());
    std::vector<std::vector<const std::string *>> trees(fss.size());
    std::vector<std::vector<std::size_t>> first(fss.size());
    std::vector<std::vector<int>> ids;
    for (std::size_t t = 0; t < moments.size(); ++t) {
        ids.emplace_back();
        for (std::size_t fs = 0; fs < fss.size(); ++fs) {
            auto [it, fresh] = id_of[fs].emplace(moments[t].trees[fs], static_cast<int>(trees[fs].size()));
            if (fresh) {
                trees[fs].push_back(&it->first);
                first[fs].push_back(t);
            }
            ids.back().push_back(it->second);
        }
    }
    // A state by each file system's first moment of those trees: "before
    // <call>" of the call it stood before.
    const auto named = [&](const std::vector<int> &state) {
        std::string s;
        for (std::size_t fs = 0; fs < fss.size(); ++fs) {
            const Moment &m = moments[first[fs][static_cast<std::size_t>(state[fs])]];
            s += (fs ? ", " : "") + fss[fs].mount + " before " + m.op + (m.path.empty() ? "" : " " + m.path);
        }
        return s;
    };
    int index = 0;
    for (const std::vector<int> &state : states(moments, fss, ids)) {
        if (index++ % shard.count != shard.index) continue;
        ++found.states;
        // Only the trees differ from state to state: what lies outside them
        // the change never touched.
        std::vector<const std::string *> laid;
        for (std::size_t fs = 0; fs < fss.size(); ++fs) laid.push_back(trees[fs][static_cast<std::size_t>(state[fs])]);
        auto r = sb.call([&fss, &laid, &wiped] {
            int failed = 0;
            for (const std::string &w : wiped) {
                char real[4096];
                struct stat st {};
                if (::realpath(w.c_str(), real) && ::lstat(real, &st) == 0) clear(real, st.st_dev, true);
            }
            for (std::size_t fs = 0; fs < fss.size(); ++fs) failed += lay(fss[fs].trees, *laid[fs]);
            return failed;
        });
        EXPECT_TRUE(r.exited && r.value == 0) << r.value << r.err;
        const std::string wrong = settle();
        if (!wrong.empty()) found.faults.push_back(named(state) + ": " + wrong);
    }
    return found;
}

}  // namespace kest::test::power_cut
