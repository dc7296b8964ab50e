/*
 * Helpers the LVM calls share: they run the tools with input and errors on /dev/null, and split
 * reports into lines and fields. They also check names and device paths before these become tool
 * arguments, and parse report lines into the public records. Lines and fields are string_view
 * slices of the captured output, so they live only as long as that string.
 */
#include "lvm_internal.h"

#include <cstdlib>
#include <cstring>

#include "kestrun.hpp"
#include "kestshell.hpp"

namespace kest::sdk::lvm {

std::string command_text(const Args &args) {
    std::string line;
    for (const std::string &a : args) {
        if (!line.empty()) line += ' ';
        line += kest::shell_quote_if_needed(a);
    }
    return line;
}

std::optional<std::string> report(const Args &args) {
    kest::Options options;
    options.input = kest::Input::DevNull;
    options.output = kest::Output::Capture;
    options.errors = kest::Errors::DevNull;
    kest::Result r = kest::run(kest::Argv{args}, options);
    // Nothing comes back only when the run reports not started without an exec failure; otherwise
    // the captured output is returned whatever the exit status.
    if (r.not_started() && !r.exec_failed()) return std::nullopt;
    return std::move(r.output());
}

bool action(const Args &args) {
    kest::Options options;
    options.input = kest::Input::DevNull;
    options.output = kest::Output::DevNull;
    options.errors = kest::Errors::DevNull;
    return kest::run(kest::Argv{args}, options).ok(kest::Policy::AnyNonZeroFails);
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        out.push_back(text.substr(0, nl));
        // A trailing newline ends the last line without adding an empty one, while blank lines
        // inside stay: "a\n\nb\n" gives "a", "", "b".
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    return out;
}

bool lvm_name_ok(std::string_view name) {
    // Names are also capped at 127 characters, which fits the LV record's 128-byte name.
    if (name.empty() || name == "." || name == ".." || name.front() == '-' || name.size() > 127) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '_' || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::optional<int> vg_path_number(std::string_view path) {
    constexpr std::string_view prefix = "/dev/vg";
    if (!path.starts_with(prefix)) return std::nullopt;
    const std::string_view digits = path.substr(prefix.size());
    // At most nine digits, so n stays under 10^9 and cannot overflow an int; leading zeros pass,
    // and "/dev/vg007" gives 7.
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

bool device_path_ok(std::string_view path) {
    constexpr std::string_view prefix = "/dev/";
    if (!path.starts_with(prefix) || path.size() >= 128) return false;
    std::string_view rest = path.substr(prefix.size());
    if (rest.empty()) return false;
    for (char c : rest) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '/' || c == ':' || c == '+' || c == '-';
        if (!ok) return false;
    }
    // Each slash-separated component must be non-empty and neither . nor ..: "/dev//md2" and
    // "/dev/md2/" both fail on an empty part.
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        rest.remove_prefix(slash + 1);
    }
}

std::vector<std::string_view> fields(std::string_view text, std::string_view delims) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t b = text.find_first_not_of(delims, i);
        if (b == std::string_view::npos) break;
        const std::size_t e = text.find_first_of(delims, b);
        // Runs of delimiters count as one and edge delimiters give no field: "  vg1|abc| 10g" with
        // " |" yields "vg1", "abc", "10g".
        out.push_back(text.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
        i = e == std::string_view::npos ? text.size() : e;
    }
    return out;
}

namespace {

// Unsigned decimal; the unit letter the tool prints after it ends it.
uint64_t number_of(std::string_view text) {
    // Reading stops at the first non-digit, so "10.00g" reads as 10 and empty text as 0.
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

}  // namespace

bool copy_out(std::string_view text, char *out, std::size_t size) {
    // There must be room for the NUL too, so text of exactly size bytes fails; on failure out is
    // left untouched.
    if (size == 0 || text.size() >= size) return false;
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return true;
}

bool vg_report_line(std::string_view line, LVM_VG_SB *sb) {
    const std::vector<std::string_view> f = fields(line, " |");
    // The name is checked against the 64-byte field here, so the copies below always fit: the path
    // is at most 68 characters and the UUID is cut to 255.
    if (f.size() < 5 || !lvm_name_ok(f[0]) || f[0].size() >= sizeof sb->szName) return false;
    copy_out(f[0], sb->szName, sizeof sb->szName);
    copy_out("/dev/" + std::string(f[0]), sb->szPath, sizeof sb->szPath);
    copy_out(f[1].substr(0, sizeof sb->szUUID - 1), sb->szUUID, sizeof sb->szUUID);
    sb->size = number_of(f[2]);
    sb->free = number_of(f[3]);
    sb->extentSize = number_of(f[4]);
    return true;
}

bool lv_report_line(std::string_view line, LVM_LV_INFO *lv) {
    const std::vector<std::string_view> f = fields(line, " |");
    if (f.size() < 3 || !lvm_name_ok(f[0])) return false;
    copy_out(f[0], lv->szName, sizeof lv->szName);
    copy_out(f[1].substr(0, sizeof lv->szUUID - 1), lv->szUUID, sizeof lv->szUUID);
    lv->size = number_of(f[2]);
    return true;
}

LvOfPv lv_of_pv_line(std::string_view line, std::string_view pv) {
    LvOfPv out;
    const std::size_t b = line.find_first_not_of(" \t");
    if (b == std::string_view::npos) return out;
    line.remove_prefix(b);
    const std::size_t c1 = line.find(':');
    // Leading blanks are skipped and the whole first field must equal pv; a blank line or another
    // PV stays Other.
    if (line.substr(0, c1) != pv) return out;
    out.kind = LvLine::Short;
    // From here the PV matches, so a line without three colons is Short: "/dev/md2:vg1" has only
    // one.
    if (c1 == std::string_view::npos) return out;
    const std::size_t c2 = line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) return out;
    const std::size_t c3 = line.find(':', c2 + 1);
    if (c3 == std::string_view::npos) return out;
    // vg and lv are the second and third fields: "/dev/md2:vg1:lv1:" gives vg1 and lv1, kind
    // Found.
    out.vg = std::string(line.substr(c1 + 1, c2 - c1 - 1));
    out.lv = std::string(line.substr(c2 + 1, c3 - c2 - 1));
    // A free segment of the PV carries no LV.
    out.kind = out.lv.empty() ? LvLine::NoLv : LvLine::Found;
    return out;
}

}  // namespace kest::sdk::lvm
