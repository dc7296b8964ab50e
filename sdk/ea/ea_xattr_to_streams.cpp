/*
 * Copies a source path's native attributes into the companion streams of a destination. Every
 * attribute KESTEAXattrEnum lists is read whole with xattr_value, and the resource fork is probed
 * even when it is not listed. Attributes other than Finder info and the fork go into the kStreamEa
 * stream through a KEST_EAS handle opened under a write lock. Finder info and the fork go into the
 * kStreamResource stream behind a fixed header of two entries. Each stream is opened and emptied
 * by stream_out before it is written. Values that cannot be read are skipped and counted in the
 * result.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ea_xattr_values.h"
#include "kestfd.hpp"
#include "kestguard.hpp"

using namespace kest::sdk::ea;

namespace {

// A stream of dst opened for rewriting: only a regular file of one name,
// never through a link, so a second name planted there leads to no file
// of anyone else's (it is replaced, as a companion copy replaces it).
kest::UniqueFd stream_out(const char *dst, const char *stream) {
    if (KESTEADirPrepare(1, dst, nullptr, 0) != 0) return {};
    kest::UniqueFd fd = open_companion_out(ea_path(1, dst, stream), 0777, O_RDWR);
    // Emptying the stream leaves nothing of an earlier, longer copy. If the truncate fails, the
    // descriptor is closed and an empty one is returned.
    if (fd && ::ftruncate(fd.get(), 0) != 0) fd.reset();
    return fd;
}

int xattr_to_streams(const char *src, const char *dst) {
    KLIB_SZ_LIST *list = nullptr;
    if (KESTEAXattrEnum(src, &list) != 0) {
        if (list) KLIBCSzListFree(list);
        // No listed attribute: the fork may still be there.
        if (KLIBCErrorGet() != KLIB_ERR_CHILD_FAILED) return -1;
        list = nullptr;
    }
    std::vector<NativeAttr> attrs;
    int unread = 0;
    for (int i = 0; list && i < list->nItem; ++i) {
        NativeAttr a{KLIBCSzListGet(list, i), {}};
        // A value that cannot be read is logged and counted, not treated as fatal, and the
        // remaining values are still copied.
        if (!xattr_value(src, a.name.c_str(), a.value)) {
            KEST_LOG_ERR(KEST_ERR_FMT "Fail to get EA(%s, %s). %m", KEST_ERR_ARGS, src, a.name.c_str());
            ++unread;
            continue;
        }
        attrs.push_back(std::move(a));
    }
    if (list) KLIBCSzListFree(list);
    // A driver that does not list the fork still offers it.
    bool listedFork = false;
    for (const NativeAttr &a : attrs) listedFork = listedFork || a.name == kResourceFork;
    if (!listedFork) {
        NativeAttr a{kResourceFork, {}};
        // An unlisted fork is added only when it reads and is not empty, so a file without one
        // gets no resource stream for it.
        if (xattr_value(src, kResourceFork, a.value) && !a.value.empty()) attrs.push_back(std::move(a));
    }
    // finder and fork point into attrs, which no longer changes, so the pointers stay valid. They
    // let the write loop skip exactly those records. If a name repeats, the last record of it is
    // the one taken.
    const NativeAttr *finder = nullptr, *fork = nullptr;
    bool others = false;
    for (const NativeAttr &a : attrs) {
        if (a.name == kFinderInfo) finder = &a;
        else if (a.name == kResourceFork) fork = &a;
        else others = true;
    }
    if (others) {
        kest::UniqueFd fd = stream_out(dst, kStreamEa);
        if (!fd) {
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
            KEST_LOG_ERR(KEST_ERR_FMT "Fail to open eastream(%s). %m", KEST_ERR_ARGS, dst);
            return -1;
        }
        KEST_EAS *eas = KESTEASOpen(fd.get(), KEST_EAS_LOCK_WRITE);
        if (!eas) return -1;
        for (const NativeAttr &a : attrs) {
            if (&a == finder || &a == fork) continue;
            // Each write is followed by a flush. On either failure the handle is closed, which
            // releases its lock, before -1 is returned.
            if (KESTEASWrite(eas, a.name.c_str(), a.value.data(), static_cast<std::uint32_t>(a.value.size()), 0, 0) != 0 ||
                KESTEASFlush(eas) != 0) {
                KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
                KEST_LOG_ERR(KEST_ERR_FMT "Fail to write eastream(%s). %m", KEST_ERR_ARGS, dst);
                KESTEASClose(eas);
                return -1;
            }
        }
        KESTEASClose(eas);
    }
    if (finder || fork) {
        kest::UniqueFd fd = stream_out(dst, kStreamResource);
        if (!fd) {
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
            KEST_LOG_ERR(KEST_ERR_FMT "Fail to open kestresource(%s). %m", KEST_ERR_ARGS, dst);
            return -1;
        }
        // Without a fork, forkLen is 0. The header still describes an empty fork entry, and the
        // stream ends at byte 82.
        const std::size_t forkLen = fork ? fork->value.size() : 0;
        ResourceHeaderDisk h;
        std::memset(&h, 0, sizeof h);
        put_be32(h.head.magic, kAdMagic);
        put_be32(h.head.version, kAdVersion2);
        std::memcpy(h.head.filler, "KESTRAVA        ", 16);
        put_be16(h.head.count, 2);
        put_be32(h.ad[0].id, kIdFinderInfo);
        // Finder info sits at 50 for 32 bytes, and the fork data starts at 82, straight after it.
        put_be32(h.ad[0].offset, 50);
        put_be32(h.ad[0].length, 32);
        put_be32(h.ad[1].id, kIdResourceFork);
        put_be32(h.ad[1].offset, 82);
        put_be32(h.ad[1].length, static_cast<std::uint32_t>(forkLen));
        // Finder info longer than 32 bytes is cut at 32. A shorter one leaves the rest zero from
        // the memset.
        if (finder) std::memcpy(h.finderInfo, finder->value.data(), std::min<std::size_t>(32, finder->value.size()));
        if (!kest::write_whole_at(fd.get(), &h, sizeof h, 0) ||
            (forkLen && !kest::write_whole_at(fd.get(), fork->value.data(), forkLen, 82))) {
            KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
            return -1;
        }
        // The truncate drops the tail of an earlier, longer stream. For example, a 1000-byte fork
        // gives a 1082-byte file.
        if (::ftruncate(fd.get(), static_cast<off_t>(82 + forkLen)) != 0) {
            KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
            return -1;
        }
    }
    // The result is 0 when every value was read, else -1 - unread. One skipped value gives -2 and
    // three give -4, while other failures return -1.
    return unread ? -1 - unread : 0;
}
}  // namespace

extern "C" int KESTEAXattrToStreams(const char *szSrc, const char *szDst) noexcept {
    if (!szSrc || !szDst) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, xattr_to_streams(szSrc, szDst));
}
