// The record that completes a boot-file backup. Private to the boot-file
// steps and the program's clean-up. Not installed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kest::updt {

// Inside the backup directory, written last and atomically: a backup
// without it may be half made and is never restored from as a whole. One
// line per boot file it covers, in table order, "present <file>" (its copy
// is beside the record) or "absent <file>" (the partition lacked it before
// the update, so a restore removes it).
inline constexpr char kBootBackupRecord[] = ".complete";

struct BootBackupRecord {
    struct Entry {
        std::string file;
        bool present;
    };
    std::vector<Entry> entries;

    // The entry for file, or null when the backup does not cover it.
    const Entry *find(const char *file) const;
};

// "<volume>/kestb@ckup" for this run's volume.
std::string boot_backup_dir();
// The record in dir; nothing when there is none or it is not one.
std::optional<BootBackupRecord> boot_backup_record_read(const std::string &dir);
// Replaces the record in dir atomically; false when it could not be.
bool boot_backup_record_write(const std::string &dir, const BootBackupRecord &record);

}  // namespace kest::updt
