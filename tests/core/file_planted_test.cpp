// What outside input can leave under a configuration file's name: a FIFO, a
// socket, a device or a link to one. Every reader and rewriter refuses such
// a thing at once, with its open-failure code, and leaves it as it was;
// /proc's files, whose size reads 0, are regular and read to their end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core_fixture.hpp"
#include "kestcore.h"
#include "kestrun.hpp"
#include "owners.hpp"
#include "testsupport.hpp"

using kest::testing::HashOwner;
using kest::testing::ListOwner;
using kest::testing::read_file;
using kest::testing::TempDir;

namespace {

// The error state a call starts with, so that a call that sets no code shows.
constexpr int kUntouched = 0x7E00;

struct Outcome {
    int rc;
    int code;
};

// Runs call in a child and gives its result and error code, or nothing when
// it had not returned within the limit (the child is then killed): a reader
// that blocks fails its case instead of hanging the suite.
std::optional<Outcome> bounded(const std::function<int()> &call) {
    void *mem = ::mmap(nullptr, sizeof(Outcome), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return std::nullopt;
    auto *shared = static_cast<Outcome *>(mem);
    *shared = {-99, -99};
    kest::Child child = kest::spawn(kest::Call{[&] {
        KLIBCErrorSet(kUntouched);
        const int rc = call();
        *shared = {rc, KLIBCErrorGet()};
        return 0;
    }});
    std::optional<Outcome> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        if (std::optional<kest::Result> r = child.try_wait()) {
            if (r->exited() && r->exit_code() == 0) out = *shared;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            child.kill(SIGKILL);
            child.wait();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::munmap(mem, sizeof(Outcome));
    return out;
}

// What a directory holds, as lstat and readlink see it, to tell that nothing
// was made, replaced or touched.
std::map<std::string, std::string> listing(const std::string &dir) {
    std::map<std::string, std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        struct stat st {};
        const std::string p = e.path().string();
        if (::lstat(p.c_str(), &st) != 0) continue;
        std::string desc = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISLNK(st.st_mode)) desc += " -> " + std::filesystem::read_symlink(e.path()).string();
        out[e.path().filename().string()] = desc;
    }
    return out;
}

struct Op {
    const char *name;
    bool writes;
    std::function<int(const char *)> call;
    int code = KLIB_ERR_OPEN_FAILED;  // the code of a refusal
};

std::vector<Op> operations() {
    return {
        {"GetKeyValue", false, [](const char *p) { char v[64]; return KLIBCFileGetKeyValue(p, "k", v, sizeof v, 0); }},
        {"GetKeys", false, [](const char *p) { HashOwner h; return KLIBCFileGetKeys(p, nullptr, &h.h, "="); }},
        {"GetPair", false, [](const char *p) { HashOwner h; return KLIBCFileGetPair(p, &h.h); }},
        {"GetLine", false, [](const char *p) { char v[64]; return KLIBCFileGetLine(p, "k", v, sizeof v, 0); }},
        {"ReadLines", false, [](const char *p) { ListOwner l; return KLIBCFileReadLines(p, &l.l); }},
        {"EnumSection", false, [](const char *p) { ListOwner l; return KLIBCFileEnumSection(p, &l.l); }},
        {"GetSection", false, [](const char *p) { HashOwner h; return KLIBCFileGetSection(p, "s", &h.h); }},
        // Its rule: a section that cannot be read is an absent one.
        {"GetSectionValue", false,
         [](const char *p) { char v[64]; return KLIBCFileGetSectionValue(p, "s", "k", v, sizeof v); },
         KLIB_ERR_SECTION_EMPTY},
        {"SetKeyValue", true, [](const char *p) { return KLIBCFileSetKeyValue(p, "k", "v", nullptr); }},
        {"SetKeys", true, [](const char *p) { HashOwner h{{"k", "v"}}; return KLIBCFileSetKeys(p, h.h, nullptr, nullptr); }},
        {"RemoveKey", true, [](const char *p) { return KLIBCFileRemoveKey(p, "k"); }},
        {"SetLine", true, [](const char *p) { return KLIBCFileSetLine(p, "k", "k=v", 0); }},
        {"AddLine first", true, [](const char *p) { return KLIBCFileAddLine(p, nullptr, "k=v", 0); }},
        {"AddLine append", true, [](const char *p) { return KLIBCFileAddLine(p, nullptr, "k=v", KLIB_FILE_AFTER); }},
        {"AddSection", true, [](const char *p) { HashOwner h{{"k", "v"}}; return KLIBCFileAddSection(p, "s", h.h, nullptr); }},
        {"SetSection", true, [](const char *p) { HashOwner h{{"k", "v"}}; return KLIBCFileSetSection(p, "s", nullptr, h.h, nullptr); }},
        {"RemoveSection", true, [](const char *p) { return KLIBCFileRemoveSection(p, "s"); }},
        {"SetSectionValue", true, [](const char *p) { return KLIBCFileSetSectionValue(p, "s", "k", "v", "%s=%s\n"); }},
    };
}

class PlantedFile : public kest::core::test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0666), 0);
        ASSERT_EQ(::symlink("fifo", (dir_ / "fifo-link").c_str()), 0);
        ASSERT_EQ(::symlink("/dev/zero", (dir_ / "zero-link").c_str()), 0);
        ASSERT_EQ(::symlink("/dev/null", (dir_ / "null-link").c_str()), 0);
        sock_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(sock_, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string sp = dir_ / "socket";
        ASSERT_LT(sp.size(), sizeof addr.sun_path);
        std::strcpy(addr.sun_path, sp.c_str());
        ASSERT_EQ(::bind(sock_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(sock_, 1), 0);
    }
    void TearDown() override {
        if (sock_ >= 0) ::close(sock_);
        CoreTest::TearDown();
    }

    TempDir dir_;
    int sock_ = -1;
};

