// An operation (a C function) belongs to the module whose folder defines it
// and is declared in that module's public header and nowhere else: a header
// of a module below that always offered it still does, but by including the
// owner's header, so the header a name is declared in tells its floor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "source_tree.hpp"

namespace fs = std::filesystem;
using namespace kest::testing::source_tree;

namespace {

// One prototype found by c_functions; the equality lets the tests compare whole found lists with
// EXPECT_EQ, name and kind together.
struct CFunction {
    std::string name;
    bool defined;  // a body follows the prototype, else it is a declaration
    bool operator==(const CFunction &o) const { return name == o.name && defined == o.defined; }
};

// The cast keeps std::isalnum from receiving a negative char, for which it is undefined; it serves
// both the whole-word checks and the walk back over a name.
bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The C functions text declares or defines: prototypes after KLIB_API or
// extern "C" (outside preprocessor lines), ended by ';' or by a body.
std::vector<CFunction> c_functions(const std::string &text) {
    const std::string code = code_only(text);
    // True when w stands at i as a whole word and its line does not begin with '#': KLIB_API_X
    // fails on the trailing '_', and the KLIB_API inside #define KLIB_API fails on the '#', while
    // the P prototype on the next line still counts.
    const auto word_at = [&](std::size_t i, std::string_view w) {
        if (code.compare(i, w.size(), w) != 0 || (i > 0 && identifier_char(code[i - 1])) ||
            (i + w.size() < code.size() && identifier_char(code[i + w.size()])))
            return false;
        const std::size_t line = code.find_last_of('\n', i);
        // Finds the first non-blank of the line holding i; it never passes i because w starts with
        // a non-blank, so code[first] is in range.
        const std::size_t first = code.find_first_not_of(" \t", line == std::string::npos ? 0 : line + 1);
        return code[first] != '#';
    };
    std::vector<CFunction> found;
    for (std::size_t i = 0; i < code.size(); ++i) {
        std::size_t after;
        if (word_at(i, "KLIB_API")) {
            // Eight is the length of KLIB_API; the name search starts right after it.
            after = i + 8;
        } else if (word_at(i, "extern")) {
            // The literal's text is blanked; its quotes are left.
            const std::size_t open = code.find_first_not_of(" \t\n", i + 6);
            // Only extern followed by a quoted literal counts, so a plain extern variable is
            // passed over; with no closing quote nothing further can be parsed, so the scan ends.
            if (open == std::string::npos || code[open] != '"') continue;
            after = code.find('"', open + 1);
            if (after == std::string::npos) break;
            ++after;
        } else {
            continue;
        }
        // The first of ';', '{', '}' or '(' after the prefix decides: only '(' opens a prototype,
        // so extern "C" { with its brace first is skipped.
        const std::size_t paren = code.find_first_of(";{}(", after);
        if (paren == std::string::npos) break;
        if (code[paren] != '(') continue;
        // Backs from the '(' over blanks and then over identifier characters, never past the
        // prefix, to take the name: in KLIB_API KESTSHARE *B( this leaves b at B.
        std::size_t e = paren;
        while (e > after && std::isspace(static_cast<unsigned char>(code[e - 1]))) --e;
        std::size_t b = e;
        while (b > after && identifier_char(code[b - 1])) --b;
        // Nothing but blanks or punctuation before the '(', as in a function pointer's (*, or a
        // name that starts with a digit, is not a prototype.
        if (b == e || std::isdigit(static_cast<unsigned char>(code[b]))) continue;
        std::size_t k = paren + 1;
        // Counts nesting so that a parameter list with its own parentheses, like int (*fn)(int),
        // ends only at its matching ')'; k stops just past it.
        for (int depth = 1; k < code.size() && depth > 0; ++k) depth += code[k] == '(' ? 1 : code[k] == ')' ? -1 : 0;
        // The first ';' or '{' after the parameters ends the prototype, past any KLIB_NOEXCEPT or
        // noexcept; a '{' makes it a definition.
        const std::size_t end = code.find_first_of(";{", k);
        if (end == std::string::npos) break;
        found.push_back({code.substr(b, e - b), code[end] == '{'});
        // Scanning goes on after that ';' or '{', so in extern "C" KLIB_API void D the KLIB_API is
        // not seen a second time and D is listed once.
        i = end;
    }
    return found;
}

// The module of an SDK source file directly in its module's folder, or "".
std::string defining_module(const fs::path &rel) {
    const std::vector<fs::path> parts(rel.begin(), rel.end());
    return parts.size() == 3 && parts[0] == "sdk" && rel.extension() == ".cpp" ? parts[1].string() : "";
}

bool public_header_of(const fs::path &rel, const std::string &m) {
    const std::vector<fs::path> parts(rel.begin(), rel.end());
    return parts.size() == 4 && parts[0] == "sdk" && parts[2] == "include" && (m.empty() || parts[1] == m);
}

// What is out of place among the files (path, text): an operation declared
// outside its module's public header, or twice in it, or in none of it; a
// public header's declaration of an operation no module defines (also one
// defined without extern "C", which this would not see).
std::vector<std::string> declaration_faults(const std::vector<std::pair<fs::path, std::string>> &files) {
    // Filled only from definitions in module folders; a name defined in two modules keeps
    // whichever file comes later in files.
    std::map<std::string, std::string> owner;               // operation -> its module
    // One entry per declaration, so a header naming the same operation twice appears twice here.
    std::map<std::string, std::vector<fs::path>> declared;  // operation -> where
    for (const auto &[rel, text] : files) {
        const std::string m = defining_module(rel);
        for (const CFunction &f : c_functions(text)) {
            // Declarations are taken from every file, .cpp or header, but a definition outside a
            // module folder gives no owner.
            if (!f.defined) declared[f.name].push_back(rel);
            else if (!m.empty()) owner[f.name] = m;
        }
    }
    std::vector<std::string> found;
    for (const auto &[name, where] : declared) {
        const auto o = owner.find(name);
        // With no owner, only public headers are reported; a .cpp that writes out a declaration of
        // the core's KLIBCErrorGet has no owner and passes, as the last test case expects.
        if (o == owner.end()) {
            for (const fs::path &rel : where)
                if (public_header_of(rel, ""))
                    found.push_back(rel.string() + " declares " + name + ", which no module defines");
            continue;
        }
        // Counts the declarations in the owner's public headers, whether in two headers or twice
        // in one; every other place is reported with the owner in parentheses.
        int home = 0;
        for (const fs::path &rel : where) {
            if (public_header_of(rel, o->second)) ++home;
            else found.push_back(rel.string() + " declares " + name + " (" + o->second + ")");
        }
        if (home > 1) found.push_back(name + " (" + o->second + ") is declared twice in its headers");
    }
    // A second pass over the owned names runs after all the misplaced ones, so an operation
    // declared only in a private header is reported both as misplaced and as missing from its
    // headers.
    for (const auto &[name, m] : owner) {
        const auto d = declared.find(name);
        const auto in_home = [&](const fs::path &r) { return public_header_of(r, m); };
        const bool home = d != declared.end() && std::any_of(d->second.begin(), d->second.end(), in_home);
        if (!home) found.push_back(name + " (" + m + ") is declared in none of its headers");
    }
    return found;
}

}  // namespace

