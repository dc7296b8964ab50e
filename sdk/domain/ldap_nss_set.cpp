#include <sys/stat.h>

#include <cstring>
#include <string>

#include "domain_nss_internal.h"
#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestguard.hpp"
#include "kestrun.hpp"

namespace {

// Longest line read, with its terminating zero.
constexpr int kLineMax = 1024;

// Both end up inside a line of the file: a blank, ':' or line break would
// split or forge a source list.
bool valid_token(const char *s) noexcept {
    return s && *s && !std::strpbrk(s, " \t:\r\n");
}

bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }

// Where the source word stands whole among the line's sources (after its
// ':'), or npos.
std::size_t find_word(const std::string &line, const std::string &word) {
    const std::size_t sources = line.find(':');
    if (sources == std::string::npos) return std::string::npos;
    for (std::size_t at = line.find(word, sources + 1); at != std::string::npos; at = line.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        const bool starts = at == sources + 1 || is_blank(line[at - 1]);
        const bool ends = end == line.size() || is_blank(line[end]);
        if (starts && ends) return at;
    }
    return std::string::npos;
}

// The copy is a plain copy from the defaults; the file names are ours, so an
// argument vector carries them without a shell.
bool copy_defaults() {
    kest::Options quiet;
    quiet.output = kest::Output::DevNull;
    quiet.errors = kest::Errors::DevNull;
    const kest::Result r =
        kest::run(kest::Argv{{"/bin/cp", KEST_NSSWITCH_DEFAULTS_FILE, KEST_NSSWITCH_FILE}}, quiet);
    return r.exited() && r.exit_code() == 0;
}

int nss_set(const char *database, const char *word, int add) {
    if (!valid_token(database) || !valid_token(word)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (add != 0 && add != 1) return 0;

    struct stat st{};
    if (::stat(KEST_NSSWITCH_FILE, &st) != 0 || !S_ISREG(st.st_mode)) {
        KEST_LOG_ERR("File %s is not found, trying to copy from %s", KEST_NSSWITCH_FILE,
                     KEST_NSSWITCH_DEFAULTS_FILE);
        if (!copy_defaults()) {
            KEST_LOG_ERR("File %s is not found", KEST_NSSWITCH_FILE);
            KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
            return -1;
        }
    }

    const std::string pattern = std::string(database) + ":";
    char buf[kLineMax];
    const int got = KLIBCFileGetLine(KEST_NSSWITCH_FILE, pattern.c_str(), buf, sizeof buf, KLIB_FILE_PREFIX);
    if (got < 0) {
        KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
        return -1;
    }
    // No line for the database: nothing to replace.
    if (got == 0) return 0;

    std::string line(buf);
    const std::size_t at = find_word(line, word);
    if (add == 1) {
        if (at != std::string::npos) return 0;
        line += ' ';
        line += word;
    } else {
        if (at == std::string::npos) return 0;
        const std::size_t from = is_blank(line[at - 1]) ? at - 1 : at;
        line.erase(from, at + std::strlen(word) - from);
    }
    if (KLIBCFileSetLine(KEST_NSSWITCH_FILE, pattern.c_str(), line.c_str(), KLIB_FILE_PREFIX) < 0) return -1;
    return 0;
}

}  // namespace

extern "C" int KESTLDAPNssSet(const char *szDatabase, const char *szWord, int add) noexcept {
    return KEST_GUARDED(-1, nss_set(szDatabase, szWord, add));
}
