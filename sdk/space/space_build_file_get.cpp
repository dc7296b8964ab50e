/*
 * Reads the build-state files left in kTmpDir into a chain of SPACE_BUILD_OBJECT records. The
 * directory is read only when tmp_dir_state judges it trusted; an absent directory gives success
 * with no chain. A file named space_building_<pid>_<seq> is kept only while its pid is alive;
 * otherwise it is unlinked. Each kept file is parsed as key=value pairs limited to kKeys, copied
 * into a new object and pushed onto the chain. On any error the partial chain is freed, so the
 * caller gets either every record or nothing.
 */
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "kestcoreptr.hpp"
#include "kestfd.hpp"
#include "kestguard.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

// These are the only key names handed to KLIBCFileGetKeys, so fields can be filled only from these
// names.
constexpr const char *kKeys[] = {"pid",        "path",      "space_type",       "device_type",
                                 "step",       "build_task", "is_add_spare",    "pool_path",
                                 "building_devices", "disks", "raid_level",     "reuse_space_id"};

struct ChainFree {
    void operator()(SPACE_BUILD_OBJECT *c) const { KESTSpaceBuildFileObjectFree(c); }
};

// %n records where parsing stopped, so trailing text is rejected. For example, space_building_12_3
// gives pid 12 and seq 3, but space_building_12_3.bak fails.
bool parse_name(const char *name, int *pid, int *seq) {
    int n = 0;
    return std::sscanf(name, "space_building_%d_%d%n", pid, seq, &n) == 2 && name[n] == '\0';
}

// A missing key and non-numeric text both yield 0.
int value_int(const KLIB_SZ_HASH *h, const char *key) {
    const char *v = KLIBCSzHashGetValue(h, key);
    return v ? std::atoi(v) : 0;
}

// An absent or empty value leaves the list untouched and still counts as success.
bool split_into(const KLIB_SZ_HASH *h, const char *key, KLIB_SZ_LIST **list) {
    const char *v = KLIBCSzHashGetValue(h, key);
    if (!v || !*v) return true;
    if (KLIBCStrTok(v, ",", list) < 0) {
        KEST_LOG_ERR("Failed to KLIBCStrTok, val='%s'", v);
        return false;
    }
    return true;
}

int build_file_get(SPACE_BUILD_OBJECT **ppChain) {
    // *ppChain must start null, so an existing chain is never overwritten.
    if (!ppChain || *ppChain) {
        KEST_LOG_ERR("Parameter error");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    switch (tmp_dir_state()) {
    case TmpDir::kAbsent: return 0;
    case TmpDir::kUntrusted:
        // Its files decide what is deleted and what the system believes is
        // being built.
        KEST_LOG_ERR("'/tmp/space' is not a directory of root's that only root may write: refused");
        KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        return -1;
    case TmpDir::kTrusted: break;
    }
    kest::UniqueDir dir(::opendir(kTmpDir));
    if (!dir) {
        KEST_LOG_ERR("Failed to alloc open dir %s, errno=%m", kTmpDir);
        KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
        return -1;
    }
    kest::ListPtr keys(KLIBCSzListAlloc(512));
    if (!keys) return -1;
    for (const char *k : kKeys) {
        const int rc = KLIBCSzListPush(kest::inout(keys), k);
        if (rc < 0) return -1;
    }
    // Owns the chain built so far, so every early return below frees it.
    std::unique_ptr<SPACE_BUILD_OBJECT, ChainFree> chain;
    while (const dirent *e = ::readdir(dir.get())) {
        int pid = 0, seq = 0;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (!parse_name(e->d_name, &pid, &seq)) continue;
        const std::string path = std::string(kTmpDir) + "/" + e->d_name;
        // kill(0, 0) and kill(-1, 0) succeed: such a pid names no builder.
        if (pid <= 0 || KLIBCProcIsAliveByPid(pid) != 1) {
            ::unlink(path.c_str());
            continue;
        }
        kest::HashPtr hash(KLIBCSzHashAlloc(1024));
        if (!hash) return -1;
        const int got = KLIBCFileGetKeys(path.c_str(), keys.get(), kest::inout(hash), "=");
        KLIB_SZ_HASH *h = hash.get();
        if (got <= 0) {
            KEST_LOG_ERR("Failed to alloc open %s, errno=%m", path.c_str());
            if (KLIBCErrorGet() == KLIB_ERR_OPEN_FAILED || got == 0) KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
            return -1;
        }
        SPACE_BUILD_OBJECT *o = KESTSpaceBuildFileObjectAlloc();
        if (!o) return -1;
        std::unique_ptr<SPACE_BUILD_OBJECT, ChainFree> owner(o);
        o->pid = value_int(h, "pid");
        // The sequence comes from the file name, while every other field comes from the file
        // contents.
        o->sequence = seq;
        o->spaceType = value_int(h, "space_type");
        o->deviceType = value_int(h, "device_type");
        o->step = value_int(h, "step");
        o->buildTask = value_int(h, "build_task");
        o->isAddSpare = value_int(h, "is_add_spare");
        o->raidLevel = value_int(h, "raid_level");
        if (const char *v = KLIBCSzHashGetValue(h, "path")) copy_field(o->szPath, v);
        if (const char *v = KLIBCSzHashGetValue(h, "pool_path")) copy_field(o->szPoolPath, v);
        if (const char *v = KLIBCSzHashGetValue(h, "reuse_space_id")) copy_field(o->szReuseSpaceId, v);
        if (!split_into(h, "building_devices", &o->pBuildingDevices) || !split_into(h, "disks", &o->pDisks)) return -1;
        // Push only links pointers, so ownership is released around the call and then taken back.
        // The head stays the first object pushed.
        SPACE_BUILD_OBJECT *c = chain.release();
        KESTSpaceBuildFileObjectPush(&c, owner.release());
        chain.reset(c);
    }
    *ppChain = chain.release();
    return 0;
}

}  // namespace

extern "C" int KESTSpaceBuildFileGet(SPACE_BUILD_OBJECT **ppChain) noexcept {
    return KEST_GUARDED(-1, build_file_get(ppChain));
}
