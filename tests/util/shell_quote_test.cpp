/*
 * Checks that shell_quote always wraps its input in single quotes, and that /bin/sh, reached
 * through popen, hands back every input byte for byte as a single word. Several inputs would
 * create a canary file in a temporary directory if the shell ran them, so that file's absence at
 * the end shows no quoted argument ran a command.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kestshell.hpp"
#include "testsupport.hpp"

namespace {

// Runs a command line through /bin/sh (popen) and returns its output.
std::string run_shell(const std::string &command) {
    std::string out;
    FILE *fp = ::popen(command.c_str(), "r");
    // This marker string never equals an expected output, so a popen failure shows up as a
    // mismatch.
    if (!fp) return "<popen failed>";
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    int status = ::pclose(fp);
    // A nonzero pclose status is appended, so a shell error can never pass as matching output.
    if (status != 0) out += "<exit " + std::to_string(status) + ">";
    return out;
}

TEST(ShellQuote, Form) {
    EXPECT_EQ(kest::shell_quote("abc"), "'abc'");
    EXPECT_EQ(kest::shell_quote(""), "''");
    EXPECT_EQ(kest::shell_quote("it's"), "'it'\\''s'");
}

TEST(ShellQuote, ShellGivesBackTheExactBytes) {
    kest::testing::TempDir dir;
    const std::string canary = dir / "ran";
    const std::vector<std::string> inputs = {
        "",
        "plain",
        "two words",
        "  leading and trailing  ",
        "tab\there",
        "it's",
        "'",
        "''",
        "'\\''",
        "\"double\"",
        "back\\slash\\",
        "$(touch " + canary + ")",
        "`touch " + canary + "`",
        "$HOME ${HOME} $1 $@",
        "a; touch " + canary,
        "a && touch " + canary + " || b",
        "a | b > " + canary + " < c &",
        "line1\nline2\n",
        "-n",
        "--help",
        "-",
        "*",
        "~root",
        "#not a comment",
        "!event",
        "Ärger/日本",
        "\x01\x7f\xff",
    };
    for (const auto &in : inputs) {
        // printf '%s\n' prints its argument unchanged, so the expected output is the input plus
        // one newline; any splitting or expansion would alter it.
        EXPECT_EQ(run_shell("printf '%s\\n' " + kest::shell_quote(in)), in + "\n") << in;
    }
    EXPECT_FALSE(kest::testing::file_exists(canary)) << "a quoted argument ran a command";
}

TEST(ShellQuote, EachQuotedArgumentIsOneWord) {
    // Empty and blank-filled arguments keep their place among the others.
    std::string cmd = "printf '[%s]'";
    // The empty and the blank argument must each still give a bracket pair, "[]" and "[ ]", in
    // their own places.
    for (const char *arg : {"a b", "", " ", "c'd", "*"}) cmd += " " + kest::shell_quote(arg);
    EXPECT_EQ(run_shell(cmd), "[a b][][ ][c'd][*]");
}

}  // namespace
