// What the media indexer hears from KESTEAIndex, recycle bins included,
// with the file-index module's answers played: a path is indexed when it
// lies under /volume1/s/idx or in a recycle bin, and in a recycle bin when
// it holds "/#recycle/".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ea_fixture.hpp"
#include "kestcore.h"
#include "kestea.h"

using namespace ea_test;

namespace {

int supported() { return 1; }
const char *as_given(const char *p, char *out, int size) {
    std::snprintf(out, static_cast<std::size_t>(size), "%s", p);
    return out;
}
int played_check(const char *path, int *inRecycle) {
    const bool recycle = std::strstr(path, "/#recycle/") != nullptr;
    if (inRecycle) *inRecycle = recycle;
    return recycle || std::strncmp(path, "/volume1/s/idx/", 15) == 0;
}
void no_queue(const char *, const char *, int) {}
const kest::sdk::ea::IndexCalls kPlayed{no_queue, supported, as_given, played_check};

using Vectors = std::vector<std::vector<std::string>>;

// The detached runs, once `count` of them have arrived (and a moment more,
// for any that should not have).
Vectors indexer_runs(kest::appliance::Sandbox &sb, std::size_t count) {
    Vectors got;
    for (int i = 0; i < 50 && got.size() < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        got.clear();
        for (const auto &c : sb.calls(kIndex)) got.push_back(c.argv);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    got.clear();
    for (const auto &c : sb.calls(kIndex)) got.push_back(c.argv);
    std::sort(got.begin(), got.end());
    return got;
}

class EaIndexSandbox : public EaSandbox {
protected:
    void prepare_sandbox() override {
        EaSandbox::prepare_sandbox();
        sb().mkdir("/volume1/s/idx", 0777);
        sb().mkdir("/volume1/s/idx/#recycle", 0777);
        sb().mkdir("/volume1/s/idx/#recycle/dir", 0777);
        sb().write("/volume1/s/idx/#recycle/file", "f");
        kest::sdk::ea::test::set_index_calls(&kPlayed);
    }
    void TearDown() override {
        kest::sdk::ea::test::set_index_calls(nullptr);
        EaSandbox::TearDown();
    }
};

TEST_F(EaIndexSandbox, RenamesIntoAndOutOfRecycleBins) {
    struct Case {
        const char *newPath, *oldPath;
        std::vector<std::string> args;  // empty: the indexer does not run
    };
    static const Case cases[] = {
        // Into the bin: the old path goes, as a tree when it is a directory.
        {"/volume1/s/idx/#recycle/file", "/volume1/s/idx/f1", {"-d", "/volume1/s/idx/f1"}},
        {"/volume1/s/idx/#recycle/dir", "/volume1/s/idx/d1", {"-D", "/volume1/s/idx/d1"}},
        {"/volume1/s/idx/#recycle/file", "/volume1/s/plain/f2", {}},
        // Out of the bin: the new path comes as a tree.
        {"/volume1/s/idx/back", "/volume1/s/idx/#recycle/back", {"-A", "/volume1/s/idx/back"}},
        {"/volume1/s/plain/back", "/volume1/s/idx/#recycle/back2", {}},
        {"/volume1/s/idx/n", "/volume1/s/idx/o", {"-N", "/volume1/s/idx/n", "/volume1/s/idx/o"}},
        {"/volume1/s/idx/n2", "/volume1/s/plain/o2", {"-N", "/volume1/s/idx/n2", "/volume1/s/plain/o2"}},
        {"/volume1/s/plain/n3", "/volume1/s/plain/o3", {}},
    };
    auto r = sb().call([] {
        for (const Case &c : cases)
            if (KESTEAIndex(c.newPath, c.oldPath, 4) != 0) return static_cast<int>(&c - cases) + 1;
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    Vectors want;
    for (const Case &c : cases) {
        if (c.args.empty()) continue;
        want.push_back({kIndex});
        want.back().insert(want.back().end(), c.args.begin(), c.args.end());
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(indexer_runs(sb(), want.size()), want);
}

TEST_F(EaIndexSandbox, OtherModesNeedAnIndexedPath) {
    std::size_t seen = 0;
    (void)kest::appliance::log_texts_since(sb(), seen);
    auto r = sb().call([] {
        static const struct {
            int mode;
            const char *path;
        } calls[] = {{1, "/volume1/s/idx/a"}, {2, "/volume1/s/idx/b"},   {3, "/volume1/s/idx/c"},
                     {7, "/volume1/s/idx/d"}, {5, "/volume1/s/idx/e"},   {1, "/volume1/s/plain/f"},
                     {7, "/volume1/s/plain/g"}, {4, "/volume1/s/plain/h"}};
        for (const auto &c : calls)
            if (KESTEAIndex(c.path, nullptr, c.mode) != (c.mode == 4 ? -1 : 0)) return 100 + c.mode;
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        // Nothing without a path.
        REQUIRE(KESTEAIndex(nullptr, nullptr, 1) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    Vectors want = {{kIndex, "-a", "/volume1/s/idx/a"},
                    {kIndex, "-d", "/volume1/s/idx/b"},
                    {kIndex, "-A", "/volume1/s/idx/c"},
                    {kIndex, "-D", "/volume1/s/idx/d"}};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(indexer_runs(sb(), want.size()), want);
    EXPECT_EQ(kest::appliance::log_texts_since(sb(), seen),
              (std::vector<std::string>{"KESTEAIndex (N) Require both old and new names."}));
}

}  // namespace
