#include "lock/file_lock_internal.h"

#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace kest::core {

// Several locks in one request are always taken in this order, by every
// process, so that two requests cannot deadlock each other.
KLIB_FILE_LOCK_ENTRY g_file_lock_table[kFileLockCount + 1] = {
    {nullptr, "/tmp/lock/lock_kestinfo", 1u << 11, 0, 0},
    {nullptr, "/tmp/lock/lock_pw", 1u << 4, 0, 0},
    {nullptr, "/tmp/lock/lock_gr", 1u << 5, 0, 0},
    {nullptr, "/tmp/lock/lock_rc", 1u << 7, 0, 0},
    {nullptr, "/tmp/lock/lock_host", 1u << 8, 0, 0},
    {nullptr, "/tmp/lock/lock_smb", 1u << 6, 0, 0},
    {nullptr, "/tmp/lock/lock_exports", 1u << 9, 0, 0},
    {nullptr, "/tmp/lock/lock_nw", 1u << 10, 0, 0},
    {nullptr, "/tmp/lock/lock_apple", 1u << 12, 0, 0},
    {nullptr, "/tmp/lock/lock_snmp", 1u << 13, 0, 0},
    {nullptr, "/tmp/lock/lock_win", 1u << 14, 0, 0},
    {nullptr, "/tmp/lock/lock_tapebkp", 1u << 15, 0, 0},
    {nullptr, "/tmp/lock/lock_connect", 1u << 16, 0, 0},
    {nullptr, "/tmp/lock/lock_usbidmap", 1u << 17, 0, 0},
    {nullptr, "/tmp/lock/lock_duseruid", 1u << 18, 0, 0},
    {nullptr, "/tmp/lock/lock_dusergid", 1u << 19, 0, 0},
    {nullptr, "/tmp/lock/lock_fstab", 1u << 20, 0, 0},
    {nullptr, "/tmp/lock/lock_hotswap", 1u << 21, 0, 0},
    {nullptr, "/tmp/lock/lock_space", 1u << 22, 0, 0},
    {nullptr, "/tmp/lock/lock_ttys1", 1u << 23, 0, 0},
    {nullptr, "/tmp/lock/lock_srvmgr", 1u << 24, 0, 0},
    {nullptr, "/tmp/lock/lock_kestmount", 1u << 25, 0, 0},
    {nullptr, "/tmp/lock/lock_lunbkptask", 1u << 26, 0, 0},
    {nullptr, "/tmp/lock/lock_lunbkp_env", 1u << 27, 0, 0},
    {nullptr, "/tmp/lock/lock_pkg", 1u << 28, 0, 0},
    {nullptr, "/tmp/lock/lock_ftp_currlog", 1u << 29, 0, 0},
    {nullptr, "/tmp/lock/lock_sshd_refernce", 1u << 30, 0, 0},
    {nullptr, "/tmp/lock/lock_sftp_currlog", 1u << 31, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

// Every row starts unheld whatever the count: a 0 left by a short
// initializer would have the release unlock and close descriptor 0. Set
// before any code runs (constinit), so no static initializer sees it unset.
constinit std::array<int, kFileLockCount> g_file_lock_named = [] {
    std::array<int, kFileLockCount> none{};
    none.fill(-1);
    return none;
}();

const char *file_lock_root_name(const KLIB_FILE_LOCK_ENTRY &row) { return row.path + sizeof kFileLockDir - 1; }

namespace {

int &named_of(const KLIB_FILE_LOCK_ENTRY &row) { return g_file_lock_named[&row - g_file_lock_table]; }

}  // namespace

bool file_lock_file_fits(const struct stat &st) {
    return S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1;
}

bool file_lock_forget(KLIB_FILE_LOCK_ENTRY &row) {
    bool closed = true;
    if (int &named = named_of(row); named >= 0) {
        closed = ::close(named) == 0;
        named = -1;
    }
    closed = std::fclose(row.fp) == 0 && closed;
    row.fp = nullptr;
    row.refCount = 0;
    row.mode = 0;
    return closed;
}

unsigned file_lock_release(KLIB_FILE_LOCK_ENTRY &row) {
    if (row.refCount >= 2) {
        --row.refCount;
        return kFileLockReleased;
    }
    unsigned result = kFileLockReleased;
    // The /tmp name first: root's own lock is what the next root taker
    // waits on.
    if (const int named = named_of(row); named >= 0 && ::flock(named, LOCK_UN) != 0)
        result |= kFileLockUnlockFailed;
    if (::flock(::fileno(row.fp), LOCK_UN) != 0) result |= kFileLockUnlockFailed;
    if (!file_lock_forget(row)) result |= kFileLockCloseFailed;
    return result;
}

}  // namespace kest::core
