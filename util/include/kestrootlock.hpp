// Exclusive locks between root's processes, one flock()ed file each in a
// directory only root may enter: unlike /tmp/lock, no other user can make,
// hold or replace one. Private to the project; never installed.
#pragma once

namespace kest {

// Where the lock files live (made 0700 by the first taker): beside the
// appliance's other run-time files, in /var/run (made 0755 when missing),
// which on Debian reaches /run through its link.
inline constexpr const char kRunDir[] = "/var/run";
inline constexpr const char kRootLockDir[] = "/var/run/kestlock";
// The lock every writer of /etc/crontab holds across its read and rename.
inline constexpr const char kCrontabLock[] = "crontab";
// The lock every writer of the NFS export files holds across its read and
// rename.
inline constexpr const char kExportsLock[] = "exports";

// The lock directory, opened (made when missing) and checked to be root's
// alone: a descriptor, or -1 with errno (EPERM when it is not root's alone).
int root_lock_dir_open() noexcept;

// Lock file <name> in it, opened read-write (made 0600 when missing, never
// followed) but not locked, for callers that take shared or non-blocking
// flocks themselves: a descriptor, or -1 with errno.
int root_lock_open(const char *name) noexcept;

// Holds lock <name> (a constant's text: it is kept) from construction to
// destruction, waiting for it.
// A thread that already holds the name in this copy of the toolkit takes
// it again without waiting (the innermost release leaves it held). Two
// names are always taken in one order by every caller, or they deadlock.
class RootLock {
public:
    explicit RootLock(const char *name) noexcept;
    ~RootLock();
    RootLock(const RootLock &) = delete;
    RootLock &operator=(const RootLock &) = delete;
    // False when the lock could not be made or taken (errno tells why:
    // EPERM when the directory is not root's alone).
    bool held() const noexcept { return slot_ >= 0; }

private:
    int slot_ = -1;
};

}  // namespace kest
