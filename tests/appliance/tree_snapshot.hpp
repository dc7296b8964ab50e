// Some files and trees of a sandbox, saved once and laid back exactly before
// each attempt of a sweep, so that an attempt need not build its starting
// state anew (setting a share up encrypted and mounted runs a dozen tools).
//
//   kest::appliance::TreeSnapshot start(sb(), {"/volume1", "/tmp"}, {"/usr/kest/etc/smb.conf"});
//   ... each attempt: start.restore(); killed work; checks ...
//
// Saved: every directory, regular file and symbolic link at or below the
// paths, with content, mode, owner, access and modification times; a path that
// is absent is removed again. Bind mounts below the paths (not at them)
// are taken off, what they cover saved too, and mounted again, at saving
// and at each restore. Any other kind of file fails the saving.
//
// A file named in `keep` comes back as the same inode (a link to it is
// held at "<root of its mount>/.kest-keep.<n>"): for a file whose device,
// inode, size and time another file records (the share database records
// smb.conf's), which a restored copy would not match.
//
// Both run inside the sandbox in one child each, without a program: no
// shell, no tool. A sweep's attempt can lay it back in its own child.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox.hpp"

namespace kest::appliance {

class TreeSnapshot {
public:
    TreeSnapshot(Sandbox &sb, std::vector<std::string> paths, std::vector<std::string> keep = {})
        : sb_(sb), paths_(std::move(paths)), keep_(std::move(keep)) {
        auto r = sb_.call([this] { return save(); });
        EXPECT_TRUE(r.exited && r.value == 0) << "saving the snapshot: step " << r.value << " " << r.err;
        saved_ = r.exited && r.value == 0;
        if (saved_) read_saved(r.out);
    }
    ~TreeSnapshot() {
        for (const Entry &e : entries_)
            if (!e.kept.empty() && sb_.exists(e.kept)) sb_.remove(e.kept);
    }
    TreeSnapshot(const TreeSnapshot &) = delete;
    TreeSnapshot &operator=(const TreeSnapshot &) = delete;

    // False when the saving failed (said as a test failure).
    bool saved() const { return saved_; }

    // Lays everything back as saved; false (said as a test failure) when
    // that failed.
    bool restore() {
        if (!saved_) return false;
        auto r = sb_.call([this] { return lay_back(); });
        EXPECT_TRUE(r.exited && r.value == 0) << "restoring the snapshot: step " << r.value << " " << r.err;
        return r.exited && r.value == 0;
    }

    // The same from a function already running in the sandbox (a call's),
    // saving the fork of one more child: 0, or the step that failed.
    int restore_here() const { return saved_ ? lay_back() : 1; }

private:
    struct Entry {
        std::string path;
        struct stat st;
        std::string data;  // a file's bytes or a link's target
        std::string kept;  // the link held to a kept file's inode
    };
    struct Bind {
        std::string source, target;
    };

    // --- run inside the sandbox; a non-zero result names the failing step ---

    static bool below(const std::string &path, const std::string &top) {
        return path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/';
    }

