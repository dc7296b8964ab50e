// Helpers shared by the analysis and archive steps. Not installed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "internal.h"
#include "kestrun.hpp"

namespace kest::updt {

// The exit code of a command run to its end, or -1 when it did not start
// or died by a signal (its status / 256 would read as 0 and report the
// failure as success).
inline int exit_code_of(const kest::Result &r) { return r.signaled() ? -1 : r.exit_code(); }

// Runs a command line through the shell: exit_code_of its result.
inline int shell_exit_code(const std::string &cmd) {
    return exit_code_of(kest::run(kest::Shell{cmd}, quiet_child()));
}

inline bool is_directory(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

inline bool path_exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Sets the user's message of a refused update.
inline void extramsg_set(const char *text) { message_key_set("extramsg", text); }

// The value of key in a key=value file, at most maxLen characters; false
// when absent (a line without a value) or longer.
inline bool key_value_read(const char *file, const char *key, int maxLen, std::string &out) {
    std::string buf(static_cast<std::size_t>(maxLen) + 1, '\0');
    if (KLIBCFileGetKeyValue(file, key, buf.data(), maxLen + 1, 0) <= 0) return false;
    out.assign(buf.c_str());
    return true;
}

// C-library style base-10 value of the leading digits (0 when there are
// none), saturated at the type's limits.
inline int64_t decimal_int64(const std::string &text) { return std::strtoll(text.c_str(), nullptr, 10); }
inline int decimal_int(const std::string &text) {
    const int64_t v = decimal_int64(text);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int>(v);
}

// Each file of the patch in dir that the update reads is, where present, a
// regular file of that directory itself (the packages a directory): no link,
// device, FIFO or socket, so no step blocks on it or reads past the patch.
// 0, else UPDT_ERR_PATCH_VERSION with the file's path logged.
int patch_files_check(const char *dir);

// The version keys that a patch's and a system's VERSION file both carry.
struct VersionText {
    std::string major, minor, phase, build;
};

// Reads majorversion, minorversion, buildphase and buildnumber from file, in
// that order. -1 when all were read, else the index (0 to 3) of the first
// one missing or too long; the caller names it in its own words.
inline int version_text_read(const char *file, VersionText &out) {
    struct Key {
        const char *name;
        int max;
        std::string VersionText::*value;
    };
    static constexpr Key keys[] = {
        {"majorversion", 4, &VersionText::major},
        {"minorversion", 4, &VersionText::minor},
        {"buildphase", 16, &VersionText::phase},
        {"buildnumber", 8, &VersionText::build},
    };
    for (int i = 0; i < 4; ++i) {
        if (!key_value_read(file, keys[i].name, keys[i].max, out.*keys[i].value)) return i;
    }
    return -1;
}

// Fills the numbers of a patch or system version from its text.
template <class Version>
void version_numbers_set(Version &v, const VersionText &text) {
    v.major = decimal_int(text.major);
    v.minor = decimal_int(text.minor);
    v.buildphase = decimal_int(text.phase);
    v.buildnumber = decimal_int(text.build);
    v.version = v.major * 100 + v.minor % 100;
}

// A build number of 0 or a version below 1.00 names no real release.
template <class Version>
bool version_is_release(const Version &v) {
    return v.buildnumber != 0 && v.version >= 100;
}

}  // namespace kest::updt
