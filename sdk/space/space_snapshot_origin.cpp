// The snapshot-origin target over a volume's device: its name, creation,
// resize and removal through dmsetup, and the once-per-boot clean-up.
#include <glob.h>
#include <sys/stat.h>

#include "kestguard.hpp"
#include "kestmem.hpp"
#include "kestrun.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

constexpr char kDmsetup[] = "/sbin/dmsetup";

// "vol<N>-origin", or "" for a reference that names no numbered volume.
std::string target_name(const char *reference) {
    int n = 0;
    // sscanf needs only the prefix. "/volume12" and "/volume12/x" both give "vol12-origin".
    // "/volume0" and "/volumeA" give "", and so does a null reference.
    if (!reference || std::sscanf(reference, "/volume%d", &n) != 1 || n <= 0) return "";
    return "vol" + std::to_string(n) + "-origin";
}

bool is_block(const char *path) {
    struct stat st {};
    // stat follows symlinks, so a /dev/mapper link to a device node counts. A missing path counts
    // as false.
    return ::stat(path, &st) == 0 && S_ISBLK(st.st_mode);
}

std::string table(const char *device) {
    // This is the dmsetup table line: start sector 0, the length in sectors, the target type, then
    // the origin. A 2097152-sector /dev/md2 gives "0 2097152 snapshot-origin /dev/md2\n".
    return "0 " + std::to_string(device_sectors(device)) + " snapshot-origin " + device + "\n";
}

// The command as the log shows it.
std::string shown(const std::string &verb, const std::string &name, const char *device = nullptr) {
    // The table's trailing newline is cut so the log stays on one line, for example "echo 0
    // 2097152 snapshot-origin /dev/md2 | dmsetup create vol3-origin". Without a device, only the
    // dmsetup part is shown.
    std::string line = device ? "echo " + table(device).substr(0, table(device).size() - 1) + " | " : "";
    return line + "dmsetup " + verb + " " + name;
}

