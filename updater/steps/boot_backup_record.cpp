/*
 * Reads, writes and searches the completion record of a boot-file backup. Reading returns nothing
 * for the whole record if any line is malformed, if a name is empty or holds a slash, or if a name
 * repeats, so a caller gets either a fully valid list or none. Writing goes through
 * atomic_rewrite, which builds the text in a callback.
 */
#include "steps/boot_backup_record.h"

#include <cstdio>
#include <fstream>

#include "internal.h"
#include "kestrewrite.hpp"

namespace kest::updt {

namespace {

constexpr char kPresent[] = "present ";
constexpr char kAbsent[] = "absent ";

}  // namespace

const BootBackupRecord::Entry *BootBackupRecord::find(const char *file) const {
    for (const Entry &e : entries)
        if (e.file == file) return &e;
    return nullptr;
}

std::string boot_backup_dir() { return std::string(UPDTBootVolumeGet()) + "/" + UPDT_BOOT_BACKUP_DIR; }

std::optional<BootBackupRecord> boot_backup_record_read(const std::string &dir) {
    std::ifstream in(dir + "/" + kBootBackupRecord);
    if (!in) return std::nullopt;
    BootBackupRecord record;
    std::string line;
    while (std::getline(in, line)) {
        BootBackupRecord::Entry e;
        if (line.starts_with(kPresent)) {
            // sizeof counts the terminating NUL, so subtracting one strips exactly the prefix and
            // its space: "present rd.gz" gives "rd.gz".
            e = {line.substr(sizeof kPresent - 1), true};
        } else if (line.starts_with(kAbsent)) {
            e = {line.substr(sizeof kAbsent - 1), false};
        } else {
            return std::nullopt;
        }
        if (e.file.empty() || e.file.find('/') != std::string::npos || record.find(e.file.c_str()))
            return std::nullopt;
        record.entries.push_back(std::move(e));
    }
    // End of file ends the loop without setting bad(); only a read error does, and that discards
    // the record.
    if (in.bad()) return std::nullopt;
    return record;
}

bool boot_backup_record_write(const std::string &dir, const BootBackupRecord &record) {
    const std::string path = dir + "/" + kBootBackupRecord;
    const RewriteStatus st =
        atomic_rewrite(path.c_str(), RewriteOwner::given(static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0644),
                       [&](FILE *out) {
                           for (const BootBackupRecord::Entry &e : record.entries)
                               std::fprintf(out, "%s%s\n", e.present ? kPresent : kAbsent, e.file.c_str());
                           return true;
                       });
    return st.ok();
}

}  // namespace kest::updt
