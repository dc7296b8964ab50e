/*
 * Tests the configuration-file readers and writers of kestcore against small files in a per-test
 * temporary directory. FileKv writes each case's content to one fixed path and reads it back, and
 * FileRewrite adds a table runner that checks a rewrite's return code, its exact bytes afterwards,
 * the error code on failure, and that no other file is left in the directory. The readers are
 * checked for their line rules (comments, quotes, blanks, first or last match), buffer sizing and
 * error codes. The internal helpers read_fd_all, trim_view and find_text are compared with plain
 * equivalents. The writers are checked for exact output, for refusing keys that would not read
 * back as themselves, and for creating missing files with modes shaped by the umask.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core_fixture.hpp"
#include "file/file_internal.h"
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

// file() overwrites the same path on every call, so the cases of one test run in turn on one file,
// and the returned pointer stays valid while path_ is unchanged.
class FileKv : public kest::core::test::CoreTest {
protected:
    // Writes content to the test file and returns its path.
    const char *file(const std::string &content) {
        write_file(path_, content);
        return path_.c_str();
    }
    std::string contents() const { return read_file(path_); }

    // dir_ is declared before path_, so it is constructed first; path_'s initializer depends on
    // it, and swapping the two lines would build the path from an unconstructed directory.
    TempDir dir_;
    std::string path_ = dir_ / "kestinfo.conf";
};

// ---- Reading one key ----

TEST_F(FileKv, GetKeyValueLineRules) {
    // rc is the expected return: for a found key it is the value's length plus its NUL, so "value"
    // gives 6 and "a b" gives 4, while 0 means absent.
    struct Case {
        const char *content, *key;
        int flags, rc;
        const char *value;  // expected when rc > 0
    } cases[] = {
        {"key=value\n", "key", 0, 6, "value"},
        {"key = \"a b\"\n", "key", 0, 4, "a b"},
        {"key = a=b\n", "key", 0, 4, "a=b"},
        {"key=\n", "key", 0, 0, nullptr},           // nothing after '=': absent
        {"key=", "key", 0, 0, nullptr},             // the same without a newline
        {"key=  \n", "key", 0, 1, ""},              // blanks: the empty value
        {"key=\"\"\n", "key", 0, 1, ""},
        {"=key=v\n", "key", 0, 2, "v"},             // leading '=' skipped
        {"key==v\n", "key", 0, 3, "=v"},
        {"key=v", "key", 0, 2, "v"},                // no final newline
        {"key=v\r\n", "key", 0, 2, "v"},
        {"  key\t=\tv  \n", "key", 0, 2, "v"},
        {"\"key\"=v\n", "key", 0, 2, "v"},          // the key is unquoted too
        {"Key=v\n", "key", 0, 0, nullptr},          // case-sensitive
        {"keys=v\nkey=w\n", "key", 0, 2, "w"},
        {"#key=c\nkey=v\n", "key", 0, 2, "v"},
        {"#key=c\n", "#key", 0, 0, nullptr},        // a comment never holds a key
        {";key=c\n", "key", 0, 0, nullptr},
        {" #key=c\n", "#key", 0, 2, "c"},           // only the first column marks one
        {"key=a\nkey=b\n", "key", 0, 2, "a"},
        {"key=a\nkey=b\n", "key", KLIB_FILE_LAST, 2, "b"},
        {"key=\nkey=b\n", "key", 0, 2, "b"},        // a line without value reads as absent
        {"key=a\nkey=\n", "key", KLIB_FILE_LAST, 2, "a"},
        {"key\n", "key", 0, 0, nullptr},            // a key without '=' has no value
        {"other=key\n", "key", 0, 0, nullptr},      // text in a value is not a key
        {"", "key", 0, 0, nullptr},
        {"a=1\n\n\nkey=\"x\"\n", "key", 0, 2, "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "content=\"" << c.content << "\" key=" << c.key);
        // Pre-filled with '#' so that a value copied without its terminating NUL fails the string
        // comparison instead of passing by chance.
        char buf[64];
        std::memset(buf, '#', sizeof buf);
        KLIBCErrorSet(0);
        int rc = KLIBCFileGetKeyValue(file(c.content), c.key, buf, sizeof buf, c.flags);
        EXPECT_EQ(rc, c.rc);
        // When the return code is wrong, the contents of buf mean nothing, so the value and error
        // checks are skipped for that case.
        if (rc != c.rc) continue;
        if (c.rc > 0) {
            EXPECT_STREQ(buf, c.value);
        } else {
            // A return of 0 is "not found"; the error code was cleared just before the call, so
            // seeing KLIB_ERR_NOT_FOUND here proves that this call set it.
            EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_NOT_FOUND);
        }
    }
}

TEST_F(FileKv, GetKeyValueBufferSize) {
    // The value "0123456789" needs 11 bytes with its NUL, which the size checks below work around.
    const char *f = file("a=1\nkey=0123456789\n");
    char buf[11];
    std::memset(buf, '#', sizeof buf);
    // A size of 10 is one short of the 11 needed: the call fails with -1 and
    // KLIB_ERR_BUF_TOO_SMALL, and the next check shows that no partial copy took place.
    EXPECT_EQ(KLIBCFileGetKeyValue(f, "key", buf, 10, 0), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_BUF_TOO_SMALL);
    EXPECT_EQ(buf[0], '#');  // nothing copied
    EXPECT_EQ(KLIBCFileGetKeyValue(f, "key", buf, 11, 0), 11);
    EXPECT_STREQ(buf, "0123456789");
    // A null buffer with size 0 asks only for the size and returns the 11 bytes needed.
    EXPECT_EQ(KLIBCFileGetKeyValue(f, "key", nullptr, 0, 0), 11);  // measuring
    // A real buffer with size 0 is not a measuring call and fails.
    EXPECT_EQ(KLIBCFileGetKeyValue(f, "key", buf, 0, 0), -1);
}

TEST_F(FileKv, GetKeyValueLongLinesAndNul) {
    std::string big(200000, 'v');
    // A 300000-byte line comes before the key and the value is 200000 bytes long, so neither line
    // may be cut at a fixed length; the last line, "z=1", has no newline.
    std::string content = "pad=" + std::string(300000, 'p') + "\nkey=" + big + "\nz=1";
    const char *f = file(content);
    // 200001 is the 200000 value bytes plus the NUL.
    EXPECT_EQ(KLIBCFileGetKeyValue(f, "key", nullptr, 0, 0), 200001);
    std::vector<char> buf(200001);
    EXPECT_EQ(KLIBCFileGetKeyValue(f, "key", buf.data(), 200001, 0), 200001);
    EXPECT_EQ(std::string(buf.data()), big);
    EXPECT_EQ(KLIBCFileGetKeyValue(f, "z", buf.data(), 10, 0), 2);

    // A NUL ends what the line says, as it always has for C strings.
    char small[16];
    // The explicit length of 24 keeps both embedded NULs, which the literal alone would stop at.
    f = file(std::string("key=ab\0cd\nkey2=x\0key=zz\n", 24));
    // The value stops at the first NUL, giving "ab" and a return of 3.
    EXPECT_EQ(KLIBCFileGetKeyValue(f, "key", small, sizeof small, 0), 3);
    EXPECT_STREQ(small, "ab");
    EXPECT_EQ(KLIBCFileGetKeyValue(f, "key", small, sizeof small, KLIB_FILE_LAST), 3);
    EXPECT_STREQ(small, "ab");  // "key=zz" follows the NUL of another line
}

// The key's text is searched many places at a time: a line is found wherever
// it falls against those blocks, and near-misses that share the key's first
// and last byte are not taken for it.
TEST_F(FileKv, GetKeyValueAtEveryOffset) {
    // Keys of 1, 2, 13 and 41 bytes.
    for (const std::string &key : {std::string("k"), std::string("ky"), std::string("net_feature_5"),
                                   std::string(40, 'q') + "z"}) {
        // For "ky" the decoys are "kXy=no", "ky5=no" and "#ky=no": each shares the key's first and
        // last byte or its whole text without being its line, and a one-byte key gets only the
        // commented line.
        const std::string decoys = key.size() > 1 ? key.substr(0, 1) + "X" + key.substr(1) + "=no\n" +
                                                        key + "5=no\n#" + key + "=no\n"
                                                  : "#k=no\n";
        // Each extra pad byte shifts everything after it by one, so the key line starts at every
        // offset from 0 to 299 relative to wherever the search's blocks fall.
        for (std::size_t pad = 0; pad < 300; ++pad) {
            SCOPED_TRACE(::testing::Message() << "key=" << key << " pad=" << pad);
            const std::string head = "p=" + std::string(pad, 'x') + "\n" + decoys;
            char buf[16];
            // The key line comes last and has no newline, and 4 is "yes" plus its NUL; the second
            // call puts the decoys on both sides of the real line.
            ASSERT_EQ(KLIBCFileGetKeyValue(file(head + key + "=yes"), key.c_str(), buf, sizeof buf, 0), 4);
            EXPECT_STREQ(buf, "yes");
            ASSERT_EQ(KLIBCFileGetKeyValue(file(head + key + "=yes\n" + decoys + "tail=1\n"), key.c_str(), buf,
                                           sizeof buf, 0),
                      4);
            EXPECT_STREQ(buf, "yes");
            // With only the padding and the decoys, nothing must be found.
            EXPECT_EQ(KLIBCFileGetKeyValue(file(head), key.c_str(), buf, sizeof buf, 0), 0);
        }
    }
}

// A pipe reports no size and hands its bytes over in pieces, as /proc's
// files do: every short read is followed by another until the end, and the
// text may outgrow the room kept on the stack without losing what came
// first. (The public readers take regular files only, so the whole-file read
// is tried on a pipe here.)
TEST_F(FileKv, ReadAllFollowsShortReadsToTheEnd) {
    // The three pieces together are larger than the 16384-byte stack storage given to FileBuf
    // below, and the early line has to survive the growth.
    const std::string pieces[] = {"key=early\n", "pad=" + std::string(30000, 'p') + "\n", "key=late\n"};
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The writer sleeps 20 ms before each piece so that the reader sees separate short reads, and
    // closing the write end gives the end of file that finishes read_fd_all.
    std::thread writer([&] {
        for (const std::string &piece : pieces) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(::write(fds[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        }
        ::close(fds[1]);
    });
    char storage[16384];
    // FileBuf starts on the stack storage; the final comparison shows that it ends up holding
    // every byte even though it has to grow beyond that storage.
    kest::core::FileBuf buf(storage, sizeof storage);
    struct stat st;
    ASSERT_EQ(::fstat(fds[0], &st), 0);
    // 0 is success; the join comes after the read, so the writer's own checks finish before the
    // contents are compared.
    EXPECT_EQ(kest::core::read_fd_all(fds[0], st, buf), 0);
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(buf.view(), pieces[0] + pieces[1] + pieces[2]);
}

// Key reads outside /tmp read first and ask the status only when the read
// fills its room or gives nothing. Files on either side of the room keep
// every byte; a FIFO with a writer's bytes waiting is refused and keeps
// them; a directory and /dev/null are refused as before. (A folder of the
// test's own outside /tmp, whose names are judged by their status.)
TEST(FileKeyRead, ReadsFirstAndRefusesWhatIsNoFile) {
    // Prefers /dev/shm when it is writable and falls back to /var/tmp, and either one keeps the
    // folder outside /tmp; mkdtemp overwrites the XXXXXX in place, hence base.data().
    std::string base = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/var/tmp") + std::string("/kest-key.XXXXXX");
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    // Removes the folder on every exit from the test, including early returns from ASSERT; the
    // error_code form keeps a failed removal from throwing in the destructor.
    struct Cleanup {
        std::string dir;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } cleanup{base};
    const std::string path = base + "/kestinfo.conf";
    // The sizes step byte by byte just under 16384 and at it, with empty, small and much larger
    // files around them, so files on either side of the read's room are covered.
    for (std::size_t size : {std::size_t{0}, std::size_t{10}, std::size_t{16375}, std::size_t{16376},
                             std::size_t{16377}, std::size_t{16383}, std::size_t{16384}, std::size_t{40000}}) {
        SCOPED_TRACE(size);
        const std::string tail = "last=yes\n";
        // pad is one "p=xx…\n" line sized so that pad plus the 9-byte "last=yes\n" comes to
        // exactly size, with 3 bytes for "p=" and the newline; for 0 and 10 there is no room, so
        // the file is just the tail.
        const std::string pad = size > tail.size() + 3 ? "p=" + std::string(size - tail.size() - 3, 'x') + "\n" : "";
        write_file(path, pad + tail);
        char v[8];
        EXPECT_EQ(KLIBCFileGetKeyValue(path.c_str(), "last", v, sizeof v, 0), 4);
        EXPECT_STREQ(v, "yes");
        if (!pad.empty()) {
            // p's value is pad minus "p=" and the newline, plus one for the NUL, hence pad.size()
            // - 2.
            EXPECT_EQ(KLIBCFileGetKeyValue(path.c_str(), "p", nullptr, 0, 0), static_cast<int>(pad.size()) - 2);
        }
    }
    write_file(path, "");
    char v[8];
    // Clears both the code and its recorded location, so the NOT_FOUND that follows must come from
    // reading the empty file.
    KLIBCErrorSetFileLine(0, nullptr, 0);
    EXPECT_EQ(KLIBCFileGetKeyValue(path.c_str(), "k", v, sizeof v, 0), 0);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_NOT_FOUND);

    const std::string fifo = base + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening read-write keeps both ends of the FIFO held, so the open does not block and the 4
    // bytes written stay buffered for the check at the end.
    const int keep = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(keep, 0);
    ASSERT_EQ(::write(keep, "k=v\n", 4), 4);
    const std::string null = base + "/null";
    // A symlink to /dev/null, so a character device is reached through an ordinary-looking name.
    ASSERT_EQ(::symlink("/dev/null", null.c_str()), 0);
    // A FIFO, a device and a directory must each fail with KLIB_ERR_OPEN_FAILED.
    for (const std::string &thing : {fifo, null, base}) {
        SCOPED_TRACE(thing);
        KLIBCErrorSetFileLine(0, nullptr, 0);
        EXPECT_EQ(KLIBCFileGetKeyValue(thing.c_str(), "k", v, sizeof v, 0), -1);
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OPEN_FAILED);
    }
    // The FIFO still returns its 4 bytes, which shows that the refused read never drained them.
    char waiting[8] = {};
    EXPECT_EQ(::read(keep, waiting, sizeof waiting), 4);
    EXPECT_STREQ(waiting, "k=v\n");
    ::close(keep);
}

// The trim the key reads apply without copying is the one of KLIBCStrTrimSpace.
TEST(FileLineRules, TrimViewIsStrTrimSpace) {
    // The texts cover empty and blank-only input, lone and doubled quotes, quotes with text after
    // them, and mixed whitespace on both ends.
    for (const char *text : {"", " ", "a", " a ", "\t a\r\n", "\"\"", "\"", "\"a", "a\"", " \"a\" ", "\"\"a\"\"",
                             "\" x \"", "\"a\" b", "\n\r\t \"q\"\t"}) {
        std::string copy = text;
        // The copying trim works on a mutable copy and returns the trimmed length, which is
        // compared with the view as a span from the copy's start.
        int n = KLIBCStrTrimSpace(copy.data(), nullptr);
        ASSERT_GE(n, 0);
        EXPECT_EQ(kest::core::trim_view(text), std::string_view(copy.data(), static_cast<std::size_t>(n)))
            << "\"" << text << "\"";
    }
}

// The vector search against the plain one, on texts of two letters (so that
// most places are near-misses) of every length across several blocks.
TEST(FileLineRules, FindTextIsFind) {
    const std::string bytes = kest::testing::pseudo_random_bytes(600, 7);
    std::string text;
    // Each byte's low bit picks 'a' or 'b', giving a two-letter text in which most places are
    // near-misses for any needle.
    for (char c : bytes) text += (c & 1) ? 'a' : 'b';
    for (std::size_t k : {1, 2, 3, 5, 16, 17, 33}) {
        // Every hay length up to 300, then steps of 37 up to the text's 600 bytes.
        for (std::size_t len = 0; len <= text.size(); len += (len < 300 ? 1 : 37)) {
            const std::string_view hay(text.data(), len);
            // Needles are taken at the start, a third, the half and the end of the hay; at + k may
            // go past len, so a needle can lie beyond the hay and must then be reported absent.
            for (std::size_t at : {std::size_t{0}, len / 3, len / 2, len > k ? len - k : 0}) {
                if (at + k > text.size()) continue;
                const std::string present = text.substr(at, k);
                // The same first and last byte, a middle nowhere in the text.
                std::string middle = present;
                // 'c' never occurs in the text, so for k >= 3 this needle keeps the first and last
                // byte but appears nowhere; the third needle ends in 'c' and is absent too.
                if (k >= 3) middle[k / 2] = 'c';
                for (const std::string &needle : {present, middle, present.substr(0, k - 1) + "c"}) {
                    const std::size_t want = hay.find(needle);
                    const char *got = kest::core::find_text(hay, needle);
                    // find_text gives a pointer or null, which is turned into an offset or npos so
                    // it can be compared with string_view::find.
                    ASSERT_EQ(got ? static_cast<std::size_t>(got - hay.data()) : std::string_view::npos, want)
                        << "needle=" << needle << " len=" << len;
                }
            }
        }
    }
}

TEST_F(FileKv, ReadErrors) {
    char buf[8];
    std::string missing = dir_ / "missing.conf";
    // A missing file and a directory both fail at the open step.
    EXPECT_EQ(KLIBCFileGetKeyValue(missing.c_str(), "k", buf, 8, 0), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OPEN_FAILED);
    EXPECT_EQ(KLIBCFileGetKeyValue(dir_.path().c_str(), "k", buf, 8, 0), -1);  // a directory
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OPEN_FAILED);
    const char *f = file("k=v\n");
    // Each call passes one null, negative or zero argument and must fail with -1 and
    // KLIB_ERR_INVALID_ARG; the code is cleared before each call.
    struct Call {
        const char *what;
        std::function<int()> call;
    } calls[] = {
        {"null file", [&] { return KLIBCFileGetKeyValue(nullptr, "k", buf, 8, 0); }},
        {"null key", [&] { return KLIBCFileGetKeyValue(f, nullptr, buf, 8, 0); }},
        {"null buffer", [&] { return KLIBCFileGetKeyValue(f, "k", nullptr, 8, 0); }},
        {"negative size", [&] { return KLIBCFileGetKeyValue(f, "k", buf, -1, 0); }},
        {"negative flags", [&] { return KLIBCFileGetKeyValue(f, "k", buf, 8, -1); }},
        {"line null buffer", [&] { return KLIBCFileGetLine(f, "k", nullptr, 8, 0); }},
        {"line zero size", [&] { return KLIBCFileGetLine(f, "k", buf, 0, 0); }},
        {"line negative flags", [&] { return KLIBCFileGetLine(f, "k", buf, 8, -2); }},
        {"keys null hash", [&] { return KLIBCFileGetKeys(f, nullptr, nullptr, "="); }},
        {"pair null file", [&] {
             HashOwner h;
             return KLIBCFileGetPair(nullptr, &h.h);
         }},
        {"lines null list", [&] { return KLIBCFileReadLines(f, nullptr); }},
    };
    for (const Call &c : calls) {
        SCOPED_TRACE(c.what);
        KLIBCErrorSet(0);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    }
}

TEST_F(FileKv, CheckKeyValue) {
    const char *f = file("enable=yes\nother=no\nlong=" + std::string(600, 'y') + "\n");
    // Returns 1 for an equal value and 0 for a different one, and for an absent key it returns its
    // fourth argument, 7 here.
    EXPECT_EQ(KLIBCFileCheckKeyValue(f, "enable", "yes", 7), 1);
    EXPECT_EQ(KLIBCFileCheckKeyValue(f, "other", "yes", 7), 0);
    EXPECT_EQ(KLIBCFileCheckKeyValue(f, "absent", "yes", 7), 7);
    EXPECT_EQ(KLIBCFileCheckKeyValue(f, "long", std::string(600, 'y').c_str(), 7), 0);  // 512 bytes at most
    // A missing file returns 0, not the 7 returned for an absent key.
    EXPECT_EQ(KLIBCFileCheckKeyValue((dir_ / "none").c_str(), "enable", "yes", 7), 0);
    // A null expected value also returns 0 but sets KLIB_ERR_INVALID_ARG.
    EXPECT_EQ(KLIBCFileCheckKeyValue(f, "enable", nullptr, 7), 0);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
}

// ---- Reading many keys ----

TEST_F(FileKv, GetKeysWithoutList) {
    // seps lists every character that separates a key from its value, and the pair marked "<skip>"
    // is left out of the expected count.
    struct Case {
        const char *content, *seps;
        std::vector<std::pair<const char *, const char *>> pairs;
    } cases[] = {
        {"a=1\nb = 2\n#c=3\n;d=4\n", "=", {{"a", "1"}, {"b", "2"}}},
        {"a=1\na=2\n", "=", {{"a", "2"}}},                    // later lines override
        {"a==1\n", "=", {{"a", "1"}}},                        // the whole run of separators
        {"a = = 1\n", "= ", {{"a", "1"}}},
        {"  a  1 \n", " ", {{"a", "1"}}},
        {"a=\nb\n= x\n", "=", {{"", "<skip>"}}},              // no rest, no key: skipped
        {"a:\"q q\"\n", ":", {{"a", "q q"}}},
        {"a=1=2\n", "=", {{"a", "1=2"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        HashOwner h;
        // A null list reads every key; n must equal the number of pairs stored.
        int n = KLIBCFileGetKeys(file(c.content), nullptr, &h.h, c.seps);
        int expected = 0;
        for (auto &[k, v] : c.pairs) {
            if (std::strcmp(v, "<skip>") == 0) continue;
            ++expected;
            EXPECT_EQ(h.get(k), v) << k;
        }
        EXPECT_EQ(n, expected);
    }
}

TEST_F(FileKv, GetKeysWithList) {
    const char *f = file("a=1\nb=2\na=3\nc=4\n");
    ListOwner keys;
    KLIBCSzListPush(&keys.l, "a");
    KLIBCSzListPush(&keys.l, "c");
    KLIBCSzListPush(&keys.l, "z");
    HashOwner h;
    // "a" appears twice and a listed key keeps its first value, while the listed "z" has no line;
    // the result is 2.
    EXPECT_EQ(KLIBCFileGetKeys(f, keys.l, &h.h, "="), 2);
    EXPECT_EQ(h.get("a"), "1");  // the first occurrence
    EXPECT_EQ(h.get("b"), "<absent>");
    EXPECT_EQ(h.get("c"), "4");
    EXPECT_EQ(keys.items(), (std::vector<std::string>{"a", "c", "z"}));  // the caller's list untouched

    // With one key listed, only its first line counts; other hash items stay.
    ListOwner one;
    KLIBCSzListPush(&one.l, "a");
    HashOwner h2;
    h2.set("keep", "me");
    // The result is 2 with one key listed and a hash that already holds "keep", which matches a
    // count of the hash's items after the call rather than a count of the keys read.
    EXPECT_EQ(KLIBCFileGetKeys(f, one.l, &h2.h, "="), 2);
    EXPECT_EQ(h2.get("a"), "1");

    ListOwner empty;  // an empty list means every key
    HashOwner h3;
    // With an empty list later lines override, so "a" ends up as "3".
    EXPECT_EQ(KLIBCFileGetKeys(f, empty.l, &h3.h, "="), 3);
    EXPECT_EQ(h3.get("a"), "3");
}

TEST_F(FileKv, GetPair) {
    HashOwner h;
    h.set("pre", "x");
    const char *f = file("a = 1\nb=\n#c=3\n=d\nplain\nq=\"v=w\"\n[sec]\n");
    // The hash starts with "pre"; the file's lines are spaced, empty-valued, commented, key-less,
    // '='-less, quoted and a section header.
    EXPECT_EQ(KLIBCFileGetPair(f, &h.h), 4);
    EXPECT_EQ(h.get("a"), "1");
    EXPECT_EQ(h.get("b"), "");  // 'key=' gives the empty value here
    EXPECT_EQ(h.get("#c"), "<absent>");
    EXPECT_EQ(h.get("q"), "v=w");
}

// ---- Lines ----

TEST_F(FileKv, LineMatch) {
    // Without PREFIX or SUFFIX the pattern may occur anywhere in the line; caseless matching folds
    // Unicode case fully, so "ß" matches "SS", and text that is not valid UTF-8 never matches
    // caselessly.
    struct Case {
        const char *line, *pattern;
        int flags, rc;
    } cases[] = {
        {"abc=1\n", "c=1", 0, 1},
        {"abc=1\n", "abc", KLIB_FILE_PREFIX, 1},
        {"abc=1\n", "bc", KLIB_FILE_PREFIX, 0},
        {"abc=1\n", "=1", KLIB_FILE_SUFFIX, 1},          // the newline is not part of the end
        {"abc=1", "=1", KLIB_FILE_SUFFIX, 1},
        {"abc=1\n", "1\n", KLIB_FILE_SUFFIX, 0},
        {"=1\n", "x=1", KLIB_FILE_SUFFIX, 0},            // shorter than the pattern
        {"", "", KLIB_FILE_SUFFIX, 1},
        {"#abc\n", "abc", 0, 0},                         // comments never match
        {";abc\n", ";", KLIB_FILE_PREFIX, 0},
        {"ABC\n", "abc", 0, 0},
        {"ABC\n", "abc", KLIB_FILE_CASELESS, 1},
        {"Straße\n", "STRASSE", KLIB_FILE_CASELESS, 1},
        {"élan\n", "ÉLAN", KLIB_FILE_CASELESS | KLIB_FILE_PREFIX, 1},
        {"x élan\n", "ÉLAN", KLIB_FILE_CASELESS | KLIB_FILE_SUFFIX, 1},
        {"abc\n", "b", KLIB_FILE_LAST | KLIB_FILE_AFTER, 1},  // the callers' flags do not matter
        {"bad \xff\n", "BAD", KLIB_FILE_CASELESS, 0},    // not UTF-8: no match
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.line << " / " << c.pattern << " / " << c.flags);
        EXPECT_EQ(KLIBCFileLineMatch(c.line, c.pattern, c.flags), c.rc);
    }
    KLIBCErrorSet(0);
    // A null pattern returns 0 and sets KLIB_ERR_INVALID_ARG; negative flags also return 0.
    EXPECT_EQ(KLIBCFileLineMatch("a", nullptr, 0), 0);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    EXPECT_EQ(KLIBCFileLineMatch("a", "a", -1), 0);
}

TEST_F(FileKv, LineKeyMatch) {
    struct Case {
        const char *line, *key;
        int rc;
    } cases[] = {
        {"key=v\n", "key", 1},  {" key =v\n", "key", 1}, {"=key=v", "key", 1},
        {"key\n", "key", 1},    {"#key=v\n", "#key", 0}, {"#key=v\n", "key", 0},
        {"keyx=v\n", "key", 0}, {"k=key\n", "key", 0},   {"\"key\"=1", "key", 1},
    };
    // A line matches when its key, after blanks, a leading '=' and quotes are stripped, equals the
    // key; a bare key without '=' matches, and a comment line never does.
    for (const Case &c : cases) EXPECT_EQ(KLIBCFileLineKeyMatch(c.line, c.key), c.rc) << c.line;
}

TEST_F(FileKv, GetLine) {
    const char *f = file("#server=old\nserver a\nclient\nserver b\nlast server");
    char buf[32];
    // The return is the line length without its newline plus the NUL, so "server a" gives 9; with
    // PREFIX, "last server" does not match.
    EXPECT_EQ(KLIBCFileGetLine(f, "server", buf, sizeof buf, KLIB_FILE_PREFIX), 9);
    EXPECT_STREQ(buf, "server a");
    EXPECT_EQ(KLIBCFileGetLine(f, "server", buf, sizeof buf, KLIB_FILE_PREFIX | KLIB_FILE_LAST), 9);
    EXPECT_STREQ(buf, "server b");
    // Without PREFIX the pattern may occur anywhere, so LAST picks "last server", which has no
    // newline.
    EXPECT_EQ(KLIBCFileGetLine(f, "server", buf, sizeof buf, KLIB_FILE_LAST), 12);
    EXPECT_STREQ(buf, "last server");
    EXPECT_EQ(KLIBCFileGetLine(f, "CLIENT", buf, sizeof buf, KLIB_FILE_CASELESS), 7);
    EXPECT_STREQ(buf, "client");
    EXPECT_EQ(KLIBCFileGetLine(f, "nothing", buf, sizeof buf, 0), 0);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_NOT_FOUND);
    std::memset(buf, '#', sizeof buf);
    // Six bytes are too few for "client" with its NUL, so the call fails and zeroes exactly those
    // six bytes.
    EXPECT_EQ(KLIBCFileGetLine(f, "client", buf, 6, 0), -1);  // "client" needs 7
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_BUF_TOO_SMALL);
    EXPECT_EQ(std::string(buf, 6), std::string(6, '\0'));  // zeroed
    EXPECT_EQ(buf[6], '#');
}

TEST_F(FileKv, ReadLines) {
    std::string longLine(2500, 'x');
    // The long line is 2500 bytes; the file also has an empty line and a last line without a
    // newline.
    const char *f = file("a\n\n" + longLine + "\nend");
    ListOwner l;
    KLIBCSzListPush(&l.l, "before");
    ASSERT_EQ(KLIBCFileReadLines(f, &l.l), 0);
    // Lines are appended after the existing "before"; the long line comes back in pieces of 1023,
    // 1023 and 454 bytes, and only the last piece keeps the newline.
    EXPECT_EQ(l.items(), (std::vector<std::string>{"before", "a\n", "\n", std::string(1023, 'x'),
                                                   std::string(1023, 'x'), std::string(454, 'x') + "\n",
                                                   "end"}));
}

TEST_F(FileKv, CheckFormat) {
    struct Case {
        const char *format;
        int rc;
    } cases[] = {
        {nullptr, 1},          {"%s=%s\n", 1},      {"%s=\"%s\"\n", 1}, {"\t%s=%s\n", 1},
        {"%s %s\n", 0},        {"%s=%s", 0},        {"=%s%s\n", 0},     {"%s\n=%s", 0},
        {"%s=%d\n", 0},        {"%s=%s%n\n", 0},    {"%s=%s %s\n", 0},  {"%s=%s 100%%\n", 1},
        {"%s=%s\n%", 0},       {"%-9s=%s\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format ? c.format : "(null)");
        KLIBCErrorSet(0);
        EXPECT_EQ(KLIBCFileCheckFormat(c.format), c.rc);
        // A passing format must leave the error code at the 0 it was cleared to.
        EXPECT_EQ(KLIBCErrorGet(), c.rc ? 0 : KLIB_ERR_BAD_LINE_FORMAT);
    }
}

// ---- Rewrites: each case a small file and its exact bytes afterwards ----

struct RewriteCase {
    const char *name;
    std::string before;
    std::function<int(const char *)> op;
    int rc;
    std::string after;
    // Checked only for cases where rc <= 0.
    int code = 0;  // the error code expected when rc <= 0
};

class FileRewrite : public FileKv {
protected:
    // For each case: write before, run the rewrite, then check the return, the exact bytes, the
    // error code on failure and that no file was left beside the target.
    void run(const std::vector<RewriteCase> &cases) {
        for (const RewriteCase &c : cases) {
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
    // Files in the directory besides the test file.
    int others() const {
        // Counts directory entries other than the test file, so a temporary left behind by a
        // rewrite shows up as a nonzero count.
        int n = 0;
        for (auto &e : std::filesystem::directory_iterator(dir_.path()))
            if (e.path() != path_) ++n;
        return n;
    }
};

auto set_kv(const char *k, const char *v, const char *fmt = nullptr) {
    // Captures the pointers by value; the callers pass string literals or strings that outlive
    // run().
    return [=](const char *f) { return KLIBCFileSetKeyValue(f, k, v, fmt); };
}

TEST_F(FileRewrite, SetKeyValue) {
    // The first key line is replaced and later ones are dropped, a missing key is appended with a
    // newline added to an unterminated last line, and a key or value holding a newline, which
    // would write an extra line such as "admin=yes", is refused.
    run({
        {"replaces in place", "a=1\nkey=old\nb=2\n", set_kv("key", "new"), 1, "a=1\nkey=new\nb=2\n"},
        {"keeps the first position, drops later lines", "key=1\na=1\n key = 2\nb=2\nkey=3",
         set_kv("key", "n"), 1, "key=n\na=1\nb=2\n"},
        {"appends", "a=1\n", set_kv("key", "v"), 1, "a=1\nkey=v\n"},
        {"appends after a newline it adds", "a=1", set_kv("key", "v"), 1, "a=1\nkey=v\n"},
        {"empty file", "", set_kv("key", "v"), 1, "key=v\n"},
        {"quoted format", "unique=\"old\"\n", set_kv("unique", "kest_x86", KLIB_FILE_FMT_QUOTED), 1,
         "unique=\"kest_x86\"\n"},
        {"tabbed format", "x=1\n", set_kv("k", "v", KLIB_FILE_FMT_TABBED), 1, "x=1\n\tk=v\n"},
        {"comments are not keys", "#key=c\n;key=d\n", set_kv("key", "v"), 1, "#key=c\n;key=d\nkey=v\n"},
        {"a line without '=' is a key", "key\n", set_kv("key", "v"), 1, "key=v\n"},
        {"other lines kept byte for byte", "  a = \"1\"  \r\n\n[s]\nkey=1\n", set_kv("key", "2"), 1,
         "  a = \"1\"  \r\n\n[s]\nkey=2\n"},
        {"NUL bytes survive", std::string("a=\0x\nkey=1\n", 11), set_kv("key", "2"), 1,
         std::string("a=\0x\nkey=2\n", 11)},
        {"bad format", "a=1\n", set_kv("k", "v", "%s:%s\n"), -1, "a=1\n", KLIB_ERR_BAD_LINE_FORMAT},
        {"newline in value refused", "a=1\n", set_kv("k", "v\nadmin=yes"), -1, "a=1\n",
         KLIB_ERR_INVALID_ARG},
        {"newline in key refused", "a=1\n", set_kv("k\nx", "v"), -1, "a=1\n", KLIB_ERR_INVALID_ARG},
        {"empty key refused", "a=1\n\n\n", set_kv("", "v"), -1, "a=1\n\n\n", KLIB_ERR_INVALID_ARG},
    });
}

TEST_F(FileRewrite, SetKeyValueLongLines) {
    std::string pad(100000, 'p');
    // 100000-byte lines on both sides of the key, the last without a newline, must be copied
    // unchanged.
    run({{"long lines copied whole", "a=" + pad + "\nkey=1\nb=" + pad, set_kv("key", pad.c_str()), 1,
          "a=" + pad + "\nkey=" + pad + "\nb=" + pad}});
}

TEST_F(FileRewrite, SetKeyValueReadsBack) {
    // What is written reads back, first and last, whatever else the file holds.
    const char *f = file("key=a\n#key=b\nkey = c\nx=key\n");
    // The quoted format writes key="new value"; "#key=b" is a comment and "x=key" has the key x,
    // so after the rewrite one "key" line remains.
    ASSERT_EQ(KLIBCFileSetKeyValue(f, "key", "new value", KLIB_FILE_FMT_QUOTED), 1);
    char buf[32];
    // 10 is "new value" plus its NUL, and the same answer comes back with LAST because the later
    // "key = c" line was dropped.
    EXPECT_EQ(KLIBCFileGetKeyValue(f, "key", buf, sizeof buf, 0), 10);
    EXPECT_STREQ(buf, "new value");
    EXPECT_EQ(KLIBCFileGetKeyValue(f, "key", buf, sizeof buf, KLIB_FILE_LAST), 10);
    EXPECT_STREQ(buf, "new value");
}

TEST_F(FileRewrite, RemoveKey) {
    auto rm = [](const char *k) { return [=](const char *f) { return KLIBCFileRemoveKey(f, k); }; };
    // The return counts removed lines: "key=1", " key =2" and the bare final "key" give 3, while
    // the comment and "keys" stay.
    run({
        {"every line of the key", "key=1\na=1\n key =2\n#key=3\nkeys=4\nkey", rm("key"), 3,
         "a=1\n#key=3\nkeys=4\n"},
        {"none", "a=1\n#key=1\n", rm("key"), 0, "a=1\n#key=1\n", KLIB_ERR_NOT_FOUND},
        {"the last line without newline", "a=1\nkey=2", rm("key"), 1, "a=1\n"},
        {"empty key refused", "a=1\n\n", rm(""), -1, "a=1\n\n", KLIB_ERR_INVALID_ARG},
    });
    KLIBCErrorSet(0);
    // A missing file is an open failure, and RemoveKey does not create it.
    EXPECT_EQ(KLIBCFileRemoveKey((dir_ / "missing").c_str(), "key"), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OPEN_FAILED);  // every failure sets a code
    EXPECT_FALSE(file_exists(dir_ / "missing"));
}

// Builds the two hashes, runs KLIBCFileSetKeys and checks that every key
// acted on has left its hash.
struct SetKeysCase {
    const char *name;
    std::string before;
    std::vector<std::pair<const char *, const char *>> set;
    std::vector<const char *> remove;
    const char *format;
    int rc;
    std::string after;
    // The keys expected to remain in each hash after the call, since every key acted on is taken
    // out of its hash.
    std::vector<std::string> setLeft, removeLeft;
};

TEST_F(FileRewrite, SetKeys) {
    // Cases run in order with fresh hashes; rc counts the keys acted on, so the first case's 4 is
    // b replaced, c removed, and y and z appended.
    const SetKeysCase cases[] = {
        {"replace, remove, append in slot order",
         "a=1\nb=2\nc=3\n",
         {{"b", "B"}, {"z", "Z"}, {"y", "Y"}},
         {"c"},
         nullptr,
         4,
         "a=1\nb=B\ny=Y\nz=Z\n",  // 'y' (121 % 31 = 28) before 'z' (29)
         {},
         {}},
        {"each key acts on its first line only",
         "b=1\nb=2\nc=1\nc=2\n",
         {{"b", "B"}},
         {"c"},
         nullptr,
         2,
         "b=B\nb=2\nc=2\n",
         {},
         {}},
        {"comments after blanks count here; blank lines stay",
         "  #b=1\n\n ;c=1\nb = 2\n",
         {{"b", "B"}},
         {"c"},
         KLIB_FILE_FMT_QUOTED,
         1,
         "  #b=1\n\n ;c=1\nb=\"B\"\n",
         {},
         {"c"}},
        {"remove wins over set",
         "k=1\n",
         {{"k", "K"}},
         {"k"},
         nullptr,
         2,
         "k=K\n",  // the line goes, then k is appended as a key without a line
         {},
         {}},
        {"appended after a newline it adds",
         "a=1",
         {{"n", "v"}},
         {},
         nullptr,
         1,
         "a=1\nn=v\n",
         {},
         {}},
        {"empty keys are not appended",
         "a=1\n",
         {{"", "x"}},
         {},
         nullptr,
         0,
         "a=1\n",
         {""},
         {}},
    };
    for (const SetKeysCase &c : cases) {
        SCOPED_TRACE(c.name);
        HashOwner set, remove;
        for (auto &[k, v] : c.set) set.set(k, v);
        for (const char *k : c.remove) remove.set(k, "");
        // A case with nothing to remove passes a null remove hash, which covers the null argument.
        EXPECT_EQ(KLIBCFileSetKeys(file(c.before), set.h, c.remove.empty() ? nullptr : remove.h, c.format),
                  c.rc);
        EXPECT_EQ(contents(), c.after);
        // Walks every bucket and collects the slots that still hold a key.
        auto left = [](KLIB_SZ_HASH *h) {
            std::vector<std::string> v;
            for (int i = 0; i < h->nBuckets; ++i)
                if (h->slots[i].key) v.emplace_back(h->slots[i].key);
            return v;
        };
        EXPECT_EQ(left(set.h), c.setLeft);
        EXPECT_EQ(left(remove.h), c.removeLeft);
        EXPECT_EQ(others(), 0);
    }
}

TEST_F(FileRewrite, SetKeysRefusals) {
    HashOwner set;
    // The value holds a newline followed by a "b=c" line, so the whole call must be refused.
    set.set("k", "a\nb=c");
    const char *f = file("x=1\n");
    EXPECT_EQ(KLIBCFileSetKeys(f, set.h, nullptr, nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    // The refused call must leave the set hash as it was.
    EXPECT_EQ(set.get("k"), "a\nb=c");  // nothing consumed
    HashOwner ok;
    ok.set("k", "v");
    // A format with %d is refused even though the key and value are fine, and a null set hash is
    // refused as well; the file's bytes stay the same throughout.
    EXPECT_EQ(KLIBCFileSetKeys(f, ok.h, nullptr, "%s=%d\n"), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_BAD_LINE_FORMAT);
    EXPECT_EQ(KLIBCFileSetKeys(f, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(contents(), "x=1\n");
}

// A key that no reader gives back as itself would be appended anew on every
// write (" k" even writes lines read as "k"): each writer that takes a key
// refuses it before touching the file.
TEST_F(FileRewrite, KeysNoReaderGivesBackAreRefused) {
    // k appears at the top level and inside [s], so both the key writers and the section writer
    // have a line to act on.
    const std::string conf = "a=1\nk=2\n[s]\nk=3\n";
    using Writer = std::function<int(const char *, const char *)>;
    const std::pair<const char *, Writer> writers[] = {
        {"SetKeyValue", [](const char *f, const char *k) { return KLIBCFileSetKeyValue(f, k, "v", nullptr); }},
        {"SetKeys",
         [](const char *f, const char *k) {
             HashOwner set{{k, "v"}, {"b", "2"}};
             return KLIBCFileSetKeys(f, set.h, nullptr, nullptr);
         }},
        {"SetSectionValue",
         [](const char *f, const char *k) { return KLIBCFileSetSectionValue(f, "s", k, "v", "%s=%s\n"); }},
    };
    // Each bad key holds an '=', a blank or carriage return at an edge or a CR inside, a leading
    // comment marker or surrounding quotes, so no reader would return it as written.
    const char *bad[] = {"k=2", "=k", " k", "k ", "\tk", "k\t", "#c", ";c", "c\r", "\rc", "a\rb", "\"k\""};
    for (const auto &[name, write] : writers) {
        for (const char *key : bad) {
            SCOPED_TRACE(std::string(name) + " key [" + key + "]");
            const char *f = file(conf);
            // The modification time is set to a fixed past second, so any rewrite would show even
            // if it wrote identical bytes.
            const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, f, old, 0), 0);
            KLIBCErrorSet(0);
            EXPECT_EQ(write(f, key), -1);
            EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
            EXPECT_EQ(contents(), conf);
            struct stat st;
            ASSERT_EQ(::stat(f, &st), 0);
            EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
            EXPECT_EQ(others(), 0);
        }
        // Keys that only look alike are written and read back.
        for (const char *key : {"k#", "k;", "a b", "k\"", "\"k", "k-\t-x"}) {
            SCOPED_TRACE(std::string(name) + " key [" + key + "]");
            const char *f = file(conf);
            // Any negative return is folded to -1 so that a failure prints the error code in hex.
            ASSERT_EQ(write(f, key) < 0 ? -1 : 0, 0) << std::hex << KLIBCErrorGet();
            char v[16] = "";
            // GetSectionValue returns 0 on success here, while GetKeyValue returns the value
            // length plus its NUL, 2 for "v".
            if (std::strcmp(name, "SetSectionValue") == 0)
                EXPECT_EQ(KLIBCFileGetSectionValue(f, "s", key, v, sizeof v), 0);
            else
                EXPECT_EQ(KLIBCFileGetKeyValue(f, key, v, sizeof v, 0), 2);
            EXPECT_STREQ(v, "v");
            // Written again, the key keeps its one line.
            const std::string once = contents();
            // Writing the same key a second time must replace its line, not append another.
            ASSERT_GE(write(f, key), 0);
            EXPECT_EQ(contents(), once);
        }
    }
}

// A key no line can have removes nothing: RemoveKey takes it and says so.
TEST_F(FileRewrite, RemoveKeyOfAKeyNoLineHasLeavesTheFile) {
    const std::string conf = "k=1\n k=2\n#c=3\nc\r=4\n\"k\"=5\n";
    // Each key resembles a line in conf, but no line can have it as its key, so the call returns 0
    // with KLIB_ERR_NOT_FOUND and leaves both the bytes and the modification time alone.
    for (const char *key : {"k=1", " k", "#c", "c\r", "\"k\""}) {
        SCOPED_TRACE(std::string("key [") + key + "]");
        const char *f = file(conf);
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, f, old, 0), 0);
        KLIBCErrorSet(0);
        EXPECT_EQ(KLIBCFileRemoveKey(f, key), 0);
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_NOT_FOUND);
        EXPECT_EQ(contents(), conf);
        struct stat st;
        ASSERT_EQ(::stat(f, &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
        EXPECT_EQ(others(), 0);
    }
}

auto set_line(const char *pattern, const char *line, int flags) {
    // Captures pattern and line by value; a null line asks for the matched line to be deleted.
    return [=](const char *f) { return KLIBCFileSetLine(f, pattern, line, flags); };
}
auto add_line(const char *pattern, const char *line, int flags) {
    return [=](const char *f) { return KLIBCFileAddLine(f, pattern, line, flags); };
}

TEST_F(FileRewrite, SetLine) {
    const std::string tab = "0 1 * * * root job\n#0 2 * * * root job\n0 3 * * * root job\n";
    // The flags choose the first or last match, a prefix or suffix match, and caseless matching; a
    // commented line never matches.
    run({
        {"first match", tab, set_line("job", "new", 0), 1, "new\n#0 2 * * * root job\n0 3 * * * root job\n"},
        {"last match", tab, set_line("job", "new", KLIB_FILE_LAST), 1,
         "0 1 * * * root job\n#0 2 * * * root job\nnew\n"},
        {"delete", tab, set_line("0 3", nullptr, KLIB_FILE_PREFIX), 1,
         "0 1 * * * root job\n#0 2 * * * root job\n"},
        {"suffix on a last line without newline", "a\nb end", set_line("end", "c", KLIB_FILE_SUFFIX), 1,
         "a\nc\n"},
        {"caseless", "Mixed Case\n", set_line("mixed", "x", KLIB_FILE_CASELESS | KLIB_FILE_PREFIX), 1, "x\n"},
        {"no match", tab, set_line("nothing", "new", 0), 0, tab, KLIB_ERR_NOT_FOUND},
        {"comments never match", "#job\n", set_line("job", "new", 0), 0, "#job\n", KLIB_ERR_NOT_FOUND},
    });
}

TEST_F(FileRewrite, AddLine) {
    const std::string f3 = "a\nb\nb2\nc\n";
    // With a null pattern, flags 0 inserts at the top and AFTER appends at the end; with a
    // pattern, the line goes before or after the first or last match, and an unterminated last
    // line gets its newline first.
    run({
        {"first line without pattern", f3, add_line(nullptr, "new", 0), 1, "new\n" + f3},
        {"before the first match", f3, add_line("b", "new", 0), 1, "a\nnew\nb\nb2\nc\n"},
        {"before the last match", f3, add_line("b", "new", KLIB_FILE_LAST), 1, "a\nb\nnew\nb2\nc\n"},
        {"after the first match", f3, add_line("b", "new", KLIB_FILE_AFTER), 1, "a\nb\nnew\nb2\nc\n"},
        {"after the last match", f3, add_line("b", "new", KLIB_FILE_AFTER | KLIB_FILE_LAST), 1,
         "a\nb\nb2\nnew\nc\n"},
        {"after the last line", f3, add_line("c", "new", KLIB_FILE_AFTER), 1, f3 + "new\n"},
        {"after a last line without newline", "a\nc", add_line("c", "new", KLIB_FILE_AFTER), 1, "a\nc\nnew\n"},
        {"appended in place", f3, add_line(nullptr, "new", KLIB_FILE_AFTER), 1, f3 + "new\n"},
        {"appended in place after a newline it adds", "a\nc", add_line(nullptr, "new", KLIB_FILE_AFTER), 1,
         "a\nc\nnew\n"},
        {"appended in place to an empty file", "", add_line(nullptr, "new", KLIB_FILE_AFTER), 1, "new\n"},
        {"prefix match", f3, add_line("b2", "new", KLIB_FILE_PREFIX | KLIB_FILE_AFTER), 1,
         "a\nb\nb2\nnew\nc\n"},
        {"no match", f3, add_line("zz", "new", 0), 0, f3, KLIB_ERR_NOT_FOUND},
    });
}

TEST_F(FileKv, MissingFiles) {
    struct Case {
        const char *name;
        std::function<int(const char *)> op;
        int rc;
        const char *created;  // null: not created
        mode_t mode;
    } cases[] = {
        {"SetKeyValue", set_kv("k", "v"), 1, "k=v\n", 0666},
        {"SetLine", set_line("x", "line", 0), 1, "line\n", 0666},
        {"SetLine delete", set_line("x", nullptr, 0), 1, "", 0666},
        {"AddLine", add_line("x", "line", 0), 1, "line\n", 0666},
        {"AddLine append", add_line(nullptr, "line", KLIB_FILE_AFTER), 1, "line\n", 0666},
        {"SetKeys", [](const char *f) {
             HashOwner h;
             h.set("k", "v");
             return KLIBCFileSetKeys(f, h.h, nullptr, nullptr);
         }, 1, "k=v\n", 0644},
        {"RemoveKey", [](const char *f) { return KLIBCFileRemoveKey(f, "k"); }, -1, nullptr, 0},
    };
    // Fixes the umask at 022 so the expected modes are known: 0666 & ~022 and 0644 & ~022 both
    // give 0644.
    mode_t old = ::umask(022);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = dir_ / (std::string("new-") + c.name);
        // Writers create the missing file, even when deleting a line, which leaves it empty;
        // RemoveKey fails and creates nothing.
        EXPECT_EQ(c.op(p.c_str()), c.rc);
        if (!c.created) {
            EXPECT_FALSE(file_exists(p));
            continue;
        }
        EXPECT_EQ(read_file(p), c.created);
        struct stat st;
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        // Masking with 07777 keeps only the permission and special bits of st_mode.
        EXPECT_EQ(st.st_mode & 07777, c.mode & ~mode_t{022});
    }
    ::umask(old);
    // A missing directory: nothing to open, nothing to create.
    std::string deep = dir_ / "no/such/dir/file.conf";
    // Missing parent directories are not created, so the open fails.
    EXPECT_EQ(KLIBCFileSetKeyValue(deep.c_str(), "k", "v", nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OPEN_FAILED);
}

TEST_F(FileKv, DirectoryIsRefused) {
    HashOwner h;
    h.set("k", "v");
    const char *d = dir_.path().c_str();
    // Each writer refuses the directory with KLIB_ERR_OPEN_FAILED.
    EXPECT_EQ(KLIBCFileSetKeyValue(d, "k", "v", nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OPEN_FAILED);
    EXPECT_EQ(KLIBCFileSetKeys(d, h.h, nullptr, nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OPEN_FAILED);
    EXPECT_EQ(KLIBCFileAddLine(d, nullptr, "x", KLIB_FILE_AFTER), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OPEN_FAILED);
    // The directory stays empty, so no temporary was left behind by any of the refused writes.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

}  // namespace
