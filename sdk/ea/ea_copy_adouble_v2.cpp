/*
 * Converts one AppleDouble version 2 file into the two-entry form, or copies it unchanged, behind
 * the C entry EACopyAdoubleV2. The entry checks its arguments; copy_adouble applies the name rules
 * of modes 0 and 3 and sends modes 2 and 3 to a plain companion copy; convert does the rest.
 * convert reads the header and entry table, checks that the entries lie inside the file, writes a
 * fresh 82-byte header holding the Finder information, then copies the resource fork after it. Any
 * failure after the destination is opened removes it again.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "ea_internal.h"
#include "kestfd.hpp"
#include "kestguard.hpp"

using namespace kest::sdk::ea;

namespace {

// These map the errno of a failed read or write to this file's return codes: EIO gets its own
// code, a full volume on write gets another, and anything else gets the general one.
int read_code() { return errno == EIO ? -13 : -5; }
int write_code() { return errno == EIO ? -13 : errno == ENOSPC ? -9 : -5; }

// One AppleDouble file into this system's two-entry form: the Finder
// information and the resource fork, each found by its own entry.
int convert(const char *src, const char *dst) {
    kest::UniqueFd in(open_nofollow(src, O_RDONLY | O_NONBLOCK));
    if (!in) {
        // A source that is gone is nothing to convert and counts as success.
        if (errno == ENOENT) return 0;
        KEST_LOG_ERR("failed to open %s, reason=%s.\n", src, std::strerror(errno));
        return -2;
    }
    struct stat st;
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -2;
    // An empty source also counts as success, and no destination is made.
    if (st.st_size == 0) return 0;
    AdHeadDisk head;
    if (read_at(in.get(), &head, sizeof head, 0) != sizeof head) return -5;
    const std::uint32_t version = get_be32(head.version);
    if (version == kAdVersion1) {
        KEST_LOG_ERR("Apple double v1 doens't support now");
        return -1;
    }
    if (version != kAdVersion2) return -1;
    const unsigned count = get_be16(head.count);
    // A header with 13 entries is not converted: the file is copied as it stands.
    if (count == 13) return copy_companion_fd(in.get(), st, dst) == 0 ? 0 : -1;
    if (count != 2) return -5;
    // Entries with other ids are passed over, and with a repeated id the later one wins. Without a
    // resource-fork entry, forkAt and forkLen stay 0 and an empty fork is written.
    std::uint64_t finderAt = 0, forkAt = 0, forkLen = 0;
    bool haveFinder = false;
    for (unsigned i = 0; i < count; ++i) {
        AdEntryDisk e;
        if (read_at(in.get(), &e, sizeof e, static_cast<off_t>(sizeof head + i * sizeof e)) != sizeof e) return -5;
        if (get_be32(e.id) == kIdFinderInfo) {
            finderAt = get_be32(e.offset);
            haveFinder = true;
        } else if (get_be32(e.id) == kIdResourceFork) {
            forkAt = get_be32(e.offset);
            forkLen = get_be32(e.length);
        }
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // Offsets and lengths are 32-bit values widened to 64 bits, so these sums cannot wrap. For
    // example, forkAt 82 with forkLen 100 in a 150-byte file gives 182 > 150, and the file is
    // refused.
    if ((haveFinder && finderAt + 32 > size) || forkAt + forkLen > size) return -5;
    // The converted stream is made 0777, as every stream companion is.
    kest::UniqueFd out = open_companion_out(dst, 0777);
    if (!out || ::ftruncate(out.get(), 0) != 0) {
        KEST_LOG_BARE(LOG_ERR, "%s:%d(%s) failed to open %s, reason=%s.\n", KEST_SRC, __LINE__, "EACopyAdoubleV2", dst,
                      std::strerror(errno));
        return -2;
    }
    // Closes and unlinks the destination before returning the code, so no half-written stream is
    // left behind.
    auto fail = [&](int code) {
        out.reset();
        unlink_nofollow(dst);
        return code;
    };
    ResourceHeaderDisk h;
    // Zeroed first, so the Finder information stays all zero when the source has none.
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.head.magic, head.magic, sizeof h.head.magic);
    std::memcpy(h.head.filler, head.filler, sizeof h.head.filler);
    put_be32(h.head.version, kAdVersion2);
    put_be16(h.head.count, 2);
    put_be32(h.ad[0].id, kIdFinderInfo);
    // The Finder information sits at 50 for 32 bytes, so the fork begins right after it at 50 + 32
    // = 82, which is also the header size written below.
    put_be32(h.ad[0].offset, 50);
    put_be32(h.ad[0].length, 32);
    put_be32(h.ad[1].id, kIdResourceFork);
    put_be32(h.ad[1].offset, 82);
    put_be32(h.ad[1].length, static_cast<std::uint32_t>(forkLen));
    if (haveFinder && read_at(in.get(), h.finderInfo, 32, static_cast<off_t>(finderAt)) != 32) return fail(read_code());
    if (!kest::write_whole_at(out.get(), &h, 82, 0)) return fail(write_code());
    unsigned char buf[16384];
    // Copies the fork in chunks of at most 16384 bytes; a 40000-byte fork takes 16384, 16384 and
    // 7232. A short read fails the conversion.
    for (std::uint64_t done = 0; done < forkLen;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, forkLen - done));
        if (read_at(in.get(), buf, n, static_cast<off_t>(forkAt + done)) != n) {
            KEST_LOG_BARE(LOG_ERR, "%s:%d(%s) failed to read %s, reason=%s.\n", KEST_SRC, __LINE__, "EACopyAdoubleV2",
                          src, std::strerror(errno));
            return fail(read_code());
        }
        if (!kest::write_whole_at(out.get(), buf, n, static_cast<off_t>(82 + done))) {
            KEST_LOG_BARE(LOG_ERR, "%s:%d(%s) failed to write %s, reason=%s.\n", KEST_SRC, __LINE__,
                          "EACopyAdoubleV2", dst, std::strerror(errno));
            return fail(write_code());
        }
        done += n;
    }
    // The mode is set again here because the 0777 given at open is narrowed by the umask and does
    // not apply to a file that already existed.
    if (::fchmod(out.get(), 0777) != 0) return fail(-14);
    return 0;
}

int copy_adouble(const char *src, const char *dst, int mode) {
    // Modes 0 and 3 refuse a destination named "._Icon\r" and any name holding one of the listed
    // characters; modes 1 and 2 skip these checks.
    if (mode == 0 || mode == 3) {
        const std::string name = split_path(dst).name;
        if (name == "._Icon\r") return -32;
        if (name.find_first_of("\"\r\n\\/:*?><|") != std::string::npos) return -33;
    }
    // Modes 2 and 3 copy the file unchanged; modes 0 and 1 convert it.
    if (mode == 2 || mode == 3) return copy_companion(src, dst) == 0 ? 0 : -1;
    return convert(src, dst);
}

}  // namespace

extern "C" int EACopyAdoubleV2(const char *szSrc, const char *szDst, int mode) noexcept {
    // Null paths and modes outside 0 to 3 are refused before any file is touched.
    if (!szSrc || !szDst || mode < 0 || mode > 3) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, copy_adouble(szSrc, szDst, mode));
}
