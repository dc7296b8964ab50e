/*
 * Shared support for the join and leave code. Request text is copied into owned strings and
 * screened for control bytes before it reaches smb.conf. The [global] section is written under a
 * non-blocking exclusive smb lock. Tools run with their output sent to files, and work can be
 * handed to a forked child that runs in a session of its own.
 */
#include "domain_join_internal.h"

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kestdomainjoin.h"
#include "kestfd.hpp"
#include "kestnet.h"
#include "kestrun.hpp"

namespace kest::sdk::domain {

// The network module's check by default; it can be pointed elsewhere at run time.
IsConnectedFn net_is_connected = KESTNetIsConnected;

bool has_control(std::string_view text) noexcept {
    // The unsigned cast keeps bytes 0x80 and above from reading as negative and counting as
    // control bytes.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

int smb_conf_global_set(const KLIB_SZ_HASH *global) {
    // With LOCK_NB a held lock makes this fail at once rather than wait; the section is then not
    // written.
    if (KLIBCFileLock(KLIB_LOCK_SMB | LOCK_EX | LOCK_NB, 5) != 0) return -1;
    const int written = KLIBCFileSetSection(KEST_SMB_CONF_FILE, "global", nullptr, global, KLIB_FILE_FMT_TABBED);
    KLIBCFileUnlock(KLIB_LOCK_SMB);
    return written;
}

// strnlen stops at the field's end, so a full field with no NUL gives all its bytes, e.g. 128 for
// server.
std::string field(const char *text, std::size_t size) { return std::string(text, ::strnlen(text, size)); }

kest::Result run_into(const std::vector<std::string> &argv, const char *path, const std::string *password,
                      bool errors_to_output) {
    // O_NOFOLLOW refuses a link at path; a failed open is reported as a start failure carrying
    // errno.
    kest::UniqueFd out(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) return kest::Result::of_start_failure(errno, false);
    return run_with_password(argv, password, out.get(), errors_to_output);
}

std::string without_line_ends(std::string_view list) {
    std::string out;
    out.reserve(list.size());
    for (char c : list)
        if (c != '\n' && c != '\r') out += c;
    return out;
}

JoinCopy::JoinCopy(const KEST_WIN_JOIN_INFO &request) {
    info.join = request.join;
    info.no_restart = request.no_restart;
    if (request.domain) domain = request.domain;
    if (request.user) user = request.user;
    if (request.password) password = request.password;
    // snprintf cuts each field to the destination's size less one; server keeps at most 127
    // characters.
    const std::string server = field(request.server, sizeof request.server);
    std::snprintf(info.server, sizeof info.server, "%s", server.c_str());
    const std::string realm = field(request.realm, sizeof request.realm);
    std::snprintf(info.realm, sizeof info.realm, "%s", realm.c_str());
    const std::string workgroup = field(request.workgroup, sizeof request.workgroup);
    std::snprintf(info.workgroup, sizeof info.workgroup, "%s", workgroup.c_str());
    // The record's pointers are set only now, after the strings hold their final values.
    sync();
}

// The password bytes are zeroed before the string releases its storage.
JoinCopy::~JoinCopy() { std::fill(password.begin(), password.end(), '\0'); }

void JoinCopy::sync() {
    // data() can move when a string changes, so the pointers are valid only until the next change
    // of their string.
    info.domain = domain.data();
    info.user = user.data();
    info.password = password.data();
}

bool detach(int (*fn)(void *), void *arg) {
    const int forked = KLIBCProcForkNoWaitChild();
    if (forked < 0) return false;
    // The parent returns at once; the code below runs only in the child.
    if (forked > 0) return true;
    ::setsid();
    KLIBCFileLockCloseAll();
    int status = 1;
    // An exception in fn leaves status 1, so the child still exits through exit_child.
    try {
        status = fn(arg);
    } catch (...) {
    }
    kest::exit_child(status);
}

}  // namespace kest::sdk::domain
