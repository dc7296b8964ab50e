// Fixed names in the shared places (/tmp, /var/tmp, /dev/shm, /dev/log) are
// rows of one table, each with its guard.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kestshared_names.hpp"
#include "source_tree.hpp"

namespace fs = std::filesystem;
using namespace kest::testing::source_tree;

namespace {

// What follows a literal naming a folder ("/tmp/") when a name is built on
// it: adjacent literals as they are, a macro or an expression added with +
// as "{name}"; empty when nothing is.
std::string built_after(const std::string &text, std::size_t at) {
    const auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    const auto skip = [&](std::size_t p) {
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n')) ++p;
        return p;
    };
    std::string out;
    std::size_t p = skip(at);
    for (;;) {
        // std::string("/tmp/") + x: the call's close first.
        if (p < text.size() && text[p] == ')' && skip(p + 1) < text.size() && text[skip(p + 1)] == '+') p = skip(p + 1);
        if (p < text.size() && text[p] == '+') {
            p = skip(p + 1);
            if (p < text.size() && text[p] == '"') continue;
            const std::size_t from = p;
            while (p < text.size() && (ident(text[p]) || text[p] == ':' || text[p] == '.' || text[p] == '(' || text[p] == ')'))
                ++p;
            if (p == from) break;
            out += "{" + text.substr(from, p - from) + "}";
            p = skip(p);
        } else if (p < text.size() && text[p] == '"') {
            const std::size_t end = text.find('"', p + 1);
            if (end == std::string::npos) break;
            out += text.substr(p + 1, end - p - 1);
            p = skip(end + 1);
        } else if (p < text.size() && (std::isupper(static_cast<unsigned char>(text[p])) || text[p] == '_')) {
            const std::size_t from = p;
            while (p < text.size() && ident(text[p])) ++p;
            out += "{" + text.substr(from, p - from) + "}";
            p = skip(p);
        } else {
            break;
        }
    }
    return out;
}

// "line: literal" of every string literal in the code (not in comments)
// that names a shared place: "/tmp" and below, /var/tmp, /dev/shm, /dev/log.
// A name built on a folder's literal ("/tmp/" KEST_X ".tmp", std::string(
// "/tmp/") + name) is given whole, its parts in braces: it is no folder.
std::vector<std::string> shared_literals(const std::string &text) {
    std::vector<std::string> found;
    const auto keep = [&](int line, const std::string &value) {
        const auto under = [&](const std::string &place) {
            return value == place || value.rfind(place + "/", 0) == 0;
        };
        if (under("/tmp") || under("/var/tmp") || under("/dev/shm") || value == "/dev/log")
            found.push_back(std::to_string(line) + ": " + value);
    };
    int line = 1;
    const auto skip_to = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to && k < text.size(); ++k)
            if (text[k] == '\n') ++line;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '\n') {
            ++line;
        } else if (c == '/' && next == '/') {
            const std::size_t end = text.find('\n', i);
            i = (end == std::string::npos ? text.size() : end) - 1;
        } else if (c == '/' && next == '*') {
            const std::size_t end = text.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? text.size() : end + 2;
            skip_to(i, stop);
            i = stop - 1;
        } else if (c == 'R' && next == '"' && (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])))) {
            const std::size_t open = text.find('(', i + 2);
            if (open == std::string::npos) break;
            const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
            const std::size_t end = text.find(close, open);
            if (end == std::string::npos) break;
            const int at = line;
            skip_to(i, end + close.size());
            keep(at, text.substr(open + 1, end - open - 1));
            i = end + close.size() - 1;
        } else if (c == '"' || c == '\'') {
            std::size_t end = i + 1;
            while (end < text.size() && text[end] != c && text[end] != '\n') end += text[end] == '\\' ? 2 : 1;
            if (c == '"') {
                const std::string value = text.substr(i + 1, end - i - 1);
                keep(line, !value.empty() && value.back() == '/' && end < text.size() && text[end] == '"'
                               ? value + built_after(text, end + 1)
                               : value);
            }
            skip_to(i + 1, end);
            i = end < text.size() && text[end] == '\n' ? end - 1 : end;
        }
    }
    return found;
}

// The literals of shared_literals that no row of names lists.
std::vector<std::string> unlisted_names(const std::string &text, const std::set<std::string> &names) {
    std::vector<std::string> found;
    for (const std::string &hit : shared_literals(text))
        if (!names.count(hit.substr(hit.find(": ") + 2))) found.push_back(hit);
    return found;
}

}  // namespace

