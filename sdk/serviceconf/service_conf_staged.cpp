/*
 * Provides the paths that backup, restore and backup removal work on, and the shared helpers that
 * name, remove, copy and move their staged copies. Each live path has one staged copy named after
 * the current process id. Removal, copying and moving run the external rm, cp and mv tools through
 * KLIBCProcExec.
 */
#include "service_conf_staged.h"

#include <sys/stat.h>
#include <unistd.h>

#include "kestfirewall.h"

namespace kest::sdk::service {

bool staged_paths(const KEST_SERVICE_CONF_FILE *rq, std::vector<std::string> *paths) {
    // A file target names a directory through either of these two bits.
    const int fileDirs = KEST_SERVICE_CONF_DIR_SYSTEM | KEST_SERVICE_CONF_DIR_PACKAGE;
    // A request is refused when its targets have none of the low four bits set, or when it has a
    // file target with no directory bit.
    if (!rq || !(rq->targets & 0xf) ||
        ((rq->targets & KEST_SERVICE_CONF_TARGET_FILE) && !(rq->directory_flags & fileDirs))) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("Invalid Argument!!");
        return false;
    }
    // Exactly the package bit selects the package directory; the system bit, alone or with the
    // package bit, selects the system directory.
    const std::string_view dir = (rq->directory_flags & fileDirs) == KEST_SERVICE_CONF_DIR_PACKAGE
                                     ? KEST_SERVICE_CONF_PACKAGE_DIR
                                     : KEST_SERVICE_CONF_SYSTEM_DIR;  // both bits: the system's, as the writer
    // The order is fixed as file, firewall, router; for example, targets of file and router give
    // the chosen directory followed by the router's rule file.
    for (const auto &[bit, path] : {std::pair<int, std::string_view>{KEST_SERVICE_CONF_TARGET_FILE, dir},
                                    {KEST_SERVICE_CONF_TARGET_FIREWALL, KEST_FIREWALL_RULES_DIR},
                                    {KEST_SERVICE_CONF_TARGET_ROUTER, KEST_PORT_FORWARD_RULE_CONF}})
        if (rq->targets & bit) paths->emplace_back(path);
    return true;
}

std::vector<std::string> all_staged_paths() {
    // These are the four paths any request can select; backup clean-up uses them whatever the
    // request chose.
    return {KEST_SERVICE_CONF_SYSTEM_DIR, KEST_SERVICE_CONF_PACKAGE_DIR, KEST_FIREWALL_RULES_DIR,
            KEST_PORT_FORWARD_RULE_CONF};
}

// For example, "/dir" with pid 1234 becomes "/dir.tmp.1234", so a restore finds only copies made
// under the same process id.
std::string staged_copy(const std::string &path) { return path + ".tmp." + std::to_string(::getpid()); }

bool remove_path(const std::string &path) {
    struct stat st;
    // Whatever is there goes, a link too: a copy over a planted link would
    // be written through it.
    if (::lstat(path.c_str(), &st) != 0) return true;
    // rm runs directly with its arguments, with no shell; any non-zero result means the path is
    // still there.
    if (KLIBCProcExec("/bin/rm", "-rf", path.c_str(), nullptr, nullptr) != 0) {
        KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
        KEST_LOG_ERR("Failed to rm -rf %s" KEST_ERR_FMT, path.c_str(), KEST_ERR_ARGS);
        return false;
    }
    return true;
}

bool copy_path(const std::string &source, const std::string &target, bool move) {
    std::string src = source, dst = target;
    // The text is trimmed in place inside the string's buffer, so the size must then be cut back
    // to the new terminator.
    KLIBCStrTrimSpace(src.data(), nullptr);
    KLIBCStrTrimSpace(dst.data(), nullptr);
    src.resize(std::strlen(src.c_str()));
    dst.resize(std::strlen(dst.c_str()));
    // A path that is empty or all blanks is refused.
    if (src.empty() || dst.empty()) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("Invalid Argument!!");
        return false;
    }
    struct stat st;
    // stat follows links, so a source that is a link to a directory or regular file is accepted;
    // anything else is refused.
    if (::stat(src.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
        KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
        KEST_LOG_ERR("Source path is not valid (src path: %s)" KEST_ERR_FMT, src.c_str(), KEST_ERR_ARGS);
        return false;
    }
    // A regular file cannot be copied onto a target written as a directory, for example "a.conf"
    // onto "dir/".
    if (S_ISREG(st.st_mode) && dst.back() == '/') {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("source/target must both be folder or file" KEST_ERR_FMT, KEST_ERR_ARGS);
        return false;
    }
    // The target is cleared first so that cp -r of a directory replaces it rather than nesting the
    // source inside an existing directory.
    if (!remove_path(dst)) return false;
    // Moving restores a copy and uses it up; copying keeps the source for backup.
    const int rc = move ? KLIBCProcExec("/bin/mv", "-f", src.c_str(), dst.c_str(), nullptr)
                        : KLIBCProcExec("/bin/cp", "-rf", src.c_str(), dst.c_str(), nullptr);
    if (rc != 0) {
        KEST_SET_ERROR(move ? KLIB_ERR_MOVE_FAILED : KLIB_ERR_COPY_FAILED);
        if (move)
            KEST_LOG_ERR("Failed to mv -f %s %s" KEST_ERR_FMT, src.c_str(), dst.c_str(), KEST_ERR_ARGS);
        else
            KEST_LOG_ERR("Failed to cp -rf %s %s" KEST_ERR_FMT, src.c_str(), dst.c_str(), KEST_ERR_ARGS);
        return false;
    }
    return true;
}

}  // namespace kest::sdk::service
