/*
 * Runs the domain tools as child processes, hands a password over through a pipe on standard
 * input, judges a list query by its exit status and output file, and splits a comma-separated
 * server list. run_with_password fills kest::Options. For a password or an error descriptor it
 * stores descriptors in the file-scope globals, which password_on_stdin moves onto descriptors 0
 * and 2 inside the child. A ChildFds object resets the globals when the call returns. query_run
 * opens the output file and then calls run_with_password; server_entries touches no process state.
 */
#include "domain_list_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestfd.hpp"

namespace kest::sdk::domain {

namespace {

// The child's standard input and error, set just before the
// single-threaded caller starts it.
int g_password_fd = -1;
int g_errors_fd = -1;

// Runs in the child before the program starts. dup2 clears close-on-exec on the copy, so the pipe
// end reaches the program as descriptor 0 even though it was made with O_CLOEXEC. A failed dup2
// ends the child with status 127.
void password_on_stdin() {
    if (g_password_fd >= 0 && ::dup2(g_password_fd, 0) < 0) ::_exit(127);
    if (g_errors_fd >= 0 && ::dup2(g_errors_fd, 2) < 0) ::_exit(127);
}

struct ChildFds {
    // Resets both globals on every return path of run_with_password, so a later call without a
    // password or err_fd hands no stale descriptor to its child.
    ~ChildFds() { g_password_fd = g_errors_fd = -1; }
};

}  // namespace

kest::Result run_with_password(const std::vector<std::string> &argv, const std::string *password, int out_fd,
                               bool errors_to_output, int err_fd) {
    kest::Options options;
    options.output_fd = out_fd;
    if (out_fd < 0) options.output = kest::Output::DevNull;
    options.errors = errors_to_output ? kest::Errors::ToOutput : kest::Errors::DevNull;
    options.close_other_fds = true;
    options.environment = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    ChildFds reset;
    // The hook is set here already, so the no-password path below also moves err_fd onto the
    // child's descriptor 2; g_password_fd stays -1 there, and the hook then skips descriptor 0.
    if (err_fd >= 0) {
        options.errors = kest::Errors::Inherit;
        g_errors_fd = err_fd;
        options.child_setup = password_on_stdin;
    }
    if (!password) {
        options.input = kest::Input::DevNull;
        return kest::run(kest::Argv{argv}, options);
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return kest::Result::of_start_failure(errno, false);
    kest::UniqueFd reader(fds[0]), writer(fds[1]);
    // A pipe holds far more than a password: written whole before the
    // child starts, then closed, so the child reads it and an end.
    std::string line = *password + "\n";
    // A failed write returns -1 and a short one a smaller count; both leave written false.
    const bool written = ::write(writer.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // Zeroes the temporary copy of the password whether or not the write succeeded.
    std::fill(line.begin(), line.end(), '\0');
    // Closing the only write end here lets the child read the line and then end of file.
    writer.reset();
    if (!written) return kest::Result::of_start_failure(EIO, false);
    options.environment->push_back("PASSWD_FD=0");
    // The reader stays open here until run returns; being close-on-exec, it reaches the program
    // only through the dup2 onto 0.
    g_password_fd = reader.get();
    options.child_setup = password_on_stdin;
    return kest::run(kest::Argv{argv}, options);
}

int query_run(const std::vector<std::string> &argv, const std::string &output, const std::string *password,
              bool errors_to_output) {
    // O_TRUNC empties an earlier list, and O_NOFOLLOW makes the open fail when output is a
    // symbolic link.
    kest::UniqueFd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    kest::Result r = run_with_password(argv, password, out.get(), errors_to_output);
    struct stat st {};
    // Any non-zero exit fails. The fstat on the same descriptor then sees what the child wrote, so
    // an exit 0 with an empty file still returns -1.
    if (!r.ok(kest::Policy::AnyNonZeroFails)) {
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    if (::fstat(out.get(), &st) != 0 || st.st_size == 0) {
        KEST_LOG_ERR("get domain user or group fail, get empty list");
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    return 0;
}

std::vector<std::string> server_entries(std::string_view list) {
    std::vector<std::string> out;
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view entry = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (entry.find('*') != std::string_view::npos) continue;
        entry = entry.substr(0, entry.find_first_of(":\r\n"));
        if (!entry.empty()) out.emplace_back(entry);
    }
    return out;
}

}  // namespace kest::sdk::domain
