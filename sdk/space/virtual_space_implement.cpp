// The layer table, bottom to top, and the operations of its rows.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "kestfd.hpp"
#include "kestrun.hpp"
#include "space_internal.h"

namespace kest::sdk::space {

namespace {

// Creates the replicated device for the space's path on the lower device, then writes that
// device's name into out, which must hold KEST_VSPACE_DEVICE_SIZE bytes.
int ha_create(const VSPACE_OP_ARGS *a, char *out) {
    KEST_LOG(LOG_DEBUG, "HA_Create.");
    if (!a || !a->szDevice || !a->pSpace || !out) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("bad parameters");
        return -1;
    }
    if (KESTHADlSpaceCreate(a->pSpace->szPath, a->szDevice) < 0) {
        KEST_LOG_ERR("failed to create drbd %s", a->pSpace->szPath);
        return -1;
    }
    if (KESTHADlDrbdNameGet(a->pSpace->szPath, out, KEST_VSPACE_DEVICE_SIZE) < 0) {
        KEST_LOG_ERR("failed to get drbd dev name for %s", a->pSpace->szPath);
        return -1;
    }
    return 0;
}

// Removes by space path alone; the device in the arguments is not used.
int ha_delete(const VSPACE_OP_ARGS *a) {
    KEST_LOG(LOG_DEBUG, "HA_Delete.");
    if (!a || !a->pSpace) {
        KEST_LOG_ERR("bad parameters");
        return -1;
    }
    if (KESTHADlSpaceDelete(a->pSpace->szPath) != 0) {
        KEST_LOG_ERR("failed to remove drbd %s", a->pSpace->szPath);
        return -1;
    }
    return 0;
}

// Only looks up the name of the existing replicated device; nothing is created.
int ha_load(const VSPACE_OP_ARGS *a, char *out) {
    KEST_LOG(LOG_DEBUG, "HA_Load.");
    if (!a || !a->szDevice || !a->pSpace || !out) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("bad parameters");
        return -1;
    }
    if (KESTHADlDrbdNameGet(a->pSpace->szPath, out, KEST_VSPACE_DEVICE_SIZE) < 0) {
        KEST_LOG_ERR("failed to get drbd dev name for %s", a->pSpace->szPath);
        return -1;
    }
    return 0;
}

// The replicated device stays.
int ha_unload(const VSPACE_OP_ARGS *) {
    KEST_LOG(LOG_DEBUG, "HA_UnLoad.");
    return 0;
}

int ha_is_alive(const VSPACE_DEVICE_ARGS *, int *) { return -1; }
int ha_init(int) { return 0; }

// Allowed for any action on volume and iSCSI spaces.
int ha_can_do(const VSPACE_CAN_DO_ARGS *a) {
    if (!a) {
        KEST_LOG_ERR("bad parameters");
        return 0;
    }
    return a->spaceType == KEST_SPACE_TYPE_VOLUME || a->spaceType == KEST_SPACE_TYPE_ISCSI;
}

int ha_is_support() { return KESTHAIsRunning(); }

// Rows run bottom to top: HA, then snapshot origin, then flash cache. Every walk stops at the zero
// type, so the last row must stay last. The snapshot-origin row uses its create as load and its
// delete as unload.
const VSPACE_IMPLEMENT kSystemTable[] = {
    {KEST_VSPACE_HA, "HA", ha_create, ha_delete, ha_load, ha_unload, nullptr, nullptr, ha_is_alive, ha_init,
     ha_can_do, ha_is_support, no_config_search, no_config_get, no_config_free, nullptr},
    {KEST_VSPACE_SNAPSHOT_ORG, "SNAPSHOT_ORG", snapshot_origin_create, snapshot_origin_delete, snapshot_origin_create,
     snapshot_origin_delete, nullptr, snapshot_origin_resize, snapshot_origin_is_alive, snapshot_origin_init,
     snapshot_origin_can_do, snapshot_origin_is_support, no_config_search, no_config_get, no_config_free, nullptr},
    {KEST_VSPACE_FCACHE, "FCACHE", flash_cache_create, flash_cache_delete, flash_cache_load, flash_cache_unload,
     flash_cache_change, nullptr, flash_cache_is_alive, flash_cache_init, flash_cache_can_do, flash_cache_is_support,
     flash_cache_conf_search, flash_cache_config_get, flash_cache_config_free, flash_cache_config_fix},
    {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr},
};

// Starts at the built-in table; impl_table_set can swap it, and every lookup here reads it.
const VSPACE_IMPLEMENT *g_table = kSystemTable;

// The layer's record of a space read before its line was: the device the
// engine hands over is the target's.
void origin_from_args(const VSPACE_OP_ARGS *a) {
    // Fills the origin only when none is set, so a value the space already holds wins.
    if (!a->pSpace->szSnapshotOrigin[0] && a->szDevice) copy_field(a->pSpace->szSnapshotOrigin, a->szDevice);
}

}  // namespace

