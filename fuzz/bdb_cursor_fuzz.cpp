// Cursor walks over a damaged database file. Each input is a list of
// patches, [3-byte offset][1-byte length][bytes], laid over a small valid
// database (records, duplicates and markers); the result is opened and
// walked every way the cursor goes.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kestcore.h"

namespace {

std::string g_dir;
std::vector<uint8_t> g_template;

std::string path_in(const char *name) { return g_dir + "/" + name; }

void build_template() {
    char tmpl[] = "/tmp/kest-bdb-fuzz.XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    g_dir = tmpl;
    const std::string path = path_in("template.db");
    KLIB_BDB *db = KLIBCBdbOpen(path.c_str(), O_RDWR | O_CREAT, 1);
    if (!db) std::abort();
    for (int i = 0; i < 40; ++i) {
        const std::string key = "user" + std::to_string(i);
        const std::string value(static_cast<std::size_t>(8 + i * 13), static_cast<char>('a' + i % 26));
        KLIBCBdbSet(db, key.c_str(), key.size() + 1, value.data(), value.size());
        if (i % 7 == 0) KLIBCBdbSet(db, key.c_str(), key.size() + 1, "dup", 3);
    }
    // A value large enough to need pages of its own.
    const std::string big(9000, 'B');
    KLIBCBdbSet(db, "big", 4, big.data(), big.size());
    KLIBCBdbConfSyncTimeSet(db, 1700000000);
    KLIBCBdbDeprecatedSet(db, 0);
    KLIBCBdbClose(db);
    std::ifstream in(path, std::ios::binary);
    g_template.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (g_template.empty()) std::abort();
}

void walk(KLIB_BDB *db, int first, int then, int skip, void **k, size_t *ck, void **d, size_t *cd) {
    KLIBCBdbCursorSetType(db, first);
    for (int steps = 0; steps < 500; ++steps) {
        if (KLIBCBdbCursorGet(db, skip, k, ck, d, cd) != 0) break;
        KLIBCBdbCursorSetType(db, then);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    build_template();
    std::atexit([] { std::filesystem::remove_all(g_dir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> file = g_template;
    std::size_t pos = 0;
    while (pos + 4 <= size) {
        std::size_t off = (std::size_t{data[pos]} | std::size_t{data[pos + 1]} << 8 |
                           std::size_t{data[pos + 2]} << 16) % file.size();
        std::size_t len = data[pos + 3];
        pos += 4;
        len = std::min<std::size_t>({len, size - pos, file.size() - off});
        std::memcpy(file.data() + off, data + pos, len);
        pos += len;
    }
    const std::string path = path_in("case.db");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    KLIB_BDB *db = KLIBCBdbOpen(path.c_str(), O_RDONLY, size % 2);
    if (!db) return 0;
    void *k = nullptr, *d = nullptr;
    size_t ck = 0, cd = 0;
    for (int skip = 0; skip < 2; ++skip) {
        walk(db, KLIB_BDB_CURSOR_FIRST, KLIB_BDB_CURSOR_NEXT, skip, &k, &ck, &d, &cd);
        walk(db, KLIB_BDB_CURSOR_LAST, KLIB_BDB_CURSOR_PREV, skip, &k, &ck, &d, &cd);
    }
    // Positioned at a key, then onward.
    KLIBCBdbFree(k);
    k = std::malloc(6);
    std::memcpy(k, "user1", 6);
    ck = 6;
    walk(db, KLIB_BDB_CURSOR_AT, KLIB_BDB_CURSOR_NEXT, 1, &k, &ck, &d, &cd);
    void *v = nullptr;
    size_t cv = 0;
    KLIBCBdbGet(db, "big", 4, &v, &cv);
    KLIBCBdbIsNeedToRebuild(db, 1700000000);
    KLIBCBdbDeprecatedGet(db);
    KLIBCBdbFree(v);
    KLIBCBdbFree(k);
    KLIBCBdbFree(d);
    KLIBCBdbClose(db);
    return 0;
}
