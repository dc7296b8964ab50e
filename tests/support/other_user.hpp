// A second, unprivileged local user (uid 65534) inside a sandbox call: what
// such a user can do to root's shared state under /tmp.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrun.hpp"

namespace kest::test {

inline constexpr uid_t kOtherUser = 65534;

// Drops every privilege for good: no way back to root.
inline bool become_other_user() {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
           ::setresuid(kOtherUser, kOtherUser, kOtherUser) == 0;
}

// A share's own user: uid 1025 in the group users (100) and no other, for
// good. What such a user writes in their share is theirs to change.
inline constexpr uid_t kShareUser = 1025;
inline constexpr gid_t kUsersGroup = 100;
inline bool become_share_user() {
    const gid_t users = kUsersGroup;
    return ::setgroups(1, &users) == 0 && ::setresgid(users, users, users) == 0 &&
           ::setresuid(kShareUser, kShareUser, kShareUser) == 0;
}

// fn's result in a child that became someone else with become; -1 when it
// could not drop root or did not exit.
inline int as_user(bool (*become)(), const std::function<int()> &fn) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) kest::exit_child(become() ? fn() & 0xff : 255);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
}

// fn's result in a child of uid 65534.
inline int as_other_user(const std::function<int()> &fn) { return as_user(become_other_user, fn); }
// fn's result in a child of the share user.
inline int as_share_user(const std::function<int()> &fn) { return as_user(become_share_user, fn); }

// A process of uid 65534 that runs take() and then holds whatever it took
// (descriptors, locks, semaphores) until release() or destruction.
class OtherUserHolder {
public:
    explicit OtherUserHolder(const std::function<int()> &take) {
        int ready[2], go[2];
        if (::pipe(ready) != 0) return;
        if (::pipe(go) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            const char result = static_cast<char>(become_other_user() ? take() : 255);
            if (::write(ready[1], &result, 1) != 1) kest::exit_child(1);
            char c;
            while (::read(go[0], &c, 1) > 0) {
            }
            kest::exit_child(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        go_ = go[1];
        char result = -1;
        if (pid_ > 0 && ::read(ready[0], &result, 1) == 1) result_ = result;
        ::close(ready[0]);
    }
    ~OtherUserHolder() { release(); }
    OtherUserHolder(const OtherUserHolder &) = delete;
    OtherUserHolder &operator=(const OtherUserHolder &) = delete;

    // take()'s result (its low byte), or -1 when it never ran.
    int result() const { return result_; }
    void release() {
        if (go_ >= 0) ::close(go_);
        go_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    int result_ = -1;
};

// Runs work() in a root child whose pid is public before it starts, as a
// daemon's is: plant(pid) runs as uid 65534 first (directories at the names
// that pid's temporaries would take, say). work()'s result (low byte), or -1
// when the plant failed or the child did not exit.
inline int as_root_after_plant(const std::function<bool(pid_t)> &plant, const std::function<int()> &work) {
    int go[2];
    if (::pipe(go) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::close(go[1]);
        char c;
        kest::exit_child(::read(go[0], &c, 1) == 1 ? work() & 0xff : 255);
    }
    ::close(go[0]);
    const bool planted = as_other_user([&] { return plant(pid) ? 0 : 1; }) == 0;
    if (planted && ::write(go[1], "g", 1) != 1) return -1;
    ::close(go[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (!planted || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
}

// As the user: a directory at each path, with a file of theirs inside so
// that nobody but them can remove it.
inline bool plant_dirs(const std::vector<std::string> &paths) {
    for (const std::string &p : paths) {
        if (::mkdir(p.c_str(), 0755) != 0) return false;
        const int fd = ::open((p + "/theirs").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return false;
        ::close(fd);
    }
    return true;
}

// What another user may leave at a fixed name root reads.
enum class Plant {
    kFifo,             // the user's FIFO: a blocking open would hang root
    kLink,             // the user's link to a good file of root's
    kTheirs,           // the user's regular file
    kWritableByAll,    // root's file, mode 0666
    kWritableByGroup,  // root's file, mode 0664
};

struct PlantCase {
    const char *what;
    Plant plant;
};
inline constexpr PlantCase kPlants[] = {
    {"a FIFO of the user's", Plant::kFifo},
    {"a link of the user's", Plant::kLink},
    {"a file of the user's", Plant::kTheirs},
    {"root's file anyone may write", Plant::kWritableByAll},
    {"root's file the group may write", Plant::kWritableByGroup},
};

// Runs as root inside a sandbox call: leaves p at path, holding content
// (what a good file would hold) where it is a file. False when it could
// not. Removes whatever was at path (and at "<path>.real") first.
inline bool plant_at(const std::string &path, Plant p, const std::string &content) {
    const std::string real = path + ".real";
    ::unlink(path.c_str());
    ::unlink(real.c_str());
    const auto put = [&content](const std::string &at, mode_t mode) {
        const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
        if (fd < 0) return false;
        const bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
                        ::fchmod(fd, mode) == 0;
        ::close(fd);
        return ok;
    };
    switch (p) {
    case Plant::kFifo:
        return as_other_user([&] { return ::mkfifo(path.c_str(), 0666) == 0 ? 0 : 1; }) == 0;
    case Plant::kLink:
        return put(real, 0644) && as_other_user([&] { return ::symlink(real.c_str(), path.c_str()) == 0 ? 0 : 1; }) == 0;
    case Plant::kTheirs:
        return as_other_user([&] { return put(path, 0644) ? 0 : 1; }) == 0;
    case Plant::kWritableByAll:
        return put(path, 0666);
    case Plant::kWritableByGroup:
        return put(path, 0664);
    }
    return false;
}

// Whether root holds an exclusive lock alone, whatever the other user did
// first: a second root process, forked before `take` runs, tries the lock
// with `try_take` once `take` holds it and must be refused.
inline bool held_alone(const std::function<bool()> &take, const std::function<bool()> &try_take) {
    int go[2];
    if (::pipe(go) != 0) return false;
    const pid_t other = ::fork();
    if (other < 0) return false;
    if (other == 0) {
        ::close(go[1]);
        char ch;
        if (::read(go[0], &ch, 1) != 1) kest::exit_child(2);
        kest::exit_child(try_take() ? 1 : 0);
    }
    ::close(go[0]);
    // Without the lock the second is not asked: the pipe's end lets it go.
    const bool asked = take() && ::write(go[1], "g", 1) == 1;
    ::close(go[1]);
    int status = 0;
    const bool refused = ::waitpid(other, &status, 0) == other && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return asked && refused;
}

}  // namespace kest::test