TEST_F(PlantedFile, EveryReaderAndRewriterRefusesAtOnceAndLeavesItAsItWas) {
    struct Thing {
        std::string path;
        bool writable;        // safe to hand to the rewriters (inside the test's directory)
        bool opens;           // open(2) takes it; a socket's open fails (ENXIO)
    } things[] = {
        {dir_ / "fifo", true, true},
        {dir_ / "fifo-link", true, true},
        {dir_ / "zero-link", true, true},
        {dir_ / "null-link", true, true},
        {dir_ / "socket", true, false},
        {"/dev/zero", false, true},
        {"/dev/null", false, true},
    };
    const auto before = listing(dir_.path());
    for (const Thing &t : things) {
        for (const Op &op : operations()) {
            if (op.writes && !t.writable) continue;
            SCOPED_TRACE(op.name + std::string(" on ") + t.path);
            const std::optional<Outcome> out = bounded([&] { return op.call(t.path.c_str()); });
            ASSERT_TRUE(out.has_value()) << "did not return";
            EXPECT_EQ(out->rc, -1);
            // Every failure sets its code, RemoveKey's on a file it cannot open too.
            EXPECT_EQ(out->code, op.code) << std::hex << out->code;
            EXPECT_EQ(listing(dir_.path()), before);
        }
    }
}

// A sparse file far past the bound (what a share's user can make in no
// time) is refused before anything is read: no reader or rewriter holds a
// terabyte in memory or reads it to its end, and the file stays.
TEST_F(PlantedFile, AFileLargerThanTheBoundIsRefusedUnread) {
    const std::string path = dir_ / "sparse.conf";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 40), 0);
    ::close(fd);
    for (const Op &op : operations()) {
        SCOPED_TRACE(op.name);
        const auto before = listing(dir_.path());
        const std::optional<Outcome> out = bounded([&] { return op.call(path.c_str()); });
        ASSERT_TRUE(out.has_value()) << "did not return";
        // An append reads nothing of the file: it has no bound to keep.
        if (std::strcmp(op.name, "AddLine append") == 0) continue;
        EXPECT_EQ(out->rc, -1);
        if (!op.writes) {
            EXPECT_EQ(out->code, op.code == KLIB_ERR_OPEN_FAILED ? KLIB_ERR_READ_FAILED : op.code) << std::hex << out->code;
        }
        EXPECT_EQ(listing(dir_.path()), before);
    }
}

