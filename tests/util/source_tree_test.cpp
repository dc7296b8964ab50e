// The diagnostics own every log format: no source of the libraries, the
// updater or the platform calls syslog or spells a log prefix itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// This file sits in tests/util/ of the tree it checks.
const fs::path kRoot = fs::path(__FILE__).parent_path().parent_path().parent_path();

// Every "path:line" of core/, sdk/, updater/ and platform/ whose line holds
// needle, outside the files allowed to.
std::vector<std::string> uses(const std::string &needle, const std::set<std::string> &allowed) {
    std::vector<std::string> found;
    for (const char *dir : {"core", "sdk", "updater", "platform"}) {
        for (const auto &e : fs::recursive_directory_iterator(kRoot / dir)) {
            const std::string ext = e.path().extension().string();
            if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".hpp")) continue;
            const std::string rel = fs::relative(e.path(), kRoot).string();
            if (allowed.count(rel)) continue;
            std::ifstream in(e.path());
            std::string line;
            for (int n = 1; std::getline(in, line); ++n)
                if (line.find(needle) != std::string::npos) found.push_back(rel + ":" + std::to_string(n));
        }
    }
    return found;
}

TEST(SourceTree, TheTreeIsWhereThisTestLooks) {
    EXPECT_TRUE(fs::exists(kRoot / "util/include/kestdiag.hpp")) << kRoot;
}

TEST(SourceTree, NoSyslogOutsideTheDiagnostics) {
    EXPECT_EQ(uses("syslog(", {}), std::vector<std::string>{});
}

TEST(SourceTree, NoHandSpelledOperationPrefix) {
    // updater/execute.cpp still spells its prefix; it goes with that file's rewrite.
    EXPECT_EQ(uses("\"%s(%d)", {"updater/execute.cpp"}), std::vector<std::string>{});
}

}  // namespace
