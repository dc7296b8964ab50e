// One mechanism, one place: the error state is saved and put back by
// ErrorStateKeep alone (a hand copy of code, file and line forgets one of
// them sooner or later), every error code is named once, in the core's
// error header, never as a module's own literal, and whether a file or
// folder is root's alone is asked of the toolkit's predicates, never
// written out again.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "source_tree.hpp"

namespace fs = std::filesystem;
using namespace kest::testing::source_tree;

namespace {

// "line: text" of every line of code (comments and strings blanked) that
// matches re.
std::vector<std::string> matching_lines(const std::string &text, const std::regex &re) {
    std::vector<std::string> found;
    std::istringstream raw(text), code(code_only(text));
    int n = 0;
    for (std::string line, code_line; std::getline(raw, line) && std::getline(code, code_line);) {
        ++n;
        if (std::regex_search(code_line, re)) found.push_back(std::to_string(n) + ": " + line);
    }
    return found;
}

// A save of the error state by hand: its source or its line read back.
const std::regex kErrorSave(R"((^|[^A-Za-z0-9_])KLIBCErrorGet(File|Line)\s*\()");

// An error code spelled as a module's own constant: a named constant or a
// define given a literal of the codes' form (0xNN00).
const std::regex kErrorCode(
    R"re((constexpr[^=;]*\b[kK]?Err[A-Za-z0-9_]*\s*=\s*0x[0-9A-Fa-f]{2}00\b)|(#\s*define\s+[A-Z0-9_]*ERR[A-Z0-9_]*\s+0x[0-9A-Fa-f]{2}00\b))re");

// A trust test written out by hand: a write-bit test of group and others
// on a line that also looks at the owner.
bool hand_trust(const std::string &code_line) {
    static const std::regex bits(R"(S_IWGRP\s*\|\s*S_IWOTH|S_IWOTH\s*\|\s*S_IWGRP|st_mode\s*&\s*0?022\b)");
    static const std::regex owner(R"(st_uid\b)");
    return std::regex_search(code_line, bits) && std::regex_search(code_line, owner);
}

std::vector<std::string> hand_trusts(const std::string &text) {
    std::vector<std::string> found;
    std::istringstream raw(text), code(code_only(text));
    int n = 0;
    for (std::string line, code_line; std::getline(raw, line) && std::getline(code, code_line);) {
        ++n;
        if (hand_trust(code_line)) found.push_back(std::to_string(n) + ": " + line);
    }
    return found;
}

std::vector<std::string> hits_outside(const std::regex &re, const std::vector<fs::path> &allowed) {
    std::vector<std::string> found;
    for_each_source(allowed, [&](const fs::path &rel, const std::string &text) {
        for (const std::string &hit : matching_lines(text, re)) found.push_back(rel.string() + ":" + hit);
    });
    return found;
}

}  // namespace

TEST(OneMechanism, TheDetectorsSeeHandSavesAndLocalCodesOnly) {
    struct Case {
        const std::regex &re;
        const char *code;
        bool found;
    };
    const Case cases[] = {
        {kErrorSave, "const char *file = KLIBCErrorGetFile();", true},
        {kErrorSave, "const int line = KLIBCErrorGetLine ();", true},
        {kErrorSave, "f(KLIBCErrorGetFile(), 1);", true},
        {kErrorSave, "const int code = KLIBCErrorGet();", false},
        {kErrorSave, "const kest::diag::ErrorStateKeep keep;", false},
        {kErrorSave, "// KLIBCErrorGetFile() was read here", false},
        {kErrorSave, "KEST_LOG_ERR(\"KLIBCErrorGetLine()\");", false},
        {kErrorSave, "int MyKLIBCErrorGetFile();", false},
        {kErrorCode, "constexpr int kErrExists = 0x0800;", true},
        {kErrorCode, "inline constexpr int kErrQuota = 0x2400;", true},
        {kErrorCode, "constexpr int32_t kErrUnmountFailed = 0xa200;", true},
        {kErrorCode, "#define KEST_FOO_ERR_BAR 0x6A00", true},
        {kErrorCode, "#define KEST_FOO_ERR_BAR   0x6A00 /* why */", true},
        {kErrorCode, "constexpr int kErrExists = KLIB_ERR_ENTRY_EXISTS;", false},
        {kErrorCode, "constexpr unsigned kMask = 0x0800;", false},
        {kErrorCode, "#define KEST_NFSEXP_NOHIDE 0x0200", false},
        {kErrorCode, "constexpr int kErrFlags = 0x0801;", false},
        {kErrorCode, "// constexpr int kErrX = 0x0800;", false},
    };
    for (const Case &c : cases) EXPECT_EQ(!matching_lines(c.code, c.re).empty(), c.found) << c.code;
}

TEST(OneMechanism, TheErrorStateIsSavedOnlyByItsKeeper) {
    // The core's own error calls and the toolkit's keeper read it.
    const std::vector<fs::path> allowed = {fs::path("core") / "include" / "kestcore" / "error.h",
                                           fs::path("core") / "error" / "error_get_file.cpp",
                                           fs::path("core") / "error" / "error_get_line.cpp"};
    EXPECT_EQ(hits_outside(kErrorSave, allowed), std::vector<std::string>{});
}

// Module headers name their own codes as the calls they document set them
// (KEST_COPY_ERR_CANCELLED and the like); what is not allowed is a private
// literal no header names.
TEST(OneMechanism, NoErrorCodeIsAModulesPrivateLiteral) {
    std::vector<std::string> found;
    for_each_source({}, [&](const fs::path &rel, const std::string &text) {
        // Public headers are where codes are named.
        if (rel.string().find("/include/") != std::string::npos) return;
        for (const std::string &hit : matching_lines(text, kErrorCode)) found.push_back(rel.string() + ":" + hit);
    });
    EXPECT_EQ(found, std::vector<std::string>{});
}

TEST(OneMechanism, TheDetectorSeesHandWrittenTrustTests) {
    struct Case {
        const char *code;
        bool found;
    };
    const Case cases[] = {
        {"return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;", true},
        {"return S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 && (st.st_mode & 022) == 0;", true},
        {"if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022)) return false;", true},
        {"ok = st.st_uid == 0 && !(st.st_mode & (S_IWOTH | S_IWGRP));", true},
        {"return kest::root_only_file(st);", false},
        {"mode_t m = (st.st_mode & 07777) & ~static_cast<mode_t>(022);", false},
        {"(void)::fchmod(fd, st.st_mode & ~(S_IWGRP | S_IWOTH));", false},
        {"// st.st_uid == 0 && (st.st_mode & 022) == 0", false},
    };
    for (const Case &c : cases) EXPECT_EQ(hand_trust(code_only(c.code)), c.found) << c.code;
}

// The toolkit holds the predicates (kestshared.hpp) and its own walks'.
TEST(OneMechanism, NoHandWrittenTrustTestOutsideTheToolkit) {
    std::vector<std::string> found;
    for_each_source({}, [&](const fs::path &rel, const std::string &text) {
        if (*rel.begin() == "util") return;
        for (const std::string &hit : hand_trusts(text)) found.push_back(rel.string() + ":" + hit);
    });
    EXPECT_EQ(found, std::vector<std::string>{});
}
