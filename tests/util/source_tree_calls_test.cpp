// One mechanism each: child programs start in util/run.cpp alone (anywhere
// else in the libraries, the scheduler's programs, the updater and the
// platform code, a call of system(), popen(), an exec function or
// posix_spawn is a second runner), only the diagnostics call syslog or spell
// a log prefix, the toolkit includes nothing but its own headers, fixed
// names under /tmp are read only through the toolkit's shared-file helpers,
// and root's temporaries there are named the toolkit's way, not from the pid.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "source_tree.hpp"

namespace fs = std::filesystem;
using namespace kest::testing::source_tree;

namespace {

// "line: code" of every call that starts a program.
std::vector<std::string> process_calls(const std::string &text) {
    static const std::regex call(
        R"((^|[^A-Za-z0-9_])(system\s*\(|popen\s*\(|f?exec(l|lp|le|v|vp|ve|vpe|veat)\s*\(|posix_spawn))");
    std::vector<std::string> found;
    std::istringstream lines(code_only(text));
    int n = 0;
    for (std::string line; std::getline(lines, line);) {
        ++n;
        if (std::regex_search(line, call)) found.push_back(std::to_string(n) + ": " + line);
    }
    return found;
}

// "path:line" of every line of text that holds needle.
void find_text(const fs::path &rel, const std::string &text, const std::string &needle,
               std::vector<std::string> &found) {
    std::istringstream lines(text);
    int n = 0;
    for (std::string line; std::getline(lines, line);) {
        ++n;
        if (line.find(needle) != std::string::npos) found.push_back(rel.string() + ":" + std::to_string(n));
    }
}

// The names a text gives to paths under /tmp: `#define NAME "/tmp/..."` and
// `constexpr char NAME[] = "/tmp/..."` (a mkstemp template in a local array
// is no fixed name).
void tmp_names(const std::string &text, std::set<std::string> &names) {
    static const std::regex defined(R"re(#\s*define\s+([A-Za-z_][A-Za-z0-9_]*)\s+"/tmp/)re");
    static const std::regex constant(
        R"re(constexpr\s+(const\s+)?char\s+([A-Za-z_][A-Za-z0-9_]*)\s*\[\s*\]\s*=\s*"/tmp/)re");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"/tmp/") == std::string::npos) continue;
        std::smatch m;
        if (std::regex_search(line, m, defined)) names.insert(m[1]);
        if (std::regex_search(line, m, constant)) names.insert(m[2]);
    }
}

// "line: text" of every line that opens a fixed name under /tmp for reading
// by itself: an open-family call in the code, with a "/tmp/ literal or one
// of names among its words, and no sign of an exclusive create or a write.
std::vector<std::string> tmp_reads(const std::string &text, const std::set<std::string> &names) {
    static const std::regex call(
        R"re((^|[^A-Za-z0-9_])(fopen|freopen|open|open64|openat|opendir|xmlReadFile)\s*\(|ifstream\s*[A-Za-z_(])re");
    static const std::regex write(R"re(O_CREAT|O_WRONLY|O_RDWR|"[wa]|"r\+)re");
    static const std::regex word(R"re([A-Za-z_][A-Za-z0-9_]*)re");
    std::vector<std::string> found;
    std::istringstream raw(text), code(code_only(text));
    int n = 0;
    for (std::string line, code_line; std::getline(raw, line) && std::getline(code, code_line);) {
        ++n;
        if (code_line.find("open") == std::string::npos && code_line.find("ifstream") == std::string::npos &&
            code_line.find("xmlReadFile") == std::string::npos)
            continue;
        if (!std::regex_search(code_line, call) || std::regex_search(line, write)) continue;
        bool named = line.find("\"/tmp/") != std::string::npos;
        for (std::sregex_iterator it(code_line.begin(), code_line.end(), word), end; !named && it != end; ++it)
            named = names.count(it->str()) != 0;
        if (named) found.push_back(std::to_string(n) + ": " + line);
    }
    return found;
}

// "line: text" of every line that builds a string from the process id (a
// getpid() inside a snprintf, to_string or format call): a name of that
// kind is one anybody can take first where everybody may make names.
std::vector<std::string> pid_names(const std::string &text) {
    static const std::regex build(R"re((^|[^A-Za-z0-9_])(snprintf|to_string|format)\s*\()re");
    std::vector<std::string> found;
    std::istringstream raw(text), code(code_only(text));
    int n = 0;
    for (std::string line, code_line; std::getline(raw, line) && std::getline(code, code_line);) {
        ++n;
        if (code_line.find("getpid") == std::string::npos || !std::regex_search(code_line, build)) continue;
        found.push_back(std::to_string(n) + ": " + line);
    }
    return found;
}

}  // namespace

