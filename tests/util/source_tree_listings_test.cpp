// One listing of a folder: kest::tree::Listing. A directory stream made
// from a descriptor anywhere else is a second copy of it, with its own
// "." and ".." skips, its own type fill-ins and its own leaks.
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

// "line: text" of every line whose code calls fdopendir.
std::vector<std::string> stream_calls(const std::string &text) {
    static const std::regex call(R"((^|[^A-Za-z0-9_])fdopendir\s*\()");
    std::vector<std::string> found;
    std::istringstream raw(text), code(code_only(text));
    int n = 0;
    for (std::string line, code_line; std::getline(raw, line) && std::getline(code, code_line);) {
        ++n;
        if (std::regex_search(code_line, call)) found.push_back(std::to_string(n) + ": " + line);
    }
    return found;
}

}  // namespace

TEST(Listings, TheDetectorSeesStreamsMadeFromDescriptors) {
    struct Case {
        const char *code;
        bool found;
    };
    const Case cases[] = {
        {"DIR *d = fdopendir(fd);", true},
        {"kest::UniqueDir d(::fdopendir(dup));", true},
        {"UniqueDir dir(dfd >= 0 ? ::fdopendir(dfd) : nullptr);", true},
        {"d.reset(fdopendir (own));", true},
        {"kest::tree::Listing list(fd);", false},
        {"// fdopendir(fd) leaked its duplicate here", false},
        {"KEST_LOG_ERR(\"fdopendir(%d) failed\", fd);", false},
        {"int my_fdopendir(int);", false},
        {"kest::UniqueDir d(::opendir(path));", false},
    };
    for (const Case &c : cases) EXPECT_EQ(!stream_calls(c.code).empty(), c.found) << c.code;
    EXPECT_FALSE(stream_calls(slurp(kRoot / "util" / "tree_listing.cpp")).empty());
}

TEST(Listings, NoneOutsideTheToolkit) {
    std::vector<std::string> found;
    const int files = for_each_source({}, [&](const fs::path &rel, const std::string &text) {
        if (*rel.begin() == "util") return;
        for (const std::string &hit : stream_calls(text)) found.push_back(rel.string() + ":" + hit);
    });
    EXPECT_GT(files, 100);
    EXPECT_EQ(found, std::vector<std::string>{});
}
