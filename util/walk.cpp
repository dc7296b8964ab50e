#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "kestwalk.hpp"

namespace kest::tree {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// A folder on the way down: what it is, the entries still to visit, and
// the length of the walk's path before its name was added.
struct Level {
    std::string name;
    struct stat st;
    std::vector<Entry> entries;
    std::size_t at = 0;
    std::size_t above = 0;
};

int fail(int err) {
    errno = err;
    return -1;
}

class Walker {
public:
    Walker(Visitor &v, const WalkOptions &o, int top) : v_(v), o_(o), top_(top) {}

    int run(const char *name) {
        UniqueFd fd(::openat(top_, name, kDirFlags));
        struct stat st;
        if (!fd || ::fstat(fd.get(), &st) != 0) return -1;
        dev_ = st.st_dev;
        Level l{name, st, {}, 0, 0};
        const int rc = descend(std::move(fd), top_, std::move(l));
        if (rc <= 0) return rc;
        while (!stack_.empty()) {
            const int r = stack_.back().at < stack_.back().entries.size() ? step() : up();
            if (r < 0) return -1;
        }
        return 0;
    }

private:
    // enter for the folder held as fd; once it says go, its entries are
    // read and it becomes the folder the walk is at. 1 when entered, 0
    // when left out, -1 on a failure.
    int descend(UniqueFd fd, int parent, Level l) {
        l.above = path_.size();
        if (!stack_.empty()) {
            if (!path_.empty()) path_ += '/';
            path_ += l.name;
        }
        const Next n = v_.enter(Folder{fd.get(), parent, l.st, l.name, path_, stack_.size()});
        if (n != Next::kGo) {
            path_.resize(l.above);
            return n == Next::kStop ? fail(ECANCELED) : 0;
        }
        if (!list(fd.get(), l.entries)) return -1;
        v_.listed(Folder{fd.get(), parent, l.st, l.name, path_, stack_.size()}, l.entries);
        stack_.push_back(std::move(l));
        cur_ = std::move(fd);
        return 1;
    }

    // The next entry of the folder the walk is at.
    int step() {
        Level &l = stack_.back();
        Entry e = std::move(l.entries[l.at++]);
        const Folder here{cur_.get(), -1, l.st, l.name, path_, stack_.size() - 1};
        if (e.type != DT_DIR) return visited(v_.entry(here, e));
        // As the toolkit opens a name: a mount a user made is refused before
        // it is asked anything.
        UniqueFd sub(open_name(cur_.get(), l.st, e.name.c_str(), kDirFlags));
        struct stat st;
        if (!sub) {
            const int err = errno;
            // No longer a folder (a link put in its place, say): an entry.
            if ((err == ENOTDIR || err == ELOOP) && ::fstatat(cur_.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                e.type = static_cast<unsigned char>(IFTODT(st.st_mode));
                return visited(v_.entry(here, e));
            }
            return refuse(here, e, err);
        }
        if (::fstat(sub.get(), &st) != 0) return refuse(here, e, errno);
        if (st.st_dev != dev_ && !o_.cross_devices) return refuse(here, e, EXDEV);
        const std::size_t len = path_.size() + (path_.empty() ? 0 : 1) + e.name.size();
        if (len > o_.max_path || stack_.size() > o_.max_depth) return refuse(here, e, ENAMETOOLONG);
        return descend(std::move(sub), cur_.get(), Level{std::move(e.name), st, {}, 0, 0}) < 0 ? -1 : 0;
    }

    // leave for the folder whose entries are done, and back to its parent,
    // which must still be the folder the walk came from.
    int up() {
        Level &l = stack_.back();
        UniqueFd parent;
        if (stack_.size() > 1) {
            parent.reset(::openat(cur_.get(), "..", kDirFlags));
            struct stat st;
            if (!parent || ::fstat(parent.get(), &st) != 0) return -1;
            if (!same_file(st, stack_[stack_.size() - 2].st)) return fail(ESTALE);
        }
        const Next n = v_.leave(Folder{cur_.get(), parent ? parent.get() : top_, l.st, l.name, path_, stack_.size() - 1});
        path_.resize(l.above);
        stack_.pop_back();
        cur_ = std::move(parent);
        return n == Next::kStop ? fail(ECANCELED) : 0;
    }

    int visited(Next n) { return n == Next::kStop ? fail(ECANCELED) : 0; }
    int refuse(const Folder &at, const Entry &e, int err) {
        return v_.refused(at, e, err) == Next::kStop ? fail(err) : 0;
    }

    Visitor &v_;
    const WalkOptions &o_;
    int top_;
    dev_t dev_ = 0;
    UniqueFd cur_;
    std::vector<Level> stack_;
    std::string path_;
};

}  // namespace

int walk(int parent, const char *name, Visitor &v, const WalkOptions &opt) {
    Walker w(v, opt, parent);
    return w.run(name);
}

}  // namespace kest::tree
