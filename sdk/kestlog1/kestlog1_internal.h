// What the event-log operations share: the class table, the ring's locked
// descriptor and its walk, and the test seams.
#pragma once

#include <sys/types.h>

#include <bit>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "kestdiag.hpp"
#include "kestfd.hpp"
#include "kestlog1.h"

namespace kest::sdk::kestlog1 {

static_assert(std::endian::native == std::endian::little, "the ring files are little-endian");

// A 2-byte end marker and the fixed part.
inline constexpr std::int64_t kMarker = 2;
inline constexpr std::int64_t kFixed = sizeof(KEST_LOG_RECORD);
inline constexpr std::uint32_t kMaxRecord = 0xffff;
inline constexpr int kRetries = 10;

struct LogClass {
    const char *name;       // in syslog lines
    const char *path_key;   // in /etc/kestlog.conf
    const char *file;       // default file
    const char *size_key;
    int limit;              // default limit
};

// Classes 1..8 (index 0 unused); class 4 has no file.
const LogClass *log_class(int cls);

// The class's file as /etc/kestlog.conf names it, else its default.
std::string class_path(int cls);

// A ring file opened read-write (or read-only), locked exclusively, and
// checked after locking to be the file the path names now: a shrink
// replaces the file under a writer that waited for its lock. The path is
// resolved through no link (kest::tree), a FIFO never holds the opener,
// and a second name of another's file is refused: the ring may lie in a
// folder others write. The folder stays held for the shrink's rewrite.
struct LockedRing {
    UniqueFd fd;
    UniqueFd dir;
    std::string name;
};
enum class Access { kWrite, kRead };
// Empty on failure, with its log lines and error state.
std::optional<LockedRing> ring_open_locked(const char *path, Access access);

// The 16-bit length at offset, or 0 when unreadable.
std::uint32_t length_at(int fd, std::int64_t offset);

// The length of the record at offset when a whole one lies there before
// end: its fixed part readable and its strings filling exactly its length.
// 0 otherwise.
std::uint32_t record_at(int fd, std::int64_t at, std::int64_t end);

// Whether the ring's records, as the shrink's walk reads them, run from
// head exactly to tail: in a wrapped ring from head to its end marker or
// the end of the file, then from 16. A file cut short ends inside one, a
// damaged length or a tail inside a record breaks the run. true when the
// file cannot be read (nothing to tell).
bool ring_whole(int fd, std::int64_t head, std::int64_t tail);

// The shrink's work on a ring already locked (the append cuts a ring whose
// head or tail lies past its limit).
int shrink_locked(const LockedRing &ring, const char *path, std::uint32_t excess);

// The time records carry.
std::time_t now();

// The text with each "@1".."@4" replaced by its string when that is set
// and not empty; any other '@' stays.
std::string expand_text(const std::string &text, const char *const args[4]);

// Replaces every control character by a space.
void blank_controls(char *text);

}  // namespace kest::sdk::kestlog1

namespace kest::sdk::kestlog1::test {
// A fixed clock for records (nullptr: the real one).
void set_clock(std::time_t (*clock)());
// Forgets the event texts read so far.
void text_cache_clear();
}  // namespace kest::sdk::kestlog1::test
