// Every public operation that takes a path is attacked by the table of
// tests/sdk/placement/path_attack_sandbox_test.cpp or named, with its
// reason, in path_operations.hpp beside it: a new operation with a path
// argument cannot come without either.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string_view>
#include <string>
#include <vector>

#include "source_tree.hpp"

namespace fs = std::filesystem;
using namespace kest::testing::source_tree;

namespace {

// The public operations declared in a header's code whose arguments
// include a path: a "const char *" named for a path, file, folder, source,
// destination, volume, device or target.
std::set<std::string> path_operations(const std::string &header) {
    // A KLIB_API declaration ending in ';' after its ')' and an optional KLIB_NOEXCEPT: group 1 is
    // the name just before '(', group 2 the arguments; the lazy argument match stretches past
    // inner ')' until that ending fits, and a definition with a body never matches.
    static const std::regex decl(R"re(KLIB_API\s+[^;(]*?\b(\w+)\s*\(([^;]*?)\)\s*(KLIB_NOEXCEPT\s*)?;)re");
    // Each const char * argument; its name is group 1.
    static const std::regex arg(R"re(const\s+char\s*\*\s*(\w+))re");
    // The whole name must be exactly path, or start with sz and contain one of the words:
    // szDevPath and szSrc match, while szName, file and src do not.
    static const std::regex pathy(R"re(^(sz\w*(Path|File|Dir|Src|Dst|Folder|Volume|Dev|Device|Target)\w*|path)$)re");
    std::set<std::string> out;
    // Matching on the blanked copy keeps a commented-out declaration, like the KESTOld case, out
    // of the set.
    const std::string code = code_only(header);
    for (std::sregex_iterator d(code.begin(), code.end(), decl), end; d != end; ++d) {
        const std::string args = (*d)[2];
        // The first path-like argument is enough to add the operation, so the rest are not
        // checked.
        for (std::sregex_iterator a(args.begin(), args.end(), arg); a != end; ++a)
            if (std::regex_match((*a)[1].str(), pathy)) {
                out.insert((*d)[1]);
                break;
            }
    }
    return out;
}

// The names of the rows {"Name", ...} of a table's text.
std::set<std::string> named_rows(const std::string &text) {
    // Any quoted word after an opening brace and before a comma, so it takes the names of attack
    // rows with lambdas and of reason pairs alike.
    static const std::regex row(R"re(\{\s*"(\w+)"\s*,)re");
    std::set<std::string> out;
    for (std::sregex_iterator r(text.begin(), text.end(), row), end; r != end; ++r) out.insert((*r)[1]);
    return out;
}

// The reasons {"Name", "why"} of path_operations.hpp's text.
std::map<std::string, std::string> stated_reasons(const std::string &text) {
    // Only a pair of plain strings closed by '}' matches; a row whose second part is a lambda or
    // whose reason holds a quote is not taken, and a repeated name keeps its last reason.
    static const std::regex reason(R"re(\{\s*"(\w+)"\s*,\s*"([^"]*)"\s*\})re");
    std::map<std::string, std::string> out;
    for (std::sregex_iterator r(text.begin(), text.end(), reason), end; r != end; ++r) out[(*r)[1]] = (*r)[2];
    return out;
}

// Prefix of a reason that marks the attack as still owed; the text after it says for what kind of
// path.
constexpr std::string_view kNotYet = "not yet attacked: ";

}  // namespace

TEST(PathOperations, TheDetectorSeesEveryPathArgument) {
    const struct {
        const char *decl;
        const char *found;  // "" for none
    } cases[] = {
        {"KLIB_API int KESTFSMkdirP(const char *szPath, int *pStop) KLIB_NOEXCEPT;", "KESTFSMkdirP"},
        {"KLIB_API int KESTCopyFileCopy(const char *szSrc, const char *szDst,\n    const KEST_COPY_OPTIONS *p) "
         "KLIB_NOEXCEPT;",
         "KESTCopyFileCopy"},
        {"KLIB_API uint64_t KESTFSGetFullDirSize(const char *szDir) KLIB_NOEXCEPT;", "KESTFSGetFullDirSize"},
        {"KLIB_API int KESTDiskSizeGet(const char *szDevPath, uint64_t *p) KLIB_NOEXCEPT;", "KESTDiskSizeGet"},
        {"KLIB_API int KLIBCFileGetKeyValue(const char *szFile, const char *szKey) KLIB_NOEXCEPT;",
         "KLIBCFileGetKeyValue"},
        {"KLIB_API int KLIBCErrorLogSet(const char *path);", "KLIBCErrorLogSet"},
        {"KLIB_API int KESTShareGet(const char *szName, KESTSHARE **pp) KLIB_NOEXCEPT;", ""},
        {"KLIB_API int KLIBCErrorSetFileLine(int e, const char *file, int line);", ""},
        {"KLIB_API int KLIBCStrDecodeColon(const char *src, char *out);", ""},
        {"/* KLIB_API int KESTOld(const char *szPath); */", ""},
        {"KLIB_API int KESTCopyFileCopyFd(int in, int out) KLIB_NOEXCEPT;", ""},
    };
    for (const auto &c : cases) {
        const std::set<std::string> got = path_operations(c.decl);
        // An empty found string means no operation is expected.
        EXPECT_EQ(got, *c.found ? std::set<std::string>{c.found} : std::set<std::string>{}) << c.decl;
    }
    EXPECT_EQ(named_rows("{\"KESTFSMkdirP\",\n [](...) {}},\n    {\"KESTA\", \"why\"},"),
              (std::set<std::string>{"KESTA", "KESTFSMkdirP"}));
    EXPECT_EQ(stated_reasons("{\"KESTA\", \"not yet attacked: x\"},\n    {\"KESTB\", \"reads only y\"},\n{\"KESTC\",\n"
                             " [](const std::string &t) { (void)f(\"/m\"); }},"),
              (std::map<std::string, std::string>{{"KESTA", "not yet attacked: x"}, {"KESTB", "reads only y"}}));
}

TEST(PathOperations, EveryOneHasARowOrAReason) {
    std::map<std::string, std::string> declared;  // operation, header
    int headers = 0;
    // Headers count only under an include folder, of sdk or of the core; a name in two headers
    // keeps the last one visited.
    for (const fs::path &top : {kRoot / "sdk", kRoot / "core/include"}) {
        for (const auto &e : fs::recursive_directory_iterator(top)) {
            const fs::path rel = fs::relative(e.path(), kRoot);
            const std::string r = rel.string();
            if (!e.is_regular_file() || e.path().extension() != ".h") continue;
            if (r.find("/include/") == std::string::npos) continue;
            ++headers;
            for (const std::string &op : path_operations(slurp(e.path()))) declared[op] = r;
        }
    }
    // Floors on headers and operations, so a broken scan cannot pass with nothing to check.
    EXPECT_GT(headers, 30);
    EXPECT_GT(declared.size(), 150u);
    // The rows of kRows, up to the table's end.
    const std::string attack = slurp(kRoot / "tests/sdk/placement/path_attack_sandbox_test.cpp");
    const std::size_t from = attack.find("kRows[] = {");
    ASSERT_NE(from, std::string::npos);
    // The table is read from its kRows opening to the first line holding only }; and if no such
    // line follows, find gives npos and substr reads to the end of the file.
    const std::set<std::string> rows = named_rows(attack.substr(from, attack.find("\n};\n", from) - from));
    const std::string reasonText = slurp(kRoot / "tests/sdk/placement/path_operations.hpp");
    // Every named row of the reason file, including rows not in the plain pair form, so comparing
    // its count with stated_reasons exposes those.
    const std::set<std::string> reasons = named_rows(reasonText);
    // A reason is final (what the operation does to the path that makes an
    // attack pointless) or says it is owed; the owed ones stay listed.
    std::vector<std::string> owed;
    for (const auto &[op, why] : stated_reasons(reasonText)) {
        if (why.starts_with(kNotYet)) {
            EXPECT_GT(why.size(), kNotYet.size()) << op << ": owed, but for what kind of path?";
            owed.push_back(op + ": " + why.substr(kNotYet.size()));
        } else {
            // A final reason may not begin with not yet in any other wording, so an owed one must
            // use the exact prefix and is then listed.
            EXPECT_FALSE(why.starts_with("not yet")) << op << ": \"" << why << "\"";
        }
    }
    EXPECT_EQ(stated_reasons(reasonText).size(), reasons.size()) << "a reason not in the form {\"Op\", \"why\"}";
    std::string list;
    for (const std::string &o : owed) list += "  " + o + "\n";
    // The owed operations are printed and recorded as a test property on every run, without
    // failing the test.
    std::printf("%zu path-taking operations not yet attacked:\n%s", owed.size(), list.c_str());
    ::testing::Test::RecordProperty("not_yet_attacked", static_cast<int>(owed.size()));
    EXPECT_GE(rows.size(), 5u);
    // Each path-taking operation needs an attack row or a reason; the last two loops fail on a row
    // or reason whose operation is no longer declared.
    for (const auto &[op, header] : declared)
        EXPECT_TRUE(rows.count(op) || reasons.count(op)) << op << " (" << header << ") takes a path: attack it in "
                                                         << "path_attack_sandbox_test.cpp or say why not in "
                                                         << "path_operations.hpp";
    for (const std::string &op : rows) EXPECT_TRUE(declared.count(op)) << "a row for no operation: " << op;
    for (const std::string &op : reasons) EXPECT_TRUE(declared.count(op)) << "a reason for no operation: " << op;
}
