/*
 * Helpers shared by the RAID functions: numbers from md paths and names, a check on /dev paths
 * handed to mdadm, and the driver-level to flag map. They also parse mdadm -E lines, the kernel's
 * device list and sd partition names, run mdadm silently, and read a file's first line. None of
 * them keeps state.
 */
#include "raid_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kestfd.hpp"
#include "kestrun.hpp"

namespace kest::sdk::raid {

namespace {

// Accepts 1 to 9 decimal digits only, so the value cannot overflow int: "12" gives 12, while "",
// "1a" or "1234567890" give nothing.
std::optional<int> digits_value(std::string_view text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::string_view trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// At most 64 chars are copied so strtol sees a terminated string. It skips leading space and stops
// at the first non-digit, so " 7 (x)" gives 7 and text with no leading number gives 0.
long leading_number(std::string_view s) {
    std::string copy(s.substr(0, 64));
    return std::strtol(copy.c_str(), nullptr, 10);
}

void copy_text(char *out, std::size_t size, std::string_view text) {
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    if (n > 0) std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

// Only /dev/md followed by digits alone is accepted: /dev/md3 gives 3, while /dev/md/3 or
// /dev/md3p1 give nothing.
std::optional<int> md_number(std::string_view path) {
    constexpr std::string_view prefix = "/dev/md";
    if (!path.starts_with(prefix)) return std::nullopt;
    return digits_value(path.substr(prefix.size()));
}

std::optional<int> md_name_number(std::string_view name) {
    if (!name.starts_with("md")) return std::nullopt;
    return digits_value(name.substr(2));
}

// Requires a length under KEST_RAID_PATH_MAX and a first name character other than '-', so mdadm
// cannot take the name for an option. Only letters, digits and . _ / : - are allowed, and no
// component may be empty, . or .., so /dev//sda and /dev/../sda fail.
bool device_path_ok(std::string_view path) {
    constexpr std::string_view prefix = "/dev/";
    if (!path.starts_with(prefix) || path.size() >= KEST_RAID_PATH_MAX) return false;
    std::string_view rest = path.substr(prefix.size());
    if (rest.empty() || rest.front() == '-') return false;
    for (char c : rest) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '/' || c == ':' || c == '-';
        if (!ok) return false;
    }
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return true;
}

std::optional<int> level_bit(int kernelLevel) {
    switch (kernelLevel) {
    case -1: return KEST_RAID_LEVEL_LINEAR;
    case 0: return KEST_RAID_LEVEL_RAID0;
    case 1: return KEST_RAID_LEVEL_RAID1;
    case 5: return KEST_RAID_LEVEL_RAID5;
    case 6: return KEST_RAID_LEVEL_RAID6;
    case 10: return KEST_RAID_LEVEL_RAID10;
    default: return std::nullopt;
    }
}

// Fills the record from one line of mdadm -E output, ignoring keys it does not know. -1 comes only
// from untrimmable text, a Version without a dot or an unrecognised Device Role.
int superblock_line(std::string_view line, RAID_SUPERBLOCK *sb) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        // The old format's own line: "this <number> <major> <minor> <slot> <state>".
        if (line.starts_with("this")) sb->role = static_cast<int>(leading_number(line.substr(4)));
        return 0;
    }
    std::string key(line.substr(0, colon));
    std::string value(line.substr(colon + 1));
    if (KLIBCStrTrimSpace(key.data(), nullptr) < 0 || KLIBCStrTrimSpace(value.data(), nullptr) < 0) {
        KEST_LOG_ERR("Failed to trim key:'%s' or val: '%s'.", key.c_str(), value.c_str());
        return -1;
    }
    // The trim works in place on the C string, so each string's length is cut back to its new
    // terminator.
    key.resize(std::strlen(key.c_str()));
    value.resize(std::strlen(value.c_str()));
    const std::string_view val(value);
    if (key == "Version") {
        const std::size_t dot = val.find('.');
        if (dot == std::string_view::npos) {
            KEST_LOG_ERR("bad version format: '%s'.", value.c_str());
            return -1;
        }
        sb->major = static_cast<int>(leading_number(val.substr(0, dot)));
        sb->minor = static_cast<int>(leading_number(val.substr(dot + 1)));
    } else if (key == "Array UUID" || key == "UUID") {
        copy_text(sb->szUUID, sizeof sb->szUUID, trim(val.substr(0, val.find('('))));
    } else if (key == "Raid Devices") {
        sb->raidDevices = static_cast<int>(leading_number(val));
    } else if (key == "Raid Level") {
        // Any level text not listed below, raid5 included, is stored as raid5.
        int level = KEST_RAID_LEVEL_RAID5;
        if (val == "raid1") level = KEST_RAID_LEVEL_RAID1;
        else if (val == "raid0") level = KEST_RAID_LEVEL_RAID0;
        else if (val == "raid10") level = KEST_RAID_LEVEL_RAID10;
        else if (val == "raid6") level = KEST_RAID_LEVEL_RAID6;
        else if (val == "linear") level = KEST_RAID_LEVEL_LINEAR;
        sb->level = level;
    } else if (key == "Name" || key == "Preferred Minor") {
        // The number after the last colon is used, so a Name of host:3 gives /dev/md3 and a
        // Preferred Minor of 5 gives /dev/md5.
        const std::size_t last = val.rfind(':');
        const long n = leading_number(last == std::string_view::npos ? val : val.substr(last + 1));
        std::snprintf(sb->szMdPath, sizeof sb->szMdPath, "/dev/md%ld", n);
    } else if (key == "Device Role") {
        constexpr std::string_view active = "Active device ";
        if (val.starts_with(active)) {
            sb->role = static_cast<int>(leading_number(val.substr(active.size())));
        } else if (val.starts_with("spare")) {
            sb->role = -1;
        } else {
            KEST_LOG_ERR("bad device order format: '%s'.", value.c_str());
            return -1;
        }
    } else if (key == "Events") {
        sb->events = static_cast<int>(leading_number(val));
    }
    return 0;
}

// Remembers the last word that starts with a digit. Once Block is directly followed by devices:,
// it takes that number when mdp appears, so "Block devices:\n253 mdp" gives 253. It returns -1
// when no mdp follows.
int mdp_major_of(std::string_view text) {
    // Word by word, as the driver's own tools read this file.
    int remembered = -1;
    int major = -1;
    bool block = false;
    bool last_was_block_word = false;
    std::size_t i = 0;
    auto take_word = [&](std::string word) {
        if (word == "auto-read-only)") word = "(auto-read-only)";
        if (!word.empty() && word[0] >= '0' && word[0] <= '9') remembered = static_cast<int>(leading_number(word));
        if (last_was_block_word && word == "devices:") block = true;
        last_was_block_word = word == "Block";
        if (block && word == "mdp") major = remembered;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '#') {
            const std::size_t nl = text.find('\n', i);
            i = nl == std::string_view::npos ? text.size() : nl + 1;
            continue;
        }
        std::string word;
        char quote = 0;
        while (i < text.size()) {
            const char d = text[i];
            // Quote characters are dropped and keep the spaces inside one word, so 'a b' becomes
            // the single word a b.
            if (quote) {
                ++i;
                if (d == quote) quote = 0;
                else word += d;
                continue;
            }
            if (d == ' ' || d == '\t' || d == '\n' || d == '\r') break;
            if (d == '"' || d == '\'') {
                quote = d;
                ++i;
                continue;
            }
            // A word of six or more chars ending in active stops before an opening parenthesis, so
            // active(auto-read-only) splits into two words.
            if (d == '(' && word.size() >= 6 && word.ends_with("active")) break;
            word += d;
            ++i;
        }
        take_word(std::move(word));
    }
    return major;
}

