/*
 * Adds a "RewriteOptions Inherit" line after each "RewriteEngine on" in the alt_port site files of
 * both site directories. It does this by running busybox find with grep and sed.
 */
#include <unistd.h>

#include "migrations/migrate_internal.h"

extern "C" int UpdateApacheAltPortConf(void) noexcept {
    static const char kAvailable[] = "/usr/kest/etc/sites-available";
    static const char kEnabled[] = "/usr/kest/etc/sites-enabled";
    // When neither directory exists there is nothing to edit.
    if (::access(kAvailable, F_OK) != 0 && ::access(kEnabled, F_OK) != 0) return 0;
    // A site file that inherits already is left alone: the line is added
    // once, however often this runs.
    const char *const argv[] = {"/bin/busybox",
                                "find",
                                kAvailable,
                                kEnabled,
                                "-type",
                                "f",
                                "-name",
                                "*.alt_port*",
                                "!",
                                "-exec",
                                "grep",
                                "-q",
                                "RewriteOptions Inherit",
                                "{}",
                                ";",
                                "-exec",
                                "sed",
                                "-i",
                                "s/RewriteEngine on/RewriteEngine on\\nRewriteOptions Inherit/g",
                                "{}",
                                ";",
                                nullptr};
    // The "!" negates the grep, so sed edits only files that lack the line, and the \n in the
    // replacement puts the new option on its own line. A failed run is only logged, and the
    // function still returns 0.
    if (KLIBCProcExecv(argv[0], const_cast<char *const *>(argv), 1) != 0)
        KEST_LOG_ERR("Fail to UpdateApacheAltPortConf");
    return 0;
}
