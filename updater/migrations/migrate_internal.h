// Helpers shared by the migrations. Not installed.
#pragma once

#include "internal.h"

namespace kest::updt {

// A string hash or list owned by one scope. Operations that grow them take
// the address of the pointer, so they are used through &p.
struct OwnedHash {
    KLIB_SZ_HASH *p = nullptr;
    explicit OwnedHash(int bytes) : p(KLIBCSzHashAlloc(bytes)) {}
    OwnedHash(const OwnedHash &) = delete;
    OwnedHash &operator=(const OwnedHash &) = delete;
    ~OwnedHash() { KLIBCSzHashFree(p); }
};

struct OwnedList {
    KLIB_SZ_LIST *p = nullptr;
    explicit OwnedList(int bytes) : p(KLIBCSzListAlloc(bytes)) {}
    OwnedList(const OwnedList &) = delete;
    OwnedList &operator=(const OwnedList &) = delete;
    ~OwnedList() { KLIBCSzListFree(p); }
};

// The line format of the system's key="value" files.
inline constexpr const char *kQuotedFormat = "%s=\"%s\"\n";

}  // namespace kest::updt
