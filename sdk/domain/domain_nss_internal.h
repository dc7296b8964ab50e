// Helpers shared by the name-service switch operations. Not installed.
#pragma once

#include "kestdomain.h"

namespace kest::sdk::domain {

inline constexpr const char *kNssDatabases[] = {"passwd", "shadow", "group"};

// Switches `on_word` on (1) or off (0) on the three databases. The other
// source is taken off first and, when switching on, put back after it, so
// the switched source stands first of the two. 0 or -1 at the first failure.
inline int nsswitch_set(const char *on_word, const char *other_word, int on) noexcept {
    for (const char *db : kNssDatabases)
        if (KESTLDAPNssSet(db, other_word, 0) < 0) return -1;
    for (const char *db : kNssDatabases)
        if (KESTLDAPNssSet(db, on_word, on) < 0) return -1;
    if (on == 1)
        for (const char *db : kNssDatabases)
            if (KESTLDAPNssSet(db, other_word, 1) < 0) return -1;
    return 0;
}

}  // namespace kest::sdk::domain