    // mountinfo writes a blank, tab, newline or backslash as \ooo.
    static std::string unescaped(const std::string &s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\\' && i + 3 < s.size()) {
                out += static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                out += s[i];
            }
        }
        return out;
    }

    // The mount points of /proc/self/mountinfo with their file system's
    // device and the root of the mount within it, in mount order.
    struct Mount {
        std::string dev, root, point;
    };
    static std::vector<Mount> mounts() {
        std::vector<Mount> all;
        std::ifstream in("/proc/self/mountinfo");
        for (std::string line; std::getline(in, line);) {
            std::istringstream f(line);
            std::string id, parent;
            Mount m;
            f >> id >> parent >> m.dev >> m.root >> m.point;
            all.push_back({m.dev, unescaped(m.root), unescaped(m.point)});
        }
        return all;
    }

    // Binds below the paths, each with the directory it shows.
    std::vector<Bind> binds_below() const {
        const auto all = mounts();
        std::vector<Bind> found;
        for (const Mount &m : all) {
            const bool ours =
                std::any_of(paths_.begin(), paths_.end(), [&](const std::string &p) { return below(m.point, p); });
            if (!ours) continue;
            Bind b{"", m.point};
            for (const Mount &whole : all)
                if (whole.dev == m.dev && whole.root == "/" && whole.point != m.point)
                    b.source = (whole.point == "/" ? "" : whole.point) + m.root;
            found.push_back(b);
        }
        return found;
    }

    static int unmount_all(const std::vector<Bind> &binds) {
        for (auto b = binds.rbegin(); b != binds.rend(); ++b)
            if (::umount2(b->target.c_str(), 0) != 0) return 10;
        return 0;
    }

    int mount_all() const {
        for (const Bind &b : binds_)
            if (::mount(b.source.c_str(), b.target.c_str(), nullptr, MS_BIND, nullptr) != 0) return 20;
        return 0;
    }

    // A place for the link to a kept file: the top directory of its mount.
    static std::string keep_place(const std::string &path, std::size_t n) {
        std::string dir = path.substr(0, path.rfind('/'));
        struct stat here {}, up {};
        while (!dir.empty() && ::lstat(dir.c_str(), &here) == 0) {
            const std::string parent = dir.substr(0, dir.rfind('/'));
            if (::lstat(parent.empty() ? "/" : parent.c_str(), &up) != 0 || up.st_dev != here.st_dev) break;
            dir = parent;
        }
        return dir + "/.kest-keep." + std::to_string(n);
    }

    static bool read_whole(const std::string &path, std::string &out) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        char buf[65536];
        ssize_t n;
        out.clear();
        while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        return n == 0;
    }

    int walk(const std::string &path) {
        Entry e{path, {}, "", ""};
        if (::lstat(path.c_str(), &e.st) != 0) return errno == ENOENT ? 0 : 30;
        if (S_ISREG(e.st.st_mode)) {
            if (!read_whole(path, e.data)) return 31;
            if (std::find(keep_.begin(), keep_.end(), path) != keep_.end()) {
                e.kept = keep_place(path, entries_.size());
                ::unlink(e.kept.c_str());
                if (::link(path.c_str(), e.kept.c_str()) != 0) return 32;
            }
        } else if (S_ISLNK(e.st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
            if (n < 0) return 33;
            e.data.assign(target, static_cast<std::size_t>(n));
        } else if (!S_ISDIR(e.st.st_mode)) {
            return 34;
        }
        entries_.push_back(e);
        if (!S_ISDIR(e.st.st_mode)) return 0;
        std::vector<std::string> names;
        if (DIR *d = ::opendir(path.c_str())) {
            while (const struct dirent *de = ::readdir(d))
                if (std::strcmp(de->d_name, ".") && std::strcmp(de->d_name, "..")) names.push_back(de->d_name);
            ::closedir(d);
        } else {
            return 35;
        }
        std::sort(names.begin(), names.end());
        for (const std::string &n : names)
            if (const int rc = walk(path + "/" + n)) return rc;
        return 0;
    }

    // What the child saw goes back to the test process on standard output.
    static void put(std::string &out, const std::string &s) {
        const std::uint64_t n = s.size();
        out.append(reinterpret_cast<const char *>(&n), sizeof n);
        out += s;
    }
    static std::string get(const std::string &in, std::size_t &at) {
        std::uint64_t n = 0;
        std::memcpy(&n, in.data() + at, sizeof n);
        at += sizeof n;
        std::string s = in.substr(at, n);
        at += n;
        return s;
    }

    int save() {
        binds_ = binds_below();
        for (const Bind &b : binds_)
            if (b.source.empty()) return 11;  // no bind of a directory seen elsewhere
        if (const int rc = unmount_all(binds_)) return rc;
        for (const std::string &p : paths_)
            if (const int rc = walk(p)) return rc;
        if (const int rc = mount_all()) return rc;
        std::string out;
        for (const Bind &b : binds_) {
            put(out, "b");
            put(out, b.source);
            put(out, b.target);
        }
        for (const Entry &e : entries_) {
            put(out, "e");
            put(out, e.path);
            put(out, std::string(reinterpret_cast<const char *>(&e.st), sizeof e.st));
            put(out, e.data);
            put(out, e.kept);
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        return 0;
    }

    void read_saved(const std::string &out) {
        for (std::size_t at = 0; at < out.size();) {
            const std::string kind = get(out, at);
            if (kind == "b") {
                Bind b;
                b.source = get(out, at);
                b.target = get(out, at);
                binds_.push_back(b);
            } else {
                Entry e;
                e.path = get(out, at);
                const std::string st = get(out, at);
                std::memcpy(&e.st, st.data(), sizeof e.st);
                e.data = get(out, at);
                e.kept = get(out, at);
                entries_.push_back(e);
            }
        }
    }

    static int remove_one(const char *path, const struct stat *, int type, struct FTW *) {
        return (type == FTW_DP ? ::rmdir(path) : ::unlink(path)) == 0 ? 0 : -1;
    }

    // Everything at and below the path goes; a directory that is a mount
    // point (a volume) stays, emptied.
    static int clear(const std::string &path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : 40;
        if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 ? 0 : 41;
        DIR *d = ::opendir(path.c_str());
        if (!d) return 42;
        std::vector<std::string> names;
        while (const struct dirent *de = ::readdir(d))
            if (std::strcmp(de->d_name, ".") && std::strcmp(de->d_name, "..")) names.push_back(de->d_name);
        ::closedir(d);
        for (const std::string &n : names)
            if (::nftw((path + "/" + n).c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS) != 0) return 43;
        return 0;
    }

    static int lay(const Entry &e) {
        const mode_t mode = e.st.st_mode & 07777;
        if (S_ISDIR(e.st.st_mode)) {
            if (::mkdir(e.path.c_str(), mode) != 0 && errno != EEXIST) return 50;
        } else if (S_ISLNK(e.st.st_mode)) {
            if (::symlink(e.data.c_str(), e.path.c_str()) != 0) return 51;
        } else if (!e.kept.empty()) {
            if (::link(e.kept.c_str(), e.path.c_str()) != 0) return 52;
            std::string now;
            // Written in place while away: its bytes go back into it.
            if (!read_whole(e.path, now)) return 53;
            if (now != e.data && !write_whole(e.path, e.data, O_WRONLY | O_TRUNC, mode)) return 54;
        } else if (!write_whole(e.path, e.data, O_WRONLY | O_CREAT | O_EXCL, mode)) {
            return 55;
        }
        if (::lchown(e.path.c_str(), e.st.st_uid, e.st.st_gid) != 0) return 56;
        if (!S_ISLNK(e.st.st_mode) && ::chmod(e.path.c_str(), mode) != 0) return 57;
        return 0;
    }

    static bool write_whole(const std::string &path, const std::string &data, int flags, mode_t mode) {
        const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) return false;
        bool ok = true;
        for (std::size_t done = 0; ok && done < data.size();) {
            const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
            ok = n > 0;
            if (ok) done += static_cast<std::size_t>(n);
        }
        return ::close(fd) == 0 && ok;
    }

    int lay_back() const {
        if (const int rc = unmount_all(binds_below())) return rc;
        for (const std::string &p : paths_)
            if (const int rc = clear(p)) return rc;
        for (const Entry &e : entries_)
            if (const int rc = lay(e)) return rc;
        // Times last, children before their directory, whose time each
        // entry laid in it moved.
        for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
            const struct timespec times[2] = {e->st.st_atim, e->st.st_mtim};
            if (::utimensat(AT_FDCWD, e->path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return 60;
        }
        return mount_all();
    }

    Sandbox &sb_;
    std::vector<std::string> paths_, keep_;
    std::vector<Entry> entries_;
    std::vector<Bind> binds_;
    bool saved_ = false;
};

}  // namespace kest::appliance
