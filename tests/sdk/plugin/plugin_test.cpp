// The plug-in context's arguments and its release, which touch no files.
#include <gtest/gtest.h>

#include <string>

#include "kestcore.h"
#include "kestmem.hpp"
#include "kestplugin.h"

namespace {

class PluginArgs : public ::testing::Test {
protected:
    void SetUp() override {
        p_.initialised = 1;
        p_.scripts = KLIBCSzListAlloc(1024);
        p_.args = KLIBCSzHashAlloc(1024);
        ASSERT_TRUE(p_.scripts && p_.args);
        // Seeds KLIB_ERR_EXISTS as the current error so each test can check afterwards that
        // neither a successful nor a refused call overwrote the caller's last error.
        KLIBCErrorSetFileLine(KLIB_ERR_EXISTS, "caller", 7);
    }
    void TearDown() override {
        // Called with -1 before the release, resetting any allocation failure a test arranged with
        // fail_allocations_after(0), so KESTPluginExit runs with normal allocation.
        kest::core::test::fail_allocations_after(-1);
        // Runs even when the test already exited the context; ExitReleasesAndClearsTheContext
        // shows a second exit still returns 0.
        KESTPluginExit(&p_);
    }
    std::string arg(const char *name) {
        const char *v = KLIBCSzHashGetValue(p_.args, name);
        return v ? v : "<none>";
    }
    KEST_PLUGIN p_{};
};

TEST_F(PluginArgs, ArgumentsAreSetReplacedAndFormatted) {
    EXPECT_EQ(KESTPluginSetArg(&p_, "SHARE_NAME", "old"), 0);
    EXPECT_EQ(KESTPluginSetArg(&p_, "SHARE_NAME", "a much longer new name"), 0);
    EXPECT_EQ(KESTPluginSetArg(&p_, "CLEAN_DATA", ""), 0);
    EXPECT_EQ(KESTPluginSetArgInt(&p_, "NITEMS", 0), 0);
    // -2147483647 - 1 writes INT_MIN without an out-of-range literal; the RESULT expectation
    // checks that this one value, whose negation overflows an int, is still formatted as
    // "-2147483648".
    EXPECT_EQ(KESTPluginSetArgInt(&p_, "RESULT", -2147483647 - 1), 0);
    EXPECT_EQ(arg("SHARE_NAME"), "a much longer new name");
    EXPECT_EQ(arg("CLEAN_DATA"), "");
    EXPECT_EQ(arg("NITEMS"), "0");
    EXPECT_EQ(arg("RESULT"), "-2147483648");
    // Four entries, not five: the second SHARE_NAME call replaced the first value instead of
    // adding a key.
    EXPECT_EQ(p_.args->nItems, 4);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_EXISTS);
}

// Adds 200 distinct keys so the hash has to grow; the first and last keys must still be readable
// after the growth.
TEST_F(PluginArgs, ManyArgumentsGrowTheHash) {
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(KESTPluginSetArgInt(&p_, ("SHARE_NAME_" + std::to_string(i)).c_str(), i), 0) << i;
    EXPECT_EQ(arg("SHARE_NAME_0"), "0");
    EXPECT_EQ(arg("SHARE_NAME_199"), "199");
}

TEST_F(PluginArgs, RefusedArgumentsChangeNothing) {
    // A context marked initialised but with null scripts and args, for the "no hash" case.
    KEST_PLUGIN no_hash{1, nullptr, nullptr};
    struct Case {
        const char *what;
        KEST_PLUGIN *p;
        const char *name;
        const char *value;
    };
    const Case cases[] = {
        {"null context", nullptr, "A", "1"},
        {"no hash", &no_hash, "A", "1"},
        {"null name", &p_, nullptr, "1"},
        {"empty name", &p_, "", "1"},
        {"null value", &p_, "A", nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KESTPluginSetArg(c.p, c.name, c.value), -1) << c.what;
        // A refusal returns -1 without setting an error of its own, so the seeded KLIB_ERR_EXISTS
        // is still there.
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_EXISTS) << c.what;
    }
    EXPECT_EQ(KESTPluginSetArgInt(nullptr, "A", 1), -1);
    // None of the refused calls stored anything in the real hash.
    EXPECT_EQ(p_.args->nItems, 0);

    // A hash that cannot grow.
    kest::core::test::fail_allocations_after(0);
    // With zero allocations allowed, a 4096-byte value cannot get room; the call returns -1 and
    // still leaves the seeded error.
    EXPECT_EQ(KESTPluginSetArg(&p_, "A", std::string(4096, 'x').c_str()), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_EXISTS);
}

TEST_F(PluginArgs, ExitReleasesAndClearsTheContext) {
    ASSERT_EQ(KESTPluginSetArg(&p_, "A", "1"), 0);
    EXPECT_EQ(KESTPluginExit(&p_), 0);
    EXPECT_EQ(p_.initialised, 0);
    EXPECT_EQ(p_.scripts, nullptr);
    EXPECT_EQ(p_.args, nullptr);
    EXPECT_EQ(KESTPluginExit(&p_), 0);  // a second time frees nothing twice
    // After the exit, args is null, so setting an argument is refused just as in the "no hash"
    // case.
    EXPECT_EQ(KESTPluginSetArg(&p_, "A", "1"), -1);
    EXPECT_EQ(KESTPluginExit(nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_EXISTS);
}

}  // namespace