int create(SPACE_INFO *space, const char *device) {
    // After a reboot the field comes from the layer file while the target
    // is gone: only a target that exists is kept.
    if (space->szSnapshotOrigin[0] && is_block(space->szSnapshotOrigin)) return 0;
    const std::string name = target_name(space->szReference);
    // A reference without a volume number is refused before dmsetup runs.
    if (name.empty()) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (!device_acceptable(device)) {
        KEST_LOG_ERR("Creating snapshot-origin of [%s] is failed\n", device);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // The table goes to dmsetup on its standard input.
    if (!run_fed({kDmsetup, "create", name}, table(device))) {
        KEST_LOG_ERR("Creating snapshot-origin of [%s] is failed\n", shown("create", name, device).c_str());
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    // The field is written only after dmsetup succeeds. Remove and size update therefore see a
    // path only for a target that was created.
    copy_field(space->szSnapshotOrigin, "/dev/mapper/" + name);
    return 0;
}

int remove_target(SPACE_INFO *space) {
    // With nothing recorded, there is nothing to remove, and the call succeeds.
    if (!space->szSnapshotOrigin[0]) return 0;
    const std::string name = target_name(space->szReference);
    // Only the reference's own target is taken down.
    const bool own = !name.empty() && "/dev/mapper/" + name == space->szSnapshotOrigin;
    // When the target is not the reference's own, the OR stops before dmsetup runs. Any non-zero
    // exit fails, and the field stays set so a later call can try again.
    if (!own || !kest::run(kest::Argv{{kDmsetup, "remove", name}}, [] {
             kest::Options o;
             o.input = kest::Input::DevNull;
             o.output = kest::Output::DevNull;
             o.errors = kest::Errors::DevNull;
             return o;
         }()).ok(kest::Policy::AnyNonZeroFails)) {
        KEST_LOG_ERR("Deleting snapshot-origin of %s fail\n", space->szSnapshotOrigin);
        KEST_SET_ERROR(own ? KLIB_ERR_CHILD_FAILED : KLIB_ERR_INVALID_ARG);
        return -1;
    }
    space->szSnapshotOrigin[0] = '\0';
    return 0;
}

int size_update(SPACE_INFO *space, const char *device) {
    // A null argument or an unrecorded target is a quiet no-op that returns 0 and sets no error.
    if (!space || !device || !space->szSnapshotOrigin[0]) return 0;
    const std::string name = target_name(space->szReference);
    if (name.empty()) {
        KEST_LOG_ERR("Can't parse Volume %s\n", space->szReference);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    auto failed = [&](const std::string &command, int code = KLIB_ERR_CHILD_FAILED) {
        KEST_LOG_ERR("Update size of snapshot-origin of %s fail\n", device);
        KEST_LOG_ERR(" in executing: %s\n", command.c_str());
        KEST_SET_ERROR(code);
        return -1;
    };
    // Each step stops the chain on failure, so a failed reload never leaves the target suspended.
    if (!device_acceptable(device)) return failed(shown("reload", name, device), KLIB_ERR_INVALID_ARG);
    if (!run_fed({kDmsetup, "reload", name}, table(device))) return failed(shown("reload", name, device));
    // The reloaded table sits inactive until the suspend and resume pair swaps it in. Only then
    // does the new size take effect.
    if (!run_fed({kDmsetup, "suspend", name}, "")) return failed(shown("suspend", name));
    if (!run_fed({kDmsetup, "resume", name}, "")) return failed(shown("resume", name));
    return 0;
}

int init() {
    // A trusted marker means the clean-up has already run, so leftover nodes are kept.
    if (tmp_file_state(KEST_SNAPSHOT_ORIGIN_MARKER) == TmpFile::kTrusted) return 0;
    std::vector<std::string> argv{"/bin/rm", "-rf"};
    glob_t g{};
    // Any leftover vol*-origin nodes are appended to the rm command. With no match, argv keeps
    // only its two entries.
    if (::glob("/dev/mapper/vol*-origin", GLOB_NOSORT, nullptr, &g) == 0)
        for (std::size_t i = 0; i < g.gl_pathc; ++i) argv.emplace_back(g.gl_pathv[i]);
    ::globfree(&g);
    // With no nodes to remove, the clean-up counts as done without running rm. The marker is made
    // only on success, so a failed rm is tried again on the next call. The function returns 0
    // either way.
    const bool cleared = argv.size() == 2 || kest::run(kest::Argv{argv}).ok(kest::Policy::AnyNonZeroFails);
    if (cleared) tmp_marker_create(KEST_SNAPSHOT_ORIGIN_MARKER);
    return 0;
}

int enable() {
    // The key is set before any volume is touched. If setting it fails, enumeration is skipped.
    bool failed = KLIBCINFOSetKeyValue("enable_snapshot_origin", "yes") != 0;
    if (failed) KEST_LOG_ERR("failed to set key value [%s] to yes", "enable_snapshot_origin");
    SPACE_INFO *list = nullptr;
    int good = 0, bad = 0;
    if (!failed && KESTSpaceInfoEnumByType(KEST_SPACE_TYPE_VOLUME, &list) < 0) {
        KEST_LOG_ERR("Space enumeration fail\n");
        failed = true;
    }
    // This counts per-volume results. failed is only set before the loop, so the loop runs fully
    // or not at all.
    for (SPACE_INFO *s = list; s && !failed; s = s->next) (KESTSpaceSnapshotOriginEnableOne(s) == 0 ? good : bad)++;
    KESTSpaceInfoFree(list);
    // The key goes back to "no" only on an early failure or when every volume failed. One success
    // is enough to return 0, and so is an empty volume list.
    if (failed || (bad && !good)) {
        if (KLIBCINFOSetKeyValue("enable_snapshot_origin", "no") != 0)
            KEST_LOG_ERR("failed to set key value [%s] to yes", "enable_snapshot_origin");
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" char *KESTSpaceSnapshotOriginPathGet(const char *szReference) noexcept {
    // The path is built from the name alone, whether or not the target exists. "/volume3" gives
    // "/dev/mapper/vol3-origin", and the caller frees the copy with
    // KESTSpaceSnapshotOriginPathFree.
    return KEST_GUARDED(nullptr, [&]() -> char * {
        const std::string name = target_name(szReference);
        if (name.empty()) {
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            return nullptr;
        }
        const std::string path = "/dev/mapper/" + name;
        auto *out = static_cast<char *>(kest::core::mem_alloc(path.size() + 1));
        if (!out) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        std::memcpy(out, path.c_str(), path.size() + 1);
        return out;
    }());
}

extern "C" void KESTSpaceSnapshotOriginPathFree(char *szPath) noexcept { kest::core::mem_free(szPath); }

extern "C" int KESTSpaceSnapshotOriginCreate(SPACE_INFO *pSpace, const char *szDevice) noexcept {
    if (!pSpace || !szDevice) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, create(pSpace, szDevice));
}

extern "C" int KESTSpaceSnapshotOriginRemove(SPACE_INFO *pSpace) noexcept {
    if (!pSpace) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, remove_target(pSpace));
}

// There is no null check here, because size_update treats null as a no-op.
extern "C" int KESTSpaceSnapshotOriginSizeUpdate(SPACE_INFO *pSpace, const char *szDevice) noexcept {
    return KEST_GUARDED(-1, size_update(pSpace, szDevice));
}

extern "C" int KESTSpaceSnapshotOriginInit(void) noexcept { return KEST_GUARDED(0, init()); }

extern "C" int KESTSpaceSnapshotOriginEnable(void) noexcept { return KEST_GUARDED(-1, enable()); }

extern "C" int KESTSpaceSnapshotOriginEnableOne(SPACE_INFO *pSpace) noexcept {
    // Passing no configuration lets the create build its own. A null pSpace is logged with an
    // empty name.
    if (KESTVirtualSpaceCreate(pSpace, KEST_VSPACE_SNAPSHOT_ORG, nullptr, nullptr, 0) != 0) {
        KEST_LOG_ERR("failed to create snapshot-origin on [%s] " KEST_ERR_FMT, pSpace ? pSpace->szPath : "",
                     KEST_ERR_ARGS);
        return -1;
    }
    return 0;
}

extern "C" int KESTSpaceSnapshotOriginDisableOne(SPACE_INFO *pSpace) noexcept {
    if (KESTVirtualSpaceDelete(pSpace, KEST_VSPACE_SNAPSHOT_ORG, nullptr, 0) != 0) {
        KEST_LOG_ERR("failed to delete snapshot_origin on [%s] " KEST_ERR_FMT, pSpace ? pSpace->szPath : "",
                     KEST_ERR_ARGS);
        return -1;
    }
    return 0;
}

extern "C" int KESTSpaceSnapshotOriginDisable(void) noexcept {
    SPACE_INFO *list = nullptr;
    if (KESTSpaceInfoEnumByType(KEST_SPACE_TYPE_VOLUME, &list) < 0) {
        KEST_LOG_ERR("Space enumeration fail\n");
        // The list is freed even when enumeration fails.
        KESTSpaceInfoFree(list);
        return -1;
    }
    // Per-volume failures are ignored. The result depends only on the enumeration, and the key is
    // left as it is.
    for (SPACE_INFO *s = list; s; s = s->next) KESTSpaceSnapshotOriginDisableOne(s);
    KESTSpaceInfoFree(list);
    return 0;
}

extern "C" int KESTSpaceSnapshotOriginPathFill(SPACE_INFO *pList) noexcept {
    if (!pList) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, [&] {
        for (SPACE_INFO *s = pList; s; s = s->next) {
            if (s->type != KEST_SPACE_TYPE_VOLUME) continue;
            const std::string name = target_name(s->szReference);
            // Only volumes whose target node exists get the field. A volume whose target is gone
            // keeps whatever it already held.
            if (!name.empty() && is_block(("/dev/mapper/" + name).c_str())) copy_field(s->szSnapshotOrigin, "/dev/mapper/" + name);
        }
        return 0;
    }());
}
