// The records of the two closed layer libraries the storage module opens at
// run time: the flash-cache library and the high-availability library. Only
// the members the system reads and writes are laid out; the libraries own
// the rest. These are this platform's sizes: the words that hold strings
// hold pointers.
#pragma once

#include <cstdint>

namespace kest::platform {

inline constexpr char kFlashCacheLibrary[] = "/lib/libkestflashcache.so";
inline constexpr char kHALibrary[] = "/usr/kest/kestha/lib/libkestha.so";

// What a configuration or cache query asks by: the kind, then four value
// words of which the kind uses one.
enum FlashCacheSearchKind : std::int32_t {
    kByCacheSpaceUUID = 1,  // value[0]
    kBySpaceUUID = 2,       // value[2]
    kBySpaceReference = 5,  // value[3]
    kByCacheDevice = 6,     // value[2]
};
struct FlashCacheSearch {
    std::int32_t kind;
    const char *value[4];
};

// One cache configuration as the library lists it.
struct FlashCacheConfig {
    char *ssd_uuid;
    char *ssd_path;
    char *space_uuid;
    char *space_path;
    char *space_reference;
    unsigned char settings[16];  // copied, never read
    FlashCacheConfig *next;
};

// What a cache is made of.
struct FlashCacheCreate {
    const char *ssd_path;
    const char *device;
    std::uint32_t zero;
    std::uint64_t max_kb;
    unsigned char settings[16];
};

// A cache's status; the library owns what follows the SSD path.
struct FlashCacheStat {
    char *ssd_path;
};

// The memory query's answer: bytes 8 to 15 are the memory needed.
struct FlashCacheRamNeed {
    std::uint64_t reserved;
    std::uint64_t bytes;
};
static_assert(sizeof(FlashCacheRamNeed) == 16);

using FlashCacheConfigGetFn = int (*)(const FlashCacheSearch *, FlashCacheConfig **);
using FlashCacheConfigFreeFn = void (*)(FlashCacheConfig *);
using FlashCacheConfigSetFn = int (*)(const FlashCacheConfig *);
using FlashCacheConfigDeleteFn = int (*)(const FlashCacheSearch *);
using FlashCacheConfSearchFn = int (*)(const FlashCacheSearch *, FlashCacheConfig *, FlashCacheConfig **);
using FlashCacheStatGetFn = int (*)(const FlashCacheSearch *, FlashCacheStat **);
using FlashCacheStatFreeFn = void (*)(FlashCacheStat **);
using FlashCacheCreateFn = int (*)(const FlashCacheCreate *, char *, int);
using FlashCacheDeleteFn = int (*)(const char *, FlashCacheStat *);
using FlashCacheRamNeedGetFn = int (*)(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t, FlashCacheRamNeed *);
using FlashCacheCountByMemSizeFn = int (*)(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t *);

}  // namespace kest::platform