TEST(OwnHeaders, TheDetectorSeesDeclarationsAndDefinitions) {
    struct Case {
        const char *text;
        std::vector<CFunction> found;
    };
    const Case cases[] = {
        {"KLIB_API int A(int x) KLIB_NOEXCEPT;\n", {{"A", false}}},
        {"KLIB_API KESTSHARE *B(const KESTSHARE *p,\n                      int n) KLIB_NOEXCEPT;\n", {{"B", false}}},
        {"extern \"C\" int C(int (*fn)(int), char *s) noexcept {\n    return fn(0);\n}\n", {{"C", true}}},
        {"extern \"C\" KLIB_API void D(void) noexcept {}\n", {{"D", true}}},
        {"extern \"C\" int E(struct stat *p);\n", {{"E", false}}},
        {"KLIB_API int F(void) KLIB_NOEXCEPT;\nKLIB_API void G(int) KLIB_NOEXCEPT;\n", {{"F", false}, {"G", false}}},
        {"/* KLIB_API int H(void); */\n// extern \"C\" int I(void);\n", {}},          // comments
        {"const char *s = \"KLIB_API int J(void);\";\n", {}},                          // a literal
        {"typedef int (*K)(int);\nint L(int);\nint x = M(1);\nKLIB_API_X int N(void);\n", {}},
        {"extern \"C\" {\n", {}},
        {"#define KLIB_API __attribute__((visibility(\"default\")))\nKLIB_API int P(void);\n", {{"P", false}}},
    };
    // Each case expects the exact list, in the order the prototypes appear in the text.
    for (const Case &c : cases) EXPECT_EQ(c_functions(c.text), c.found) << c.text;
}

