#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "kestshell.hpp"
#include "proc/proc_internal.h"

extern "C" int KLIBCProcNameExist(const char *szName) {
    KEST_CHECK_ARG(((void *)0) != szName, 0);
    char line[1024] = {};
    try {
        // A literal name, one quoted word: "[nfsd]" must not become a pattern.
        const std::string command =
            "/bin/ps -I | /bin/grep -F -e " + kest::shell_quote(szName) + " | /bin/grep -v grep";
        FILE *fp = ::popen(command.c_str(), "r");
        if (!fp) return 0;
        if (!std::fgets(line, sizeof line, fp)) line[0] = '\0';
        ::pclose(fp);
    } catch (const std::bad_alloc &) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return 0;
    }
    return std::strstr(line, szName) ? 1 : 0;
}
