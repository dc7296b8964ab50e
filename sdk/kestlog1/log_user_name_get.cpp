/*
 * Resolves the current user's name into one static buffer that each call overwrites. USERNAME from
 * the environment comes first, then the effective uid's account name, else the name is empty; root
 * is reported as SYSTEM.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kestlog1_internal.h"
#include "kestuser.h"

namespace {
char g_name[256];
}

extern "C" const char *KESTLogUserNameGet(void) noexcept {
    g_name[0] = '\0';
    if (const char *env = std::getenv("USERNAME")) {
        std::snprintf(g_name, sizeof g_name, "%s", env);
    } else {
        KEST_USER *user = nullptr;
        if (KESTUserGetByUid(::geteuid(), &user) == 0 && user && user->szName)
            std::snprintf(g_name, sizeof g_name, "%s", user->szName);
        KESTUserFree(user);
    }
    if (std::strcmp(g_name, "root") == 0) std::snprintf(g_name, sizeof g_name, "SYSTEM");
    return g_name;
}