TEST(OwnHeaders, TheCheckSeesDeclarationsOutOfTheirModulesHeader) {
    // share defines ShareGet, shareops ShareSet; placement calls ShareSet.
    const std::vector<std::pair<fs::path, std::string>> tree{
        {"sdk/share/include/kestshare.h",
         "KLIB_API int ShareGet(const char *szName,\n                      KESTSHARE **ppShare) KLIB_NOEXCEPT;\n"
         "#if __has_include(\"kestshareops.h\")\n#include \"kestshareops.h\"\n#endif\n"},
        {"sdk/share/share_get.cpp", "extern \"C\" int ShareGet(const char *szName, KESTSHARE **ppShare) noexcept {\n"
                                    "    return ppShare ? 0 : -1;\n}\n"},
        {"sdk/shareops/include/kestshareops.h", "KLIB_API int ShareSet(KESTSHARE *pShare) KLIB_NOEXCEPT;\n"},
        {"sdk/shareops/share_set.cpp", "extern \"C\" KLIB_API int ShareSet(KESTSHARE *p) noexcept {\n"
                                       "    return ShareGet(\"x\", &p);\n}\n"},
        {"sdk/placement/service_set.cpp", "#include \"kestshareops.h\"\nint set() { return ShareSet(nullptr); }\n"},
    };
    // Copies the sound tree and replaces the file at rel, or adds it if absent, so each case
    // differs from it in one file only.
    const auto with = [&](const fs::path &rel, const std::string &text) {
        auto files = tree;
        const auto at = std::find_if(files.begin(), files.end(), [&](const auto &f) { return f.first == rel; });
        if (at == files.end()) files.emplace_back(rel, text);
        else at->second = text;
        return files;
    };
    const std::string kSet = "KLIB_API int ShareSet(KESTSHARE *pShare) KLIB_NOEXCEPT;\n";
    struct Case {
        const char *what;
        std::vector<std::pair<fs::path, std::string>> files;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"as it should be", tree, {}},
        {"in the header of the module below",
         with("sdk/share/include/kestshare.h", tree[0].second + kSet),
         {"sdk/share/include/kestshare.h declares ShareSet (shareops)"}},
        {"in a private header", with("sdk/shareops/share_internal.h", kSet),
         {"sdk/shareops/share_internal.h declares ShareSet (shareops)"}},
        {"written out by a caller",
         with("sdk/placement/service_set.cpp", "extern \"C\" int ShareSet(KESTSHARE *);\nint set() { return 0; }\n"),
         {"sdk/placement/service_set.cpp declares ShareSet (shareops)"}},
        {"in no header", with("sdk/shareops/include/kestshareops.h", "\n"),
         {"ShareSet (shareops) is declared in none of its headers"}},
        {"in two of its headers", with("sdk/shareops/include/kestshareops2.h", kSet),
         {"ShareSet (shareops) is declared twice in its headers"}},
        {"of nothing defined",
         with("sdk/share/include/kestshare.h", tree[0].second + "KLIB_API int ShareGone(void);\n"),
         {"sdk/share/include/kestshare.h declares ShareGone, which no module defines"}},
        {"defined without extern \"C\"",
         with("sdk/shareops/share_set.cpp", "int ShareSet(KESTSHARE *p) noexcept {\n    return p ? 0 : -1;\n}\n"),
         {"sdk/shareops/include/kestshareops.h declares ShareSet, which no module defines"}},
        {"named in a comment", with("sdk/share/include/kestshare.h", tree[0].second + "/* " + kSet + " */\n"), {}},
        {"a written-out declaration of the core's",
         with("sdk/share/share_log.cpp", "extern \"C\" int KLIBCErrorGet(void);\n"),
         {}},
    };
    // The faults are compared as an exact, ordered list: the declared names in sorted order first,
    // then the owned names without a home.
    for (const Case &c : cases) EXPECT_EQ(declaration_faults(c.files), c.found) << c.what;
}

TEST(OwnHeaders, EveryOperationIsDeclaredInItsModulesHeaderAlone) {
    std::vector<std::pair<fs::path, std::string>> files;
    // The whole tree is read at once, since an operation's owner and its declarations come from
    // different files.
    for_each_source({}, [&](const fs::path &rel, const std::string &text) { files.emplace_back(rel, text); });
    int operations = 0;
    for (const auto &[rel, text] : files)
        if (!defining_module(rel).empty())
            for (const CFunction &f : c_functions(text)) operations += f.defined;
    // A floor on the definitions found, so the check cannot pass by c_functions silently finding
    // nothing.
    EXPECT_GT(operations, 500);
    EXPECT_EQ(declaration_faults(files), std::vector<std::string>{});
}
