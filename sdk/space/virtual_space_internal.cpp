// Helpers of the layer file and the layer operations.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kestfd.hpp"
#include "kestshared.hpp"
#include "space_internal.h"

namespace kest::sdk::space {

// The first name match wins; an unknown name gives -1.
int layer_type_of(std::string_view name) {
    for (const LayerName &l : kLayerNames)
        if (name == l.name) return l.type;
    return -1;
}

const char *layer_name_of(int type) {
    for (const LayerName &l : kLayerNames)
        if (type == l.type) return l.name;
    return nullptr;
}

// A null hash, a missing key and an empty value all come out as an empty string.
std::string hash_value(const KLIB_SZ_HASH *hash, const char *key) {
    const char *v = hash ? KLIBCSzHashGetValue(hash, key) : nullptr;
    return v ? v : "";
}

TmpFile tmp_file_state(const char *path) {
    struct stat st {};
    // lstat judges a symbolic link itself, not what it points to.
    if (::lstat(path, &st) != 0) return TmpFile::kAbsent;
    if (kest::root_only_file(st)) return TmpFile::kTrusted;
    KEST_LOG_ERR("%s is not root's own file, ignored", path);
    return TmpFile::kImpostor;
}

int tmp_marker_create(const char *path) {
    if (tmp_file_state(path) == TmpFile::kTrusted) return 0;
    // Made whole at a fresh name and published over whatever is there (a
    // user's directory too), never followed.
    return kest::shared_file_create(path, {}, 0644) == kest::FreshFile::kPublished ? 0 : -1;
}

// Splits at the first =" and drops one trailing newline, then one trailing quote. Example:
// k="SPACE:/dev/a,X:/dev/b" followed by a newline gives key k and SPACE:/dev/a,X:/dev/b; a line
// without =" gives nullopt.
std::optional<std::string> layer_line_entry(std::string_view line, std::string *key) {
    const std::size_t eq = line.find("=\"");
    if (eq == std::string_view::npos) return std::nullopt;
    if (key) *key = std::string(line.substr(0, eq));
    std::string_view entry = line.substr(eq + 2);
    if (!entry.empty() && entry.back() == '\n') entry.remove_suffix(1);
    if (!entry.empty() && entry.back() == '"') entry.remove_suffix(1);
    return std::string(entry);
}

// Each layer with a device overwrites szMountPath, so the last one in kLayerNames order wins; with
// none, the old value stays.
void layer_path_fill(const KLIB_SZ_HASH *hash, SPACE_INFO *space) {
    for (const LayerName &l : kLayerNames) {
        const std::string dev = hash_value(hash, l.name);
        if (!dev.empty()) copy_field(space->szMountPath, dev);
    }
    copy_field(space->szSnapshotOrigin, hash_value(hash, "SNAPSHOT_ORG"));
}

// Accepts only an absolute path free of spaces, control characters and DEL that stat, following
// links, finds to be a block device of at least one sector.
bool device_acceptable(const char *device) {
    if (!device || device[0] != '/') return false;
    for (const char *p = device; *p; ++p)
        if (static_cast<unsigned char>(*p) <= ' ' || *p == 0x7f) return false;
    struct stat st {};
    if (::stat(device, &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    return device_sectors(device) > 0;
}

std::uint64_t device_sectors(const char *device) {
    kest::UniqueFd fd(::open(device, O_RDONLY | O_CLOEXEC));
    if (!fd) return 0;
    std::uint64_t bytes = 0;
    // Bytes are turned into 512-byte sectors, so 1048576 bytes give 2048; when that fails or gives
    // 0, BLKGETSIZE, which is already in sectors, is asked instead, and 0 means no size is known.
    if (::ioctl(fd.get(), BLKGETSIZE64, &bytes) == 0 && bytes / 512 != 0) return bytes / 512;
    unsigned long sectors = 0;
    if (::ioctl(fd.get(), BLKGETSIZE, &sectors) == 0) return sectors;
    return 0;
}

}  // namespace kest::sdk::space
