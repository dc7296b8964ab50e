/*
 * Builds the text the task migrations need: a week string, a backup command as older releases
 * wrote it, and a shell-safe form. apply formats twice with snprintf, first to measure and then to
 * fill. backup_command keeps the format when the name stays literal inside double quotes;
 * otherwise it swaps the last quoted "%s" for a single-quoted word.
 */
#include <cstdio>

#include "kestshell.hpp"
#include "migrations/task_internal.h"

namespace kest::updt {

// Bit d sets character d. For weekdays 34, bits 1 and 5 give "0100010"; bits above 6 are ignored.
std::string week_string(int weekdays) {
    std::string week(7, '0');
    for (int d = 0; d < 7; ++d)
        if (weekdays & (1 << d)) week[static_cast<std::size_t>(d)] = '1';
    return week;
}

namespace {

std::string apply(const std::string &format, const char *tool, std::string_view word) {
    const std::string w(word);
    // A negative measure gives an empty string.
    const int n = std::snprintf(nullptr, 0, format.c_str(), tool, w.c_str());
    if (n < 0) return {};
    // The extra byte takes snprintf's terminator, and the resize drops it.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format.c_str(), tool, w.c_str());
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Inside double quotes the shell still expands $, ` and \, and a " ends the word; a name with none
// of these, or a newline, stays literal.
bool literal_in_double_quotes(std::string_view s) { return s.find_first_of("\"$`\\\n") == std::string_view::npos; }

}  // namespace

std::string backup_command_as_written(const char *format, const char *tool, std::string_view name) {
    return apply(format, tool, name);
}

std::string backup_command(const char *format, const char *tool, std::string_view name) {
    if (literal_in_double_quotes(name)) return apply(format, tool, name);
    const std::string_view written(format);
    // For "%s -a \"%s\"", at is 6 and the result is "%s -a %s"; the + 4 skips the four characters
    // of "\"%s\"".
    const std::size_t at = written.rfind("\"%s\"");
    // With no double-quoted slot, the quoted word fills the format's second %s as it stands.
    if (at == std::string_view::npos) return apply(format, tool, kest::shell_quote(name));
    // The quoted word stands where the double-quoted one stood.
    const std::string unquoted = std::string(written.substr(0, at)) + "%s" + std::string(written.substr(at + 4));
    return apply(unquoted, tool, kest::shell_quote(name));
}

std::string bare_or_quoted(std::string_view value) {
    // An empty value is never bare, so it gets quoted.
    bool bare = !value.empty();
    for (char c : value)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ',' || c == '.' ||
              c == '_' || c == '-' || c == '/'))
            bare = false;
    return bare ? std::string(value) : kest::shell_quote(value);
}

}  // namespace kest::updt
