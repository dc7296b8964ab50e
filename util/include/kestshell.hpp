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

}  // namespace kest
