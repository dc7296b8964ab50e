/*
 * Builds md superblock images as byte strings for test fixtures, each returned with the device
 * offset at which it is to be written. Both builders start from a zero-filled buffer, write
 * little-endian fields through the put helpers, and compute the checksum last, from the summed
 * buffer. The 1.2 image ends with a table of 16-bit roles, one per slot. The 0.90 image is a fixed
 * 4096 bytes placed near the device's end.
 */
#include "md_superblock.hpp"

#include <cstring>
#include <stdexcept>

namespace kest::testing {

namespace {

constexpr std::uint32_t kMagic = 0xa92b4efc;

// Stores the least significant byte first; get32 reads the same order back.
void put32(std::string &b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
void put16(std::string &b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v & 0xff);
    b[at + 1] = static_cast<char>(v >> 8);
}
void put64(std::string &b, std::size_t at, std::uint64_t v) {
    put32(b, at, static_cast<std::uint32_t>(v));
    put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}
std::uint32_t get32(const std::string &b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The 16 bytes of "xxxxxxxx:xxxxxxxx:xxxxxxxx:xxxxxxxx", in printed order.
std::string uuid_bytes(const std::string &text) {
    std::string hex;
    for (char c : text)
        if (c != ':') hex += c;
    // Colons are dropped anywhere, so only the count of 32 remaining characters is checked; each
    // pair is then parsed as base 16, giving "11111111:…" the bytes 0x11 0x11 ….
    if (hex.size() != 32) throw std::invalid_argument("uuid");
    std::string out;
    for (std::size_t i = 0; i < 32; i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Sum of little-endian words, the carry folded in once.
std::uint32_t fold_sum(const std::string &b, std::size_t words, bool tail16) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < words; ++i) sum += get32(b, 4 * i);
    if (tail16) sum += static_cast<unsigned char>(b[4 * words]) | (static_cast<unsigned char>(b[4 * words + 1]) << 8);
    // The 64-bit sum's high half is added back once, so a total of 0x1_00000005 gives 6.
    return static_cast<std::uint32_t>((sum & 0xffffffffu) + (sum >> 32));
}

}  // namespace

SuperblockBytes md_superblock_1_2(const MdMember &m) {
    // One slot more than the disks: 4 disks give 5 slots and a 266-byte image.
    const int max_dev = m.raid_disks + 1;
    std::string b(256 + 2 * static_cast<std::size_t>(max_dev), '\0');
    const std::uint64_t sectors = m.device_bytes / 512;
    const std::uint64_t data_offset = 2048;
    put32(b, 0, kMagic);
    put32(b, 4, 1);
    b.replace(16, 16, uuid_bytes(m.uuid));
    std::memcpy(b.data() + 32, m.name.data(), m.name.size() < 32 ? m.name.size() : 32);
    put64(b, 64, 1700000000);
    put32(b, 72, static_cast<std::uint32_t>(m.level));
    put32(b, 76, m.level == 5 || m.level == 4 || m.level == 6 ? 2 : 0);
    // With the defaults, 8 MiB is 16384 sectors, leaving 16384 - 2048 = 14336 sectors of data.
    put64(b, 80, sectors - data_offset);
    put32(b, 88, m.level == 1 || m.level == -1 ? 0 : 128);
    put32(b, 92, static_cast<std::uint32_t>(m.raid_disks));
    put64(b, 128, data_offset);
    put64(b, 136, sectors - data_offset);
    put64(b, 144, 8);
    put64(b, 152, 0);
    put32(b, 160, static_cast<std::uint32_t>(m.dev_number));
    for (int i = 0; i < 16; ++i) b[168 + i] = static_cast<char>(0xa0 + m.dev_number + i);
    put64(b, 192, 1700000100);
    put64(b, 200, m.events);
    put64(b, 208, ~0ull);
    put32(b, 220, static_cast<std::uint32_t>(max_dev));
    // All slots start as 0xffff, the first raid_disks take their index, then this member's own
    // slot takes its role; a role of -1 writes 0xffff.
    for (int i = 0; i < max_dev; ++i) put16(b, 256 + 2 * i, 0xffff);
    for (int i = 0; i < m.raid_disks; ++i) put16(b, 256 + 2 * i, static_cast<std::uint16_t>(i));
    put16(b, 256 + 2 * m.dev_number, m.role < 0 ? 0xffff : static_cast<std::uint16_t>(m.role));
    const std::size_t size = b.size();
    // Must stay the last write: field 216 is still zero while summed. For 266 bytes the sum covers
    // 66 words plus the trailing 16 bits, since 266 % 4 is 2.
    put32(b, 216, fold_sum(b, size / 4, size % 4 == 2));
    return {4096, b};
}

SuperblockBytes md_superblock_0_90(const MdMember &m) {
    std::string b(4096, '\0');
    const std::string uuid = uuid_bytes(m.uuid);
    auto word = [&](int w, std::uint32_t v) { put32(b, 4 * static_cast<std::size_t>(w), v); };
    const std::uint64_t sectors = m.device_bytes / 512;
    // Rounds down to a 128-sector boundary and steps back 128: 16384 sectors give sector 16256,
    // byte offset 8323072, and word 8 holds 8128.
    const std::uint64_t sb_sector = (sectors & ~127ull) - 128;
    word(0, kMagic);
    word(1, 0);
    word(2, 90);
    word(3, 0);
    // The old format prints its UUID as four host-order words.
    auto uuid_word = [&](int i) {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(uuid[4 * i + k]);
        return v;
    };
    word(5, uuid_word(0));
    word(6, 1700000000);
    word(7, static_cast<std::uint32_t>(m.level));
    word(8, static_cast<std::uint32_t>(sb_sector / 2));
    word(9, static_cast<std::uint32_t>(m.raid_disks));
    word(10, static_cast<std::uint32_t>(m.raid_disks));
    word(11, static_cast<std::uint32_t>(m.preferred_minor));
    for (int i = 1; i < 4; ++i) word(12 + i, uuid_word(i));
    word(32, 1700000100);
    word(33, 1);  // clean
    word(34, static_cast<std::uint32_t>(m.raid_disks));
    word(35, static_cast<std::uint32_t>(m.raid_disks));
    word(39, static_cast<std::uint32_t>(m.events));
    word(40, static_cast<std::uint32_t>(m.events >> 32));
    word(64, m.level == 5 ? 2 : 0);
    word(65, 64 * 1024);
    // Each disk's descriptor (number, major, minor, raid_disk, state), and
    // this device's own at word 992.
    for (int i = 0; i < m.raid_disks; ++i) {
        const int at = 128 + 32 * i;
        word(at, static_cast<std::uint32_t>(i));
        word(at + 1, 8);
        word(at + 2, static_cast<std::uint32_t>(16 * (i + 1) + 1));
        word(at + 3, static_cast<std::uint32_t>(i));
        word(at + 4, 6);  // active, in sync
    }
    const int self = 128 + 32 * m.dev_number;
    // Copies this member's five descriptor words, so they must already be written for its
    // dev_number.
    for (int k = 0; k < 5; ++k) word(992 + k, get32(b, 4 * static_cast<std::size_t>(self + k)));
    // Summed over all 1024 words while word 38 is still zero, so it must follow every other write.
    word(38, fold_sum(b, 1024, false));
    return {static_cast<std::size_t>(sb_sector * 512), b};
}

}  // namespace kest::testing
