#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kestfd.hpp"
#include "kestrewrite.hpp"
#include "share_enc_internal.h"

namespace kest::sdk::share::enc {

namespace {

// Rewraps `from` for the new name into a temporary beside `to` and renames
// it there; `from` is removed only then, so a failing tool keeps the old key.
bool rewrapped(const std::string &from, const std::string &to, const std::string &input) {
    kest::UniqueFile in(std::fopen(from.c_str(), "rbe"));
    kest::AtomicFile file;
    if (!in || !file.open(to.c_str()).ok()) {
        KEST_LOG_ERR("rewrap key failed.");
        return false;
    }
    // Both streams are fresh: the bytes go beneath them.
    if (!kest::copy_fd(::fileno(in.get()), ::fileno(file.stream())).ok() ||
        !run_fed({kRewrap, file.temp_path()}, input, false).ok(kest::Policy::AnyNonZeroFails)) {
        KEST_LOG_ERR("rewrap key failed.");
        return false;
    }
    const kest::RewriteStatus st = file.commit(::geteuid(), ::getegid(), 0600);
    if (!st.replaced()) {
        errno = st.err;
        KEST_LOG_ERR("Rename [%s] to [%s] failed, errno=%d/%m", from.c_str(), to.c_str(), errno);
        KEST_SET_ERROR(KLIB_ERR_RENAME_FAILED);
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

}  // namespace

int key_move(KEST_SHARE_ENC_INFO &info) {
    const KESTSHARE *old = info.pShare;
    if (!old || !old->szName) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const auto name = request_name(info);
    if (!name) return -1;
    const std::string oldName(old->szName);
    if (oldName == *name) return 0;
    if (!BlKLIBIsShareName(oldName.c_str()) || oldName == "." || oldName == "..") {
        KEST_LOG_ERR("Bad BlKLIBIsShareName with %s", oldName.c_str());
        KEST_SET_ERROR(KEST_SHARE_ERR_BAD_NAME);
        return -1;
    }
    Secret oldWrap, newWrap;
    if (!salted_crypt(oldName, oldWrap) || !salted_crypt(*name, newWrap)) {
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    Secret input(oldWrap.str());
    input.append("\n").append(newWrap.str()).append("\n");
    const std::string dir(kKeyDir);
    const auto backup = backup_find(oldName);
    if (!rewrapped(dir + "/" + oldName, dir + "/" + *name, input.str())) {
        if (KLIBCErrorGet() != KLIB_ERR_RENAME_FAILED) KEST_SET_ERROR(KLIB_ERR_AUX_COMMAND);
        return -1;
    }
    // The backup follows under the new name with its time kept.
    if (backup) {
        const std::string rest = backup->substr(backup->find('@', dir.size() + 1));
        if (!rewrapped(*backup, dir + "/" + *name + rest, input.str())) {
            if (KLIBCErrorGet() != KLIB_ERR_RENAME_FAILED) KEST_SET_ERROR(KLIB_ERR_AUX_COMMAND);
            return -1;
        }
    }
    return 0;
}

}  // namespace kest::sdk::share::enc
