/*
 * Writes a share's wrapped key file for ShareEncKeyFileWrite. The mode chooses what is wrapped:
 * the passphrase itself, its crypt string as a check value, or, for export, the passphrase under
 * the export passphrase at the export path. The content and the wrapping passphrase go to the wrap
 * tool as two lines, and the result replaces the key file. backups_keep then makes, renews or
 * drops the backup beside it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "kestrewrite.hpp"
#include "kestguard.hpp"
#include "kestshareops.h"
#include "share_enc_internal.h"

using namespace kest::sdk::share::enc;

namespace {

bool key_dir_ready() {
    struct stat st {};
    // Anything at the key directory's name that is not a real directory is removed and a 0700
    // directory made; the mode is reset to 0700 either way.
    if (::lstat(kKeyDir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        run_plain({kRm, "-f", kKeyDir});
        if (::mkdir(kKeyDir, 0700) != 0) {
            KEST_LOG_ERR("Failed to create encrypt key dir.");
            KEST_SET_ERROR(KLIB_ERR_MKDIR_FAILED);
            return false;
        }
    }
    ::chmod(kKeyDir, 0700);
    return true;
}

// The tool writes a temporary made exclusively (0600) beside the key file,
// which replaces the key file only once the tool has succeeded: a failed
// wrap keeps the old key, and nothing at the name is followed.
bool wrapped(const std::string &path, const std::string &input) {
    kest::AtomicFile file;
    if (!file.open(path.c_str()).ok()) return false;
    if (!run_fed({kWrap, file.temp_path()}, input, false).ok(kest::Policy::AnyNonZeroFails)) return false;
    return file.commit(::geteuid(), ::getegid(), 0600).replaced();
}

std::string new_backup_path(const std::string &name) {
    return std::string(kKeyDir) + "/" + name + "@" + std::to_string(static_cast<long>(std::time(nullptr)));
}

void backups_keep(const std::string &name, const std::string &keyPath, int mode) {
    const auto backup = backup_find(name);
    if (backup) {
        const off_t size = regular_size(*backup);
        // A backup of the wrong kind for the mode is replaced by a copy of the new key, for
        // example a passphrase-sized backup after a READ write; a backup of the wrong size for
        // PASSPHRASE or CHECK, including -1 for a file that is not regular, is only removed.
        const bool otherKind = (size == kPassphraseKeySize && mode == KEST_SHARE_ENC_KEY_READ) ||
                               (size == kCheckKeySize && mode == KEST_SHARE_ENC_KEY_PASSPHRASE);
        if (otherKind) {
            ::unlink(backup->c_str());
            copy_file(keyPath, new_backup_path(name));
            KEST_LOG_ERR("share[%s] restore key file", name.c_str());
        } else if ((mode == KEST_SHARE_ENC_KEY_PASSPHRASE && size != kPassphraseKeySize) ||
                   (mode == KEST_SHARE_ENC_KEY_CHECK && size != kCheckKeySize)) {
            ::unlink(backup->c_str());
        }
        return;
    }
    // With no backup, only PASSPHRASE and CHECK writes make one, named with the current seconds.
    if (mode != KEST_SHARE_ENC_KEY_PASSPHRASE && mode != KEST_SHARE_ENC_KEY_CHECK) return;
    const std::string first = new_backup_path(name);
    copy_file(keyPath, first);
    KEST_LOG_ERR("first mount enc share[%s], backup key file[%s]", name.c_str(), first.c_str());
}

// The tool reads the content and the wrapping passphrase as separate lines, so a CR or LF in the
// passphrase would split them.
bool one_line(const std::string &s) { return s.find_first_of("\r\n") == std::string::npos; }

int key_file_write(KEST_SHARE_ENC_INFO &info) {
    const auto name = request_name(info);
    if (!name) return -1;
    const int mode = info.keyMode;
    std::string path = key_path(info, *name);
    Secret wrapping, content, passphrase;
    // Each share's key file is wrapped with the crypt string of its own name, unless the export
    // case below replaces it.
    if (!salted_crypt(*name, wrapping)) {
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    // A READ write first needs the present key to verify.
    if (mode == KEST_SHARE_ENC_KEY_READ && KeyVerify(&info) != 0) return -1;
    if (!secret_field(info.szPassphrase, sizeof info.szPassphrase, passphrase) || !one_line(passphrase.str())) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    switch (mode) {
    case KEST_SHARE_ENC_KEY_PASSPHRASE:
        content.assign(passphrase.str());
        break;
    case KEST_SHARE_ENC_KEY_CHECK:
    case KEST_SHARE_ENC_KEY_READ:
        // Mode 4 turns a key file that unlocks by itself into a check value.
        if (!salted_crypt(passphrase.str(), content)) {
            KEST_SET_ERROR(KLIB_ERR_SYSCALL);
            return -1;
        }
        break;
    case KEST_SHARE_ENC_KEY_EXPORT:
        content.assign(passphrase.str());
        wrapping.assign(kExportPassphrase);
        path = std::string(kExportPrefix) + *name;
        break;
    default:
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // The directory is made only once the mode is known to be valid.
    if (!key_dir_ready()) return -1;
    Secret input(content.str());
    input.append("\n").append(wrapping.str()).append("\n");
    if (!wrapped(path, input.str())) {
        KEST_LOG_ERR("wrap key failed.");
        KEST_SET_ERROR(KLIB_ERR_AUX_COMMAND);
        return -1;
    }
    backups_keep(*name, path, mode);
    return 0;
}

}  // namespace

extern "C" int ShareEncKeyFileWrite(KEST_SHARE_ENC_INFO *pInfo) noexcept {
    KEST_CHECK_PTR(pInfo, -1);
    return KEST_GUARDED(-1, key_file_write(*pInfo));
}
