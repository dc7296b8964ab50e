/*
 * Starts, stops, restarts or reloads SFTP. Start, stop and restart run the S99sftpd.sh script.
 * Reload reads the SFTP settings; when the port is 22 it asks the SSH daemon's tool to reread
 * them. Otherwise it sends SIGHUP to every process whose command line marks it as an internal-sftp
 * session of the stand-alone daemon.
 */
#include <glob.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kestfd.hpp"
#include "servicectl_internal.h"

using namespace kest::sdk::service;

namespace {

// The SFTP sessions of the stand-alone daemon: a process whose command line
// (arguments joined by blanks) begins "sftpd:" and names internal-sftp.
bool is_sftp_session(const char *cmdline_path) {
    kest::UniqueFile f(std::fopen(cmdline_path, "re"));
    if (!f) {
        KEST_LOG_ERR("Failed to fopen [%s]. err=%m", cmdline_path);
        return false;
    }
    char line[1024];
    // Reads at most 1023 bytes, leaving room for the terminator. The NUL separators between
    // arguments become blanks and a newline ends the text, so the arguments "sftpd:", "x" and
    // "internal-sftp" read as "sftpd: x internal-sftp".
    const std::size_t n = std::fread(line, 1, sizeof line - 1, f.get());
    line[n] = '\0';
    for (std::size_t i = 0; i < n; ++i) {
        if (line[i] == '\n') {
            line[i] = '\0';
            break;
        }
        if (line[i] == '\0') line[i] = ' ';
    }
    return std::strncmp(line, "sftpd:", 6) == 0 && std::strstr(line, "internal-sftp") != nullptr;
}

int hup_sessions() {
    glob_t g{};
    const int rc = ::glob("/proc/[0-9]*/cmdline", 0, nullptr, &g);
    // GLOB_NOMATCH means no process was listed; it counts as success with nothing signalled.
    if (rc != 0 && rc != GLOB_NOMATCH) {
        KEST_LOG_ERR("Failed to glob. err=%d", rc);
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        ::globfree(&g);
        return -1;
    }
    for (std::size_t i = 0; i < g.gl_pathc; ++i) {
        const char *path = g.gl_pathv[i];
        if (!is_sftp_session(path)) continue;
        // The pid is the number after "/proc/", for example 1234 from "/proc/1234/cmdline".
        const long pid = std::strtol(path + std::strlen("/proc/"), nullptr, 10);
        if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGHUP);
    }
    ::globfree(&g);
    return 0;
}

int reload() {
    KEST_SFTP_CONFIG c;
    if (KESTFtpUtilSftpConfigGet(KEST_SFTP_CONFIG_SETTINGS, &c) != 0) return -1;
    int result = 0;
    if (c.port == 22) {
        // The SSH daemon serves SFTP: its own tool has it reread the settings.
        if (run_program("/usr/kest/bin/kestsshdutils", "--hup", "sftpd") < 0) {
            KEST_LOG_ERR("Failed hup SFTP. " KEST_ERR_FMT, KEST_ERR_ARGS);
            result = -1;
        }
    } else {
        result = hup_sessions();
    }
    KESTFtpUtilSftpConfigFree(&c);
    return result;
}

}  // namespace

extern "C" int KESTFtpUtilSftpService(int action) noexcept {
    // Indexed by action 1 to 3 only after the range check; reload (0) is handled before it.
    static const char *const kWords[] = {nullptr, "start", "stop", "restart"};
    if (action == KEST_SFTP_RELOAD) return reload();
    if (action < KEST_SFTP_START || action > KEST_SFTP_RESTART) {
        KEST_LOG_ERR("Unknown action: %d", action);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (run_rc("S99sftpd.sh", kWords[action]) < 0) {
        KEST_LOG_ERR("Failed restart SFTP. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    return 0;
}