// Takes the text from the first sd to the end of the line, right-trimmed, so "   8  1  1024
// sda1\n" gives /dev/sda1.
std::optional<std::string> partition_device_of(std::string_view line) {
    const std::size_t sd = line.find("sd");
    if (sd == std::string_view::npos) return std::nullopt;
    std::string_view name = line.substr(sd);
    const std::size_t end = name.find_last_not_of(" \t\r\n");
    name = end == std::string_view::npos ? std::string_view{} : name.substr(0, end + 1);
    return "/dev/" + std::string(name);
}

// Runs mdadm with the given arguments and its input and outputs on /dev/null. It returns 0 when
// the run passes the check where any nonzero exit fails, and -1 otherwise.
int mdadm_action(std::initializer_list<std::string> args) {
    std::vector<std::string> argv{kMdadm};
    argv.insert(argv.end(), args);
    kest::Options options;
    options.input = kest::Input::DevNull;
    options.output = kest::Output::DevNull;
    options.errors = kest::Errors::DevNull;
    return kest::run(kest::Argv{std::move(argv)}, options).ok(kest::Policy::AnyNonZeroFails) ? 0 : -1;
}

// Reads up to max characters of the first line, newline included when it fits. The opened and read
// flags tell a missing file from an unreadable or empty one, and line stays empty unless read is
// set.
LineRead first_line(const char *path, int max) {
    LineRead r;
    kest::UniqueFile f(std::fopen(path, "re"));
    if (!f) return r;
    r.opened = true;
    std::string buf(static_cast<std::size_t>(max) + 1, '\0');
    if (!std::fgets(buf.data(), max + 1, f.get())) return r;
    r.read = true;
    buf.resize(std::strlen(buf.c_str()));
    r.line = std::move(buf);
    return r;
}

}  // namespace kest::sdk::raid
