#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "kestfd.hpp"
#include "kestshell.hpp"
#include "proc/proc_internal.h"

using namespace kest::core;

namespace {

// The leading pid of a ps line, or 0 when the line does not start with one.
int leading_pid(const std::string &line) {
    const char *start = line.c_str();
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(start, &end, 10);
    if (end == start || errno != 0 || v < 1 || v > INT_MAX) return 0;
    return static_cast<int>(v);
}

// Reads whole lines however long, so that a wide command line is one line.
bool next_line(FILE *fp, std::string &line) {
    line.clear();
    char buf[1024];
    while (std::fgets(buf, sizeof buf, fp)) {
        line += buf;
        if (!line.empty() && line.back() == '\n') return true;
    }
    return !line.empty();
}

int list_processes(const char *szName, int *pids, int max) {
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/tempKLIBCPs%u.XXXXXX", static_cast<unsigned>(::getpid()));
    // A fresh file of an unguessable name: nothing planted under /tmp can
    // take the listing's place.
    UniqueFd fd(::mkostemp(path, O_CLOEXEC));
    if (!fd) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    struct Remove {
        const char *path;
        ~Remove() { ::unlink(path); }
    } remove{path};

    // The name is a literal process name ("[nfsd]" is not a bracket
    // expression) and reaches the shell as one quoted word.
    const std::string quoted = kest::shell_quote(szName);
    const std::string command =
        "/bin/ps -Iwww | /bin/grep -F -e " + quoted + " > " + kest::shell_quote(path) + " 2>&1";
    std::system(command.c_str());

    kest::UniqueFile fp(::fdopen(fd.get(), "r"));
    if (!fp) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    fd.release();

    // The grep of the pipeline, as ps shows it and as the shell's own line
    // shows it.
    const std::string grep_self = std::string("grep -F -e ") + szName;
    const std::string grep_quoted = "grep -F -e " + quoted;

    int count = 0;
    std::string line;
    while (next_line(fp.get(), line)) {
        if (line.find(grep_self) != std::string::npos || line.find(grep_quoted) != std::string::npos)
            continue;
        // Lines without a pid (a tool's complaint) are no process: a pid of
        // 0 handed on to kill() would signal the caller's whole group.
        int pid = leading_pid(line);
        if (pid == 0) continue;
        if (count < max) pids[count] = pid;
        ++count;
    }
    if (std::ferror(fp.get())) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    return count;
}

}  // namespace

extern "C" int KLIBCProcPs(const char *szName, int *pids, int max) {
    KEST_CHECK_ARG(((void *)0) != szName, -1);
    KEST_CHECK_ARG(0 >= max || ((void *)0) != pids, -1);
    try {
        return list_processes(szName, pids, max);
    } catch (const std::bad_alloc &) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}
