// The flash-cache library as the sandbox's tests play it. Configurations
// live in /tmp/fcache-standin.configs ("ssd_uuid|ssd_path|space_uuid|
// space_path|reference" per line), caches in /tmp/fcache-standin.caches
// ("device|ssd_path"); every call is appended to /tmp/fcache-standin.calls;
// /tmp/fcache-standin.conf scripts the answers ("ram_need=<bytes>",
// "count=<bytes>", "device=<cache device>", "set=-1").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "layer_script.hpp"
#include "platform/layer_libs.h"

using namespace kest::platform;

namespace {

// Each configuration row holds five fields in the order ConfigGet copies them: ssd_uuid, ssd_path,
// space_uuid, space_path, reference.
const char kConfigs[] = "/tmp/fcache-standin.configs";
// Each cache row is a device and its ssd_path, added by Create and removed by Delete.
const char kCaches[] = "/tmp/fcache-standin.caches";

const kest::appliance::LayerScript script("fcache");

void note(const std::string &line) { script.note(line); }

// Every line of the file is split on '|', so "a|b||d" gives {"a", "b", "", "d"} and an empty line
// gives one empty field; a missing file gives no rows.
std::vector<std::vector<std::string>> rows(const char *path) {
    std::vector<std::vector<std::string>> out;
    FILE *f = std::fopen(path, "r");
    if (!f) return out;
    char line[1024];
    while (std::fgets(line, sizeof line, f)) {
        // The newline is cut so the last field does not carry it.
        line[std::strcspn(line, "\n")] = '\0';
        std::vector<std::string> fields;
        std::string s = line;
        std::size_t start = 0, bar;
        while ((bar = s.find('|', start)) != std::string::npos) {
            fields.push_back(s.substr(start, bar - start));
            start = bar + 1;
        }
        fields.push_back(s.substr(start));
        out.push_back(fields);
    }
    std::fclose(f);
    return out;
}

// The whole file is rewritten from the rows, with fields joined by '|'; a file that cannot be
// opened is left as it was.
void store(const char *path, const std::vector<std::vector<std::string>> &all) {
    FILE *f = std::fopen(path, "w");
    if (!f) return;
    for (const auto &r : all) {
        std::string line;
        for (std::size_t i = 0; i < r.size(); ++i) line += (i ? "|" : "") + r[i];
        std::fprintf(f, "%s\n", line.c_str());
    }
    std::fclose(f);
}

std::string answer(const char *key, const std::string &fallback) { return script.answer(key, fallback); }

// Which field a search compares, and with what.
bool matches(const FlashCacheSearch *s, const std::vector<std::string> &r) {
    if (!s) return true;
    // Kind 1 compares ssd_uuid with value[0], kind 2 space_uuid with value[2], and kind 5 the
    // reference with value[3]. Any other kind, a null value, or a row of fewer than five fields
    // matches nothing, while a null search matches every row.
    const int field = s->kind == 1 ? 0 : s->kind == 2 ? 2 : s->kind == 5 ? 4 : -1;
    const int word = s->kind == 1 ? 0 : s->kind == 5 ? 3 : 2;
    return field >= 0 && r.size() > 4 && s->value[word] && r[static_cast<std::size_t>(field)] == s->value[word];
}

// For kind 5 with value[3] "r" this gives "5:r", and "-" when that word is null.
std::string shown(const FlashCacheSearch *s) {
    if (!s) return "all";
    const int word = s->kind == 1 ? 0 : s->kind == 5 ? 3 : 2;
    return std::to_string(s->kind) + ":" + (s->value[word] ? s->value[word] : "-");
}

// A heap copy, which the Free functions give back with free.
char *dup(const std::string &s) { return strdup(s.c_str()); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int KESTFlashCacheConfigGet(const FlashCacheSearch *s, FlashCacheConfig **list) {
    note("ConfigGet " + shown(s));
    int n = 0;
    // tail always points at the link still to fill, so rows come out in file order and calloc's
    // zeroed next ends the list.
    FlashCacheConfig **tail = list;
    *list = nullptr;
    for (const auto &r : rows(kConfigs)) {
        if (!matches(s, r)) continue;
        auto *c = static_cast<FlashCacheConfig *>(std::calloc(1, sizeof(FlashCacheConfig)));
        c->ssd_uuid = dup(r[0]);
        c->ssd_path = dup(r[1]);
        c->space_uuid = dup(r[2]);
        c->space_path = dup(r[3]);
        c->space_reference = dup(r[4]);
        *tail = c;
        tail = &c->next;
        ++n;
    }
    // The count of matching rows; the caller frees the list with KESTFlashCacheConfigFree.
    return n;
}

__attribute__((visibility("default"))) void KESTFlashCacheConfigFree(FlashCacheConfig *list) {
    while (list) {
        FlashCacheConfig *next = list->next;
        for (char *p : {list->ssd_uuid, list->ssd_path, list->space_uuid, list->space_path, list->space_reference})
            std::free(p);
        std::free(list);
        list = next;
    }
}

__attribute__((visibility("default"))) int KESTFlashCacheConfigSet(const FlashCacheConfig *c) {
    note(std::string("ConfigSet ") + c->space_path + " " + c->space_reference);
    // A scripted negative "set" answer is returned before the file is touched.
    const int r = std::atoi(answer("set", "0").c_str());
    if (r < 0) return r;
    auto all = rows(kConfigs);
    const std::vector<std::string> row{c->ssd_uuid, c->ssd_path, c->space_uuid, c->space_path, c->space_reference};
    bool replaced = false;
    // Every row with the same space_uuid is overwritten, and without one the row is appended.
    for (auto &x : all)
        if (x.size() > 2 && x[2] == c->space_uuid) x = row, replaced = true;
    if (!replaced) all.push_back(row);
    store(kConfigs, all);
    return 0;
}

__attribute__((visibility("default"))) int KESTFlashCacheConfigDelete(const FlashCacheSearch *s) {
    note("ConfigDelete " + shown(s));
    std::vector<std::vector<std::string>> kept;
    // A null search matches every row, so it empties the file.
    for (const auto &r : rows(kConfigs))
        if (!matches(s, r)) kept.push_back(r);
    store(kConfigs, kept);
    return 0;
}

__attribute__((visibility("default"))) int KESTFlashCacheConfSearch(const FlashCacheSearch *s, FlashCacheConfig *list,
                                                                   FlashCacheConfig **found) {
    note("ConfSearch " + shown(s));
    // Only the reference is compared, against value[3], whatever the kind; the first match is
    // returned through found.
    for (; list; list = list->next)
        if (s && s->value[3] && std::strcmp(list->space_reference, s->value[3]) == 0) {
            *found = list;
            return 1;
        }
    return 0;
}

__attribute__((visibility("default"))) int KESTFlashCacheStatGet(const FlashCacheSearch *s, FlashCacheStat **stat) {
    note("StatGet " + shown(s));
    // The first cache row whose device equals value[2] yields a zeroed stat holding only its
    // ssd_path.
    for (const auto &r : rows(kCaches))
        if (s && s->value[2] && r[0] == s->value[2] && r.size() > 1) {
            *stat = static_cast<FlashCacheStat *>(std::calloc(1, sizeof(FlashCacheStat)));
            (*stat)->ssd_path = dup(r[1]);
            return 1;
        }
    return 0;
}

// Clears the caller's pointer so it does not keep the freed stat.
__attribute__((visibility("default"))) void KESTFlashCacheStatFree(FlashCacheStat **stat) {
    if (!stat || !*stat) return;
    std::free((*stat)->ssd_path);
    std::free(*stat);
    *stat = nullptr;
}

__attribute__((visibility("default"))) int KESTFlashCacheCreate(const FlashCacheCreate *c, char *out, int size) {
    note(std::string("Create ") + c->ssd_path + " " + c->device + " " + std::to_string(c->zero) + " " +
         std::to_string(c->max_kb));
    // The device named by the "device" answer, or /dev/mapper/cachedev, is written to out, cut to
    // size, and recorded; a second Create of the same device adds a second row.
    const std::string dev = answer("device", "/dev/mapper/cachedev");
    std::snprintf(out, static_cast<std::size_t>(size), "%s", dev.c_str());
    auto all = rows(kCaches);
    all.push_back({dev, c->ssd_path});
    store(kCaches, all);
    return 0;
}

__attribute__((visibility("default"))) int KESTFlashCacheDelete(const char *device, FlashCacheStat *stat) {
    note(std::string("Delete ") + device + (stat ? " with status" : " keeping config"));
    // Every row of that device is removed; stat only changes the noted text.
    std::vector<std::vector<std::string>> kept;
    for (const auto &r : rows(kCaches))
        if (r[0] != device) kept.push_back(r);
    store(kCaches, kept);
    return 0;
}

__attribute__((visibility("default"))) int KESTFlashCacheRamNeedGet(std::uint64_t bytes, std::uint32_t a, std::uint32_t b,
                                                                   std::uint32_t c, FlashCacheRamNeed *out) {
    note("RamNeedGet " + std::to_string(bytes) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
         std::to_string(c));
    // The scripted "ram_need" answer is read as base-10 bytes, 0 by default.
    out->bytes = std::strtoull(answer("ram_need", "0").c_str(), nullptr, 10);
    return 0;
}

__attribute__((visibility("default"))) int KESTFlashCacheCountByMemSize(std::uint64_t bytes, std::uint32_t, std::uint32_t,
                                                                       std::uint32_t, std::uint64_t *size) {
    note("CountByMemSize " + std::to_string(bytes));
    *size = std::strtoull(answer("count", "0").c_str(), nullptr, 10);
    return 0;
}
}
