// The line every benchmark prints for a ratio of our time to its baseline's,
// with what the ratio should come to and whether it does:
//     ratio <name>: 1.283x (aim <= 1.3x, lower is better): met
//     ratio <name>: 1.420x (aim <= 1.3x, lower is better): MISSED
// Ours over the baseline's, so lower is better for every ratio; no aim is
// stated where none has been set. ./run bench counts the "met" and
// "MISSED" lines of all the programs.
#pragma once

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

namespace kest::bench {

// `measure` says what the ratio is of when it is not the time on the wall
// ("CPU time", "paired rounds").
inline std::string ratio_line(const std::string &name, double ratio, std::optional<double> aim,
                              const std::string &measure = "") {
    char text[160];
    const std::string by = measure.empty() ? "" : "; " + measure;
    if (aim)
        // Judged on the figure as printed, so that a reader never sees
        // "1.100x (aim <= 1.1x)" marked as a miss.
        std::snprintf(text, sizeof text, "%.3fx (aim <= %gx, lower is better%s): %s", ratio, *aim, by.c_str(),
                      std::isfinite(ratio) && std::llround(ratio * 1000) <= std::llround(*aim * 1000) ? "met"
                                                                                                    : "MISSED");
    else
        std::snprintf(text, sizeof text, "%.3fx (no aim, lower is better%s)", ratio, by.c_str());
    return "ratio " + name + ": " + text;
}

}  // namespace kest::bench
