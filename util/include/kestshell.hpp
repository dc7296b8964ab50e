// Quoting of outside input (file, share, user names) for command lines run
// through /bin/sh. Private to the project; never installed.
#pragma once

#include <string>
#include <string_view>

namespace kest {

// One shell word that stands for exactly the bytes of arg: the whole
// argument in single quotes, each embedded ' written as '\''. Nothing is
// special inside single quotes, so no expansion, splitting or globbing
// reaches the text. arg must hold no NUL byte: a command line ends there.
inline std::string shell_quote(std::string_view arg) {
    std::string out;
    out.reserve(arg.size() + 2);
    out += '\'';
    for (char c : arg) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

// arg as it reads in a logged command line: bare when every byte is one
// the shell takes literally in a word ([A-Za-z0-9_@%+=:,./-]), otherwise
// quoted as shell_quote does. Either form gives the shell back exactly arg.
inline std::string shell_quote_if_needed(std::string_view arg) {
    auto safe = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
    };
    if (arg.empty()) return shell_quote(arg);
    for (char c : arg)
        if (!safe(c)) return shell_quote(arg);
    return std::string(arg);
}

}  // namespace kest
