// The sandbox root's files, written and read from the test process through
// a handle on the root that resolves every path inside it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "sandbox.hpp"
#include "sandbox_impl.hpp"

namespace kest::appliance {

using namespace detail;

// Returns an O_PATH descriptor on the directory that holds the path's leaf, resolved inside the
// root by open_in_root; with create, missing parents are made first (0755, owned by 0:0). The
// caller closes it, and a parent that cannot be opened throws.
int Sandbox::Impl::parent_fd(const std::string &path, bool create) const {
    std::string parent = parent_of(path);
    if (create) mkdirs(parent, 0755, 0, 0);
    int fd = open_in_root(root_fd, parent, O_PATH | O_DIRECTORY);
    if (fd < 0) fail("open " + parent + " in sandbox");
    return fd;
}

// Walks the components from the root, probing each prefix inside the root. A missing prefix is
// made through its parent's descriptor. Only the last component gets mode, uid and gid; the ones
// before it get 0755. For example, "/a/b/c" with only /a present makes /a/b 0755, then /a/b/c with
// mode. A last directory that already exists keeps its own mode and owner.
void Sandbox::Impl::mkdirs(const std::string &path, mode_t mode, uid_t uid, gid_t gid) const {
    std::string sofar;
    auto parts = components(path);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string next = sofar + "/" + parts[i];
        int fd = open_in_root(root_fd, next, O_PATH | O_DIRECTORY);
        if (fd < 0) {
            int dir = open_in_root(root_fd, sofar.empty() ? "/" : sofar, O_PATH | O_DIRECTORY);
            if (dir < 0) fail("open " + sofar + " in sandbox");
            bool last = i + 1 == parts.size();
            // The mode given to mkdirat is cut by the umask, so the exact mode is set again below,
            // but only when this call made the directory.
            int rc = ::mkdirat(dir, parts[i].c_str(), last ? mode : 0755);
            if (rc == 0 && last) {
                ::fchownat(dir, parts[i].c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
                int made = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (made >= 0) {
                    ::fchmod(made, mode);  // past the umask
                    ::close(made);
                }
            }
            ::close(dir);
            // EEXIST is accepted, so a name that exists by the time mkdirat runs does not throw
            // here.
            if (rc != 0 && errno != EEXIST) fail("mkdir " + next + " in sandbox");
        } else {
            ::close(fd);
        }
        sofar = next;
    }
}

// Creates the leaf, or truncates it, through its parent's descriptor; missing parents are made
// first. The open's mode is cut by the umask and counts only on creation, so fchmod afterwards
// sets the exact mode on new and existing files alike.
void Sandbox::write(const std::string &path, const std::string &content, mode_t mode, uid_t uid,
                    gid_t gid) {
    int dir = impl_->parent_fd(path, true);
    std::string leaf = leaf_of(path);
    // O_NOFOLLOW makes the open fail when the leaf is a symbolic link, instead of writing through
    // it.
    int fd = ::openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    ::close(dir);
    if (fd < 0) fail("create " + path + " in sandbox");
    // The chain stops at the first step that fails, so the error message names the path but not
    // the step.
    bool ok = kest::write_whole(fd, content.data(), content.size()) && ::fchown(fd, uid, gid) == 0 &&
              ::fchmod(fd, mode) == 0;
    ::close(fd);
    if (!ok) fail("write " + path + " in sandbox");
}

void Sandbox::mkdir(const std::string &path, mode_t mode, uid_t uid, gid_t gid) {
    impl_->mkdirs(path, mode, uid, gid);
}

void Sandbox::symlink(const std::string &target, const std::string &path) {
    int dir = impl_->parent_fd(path, true);
    // The target is stored as given, not resolved; an existing leaf makes symlinkat fail, and the
    // call throws.
    int rc = ::symlinkat(target.c_str(), dir, leaf_of(path).c_str());
    ::close(dir);
    if (rc != 0) fail("symlink " + path + " in sandbox");
}

void Sandbox::mknod(const std::string &path, mode_t mode, dev_t dev) {
    int dir = impl_->parent_fd(path, true);
    // The mode carries the file type (for example S_IFBLK or S_IFCHR) as well as the permissions,
    // which the umask cuts.
    int rc = ::mknodat(dir, leaf_of(path).c_str(), mode, dev);
    ::close(dir);
    if (rc != 0) fail("mknod " + path + " in sandbox");
}

void Sandbox::remove(const std::string &path) {
    int dir = impl_->parent_fd(path, false);
    std::string leaf = leaf_of(path);
    int rc = ::unlinkat(dir, leaf.c_str(), 0);
    // Unlinking a directory without flags fails with EISDIR on Linux, so the call retries with
    // AT_REMOVEDIR, which succeeds only when the directory is empty.
    if (rc != 0 && errno == EISDIR) rc = ::unlinkat(dir, leaf.c_str(), AT_REMOVEDIR);
    ::close(dir);
    if (rc != 0) fail("remove " + path + " in sandbox");
}

std::string Sandbox::read(const std::string &path) const {
    // Takes whatever has come in on /dev/log without waiting before it looks.
    impl_->drain_log(0);
    // Symbolic links, the leaf's included, are followed inside the root.
    int fd = open_in_root(impl_->root_fd, path, O_RDONLY);
    if (fd < 0) fail("read " + path + " in sandbox");
    std::string data = read_all_fd(fd);
    ::close(fd);
    return data;
}

bool Sandbox::exists(const std::string &path) const {
    impl_->drain_log(0);
    // Unlike lstat, a parent that cannot be opened means false, not an error.
    int dir = open_in_root(impl_->root_fd, parent_of(path), O_PATH | O_DIRECTORY);
    if (dir < 0) return false;
    struct stat st;
    // The leaf is not followed, so a dangling link still counts as existing.
    bool found = ::fstatat(dir, leaf_of(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(dir);
    return found;
}

struct stat Sandbox::lstat(const std::string &path) const {
    impl_->drain_log(0);
    int dir = impl_->parent_fd(path, false);
    struct stat st {};
    int rc = ::fstatat(dir, leaf_of(path).c_str(), &st, AT_SYMLINK_NOFOLLOW);
    ::close(dir);
    if (rc != 0) fail("lstat " + path + " in sandbox");
    return st;
}

std::vector<std::string> Sandbox::list(const std::string &dir) const {
    int fd = open_in_root(impl_->root_fd, dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) fail("open " + dir + " in sandbox");
    // fdopendir takes over fd, so closedir below closes it as well.
    DIR *d = ::fdopendir(fd);
    std::vector<std::string> names;
    while (struct dirent *e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    // Byte-wise order of the names, with "." and ".." left out.
    std::sort(names.begin(), names.end());
    return names;
}

std::string Sandbox::real_tool_aside(const std::string &host_path) {
    // For example, /usr/sbin/losetup becomes /.kest-real/losetup; two host tools with the same
    // leaf name overwrite each other.
    const std::string inside = "/.kest-real/" + leaf_of(host_path);
    write(inside, slurp(host_path), 0755);
    return inside;
}

}  // namespace kest::appliance
