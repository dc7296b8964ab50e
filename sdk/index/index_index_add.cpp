#include <cerrno>
#include <cstring>

#include "index_internal.h"
#include "kestguard.hpp"
#include "kestrun.hpp"
#include "kesttree_root.hpp"

namespace {

const char *option_of(int mode) {
    switch (mode) {
        case 1: return "-a";
        case 2:
        case 7: return "-D";
        case 3: return "-A";
        case 8: return "-O";
        case 9: return "-o";
        default: return nullptr;
    }
}

int index_add(const char *path, int mode) {
    std::string target = path;
    if (mode != 8 && mode != 9) {
        char n[4096];
        if (!KESTIndexPathNormalize(path, n, sizeof n) || KESTIndexMediaPathCheck(n, nullptr) != 1) return 0;
        target = n;
    }
    const char *opt = option_of(mode);
    if (!opt) {
        KEST_LOG_ERR("unknow index mode. (%d)", mode);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // The indexer records the path as the file's name, so it gets the
    // path, and only one that reaches a file or folder of the share
    // through no link.
    if (!kest::tree::path_for_peer(target.c_str(), path)) {
        KEST_LOG_ERR("%s is no file or folder reached through no link: not indexed. (%s)", target.c_str(),
                     std::strerror(errno));
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    kest::Options o;
    o.input = kest::Input::DevNull;
    o.output = kest::Output::DevNull;
    o.errors = kest::Errors::DevNull;
    // The caller may have asked the kernel to reap its children.
    o.keep_status = true;
    const kest::Result r = kest::run(kest::Argv{{KEST_MEDIA_INDEXER, opt, target}}, o);
    if (r.not_started()) {
        KEST_LOG_ERR("Failed to run kestindex, mode=%d. reason = %s", mode, std::strerror(r.error()));
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTIndexIndexAdd(const char *szPath, int mode) noexcept {
    if (!szPath || !KESTIndexMediaIndexIsSupported()) return 0;
    return KEST_GUARDED(-1, index_add(szPath, mode));
}
