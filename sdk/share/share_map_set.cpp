// Keeps a copy of an external share's smb.conf section in the share-rights
// map, so a disk plugged in again gets its share back.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "kestcoreptr.hpp"
#include "kestfd.hpp"
#include "kestguard.hpp"
#include "share_internal.h"

namespace {

using kest::sdk::share::kShareMapFile;

constexpr char kFormat[] = KLIB_FILE_FMT_TABBED;

// A prefix test only: /volumeUSB1/share and /volumeSATA2/x both count.
bool on_external_path(const char *path) {
    return path != nullptr && (std::strncmp(path, "/volumeUSB", 10) == 0 || std::strncmp(path, "/volumeSATA", 11) == 0);
}

// Anything at the map's name that is not a regular file is replaced by an
// empty one (never followed).
bool ensure_map() {
    struct stat st {};
    if (::lstat(kShareMapFile, &st) == 0) {
        if (S_ISREG(st.st_mode)) return true;
        // A directory goes with rmdir, so a non-empty one fails here. Anything else, links
        // included, is unlinked and never followed.
        if (S_ISDIR(st.st_mode) ? ::rmdir(kShareMapFile) != 0 : ::unlink(kShareMapFile) != 0) {
            KEST_LOG_ERR("Failed to create /usr/kest/etc/share_right.map, errno=%m");
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
            return false;
        }
    }
    // O_EXCL with O_NOFOLLOW makes creation fail if anything appeared at the name after the
    // removal above.
    kest::UniqueFd fd(::open(kShareMapFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    // fchmod sets 0644 whatever the process umask is.
    if (!fd || ::fchmod(fd.get(), 0644) != 0) {
        KEST_LOG_ERR("Failed to create /usr/kest/etc/share_right.map, errno=%m");
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return false;
    }
    return true;
}

// A section holding only the guid pointer.
kest::HashPtr guid_pointer(const char *guid) {
    kest::HashPtr h(KLIBCSzHashAlloc(0));
    // On a failed set the handle is reset, so an empty pointer is the caller's sign of failure.
    if (h && KLIBCSzHashSetValue(kest::inout(h), "guid", guid) < 0) h.reset();
    return h;
}

bool add_section(const char *section, const KLIB_SZ_HASH *hash) {
    const int ret = KLIBCFileAddSection(kShareMapFile, section, hash, kFormat);
    // 1 means the section was written; 0 means one of that name is already there.
    if (ret == 1) return true;
    // A stale section under that name is replaced.
    if (ret == 0 && KLIBCFileSetSection(kShareMapFile, section, nullptr, hash, kFormat) == 1) return true;
    KEST_LOG_ERR("Failed to add section on /usr/kest/etc/share_right.map:[%s], ret=%d, kesterr=0x%04X", section, ret,
                 static_cast<unsigned>(KLIBCErrorGet()));
    return false;
}

// Rewrites section (renamed to newName when given), or adds it when absent.
bool set_section(const char *section, const char *newName, const KLIB_SZ_HASH *hash) {
    int ret = KLIBCFileSetSection(kShareMapFile, section, newName, hash, kFormat);
    // 0 from the set means no such section, so it is added under the name it would have been
    // given.
    if (ret == 0) ret = KLIBCFileAddSection(kShareMapFile, newName ? newName : section, hash, kFormat);
    if (ret == 1) return true;
    KEST_LOG_ERR("Failed to set section on %s:[%s], ret=%d, kesterr=0x%04X", kShareMapFile, section, ret,
                 static_cast<unsigned>(KLIBCErrorGet()));
    return false;
}

int share_map_set(const char *szName, const KESTSHARE *pShare, const char *szGuid) {
    if (szName == nullptr || (szGuid != nullptr && !kest::sdk::share::map_guid_valid(szGuid))) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // Set only for a rename, that is, when the record's name is non-empty and differs from szName.
    // For example, szName usb1 with record name photos gives newName photos and confName photos.
    const char *newName =
        pShare != nullptr && pShare->szName != nullptr && pShare->szName[0] != '\0' &&
                std::strcmp(pShare->szName, szName) != 0
            ? pShare->szName
            : nullptr;
    const bool indexed = pShare != nullptr && (pShare->attr & KEST_SHARE_ATTR_MEDIAINDEX) != 0;
    // smb.conf is read under confName, so on a rename the section must already be there under the
    // new name, or got is 0 and the call fails with KLIB_ERR_NOT_FOUND.
    const char *confName = newName ? newName : szName;

    kest::HashPtr conf(KLIBCSzHashAlloc(0));
    if (!conf) return -1;
    const int got = KLIBCFileGetSection(KEST_SHARE_SMB_CONF, confName, kest::inout(conf));
    if (got <= 0) {
        KEST_LOG_ERR("Failed to get %s from /usr/kest/etc/smb.conf, ret=%d, errno=0x%04X", confName, got,
                     static_cast<unsigned>(KLIBCErrorGet()));
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return -1;
    }
    // The copy carries its own name, which map_get reads back as display name to rebuild the
    // record.
    if (KLIBCSzHashSetValue(kest::inout(conf), "display name", confName) < 0) return -1;

    const bool externalPath = on_external_path(KLIBCSzHashGetValue(conf.get(), "path"));
    // A share neither named as external nor on a /volumeUSB or /volumeSATA path is not mapped; the
    // result is 0 and the map is not touched.
    if (KESTShareNameIsExternal(confName, nullptr) != 1 && !externalPath) return 0;
    if (!ensure_map()) return -1;

    // The copy may live under the disk's guid, found through the pointer in
    // the section of the share's name.
    // One byte more than a guid may have: a longer value reads as too long.
    char mapped[kest::sdk::share::kMapGuidMax + 2] = {};
    // With no guid given, an external share reuses the valid guid pointer already in its name's
    // section, so the copy stays under that guid.
    if (szGuid == nullptr && externalPath &&
        KLIBCFileGetSectionValue(kShareMapFile, szName, "guid", mapped, sizeof mapped) == 0 &&
        kest::sdk::share::map_guid_valid(mapped)) {
        szGuid = mapped;
    }
    const char *target = szGuid ? szGuid : szName;
    kest::HashPtr old(KLIBCSzHashAlloc(0));
    if (!old) return -1;
    const int oldCount = KLIBCFileGetSection(kShareMapFile, target, kest::inout(old));
    if (oldCount < 0) {
        KEST_LOG_ERR("Failed to get section[%s] from /usr/kest/etc/share_right.map, kesterr=0x%04X", target,
                     static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }

    const char *oldIndexed = KLIBCSzHashGetValue(old.get(), "indexed");
    // The indexed flag is sticky: once the stored copy says yes, it stays yes even when the record
    // no longer has the media-index attribute.
    if (indexed || (oldIndexed != nullptr && std::strcmp(oldIndexed, "yes") == 0)) {
        if (KLIBCSzHashSetValue(kest::inout(conf), "indexed", "yes") < 0) return -1;
    }

    // Nothing is stored yet. The copy goes under the guid, or else under the name. With a guid
    // distinct from the name, the name's section becomes a pointer to it, for example [usb1]
    // guid=G beside [G] holding the settings.
    if (oldCount == 0) {
        if (!add_section(szGuid ? szGuid : confName, conf.get())) return -1;
        if (szGuid != nullptr && std::strcmp(szGuid, confName) != 0) {
            kest::HashPtr pointer = guid_pointer(szGuid);
            if (!pointer) return -1;
            KLIBCFileRemoveSection(kShareMapFile, confName);
            if (!add_section(confName, pointer.get())) return -1;
        }
        return 0;
    }

    // On a rename, whatever already sits under the new name is dropped so the renamed section
    // cannot clash, unless that name is the guid section itself.
    if (newName != nullptr && (szGuid == nullptr || std::strcmp(newName, szGuid) != 0)) {
        KLIBCFileRemoveSection(kShareMapFile, newName);
    }
    // With a guid, the full copy is rewritten under it, and the name's section, renamed when
    // newName is set, holds only the pointer. For example usb1 renamed photos with guid G gives
    // [G]=settings and [photos] guid=G.
    if (szGuid != nullptr && std::strcmp(szGuid, szName) != 0) {
        kest::HashPtr pointer = guid_pointer(szGuid);
        if (!pointer) return -1;
        if (!set_section(szGuid, nullptr, conf.get())) return -1;
        return set_section(szName, newName, pointer.get()) ? 0 : -1;
    }
    // With no guid, or a guid equal to the name, the copy lives directly under the name, renamed
    // when needed.
    return set_section(szName, newName, conf.get()) ? 0 : -1;
}

}  // namespace

extern "C" KLIB_API int KESTShareMapSet(const char *szName, const KESTSHARE *pShare, const char *szGuid) noexcept {
    return KEST_GUARDED(-1, share_map_set(szName, pShare, szGuid));
}
