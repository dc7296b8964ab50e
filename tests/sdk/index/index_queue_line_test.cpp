// The queue line an append writes, judged from absolute paths and a table
// of shares: modes, recycle-bin moves, refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/index_internal.h"

namespace {

using kest::sdk::index::ShareInfo;

// One indexed share, one not indexed, and one on a two-digit volume, so prefix matching past
// "/volume1" is exercised.
const std::vector<ShareInfo> kShares = {
    {"docs", "/volume1/docs", KEST_SHARE_ATTR_FILEINDEX},
    {"plain", "/volume1/plain", 0},
    {"big", "/volume12/big", KEST_SHARE_ATTR_FILEINDEX},
};

// Matches only on a whole-component prefix: "/volume1/docs" and "/volume1/docs/x" match docs, but
// "/volume1/docsx" would not.
std::optional<ShareInfo> share_of(const std::string &path) {
    for (const ShareInfo &s : kShares)
        if (path.compare(0, s.path.size(), s.path) == 0 && (path.size() == s.path.size() || path[s.path.size()] == '/'))
            return s;
    return std::nullopt;
}

TEST(IndexQueueLine, LinesByMode) {
    const struct {
        const char *path;
        const char *old;
        int mode;
        const char *line;  // "" nothing written
    } cases[] = {
        {"/volume1/docs/a.txt", nullptr, 1, "a:a.txt\n"},
        {"/volume1/docs/sub/a.txt", nullptr, 2, "d:sub/a.txt\n"},
        {"/volume1/docs/sub", nullptr, 3, "A:sub\n"},
        {"/volume1/docs/b.txt", "/volume1/docs/a.txt", 4, "N:b.txt:a.txt\n"},
        {"/volume1/docs/a.txt", nullptr, 5, "U:a.txt\n"},
        {"/volume1/docs/d", nullptr, 6, "D:d\n"},
        {"/volume1/docs", nullptr, 8, "R:\n"},
        {"/volume12/big/x", nullptr, 1, "a:x\n"},
        // A file moved into the bin leaves its old place; one moved out of
        // it arrives at its new one.
        {"/volume1/docs/#recycle/a.txt", "/volume1/docs/a.txt", 4, "D:a.txt\n"},
        {"/volume1/docs/a.txt", "/volume1/docs/#recycle/a.txt", 4, "A:a.txt\n"},
        {"/volume1/docs/#recycled/a.txt", "/volume1/docs/a.txt", 4, "N:#recycled/a.txt:a.txt\n"},
        {"/volume1/docs//a.txt", nullptr, 1, "a:a.txt\n"},
        {"/volume1/docs//#recycle/a", "/volume1/docs/a", 4, "D:a\n"},
        {"/volume1/docs/a.txt", nullptr, 7, ""},
        {"/volume1/docs/a.txt", nullptr, 9, ""},
        {"/volume1/docs/a.txt", nullptr, 0, ""},
    };
    // Modes 1 to 6 and 8 each write one letter and the share-relative path; 7, 9 and 0 write
    // nothing and still give code 0. A rename into #recycle becomes a delete of the old name, and
    // a rename out of it becomes an add, while #recycled is an ordinary folder.
    for (const auto &c : cases) {
        // The planner is given share_of as its lookup, so these cases need no sandbox.
        const auto plan = kest::sdk::index::plan_queue_line(c.path, c.old, c.mode, share_of);
        EXPECT_EQ(plan.code, 0) << c.path << " " << c.mode;
        EXPECT_EQ(plan.line, c.line) << c.path << " " << c.mode;
        if (*c.line) {
            // The share a line belongs to is taken from the old path when there is one, otherwise
            // from the path.
            EXPECT_EQ(plan.share.name, share_of(c.old ? c.old : c.path)->name);
        }
    }
}

TEST(IndexQueueLine, Refusals) {
    // A name long enough that the planner is expected to refuse the path.
    const std::string longName(8200, 'x');
    const struct {
        std::string path;
        const char *old;
        int mode;
        int code;
    } cases[] = {
        {"/volume1/", nullptr, 1, 0x0D00},
        {"/volume12/", nullptr, 1, 0x0D00},
        {"/volume/docs/a", nullptr, 1, 0x0D00},
        {"/volumeUSB1/usbshare/a", nullptr, 1, 0x0D00},
        {"/volume1x/docs/a", nullptr, 1, 0x0D00},
        {"/volume1/docs/@eaDir/a", nullptr, 1, 0x0D00},
        {"/volume1/docs/x/.DS_Store", nullptr, 1, 0x0D00},
        {"/volume1/docs/.KESTPPSDB/x", nullptr, 1, 0x0D00},
        {"/volume1/docs/a\nR:", nullptr, 1, 0x0D00},
        {"/volume1/docs/a\rb", nullptr, 1, 0x0D00},
        {"/volume1/docs/b", "/volume1/docs/a\nd:x", 4, 0x0D00},
        {"/volume1/docs/b", nullptr, 4, 0x0D00},
        {"/volume1/docs/b", "/volume1/", 4, 0x0D00},
        {"/volume1/docs/b", "/volume3/elsewhere/a", 4, 0x0D00},
        {"/volume1/docs/#recycle/a", "/volume1/plain/a", 4, 0xD200},
        {"/volume1/docs/#recycle/b", "/volume1/docs/#recycle/a", 4, 0x0D00},
        {"/volume1/docs/#recycle", nullptr, 1, 0x0D00},
        {"/volume1/docs/#recycle/a", nullptr, 2, 0x0D00},
        {"/volume1/plain/a", nullptr, 1, 0xD200},
        {"/volume2/none/a", nullptr, 1, 0xD200},
        {"/volume1/docs/" + longName, nullptr, 1, 0x0D00},
    };
    // 0x0D00 covers malformed paths, hidden folders, line breaks, renames without a usable old
    // path and appends inside the bin. 0xD200 is given for a well-formed path whose share is
    // missing or not file-indexed, such as /volume2/none/a.
    for (const auto &c : cases) {
        const auto plan = kest::sdk::index::plan_queue_line(c.path, c.old, c.mode, share_of);
        // Only the first 40 characters are printed, so the 8200-character case stays readable.
        EXPECT_EQ(plan.code, c.code) << c.path.substr(0, 40) << " " << c.mode;
        EXPECT_TRUE(plan.line.empty());
    }
}

TEST(IndexQueueLine, VolumePrefixLength) {
    // The prefix is as long as its number: "/volume12/" is ten characters.
    EXPECT_TRUE(kest::sdk::index::is_indexable("/volume1/a"));
    // "/volume12/" has nothing after the prefix and is refused, while a number of any length
    // followed by a name is accepted.
    EXPECT_FALSE(kest::sdk::index::is_indexable("/volume12/"));
    EXPECT_TRUE(kest::sdk::index::is_indexable("/volume12/a"));
    EXPECT_TRUE(kest::sdk::index::is_indexable("/volume123/a"));
    // Only digits may follow "volume".
    EXPECT_FALSE(kest::sdk::index::is_indexable("/volume-1/a"));
    EXPECT_FALSE(kest::sdk::index::is_indexable("/volume 1/a"));
}

}  // namespace
