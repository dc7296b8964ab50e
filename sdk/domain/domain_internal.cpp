/*
 * Parses the text reports of the domain tools and copies results into C buffers. Each parser walks
 * a string_view line by line and copies only the text it returns. domain_clock starts as the
 * system clock and can be reassigned.
 */
#include "domain_internal.h"

#include <cstring>

namespace kest::sdk::domain {

namespace {

std::time_t system_now() { return std::time(nullptr); }

constexpr std::string_view kGroupMarker = "#1c$ - #GROUP$";

// The text up to, but not including, the first newline, or all of it when there is none.
std::string_view first_line(std::string_view text) {
    auto nl = text.find('\n');
    return nl == std::string_view::npos ? text : text.substr(0, nl);
}

}  // namespace

// Starts as system_now; whatever replaces it is called each time a record's age is judged.
Clock domain_clock = system_now;

// Each line keeps its newline and is searched in pieces of at most kReportLineMax characters. A
// marker across a piece boundary is therefore not found, and a later piece is read from its own
// second character. The name runs from the piece's second character to its first blank, so "\tLAB
// <1c> #1c$ - #GROUP$" gives "LAB". A leading blank yields an empty name, which is returned.
std::optional<std::string> nmb_group_name(std::string_view report) {
    while (!report.empty()) {
        auto nl = report.find('\n');
        std::string_view line = report.substr(0, nl == std::string_view::npos ? report.size() : nl + 1);
        report.remove_prefix(line.size());
        // The reader takes the report in lines of a bounded buffer.
        while (!line.empty()) {
            std::string_view piece = line.substr(0, std::min(line.size(), kReportLineMax));
            line.remove_prefix(piece.size());
            if (piece.find(kGroupMarker) == std::string_view::npos) continue;
            std::string_view name = piece.substr(1);
            name = name.substr(0, name.find(' '));
            if (name == "INet~Services") continue;
            return std::string(name);
        }
    }
    return std::nullopt;
}

// Only the first line beginning "SID" counts. "SID is: ABC" gives "ABC". A line without ':', or
// one ending right at the colon as "SID:", gives an empty string rather than nothing.
std::optional<std::string> sid_of_report(std::string_view report) {
    while (!report.empty()) {
        auto nl = report.find('\n');
        std::string_view line = report.substr(0, nl);
        report.remove_prefix(nl == std::string_view::npos ? report.size() : nl + 1);
        if (line.substr(0, 3) != "SID") continue;
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon + 2 > line.size()) return std::string();
        return std::string(line.substr(colon + 2));
    }
    return std::nullopt;
}

// The split at '\' comes first, so a '%' before the backslash stays in domain. "LAB\bob%pw" gives
// LAB, bob and pw, and "bob" alone gives only a user.
AuthUser split_auth_user(std::string_view line) {
    line = first_line(line);
    AuthUser out;
    auto bs = line.find('\\');
    if (bs != std::string_view::npos) {
        out.domain = line.substr(0, bs);
        line.remove_prefix(bs + 1);
    }
    auto pct = line.find('%');
    out.user = line.substr(0, pct);
    if (pct != std::string_view::npos) out.password = line.substr(pct + 1);
    return out;
}

// "LAB\bob 1" gives "LAB\bob". A line with no blank is returned whole.
std::string name_of_sid_line(std::string_view output) {
    std::string_view line = first_line(output);
    auto blank = line.rfind(' ');
    return std::string(blank == std::string_view::npos ? line : line.substr(0, blank));
}

// The text plus its NUL must fit, so 5 characters need size 6 or more. On false, out is left
// unwritten.
bool copy_out(std::string_view text, char *out, int size) noexcept {
    if (size <= 0 || text.size() >= static_cast<std::size_t>(size)) return false;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return true;
}

}  // namespace kest::sdk::domain
