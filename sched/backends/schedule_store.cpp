// The schedule back end's store: which files it trusts, the work copy
// filled from the master copy, the one-pass read of its sections, and the
// removal of dead writers' temporaries.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "backends_internal.h"
#include "kestcoreptr.hpp"
#include "kestfd.hpp"
#include "kestmem.hpp"
#include "kestnoroom.hpp"
#include "kestrewrite.hpp"
#include "kestshared.hpp"
#include "kesttree.hpp"

namespace kest::sched {

int store_file_trusted(const char *path) noexcept {
    struct stat st {};
    if (::lstat(path, &st) != 0) {
        if (errno == ENOENT) return 0;
        KEST_LOG_ERR("Cannot examine task store [%s]. %m", path);
        return -1;
    }
    // In /tmp anyone may have made the name first: only root's own regular
    // file, which nobody else can write or replace, is the store.
    if (!kest::root_only_file(st)) {
        KEST_LOG_ERR("Untrusted task store [%s] is ignored (mode 0%o, owner %u)", path,
                     static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid));
        return -1;
    }
    return 1;
}

bool store_read_file(const char *path, std::string &out) noexcept {
    out.clear();
    kest::UniqueFd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !kest::root_only_file(st)) return false;
    try {
        out.resize(static_cast<std::size_t>(st.st_size) + 1);
        std::size_t used = 0;
        for (;;) {
            if (used == out.size()) out.resize(out.size() * 2);
            const ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (n == 0) break;
            used += static_cast<std::size_t>(n);
        }
        out.resize(used);
    } catch (...) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return false;
    }
    return true;
}

bool store_publish(const std::string &text, const char *dest) noexcept {
    // Under /tmp the copy is written in a directory of root's own, listed
    // by root: the sweep finds a killed writer's there without reading all
    // of /tmp, whatever others keep in it.
    kest::RootTmpDir aside;
    std::string at = dest;
    if (kest::in_shared_dir(dest)) {
        try {
            if (!aside.make(kStoreTempDir)) {
                KEST_SET_ERROR(kest::tmp_no_room(dest, errno) ? KLIB_ERR_NO_SPACE : KLIB_ERR_WRITE_FAILED);
                return false;
            }
            at = aside.file("scheduled_tasks");
        } catch (...) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            return false;
        }
    }
    const kest::RewriteStatus st =
        kest::atomic_rewrite(at.c_str(), kest::RewriteOwner::given(0, 0, 0644),
                             [&](FILE *f) { return std::fwrite(text.data(), 1, text.size(), f) == text.size(); });
    if (!st.ok()) {
        errno = st.err;
        if (kest::tmp_no_room(dest, st.err))
            KEST_SET_ERROR(KLIB_ERR_NO_SPACE);
        else
            KEST_SET_ERROR(st.step == kest::RewriteStep::kRename ? KLIB_ERR_RENAME_FAILED : KLIB_ERR_WRITE_FAILED);
        return false;
    }
    if (aside && !kest::shared_file_publish(at.c_str(), dest)) {
        KEST_SET_ERROR(KLIB_ERR_RENAME_FAILED);
        return false;
    }
    return true;
}