// A link to a regular file is followed, as it always was.
TEST_F(PlantedFile, LinkToARegularFileIsReadAndRewrittenThroughIt) {
    kest::testing::write_file(dir_ / "real.conf", "k=old\n");
    const std::string link = dir_ / "link.conf";
    ASSERT_EQ(::symlink("real.conf", link.c_str()), 0);
    char v[64];
    EXPECT_EQ(KLIBCFileGetKeyValue(link.c_str(), "k", v, sizeof v, 0), 4);
    EXPECT_STREQ(v, "old");
    EXPECT_EQ(KLIBCFileAddLine(link.c_str(), nullptr, "x=1", KLIB_FILE_AFTER), 1);
    EXPECT_EQ(read_file(dir_ / "real.conf"), "k=old\nx=1\n");
    EXPECT_EQ(KLIBCFileSetKeyValue(link.c_str(), "k", "new", nullptr), 1);
    EXPECT_EQ(read_file(link), "k=new\nx=1\n");
}

// /proc's files report size 0 and arrive in pieces: all of them is read.
TEST_F(PlantedFile, ProcFileIsReadToItsEnd) {
    const char *proc = "/proc/cpuinfo";
    std::vector<std::string> lines;
    std::string last_processor;
    {
        std::ifstream in(proc);
        for (std::string l; std::getline(in, l);) {
            lines.push_back(l + "\n");
            if (l.compare(0, 9, "processor") == 0) last_processor = l;
        }
    }
    std::size_t bytes = 0;
    for (const auto &l : lines) bytes += l.size();
    ASSERT_GT(bytes, 4096u) << "needs a /proc file longer than one read";
    ASSERT_FALSE(last_processor.empty());

    ListOwner l;
    ASSERT_EQ(KLIBCFileReadLines(proc, &l.l), 0);
    EXPECT_EQ(l.items().size(), lines.size());
    char line[256];
    ASSERT_GT(KLIBCFileGetLine(proc, "processor", line, sizeof line, KLIB_FILE_PREFIX | KLIB_FILE_LAST), 0);
    EXPECT_EQ(line, last_processor);

    // A rewrite through a link to it copies all of it, then the new key.
    const std::string link = dir_ / "proc-link";
    ASSERT_EQ(::symlink(proc, link.c_str()), 0);
    ASSERT_EQ(KLIBCFileSetKeyValue(link.c_str(), "k", "v", nullptr), 1);
    const std::string written = read_file(link);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), static_cast<long>(lines.size()) + 1);
    EXPECT_EQ(written.substr(written.size() - 4), "k=v\n");
    EXPECT_NE(written.find(last_processor + "\n"), std::string::npos);
}

}  // namespace

namespace {

// Pid files may sit in /tmp too. Reading one never waits and takes only a
// regular file; writing one never waits for a FIFO's reader (a device is
// still written: a pid that cannot reach it fails as a write).
TEST_F(PlantedFile, PidFilesNeverWait) {
    struct Case {
        std::string path;
        bool write;
    } cases[] = {
        {dir_ / "fifo", false},      {dir_ / "fifo-link", false}, {dir_ / "zero-link", false},
        {dir_ / "null-link", false}, {dir_ / "socket", false},    {dir_ / "fifo", true},
        {dir_ / "fifo-link", true},  {dir_ / "socket", true},
    };
    const auto before = listing(dir_.path());
    for (const Case &c : cases) {
        SCOPED_TRACE((c.write ? "write " : "read ") + c.path);
        const std::optional<Outcome> out = bounded(
            [&] { return c.write ? KLIBCProcPidFileWrite(c.path.c_str()) : KLIBCProcPidFileRead(c.path.c_str()); });
        ASSERT_TRUE(out.has_value()) << "did not return";
        EXPECT_EQ(out->rc, -1);
        EXPECT_EQ(out->code, KLIB_ERR_OPEN_FAILED) << std::hex << out->code;
        EXPECT_EQ(listing(dir_.path()), before);
    }
}

}  // namespace
