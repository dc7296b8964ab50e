// What the space tests share: the schema check of a map text and records
// built by hand.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "kestcore.h"
#include "kestrun.hpp"
#include "kestspace.h"
#include "testsupport.hpp"

namespace kest::space_test {

// A sandbox child's answer goes out on its standard output.
inline int print(const std::string &text) {
    (void)!::write(1, text.data(), text.size());
    return 0;
}

// Whether the replication library is loaded in this process now.
inline std::string ha_loaded() {
    void *h = ::dlopen(KEST_HA_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
    if (h) ::dlclose(h);
    return h ? "open" : "closed";
}

// The schema written from the map's element table, beside this file.
inline std::string schema_path() { return KEST_SPACE_SCHEMA; }

// "" when xmllint accepts text against the schema, else what it said.
inline std::string schema_errors(const std::string &text) {
    kest::testing::TempDir dir;
    kest::testing::write_file(dir / "map.xml", text);
    kest::Options o;
    o.output = kest::Output::Capture;
    o.errors = kest::Errors::ToOutput;
    const kest::Result r = kest::run(
        kest::Argv{{"/usr/bin/xmllint", "--noout", "--schema", schema_path(), dir / "map.xml"}}, o);
    if (r.ok(kest::Policy::AnyNonZeroFails)) return "";
    return r.output().empty() ? "xmllint failed to run" : r.output();
}

template <std::size_t N>
void put(char (&dst)[N], const std::string &s) {
    std::snprintf(dst, N, "%s", s.c_str());
}

inline RAID_INFO *raid(const std::string &path, const std::string &uuid, int level,
                       std::initializer_list<std::pair<const char *, int>> members = {}) {
    RAID_INFO *r = KESTRaidInfoAlloc();
    put(r->szPath, path);
    put(r->szUUID, uuid);
    r->level = level;
    r->sbMajor = 1;
    r->sbMinor = 2;
    for (const auto &[dev, state] : members) {
        RAID_DISK *d = KESTRaidDiskListAlloc();
        put(d->szPath, dev);
        d->state = state;
        KESTRaidDiskListPush(&r->disks, d);
    }
    return r;
}

inline LVM_LV_INFO *lv(const std::string &vg, const std::string &name, int type, const std::string &ref) {
    LVM_LV_INFO *l = KESTLvmLvInfoAlloc();
    put(l->szName, name);
    put(l->szPath, vg + "/" + name);
    put(l->szReference, ref);
    l->spaceType = type;
    return l;
}

inline SPACE_INFO *space(const std::string &path, const std::string &ref, int type) {
    SPACE_INFO *s = KESTSpaceInfoAlloc();
    put(s->szPath, path);
    put(s->szDevPath, path);
    put(s->szReference, ref);
    s->type = type;
    return s;
}

// A block image built field by field, as an older system laid it out.
class Image {
public:
    Image &str(const std::string &s, std::size_t width) {
        std::string f(width, '\0');
        f.replace(0, std::min(s.size(), width), s.substr(0, width));
        bytes += f;
        return *this;
    }
    Image &u32(std::uint32_t v, bool little = false) {
        for (int i = 0; i < 4; ++i) {
            const int shift = little ? 8 * i : 24 - 8 * i;
            bytes += static_cast<char>((v >> shift) & 0xFF);
        }
        return *this;
    }
    std::string bytes;
};

// A big-endian word of the pool store.
inline std::string be(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

// The pool store's bytes: header, then each record's key and value fields.
inline std::string pool_store(std::uint32_t version, std::uint32_t count,
                              std::initializer_list<std::pair<std::string, std::string>> records,
                              const std::string &magic = KEST_POOL_META_MAGIC) {
    auto field = [](const std::string &v) {
        std::string f(1024, '\0');
        f.replace(0, v.size(), v);
        return f;
    };
    std::string s(64, '\0');
    s.replace(0, magic.size(), magic);
    s += be(version) + be(count);
    for (const auto &[k, v] : records) s += field(k) + field(v);
    return s;
}

struct SpaceListFree {
    void operator()(SPACE_INFO *p) const { KESTSpaceInfoFree(p); }
};
using SpaceList = std::unique_ptr<SPACE_INFO, SpaceListFree>;

}  // namespace kest::space_test
