#include <string>
#include <string_view>

#include "share_internal.h"

namespace kest::sdk::share {

// Samba splits a user list at blanks, ',' and ';' but keeps a quoted name
// whole; the record parts names at ',' alone.
std::string list_to_conf(const char *list) {
    std::string out;
    std::string_view rest = list ? list : "";
    for (bool first = true;; first = false) {
        const std::size_t comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        if (!first) out += ',';
        if (name.find_first_of(" ;") != std::string_view::npos)
            out.append("\"").append(name).append("\"");
        else
            out.append(name);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

// No stored name holds a '"': every one in the file is quoting.
std::string list_from_conf(const char *value) {
    std::string out;
    for (const char *p = value ? value : ""; *p; ++p)
        if (*p != '"') out += *p;
    return out;
}

const char *list_unexpressible(const char *list, std::string_view *entry) {
    std::string_view rest = list ? list : "";
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        *entry = name;
        if (name.find('"') != std::string_view::npos) return "holds a '\"'";
        if (!name.empty() && (name.front() == ' ' || name.back() == ' ')) return "begins or ends with a blank";
        if (comma == std::string_view::npos) return nullptr;
        rest.remove_prefix(comma + 1);
    }
}

}  // namespace kest::sdk::share