TEST(ProcessCalls, TheDetectorSeesCallsAndOnlyCalls) {
    struct Case {
        const char *code;
        bool found;
    };
    const Case cases[] = {
        {"std::system(cmd);", true},
        {"if (::system(cmd) != 0)", true},
        {"int rc = system (cmd);", true},
        {"FILE *fp = ::popen(cmd, \"r\");", true},
        {"execl(\"/bin/sh\", \"sh\", nullptr);", true},
        {"::execv(prog, argv);", true},
        {"execvp(name, argv);", true},
        {"::execve(path, argv, envp);", true},
        {"fexecve(fd, argv, envp);", true},
        {"posix_spawn(&pid, path, nullptr, nullptr, argv, environ);", true},
        {"posix_spawnp(&pid, name, &actions, nullptr, argv, environ);", true},
        {"return KLIBCProcSystem(command);", false},
        {"KLIBCProcExecv(argv[0], argv, 1);", false},
        {"throw std::system_error(errno, std::generic_category());", false},
        {"int file_system(int);", false},
        {"// std::system(cmd) used to run here", false},
        {"/* popen(cmd) */ int x;", false},
        {"KEST_LOG_ERR(\"system(%s) failed\", cmd);", false},
        {"const char *s = R\"(popen(x))\";", false},
        {"char q = '\"'; int y; // \" system(", false},
    };
    for (const Case &c : cases) EXPECT_EQ(!process_calls(c.code).empty(), c.found) << c.code;
    // The runner itself is where they are.
    EXPECT_FALSE(process_calls(slurp(kRoot / "util" / "run.cpp")).empty());
}

TEST(ProcessCalls, NoneOutsideTheRunner) {
    ASSERT_TRUE(fs::is_directory(kRoot / "core")) << kRoot;
    std::vector<std::string> found;
    const int files = for_each_source({fs::path("util") / "run.cpp"}, [&](const fs::path &rel, const std::string &text) {
        for (const std::string &hit : process_calls(text)) found.push_back(rel.string() + ":" + hit);
    });
    EXPECT_GT(files, 100);
    EXPECT_EQ(found, std::vector<std::string>{});
}

// The C library's syslog sends with no time limit: every line goes through
// the diagnostics' own socket, the diagnostics' header included.
TEST(Diagnostics, NoSyslogOutsideTheDiagnostics) {
    std::vector<std::string> found;
    for_each_source({}, [&](const fs::path &rel, const std::string &text) {
        for (const char *call : {"syslog(", "openlog("}) find_text(rel, code_only(text), call, found);
    });
    EXPECT_EQ(found, std::vector<std::string>{});
}

TEST(Diagnostics, NoHandSpelledOperationPrefix) {
    std::vector<std::string> found;
    for_each_source({fs::path("util") / "include" / "kestdiag.hpp"},
                    [&](const fs::path &rel, const std::string &text) { find_text(rel, text, "\"%s(%d)", found); });
    EXPECT_EQ(found, std::vector<std::string>{});
}

namespace {

// The toolkit is the ground floor: every project header it includes is one
// of its own, so nothing of the core or above reaches it.
std::vector<std::string> foreign_includes(const fs::path &dir, const std::string &text) {
    static const std::regex include(R"(^\s*#\s*include\s*(["<])([^">]+)[">])");
    std::vector<std::string> found;
    std::istringstream lines(text);
    int n = 0;
    for (std::string line; std::getline(lines, line);) {
        ++n;
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        const std::string name = m[2];
        // A system header: <...> that is not one of the project's.
        if (m[1] == "<" && name.rfind("kest", 0) != 0) continue;
        if (m[1] == "\"" && (fs::exists(kRoot / "util" / "include" / name) || fs::exists(dir / name))) continue;
        found.push_back(std::to_string(n) + ": " + name);
    }
    return found;
}

}  // namespace

