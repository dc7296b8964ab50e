#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "backends_internal.h"
#include "kestfd.hpp"
#include "kestrewrite.hpp"

namespace kest::sched {

namespace {

struct HashFree {
    void operator()(KLIB_SZ_HASH *h) const { KLIBCSzHashFree(h); }
};

// The whole of a trusted store file, read without following a link.
bool read_store(const char *path, std::string &out) {
    kest::UniqueFd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022)) return false;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

bool write_all(int fd, const std::string &s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Publishes the temporary's text over one copy: written beside it, synced
// and renamed, so no planted link is followed and no reader sees half.
bool publish(const std::string &text, const char *dest) {
    const kest::RewriteStatus st = kest::atomic_rewrite(dest, kest::RewriteOwner::given(0, 0, 0644), [&](FILE *f) {
        return std::fwrite(text.data(), 1, text.size(), f) == text.size();
    });
    if (!st.ok()) {
        errno = st.err;
        KEST_SET_ERROR(st.step == kest::RewriteStep::kRename ? KLIB_ERR_RENAME_FAILED : KLIB_ERR_WRITE_FAILED);
        return false;
    }
    return true;
}

int task_write(long id, const KEST_SCHED_TASK *task) {
    char section[32];
    std::snprintf(section, sizeof section, "%ld", id);
    // The work copy, or, when it is missing or not to be trusted, the
    // master copy it is made from: else the master's other tasks are lost.
    std::string base;
    const char *source = nullptr;
    for (const char *copy : {kStoreWork, kStoreMaster}) {
        base.clear();
        if (store_file_trusted(copy) == 1 && read_store(copy, base)) {
            source = copy;
            break;
        }
    }
    if (!source) base.clear();

    char temp[sizeof kStoreTemp + 8];
    std::snprintf(temp, sizeof temp, "%sXXXXXX", kStoreTemp);
    kest::UniqueFd fd(::mkostemp(temp, O_CLOEXEC));
    if (!fd) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        if (source)
            KEST_LOG_ERR("Copy sched conf failed. [%s] -> [%s] " KEST_ERR_FMT, source, temp, KEST_ERR_ARGS);
        else
            KEST_LOG_ERR("KLIBCFileTouch [%s] failed. " KEST_ERR_FMT, temp, KEST_ERR_ARGS);
        return -1;
    }
    struct TempRemove {
        const char *path;
        ~TempRemove() { ::unlink(path); }
    } remove_temp{temp};
    if (!write_all(fd.get(), base) || ::fchmod(fd.get(), 0644) != 0 || ::close(fd.release()) != 0) {
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        KEST_LOG_ERR("Copy sched conf failed. [%s] -> [%s] " KEST_ERR_FMT, source ? source : "", temp, KEST_ERR_ARGS);
        return -1;
    }

    if (task) {
        std::unique_ptr<KLIB_SZ_HASH, HashFree> hash(KLIBCSzHashAlloc(1024));
        if (!hash) {
            KEST_LOG_ERR("KLIBCSzHashAlloc failed." KEST_ERR_FMT, KEST_ERR_ARGS);
            return -1;
        }
        KLIB_SZ_HASH *h = hash.get();
        const int converted = KESTSchedTaskToHash(&h, task);
        hash.release();
        hash.reset(h);
        if (converted < 0) {
            KEST_LOG_ERR("Init hash from task failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
            return -1;
        }
        const int set = KLIBCFileSetSection(temp, section, nullptr, h, nullptr);
        if (set < 0) {
            KEST_LOG_ERR("Save section [%s] to [%s] failed. " KEST_ERR_FMT, section, temp, KEST_ERR_ARGS);
            return -1;
        }
        if (set == 0 && KLIBCFileAddSection(temp, section, h, nullptr) < 0) {
            KEST_LOG_ERR("Add section [%s] to [%s] failed. " KEST_ERR_FMT, section, temp, KEST_ERR_ARGS);
            return -1;
        }
    } else {
        if (!source) return 0;
        const int removed = KLIBCFileRemoveSection(temp, section);
        if (removed == 0) return 0;
        if (removed < 0) {
            KEST_LOG_ERR("KLIBCFileRemoveSection [%s] from [%s] failed." KEST_ERR_FMT, section, temp, KEST_ERR_ARGS);
            return -1;
        }
    }

    std::string text;
    if (!read_store(temp, text)) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        KEST_LOG_ERR("Copy sched conf failed. [%s] -> [%s] " KEST_ERR_FMT, temp, kStoreMaster, KEST_ERR_ARGS);
        return -1;
    }
    for (const char *dest : {kStoreMaster, kStoreWork}) {
        if (!publish(text, dest)) {
            KEST_LOG_ERR("Copy sched conf failed. [%s] -> [%s] " KEST_ERR_FMT, temp, dest, KEST_ERR_ARGS);
            return -1;
        }
    }
    return 1;
}

}  // namespace

int kestschedule_task_write(long id, const KEST_SCHED_TASK *pTask) noexcept {
    return KEST_GUARDED(-1, task_write(id, pTask));
}

}  // namespace kest::sched
