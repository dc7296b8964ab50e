// Helpers shared by the plug-in operations. Not installed.
#pragma once

#include <cstddef>
#include <string>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestplugin.h"

// Callers embed the context in records of their own: its layout is this
// platform's int and two pointers.
static_assert(offsetof(KEST_PLUGIN, initialised) == 0);
static_assert(offsetof(KEST_PLUGIN, scripts) == sizeof(void *));
static_assert(offsetof(KEST_PLUGIN, args) == 2 * sizeof(void *));
static_assert(sizeof(KEST_PLUGIN) == 3 * sizeof(void *));

namespace kest::sdk::plugin {

// Where the scripts of an event live, searched in this order.
inline constexpr const char *kScriptDirs[] = {"/usr/libexec", "/usr/local/libexec"};
// Initial sizes of the script list and the argument hash.
inline constexpr int kContextBytes = 1024;
// The longest a version query or a script run may take.
inline constexpr unsigned kScriptSeconds = 2;
// The only variable the scripts see besides their arguments.
inline constexpr const char kScriptPath[] =
    "/sbin:/bin:/usr/sbin:/usr/bin:/usr/kest/sbin:/usr/kest/bin:/usr/local/sbin:/usr/local/bin";

// The module's row of the built-in table, or null.
const KEST_PLUGIN_MODULE *module_find(const char *module);

// Runs "<path> --sdk-mod-ver" and gives its first output line (at most 1023
// bytes, without its line feed). Returns 0, or the code of why there is no
// answer: 0x0900 the query could not be started, 0x0A00 it wrote nothing,
// 0x2E00 it did not end within kScriptSeconds (it is killed and reaped).
int version_query(const std::string &path, std::string &line);

// The plug-in operations must leave the caller's error code as it was: on
// the way out, a code changed meanwhile is set back, naming this site.
class ErrorCodeKeeper {
public:
    ErrorCodeKeeper(const char *source, int line) : saved_(KLIBCErrorGet()), source_(source), line_(line) {}
    ~ErrorCodeKeeper() {
        if (KLIBCErrorGet() != saved_) KLIBCErrorSetFileLine(saved_, source_, line_);
    }
    ErrorCodeKeeper(const ErrorCodeKeeper &) = delete;
    ErrorCodeKeeper &operator=(const ErrorCodeKeeper &) = delete;

private:
    int saved_;
    const char *source_;
    int line_;
};

#define KEST_PLUGIN_KEEP_ERROR_CODE() ::kest::sdk::plugin::ErrorCodeKeeper keep_error_code_(KEST_SRC, __LINE__)

// printf's text for a name that may be null.
inline const char *or_null(const char *s) { return s ? s : "(null)"; }

}  // namespace kest::sdk::plugin