namespace {

// "<base>" followed by six mkstemp characters, and maybe by ".XXXXXX" as
// well: the rewrite of a temporary makes a temporary of its own.
bool temp_of(const char *name, std::string_view base) {
    const std::string_view n(name);
    if (n.size() != base.size() + 6 && n.size() != base.size() + 13) return false;
    if (n.substr(0, base.size()) != base) return false;
    for (std::size_t i = base.size(); i < n.size(); ++i) {
        if (i == base.size() + 6) {
            if (n[i] != '.') return false;
            continue;
        }
        if (!std::isalnum(static_cast<unsigned char>(n[i]))) return false;
    }
    return true;
}

void sweep_dir(const char *dir, std::initializer_list<std::string_view> bases) {
    kest::UniqueFd dfd(::open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dfd) return;
    kest::tree::Listing list(dfd.get());
    kest::tree::Entry e;
    while (list.next(e)) {
        bool ours = false;
        for (std::string_view b : bases) ours = ours || temp_of(e.name.c_str(), b);
        if (!ours) continue;
        struct stat st {};
        // Another user's file of that name in /tmp is not ours to remove.
        if (::fstatat(dfd.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != 0)
            continue;
        if (::unlinkat(dfd.get(), e.name.c_str(), 0) == 0)
            KEST_LOG(LOG_INFO, "Removed [%s/%s] left by an interrupted write", dir, e.name.c_str());
    }
}

}  // namespace

void store_temps_sweep() noexcept {
    // Every writer of the store holds its lock while its temporaries exist:
    // what the lock's holder finds is a killed writer's.
    try {
        sweep_dir("/usr/kest/etc", {"scheduled_tasks."});
        kest::RootTmpDir::sweep(kStoreTempDir);
    } catch (...) {
    }
}

namespace {

bool master_is_newer() {
    struct stat m {}, w {};
    if (::lstat(kStoreMaster, &m) != 0 || ::lstat(kStoreWork, &w) != 0) return false;
    return m.st_mtim.tv_sec > w.st_mtim.tv_sec ||
           (m.st_mtim.tv_sec == w.st_mtim.tv_sec && m.st_mtim.tv_nsec > w.st_mtim.tv_nsec);
}

}  // namespace

int store_text(std::string &text) noexcept {
    text.clear();
    // After a boot /tmp is empty: the work copy comes back from the master
    // copy before anyone reads or writes the store, or a first change would
    // replace every stored task. Whoever holds the lock also clears what
    // killed writers left, so a run after a kill ends as one without.
    const kest::RootLock lock(kStoreLock);
    if (lock.held()) store_temps_sweep();
    const int work = store_file_trusted(kStoreWork);
    // A change publishes the master copy first: a work copy older than the
    // master was left behind by a writer killed between the two, and is
    // filled again like a missing one.
    if (work == 1 && lock.held() && master_is_newer()) {
        KEST_LOG(LOG_INFO, "Task store [%s] is older than [%s]: filled again", kStoreWork, kStoreMaster);
    } else if (work == 1 && store_read_file(kStoreWork, text)) {
        return 1;
    }
    if (!lock.held()) {
        // Not root: nothing to fill it with that others could trust.
        if (work == 1) {
            KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
            return -1;
        }
        return 0;
    }
    const int master = store_file_trusted(kStoreMaster);
    if (master != 1) return 0;
    if (!store_read_file(kStoreMaster, text)) {
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        KEST_LOG_ERR("Copy sched conf failed. [%s] -> [%s] " KEST_ERR_FMT, kStoreMaster, kStoreWork, KEST_ERR_ARGS);
        return -1;
    }
    if (!store_publish(text, kStoreWork)) {
        KEST_LOG_ERR("Copy sched conf failed. [%s] -> [%s] " KEST_ERR_FMT, kStoreMaster, kStoreWork, KEST_ERR_ARGS);
        return -1;
    }
    return 1;
}

namespace {

bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

int store_each_section(std::string_view text, const StoreSectionFn &f) noexcept {
    try {
        // Headers in file order, and where the body of each name's first
        // header begins: the core's enumeration and section reads, in one
        // pass instead of one per section.
        struct Header {
            std::string name;
            std::size_t body;
        };
        std::vector<Header> headers;
        std::unordered_map<std::string_view, std::size_t> first;  // name -> body
        std::size_t pos = 0;
        while (pos < text.size()) {
            const std::size_t nl = text.find('\n', pos);
            const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
            std::string_view raw = text.substr(pos, end - pos);
            std::string_view line = raw.substr(0, std::min(raw.find('\0'), raw.size()));
            pos = end;
            if (line.empty() || line[0] != '[') continue;
            std::size_t e = line.size();
            while (e > 0 && blank(line[e - 1])) --e;
            if (e == 0 || line[e - 1] != ']') continue;
            if (raw.size() >= 1024) return -1;  // as the enumeration refuses
            headers.push_back({std::string(line.substr(1, e - 2)), pos});
        }
        for (const Header &h : headers) first.emplace(h.name, h.body);

        kest::HashPtr hash(KLIBCSzHashAlloc(1024));
        kest::ListPtr pair(KLIBCSzListAlloc(0));
        if (!hash || !pair) return -1;
        std::string scratch;
        for (const Header &h : headers) {
            KLIBCSzHashClear(hash.get());
            bool failed = false;
            for (std::size_t p = first[h.name]; p < text.size();) {
                const std::size_t nl = text.find('\n', p);
                const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
                std::string_view raw = text.substr(p, end - p);
                std::string_view line = raw.substr(0, std::min(raw.find('\0'), raw.size()));
                p = end;
                if (!line.empty() && line[0] == '[') break;  // any '[' line ends the body
                if (line.find('=') == std::string_view::npos) continue;
                scratch.assign(line);
                KLIBCSzListReset(pair.get());
                const int split = KLIBCStrSepPair(scratch.c_str(), kest::inout(pair));
                if (split < 0) {
                    if (KLIBCErrorGet() == KLIB_ERR_OUT_OF_MEMORY) {
                        failed = true;
                        break;
                    }
                    continue;
                }
                const char *key = KLIBCSzListGet(pair.get(), 0), *value = KLIBCSzListGet(pair.get(), 1);
                if (KLIBCSzHashSetValue(kest::inout(hash), key, value) < 0) {
                    failed = true;
                    break;
                }
            }
            const int r = f(h.name.c_str(), failed ? nullptr : hash.get());
            if (r <= 0) return r;
        }
        return 0;
    } catch (...) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int store_tasks(std::string_view text, KEST_SCHED_TASK **pTaskList, int (*filter)(KEST_SCHED_TASK *)) noexcept {
    KEST_SCHED_TASK *gathered = nullptr;
    KEST_SCHED_TASK **tail = &gathered;
    int count = 0;
    const int r = store_each_section(text, [&](const char *section, const KLIB_SZ_HASH *h) {
        if (!h) {
            KEST_LOG_ERR("Get section [%s] from [%s] failed. " KEST_ERR_FMT, section, kStoreWork, KEST_ERR_ARGS);
            return 1;
        }
        auto *t = static_cast<KEST_SCHED_TASK *>(kest::core::mem_calloc(1, sizeof(KEST_SCHED_TASK)));
        if (!t) {
            KEST_LOG_ERR("malloc KEST_SCHED_TASK failed. key:[%s]", section);
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        if (KESTSchedTaskFromHash(t, h) < 0) {
            KEST_LOG_ERR("Init task from hash failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
            kest::core::mem_free(t);
            return 1;
        }
        if (KESTSchedTaskNextTriggerTimeGet(t) < 0) {
            KEST_LOG_ERR("Failed to obtain next trigger time. id:[%ld]. " KEST_ERR_FMT, static_cast<long>(t->id),
                         KEST_ERR_ARGS);
            kest::core::mem_free(t);
            return 1;
        }
        if (filter && !filter(t)) {
            kest::core::mem_free(t);
            return 1;
        }
        t->backend = KEST_SCHED_BACKEND_SCHEDULE;
        *tail = t;
        tail = &t->next;
        ++count;
        return 1;
    });
    if (r < 0) {
        KESTSchedTaskListFree(&gathered);
        return -1;
    }
    if (!gathered) return 0;
    // The list as it always came: the last section first.
    KEST_SCHED_TASK *reversed = nullptr;
    while (gathered) {
        KEST_SCHED_TASK *t = gathered;
        gathered = t->next;
        t->next = reversed;
        reversed = t;
    }
    KEST_SCHED_TASK **end = pTaskList;
    while (*end) end = &(*end)->next;
    *end = reversed;
    return count;
}

}  // namespace kest::sched