const VSPACE_IMPLEMENT *impl_table() { return g_table; }
// Passing null restores the built-in table.
void impl_table_set(const VSPACE_IMPLEMENT *table) { g_table = table ? table : kSystemTable; }
// Linear scan up to the zero-type end. The first row of a type wins, and type 0 is never found.
const VSPACE_IMPLEMENT *impl_row(int type) {
    for (const VSPACE_IMPLEMENT *t = g_table; t->type; ++t)
        if (static_cast<int>(t->type) == type) return t;
    return nullptr;
}

// Runs a command with input as its standard input and its output and errors discarded. It returns
// true only when the run counts as ok under a policy in which any non-zero status fails.
bool run_fed(const std::vector<std::string> &argv, const std::string &input) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // Both ends close when these owners go out of scope, including on the early returns.
    kest::UniqueFd reader(fds[0]), writer(fds[1]);
    // A table line is far smaller than a pipe: written whole before the
    // tool starts, so it reads the line and an end.
    if (::write(writer.get(), input.data(), input.size()) != static_cast<ssize_t>(input.size())) return false;
    // Closing the write end here lets the tool see the end of input after the line.
    writer.reset();
    kest::Options o;
    o.input_fd = reader.get();
    o.output = kest::Output::DevNull;
    o.errors = kest::Errors::DevNull;
    o.close_other_fds = true;
    return kest::run(kest::Argv{argv}, o).ok(kest::Policy::AnyNonZeroFails);
}

// Rows without configs use these: search finds nothing, get gives null and free does nothing.
int no_config_search(const VSPACE_SEARCH_ARGS *, void **) { return 0; }
void *no_config_get() { return nullptr; }
void no_config_free(void *) {}

int snapshot_origin_create(const VSPACE_OP_ARGS *a, char *out) {
    if (!a || !a->pSpace || !a->szDevice || !out) {
        KEST_LOG_ERR("bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (KESTSpaceSnapshotOriginCreate(a->pSpace, a->szDevice) != 0) {
        KEST_LOG_ERR("Failed to create snapshot-origin of %s is failed", a->pSpace->szPath);
        return -1;
    }
    // The device reported is the origin that the create call left in the space.
    std::snprintf(out, KEST_VSPACE_DEVICE_SIZE, "%s", a->pSpace->szSnapshotOrigin);
    return 0;
}

int snapshot_origin_delete(const VSPACE_OP_ARGS *a) {
    if (!a || !a->pSpace) {
        KEST_LOG_ERR("bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    origin_from_args(a);
    if (KESTSpaceSnapshotOriginRemove(a->pSpace) != 0) {
        KEST_LOG_ERR("failed to remove snapshot-origin %s", a->pSpace->szSnapshotOrigin);
        return -1;
    }
    return 0;
}

int snapshot_origin_resize(const VSPACE_DEVICE_ARGS *a) {
    if (!a || !a->pSpace || !a->szDevice) {
        KEST_LOG_ERR("bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (KESTSpaceSnapshotOriginSizeUpdate(a->pSpace, a->szDevice) != 0) {
        KEST_LOG_ERR("failed to update size on %s", a->szDevice);
        return -1;
    }
    return 0;
}

// Always reports alive.
int snapshot_origin_is_alive(const VSPACE_DEVICE_ARGS *, int *alive) {
    if (alive) *alive = 1;
    return 0;
}

int snapshot_origin_init(int space_type) {
    // Space types other than volume and iSCSI need no preparation, so init succeeds without doing
    // anything.
    if (space_type != KEST_SPACE_TYPE_VOLUME && space_type != KEST_SPACE_TYPE_ISCSI) return 0;
    if (KESTSpaceSnapshotOriginInit() != 0) {
        KEST_LOG_ERR("Failed to init snapshot origin, " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    return 0;
}

// Only volume spaces are allowed, for any action, even though init also prepares iSCSI spaces.
int snapshot_origin_can_do(const VSPACE_CAN_DO_ARGS *a) {
    if (!a) {
        KEST_LOG_ERR("bad parameters");
        return 0;
    }
    return a->spaceType == KEST_SPACE_TYPE_VOLUME;
}

// The defaults file must declare support and the local file must enable the origin layer; any
// other answer from either check counts as no.
int snapshot_origin_is_support() {
    return KLIBCFileCheckKeyValue("/etc.defaults/kestinfo.conf", "supportsnapshot", "yes", 0) == 1 &&
           KLIBCFileCheckKeyValue("/etc/kestinfo.conf", "enable_snapshot_origin", "yes", 0) == 1;
}

}  // namespace kest::sdk::space
