#include <glob.h>
#include <unistd.h>

#include <new>
#include <string>

#include "migrations/migrate_internal.h"

extern "C" int UpdatePackageRcLinks(void) noexcept {
    glob_t found{};
    if (::glob("/usr/local/etc/rc.d/*.sh", GLOB_ERR, nullptr, &found) != 0) {
        ::globfree(&found);
        return -1;
    }
    try {
        for (std::size_t i = 0; i < found.gl_pathc; ++i) {
            const std::string path = found.gl_pathv[i];
            std::string name = path.substr(path.rfind('/') + 1);
            name.resize(name.size() - 3);  // ".sh"
            // An installed package starts itself; its old script must not.
            if (::access(("/var/packages/" + name).c_str(), F_OK) == 0) ::unlink(path.c_str());
        }
    } catch (const std::bad_alloc &) {
        // The scripts left are removed by the next run.
    }
    ::globfree(&found);
    return 0;
}
