// A configuration file edited by hand between a rewrite's read and its
// rename: the edit is never lost. The rewrite reads again and redoes its
// change a bounded number of times, then fails, said and logged.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core_fixture.hpp"
#include "file/file_rewrite_internal.h"
#include "kestcore.h"
#include "kestrewrite.hpp"
#include "kestrun.hpp"
#include "owners.hpp"
#include "testsupport.hpp"

using kest::testing::read_file;
using kest::testing::TempDir;
using kest::testing::write_file;

namespace {

const std::string kBefore = "# settings\n[s]\nk=v\nx=1\n[t]\ny=2\n";

// How an administrator adds the line "admin<i>=yes".
struct Edit {
    const char *name;
    std::function<bool(const std::string &path, int i)> make;
};

std::string admin_line(int i) { return "admin" + std::to_string(i) + "=yes"; }

const Edit kEdits[] = {
    {"sed -i",
     [](const std::string &path, int i) {
         return kest::run(kest::Argv{{"/bin/sed", "-i", "$a " + admin_line(i), path}}).ok(kest::Policy::AnyNonZeroFails);
     }},
    {"an editor's rename",
     [](const std::string &path, int i) {
         const std::string swap = path + ".swp";
         write_file(swap, read_file(path) + admin_line(i) + "\n");
         return ::rename(swap.c_str(), path.c_str()) == 0;
     }},
    {">>",
     [](const std::string &path, int i) {
         return kest::run(kest::Shell{"echo " + admin_line(i) + " >> " + path}).ok(kest::Policy::AnyNonZeroFails);
     }},
};

// A rewriting operation; made fresh for each call (SetKeys uses its hashes
// up).
struct Op {
    const char *name;
    std::function<std::function<int(const char *)>()> make;
    int tries;  // renames judged before it gives up
};

std::function<int(const char *)> set_keys() {
    auto set = std::make_shared<kest::testing::HashOwner>(std::initializer_list<std::pair<const char *, const char *>>{{"x", "9"}});
    auto rm = std::make_shared<kest::testing::HashOwner>(std::initializer_list<std::pair<const char *, const char *>>{});
    return [set, rm](const char *f) { return KLIBCFileSetKeys(f, set->h, rm->h, nullptr); };
}

std::function<int(const char *)> set_section() {
    auto h = std::make_shared<kest::testing::HashOwner>(std::initializer_list<std::pair<const char *, const char *>>{{"a", "1"}});
    return [h](const char *f) { return KLIBCFileSetSection(f, "s", "u", h->h, nullptr); };
}

const Op kOps[] = {
    {"SetKeyValue", [] { return [](const char *f) { return KLIBCFileSetKeyValue(f, "k", "new", nullptr); }; },
     kest::kRewriteTries},
    {"RemoveKey", [] { return [](const char *f) { return KLIBCFileRemoveKey(f, "x"); }; }, kest::kRewriteTries},
    {"SetLine", [] { return [](const char *f) { return KLIBCFileSetLine(f, "k=", "k=line", KLIB_FILE_PREFIX); }; },
     kest::kRewriteTries},
    {"AddLine", [] { return [](const char *f) { return KLIBCFileAddLine(f, "x=1", "z=3", KLIB_FILE_AFTER); }; },
     kest::kRewriteTries},
    {"SetSection", set_section, kest::kRewriteTries},
    {"RemoveSection", [] { return [](const char *f) { return KLIBCFileRemoveSection(f, "t"); }; },
     kest::kRewriteTries},
    {"SetKeys", set_keys, 1},
};

class FileEditMeanwhile : public kest::core::test::CoreTest {
protected:
    void TearDown() override {
        kest::test::set_rewrite_hook(nullptr);
        CoreTest::TearDown();
    }
    TempDir dir_;
    std::string path_ = dir_ / "kestinfo.conf";

    std::vector<std::string> leftovers() {
        std::vector<std::string> found;
        for (auto &e : std::filesystem::directory_iterator(dir_.path()))
            if (e.path().filename() != "kestinfo.conf" && e.path().filename() != "expected") found.push_back(e.path().string());
        return found;
    }
};

}  // namespace

// The administrator edits the file before each of the first `edits`
// renames of one call. Within the bound, the call answers success and the
// file holds every edit and the call's change, as the call makes it on the
// file as the administrator left it; past it, the call fails with 0x2800
// and the file is exactly the administrator's.
TEST_F(FileEditMeanwhile, AnEditByHandIsNeverLost) {
    for (const Op &op : kOps) {
        for (const Edit &edit : kEdits) {
            for (const int edits : {1, op.tries - 1, op.tries}) {
                if (edits < 1) continue;
                SCOPED_TRACE(std::string(op.name) + ", " + edit.name + ", " + std::to_string(edits) + " edits");
                write_file(path_, kBefore);
                std::string byHand = kBefore;
                for (int i = 0; i < edits; ++i) byHand += admin_line(i) + "\n";
                // What the call makes of the file as the administrator leaves it.
                const std::string expected = dir_ / "expected";
                write_file(expected, byHand);
                ASSERT_GT(op.make()(expected.c_str()), 0);
                const std::string made = read_file(expected);
                std::filesystem::remove(expected);

                int renames = 0;
                bool edited = true;
                kest::test::set_rewrite_hook([&](kest::RewriteStep step, const char *path) {
                    if (step == kest::RewriteStep::kRename && path_ == path && renames < edits)
                        edited = edit.make(path_, renames++) && edited;
                    return 0;
                });
                KLIBCErrorSet(0);
                const int rc = op.make()(path_.c_str());
                kest::test::set_rewrite_hook(nullptr);
                ASSERT_TRUE(edited);
                EXPECT_EQ(renames, edits);
                if (edits < op.tries) {
                    EXPECT_GT(rc, 0);
                    EXPECT_EQ(read_file(path_), made);
                } else {
                    EXPECT_EQ(rc, -1);
                    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_RENAME_FAILED);
                    EXPECT_EQ(read_file(path_), byHand);
                }
                EXPECT_EQ(leftovers(), std::vector<std::string>{});
            }
        }
    }
}
