/*
 * Tests the section functions of the core's configuration-file layer: telling and matching header
 * lines, listing section names, reading a section's pairs or one value, and adding, replacing,
 * renaming and removing sections or setting one value. FileSection keeps one file in a temporary
 * directory, rewrites it for each case and reads it back. FileSectionWrite's run passes table
 * cases through that file and checks the return, the exact bytes afterwards, the error code when
 * nothing succeeded, and that no other file is left in the directory. Error codes are reset to 0
 * before checked calls, so a stale code cannot pass.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core_fixture.hpp"
#include "internal.h"
#include "kestcore.h"
#include "testsupport.hpp"
#include "owners.hpp"

using kest::core::test::fail_allocations_after;
using kest::testing::file_exists;
using kest::testing::read_file;
using kest::testing::TempDir;
using kest::testing::write_file;

namespace {

using kest::testing::HashOwner;
using kest::testing::ListOwner;

class FileSection : public kest::core::test::CoreTest {
protected:
    // Overwrites the same file each time, so every case in a loop starts from its own content; the
    // returned pointer stays valid while path_ is unchanged.
    const char *file(const std::string &content) {
        write_file(path_, content);
        return path_.c_str();
    }
    std::string contents() const { return read_file(path_); }
    // Zero when the test file is the only entry in the directory.
    int others() const {
        int n = 0;
        for (auto &e : std::filesystem::directory_iterator(dir_.path()))
            if (e.path() != path_) ++n;
        return n;
    }

    TempDir dir_;
    // Declared after dir_, so the directory already exists when this path is built from it.
    std::string path_ = dir_ / "ddns.conf";
};

// In this table a header starts at column 0 and may have only whitespace, including \v and \f,
// after its closing bracket. "[abc]]" and "[a]b]" are headers that do not name abc, "[]" is a
// header with an empty name, and names match case-sensitively.
TEST_F(FileSection, HeaderRules) {
    struct Case {
        const char *line;
        int isSection, namesAbc;
    } cases[] = {
        {"[abc]\n", 1, 1},     {"[abc]  \t\r\n", 1, 1}, {"[abc]\v\f", 1, 1}, {"[abc] x\n", 0, 0},
        {"[abcd]\n", 1, 0},    {"[ab]\n", 1, 0},        {" [abc]\n", 0, 0},  {"[abc\n", 0, 0},
        {"[abc]]\n", 1, 0},    {"[]\n", 1, 0},          {"[", 0, 0},         {"", 0, 0},
        {"[ABC]\n", 1, 0},     {"[a]b]\n", 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // The length includes any trailing newline, so the whole line is seen.
        int len = static_cast<int>(std::strlen(c.line));
        EXPECT_EQ(KLIBCFileLineIsSection(c.line, len), c.isSection);
        EXPECT_EQ(KLIBCFileMatchSection(c.line, len, "abc"), c.namesAbc);
    }
    // The length given bounds what is looked at.
    EXPECT_EQ(KLIBCFileMatchSection("[abc] x", 5, "abc"), 1);
    // With length 5, "[abc] x" is cut to "[abc]" and matches; with length 4, "[abc]" loses its
    // bracket and does not.
    EXPECT_EQ(KLIBCFileMatchSection("[abc]", 4, "abc"), 0);
    EXPECT_EQ(KLIBCFileMatchSection(nullptr, 5, "abc"), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    EXPECT_EQ(KLIBCFileMatchSection("[abc]", 5, nullptr), -1);
}

// Four headers are found: one, two, three and the empty name. " [no]", "#[c]" and "[x] y" are not
// headers, and the 5000 z's run into "[z]" on one line. The returned 5 equals the list's length,
// including "pre".
TEST_F(FileSection, Enum) {
    ListOwner l;
    KLIBCSzListPush(&l.l, "pre");
    const char *f = file("x=1\n[one]\na=1\n [no]\n[two]  \n[three]\v\n#[c]\n[x] y\n[]\n" +
                         std::string(5000, 'z') + "[z]\n");
    EXPECT_EQ(KLIBCFileEnumSection(f, &l.l), 5);
    EXPECT_EQ(l.items(), (std::vector<std::string>{"pre", "one", "two", "three", ""}));

    // Headers of 1023 bytes with their newline are read; 1024 are refused.
    std::string ok = "[" + std::string(1020, 'n') + "]\n";
    ListOwner l2;
    EXPECT_EQ(KLIBCFileEnumSection(file(ok), &l2.l), 1);
    EXPECT_EQ(l2.items()[0], std::string(1020, 'n'));
    KLIBCErrorSet(0);
    ListOwner l3;
    EXPECT_EQ(KLIBCFileEnumSection(file("[" + std::string(1021, 'n') + "]\n"), &l3.l), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_BAD_LINE_FORMAT);  // every failure sets a code
    // A long line that is not a header is no trouble.
    ListOwner l4;
    // "[a]" shares a line with the 3000 x's, so only [b] is found.
    EXPECT_EQ(KLIBCFileEnumSection(file(std::string(3000, 'x') + "[a]\n[b]\n"), &l4.l), 1);

    EXPECT_EQ(KLIBCFileEnumSection((dir_ / "none").c_str(), &l4.l), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OPEN_FAILED);
}

// Keys and values are trimmed and surrounding quotes removed; "#x" counts as a key inside a body.
// "plain line" and "=novalue" are skipped, and the body stops at "[other" before late=1.
TEST_F(FileSection, Get) {
    const std::string content =
        "top=0\n"
        "[provider]\n"
        "\tusername = admin\n"
        "#x=1\n"
        "plain line\n"
        "=novalue\n"
        "empty=\n"
        "q=\"a=b\"\n"
        "[other\n"  // any '[' line ends the body
        "late=1\n"
        "[provider]\n"
        "second=1\n";
    struct Case {
        const char *section;
        int rc;
        std::vector<std::pair<const char *, const char *>> pairs;
    } cases[] = {
        {"provider", 4, {{"username", "admin"}, {"#x", "1"}, {"empty", ""}, {"q", "a=b"}}},
        {"other", 0, {}},  // not a header
        {"Provider", 0, {}},
        {"missing", 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.section);
        HashOwner h;
        EXPECT_EQ(KLIBCFileGetSection(file(content), c.section, &h.h), c.rc);
        for (auto &[k, v] : c.pairs) EXPECT_EQ(h.get(k), v) << k;
        EXPECT_EQ(h.get("late"), "<absent>");
        EXPECT_EQ(h.get("second"), "<absent>");  // the first header only
    }
    // Existing entries are kept and same-named ones overwritten; 5 is keep plus the four read.
    HashOwner full{{"keep", "1"}, {"username", "old"}};
    EXPECT_EQ(KLIBCFileGetSection(file(content), "provider", &full.h), 5);
    EXPECT_EQ(full.get("username"), "admin");
    EXPECT_EQ(KLIBCFileGetSection(file(content), nullptr, &full.h), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
}

// The 10-character value fits in 16 bytes; a size of 5 keeps only 4 characters and the terminator.
TEST_F(FileSection, GetValue) {
    const char *f = file("[s]\nkey=0123456789\n[empty]\n[t]\nk=v\n");
    char buf[16];
    EXPECT_EQ(KLIBCFileGetSectionValue(f, "s", "key", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "0123456789");
    EXPECT_EQ(KLIBCFileGetSectionValue(f, "s", "key", buf, 5), 0);
    EXPECT_STREQ(buf, "0123");  // cut to size - 1
    struct Case {
        const char *section, *key;
        int size, code;
    } cases[] = {
        {"empty", "key", 16, KLIB_ERR_SECTION_EMPTY},
        {"absent", "key", 16, KLIB_ERR_SECTION_EMPTY},
        {"s", "nokey", 16, KLIB_ERR_NOT_FOUND},
        {"s", "key", 0, KLIB_ERR_INVALID_ARG},
        {"s", nullptr, 16, KLIB_ERR_INVALID_ARG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.section);
        KLIBCErrorSet(0);
        EXPECT_EQ(KLIBCFileGetSectionValue(f, c.section, c.key, buf, c.size), -1);
        EXPECT_EQ(KLIBCErrorGet(), c.code);
    }
    // A file that cannot be opened is reported as an empty section, not as an open failure.
    EXPECT_EQ(KLIBCFileGetSectionValue((dir_ / "none").c_str(), "s", "key", buf, 16), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_SECTION_EMPTY);
}

// ---- Writing sections: each case a small file and its exact bytes after ----
// Keys of one letter go out in alphabetical order: their slots are their
// codes modulo 31 ('a' 4 ... 'z' 29).

struct WriteCase {
    const char *name;
    std::string before;
    std::function<int(const char *)> op;
    int rc;
    std::string after;
    int code = 0;
};

class FileSectionWrite : public FileSection {
protected:
    void run(const std::vector<WriteCase> &cases) {
        for (const WriteCase &c : cases) {
            SCOPED_TRACE(c.name);
            KLIBCErrorSet(0);
            EXPECT_EQ(c.op(file(c.before)), c.rc);
            EXPECT_EQ(contents(), c.after);
            if (c.rc <= 0) {
                EXPECT_EQ(KLIBCErrorGet(), c.code);
            }
            EXPECT_EQ(others(), 0) << "a temporary was left behind";
        }
    }
};

// Built once and shared by every case; inserted b before a, yet written a then b.
const HashOwner &ab() {
    static HashOwner h{{"b", "2"}, {"a", "1"}};
    return h;
}

// A file missing its final newline gets one before the new header, and an existing "[s]  " counts
// as present, so 0 is returned and nothing changes. "%s:%s\n" is rejected before anything is
// written.
TEST_F(FileSectionWrite, Add) {
    auto add = [](const char *name, const char *fmt = nullptr) {
        return [=](const char *f) { return KLIBCFileAddSection(f, name, ab().h, fmt); };
    };
    run({
        {"appended", "[x]\nk=v\n", add("s"), 1, "[x]\nk=v\n[s]\na=1\nb=2\n"},
        {"after a newline it adds", "[x]\nk=v", add("s"), 1, "[x]\nk=v\n[s]\na=1\nb=2\n"},
        {"an empty file begins with an empty line", "", add("s"), 1, "\n[s]\na=1\nb=2\n"},
        {"tabbed format", "[x]\n", add("s", KLIB_FILE_FMT_TABBED), 1, "[x]\n[s]\n\ta=1\n\tb=2\n"},
        {"exists: untouched", "[s]  \nz=9", add("s"), 0, "[s]  \nz=9"},
        {"a longer name is another section", "[ss]\n", add("s"), 1, "[ss]\n[s]\na=1\nb=2\n"},
        {"bad format: nothing written", "[x]", add("s", "%s:%s\n"), -1, "[x]", KLIB_ERR_INVALID_ARG},
        {"newline in the name", "[x]\n", add("s]\n[t"), -1, "[x]\n", KLIB_ERR_INVALID_ARG},
    });
    // A file that did not exist starts with an empty line, like an empty one.
    std::string fresh = dir_ / "fresh.conf";
    HashOwner one{{"k", "v"}};
    EXPECT_EQ(KLIBCFileAddSection(fresh.c_str(), "n", one.h, nullptr), 1);
    EXPECT_EQ(read_file(fresh), "\n[n]\nk=v\n");
    std::filesystem::remove(fresh);
    EXPECT_EQ(KLIBCFileAddSection((dir_ / "no/dir").c_str(), "n", one.h, nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OPEN_FAILED);
    // A read that fails says why, as every failure does.
    const char *f = file("[x]\n");
    KLIBCErrorSet(0);
    // Allocation is restored right after the failing call, so the checks that follow run normally.
    fail_allocations_after(0);
    EXPECT_EQ(KLIBCFileAddSection(f, "n", one.h, nullptr), -1);
    fail_allocations_after(-1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(contents(), "[x]\n");
}

// Replacing keeps the comments of the old body after the new pairs and drops its blank line.
// Removing drops every header of the name with its pairs but keeps comments. An absent section
// returns 0 with NOT_FOUND and leaves the bytes as they were.
TEST_F(FileSectionWrite, SetAndRemove) {
    auto set = [](const char *section, const char *newName = nullptr, const char *fmt = nullptr) {
        return [=](const char *f) { return KLIBCFileSetSection(f, section, newName, ab().h, fmt); };
    };
    auto rm = [](const char *section) {
        return [=](const char *f) { return KLIBCFileRemoveSection(f, section); };
    };
    const std::string conf =
        "# providers\n"
        "[one]\n"
        "x=1\n"
        "#note\n"
        "\n"
        ";old=2\n"
        "y=3\n"
        "[two]\n"
        "k=v\n";
    run({
        {"replaced in place, comments after the new body", conf, set("one"), 1,
         "# providers\n[one]\na=1\nb=2\n#note\n;old=2\n[two]\nk=v\n"},
        {"renamed", conf, set("one", "uno"), 1, "# providers\n[uno]\na=1\nb=2\n#note\n;old=2\n[two]\nk=v\n"},
        {"the last section", conf, set("two", nullptr, KLIB_FILE_FMT_TABBED), 1,
         "# providers\n[one]\nx=1\n#note\n\n;old=2\ny=3\n[two]\n\ta=1\n\tb=2\n"},
        {"removed: comments and the rest stay", conf, rm("one"), 1,
         "# providers\n#note\n;old=2\n[two]\nk=v\n"},
        {"the only section removed", "#c\n[s]\na=1\n#keep\n", rm("s"), 1, "#c\n#keep\n"},
        {"every header of the name", "[s]\na=1\n[t]\n[s]\nb=1\n", rm("s"), 1, "[t]\n"},
        {"a bad header ends the body", "[s]\na=1\n[t\nb=1\n", rm("s"), 1, "[t\nb=1\n"},
        {"absent: rewritten unchanged", conf, rm("three"), 0, conf, KLIB_ERR_NOT_FOUND},
        {"absent: set reports it", conf, set("three"), 0, conf, KLIB_ERR_NOT_FOUND},
        {"header without newline at the end", "x=1\n[s]", set("s"), 1, "x=1\n[s]\na=1\nb=2\n"},
        {"bad format fails the rewrite", conf, set("one", nullptr, "%d=%s\n"), -1, conf, KLIB_ERR_INVALID_ARG},
        {"newline in the new name", conf, set("one", "a\n[b"), -1, conf, KLIB_ERR_INVALID_ARG},
    });
    KLIBCErrorSet(0);
    // A null pairs table is refused as an argument error.
    EXPECT_EQ(KLIBCFileSetSection(file(conf), "one", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    std::string missing = dir_ / "missing.conf";
    EXPECT_EQ(KLIBCFileRemoveSection(missing.c_str(), "one"), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OPEN_FAILED);
    // Removal from a missing file does not create it.
    EXPECT_FALSE(file_exists(missing));
}

// Success is 0 here, not 1. The whole section is rewritten in the given format and key order:
// b=old,a=1 becomes \ta=1 then \tb=new, and #c stays after.
TEST_F(FileSectionWrite, SetValue) {
    auto setv = [](const char *section, const char *k, const char *v) {
        return [=](const char *f) { return KLIBCFileSetSectionValue(f, section, k, v, KLIB_FILE_FMT_TABBED); };
    };
    run({
        {"one key changed, the section rewritten", "[s]\nb=old\na=1\n#c\n[t]\n", setv("s", "b", "new"), 0,
         "[s]\n\ta=1\n\tb=new\n#c\n[t]\n"},
        {"a key added", "[s]\na=1\n", setv("s", "c", "3"), 0, "[s]\n\ta=1\n\tc=3\n"},
    });
    // An absent or empty section is not created.
    for (const char *before : {"[t]\nk=v\n", "[s]\n[t]\n"}) {
        EXPECT_EQ(setv("s", "k", "v")(file(before)), -1);
        EXPECT_EQ(contents(), before);
    }
    std::string missing = dir_ / "missing.conf";
    EXPECT_EQ(setv("s", "k", "v")(missing.c_str()), -1);
    EXPECT_FALSE(file_exists(missing));
    // A null format, which AddSection accepts, is an argument error here.
    EXPECT_EQ(KLIBCFileSetSectionValue(file("[s]\na=1\n"), "s", "a", "2", nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    // A value holding a newline fails and leaves the file untouched.
    EXPECT_EQ(KLIBCFileSetSectionValue(file("[s]\na=1\n"), "s", "a", "x\ny=1", "%s=%s\n"), -1);
    EXPECT_EQ(contents(), "[s]\na=1\n");
}

// The value with '=', spaces and quotes reads back unchanged. The later value change affects only
// ddns, and [a] still yields its one pair.
TEST_F(FileSectionWrite, RoundTrip) {
    // A section written and read back gives the same pairs.
    HashOwner h{{"user", "admin"}, {"pass", "p=w \"x\""}, {"host", "example.net"}};
    const char *f = file("[a]\nk=1\n");
    ASSERT_EQ(KLIBCFileAddSection(f, "ddns", h.h, KLIB_FILE_FMT_TABBED), 1);
    HashOwner back;
    EXPECT_EQ(KLIBCFileGetSection(f, "ddns", &back.h), 3);
    EXPECT_EQ(back.get("pass"), "p=w \"x\"");
    ASSERT_EQ(KLIBCFileSetSectionValue(f, "ddns", "host", "other.net", KLIB_FILE_FMT_TABBED), 0);
    char buf[32];
    EXPECT_EQ(KLIBCFileGetSectionValue(f, "ddns", "host", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "other.net");
    HashOwner a;
    EXPECT_EQ(KLIBCFileGetSection(f, "a", &a.h), 1);
}

}  // namespace
