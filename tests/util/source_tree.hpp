// What the source-tree checks share: the tree's root, its code files and
// their text with only the code left.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kest::testing::source_tree {

extern const std::filesystem::path kRoot;

// The text with comments and string and character literals blanked (line
// breaks kept), so that only code is searched.
std::string code_only(const std::string &text);

std::string slurp(const std::filesystem::path &path);

// The folders of the project's code: the toolkit, the platform, the core,
// the SDK, the scheduler and the updater.
extern const std::vector<const char *> kCodeTops;

// Every source file of the project's code (or of the tops given), relative
// to the root, with its text; the files in skip are left out.
template <class Fn>
int for_each_source(const std::vector<std::filesystem::path> &skip, Fn fn,
                    const std::vector<const char *> &tops = kCodeTops) {
    namespace fs = std::filesystem;
    int files = 0;
    for (const char *top : tops) {
        for (const auto &entry : fs::recursive_directory_iterator(kRoot / top)) {
            if (!entry.is_regular_file()) continue;
            const std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h" && ext != ".hpp" && ext != ".c") continue;
            const fs::path rel = fs::relative(entry.path(), kRoot);
            if (std::find(skip.begin(), skip.end(), rel) != skip.end()) continue;
            ++files;
            fn(rel, slurp(entry.path()));
        }
    }
    return files;
}

}  // namespace kest::testing::source_tree
