// The line every benchmark prints for a ratio of our time to its baseline's,
// with what the ratio should come to:
//     ratio <name>: 1.283x (aim <= 1.3x, lower is better)
// Ours over the baseline's, so lower is better for every ratio; no aim is
// stated where none has been set.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace kest::bench {

inline std::string ratio_line(const std::string &name, double ratio, std::optional<double> aim) {
    char text[96];
    if (aim)
        std::snprintf(text, sizeof text, "%.3fx (aim <= %gx, lower is better)", ratio, *aim);
    else
        std::snprintf(text, sizeof text, "%.3fx (no aim, lower is better)", ratio);
    return "ratio " + name + ": " + text;
}

}  // namespace kest::bench
