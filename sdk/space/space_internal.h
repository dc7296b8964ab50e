// Helpers shared by the space operations. Not installed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestspace.h"
#include "kesttext.hpp"

namespace kest::sdk::space {

using kest::text::starts_with;

inline constexpr char kMapFile[] = KEST_SPACE_MAP_FILE;
inline constexpr char kTmpDir[] = KEST_SPACE_TMP_DIR;
inline constexpr char kHistoryDir[] = KEST_SPACE_HISTORY_DIR;
inline constexpr char kMetaFile[] = KEST_SPACE_META_FILE;
inline constexpr unsigned kSpaceLock = KLIB_LOCK_SPACE | 2u /* LOCK_EX */ | 4u /* LOCK_NB */;

// Copies src into a fixed field, cut to fit.
template <std::size_t N>
void copy_field(char (&dst)[N], std::string_view src) {
    const std::size_t n = src.size() < N - 1 ? src.size() : N - 1;
    if (n) std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// --- the storage locks ---------------------------------------------------

// A storage lock root took, kept for KESTSpaceUnlock under the id it handed
// out: root's own lock in kRootLockDir (kestrootlock.hpp), which decides,
// and the semaphore of the appliance's other programs when it was taken
// too. Root's lock is let go by the kernel if the holder dies, as the
// semaphore's undo is.
void space_lock_keep(int id, int root_fd, bool semaphore) noexcept;
// Root's lock held under id, no longer kept: its descriptor, to be closed
// once the semaphore is given back (*semaphore says whether one was
// taken). -1 when id is none of root's holds: then *semaphore is true.
int space_lock_take_back(int id, bool *semaphore) noexcept;

// --- the metadata block on disk ---------------------------------------------

// Version 4 as laid out at byte KEST_BLOCK_OFFSET; array UUID i follows at
// kBlockV4Size + kBlockUUIDWidth * i.
struct BlockV4Disk {
    std::uint8_t magic[64];
    std::uint8_t version[4];
    std::uint8_t type[4];
    std::uint8_t reference[256];
    std::uint8_t reuse_space_id[128];
    std::uint8_t description[512];
    std::uint8_t extra_word[4];
    std::uint8_t has_vg[4];
    std::uint8_t vg_path[128];
    std::uint8_t vg_uuid[256];
    std::uint8_t designed_pv_count[4];
    std::uint8_t array_count[4];
};
static_assert(offsetof(BlockV4Disk, magic) == 0);
static_assert(offsetof(BlockV4Disk, version) == 64);
static_assert(offsetof(BlockV4Disk, type) == 68);
static_assert(offsetof(BlockV4Disk, reference) == 72);
static_assert(offsetof(BlockV4Disk, reuse_space_id) == 328);
static_assert(offsetof(BlockV4Disk, description) == 456);
static_assert(offsetof(BlockV4Disk, extra_word) == 968);
static_assert(offsetof(BlockV4Disk, has_vg) == 972);
static_assert(offsetof(BlockV4Disk, vg_path) == 976);
static_assert(offsetof(BlockV4Disk, vg_uuid) == 1104);
static_assert(offsetof(BlockV4Disk, designed_pv_count) == 1360);
static_assert(offsetof(BlockV4Disk, array_count) == 1364);
static_assert(sizeof(BlockV4Disk) == 1368);
inline constexpr std::size_t kBlockV4Size = sizeof(BlockV4Disk);
inline constexpr std::size_t kBlockUUIDWidth = 64;
// Nothing of a block lies beyond this many bytes from its start.
inline constexpr std::size_t kBlockSpan = 64 * 1024;

// What a decode found.
enum class BlockRead {
    kBlock,     // a block of versions 1 to 4
    kNoBlock,   // no magic, or version 0
    kBadVersion,
    kShortSpace,  // type, reference, reuse id, description or extra word cut off
    kShortLvm,    // the group fields cut off
    kShortRaid,   // the count or the UUIDs cut off, or a count past kBlockSpan
};

// Decodes the block at the start of data (the bytes from KEST_BLOCK_OFFSET
// on, as many as the disk has, at most kBlockSpan). The block is reset first.
BlockRead block_decode(const std::uint8_t *data, std::size_t size, KEST_BLOCK *block);
// The version-4 bytes of a block, magic always set; false when it has no
// UUID list.
bool block_encode(const KEST_BLOCK *block, std::string *out);

// Writes bytes at KEST_BLOCK_OFFSET of each member's whole disk, synced, in
// list order (the writer's rules: members of big arrays skipped, an unknown
// port stops it). 0; -1.
int disk_block_write(const KLIB_SZ_LIST *members, const std::string &bytes);

std::uint32_t be32(const std::uint8_t *p);
void put_be32(std::uint8_t *p, std::uint32_t v);

// --- the pool store ------------------------------------------------------

struct PoolHeaderDisk {
    std::uint8_t magic[64];
    std::uint8_t version[4];
    std::uint8_t count[4];
};
static_assert(offsetof(PoolHeaderDisk, version) == 64);
static_assert(offsetof(PoolHeaderDisk, count) == 68);
static_assert(sizeof(PoolHeaderDisk) == 72);
static_assert(sizeof(POOL_META_HEADER) == 72);
struct PoolRecordDisk {
    std::uint8_t key[KEST_POOL_META_FIELD];
    std::uint8_t value[KEST_POOL_META_FIELD];
};
static_assert(offsetof(PoolRecordDisk, value) == 1024);
static_assert(sizeof(PoolRecordDisk) == 2048);
inline constexpr off_t kPoolRecordStart = 72;

void pool_header_decode(const std::uint8_t *data, POOL_META_HEADER *header);
void pool_header_encode(const POOL_META_HEADER *header, std::uint8_t *data);

// One record as read: key and value end at their width.
struct PoolRecord {
    std::string key;
    std::string value;
    bool live() const { return key != KEST_POOL_META_DELETED; }
};
PoolRecord pool_record_decode(const std::uint8_t *data);

// Visits records from index 0 on, as many as it takes to pass `live` live
// ones. read(index, bytes) fills one record's 2048 bytes; false ends the
// scan as a failure. visit(index, record) returns false to stop early.
enum class ScanEnd { kDone, kStopped, kReadFailed };
ScanEnd pool_scan(std::uint32_t live, const std::function<bool(std::uint32_t, std::uint8_t *)> &read,
                  const std::function<bool(std::uint32_t, const PoolRecord &)> &visit);

// --- the map file --------------------------------------------------------

// The map's text and what a history copy adds to it: each array's disks
// block, built in the same walk, to go in at an offset of the map's text.
struct MapTexts {
    struct Insert {
        std::size_t at;           // offset in map
        std::size_t begin, end;   // the block in extra
    };
    std::string map;
    std::string extra;
    std::vector<Insert> inserts;
    // The history copy's text as pieces of map and extra, in order.
    void history(std::vector<std::string_view> *pieces) const;
};
void map_texts(const SPACE_INFO *list, MapTexts *out);
// The text of the map (with_disks false) or of a history copy.
bool map_text(const SPACE_INFO *list, bool with_disks, std::string *out);
// & < > " as entities.
std::string xml_escape(std::string_view value);

// /tmp/space as this system may trust it. For root, anything else at the
// name is claimed (kest::shared_dir_claim: moved aside, made again), so
// kUntrusted then means the claim failed; an absent one stays absent.
enum class TmpDir { kAbsent, kTrusted, kUntrusted };
TmpDir tmp_dir_state();
// True, logged and with 0x0300 set, when tmp_dir_state() is kUntrusted.
bool tmp_dir_refused();

// --- records -------------------------------------------------------------

// A deep copy of a group (its logical volumes and PV list), refs 1.
LVM_VG_INFO *vg_dup(const LVM_VG_INFO *vg);
// A list holding a copy of one array.
RAID_LIST *raid_list_of(const RAID_INFO *info);
// The same type, reference and path test of the merge.
bool same_space(const SPACE_INFO *build, const SPACE_INFO *mapped);
// The md number of "/dev/md<N>", or nullopt.
std::optional<int> md_num(const char *path);
// Whole disk of a member path: the path with its partition number removed.
std::string whole_disk(std::string_view member);

// A description or reuse id as the space-meta file may hold it.
std::string meta_value(std::string_view value);

// --- virtual-space layers ----------------------------------------------

inline constexpr char kLayerFile[] = KEST_VSPACE_LAYER_FILE;
inline constexpr char kLayerLock[] = KEST_VSPACE_LAYER_LOCK;
// What root's processes lock instead (kestrootlock.hpp).
inline constexpr char kLayerRootLock[] = "vspace_layer";
inline constexpr char kLayerArchive[] = KEST_VSPACE_LAYER_ARCHIVE;

// The layers bottom to top: the order of a line's items and of the engine.
struct LayerName {
    int type;
    const char *name;
};
inline constexpr LayerName kLayerNames[] = {
    {KEST_VSPACE_HA, "HA"}, {KEST_VSPACE_SNAPSHOT_ORG, "SNAPSHOT_ORG"}, {KEST_VSPACE_FCACHE, "FCACHE"}};
// -1 for SPACE, REFERENCE and anything else.
int layer_type_of(std::string_view name);
const char *layer_name_of(int type);

// The hash's value, "" when the key is absent.
std::string hash_value(const KLIB_SZ_HASH *hash, const char *key);

// A /tmp file this system writes counts only when it is root's regular file
// that nobody else can write; anything else planted there is logged and
// counts as absent. kAbsent also when it does not exist.
enum class TmpFile { kAbsent, kTrusted, kImpostor };
TmpFile tmp_file_state(const char *path);
// Creates an empty marker exclusively (an impostor is removed first). 0; -1.
int tmp_marker_create(const char *path);

// The entry text of a line's value: after `="`, without the closing quote
// and newline where present. nullopt for a line without `="`.
std::optional<std::string> layer_line_entry(std::string_view line, std::string *key = nullptr);
// Mount path = top-most layer device, snapshot origin = SNAPSHOT_ORG device.
void layer_path_fill(const KLIB_SZ_HASH *hash, SPACE_INFO *space);
// KESTVirtualSpaceInfoCheck with the layer file's state looked at already
// (layer_file: it is there and trusted).
int virtual_space_info_check(SPACE_INFO *pSpace, bool layer_file);

// A device this system hands to a tool: an absolute path without blanks or
// control characters naming a block device of non-zero size.
bool device_acceptable(const char *device);
// Sectors of 512 bytes; 0 when the device does not open or tells nothing.
std::uint64_t device_sectors(const char *device);

// The layer table in force, ended by a row of type 0; tests put their own
// in place (nullptr brings the system's back).
const VSPACE_IMPLEMENT *impl_table();
void impl_table_set(const VSPACE_IMPLEMENT *table);
// The row of a type, NULL without a word when there is none.
const VSPACE_IMPLEMENT *impl_row(int type);
// The row's configurations and this space's among them.
struct LayerConfigs {
    const VSPACE_IMPLEMENT *row = nullptr;
    void *all = nullptr;
    void *mine = nullptr;
    LayerConfigs(const VSPACE_IMPLEMENT *r, SPACE_INFO *space, bool log_missing = false);
    ~LayerConfigs();
    LayerConfigs(const LayerConfigs &) = delete;
    LayerConfigs &operator=(const LayerConfigs &) = delete;
};

// The layer rows' operations.
int snapshot_origin_create(const VSPACE_OP_ARGS *a, char *out);
int snapshot_origin_delete(const VSPACE_OP_ARGS *a);
int snapshot_origin_resize(const VSPACE_DEVICE_ARGS *a);
int snapshot_origin_is_alive(const VSPACE_DEVICE_ARGS *a, int *alive);
int snapshot_origin_init(int space_type);
int snapshot_origin_can_do(const VSPACE_CAN_DO_ARGS *a);
int snapshot_origin_is_support();
int no_config_search(const VSPACE_SEARCH_ARGS *a, void **found);
void *no_config_get();
void no_config_free(void *configs);

// A tool run by its full path without a shell, `input` on its standard
// input, its output and errors discarded. True when it exited with 0.
bool run_fed(const std::vector<std::string> &argv, const std::string &input);

// The flash-cache row.
int flash_cache_create(const VSPACE_OP_ARGS *a, char *out);
int flash_cache_delete(const VSPACE_OP_ARGS *a);
int flash_cache_load(const VSPACE_OP_ARGS *a, char *out);
int flash_cache_unload(const VSPACE_OP_ARGS *a);
int flash_cache_change(const VSPACE_CHANGE_ARGS *a);
int flash_cache_is_alive(const VSPACE_DEVICE_ARGS *a, int *alive);
int flash_cache_init(int space_type);
int flash_cache_can_do(const VSPACE_CAN_DO_ARGS *a);
int flash_cache_is_support();
int flash_cache_conf_search(const VSPACE_SEARCH_ARGS *a, void **found);
void *flash_cache_config_get();
void flash_cache_config_free(void *configs);
int flash_cache_config_fix();
// 0 the space at path has uuid, 2 a space of the mask has it elsewhere
// (*found), 1 none.
int flash_cache_space_match(SPACE_INFO *chain, int mask, const char *path, const char *uuid, SPACE_INFO **found);
// Largest cache in KB for an SSD-cache space and the device it caches; 0
// on failure.
std::uint64_t flash_cache_max_size_get(const char *ssd, const char *device);

// The HA library's handle and its users (single-threaded, process-wide).
struct HADl {
    void *handle = nullptr;
    int refs = 0;
};
HADl &ha_dl();
// Calls a library symbol of type Fn through KESTHADlGetFP: unavailable
// when it gives nothing.
template <typename Fn, typename... Args>
std::optional<int> ha_call(const char *symbol, Args... args) {
    void *fn = nullptr;
    const int r = KESTHADlGetFP(symbol, &fn);
    // Not running, or no such call: nothing of it is available.
    if (r == -2) KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
    if (r != 0) return std::nullopt;
    if (!fn) {
        KESTHADlClose();
        KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
        return std::nullopt;
    }
    const int result = reinterpret_cast<Fn>(fn)(args...);
    KESTHADlClose();
    return result;
}

// Frees what KESTVirtualSpaceCommonInputGet gave once it succeeded.
struct CommonInputsOwner {
    char *&uuid;
    KLIB_SZ_HASH *&hash;
    ~CommonInputsOwner() { KESTVirtualSpaceCommonInputFree(uuid, hash); }
};

}  // namespace kest::sdk::space