TEST(Toolkit, IncludesNothingAboveIt) {
    const struct {
        const char *text;
        bool foreign;
    } cases[] = {
        {"#include \"kestfd.hpp\"\n", false},
        {"#include <cstring>\n#include <sys/types.h>\n", false},
        {"#include \"kestcore/error.h\"\n", true},
        {"  #  include <kestcore.h>\n", true},
        {"#include \"share_internal.h\"\n", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(!foreign_includes(kRoot / "util", c.text).empty(), c.foreign) << c.text;

    std::vector<std::string> found;
    int files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(kRoot / "util")) {
        if (!entry.is_regular_file()) continue;
        ++files;
        for (const std::string &hit : foreign_includes(entry.path().parent_path(), slurp(entry.path())))
            found.push_back(fs::relative(entry.path(), kRoot).string() + ":" + hit);
    }
    EXPECT_GT(files, 10);
    EXPECT_EQ(found, std::vector<std::string>{});
}

TEST(TmpReads, TheDetectorSeesReadsOfFixedNamesAndOnlyThose) {
    std::set<std::string> names;
    tmp_names("#define KEST_TAB \"/tmp/usbtab\"\ninline constexpr char kSeq[] = \"/tmp/eunitseq\";\n"
              "#define KEST_CONF \"/etc/kest.conf\"\n",
              names);
    EXPECT_EQ(names, (std::set<std::string>{"KEST_TAB", "kSeq"}));
    struct Case {
        const char *code;
        bool found;
    };
    const Case cases[] = {
        {"kest::UniqueFile f(std::fopen(\"/tmp/cardreader\", \"re\"));", true},
        {"FILE *f = fopen(KEST_TAB, \"r\");", true},
        {"int fd = ::open(kSeq, O_RDONLY | O_CLOEXEC);", true},
        {"UniqueFd d(::open(KEST_TAB, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));", true},
        {"DIR *d = ::opendir(\"/tmp/webfm\");", true},
        {"std::ifstream in(\"/tmp/x\");", true},
        {"auto doc = xmlReadFile(KEST_TAB, nullptr, 0);", true},
        {"int fd = ::open(\"/tmp/x\", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);", false},
        {"FILE *f = std::fopen(kSeq, \"w\");", false},
        {"kest::UniqueFile f(kest::shared_file_fopen(\"/tmp/cardreader\"));", false},
        {"UniqueFd fd = kest::shared_file_open(KEST_TAB);", false},
        {"FILE *f = std::fopen(KEST_CONF, \"re\");", false},
        {"FILE *f = std::fopen(\"/etc/TZ\", \"re\");", false},
        {"// std::fopen(\"/tmp/cardreader\", \"re\") used to be here", false},
        {"KEST_LOG_ERR(\"fopen(/tmp/cardreader) failed\");", false},
        {"int n = KLIBCFileGetKeyValue(KEST_TAB, key, v, sizeof v, 0);", false},
    };
    for (const Case &c : cases) EXPECT_EQ(!tmp_reads(c.code, names).empty(), c.found) << c.code;
}

TEST(TmpReads, NoneOutsideTheSharedFileHelpers) {
    std::set<std::string> names;
    for_each_source({}, [&](const fs::path &, const std::string &text) { tmp_names(text, names); });
    EXPECT_GT(names.size(), 20u);
    std::vector<std::string> found;
    const int files =
        for_each_source({fs::path("util") / "shared_file.cpp"}, [&](const fs::path &rel, const std::string &text) {
            for (const std::string &hit : tmp_reads(text, names)) found.push_back(rel.string() + ":" + hit);
        });
    EXPECT_GT(files, 100);
    EXPECT_EQ(found, std::vector<std::string>{});
}

TEST(PidNames, TheDetectorSeesNamesBuiltFromThePid) {
    struct Case {
        const char *code;
        bool found;
    };
    const Case cases[] = {
        {"std::snprintf(path, sizeof path, \"%s.%d.w\", KEST_SHARE_DB_TMP_PREFIX, static_cast<int>(::getpid()));", true},
        {"const std::string tmp = std::string(\"/tmp/x.\") + std::to_string(getpid());", true},
        {"auto name = std::format(\"/tmp/x.{}\", ::getpid());", true},
        {"if (owner != ::getpid()) return;", false},
        {"fl.l_pid = ::getpid();", false},
        {"// std::snprintf(p, n, \"%d\", getpid()) used to be here", false},
        {"std::snprintf(path, sizeof path, \"%s.XXXXXX\", prefix);", false},
    };
    for (const Case &c : cases) EXPECT_EQ(!pid_names(c.code).empty(), c.found) << c.code;
}

// Root's temporaries under the shared /tmp are made by one toolkit way
// (kest::RootTmpDir, in util/shared_file.cpp). A string built from the pid
// elsewhere must be known to name nothing there.
TEST(PidNames, NoneOutsideTheToolkitButKnownOnes) {
    struct Known {
        const char *file;
        const char *text;  // what the line holds
    };
    const Known known[] = {
        // The public name maker: its caller chooses the directory.
        {"core/stat/file_tmp_name.cpp", "szPrefix"},
        // A build's stamp inside the account databases.
        {"sdk/user/user_db_set.cpp", "%d.%lld.%09ld"},
        // Beside root's configuration, in directories only root may write.
        {"sdk/serviceconf/service_conf_staged.cpp", "staged_copy"},
        {"sdk/domainjoin/win_get_domain_ug.cpp", "%s.tmp.%u"},
        // A pid file's text.
        {"sdk/domainjoin/win_get_domain_ug.cpp", "\"%u\\n\""},
        // What is moved aside from a staging folder's place: renamed there
        // with RENAME_NOREPLACE, so a name taken first is passed over.
        {"util/tree_root.cpp", "\".aside.\""},
    };
    std::vector<std::string> found;
    const int files = for_each_source(
        {fs::path("util") / "shared_file.cpp"},
        [&](const fs::path &rel, const std::string &text) {
            for (const std::string &hit : pid_names(text)) {
                const bool ok = std::any_of(std::begin(known), std::end(known), [&](const Known &k) {
                    return rel == fs::path(k.file) && hit.find(k.text) != std::string::npos;
                });
                if (!ok) found.push_back(rel.string() + ":" + hit);
            }
        });
    EXPECT_GT(files, 100);
    EXPECT_EQ(found, std::vector<std::string>{});
}
