/*
 * Checks, reads or imports a share's encryption passphrase by running the unwrap tool on a key
 * file, with a wrapping secret fed on its standard input. That secret is the fixed export
 * passphrase for an imported file, else a salted crypt of the share name. Before unwrapping, a
 * missing or wrongly sized key file of a kept kind is restored from its backup or written anew
 * from the given passphrase. The unwrapped value is then compared with the passphrase (or its
 * salted crypt in check mode) or copied out; an import is unwrapped, removed and verified again by
 * share.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kestguard.hpp"
#include "kestshareops.h"
#include "share_enc_internal.h"

using namespace kest::sdk::share::enc;

namespace {

// The unwrapped value: the second line of the tool's output (its first is
// the prompt). False when there is none or it does not fit the passphrase.
bool second_line(const std::string &out, Secret &value) {
    const std::size_t first = out.find('\n');
    if (first == std::string::npos) return false;
    std::size_t end = out.find('\n', first + 1);
    if (end == std::string::npos) end = out.size();
    // n counts the bytes between the first and second newline: "Enter:\nabc\n" gives 3.
    const std::size_t n = end - first - 1;
    // The value must leave room for the terminator, so one as long as szPassphrase is refused.
    if (n == 0 || n >= sizeof(KEST_SHARE_ENC_INFO{}.szPassphrase)) return false;
    value.assign(std::string_view(out).substr(first + 1, n));
    return true;
}

// The same check of both secrets' bytes, however early they differ.
bool same(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    // OR-ing every byte difference makes the loop length depend on size alone.
    unsigned char d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

int verify(KEST_SHARE_ENC_INFO &info) {
    const auto name = request_name(info);
    if (!name) return -1;
    int mode = info.keyMode;
    // Export mode also needs the uploaded file's path in szKeyPath.
    if (mode < KEST_SHARE_ENC_KEY_BY_SHARE || mode > KEST_SHARE_ENC_KEY_EXPORT ||
        (mode == KEST_SHARE_ENC_KEY_EXPORT && !info.szKeyPath[0])) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const std::string keyPath = key_path(info, *name);
    Secret wrapping;
    if (mode == KEST_SHARE_ENC_KEY_EXPORT)
        wrapping.assign(kExportPassphrase);
    else if (!salted_crypt(*name, wrapping)) {
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    // By-share mode resolves to the passphrase kind when the share auto-decrypts, else the check
    // kind, and writes that choice back into the request.
    if (mode == KEST_SHARE_ENC_KEY_BY_SHARE) {
        ShareHold hold(info);
        const KESTSHARE *share = hold.get(*name, "ShareGet");
        if (!share) return -1;
        mode = (share->attr & KEST_SHARE_ATTR_AUTODECRYPT) ? KEST_SHARE_ENC_KEY_PASSPHRASE : KEST_SHARE_ENC_KEY_CHECK;
        info.keyMode = mode;
    }
    const bool kept = mode == KEST_SHARE_ENC_KEY_PASSPHRASE || mode == KEST_SHARE_ENC_KEY_CHECK;
    // wanted is the size a key file of the resolved kind must have to be used.
    const off_t wanted = mode == KEST_SHARE_ENC_KEY_PASSPHRASE ? kPassphraseKeySize : kCheckKeySize;
    const auto backup = backup_find(*name);
    // With no backup the size is -1, so the size test below fails.
    const off_t backupSize = backup ? regular_size(*backup) : -1;

    struct stat st {};
    // For the export kind a missing file falls through, and the tool's failure is reported below.
    if (::stat(keyPath.c_str(), &st) != 0) {
        if (mode == KEST_SHARE_ENC_KEY_READ) {
            KEST_LOG_ERR("%s not found", keyPath.c_str());
            KEST_SET_ERROR(KLIB_ERR_KEY_FILE);
            return -1;
        }
        if (kept) {
            if (backup && backupSize == wanted) {
                if (!copy_file(*backup, keyPath)) {
                    KEST_LOG_ERR("failed to dump [%s] back", backup->c_str());
                    // If the backup cannot be copied back, the given passphrase is written as the
                    // key instead.
                    return ShareEncKeyFileWrite(&info);
                }
                KEST_LOG_ERR("[%s] not found, dump [%s] back", keyPath.c_str(), backup->c_str());
            } else {
                // Nothing to check against: the given passphrase becomes the key.
                KEST_LOG_ERR("%s not found. restore!", keyPath.c_str());
                return ShareEncKeyFileWrite(&info);
            }
        }
    } else if (backup && kept && st.st_size != wanted) {
        if (copy_file(*backup, keyPath))
            KEST_LOG_ERR("[%s:%lld] size error! dump [%s] back", keyPath.c_str(),
                         static_cast<long long>(st.st_size), backup->c_str());
        else
            KEST_LOG_ERR("[%s:%lld] size error! failed to dump [%s] back", keyPath.c_str(),
                         static_cast<long long>(st.st_size), backup->c_str());
    }

    // The tool takes the wrapping secret as one line on standard input.
    Secret input(wrapping.str());
    input.append("\n");
    kest::Result r = run_fed({kUnwrap, keyPath}, input.str(), true);
    // A process that never started or was lost is a tool error, kept apart from a nonzero exit
    // handled below.
    if (r.not_started() || r.lost()) {
        KEST_LOG_ERR("popen failed.");
        wipe(r.output().data(), r.output().size());
        KEST_SET_ERROR(KLIB_ERR_AUX_COMMAND);
        return -1;
    }
    Secret value;
    const bool read = r.ok(kest::Policy::AnyNonZeroFails) && second_line(r.output(), value);
    // The output holds the secret, so it is wiped right after the value is taken from it.
    wipe(r.output().data(), r.output().size());
    if (!read) {
        errno = 0;
        KEST_LOG_ERR("output error [%s]. error=[%d/%m]", keyPath.c_str(), errno);
        KEST_SET_ERROR(KLIB_ERR_AUX_COMMAND);
        return -1;
    }

    Secret passphrase;
    // An unreadable passphrase field leaves the secret empty; in passphrase mode that cannot
    // match, because the unwrapped value is never empty.
    if (!secret_field(info.szPassphrase, sizeof info.szPassphrase, passphrase)) passphrase.wipe();
    switch (mode) {
    case KEST_SHARE_ENC_KEY_CHECK:
    case KEST_SHARE_ENC_KEY_PASSPHRASE: {
        Secret expected;
        if (mode == KEST_SHARE_ENC_KEY_CHECK) {
            if (!salted_crypt(passphrase.str(), expected)) {
                KEST_SET_ERROR(KLIB_ERR_SYSCALL);
                return -1;
            }
        } else {
            expected.assign(passphrase.str());
        }
        if (!same(value.str(), expected.str())) {
            KEST_SET_ERROR(KLIB_ERR_AUX_COMMAND);
            return -1;
        }
        // A match clears any error code left by the restore steps above.
        KLIBCErrorSet(0);
        return 0;
    }
    case KEST_SHARE_ENC_KEY_READ:
        // Read mode copies the unwrapped passphrase into the request.
        set_field(info.szPassphrase, sizeof info.szPassphrase, value.str());
        return 0;
    default:
        // An imported export file: its passphrase is checked against the
        // share's own key file, and the upload is not kept.
        set_field(info.szPassphrase, sizeof info.szPassphrase, value.str());
        ::unlink(keyPath.c_str());
        // The recursion goes one level deep: by-share mode always resolves to the passphrase or
        // check kind, so it never reaches this branch again.
        info.szKeyPath[0] = '\0';
        info.keyMode = KEST_SHARE_ENC_KEY_BY_SHARE;
        return verify(info);
    }
}

}  // namespace

extern "C" int KeyVerify(KEST_SHARE_ENC_INFO *pInfo) noexcept {
    KEST_CHECK_PTR(pInfo, -1);
    return KEST_GUARDED(-1, verify(*pInfo));
}
