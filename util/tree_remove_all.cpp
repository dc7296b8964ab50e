#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kesttree.hpp"
#include "kestwalk.hpp"

namespace kest::tree {
namespace {

// Everything but folders is unlinked as it is met (a link goes as a link);
// a folder goes once emptied, from the parent the walk climbed back to.
class Remover final : public Visitor {
public:
    explicit Remover(const struct stat &was) : was_(was) {}
    Next enter(const Folder &f) override {
        if (f.depth == 0 && !same_file(f.st, was_)) {
            note(ESTALE);
            return Next::kStop;
        }
        return Next::kGo;
    }
    Next entry(const Folder &at, const Entry &e) override {
        if (::unlinkat(at.fd, e.name.c_str(), 0) != 0 && errno != ENOENT) note(errno);
        return Next::kGo;
    }
    Next leave(const Folder &f) override {
        // The top goes only once all below it went, and only while it is
        // still the entry the caller looked at.
        if (f.depth > 0 && remove_same(f.parent, f.name.c_str(), f.st) != 0 && errno != ENOENT) note(errno);
        return Next::kGo;
    }
    Next refused(const Folder &, const Entry &, int err) override {
        if (err != ENOENT) note(err);
        return Next::kGo;
    }
    int error() const { return err_; }

private:
    void note(int e) {
        if (!err_) err_ = e;
    }
    const struct stat &was_;
    int err_ = 0;
};

}  // namespace

int remove_all(int parent, const char *name, const struct stat &was) {
    struct stat now;
    if (::fstatat(parent, name, &now, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!same_file(now, was)) {
        errno = ESTALE;
        return -1;
    }
    if (!S_ISDIR(now.st_mode)) return remove_same(parent, name, was);
    Remover r(was);
    const int rc = walk(parent, name, r);
    if (rc != 0 && !r.error()) return -1;
    if (r.error()) {
        errno = r.error();
        return -1;
    }
    return remove_same(parent, name, was);
}

}  // namespace kest::tree
