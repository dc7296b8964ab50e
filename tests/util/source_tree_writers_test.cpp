// A file that more than one writer changes is written only by the sources
// its row names (kestwriters.hpp): a KLIBCFile* writer, a rename or atomic
// rewrite onto it, or a cp or mv over it anywhere else would bypass its
// lock and the judgement at its rename.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kestwriters.hpp"
#include "source_tree.hpp"

namespace fs = std::filesystem;
using namespace kest::testing::source_tree;

namespace {

std::vector<std::string> words(const char *list) {
    std::vector<std::string> out;
    std::istringstream in(list);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Whether the statement names the file: an identifier whole, a literal
// with its quotes.
bool names_file(const std::string &code, const std::string &raw, const std::vector<std::string> &names) {
    for (const std::string &n : names) {
        if (n.front() == '"') {
            if (raw.find(n) != std::string::npos) return true;
            continue;
        }
        const std::regex whole("(^|[^A-Za-z0-9_])" + n + "([^A-Za-z0-9_]|$)");
        if (std::regex_search(code, whole)) return true;
    }
    return false;
}

// "line: text" of every write of a file the names name in text: the
// statement of a core writer, a rename, an atomic rewrite, an AtomicFile's
// open, or a cp or mv child that names it.
std::vector<std::string> writes_of(const std::string &text, const std::vector<std::string> &names) {
    static const std::regex writer(
        R"re((^|[^A-Za-z0-9_])(KLIBCFile(SetKeyValue|RemoveKey|SetSection|SetSectionValue|SetKeys|SetLine|AddLine|AddSection|RemoveSection|ModifySection)|rename|renameat|renameat2|atomic_rewrite|open|KLIBCProcExec|Argv)\s*[({])re");
    const std::string code = code_only(text);
    std::set<std::size_t> hits;
    for (std::sregex_iterator it(code.begin(), code.end(), writer), end; it != end; ++it) {
        const bool member = (*it)[1].length() == 1 && (*it)[1].str() == ".";
        const std::size_t at = static_cast<std::size_t>(it->position() + (*it)[1].length());
        std::size_t stop = code.find(';', at);
        if (stop == std::string::npos) stop = code.size();
        const std::string stmtCode = code.substr(at, stop - at), stmtRaw = text.substr(at, stop - at);
        const std::string call = (*it)[2];
        // An open writes only as AtomicFile's (a member call) or for writing.
        if (call == "open" && !member &&
            stmtCode.find("O_WRONLY") == std::string::npos && stmtCode.find("O_RDWR") == std::string::npos)
            continue;
        // A child writes only as cp or mv.
        if ((call == "KLIBCProcExec" || call == "Argv") && stmtRaw.find("\"/bin/cp\"") == std::string::npos &&
            stmtRaw.find("\"/bin/mv\"") == std::string::npos && stmtRaw.find("\"cp\"") == std::string::npos &&
            stmtRaw.find("\"mv\"") == std::string::npos)
            continue;
        if (names_file(stmtCode, stmtRaw, names))
            hits.insert(static_cast<std::size_t>(std::count(code.begin(), code.begin() + static_cast<long>(at), '\n')));
    }
    std::vector<std::string> lines;
    std::istringstream raw(text);
    for (std::string l; std::getline(raw, l);) lines.push_back(l);
    std::vector<std::string> found;
    for (const std::size_t i : hits) found.push_back(std::to_string(i + 1) + ": " + lines[i]);
    return found;
}

}  // namespace

TEST(Writers, TheDetectorSeesEveryWayToWriteAListedFile) {
    const std::vector<std::string> names = {"KLIB_INFO_FILE", "kExportsFile", "\"/etc/kestinfo.conf\""};
    struct Case {
        const char *code;
        bool found;
    };
    const Case cases[] = {
        {"KLIBCFileSetKeyValue(KLIB_INFO_FILE, \"k\", v, fmt);", true},
        {"if (KLIBCFileRemoveKey(KLIB_INFO_FILE, key) <= 0) return;", true},
        {"KLIBCFileSetSection(\n    KLIB_INFO_FILE, \"s\", nullptr, h, f);", true},
        {"KLIBCFileSetLine(\"/etc/kestinfo.conf\", p, l, 0);", true},
        {"KLIBCFileAddLine(kExportsFile, nullptr, l, KLIB_FILE_AFTER);", true},
        {"::rename(tmp.c_str(), KLIB_INFO_FILE);", true},
        {"renameat2(AT_FDCWD, t, AT_FDCWD, kExportsFile, 0);", true},
        {"kest::atomic_rewrite(KLIB_INFO_FILE, owner, writer);", true},
        {"if (!out.open(kExportsFile).ok()) return -1;", true},
        {"UniqueFd fd(::open(KLIB_INFO_FILE, O_WRONLY | O_TRUNC));", true},
        {"kest::run(kest::Argv{{\"/bin/cp\", \"-f\", from, KLIB_INFO_FILE}});", true},
        {"KLIBCProcExec(\"/bin/mv\", \"-f\", tmp, \"/etc/kestinfo.conf\", nullptr);", true},
        {"KLIBCFileGetKeyValue(KLIB_INFO_FILE, \"k\", v, sizeof v, 0);", false},
        {"KLIBCFileCheckKeyValue(KLIB_INFO_FILE, \"k\", \"yes\", 0);", false},
        {"UniqueFd fd(::open(KLIB_INFO_FILE, O_RDONLY | O_CLOEXEC));", false},
        {"std::ifstream in; in.open(path);", false},
        {"KLIBCFileSetKeyValue(KLIB_INFO_FILE_OLD, \"k\", v, fmt);", false},
        {"KLIBCINFOSetKeyValue(\"k\", v);", false},
        {"KLIBCFileSetKeyValue(kOther, \"k\", v, fmt); // not KLIB_INFO_FILE", false},
        {"KEST_LOG_ERR(\"Failed to rename %s\", KLIB_INFO_FILE);", false},
        {"kest::run(kest::Argv{{\"/bin/cat\", KLIB_INFO_FILE}});", false},
    };
    for (const Case &c : cases) EXPECT_EQ(!writes_of(c.code, names).empty(), c.found) << c.code;
}

TEST(Writers, EachListedFileIsWrittenOnlyByItsWriters) {
    std::vector<std::string> found;
    std::set<std::string> writing;  // "file source" pairs seen writing
    const int files = for_each_source({}, [&](const fs::path &rel, const std::string &text) {
        for (const kest::writers::File &f : kest::writers::kFiles) {
            const auto hits = writes_of(text, words(f.names));
            if (hits.empty()) continue;
            const auto allowed = words(f.sources);
            if (std::find(allowed.begin(), allowed.end(), rel.string()) != allowed.end()) {
                writing.insert(std::string(f.path) + " " + rel.string());
                continue;
            }
            for (const std::string &h : hits) found.push_back(std::string(f.path) + ": " + rel.string() + ":" + h);
        }
    });
    EXPECT_GT(files, 500);
    EXPECT_EQ(found, std::vector<std::string>{});
    // A source listed that writes nothing any more would let a later write
    // through unseen.
    for (const kest::writers::File &f : kest::writers::kFiles)
        for (const std::string &src : words(f.sources))
            EXPECT_TRUE(writing.count(std::string(f.path) + " " + src)) << f.path << ": " << src << " writes nothing";
}
