/*
 * Copies a file's extended attributes between two files whose volumes may store them differently,
 * either as companion streams or natively on HFS+. copy_by_type picks the route from the two
 * types. Stream to stream goes through KESTEAStreamCopy. Streams to native parses the attribute
 * and resource streams. Native to native enumerates names. Native to streams goes through
 * KESTEAXattrToStreams, and any other pair does nothing. Destination opens the target lazily, so
 * every native write in one copy shares one descriptor.
 */
#include <cerrno>
#include <cstring>

#include "ea_native_names.h"
#include "ea_xattr_values.h"
#include "kestguard.hpp"
#include "kesttree.hpp"

using namespace kest::sdk::ea;

namespace {

// The destination file or folder, reached through no link and opened at
// the first attribute set: every attribute goes onto this descriptor.
class Destination {
public:
    // Only the pointer is kept, so the caller's string must outlive the object.
    explicit Destination(const char *path) : path_(path) {}
    int set(const char *name, const void *value, std::size_t size) {
        // The target opens on the first set only, so a copy with nothing to set never opens it.
        // After a failed open, each later call tries again.
        if (!fd_ && !hold()) return -1;
        return xattr_set_fd(fd_.get(), path_, name, value, size, 0);
    }

private:
    bool hold() {
        // An empty descriptor from xattr_target is logged, and set then answers -1.
        fd_ = xattr_target(path_);
        if (!fd_) KEST_LOG_ERR(KEST_ERR_FMT "Fail to open(%s). %m", KEST_ERR_ARGS, path_);
        return static_cast<bool>(fd_);
    }
    const char *path_;
    kest::UniqueFd fd_;
};

// Attribute stream and resource stream onto the native attributes of an
// HFS+ destination.
int streams_to_native(const char *src, const char *dst, int removeSrc) {
    Destination held(dst);
    int failed = 0;
    {
        // This descriptor is scoped to the block, so it closes before the resource stream is
        // opened below.
        kest::UniqueFd fd(KESTEAOpen(1, src, kStreamEa, O_RDONLY | O_NONBLOCK));
        // An attribute stream that cannot be opened is treated as absent and skipped.
        if (fd) {
            KEST_EAS *eas = KESTEASOpen(fd.get(), KEST_EAS_LOCK_READ);
            // If the stream header cannot be read, the copy ends here with -1 and the resource
            // stream is never tried.
            if (!eas) return -1;
            // A failed read or set counts in failed, but the loop goes on with the remaining
            // entries.
            for (int i = 0; i < eas->header.attrCount; ++i) {
                const KEST_EAS_ENTRY &e = eas->entries[i];
                // A user's stream names what root would set: only what a copy
                // carries.
                if (!e.length || !carried_name(e.name)) continue;
                std::vector<unsigned char> v(e.length);
                if (read_at(fd.get(), v.data(), v.size(), e.offset) != v.size()) {
                    KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
                    ++failed;
                } else if (held.set(e.name, v.data(), v.size()) != 0) {
                    KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
                    ++failed;
                }
            }
            KESTEASClose(eas);
            // The source stream is unlinked only when every entry carried over.
            if (removeSrc && !failed) unlink_nofollow(ea_path(1, src, kStreamEa));
        }
    }
    kest::UniqueFd fd(KESTEAOpen(1, src, kStreamResource, O_RDONLY | O_NONBLOCK));
    if (fd) {
        struct stat st;
        AdHeadDisk head;
        // The header must read whole and carry kAdVersion2; otherwise the copy ends with
        // KLIB_ERR_CHILD_FAILED.
        if (::fstat(fd.get(), &st) != 0 || read_at(fd.get(), &head, sizeof head, 0) != sizeof head ||
            get_be32(head.version) != kAdVersion2) {
            KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
            return -1;
        }
        // Streams written here have two entries, an AFP server's thirteen:
        // the two needed are found by id among those present.
        std::int64_t forkAt = -1, forkLen = 0, finderAt = -1;
        const unsigned count = get_be16(head.count);
        for (unsigned i = 0; i < count; ++i) {
            AdEntryDisk e;
            // Entries follow the header back to back, so entry 2 starts at sizeof head + 2 *
            // sizeof e.
            if (read_at(fd.get(), &e, sizeof e, static_cast<off_t>(sizeof head + i * sizeof e)) != sizeof e) {
                KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
                return -1;
            }
            if (get_be32(e.id) == kIdResourceFork) {
                forkAt = get_be32(e.offset);
                forkLen = get_be32(e.length);
            } else if (get_be32(e.id) == kIdFinderInfo) {
                finderAt = get_be32(e.offset);
            }
        }
        // Both entries must exist and lie within the file: forkLen bytes from forkAt, and 32 bytes
        // of Finder info from finderAt. For example, a 100-byte stream with finderAt 80 fails,
        // since 80 + 32 is more than 100.
        if (forkAt < 0 || finderAt < 0 || forkAt + forkLen > st.st_size || finderAt + 32 > st.st_size) {
            KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
            return -1;
        }
        // An empty fork is not set, but Finder info is set either way.
        if (forkLen) {
            std::vector<unsigned char> v(static_cast<std::size_t>(forkLen));
            if (read_at(fd.get(), v.data(), v.size(), forkAt) != v.size()) {
                KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
                return -1;
            }
            if (held.set(kResourceFork, v.data(), v.size()) != 0) {
                KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
                return -1;
            }
        }
        unsigned char info[32];
        if (read_at(fd.get(), info, sizeof info, finderAt) != sizeof info) {
            KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
            return -1;
        }
        if (held.set(kFinderInfo, info, sizeof info) != 0) {
            KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
            return -1;
        }
        // The resource stream goes even when attribute entries failed above.
        if (removeSrc) unlink_nofollow(ea_path(1, src, kStreamResource));
    }
    // Failures of attribute entries show only here, after the resource stream was copied. On
    // success the volume is synced.
    if (failed) return -1;
    ::sync();
    return 0;
}

int native_to_native(const char *src, const char *dst) {
    Destination held(dst);
    KLIB_SZ_LIST *list = nullptr;
    // Any enumeration failure answers 0 with nothing copied. This includes a file that has no
    // attributes, since KESTEAXattrEnum fails on an empty list.
    if (KESTEAXattrEnum(src, &list) != 0) {
        if (list) KLIBCSzListFree(list);
        return 0;
    }
    int failed = 0;
    for (int i = 0; i < list->nItem; ++i) {
        const char *name = KLIBCSzListGet(list, i);
        if (!carried_name(name)) continue;
        std::vector<unsigned char> v;
        // A value that reads back empty is counted as read but is not set on the destination.
        if (!xattr_value(src, name, v)) {
            KEST_LOG_ERR(KEST_ERR_FMT "Fail to get EA(%s, %s). %m", KEST_ERR_ARGS, src, name);
            ++failed;
        } else if (!v.empty() && held.set(name, v.data(), v.size()) != 0) {
            KEST_LOG_ERR(KEST_ERR_FMT "Fail to set EA(%s, %s). %m", KEST_ERR_ARGS, dst, name);
            ++failed;
        }
    }
    KLIBCSzListFree(list);
    if (failed) return -1;
    ::sync();
    return 0;
}

// The resource and attribute streams of path brought to their present
// form (KESTEAUpgrade of each), a failure logged.
void upgrade_streams(const char *path) {
    if (KESTEAUpgrade(path, kStreamResource) < 0)
        KEST_LOG_ERR("Fail to upgrde KestResource of %s." KEST_ERR_FMT, path, KEST_ERR_ARGS);
    if (KESTEAUpgrade(path, kStreamEa) < 0)
        KEST_LOG_ERR("Fail to upgrde eastream of %s." KEST_ERR_FMT, path, KEST_ERR_ARGS);
}

int copy_by_type(const char *src, const char *dst, int removeSrc, int srcType, int dstType) {
    const bool srcStreams = is_stream_type(srcType), dstStreams = is_stream_type(dstType);
    // Source streams are first brought to their present form, so the copies below read that form.
    // An upgrade failure is only logged.
    if (srcStreams) upgrade_streams(src);
    if (srcStreams && dstStreams) {
        // Both stream copies run even if the first one fails.
        const int res = KESTEAStreamCopy(src, dst, kStreamResource, removeSrc);
        if (res != 0) KEST_LOG_ERR(KEST_ERR_FMT "Failed to cp [%s]->[%s]. %m", KEST_ERR_ARGS, src, dst);
        const int attr = KESTEAStreamCopy(src, dst, kStreamEa, removeSrc);
        if (attr != 0) {
            KEST_LOG_ERR(KEST_ERR_FMT "Failed to cp [%s]->[%s]. %m", KEST_ERR_ARGS, src, dst);
            return -1;
        }
        // A failed attribute copy answers -1. A failure of only the resource copy answers -2.
        return res != 0 ? -2 : 0;
    }
    if (srcStreams && dstType == KEST_FS_HFSPLUS) {
        if (streams_to_native(src, dst, removeSrc) != 0) {
            KEST_LOG_ERR(KEST_ERR_FMT "Failed to cp [%s]->[%s]. %m", KEST_ERR_ARGS, src, dst);
            return -1;
        }
        return 0;
    }
    if (srcType == KEST_FS_HFSPLUS && dstType == KEST_FS_HFSPLUS) return native_to_native(src, dst);
    if (srcType == KEST_FS_HFSPLUS && dstStreams) return KESTEAXattrToStreams(src, dst) == 0 ? 0 : -1;
    // Any other pairing of types copies nothing and answers 0.
    return 0;
}

}  // namespace

extern "C" int KESTEAStreamCopyByType(const char *szSrc, const char *szDst, int removeSrc, int srcType,
                                      int dstType) noexcept {
    if (!szSrc || !szDst) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, copy_by_type(szSrc, szDst, removeSrc, srcType, dstType));
}