TEST(SharedNames, TheDetectorSeesEveryLiteralOfASharedPlaceAndOnlyThose) {
    struct Case {
        const char *code;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"#define KEST_TAB \"/tmp/usbtab\"", {"1: /tmp/usbtab"}},
        {"inline constexpr char kSeq[] = \"/tmp/eunitseq\";", {"1: /tmp/eunitseq"}},
        {"const std::string p = std::string(\"/tmp/mkfs.progress.\") + name;", {"1: /tmp/mkfs.progress."}},
        {"sweep_dir(\"/tmp\", {\"a.\"});", {"1: /tmp"}},
        {"if (std::strncmp(path, \"/tmp/\", 5) == 0) {", {"1: /tmp/"}},
        {"auto s = R\"x(/tmp/raw)x\";", {"1: /tmp/raw"}},
        {"char c = '\"'; const char *p = \"/tmp/after\";", {"1: /tmp/after"}},
        {"f(\"/var/tmp/x\", \"/dev/shm/y\", \"/dev/log\");", {"1: /var/tmp/x", "1: /dev/shm/y", "1: /dev/log"}},
        {"a();\n\n  b(\"/tmp/third\");", {"3: /tmp/third"}},
        {"a(\"x\\ny\");\nb(\"/tmp/second\");", {"2: /tmp/second"}},
        {"// \"/tmp/lock/lock_<name>\" in a comment", {}},
        {"/* \"/tmp/x\" */ int a;", {}},
        {"KEST_LOG_ERR(\"failed to parse /tmp/x\");", {}},
        {"#define KEST_ROOT \"/tmpRoot\"", {}},
        {"f(\"say \\\"/tmp/q\\\"\");", {}},
        {"f(\"/dev/null\", \"/var/tmpfs\");", {}},
        // Names built on a folder are names of their own.
        {"char t[] = \"/tmp/\" KEST_LIST \".tmp.XXXXXX\";", {"1: /tmp/{KEST_LIST}.tmp.XXXXXX"}},
        {"const std::string p = std::string(\"/tmp/\") + name;", {"1: /tmp/{name}"}},
        {"auto p = \"/tmp/lock/\" + leaf + \".x\";", {"1: /tmp/lock/{leaf}.x"}},
        {"if (std::strncmp(p, \"/tmp/\", 5) == 0) {", {"1: /tmp/"}},
        {"f(\"/tmp/\");", {"1: /tmp/"}},
    };
    for (const Case &c : cases) EXPECT_EQ(shared_literals(c.code), c.found) << c.code;
    // Listed names pass; anything else is reported.
    const std::set<std::string> names = {"/tmp/usbtab"};
    EXPECT_EQ(unlisted_names("f(\"/tmp/usbtab\");", names), std::vector<std::string>{});
    EXPECT_EQ(unlisted_names("f(\"/tmp/usbtab\", \"/tmp/usbtab2\");", names), std::vector<std::string>{"1: /tmp/usbtab2"});
}

// Every fixed name in a shared place is a row of the toolkit's table
// (kestshared_names.hpp), with its guard; and every /tmp row still names
// something the code uses.
TEST(SharedNames, EveryLiteralIsARowOfTheTableAndEveryRowIsUsed) {
    std::set<std::string> names;
    for (const kest::shared::Name &n : kest::shared::kNames) {
        EXPECT_TRUE(names.insert(n.name).second) << "listed twice: " << n.name;
        EXPECT_TRUE(n.writer && *n.writer && n.readers && *n.readers) << n.name;
    }
    std::vector<std::string> found;
    std::set<std::string> used;
    const int files = for_each_source(
        {fs::path("util") / "include" / "kestshared_names.hpp"},
        [&](const fs::path &rel, const std::string &text) {
            for (const std::string &hit : unlisted_names(text, names)) found.push_back(rel.string() + ":" + hit);
            for (const std::string &hit : shared_literals(text)) used.insert(hit.substr(hit.find(": ") + 2));
        });
    EXPECT_GT(files, 100);
    EXPECT_EQ(found, std::vector<std::string>{});
    std::vector<std::string> stale;
    for (const std::string &n : names)
        if (n.rfind("/tmp", 0) == 0 && !used.count(n)) stale.push_back(n);
    EXPECT_EQ(stale, std::vector<std::string>{});
}
