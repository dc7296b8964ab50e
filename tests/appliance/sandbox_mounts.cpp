// The sandbox's mounts: tmpfs volumes, loop-backed images (ext2, ext4 or
// raw) and the disks that outlive a sandbox, files laid over /proc and
// /proc/sys/kernel, and ptys.
#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "sandbox.hpp"
#include "sandbox_impl.hpp"

namespace kest::appliance {

using namespace detail;

namespace {

// One byte carrying one descriptor, set up alike for both directions.
struct FdMessage {
    // The control buffer is aligned for cmsghdr and sized by CMSG_SPACE for exactly one int, so a
    // single SCM_RIGHTS descriptor fits and CMSG_FIRSTHDR finds its header at the start.
    char byte = 0;
    struct iovec iov {&byte, 1};
    alignas(struct cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr msg {};
    // Points msg at the one-byte iovec and at the control buffer. Copying is deleted because a
    // copy's msg would still point into the original's byte and space.
    FdMessage() {
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = space;
        msg.msg_controllen = sizeof space;
    }
    FdMessage(const FdMessage &) = delete;
    FdMessage &operator=(const FdMessage &) = delete;
};

// Sends one data byte with fd attached as SCM_RIGHTS, and reports success only when sendmsg says
// that single byte went. MSG_NOSIGNAL turns a closed peer into an error return rather than
// SIGPIPE.
bool send_fd(int sock, int fd) {
    FdMessage m;
    struct cmsghdr *c = CMSG_FIRSTHDR(&m.msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return ::sendmsg(sock, &m.msg, MSG_NOSIGNAL) == 1;
}

// Retries recvmsg on EINTR. It returns -1 unless exactly one byte arrived with an SCM_RIGHTS
// header, so end of stream (n == 0) gives -1. MSG_CMSG_CLOEXEC marks the received descriptor
// close-on-exec.
int receive_fd(int sock) {
    FdMessage m;
    ssize_t n;
    while ((n = ::recvmsg(sock, &m.msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    struct cmsghdr *c = n == 1 ? CMSG_FIRSTHDR(&m.msg) : nullptr;
    if (!c || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) return -1;
    int fd;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

}  // namespace

// Identifies an open file by device and inode. A failed fstat yields a value-initialized FileId.
FileId file_id(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    return {st.st_dev, st.st_ino};
}

// Asks the loop driver which file backs the device. lo_device and lo_inode are cast to the stat
// types, so the result compares directly with file_id of the image descriptor. Gives nullopt when
// the ioctl fails.
std::optional<FileId> detail::loop_backing_fd(int loop_fd) {
    struct loop_info64 info {};
    if (::ioctl(loop_fd, LOOP_GET_STATUS64, &info) != 0) return std::nullopt;
    return FileId{static_cast<dev_t>(info.lo_device), static_cast<ino_t>(info.lo_inode)};
}

// Performs the same lookup from a host device path, opened read-only just for the query. Gives
// nullopt when the path cannot be opened or queried.
std::optional<FileId> loop_backing(const std::string &host_device) {
    const int fd = ::open(host_device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto id = loop_backing_fd(fd);
    ::close(fd);
    return id;
}

// The mount runs inside the sandbox through enter, and the lambda returns errno so the reason
// reaches fail. For example, bytes 1048576 gives the options "mode=0755,size=1048576".
void Sandbox::tmpfs(const std::string &path, std::size_t bytes) {
    mkdir(path);
    std::string opts = "mode=0755,size=" + std::to_string(bytes);
    auto [rc, msg] = impl_->enter(true, [&](int) {
        return ::mount("tmpfs", path.c_str(), "tmpfs", 0, opts.c_str()) == 0 ? 0 : errno;
    });
    if (rc != 0) {
        errno = rc;
        fail("mount tmpfs at " + path);
    }
}

namespace {

// A file of `bytes` at path (the caller's own name), formatted ext2 (or
// with the given mkfs).
void make_ext2_image(const std::string &path, std::size_t bytes, const std::string &mkfs = "mkfs.ext2 -b 1024") {
    {
        // O_TRUNC followed by ftruncate leaves a sparse file of exactly bytes, even when a file
        // already sat at path.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) fail("create image");
        ::close(fd);
    }
    // The path is single-quoted for the shell. -F formats a regular file without asking, and -q
    // with the redirections keeps mkfs quiet. Any nonzero status, including a missing mkfs, fails
    // with errno cleared so no stale reason is shown.
    std::string cmd = "/sbin/" + mkfs + " -q -F '" + path + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        errno = 0;
        fail(mkfs + " failed");
    }
}

}  // namespace

// Takes TMPDIR, or /tmp when it is unset or empty. The mkostemp descriptor is closed and
// formatting works by path. On failure the file is unlinked before rethrowing, since a constructor
// that throws gets no destructor call.
DiskImage::DiskImage(std::size_t bytes) {
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kest-disk.XXXXXX";
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) fail("mkostemp " + tmpl);
    ::close(fd);
    path_ = tmpl;
    try {
        make_ext2_image(path_, bytes);
    } catch (...) {
        ::unlink(path_.c_str());
        throw;
    }
}

DiskImage::~DiskImage() { ::unlink(path_.c_str()); }

// Images are numbered by the count of loops attached so far: images/0.img first, then 1.img. Each
// name stays new because attach appends to loops.
std::string Sandbox::ext2(const std::string &device, std::size_t bytes) {
    std::string host_image = impl_->keeper_path("/images/" + std::to_string(impl_->loops.size()) + ".img");
    make_ext2_image(host_image, bytes);
    return impl_->attach(device, host_image);
}

// attach pushes its record last, so back() is this image's loop. Setting fs to ext4 makes
// mount_image and with_image mount it with that type.
std::string Sandbox::ext4(const std::string &device, std::size_t bytes) {
    std::string host_image = impl_->keeper_path("/images/" + std::to_string(impl_->loops.size()) + ".img");
    make_ext2_image(host_image, bytes, "mkfs.ext4");
    std::string host = impl_->attach(device, host_image);
    impl_->loops.back().fs = "ext4";
    return host;
}

// Attaches the DiskImage's existing file without formatting it, so whatever an earlier sandbox
// wrote to it is still there.
std::string Sandbox::ext2(const std::string &device, const DiskImage &disk) {
    return impl_->attach(device, disk.path());
}

// The filesystem type comes from the loop record. loop_for fails when nothing was attached at
// device.
void Sandbox::mount_image(const std::string &device, const std::string &path) {
    const std::string fs = impl_->loop_for(device).fs;
    mkdir(path);
    auto [rc, msg] = impl_->enter(true, [&](int) {
        return ::mount(device.c_str(), path.c_str(), fs.c_str(), 0, nullptr) == 0 ? 0 : errno;
    });
    if (rc != 0) {
        errno = rc;
        fail("mount " + device + " at " + path);
    }
}

// Opens the image and loop-control, binds the image to a loop device with LOOP_CONFIGURE, and
// records the binding in loops. It then makes a block node at device inside the sandbox and
// returns the host path /dev/loopN.
std::string Sandbox::Impl::attach(const std::string &device, const std::string &host_image) {
    int img = ::open(host_image.c_str(), O_RDWR | O_CLOEXEC);
    int ctlfd = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (img < 0 || ctlfd < 0) fail("open loop-control");
    Impl::Loop loop;
    loop.device = device;
    // Every test asking at once is handed the same free index, and one that
    // another test has just let go may refuse (EBUSY) for a while: after a
    // refusal the next try asks for a device nobody has yet (LOOP_CTL_ADD
    // with -1 takes the next unused index), and later tries wait a little.
    for (int attempt = 0; attempt < 200 && loop.fd < 0; ++attempt) {
        // Attempts 0 to 3 do not wait. From attempt 4 each waits attempt milliseconds, capped at
        // 20 (4, 5, ... 20, 20), so all 200 tries span about 3.8 s of sleep.
        if (attempt >= 4) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(attempt, 20)));
        // Even attempts ask for a free index and odd ones add a new device. A failing GET_FREE is
        // fatal, while a failing ADD simply moves on to the next attempt.
        int n = attempt % 2 == 0 ? ::ioctl(ctlfd, LOOP_CTL_GET_FREE) : ::ioctl(ctlfd, LOOP_CTL_ADD, -1L);
        if (n < 0 && attempt % 2 == 0) fail("LOOP_CTL_GET_FREE");
        if (n < 0) continue;
        std::string dev = "/dev/loop" + std::to_string(n);
        int fd = ::open(dev.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;  // its node is not there yet
        struct loop_config cfg {};
        cfg.fd = static_cast<unsigned>(img);
        // With LO_FLAGS_AUTOCLEAR the kernel detaches the device once its last user closes it.
        cfg.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        // LOOP_CONFIGURE binds the file and sets its status in one ioctl. It fails when another
        // process has already bound this index.
        if (::ioctl(fd, LOOP_CONFIGURE, &cfg) == 0) {
            loop.fd = fd;
            loop.index = n;
            loop.host = dev;
        } else {
            ::close(fd);  // another test took it first
        }
    }
    ::close(ctlfd);
    if (loop.fd < 0) {
        ::close(img);
        fail("no free loop device");
    }
    // The image descriptor stays open in the record. image_id is the same device and inode pair
    // that loop_backing reports for this device.
    loop.image = img;
    loop.image_id = file_id(img);
    // The loop descriptor's st_rdev supplies the major and minor numbers for the node made in the
    // sandbox.
    struct stat st;
    ::fstat(loop.fd, &st);
    // The loop is recorded before mknod, so it stays in loops even when the node cannot be made.
    loops.push_back(loop);
    // parent_fd gives the sandbox directory that holds the node, and mknodat creates a 0660 block
    // device there under the leaf name.
    int dir = parent_fd(device, true);
    int rc = ::mknodat(dir, leaf_of(device).c_str(), S_IFBLK | 0660, st.st_rdev);
    ::close(dir);
    if (rc != 0) fail("mknod " + device + " in sandbox");
    return loop.host;
}

// Searches linearly, so for a device attached twice the first record wins. When nothing matches it
// fails with errno cleared.
Sandbox::Impl::Loop &Sandbox::Impl::loop_for(const std::string &device) {
    for (auto &l : loops)
        if (l.device == device) return l;
    errno = 0;
    fail("no image at " + device);
}

// The const overload reuses the mutable search and hands back a const reference.
const Sandbox::Impl::Loop &Sandbox::Impl::loop_for(const std::string &device) const {
    return const_cast<Impl *>(this)->loop_for(device);
}

// Mounts the image read-write in a child. Parent directories are created with errors ignored, and
// open then reports any real problem. Return codes: 2 when open fails, 3 when writing or fchmod
// fails, 100 when the mount fails.
void Sandbox::image_write(const std::string &device, const std::string &path,
                          const std::string &content, mode_t mode) {
    const auto &loop = impl_->loop_for(device);
    auto [rc, msg] = impl_->with_image(loop.host, false,
                                [&](const std::string &mnt, int) {
                                    std::filesystem::path p = mnt + "/" + trim_slashes(path);
                                    std::error_code ec;
                                    std::filesystem::create_directories(p.parent_path(), ec);
                                    // fchmod follows the write because open's mode is reduced by
                                    // the umask and ignored for a file that already exists.
                                    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
                                    if (fd < 0) return 2;
                                    bool ok = kest::write_whole(fd, content.data(), content.size()) &&
                                              ::fchmod(fd, mode) == 0;
                                    ::close(fd);
                                    return ok ? 0 : 3;
                                });
    if (rc != 0) {
        errno = 0;
        fail("image_write " + path + " on " + device + " failed (" + std::to_string(rc) + ")");
    }
}

std::string Sandbox::image_read(const std::string &device, const std::string &path) const {
    const auto &loop = impl_->loop_for(device);
    // The file's descriptor comes back rather than its bytes through a
    // pipe, whose 64 KB turns cost a wake-up each; the inspection mount is
    // detached at once and goes with that descriptor.
    int sock[2];
    // The child sends on sock[1] and the parent receives on sock[0] while the child is still
    // running, through with_image's meanwhile callback.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock) != 0) fail("socketpair");
    std::string data;
    bool got = false;
    const int rc = impl_->with_image(
                           loop.host, true,
                           [&](const std::string &mnt, int) {
                               const std::string p = mnt + "/" + trim_slashes(path);
                               const int file = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
                               if (file < 0) return 2;
                               // The child's own descriptor is closed after sending, because the
                               // copy in flight keeps the file open for the receiver.
                               const bool sent = send_fd(sock[1], file);
                               ::close(file);
                               ::umount2(mnt.c_str(), MNT_DETACH);
                               return sent ? 0 : 3;
                           },
                           [&] {
                               close_fd(sock[1]);  // the child's copy alone: its end is the end
                               // If the child ends without sending, its closed end yields end of
                               // stream and receive_fd returns -1, so got stays false.
                               const int fd = receive_fd(sock[0]);
                               if (fd < 0) return;
                               data = read_all_fd(fd);
                               ::close(fd);
                               got = true;
                           })
                       .first;
    close_fd(sock[0]);
    close_fd(sock[1]);
    // Both conditions are needed: rc 0 without a received descriptor still fails.
    if (rc != 0 || !got) {
        errno = 0;
        fail("image_read " + path + " on " + device + " failed (" + std::to_string(rc) + ")");
    }
    return data;
}

// lstat counts a dangling symlink as existing. 1 means absent, while 100 (mount failed) or any
// code above 1 throws.
bool Sandbox::image_exists(const std::string &device, const std::string &path) const {
    const auto &loop = impl_->loop_for(device);
    auto [rc, data] = impl_->with_image(loop.host, true,
                                 [&](const std::string &mnt, int) {
                                     struct stat st;
                                     std::string p = mnt + "/" + trim_slashes(path);
                                     return ::lstat(p.c_str(), &st) == 0 ? 0 : 1;
                                 });
    if (rc > 1) {
        errno = 0;
        fail("cannot mount " + device);
    }
    return rc == 0;
}

std::vector<std::string> Sandbox::image_list(const std::string &device, const std::string &dir) const {
    const auto &loop = impl_->loop_for(device);
    // The child writes each name with a newline to out, and with_image returns those bytes as
    // data.
    auto [rc, data] = impl_->with_image(loop.host, true, [&](const std::string &mnt, int out) {
        DIR *d = ::opendir((mnt + "/" + trim_slashes(dir)).c_str());
        if (!d) return 2;
        bool ok = true;
        while (struct dirent *e = ::readdir(d)) {
            std::string n = e->d_name;
            // Once a write fails, ok stays false and the && skips all later writes.
            if (n != "." && n != "..") ok = ok && kest::write_whole(out, (n + '\n').data(), n.size() + 1);
        }
        ::closedir(d);
        return ok ? 0 : 3;
    });
    if (rc != 0) {
        errno = 0;
        fail("image_list " + dir + " on " + device + " failed (" + std::to_string(rc) + ")");
    }
    std::vector<std::string> names;
    std::stringstream ss(data);
    for (std::string n; std::getline(ss, n);) names.push_back(n);
    // Sorted because readdir order depends on the filesystem.
    std::sort(names.begin(), names.end());
    return names;
}

// Mounts host_dev at a fresh directory in a child entered through enter, runs op on it, and
// unmounts. Returns enter's code and output. 100 marks a failed mount, apart from op's own small
// codes.
std::pair<int, std::string> Sandbox::Impl::with_image(
    const std::string &host_dev, bool readonly,
    const std::function<int(const std::string &, int)> &op, const std::function<void()> &meanwhile) const {
    // inspect_seq++ gives every call its own directory: base/inspect/0, then base/inspect/1, and
    // so on.
    std::string mnt = base + "/inspect/" + std::to_string(inspect_seq++);
    std::string fs = "ext2";
    // Defaults to ext2. A loop whose host path matches supplies its fs, with the last match
    // winning.
    for (const auto &l : loops)
        if (l.host == host_dev) fs = l.fs;
    return enter(false, [&](int out) {
        ::mkdir(mnt.c_str(), 0755);
        if (::mount(host_dev.c_str(), mnt.c_str(), fs.c_str(), readonly ? MS_RDONLY : 0, nullptr) != 0)
            return 100;
        int rc = op(mnt, out);
        ::umount2(mnt.c_str(), 0);
        return rc;
    }, meanwhile);
}

// The first call lays a tmpfs over /proc/sys/kernel and sets kernel_dir, so later calls only write
// the file.
void Sandbox::kernel_file(const std::string &name, const std::string &content) {
    Impl &m = *impl_;
    if (!m.kernel_dir) {
        // A tmpfs over /proc/sys/kernel, with copies of the host's common files.
        auto [rc, msg] = m.enter(true, [](int) {
            // The host's files are read before the mount hides them. A file that cannot be read
            // leaves in false and is left out of keep.
            std::map<std::string, std::string> keep;
            for (const char *f : {"hostname", "domainname", "osrelease", "ostype", "version",
                                  "pid_max", "ngroups_max", "shmmax", "sem"}) {
                std::ifstream in(std::string("/proc/sys/kernel/") + f);
                std::ostringstream ss;
                ss << in.rdbuf();
                if (in) keep[f] = ss.str();
            }
            if (::mount("tmpfs", "/proc/sys/kernel", "tmpfs", 0, "mode=0555,size=1m") != 0)
                return 1;
            for (const auto &[f, text] : keep) {
                // Copied back into the tmpfs, so programs still find these common files alongside
                // the one being written.
                std::ofstream out(std::string("/proc/sys/kernel/") + f);
                out << text;
            }
            return 0;
        });
        if (rc != 0) {
            errno = 0;
            fail("cannot mount over /proc/sys/kernel");
        }
        m.kernel_dir = true;
    }
    write("/proc/sys/kernel/" + name, content, 0644);
}

// The same as the other tmpfs overload, except that source becomes the mount's source name instead
// of "tmpfs".
void Sandbox::tmpfs(const std::string &path, std::size_t bytes, const std::string &source) {
    mkdir(path);
    std::string opts = "mode=0755,size=" + std::to_string(bytes);
    auto [rc, msg] = impl_->enter(true, [&](int) {
        return ::mount(source.c_str(), path.c_str(), "tmpfs", 0, opts.c_str()) == 0 ? 0 : errno;
    });
    if (rc != 0) {
        errno = rc;
        fail("mount tmpfs " + source + " at " + path);
    }
}

// Leaves the image unformatted and writes each block at its offset. A block must fit: with bytes
// 4096, 100 bytes at offset 4000 end at 4100 and fail.
std::string Sandbox::raw_image(const std::string &device, std::size_t bytes,
                               const std::vector<ImageBlock> &blocks) {
    std::string host_image = impl_->keeper_path("/images/" + std::to_string(impl_->loops.size()) + ".img");
    int fd = ::open(host_image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) fail("create image");
    for (const auto &b : blocks) {
        if (b.offset + b.bytes.size() > bytes ||
            ::pwrite(fd, b.bytes.data(), b.bytes.size(), static_cast<off_t>(b.offset)) !=
                static_cast<ssize_t>(b.bytes.size())) {
            ::close(fd);
            fail("write image block");
        }
    }
    ::close(fd);
    return impl_->attach(device, host_image);
}

// The fixture is written read-only under /.kest-proc and bind-mounted over /proc/name. A bind
// mount needs its target to exist, so name must already be present in /proc.
void Sandbox::proc_file(const std::string &name, const std::string &content) {
    const std::string fixture = "/.kest-proc/" + name;
    write(fixture, content, 0444);
    const std::string target = "/proc/" + name;
    auto [rc, msg] = impl_->enter(true, [&](int) {
        return ::mount(fixture.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0 ? 0 : errno;
    });
    if (rc != 0) {
        errno = rc;
        fail("bind " + fixture + " over " + target);
    }
}

int Sandbox::pty(const std::string &path) {
    Impl &m = *impl_;
    // O_NOCTTY keeps the master from becoming this process's controlling terminal. The master is
    // kept in ptys and also returned to the caller.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) fail("posix_openpt");
    std::string slave = ::ptsname(master);
    m.ptys.push_back(master);
    // The empty file at path serves as the mount point for the slave.
    write(path, "", 0666);
    auto [rc, msg] = m.enter(false, [&](int) {
        int target = open_in_root(
            ::open((m.base + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), path, O_PATH);
        if (target < 0) return 1;
        // Mounting onto /proc/self/fd/N targets the file the O_PATH descriptor already resolved
        // under the sandbox root, rather than a path looked up again.
        std::string via = "/proc/self/fd/" + std::to_string(target);
        return ::mount(slave.c_str(), via.c_str(), nullptr, MS_BIND, nullptr) == 0 ? 0 : 2;
    });
    if (rc != 0) {
        errno = 0;
        fail("cannot bind the pty at " + path);
    }
    return master;
}

}  // namespace kest::appliance
