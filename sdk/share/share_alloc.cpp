#include <cstring>
#include <string_view>

#include "kestmem.hpp"
#include "share_internal.h"

namespace {

// A byte that would end or break a line of smb.conf.
bool has_control(const char *s) {
    if (!s) return false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p)
        if (*p < 0x20 || *p == 0x7F) return true;
    return false;
}

// Why Samba's parser would not read the string back as written (NULL when
// it would). It folds runs of blanks into one everywhere (section names
// too); a bare value loses its outer blanks, and a final backslash joins the
// next line to it; a user list splits at blanks and ';' outside quotes, so
// an entry with either is written quoted, and one with a '"' or an outer
// blank cannot be. The comment is written inside quotes and the lists
// between "nobody," and ",nobody", so their ends are safe; the name's are
// the name check's.
enum class Written { kEnclosed, kBare, kList };
const char *samba_misreads(const char *s, Written how, std::string_view *entry) {
    *entry = {};
    if (!s || !*s) return nullptr;
    if (has_control(s)) return "holds a control character";
    const std::size_t n = std::strlen(s);
    if (std::strstr(s, "  ")) return "holds a run of blanks";
    if (how == Written::kBare) {
        if (s[0] == ' ' || s[n - 1] == ' ') return "begins or ends with a blank";
        return s[n - 1] == '\\' ? "ends with a backslash" : nullptr;
    }
    return how == Written::kList ? kest::sdk::share::list_unexpressible(s, entry) : nullptr;
}

// Absolute, and no component a later rename or removal would climb with.
bool plain_path(const char *path) {
    if (path[0] != '/') return false;
    for (const char *p = path; *p;) {
        while (*p == '/') ++p;
        const char *end = p;
        while (*end && *end != '/') ++end;
        const std::size_t n = static_cast<std::size_t>(end - p);
        if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return false;
        p = end;
    }
    return true;
}

}  // namespace

extern "C" KESTSHARE *KESTShareAlloc(const KESTSHARE *pTemplate) noexcept {
    using namespace kest::sdk::share;
    if (!pTemplate || !pTemplate->szName || !pTemplate->szPath) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return nullptr;
    }
    if (pTemplate->fType < 0 || pTemplate->browseable < 0 || pTemplate->ftpDisable < 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return nullptr;
    }
    for (int i = 0; i < 6; ++i) {
        static constexpr Written kHow[] = {Written::kEnclosed, Written::kEnclosed, Written::kBare,
                                           Written::kList,     Written::kList,     Written::kList};
        static constexpr const char *kField[] = {"name",          "comment",    "path",
                                                 "invalid users", "write list", "read list"};
        std::string_view entry;
        if (const char *why = samba_misreads(string_of(pTemplate, i), kHow[i], &entry)) {
            if (i == 0)  // not put in the line: it may be what breaks it
                KEST_LOG_ERR("a share name %s", why);
            else if (entry.data())
                KEST_LOG_ERR("share [%s]: [%s] entry [%.*s] %s", pTemplate->szName, kField[i],
                             static_cast<int>(entry.size()), entry.data(), why);
            else
                KEST_LOG_ERR("share [%s]: [%s] %s", pTemplate->szName, kField[i], why);
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            return nullptr;
        }
    }
    if (!BlKLIBIsShareName(pTemplate->szName)) {
        KEST_SET_ERROR(KEST_SHARE_ERR_BAD_NAME);
        return nullptr;
    }
    if (!plain_path(pTemplate->szPath)) {
        KEST_SET_ERROR(KEST_SHARE_ERR_BAD_PATH);
        return nullptr;
    }
    std::size_t strings = 0;
    for (int i = 0; i < 6; ++i) {
        const char *s = string_of(pTemplate, i);
        if (s && *s) strings += std::strlen(s) + 1;
    }
    const std::size_t block = sizeof(KESTSHARE) + strings;
    auto *rec = static_cast<KESTSHARE *>(kest::core::mem_alloc(block));
    if (!rec) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    std::memset(rec, 0, sizeof(KESTSHARE));
    char *const last = reinterpret_cast<char *>(rec) + block - 1;
    char *end = reinterpret_cast<char *>(rec) + block;
    for (int i = 0; i < 6; ++i) {
        const char *s = string_of(pTemplate, i);
        if (!s || !*s) {
            *string_slot(rec, i) = last;
            continue;
        }
        const std::size_t n = std::strlen(s) + 1;
        end -= n;
        std::memcpy(end, s, n);
        *string_slot(rec, i) = end;
    }
    rec->fType = pTemplate->fType;
    rec->browseable = pTemplate->browseable;
    rec->ftpDisable = pTemplate->ftpDisable;
    rec->attr = pTemplate->attr;
    rec->lenEncKey = pTemplate->lenEncKey;
    rec->cbAlloc = logical_size(block);
    rec->cbUsed = rec->cbAlloc;
    return rec;
}
