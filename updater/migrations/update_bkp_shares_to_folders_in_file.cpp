/*
 * In each section of the given file, turns a comma-separated bkp_shares value into a bkp_folders
 * value of slash-led paths joined by colons, drops bkp_shares and writes the section back. A null
 * path or missing file is success. A section already holding bkp_folders only loses bkp_shares, if
 * it has one. Any failure to read, convert, write or allocate returns -1, and sections written
 * before it stay converted.
 */
#include <new>
#include <string>

#include "kestcoreptr.hpp"
#include "migrations/migrate_internal.h"

namespace {

// The longest bkp_folders value that is still written.
constexpr std::size_t kMaxFolders = 4093;

// "a,b" -> "/a:/b"; false when the result would reach 4094 characters.
bool shares_to_folders(const char *shares, std::string &folders) {
    folders.clear();
    // An empty list gives an empty bkp_folders value rather than a lone slash.
    if (!*shares) return true;
    folders += '/';
    for (const char *c = shares; *c; ++c) {
        if (*c == ',')
            folders += ":/";
        else
            folders += *c;
        // Checked after every character: "a,b" grows to "/a:/b", five characters, far under the
        // cap.
        if (folders.size() > kMaxFolders) return false;
    }
    return true;
}

}  // namespace

extern "C" int UpdateBkpSharesToFoldersInFile(const char *szFile) noexcept {
    if (!szFile || ::access(szFile, F_OK) != 0) return 0;
    kest::HashPtr hash(KLIBCSzHashAlloc(1024));
    kest::ListPtr sections(KLIBCSzListAlloc(1024));
    if (!hash || !sections) {
        KEST_LOG_ERR("Out of memory");
        return -1;
    }
    const int count = KLIBCFileEnumSection(szFile, kest::inout(sections));
    if (count < 0) {
        KEST_LOG_ERR("Fail to convert bkp_share to bkp_folder in %s", szFile);
        return -1;
    }
    try {
        for (int i = 0; i < count; ++i) {
            const char *name = KLIBCSzListGet(sections.get(), i);
            // Each section is read on its own: no key of one may reach another.
            KLIBCSzHashClear(hash.get());
            if (KLIBCFileGetSection(szFile, name, kest::inout(hash)) < 0) {
                KEST_LOG_ERR("Fail to convert bkp_share to bkp_folder in %s", szFile);
                return -1;
            }
            const bool has_shares = KLIBCSzHashGetValue(hash.get(), "bkp_shares") != nullptr;
            if (!KLIBCSzHashGetValue(hash.get(), "bkp_folders")) {
                const char *shares = KLIBCSzHashGetValue(hash.get(), "bkp_shares");
                std::string folders;
                // A section with neither key has nothing to convert, so it fails the whole file
                // here.
                if (!shares || !shares_to_folders(shares, folders) ||
                    KLIBCSzHashSetValue(kest::inout(hash), "bkp_folders", folders.c_str()) < 0) {
                    KEST_LOG_ERR("Fail to convert bkp_share to bkp_folder in %s", szFile);
                    return -1;
                }
            } else if (!has_shares) {
                continue;  // converted already
            }
            KLIBCSzHashRemoveKey(hash.get(), "bkp_shares");
            // Only a return of exactly 1 counts as written.
            if (KLIBCFileSetSection(szFile, name, nullptr, hash.get(), "\t%s=\"%s\"\n") != 1) {
                KEST_LOG_ERR("Fail to convert bkp_share to bkp_folder in %s", szFile);
                return -1;
            }
        }
    } catch (const std::bad_alloc &) {
        KEST_LOG_ERR("Out of memory");
        return -1;
    }
    return 0;
}
