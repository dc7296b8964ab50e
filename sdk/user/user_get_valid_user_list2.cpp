/*
 * Filters a comma-separated list of user and '@'group names down to those the databases hold. The
 * survivors are written comma-joined, in their stored spelling, into the caller's growable buffer.
 * Upper-cased forms drop duplicates and key both name databases. "nobody" is dropped, and so are
 * domain names on a host that is not a domain member. While a database is stale, its domain names
 * go in as written.
 */
#include <cstring>
#include <set>

#include "kestdomain.h"
#include "kestguard.hpp"
#include "user_internal.h"

namespace {

using namespace kest::sdk::user;

int valid_user_list2(const char *text, char **ppBuf, size_t *pcbBuf, KEST_GROUP_DB *groups, KEST_USER_DB *users) {
    KEST_CHECK_PTR(text, -1);
    KEST_CHECK_PTR(ppBuf, -1);
    KEST_CHECK_PTR(pcbBuf, -1);
    KEST_CHECK_PTR(users, -1);
    // While a database's domain entries are stale (or were never dated),
    // domain names are taken as written. Asked only once a domain name
    // comes: the membership reads smb.conf, and a share database's build
    // expands three lists for every share.
    int users_stale = -1, groups_stale = -1, member = -1;
    // member stays -1 until the first domain name. After that all three flags are 0 or 1, and
    // groups_stale is 0 without a group database.
    auto domain = [&] {
        if (member < 0) {
            users_stale = KESTWinBdbIsNeedToRebuild(users->pName) == 1;
            groups_stale = groups && KESTWinBdbIsNeedToRebuild(groups->pName) == 1;
            member = domain_member();
        }
    };
    std::set<std::string> seen;
    std::vector<std::string> kept;
    std::size_t total = 0;
    for (std::string_view name : split_fields_by(text, ',')) {
        if (name == "nobody") continue;
        const std::string raw(name);
        const int kind = name_kind(raw);
        if (kind == KEST_USER_TYPE_DOMAIN) domain();
        if (kind == KEST_USER_TYPE_DOMAIN && !member) continue;
        // The upper-cased form holds at most 492 bytes. A name that does not fit or cannot be
        // upper-cased is logged and skipped; it does not fail the list.
        auto up = upper(raw.c_str(), 493);
        if (!up) {
            KEST_LOG_ERR("KLIBCUnicodeUTF8StrUpper failed [%s]", raw.c_str());
            continue;
        }
        // The first spelling wins and a repeat is never looked up: "bob,BOB" keeps one entry.
        if (!seen.insert(*up).second) continue;
        std::string entry;
        if (!raw.empty() && raw[0] == '@') {
            if (!groups) {
                KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
                return -1;
            }
            if (kind == KEST_USER_TYPE_DOMAIN && groups_stale) {
                entry = raw;
            } else {
                char stored[512] = "";
                // The '@' is stripped for the key and put back before the stored name.
                const std::string g = up->substr(1);
                if (!KESTGroupDBCheckExists(groups, g.c_str(), static_cast<int>(g.size()), stored, sizeof stored))
                    continue;
                entry = std::string("@") + stored;
            }
        } else if (kind == KEST_USER_TYPE_DOMAIN && users_stale) {
            entry = raw;
        } else {
            char stored[512] = "";
            if (!KESTUserDBCheckExists(users, up->c_str(), static_cast<int>(up->size()), stored, sizeof stored))
                continue;
            entry = stored;
        }
        // Each entry counts one byte for the comma after it or the final NUL. For example, "alice"
        // and "bob" give 6 + 4 = 10, the size of "alice,bob" with its NUL.
        total += entry.size() + 1;
        kept.push_back(std::move(entry));
    }
    void *buf = *ppBuf;
    // A refused buffer stays the caller's as it was; one the failed growth
    // freed is NULL.
    if (KLIBCCheckAndRealloc(&buf, pcbBuf, std::max<std::size_t>(total, 1)) != 0) {
        *ppBuf = static_cast<char *>(buf);
        return -1;
    }
    *ppBuf = static_cast<char *>(buf);
    // Zeroing the whole buffer leaves a NUL after the last entry. With nothing kept, the result is
    // an empty string in at least one byte.
    std::memset(*ppBuf, 0, *pcbBuf);
    char *at = *ppBuf;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) *at++ = ',';
        std::memcpy(at, kept[i].data(), kept[i].size());
        at += kept[i].size();
    }
    return 0;
}

}  // namespace

extern "C" int KESTUserGetValidUserList2(const char *szList, char **ppBuf, size_t *pcbBuf, KEST_GROUP_DB *pGroupDb,
                                         KEST_USER_DB *pUserDb) noexcept {
    return KEST_GUARDED(-1, valid_user_list2(szList, ppBuf, pcbBuf, pGroupDb, pUserDb));
}
