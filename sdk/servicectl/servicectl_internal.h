// Helpers shared by service control and the helpers of the services it
// drives. Not installed.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestservicectl.h"

static_assert(offsetof(KEST_SERVICE_EVENT, event) == sizeof(KEST_PLUGIN));
static_assert(offsetof(KEST_SERVICE_EVENT, action) == sizeof(KEST_PLUGIN) + 4);
static_assert(offsetof(KEST_SERVICE_EVENT, result) == sizeof(KEST_PLUGIN) + 8);
static_assert(sizeof(KEST_SERVICE_EVENT) == sizeof(KEST_PLUGIN) + 16);

static_assert(offsetof(KEST_FTP_CONFIG, anonymous_root) == 8);
static_assert(offsetof(KEST_FTP_CONFIG, ext_ip) == 500);
static_assert(offsetof(KEST_FTP_CONFIG, max_upload_rate) == 512);
static_assert(offsetof(KEST_FTP_CONFIG, user_chroot) == 564);
static_assert(sizeof(KEST_FTP_CONFIG) == 568);
static_assert(offsetof(KEST_SFTP_CONFIG, anonymous_root) == 24);
static_assert(sizeof(KEST_SFTP_CONFIG) == 40);

namespace kest::sdk::service {

inline constexpr char kRcDir[] = "/usr/kest/etc/rc.d/";

// The kestinfo lock taken shared and non-blocking.
inline constexpr unsigned kInfoLockShared = KLIB_LOCK_KESTINFO | 1u | 4u;

// Runs the program at path (an executable regular file; anything else is
// not started and sets 0x0700) with up to two arguments through the core's
// program runner. Its exit status 0..255, or -1 when it was not started or
// did not end normally.
int run_program(const char *path, const char *arg1 = nullptr, const char *arg2 = nullptr) noexcept;

// The same for a script of /usr/kest/etc/rc.d with one argument.
int run_rc(const char *script, const char *word) noexcept;

// Pids of the live processes whose name (the kernel's comm) is exactly
// name, the first max of them stored: their number, or -1 (0x0A00) when
// /proc cannot be listed. "ftpd" never matches an "sftpd".
int pids_named(const char *name, pid_t *pids, int max) noexcept;

// SIGTERM to every process named exactly name, and SIGKILL to those still
// there 100 ms later. The number signalled first, or -1.
int kill_named(const char *name) noexcept;

// "yes" without regard to case.
bool is_yes(const char *value) noexcept;

// The value of key in file as a boolean (absent: false); false on a read
// error too, which *failed (when given) then reports.
bool key_is_yes(const char *file, const char *key, bool *failed = nullptr) noexcept;

}  // namespace kest::sdk::service

namespace kest::sdk::service {

// Restarts the avahi daemon, which announces the Time Machine share: 0, or
// -1 when service control failed or avahi's script did not run.
int restart_avahi() noexcept;

}  // namespace kest::sdk::service
