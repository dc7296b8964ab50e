// Cursor walks over a damaged database file. Each input is a list of
// patches, [3-byte offset][1-byte length][bytes], laid over a small valid
// database (records, duplicates and markers); the result is opened and
// walked every way the cursor goes.
//
// The library's own faults. It trusts what it reads, and on a damaged file
// it panics ("fatal region error detected; run recovery") and from then on
// refuses every call, its close included, so that what it allocated for the
// handle stays allocated; asks for whatever length a damaged record claims
// (gigabytes); copies a damaged length past the end of a page
// (__db_retcopy); and may crash or loop in its own search. Such a file takes
// write access to make. The target keeps the first three apart from the
// wrapper's faults without hiding any of those:
// - every allocation of the library goes through its global allocation
//   hooks, here: they note its live blocks, and refuse a single request above
//   kLibraryAllocMax, so that the library fails the call with ENOMEM (as on
//   an appliance short of memory) and the wrapper's error path runs;
// - the library writes its messages to stderr: a filter drops its lines
//   ("BDBnnnn ...") and notes a panic among them; anything else goes through;
// - after an input in which the library panicked, the blocks it still holds
//   are marked as no leak. Without a panic they are reported like any other
//   leak once the wrapper has closed, so a handle the wrapper forgets to
//   close stays visible; the wrapper's own allocations never pass the hooks;
// - the read past a page: ./run fuzz gives this target bdb_cursor_fuzz.supp,
//   which names the memcpy of that one library function and nothing else.
// A crash inside the library is still reported, with its stack. A hang
// does not end the run (bdb_cursor_fuzz.flags): the input is kept, and
// ./run fuzz runs it once more alone to see whose loop it is.
#include <db.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fuzz_files.hpp"
#include "kestcore.h"

// The leak checker comes with the address sanitizer; the optimised test
// build, which replays the seeds, has neither.
#if defined(__SANITIZE_ADDRESS__)
#define KEST_FUZZ_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEST_FUZZ_LSAN 1
#endif
#endif
#ifdef KEST_FUZZ_LSAN
#include <sanitizer/lsan_interface.h>
#else
static void __lsan_ignore_object(const void *) {}
#endif

namespace {

constexpr std::size_t kLibraryAllocMax = std::size_t{16} << 20;

std::unordered_set<void *> g_library_blocks;
bool g_library_panicked = false;

void *library_malloc(std::size_t n) {
    if (n > kLibraryAllocMax) return nullptr;
    void *p = std::malloc(n);
    if (p) g_library_blocks.insert(p);
    return p;
}

void *library_realloc(void *old, std::size_t n) {
    if (n > kLibraryAllocMax) return nullptr;
    // Noted off before the call: the old pointer is not to be used after it.
    g_library_blocks.erase(old);
    void *p = std::realloc(old, n);
    if (p || old) g_library_blocks.insert(p ? p : old);
    return p;
}

void library_free(void *p) {
    g_library_blocks.erase(p);
    std::free(p);
}

// The library's stderr: its own lines are dropped, a panic among them noted.
std::string g_line;

ssize_t filter_write(void *, const char *buf, std::size_t n) {
    g_line.append(buf, n);
    for (std::size_t nl; (nl = g_line.find('\n')) != std::string::npos; g_line.erase(0, nl + 1)) {
        const std::string_view line(g_line.data(), nl + 1);
        const bool library = line.size() > 8 && line.compare(0, 3, "BDB") == 0 &&
                             line.find_first_not_of("0123456789", 3) == 7 && line[7] == ' ';
        if (library) {
            if (line.find("PANIC") != std::string_view::npos) g_library_panicked = true;
            continue;
        }
        for (std::size_t done = 0; done < line.size();) {
            const ssize_t w = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
        }
    }
    return static_cast<ssize_t>(n);
}

void library_hooks_install() {
    if (db_env_set_func_malloc(library_malloc) != 0 || db_env_set_func_realloc(library_realloc) != 0 ||
        db_env_set_func_free(library_free) != 0)
        std::abort();
    cookie_io_functions_t io{};
    io.write = filter_write;
    FILE *f = ::fopencookie(nullptr, "w", io);
    if (!f) std::abort();
    ::setvbuf(f, nullptr, _IOLBF, 0);
    stderr = f;
}

// What a panicked library keeps is its own.
void library_panic_forgive() {
    if (g_library_panicked)
        for (void *p : g_library_blocks) __lsan_ignore_object(p);
    if (g_library_panicked) g_library_blocks.clear();
    g_library_panicked = false;
}

std::string g_dir;
std::vector<uint8_t> g_template;

std::string path_in(const char *name) { return g_dir + "/" + name; }

void build_template() {
    g_dir = kest::fuzz::private_dir();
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
    library_hooks_install();
    build_template();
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
    if (!db) {
        library_panic_forgive();
        return 0;
    }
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
    library_panic_forgive();
    return 0;
}
