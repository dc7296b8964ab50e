// Owners of the core's hashes and lists for tests: freed at scope end, with
// their contents read back as std types.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "kestcore.h"

namespace kest::testing {

// Owns one hash from construction to scope end; copying is deleted so the hash is freed exactly
// once.
struct HashOwner {
    HashOwner() : h(KLIBCSzHashAlloc(0)) {}
    HashOwner(std::initializer_list<std::pair<const char *, const char *>> pairs) : HashOwner() {
        for (auto &[k, v] : pairs) KLIBCSzHashSetValue(&h, k, v);
    }
    HashOwner(const HashOwner &) = delete;
    HashOwner &operator=(const HashOwner &) = delete;
    ~HashOwner() { KLIBCSzHashFree(h); }
    // ASSERT_GE works here because the method returns void; a negative return stops the calling
    // test.
    void set(const char *k, const char *v) { ASSERT_GE(KLIBCSzHashSetValue(&h, k, v), 0); }
    std::string get(const char *k) const {
        const char *v = KLIBCSzHashGetValue(h, k);
        // A missing key reads as "<absent>", so it stays distinct from an empty value.
        return v ? v : "<absent>";
    }
    KLIB_SZ_HASH *h;
};

// Same single-owner rule for a list; items() reads each of its nItem slots.
struct ListOwner {
    ListOwner() : l(KLIBCSzListAlloc(0)) {}
    ListOwner(const ListOwner &) = delete;
    ListOwner &operator=(const ListOwner &) = delete;
    ~ListOwner() { KLIBCSzListFree(l); }
    std::vector<std::string> items() const {
        std::vector<std::string> v;
        for (int i = 0; i < l->nItem; ++i) v.emplace_back(KLIBCSzListGet(l, i));
        return v;
    }
    KLIB_SZ_LIST *l;
};

}  // namespace kest::testing
