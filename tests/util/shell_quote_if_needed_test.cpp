// The quoting of logged command lines: ordinary words stay as they always
// read, anything else becomes one word the shell gives back exactly.
#include <gtest/gtest.h>

#include <string>

#include "kestrun.hpp"
#include "kestshell.hpp"

// Only letters, digits and _@%+=:,./- stay bare. Any other byte, including non-ASCII ones like Ä,
// and the empty string lead to single quotes, with an embedded quote written as '\''.
TEST(ShellQuoteIfNeeded, BareOnlyWhenEveryByteIsSafe) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"/volume1/kestb@ckup", "/volume1/kestb@ckup"},
        {"/tmp/bootmnt/grub_cksum.kest", "/tmp/bootmnt/grub_cksum.kest"},
        {"AZaz09_@%+=:,./-", "AZaz09_@%+=:,./-"},
        {"", "''"},
        {"two words", "'two words'"},
        {"it's", "'it'\\''s'"},
        {"$HOME", "'$HOME'"},
        {"a;b", "'a;b'"},
        {"*", "'*'"},
        {"~root", "'~root'"},
        {"tab\there", "'tab\there'"},
        {"line\n", "'line\n'"},
        {"\"q\"", "'\"q\"'"},
        {"back\\slash", "'back\\slash'"},
        {"Ärger", "'Ärger'"},
    };
    for (const Case &c : cases) EXPECT_EQ(kest::shell_quote_if_needed(c.in), c.want) << c.in;
}

TEST(ShellQuoteIfNeeded, TheShellGivesBackTheExactBytes) {
    kest::Options o;
    o.output = kest::Output::Capture;
    // The brackets in the format show each argument's exact edges, so "" must come back as "[]".
    // Printing the argument through %s means "-n" is read as data, not as an option.
    for (const char *in : {"plain/path@x", "", "a b", "it's", "$(echo ran)", "-n", "x\ny", "a,b=c:d%e+f"}) {
        const kest::Result r =
            kest::run(kest::Shell{"printf '[%s]' " + kest::shell_quote_if_needed(in)}, o);
        EXPECT_EQ(r.output(), std::string("[") + in + "]") << in;
    }
}
