// No child program is given a path that resolves through a tree others
// write: the ACL tool is run only through the toolkit's kest::acl_tool,
// which hands it descriptors, and no rm removes a user's tree (the toolkit's
// removal by descriptor does). Any other call of either, in the modules
// that work in shares and on external volumes, fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "source_tree.hpp"

namespace fs = std::filesystem;
using namespace kest::testing::source_tree;

namespace {

// "line: text" of every line naming the ACL tool or rm as a program, or
// running a program constant for either, in text.
std::vector<std::string> tool_calls(const std::string &text) {
    static const std::regex literal(R"re("(/usr/kest/bin/kestacltool|/bin/rm|rm)"|"rm\s+-)re");
    static const std::regex constant(R"re((^|[^A-Za-z0-9_])(kAclTool|kRm)([^A-Za-z0-9_]|$))re");
    // The service module's "rm" helper, given its flag.
    static const std::regex helper(R"re((^|[^A-Za-z0-9_])remove_tree\s*\(\s*"-[rR]f")re");
    const std::string code = code_only(text);
    std::vector<std::string> lines, codeLines;
    {
        std::istringstream raw(text), c(code);
        for (std::string l; std::getline(raw, l);) lines.push_back(l);
        for (std::string l; std::getline(c, l);) codeLines.push_back(l);
    }
    std::vector<std::string> found;
    for (std::size_t i = 0; i < codeLines.size(); ++i) {
        // A literal only counts where code stands on the line: not in a
        // comment, and not as a log line's text.
        const bool named = std::regex_search(lines[i], literal) && codeLines[i].find_first_not_of(" \t") != std::string::npos &&
                           codeLines[i].find("KEST_LOG") == std::string::npos;
        if (named || std::regex_search(codeLines[i], constant) || std::regex_search(lines[i], helper))
            found.push_back(std::to_string(i + 1) + ": " + lines[i]);
    }
    return found;
}

}  // namespace

TEST(ChildPaths, TheDetectorSeesTheToolAndRmCalledByName) {
    struct Case {
        const char *code;
        bool found;
    };
    const Case cases[] = {
        {"KLIBCProcExec(\"/usr/kest/bin/kestacltool\", \"-copy\", src, dst, nullptr);", true},
        {"kest::run(kest::Argv{{kAclTool, \"-set-share-default-perm\", share->szPath}});", true},
        {"constexpr char kAclTool[] = \"/usr/kest/bin/kestacltool\";", true},
        {"bool gone = KLIBCProcExec(\"/bin/rm\", \"-Rf\", path, nullptr, nullptr) == 0;", true},
        {"kest::run(kest::Argv{{\"/bin/rm\", \"-rf\", p}});", true},
        {"std::vector<std::string> args{\"/bin/rm\", \"-rf\"};", true},
        {"run_plain({kRm, \"-f\", path});", true},
        {"kest::run(kest::Shell{\"rm -rf \" + quoted});", true},
        {"kest::run(kest::Argv{\"rm\", {\"rm\", \"-rf\", p}});", true},
        {"if (!remove_tree(\"-rf\", tmp)) return -1;", true},
        {"remove_tree(\"-Rf\", s.link_target);", true},
        {"if (!remove_tree(szPath)) return -1;", false},
        {"(void)kest::acl_tool(\"-copy\", {srcFd, dstFd});", false},
        {"if (kest::tree::remove_path(path) != 0) return -1;", false},
        {"kest::tree::remove_all(dir, name, st);", false},
        {"// \"/bin/rm\" \"-Rf\" was run here", false},
        {"KEST_LOG_ERR(\"Execute [rm -rf %s] failed, %m\", p);", false},
        {"const int kRmdirFlags = AT_REMOVEDIR;", false},
        {"kRmFlag = 1;", false},
    };
    for (const Case &c : cases) EXPECT_EQ(!tool_calls(c.code).empty(), c.found) << c.code;
}

TEST(ChildPaths, TheToolAndRmOnlyThroughTheirDescriptorHelpers) {
    struct Allowed {
        const char *file;
        const char *text;  // on the line
    };
    // rm of root's own places: the key folder's files (a folder of root's
    // on the system disk).
    const Allowed kept[] = {
        {"sdk/shareops/share_enc_internal.h", "kRm[] = \"/bin/rm\""},
        {"sdk/shareops/share_enc_key_file_write.cpp", "run_plain({kRm, \"-f\", kKeyDir})"},
    };
    std::set<const Allowed *> used;
    const auto allowed = [&](const fs::path &rel, const std::string &hit) {
        for (const Allowed &a : kept) {
            if (rel != fs::path(a.file) || hit.find(a.text) == std::string::npos) continue;
            used.insert(&a);
            return true;
        }
        return false;
    };
    std::vector<std::string> found;
    const int files = for_each_source(
        {},
        [&](const fs::path &rel, const std::string &text) {
            for (const std::string &hit : tool_calls(text))
                if (!allowed(rel, hit)) found.push_back(rel.string() + ":" + hit);
        },
        {"sdk/share", "sdk/shareops", "sdk/copy", "sdk/ea", "sdk/extvol", "sdk/placement"});
    EXPECT_GT(files, 100);
    EXPECT_EQ(found, std::vector<std::string>{});
    for (const Allowed &a : kept) EXPECT_TRUE(used.count(&a)) << "no call left at " << a.file << ": " << a.text;
}
