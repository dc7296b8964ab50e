// Key-value and section reads over arbitrary file contents (any line length,
// NUL bytes, no final newline), and rewrites whose result must read back.
//
// Input: one byte of flags, then a key or section name up to the first
// newline (at most 64 bytes), then the file's contents.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "fuzz_files.hpp"
#include "kestcore.h"
#include "kestcoreptr.hpp"

using kest::fuzz::check;

namespace {

// In the process's private directory (on tmpfs when ./run fuzz finds one,
// so that rewrites, with their fsync, stay cheap).
const std::string &work_file() {
    // Built once, on first use, inside the process's private directory, so every input reuses the
    // same file name.
    static const std::string path = kest::fuzz::private_dir() + "/fuzz.conf";
    return path;
}

// Mode "w" truncates, so each call replaces all earlier contents; empty content gives an empty
// file. Any failure aborts the run, so a reader never sees stale or partial contents.
void put_file(const std::string &path, std::string_view content) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) std::abort();
    if (!content.empty() && std::fwrite(content.data(), 1, content.size(), f) != content.size()) std::abort();
    if (std::fclose(f) != 0) std::abort();
}

// A key that a written "key=value" line gives back unchanged.
bool clean_name(const std::string &k) {
    // Any of these characters, or a leading '#' or ';', rules the key out, and rewrites then does
    // nothing for this input.
    if (k.empty() || k.find_first_of("=\n\r\t \"[]") != std::string::npos) return false;
    return k[0] != '#' && k[0] != ';';
}

kest::HashPtr new_hash() {
    // check traps on a failed allocation, so callers never get a null hash.
    kest::HashPtr h(KLIBCSzHashAlloc(0));
    check(h != nullptr);
    return h;
}

kest::ListPtr new_list() {
    kest::ListPtr l(KLIBCSzListAlloc(0));
    check(l != nullptr);
    return l;
}

void reads(const char *f, const std::string &key, int flags) {
    const char *k = key.c_str();
    for (int last : {0, 1}) {
        // A null buffer of size 0 asks only for the size needed, NUL included; both passes, with
        // last 0 and 1, ask for first and last occurrence.
        int need = KLIBCFileGetKeyValue(f, k, nullptr, 0, last);
        check(need >= -1);
        if (need > 0) {
            // Filled with '#' so that a missing terminator shows: for a value "ab", need is 3, and
            // strlen must then give 2, not run on to the string's own end.
            std::string buf(static_cast<std::size_t>(need), '#');
            check(KLIBCFileGetKeyValue(f, k, buf.data(), need, last) == need);
            check(std::strlen(buf.c_str()) + 1 == static_cast<std::size_t>(need));
            // One byte short, here 2 for "ab", must fail with -1 rather than truncate.
            if (need > 1) check(KLIBCFileGetKeyValue(f, k, buf.data(), need - 1, last) == -1);
        }
    }
    KLIBCFileCheckKeyValue(f, k, "yes", 2);

    char line[128];
    // A positive result counts the NUL and never exceeds the 128-byte buffer.
    int r = KLIBCFileGetLine(f, k, line, sizeof line, flags & 0x607);
    check(r <= static_cast<int>(sizeof line));
    if (r > 0) check(std::strlen(line) + 1 == static_cast<std::size_t>(r));

    {
        kest::HashPtr h = new_hash();
        // Bit 3 of the flags adds space and tab to the separators.
        KLIBCFileGetKeys(f, nullptr, kest::inout(h), flags & 8 ? "= \t" : "=");
        kest::ListPtr keys = new_list();
        KLIBCSzListPush(kest::inout(keys), k);
        KLIBCSzListPush(kest::inout(keys), "a");
        kest::HashPtr h2 = new_hash();
        // Only two keys are asked for, so no more than two can be found.
        check(KLIBCFileGetKeys(f, keys.get(), kest::inout(h2), "=") <= 2);
    }
    {
        kest::HashPtr h = new_hash();
        KLIBCFileGetPair(f, kest::inout(h));
    }
    {
        kest::ListPtr l = new_list();
        if (KLIBCFileReadLines(f, kest::inout(l)) == 0)
            for (int i = 0; i < l->nItem; ++i) check(std::strlen(KLIBCSzListGet(l.get(), i)) <= 1023);
    }
    {
        kest::ListPtr l = new_list();
        // A count must be -1 or match the list; at most eight sections are read back, to bound the
        // time each input takes.
        int n = KLIBCFileEnumSection(f, kest::inout(l));
        check(n == -1 || n == l->nItem);
        for (int i = 0; i < l->nItem && i < 8; ++i) {
            kest::HashPtr h = new_hash();
            check(KLIBCFileGetSection(f, KLIBCSzListGet(l.get(), i), kest::inout(h)) >= 0);
        }
    }
    {
        kest::HashPtr h = new_hash();
        KLIBCFileGetSection(f, k, kest::inout(h));
        char v[16];
        KLIBCFileGetSectionValue(f, k, "a", v, sizeof v);
    }
}

void rewrites(const char *f, const std::string &key, std::string_view content) {
    if (!clean_name(key)) return;
    const char *k = key.c_str();
    char buf[64];

    // What is set reads back, first and last.
    put_file(f, content);
    // The value holds a space and is written quoted; reading it back gives 11, its 10 characters
    // plus NUL.
    check(KLIBCFileSetKeyValue(f, k, "fuzz value", KLIB_FILE_FMT_QUOTED) == 1);
    check(KLIBCFileGetKeyValue(f, k, buf, sizeof buf, 0) == 11 && std::strcmp(buf, "fuzz value") == 0);
    check(KLIBCFileGetKeyValue(f, k, buf, sizeof buf, KLIB_FILE_LAST) == 11);
    check(KLIBCFileRemoveKey(f, k) == 1);
    // After removal no occurrence is left, so the read gives 0 or -1.
    check(KLIBCFileGetKeyValue(f, k, buf, sizeof buf, KLIB_FILE_LAST) <= 0);

    // A replaced section reads back; a removed one is gone.
    put_file(f, content);
    kest::HashPtr h = new_hash();
    KLIBCSzHashSetValue(kest::inout(h), "a", "1");
    KLIBCSzHashSetValue(kest::inout(h), "b", "two");
    // 0 means the section was absent, and adding it must then succeed.
    int set = KLIBCFileSetSection(f, k, nullptr, h.get(), nullptr);
    check(set == 0 || set == 1);
    if (set == 0) check(KLIBCFileAddSection(f, k, h.get(), nullptr) == 1);
    char v[8];
    // An 8-byte buffer holds "two" with room to spare.
    check(KLIBCFileGetSectionValue(f, k, "b", v, sizeof v) == 0 && std::strcmp(v, "two") == 0);
    check(KLIBCFileRemoveSection(f, k) == 1);
    kest::HashPtr gone = new_hash();
    check(KLIBCFileGetSection(f, k, kest::inout(gone)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    const int flags = data[0];
    std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    std::size_t nl = rest.find('\n');
    // Inputs without a key line of at most 64 bytes are dropped.
    if (nl == std::string_view::npos || nl > 64) return 0;
    std::string key(rest.substr(0, nl));
    // A NUL would cut the key's c_str short of the key itself.
    if (key.find('\0') != std::string::npos) return 0;
    std::string_view content = rest.substr(nl + 1);

    const std::string &path = work_file();
    put_file(path, content);
    reads(path.c_str(), key, flags);
    rewrites(path.c_str(), key, content);
    return 0;
}
