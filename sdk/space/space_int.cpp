// The byte forms of the metadata block and of the pool store, decoded from
// and encoded into plain buffers so that no field is ever read past its
// width or past the bytes the disk gave.
#include <cstring>

#include "space_internal.h"

namespace kest::sdk::space {

// Reads four bytes most significant first: 00 00 01 02 gives 258.
std::uint32_t be32(const std::uint8_t *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The inverse of be32: 258 is written as 00 00 01 02.
void put_be32(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

namespace {

// Older systems wrote version-1 integers in the processor's order: a value
// whose first byte is not zero is little-endian.
std::uint32_t compat32(const std::uint8_t *p) {
    // For example, 04 00 00 00 reads as 4 through the little-endian branch, and 00 00 00 04 reads
    // as 4 through be32.
    if (p[0] != 0) return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                          (std::uint32_t{p[3]} << 24);
    return be32(p);
}

// A string field of width bytes into a buffer of the same width: it ends at
// its first NUL or, without one, a byte short of its width.
void take_string(char *dst, std::size_t width, const std::uint8_t *src) {
    // width must be at least 1. With width 4, the source "abcd" gives "abc". dst must hold width
    // bytes.
    std::size_t n = 0;
    while (n < width - 1 && src[n] != 0) ++n;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Hands out consecutive slices of a bounded buffer. A slice that does not fit is refused, and the
// position stays where it was.
class Cursor {
public:
    Cursor(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    const std::uint8_t *take(std::size_t n) {
        // The comparison subtracts instead of adding pos_ + n, so a huge n cannot wrap. pos_ never
        // passes size_.
        if (size_ - pos_ < n) return nullptr;
        const std::uint8_t *p = data_ + pos_;
        pos_ += n;
        return p;
    }
    std::size_t pos() const { return pos_; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace

BlockRead block_decode(const std::uint8_t *data, std::size_t size, KEST_BLOCK *block) {
    // Resetting first means that any field the decode never reaches keeps its reset value, and the
    // UUID list starts empty.
    KESTSpaceBlockReset(block);
    // Bytes past the span are ignored, which also bounds the UUID count check below.
    if (size > kBlockSpan) size = kBlockSpan;
    Cursor c(data, size);
    const std::uint8_t *magic = c.take(64);
    if (!magic) return BlockRead::kNoBlock;
    take_string(block->szMagic, sizeof block->szMagic, magic);
    // The magic is compared only after take_string has ended it, so an unterminated 64-byte field
    // cannot run on.
    if (std::strcmp(block->szMagic, KEST_BLOCK_MAGIC) != 0) return BlockRead::kNoBlock;
    const std::uint8_t *v = c.take(4);
    // The magic matched but the version is cut off. This is reported as a short block, not as no
    // block.
    if (!v) return BlockRead::kShortSpace;
    // The version word itself always goes through compat32, whatever its value.
    const std::uint32_t version = compat32(v);
    block->version = version;
    if (version == 0) return BlockRead::kNoBlock;
    if (version > 4) return BlockRead::kBadVersion;
    // Every later word follows the version: version 1 words use the compat32 guess, and all others
    // are big-endian.
    auto u32 = [&](std::uint32_t *out) {
        const std::uint8_t *p = c.take(4);
        if (!p) return false;
        *out = version == 1 ? compat32(p) : be32(p);
        return true;
    };
    auto str = [&](char *out, std::size_t width) {
        const std::uint8_t *p = c.take(width);
        if (!p) return false;
        take_string(out, width, p);
        return true;
    };
    // Fields arrive in BlockV4Disk order. Version 4 alone adds the reuse id and description,
    // versions 3 and up add the extra word, and version 1 ends after the group fields.
    if (!u32(&block->type) || !str(block->szReference, sizeof block->szReference)) return BlockRead::kShortSpace;
    if (version == 4 && (!str(block->szReuseSpaceId, sizeof block->szReuseSpaceId) ||
                         !str(block->szDescription, sizeof block->szDescription)))
        return BlockRead::kShortSpace;
    if (version >= 3 && !u32(&block->extraWord)) return BlockRead::kShortSpace;
    if (!u32(&block->hasVG) || !str(block->szVGPath, sizeof block->szVGPath) ||
        !str(block->szVGUUID, sizeof block->szVGUUID) || !u32(&block->designedPVCount))
        return BlockRead::kShortLvm;
    if (version == 1) return BlockRead::kBlock;
    std::uint32_t count = 0;
    if (!u32(&count)) return BlockRead::kShortRaid;
    // A count whose UUIDs would end past the block's span is a damaged block,
    // not a reason to read on.
    if (count > (kBlockSpan - c.pos()) / kBlockUUIDWidth) return BlockRead::kShortRaid;
    for (std::uint32_t i = 0; i < count; ++i) {
        char uuid[kBlockUUIDWidth];
        if (!str(uuid, sizeof uuid)) return BlockRead::kShortRaid;
        // A failed push is reported as a short array section. The UUIDs already pushed stay in the
        // list.
        if (KLIBCSzListPush(&block->pRaidUUIDs, uuid) < 0) return BlockRead::kShortRaid;
    }
    return BlockRead::kBlock;
}

bool block_encode(const KEST_BLOCK *block, std::string *out) {
    // Without a list there is no count to write.
    if (!block->pRaidUUIDs) return false;
    const auto count = static_cast<std::uint32_t>(block->pRaidUUIDs->nItem);
    // The buffer is zero-filled, so every string field ends with a NUL, since put_str copies at
    // most width - 1 bytes. Two UUIDs give 1368 + 128 = 1496 bytes.
    out->assign(kBlockV4Size + kBlockUUIDWidth * count, '\0');
    // Every member of BlockV4Disk is a byte array, so the struct overlays the buffer with no
    // padding, as the asserts check.
    auto *d = reinterpret_cast<BlockV4Disk *>(out->data());
    auto put_str = [](std::uint8_t *dst, std::size_t width, const char *src) {
        const std::size_t n = ::strnlen(src, width - 1);
        std::memcpy(dst, src, n);
    };
    // The magic is what makes it a block: a reset block has an empty one.
    std::memcpy(d->magic, KEST_BLOCK_MAGIC, sizeof KEST_BLOCK_MAGIC - 1);
    // The version written is always KEST_BLOCK_VERSION, in the version-4 layout, whatever
    // block->version holds.
    put_be32(d->version, KEST_BLOCK_VERSION);
    put_be32(d->type, block->type);
    put_str(d->reference, sizeof d->reference, block->szReference);
    put_str(d->reuse_space_id, sizeof d->reuse_space_id, block->szReuseSpaceId);
    put_str(d->description, sizeof d->description, block->szDescription);
    put_be32(d->extra_word, block->extraWord);
    put_be32(d->has_vg, block->hasVG);
    put_str(d->vg_path, sizeof d->vg_path, block->szVGPath);
    put_str(d->vg_uuid, sizeof d->vg_uuid, block->szVGUUID);
    put_be32(d->designed_pv_count, block->designedPVCount);
    put_be32(d->array_count, count);
    auto *uuids = reinterpret_cast<std::uint8_t *>(out->data()) + kBlockV4Size;
    for (std::uint32_t i = 0; i < count; ++i) {
        const char *u = KLIBCSzListGet(block->pRaidUUIDs, static_cast<int>(i));
        // A missing list entry leaves its slot all zeros.
        put_str(uuids + kBlockUUIDWidth * i, kBlockUUIDWidth, u ? u : "");
    }
    return true;
}

// data must hold the 72 bytes of PoolHeaderDisk.
void pool_header_decode(const std::uint8_t *data, POOL_META_HEADER *header) {
    take_string(header->szMagic, sizeof header->szMagic, data);
    header->version = be32(data + offsetof(PoolHeaderDisk, version));
    header->count = be32(data + offsetof(PoolHeaderDisk, count));
}

void pool_header_encode(const POOL_META_HEADER *header, std::uint8_t *data) {
    // Zeroing first leaves the magic field NUL-terminated after its copied characters.
    std::memset(data, 0, sizeof(PoolHeaderDisk));
    std::memcpy(data, header->szMagic, ::strnlen(header->szMagic, sizeof header->szMagic - 1));
    put_be32(data + offsetof(PoolHeaderDisk, version), header->version);
    put_be32(data + offsetof(PoolHeaderDisk, count), header->count);
}

PoolRecord pool_record_decode(const std::uint8_t *data) {
    PoolRecord r;
    // data must hold a full 2048-byte record. The key and value are each cut at their first NUL,
    // or at one byte short of the field.
    r.key.assign(reinterpret_cast<const char *>(data), ::strnlen(reinterpret_cast<const char *>(data), KEST_POOL_META_FIELD - 1));
    const auto *v = reinterpret_cast<const char *>(data + KEST_POOL_META_FIELD);
    r.value.assign(v, ::strnlen(v, KEST_POOL_META_FIELD - 1));
    return r;
}

ScanEnd pool_scan(std::uint32_t live, const std::function<bool(std::uint32_t, std::uint8_t *)> &read,
                  const std::function<bool(std::uint32_t, const PoolRecord &)> &visit) {
    std::uint8_t bytes[sizeof(PoolRecordDisk)];
    std::uint32_t seen = 0;
    // Deleted records are visited but not counted. With live 2 and record 1 deleted, records 0, 1
    // and 2 are read. With live 0 nothing is read.
    for (std::uint32_t i = 0; seen < live; ++i) {
        // Stopping at UINT32_MAX keeps the index from wrapping back to 0 when too few live records
        // exist.
        if (i == UINT32_MAX || !read(i, bytes)) return ScanEnd::kReadFailed;
        const PoolRecord r = pool_record_decode(bytes);
        if (r.live()) ++seen;
        if (!visit(i, r)) return ScanEnd::kStopped;
    }
    return ScanEnd::kDone;
}

// Only these four characters change; every other byte, single quotes included, is copied as it is.
std::string xml_escape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += ch;
        }
    }
    return out;
}

std::string meta_value(std::string_view value) {
    // A line break or a quote would end the value early and start a forged
    // key or section.
    std::string out(value);
    // Each of these characters becomes one space, so the length never changes.
    for (char &ch : out)
        if (ch == '\r' || ch == '\n' || ch == '"') ch = ' ';
    return out;
}

std::optional<int> md_num(const char *path) {
    // "/dev/md12" gives 12. "/dev/md" alone, or "/dev/mdX", gives nullopt.
    if (!path || std::strncmp(path, "/dev/md", 7) != 0) return std::nullopt;
    const char *p = path + 7;
    if (*p < '0' || *p > '9') return std::nullopt;
    long n = 0;
    while (*p >= '0' && *p <= '9' && n < 100000) n = n * 10 + (*p++ - '0');
    return static_cast<int>(n);
}

std::string whole_disk(std::string_view member) { return std::string(kest::text::without_partition_number(member)); }

}  // namespace kest::sdk::space
