// One mechanism each: child programs start in util/run.cpp alone (anywhere
// else in the libraries, the scheduler's programs, the updater and the
// platform code, a call of system(), popen(), an exec function or
// posix_spawn is a second runner), only the diagnostics call syslog or spell
// a log prefix, the toolkit includes nothing but its own headers, and fixed
// names under /tmp are read only through the toolkit's shared-file helpers.
// The parts of the tree, the SDK's modules among them, stand in floors that
// build one way (see "the floors"), in what they include and in what their
// built objects call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kestrun.hpp"
#include "kestshared_names.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path kRoot = fs::path(__FILE__).parent_path().parent_path().parent_path();

// The text with comments and string and character literals blanked (line
// breaks kept), so that only code is searched.
std::string code_only(const std::string &text) {
    std::string out = text;
    enum class State { Code, Line, Block, String, Char, Raw } state = State::Code;
    std::string raw_end;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        auto blank = [&](std::size_t k) {
            if (text[k] != '\n') out[k] = ' ';
        };
        switch (state) {
        case State::Code:
            if (c == '/' && next == '/') {
                state = State::Line;
                blank(i);
            } else if (c == '/' && next == '*') {
                state = State::Block;
                blank(i);
                blank(++i);
            } else if (c == 'R' && next == '"' && (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])))) {
                const std::size_t open = text.find('(', i + 2);
                if (open == std::string::npos) break;
                raw_end = ")" + text.substr(i + 2, open - i - 2) + "\"";
                state = State::Raw;
                for (std::size_t k = i; k <= open; ++k) blank(k);
                i = open;
            } else if (c == '"') {
                state = State::String;
            } else if (c == '\'') {
                state = State::Char;
            }
            break;
        case State::Line:
            if (c == '\n') {
                state = State::Code;
            } else {
                blank(i);
            }
            break;
        case State::Block:
            blank(i);
            if (c == '*' && next == '/') {
                blank(++i);
                state = State::Code;
            }
            break;
        case State::String:
        case State::Char:
            if (c == '\\') {
                blank(i);
                if (i + 1 < text.size()) blank(++i);
            } else if ((state == State::String && c == '"') || (state == State::Char && c == '\'')) {
                state = State::Code;
            } else {
                blank(i);
            }
            break;
        case State::Raw:
            if (text.compare(i, raw_end.size(), raw_end) == 0) {
                for (std::size_t k = i; k + 1 < i + raw_end.size(); ++k) blank(k);
                i += raw_end.size() - 1;
                state = State::Code;
            } else {
                blank(i);
            }
            break;
        }
    }
    return out;
}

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

std::string slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The folders of the project's code: the toolkit, the platform, the core,
// the SDK, the scheduler and the updater.
const std::vector<const char *> kCodeTops = {"core", "sdk", "sched", "updater", "platform", "util"};

// Every source file of the project's code (or of the tops given), relative
// to the root, with its text; the files in skip are left out.
template <class Fn>
int for_each_source(const std::vector<fs::path> &skip, Fn fn, const std::vector<const char *> &tops = kCodeTops) {
    int files = 0;
    for (const char *top : tops) {
        for (const auto &entry : fs::recursive_directory_iterator(kRoot / top)) {
            if (!entry.is_regular_file()) continue;
            const std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h" && ext != ".hpp" && ext != ".c") continue;
            const fs::path rel = fs::relative(entry.path(), kRoot);
            if (std::find(skip.begin(), skip.end(), rel) != skip.end()) continue;
            ++files;
            fn(rel, slurp(entry.path()));
        }
    }
    return files;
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

// "line: literal" of every string literal in the code (not in comments)
// that names a shared place: "/tmp" and below, /var/tmp, /dev/shm, /dev/log.
std::vector<std::string> shared_literals(const std::string &text) {
    std::vector<std::string> found;
    const auto keep = [&](int line, const std::string &value) {
        const auto under = [&](const std::string &place) {
            return value == place || value.rfind(place + "/", 0) == 0;
        };
        if (under("/tmp") || under("/var/tmp") || under("/dev/shm") || value == "/dev/log")
            found.push_back(std::to_string(line) + ": " + value);
    };
    int line = 1;
    const auto skip_to = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to && k < text.size(); ++k)
            if (text[k] == '\n') ++line;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '\n') {
            ++line;
        } else if (c == '/' && next == '/') {
            const std::size_t end = text.find('\n', i);
            i = (end == std::string::npos ? text.size() : end) - 1;
        } else if (c == '/' && next == '*') {
            const std::size_t end = text.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? text.size() : end + 2;
            skip_to(i, stop);
            i = stop - 1;
        } else if (c == 'R' && next == '"' && (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])))) {
            const std::size_t open = text.find('(', i + 2);
            if (open == std::string::npos) break;
            const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
            const std::size_t end = text.find(close, open);
            if (end == std::string::npos) break;
            const int at = line;
            skip_to(i, end + close.size());
            keep(at, text.substr(open + 1, end - open - 1));
            i = end + close.size() - 1;
        } else if (c == '"' || c == '\'') {
            std::size_t end = i + 1;
            while (end < text.size() && text[end] != c && text[end] != '\n') end += text[end] == '\\' ? 2 : 1;
            if (c == '"') keep(line, text.substr(i + 1, end - i - 1));
            skip_to(i + 1, end);
            i = end < text.size() && text[end] == '\n' ? end - 1 : end;
        }
    }
    return found;
}

// The literals of shared_literals that no row of names lists.
std::vector<std::string> unlisted_names(const std::string &text, const std::set<std::string> &names) {
    std::vector<std::string> found;
    for (const std::string &hit : shared_literals(text))
        if (!names.count(hit.substr(hit.find(": ") + 2))) found.push_back(hit);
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

TEST(SharedNames, TheDetectorSeesEveryLiteralOfASharedPlaceAndOnlyThose) {
    struct Case {
        const char *code;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"#define KEST_TAB \"/tmp/usbtab\"", {"1: /tmp/usbtab"}},
        {"inline constexpr char kSeq[] = \"/tmp/eunitseq\";", {"1: /tmp/eunitseq"}},
        {"const std::string p = std::string(\"/tmp/mkfs.progress.\") + name;", {"1: /tmp/mkfs.progress."}},
        {"sweep_dir(\"/tmp\", {\"a.\"});", {"1: /tmp"}},
        {"if (std::strncmp(path, \"/tmp/\", 5) == 0) {", {"1: /tmp/"}},
        {"auto s = R\"x(/tmp/raw)x\";", {"1: /tmp/raw"}},
        {"char c = '\"'; const char *p = \"/tmp/after\";", {"1: /tmp/after"}},
        {"f(\"/var/tmp/x\", \"/dev/shm/y\", \"/dev/log\");", {"1: /var/tmp/x", "1: /dev/shm/y", "1: /dev/log"}},
        {"a();\n\n  b(\"/tmp/third\");", {"3: /tmp/third"}},
        {"a(\"x\\ny\");\nb(\"/tmp/second\");", {"2: /tmp/second"}},
        {"// \"/tmp/lock/lock_<name>\" in a comment", {}},
        {"/* \"/tmp/x\" */ int a;", {}},
        {"KEST_LOG_ERR(\"failed to parse /tmp/x\");", {}},
        {"#define KEST_ROOT \"/tmpRoot\"", {}},
        {"f(\"say \\\"/tmp/q\\\"\");", {}},
        {"f(\"/dev/null\", \"/var/tmpfs\");", {}},
    };
    for (const Case &c : cases) EXPECT_EQ(shared_literals(c.code), c.found) << c.code;
    // Listed names pass; anything else is reported.
    const std::set<std::string> names = {"/tmp/usbtab"};
    EXPECT_EQ(unlisted_names("f(\"/tmp/usbtab\");", names), std::vector<std::string>{});
    EXPECT_EQ(unlisted_names("f(\"/tmp/usbtab\", \"/tmp/usbtab2\");", names), std::vector<std::string>{"1: /tmp/usbtab2"});
}

// Every fixed name in a shared place is a row of the toolkit's table
// (kestshared_names.hpp), with its guard; and every /tmp row still names
// something the code uses.
TEST(SharedNames, EveryLiteralIsARowOfTheTableAndEveryRowIsUsed) {
    std::set<std::string> names;
    for (const kest::shared::Name &n : kest::shared::kNames) {
        EXPECT_TRUE(names.insert(n.name).second) << "listed twice: " << n.name;
        EXPECT_TRUE(n.writer && *n.writer && n.readers && *n.readers) << n.name;
    }
    std::vector<std::string> found;
    std::set<std::string> used;
    const int files = for_each_source(
        {fs::path("util") / "include" / "kestshared_names.hpp"},
        [&](const fs::path &rel, const std::string &text) {
            for (const std::string &hit : unlisted_names(text, names)) found.push_back(rel.string() + ":" + hit);
            for (const std::string &hit : shared_literals(text)) used.insert(hit.substr(hit.find(": ") + 2));
        });
    EXPECT_GT(files, 100);
    EXPECT_EQ(found, std::vector<std::string>{});
    std::vector<std::string> stale;
    for (const std::string &n : names)
        if (n.rfind("/tmp", 0) == 0 && !used.count(n)) stale.push_back(n);
    EXPECT_EQ(stale, std::vector<std::string>{});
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

// ---- share contents ------------------------------------------------------------------
//
// What a share holds is its users' to change while root works on it: the
// modules that copy, move and mark share contents reach them only through
// the toolkit's walk (kesttree.hpp), by descriptor. Their code calls no
// chmod, chown, lchown, utime* or setxattr by path, opens nothing without
// O_NOFOLLOW, and runs no cp or mv on it.

namespace {

// "line: text" of every path-based change, open without O_NOFOLLOW, or cp
// or mv child in text.
std::vector<std::string> share_content_calls(const std::string &text) {
    static const std::regex by_path(
        R"re((^|[^A-Za-z0-9_])(chmod|chown|lchown|utime|utimes|lutimes|futimesat|setxattr|lsetxattr|truncate)\s*\(|(utimensat|fchmodat|fchownat)\s*\(\s*AT_FDCWD|KLIBCFileUTime\s*\()re");
    static const std::regex opens(R"re((^|[^A-Za-z0-9_.>])(::|std::)?(open|open64|openat|fopen|opendir)\s*\()re");
    static const std::regex tool_path(R"re("/bin/(cp|mv)")re");
    static const std::regex tool_call(R"re((^|[^A-Za-z0-9_])run_(cp|mv)\s*\()re");
    const std::string code = code_only(text);
    std::vector<std::string> lines, codeLines;
    {
        std::istringstream raw(text), c(code);
        for (std::string l; std::getline(raw, l);) lines.push_back(l);
        for (std::string l; std::getline(c, l);) codeLines.push_back(l);
    }
    std::set<std::size_t> hits;
    for (std::size_t i = 0; i < codeLines.size(); ++i) {
        const std::string &l = codeLines[i];
        // The descriptor's own path is the descriptor.
        if (std::regex_search(l, by_path) && l.find("fd_path(") == std::string::npos) hits.insert(i);
        if (std::regex_search(lines[i], tool_path) || std::regex_search(l, tool_call)) hits.insert(i);
    }
    // An open's flags may follow on the next lines: the whole statement.
    for (std::sregex_iterator it(code.begin(), code.end(), opens), end; it != end; ++it) {
        const std::size_t at = static_cast<std::size_t>(it->position());
        const std::size_t stop = code.find(';', at);
        if (code.substr(at, stop - at).find("O_NOFOLLOW") == std::string::npos)
            hits.insert(static_cast<std::size_t>(std::count(code.begin(), code.begin() + at, '\n')));
    }
    std::vector<std::string> found;
    for (const std::size_t i : hits) found.push_back(std::to_string(i + 1) + ": " + lines[i]);
    return found;
}

}  // namespace

TEST(ShareContents, TheDetectorSeesPathCallsUnfollowedOpensAndTools) {
    struct Case {
        const char *code;
        bool found;
    };
    const Case cases[] = {
        {"(void)::chmod(path, 0777);", true},
        {"if (chown(p, 0, 0) != 0) return;", true},
        {"::lchown(p.c_str(), uid, gid);", true},
        {"utimes(p, tv);", true},
        {"::utimensat(AT_FDCWD, p, t, 0);", true},
        {"::fchmodat(AT_FDCWD, p, 0777, 0);", true},
        {"(void)::setxattr(p, name, v, n, 0);", true},
        {"KLIBCFileUTime(dst, KLIB_UTIME_AMTIME, t);", true},
        {"int fd = ::open(p, O_RDONLY | O_CLOEXEC);", true},
        {"UniqueFd fd(::openat(dir, name,\n    O_RDONLY | O_CLOEXEC));", true},
        {"FILE *f = std::fopen(p, \"r\");", true},
        {"kest::UniqueDir d(::opendir(p));", true},
        {"kest::run(kest::Argv{{\"/bin/cp\", \"-f\", a, b}}, o);", true},
        {"KLIBCProcExec(\"/bin/mv\", \"-f\", a, b, nullptr);", true},
        {"if (!run_mv(a, b)) return -1;", true},
        {"(void)::fchmod(fd.get(), 0777);", false},
        {"::fchownat(dir, name, uid, gid, AT_SYMLINK_NOFOLLOW);", false},
        {"::utimensat(dir, name, t, AT_SYMLINK_NOFOLLOW);", false},
        {"::fsetxattr(fd, name, v, n, 0);", false},
        {"KLIBCFileUTime(kest::tree::fd_path(fd).c_str(), KLIB_UTIME_CRTIME, t);", false},
        {"UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));", false},
        {"UniqueFd fd(::openat(dir, name,\n    O_RDONLY | O_NOFOLLOW));", false},
        {"UniqueFd fd = kest::tree::open_file(dir, name, O_RDONLY);", false},
        {"int fd = KESTEAOpen(1, p, s, O_RDONLY);", false},
        {"kest::UniqueDir d(::fdopendir(fd));", false},
        {"UniqueFd fd = kest::shared_file_open(p);", false},
        {"// ::chmod(path, 0777) was here", false},
        {"KEST_LOG_ERR(\"Fail to chmod(%s) by /bin/cp\", p);", false},
    };
    for (const Case &c : cases) EXPECT_EQ(!share_content_calls(c.code).empty(), c.found) << c.code;
}

TEST(ShareContents, NoneInTheModulesThatWorkOnThem) {
    struct Allowed {
        const char *file;
        const char *text;  // on the line
    };
    // Root's own places, not share contents: the public open with the
    // caller's own flags, the index schema, the key folder and its files,
    // the volume's @tmp, the share folder and the encryption folders root
    // made just now in a volume folder of root's.
    const Allowed kept[] = {
        {"sdk/copy/copy_open_and_check_is_regular.cpp", "::open(szPath"},
        {"sdk/index/share_findex_set.cpp", "KEST_FINDEX_SCHEMA"},
        {"sdk/shareops/share_enc_internal.cpp", "::opendir(kKeyDir)"},
        {"sdk/shareops/share_enc_internal.h", "kCp[]"},
        {"sdk/shareops/share_enc_key_file_write.cpp", "::chmod(kKeyDir"},
        {"sdk/shareops/share_enc_key_move.cpp", "std::fopen(from.c_str()"},
        {"sdk/shareops/share_enc_unlock.cpp", "::chmod(path.c_str(), mode)"},
        {"sdk/shareops/share_move.cpp", "::opendir(dst)"},
        {"sdk/shareops/share_move2_tmp.cpp", "::chmod(area.c_str(), 0700)"},
        {"sdk/shareops/share_move_copy_to_tmp.cpp", "::chmod(tmp->area.c_str(), 0700)"},
        {"sdk/shareops/share_set.cpp", "::chmod(path, 0777)"},
        {"sdk/shareops/share_set.cpp", "::chmod(lower.c_str(), 0700)"},
    };
    // A row that matches nothing any more would let a later call through.
    std::set<const Allowed *> used;
    const auto allowed = [&](const fs::path &rel, const std::string &hit) {
        for (const Allowed &a : kept) {
            if (rel != fs::path(a.file) || hit.find(a.text) == std::string::npos) continue;
            used.insert(&a);
            return true;
        }
        return false;
    };
    std::vector<std::string> found;
    const int files = for_each_source(
        {},
        [&](const fs::path &rel, const std::string &text) {
            for (const std::string &hit : share_content_calls(text))
                if (!allowed(rel, hit)) found.push_back(rel.string() + ":" + hit);
        },
        {"sdk/copy", "sdk/ea", "sdk/backup", "sdk/index", "sdk/shareops"});
    EXPECT_GT(files, 50);
    EXPECT_EQ(found, std::vector<std::string>{});
    for (const Allowed &a : kept) EXPECT_TRUE(used.count(&a)) << "no call left at " << a.file << ": " << a.text;
}

// ---- the floors ------------------------------------------------------------------
//
// Each module's build file (sdk/<module>/CMakeLists.txt) names the modules it
// stands on (DEPS) and the private headers it gives the modules above it
// (EXPORTS). A module may include the public and the exported headers of its
// DEPS closure, and no other module's header; the DEPS never form a cycle;
// docs/ARCHITECTURE.md's floors table says the same as the build files.
//
// The other parts of the tree stand the same way: the toolkit and the
// platform (the kernel's calls and their stand-ins) on nothing of the
// project, the core on those two, every module on the core, the scheduler
// on the core and the modules its build file names, the updater on all of
// them. A part that is no module sees only public headers of the others.

namespace {

struct Module {
    std::vector<std::string> deps;
    std::vector<std::string> exports;
};
using Modules = std::map<std::string, Module>;

// The kest_sdk_module(...) call of a module's build file: its name, DEPS,
// and EXPORTS ("" for the name when there is none).
std::string parse_module(const std::string &cmake, Module &out) {
    static const std::regex call(R"(kest_sdk_module\(([^)]*)\))");
    std::smatch m;
    std::string text = cmake;
    // Comment lines may mention the call; only code counts.
    text = std::regex_replace(text, std::regex("#[^\n]*"), "");
    if (!std::regex_search(text, m, call)) return "";
    std::istringstream words(m[1].str());
    std::string name, w;
    words >> name;
    std::vector<std::string> *into = nullptr;
    while (words >> w) {
        if (w == "DEPS") into = &out.deps;
        else if (w == "EXPORTS") into = &out.exports;
        else if (into) into->push_back(w);
    }
    return name;
}

Modules sdk_modules() {
    Modules mods;
    for (const auto &entry : fs::directory_iterator(kRoot / "sdk")) {
        if (!fs::is_regular_file(entry.path() / "CMakeLists.txt")) continue;
        Module mod;
        const std::string name = parse_module(slurp(entry.path() / "CMakeLists.txt"), mod);
        EXPECT_EQ(name, entry.path().filename().string()) << "the build file of sdk/" << entry.path().filename();
        mods[name] = mod;
    }
    return mods;
}

// What module m stands on, directly or through others.
std::set<std::string> deps_closure(const Modules &mods, const std::string &m) {
    std::set<std::string> seen;
    std::vector<std::string> todo{m};
    while (!todo.empty()) {
        const std::string at = todo.back();
        todo.pop_back();
        const auto it = mods.find(at);
        if (it == mods.end()) continue;
        for (const std::string &d : it->second.deps)
            if (seen.insert(d).second) todo.push_back(d);
    }
    return seen;
}

// "a -> b -> a" for the first DEPS cycle found, or "".
std::string deps_cycle(const Modules &mods) {
    std::map<std::string, int> state;  // 1 on the path, 2 done
    std::vector<std::string> path;
    std::string found;
    std::function<bool(const std::string &)> visit = [&](const std::string &m) {
        state[m] = 1;
        path.push_back(m);
        const auto it = mods.find(m);
        if (it != mods.end())
            for (const std::string &d : it->second.deps) {
                if (state[d] == 1) {
                    auto from = std::find(path.begin(), path.end(), d);
                    for (; from != path.end(); ++from) found += *from + " -> ";
                    found += d;
                    return true;
                }
                if (state[d] == 0 && visit(d)) return true;
            }
        path.pop_back();
        state[m] = 2;
        return false;
    };
    for (const auto &[m, mod] : mods)
        if (state[m] == 0 && visit(m)) break;
    return found;
}

// A module's floor: 0 on nothing, else one above the highest it stands on
// (-1 on a cycle).
int floor_of(const Modules &mods, const std::string &m) {
    std::map<std::string, int> memo;  // -2 while on the path
    std::function<int(const std::string &)> at = [&](const std::string &x) {
        const auto known = memo.find(x);
        if (known != memo.end()) return known->second == -2 ? -1 : known->second;
        memo[x] = -2;
        int f = 0;
        const auto it = mods.find(x);
        if (it != mods.end())
            for (const std::string &d : it->second.deps) {
                const int below = at(d);
                if (below < 0) return memo[x] = -1;
                f = std::max(f, below + 1);
            }
        return memo[x] = f;
    };
    return at(m);
}

// The parts of the tree that are no module of the SDK.
const std::set<std::string> kOtherParts = {"toolkit", "platform", "core", "sched", "updater"};

// A header (by file name) of a module or another part, and whether it is a
// public one.
struct Owner {
    std::string module;
    bool is_public;
};
using Owners = std::multimap<std::string, Owner>;

// "file:line includes header (module)" for every include in text, of part
// m's file rel, of a header m may not see. A module's public header may
// include the public header of a module standing on it, to go on offering
// the names that moved up there, where its condition asks whether that
// header can be seen (__has_include): a module below builds without it.
void include_faults(const Modules &mods, const Owners &owners, const std::string &m, const std::string &rel,
                    const std::string &text, std::vector<std::string> &found) {
    static const std::regex include(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
    static const std::regex seen(R"(^\s*#\s*(el)?if\b.*__has_include\s*\(\s*[<"]([^>"]+)[>"]\s*\))");
    const std::set<std::string> below = deps_closure(mods, m);
    const bool public_header = fs::path(rel).parent_path().filename() == "include";
    std::set<std::string> if_seen;
    {
        std::istringstream lines(text);
        std::smatch hit;
        for (std::string line; std::getline(lines, line);)
            if (std::regex_search(line, hit, seen)) if_seen.insert(hit[2].str());
    }
    std::istringstream lines(text);
    int n = 0;
    for (std::string line; std::getline(lines, line);) {
        ++n;
        std::smatch hit;
        if (!std::regex_search(line, hit, include)) continue;
        // By its file name, or as spelled (a public header of a part that is
        // no module: "kestcore/stat.h", never <sys/stat.h>).
        std::vector<Owners::const_iterator> known;
        for (const std::string &key : {fs::path(hit[1].str()).filename().string(), hit[1].str()})
            for (auto [at, end] = owners.equal_range(key); at != end; ++at)
                if (std::find(known.begin(), known.end(), at) == known.end()) known.push_back(at);
        // Two parts may each have a private header of one name: its own is meant.
        if (known.empty() || std::any_of(known.begin(), known.end(), [&](auto o) { return o->second.module == m; }))
            continue;
        const auto owner = known.front();
        const std::string &o = owner->second.module;
        if (owner->second.is_public && below.count(o)) continue;
        if (public_header && owner->second.is_public && if_seen.count(hit[1].str()) && !kOtherParts.count(m) &&
            !kOtherParts.count(o) && deps_closure(mods, o).count(m))
            continue;
        const auto from = mods.find(o);
        const bool exported = from != mods.end() && std::find(from->second.exports.begin(), from->second.exports.end(),
                                                              owner->first) != from->second.exports.end();
        if (!owner->second.is_public && exported && below.count(o) && !kOtherParts.count(m) &&
            hit[1].str().find('/') == std::string::npos)
            continue;
        found.push_back(rel + ":" + std::to_string(n) + " includes " + hit[1].str() + " (" + o + ")");
    }
}

std::map<std::string, Owner> sdk_headers() {
    std::map<std::string, Owner> owners;
    for (const auto &entry : fs::recursive_directory_iterator(kRoot / "sdk")) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".hpp")) continue;
        const fs::path rel = fs::relative(entry.path(), kRoot / "sdk");
        const std::string name = entry.path().filename().string();
        const Owner o{rel.begin()->string(), entry.path().parent_path().filename() == "include"};
        const auto [it, fresh] = owners.emplace(name, o);
        EXPECT_TRUE(fresh) << name << " in both " << it->second.module << " and " << o.module;
    }
    return owners;
}

// The part a file of the tree (relative to the root) belongs to.
std::string part_of(const fs::path &rel) {
    const std::string top = rel.begin()->string();
    if (top == "util") return "toolkit";
    if (top == "sdk") return std::next(rel.begin())->string();
    return top;
}

// The SDK modules a build file gives the scheduler's objects: those its
// kestsched_obj links.
std::vector<std::string> sched_module_uses(const std::string &cmake) {
    static const std::regex call(R"(target_link_libraries\(kestsched_obj([^)]*)\))");
    static const std::regex module(R"(\bkestsdk_([a-z0-9]+)\b)");
    const std::string text = std::regex_replace(cmake, std::regex("#[^\n]*"), "");
    std::vector<std::string> uses;
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
        const std::string args = (*it)[1].str();
        for (std::sregex_iterator w(args.begin(), args.end(), module); w != end; ++w) uses.push_back((*w)[1].str());
    }
    return uses;
}

// Every part of the tree with what it stands on, from the modules' DEPS and
// the scheduler's named modules.
Modules tree_parts(const Modules &sdk, const std::vector<std::string> &schedUses) {
    Modules parts = sdk;
    Module updater{{"core", "sched"}, {}};
    for (auto &[m, mod] : parts) {
        mod.deps.push_back("core");
        updater.deps.push_back(m);
    }
    parts["toolkit"] = {};
    parts["platform"] = {};
    parts["core"] = {{"toolkit", "platform"}, {}};
    parts["sched"] = {{"core"}, {}};
    for (const std::string &m : schedUses) parts["sched"].deps.push_back(m);
    parts["updater"] = updater;
    return parts;
}

Modules tree_parts() {
    return tree_parts(sdk_modules(), sched_module_uses(slurp(kRoot / "sched" / "CMakeLists.txt")));
}

// The headers of every part: the modules' (one file name each), and those
// of the other parts, the public ones (in the part's include folder) as
// their includes spell them, the private ones by file name.
Owners tree_headers() {
    Owners owners;
    for (const auto &[name, o] : sdk_headers()) owners.emplace(name, o);
    for (const char *top : {"util", "platform", "core", "sched", "updater"}) {
        for (const auto &entry : fs::recursive_directory_iterator(kRoot / top)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".hpp")) continue;
            const fs::path rel = fs::relative(entry.path(), kRoot);
            if (std::next(rel.begin())->string() == "include")
                owners.emplace(fs::relative(entry.path(), kRoot / top / "include").string(), Owner{part_of(rel), true});
            else
                owners.emplace(entry.path().filename().string(), Owner{part_of(rel), false});
        }
    }
    return owners;
}

// The floors table of docs/ARCHITECTURE.md: module -> (floor, uses).
struct Row {
    int floor = -1;
    std::vector<std::string> uses;
};
std::map<std::string, Row> floors_table(const std::string &doc) {
    std::map<std::string, Row> rows;
    const std::size_t at = doc.find("### The floors of the SDK");
    if (at == std::string::npos) return rows;
    std::istringstream lines(doc.substr(at));
    static const std::regex row(R"(^\|\s*([a-z0-9]+)\s*\|\s*([0-9]+)\s*\|([^|]*)\|\s*$)");
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("## ", 0) == 0) break;
        std::smatch m;
        if (!std::regex_match(line, m, row)) continue;
        Row r;
        r.floor = std::stoi(m[2].str());
        std::istringstream uses(m[3].str());
        for (std::string w; uses >> w;) r.uses.push_back(w);
        rows[m[1].str()] = r;
    }
    return rows;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(Layering, TheCheckSeesUpwardIncludesAndCycles) {
    // hw at the bottom, disk on it, share on disk, index on share. hw gives
    // those above it hw_run.h.
    const Modules mods{{"hw", {{}, {"hw_run.h"}}},
                       {"disk", {{"hw"}, {}}},
                       {"share", {{"disk"}, {}}},
                       {"index", {{"share"}, {}}}};
    const Owners owners{{"kesthw.h", {"hw", true}},       {"kestdisk.h", {"disk", true}},
                                              {"kestshare.h", {"share", true}}, {"kestindex.h", {"index", true}},
                                              {"hw_internal.h", {"hw", false}}, {"share_internal.h", {"share", false}},
                                              {"hw_run.h", {"hw", false}}};
    struct Case {
        const char *module, *text;
        bool fault;
    };
    const Case cases[] = {
        {"disk", "#include \"kesthw.h\"\n", false},         // its DEPS
        {"share", "#include \"kesthw.h\"\n", false},        // through disk
        {"share", "#include <kestindex.h>\n", true},        // above it
        {"share", "#include \"share_internal.h\"\n", false},  // its own
        {"hw", "#include \"kestdisk.h\"\n", true},          // upward
        {"disk", "  #  include \"kestshare.h\"\n", true},
        {"disk", "#include \"kestsdk/kestindex.h\"\n", true},
        {"index", "#include \"share/share_internal.h\"\n", true},  // another module's private header
        {"disk", "#include \"hw_internal.h\"\n", true},
        {"disk", "#include \"hw_run.h\"\n", false},  // exported
        {"index", "#include \"hw_run.h\"\n", false},  // exported, through share and disk
        {"disk", "#include \"hw/hw_run.h\"\n", true},  // only as the build file gives it
        {"zone", "#include \"hw_run.h\"\n", true},      // exported, but zone stands on nothing
        {"share", "#include \"share_internal.h\"\n#include \"hw_run.h\"\n", false},
        {"hw", "#include <string>\n#include \"kestcore.h\"\n", false},  // no module's
    };
    for (const Case &c : cases) {
        std::vector<std::string> found;
        include_faults(mods, owners, c.module, "f.cpp", c.text, found);
        EXPECT_EQ(!found.empty(), c.fault) << c.module << ": " << c.text;
    }
    EXPECT_EQ(deps_cycle(mods), "");
    Modules looped = mods;
    looped["hw"].deps = {"index"};
    EXPECT_EQ(deps_cycle(looped), "disk -> hw -> index -> share -> disk");
    EXPECT_EQ(floor_of(mods, "index"), 3);
    EXPECT_EQ(floor_of(looped, "index"), -1);
    Module parsed;
    EXPECT_EQ(parse_module("# kest_sdk_module(old)\nkest_sdk_module(share DEPS disk\n  hw EXPORTS a.h b.h)\n",
                           parsed),
              "share");
    EXPECT_EQ(parsed.deps, (std::vector<std::string>{"disk", "hw"}));
    EXPECT_EQ(parsed.exports, (std::vector<std::string>{"a.h", "b.h"}));
}

TEST(Layering, APublicHeaderOffersTheNamesOfAModuleOnItOnlyWhereItIsSeen) {
    // hw at the bottom, disk on it, share on disk, index on share; usb on
    // disk beside share.
    const Modules mods{{"hw", {{}, {}}},
                       {"disk", {{"hw"}, {}}},
                       {"share", {{"disk"}, {}}},
                       {"index", {{"share"}, {}}},
                       {"usb", {{"disk"}, {}}}};
    const Owners owners{{"kesthw.h", {"hw", true}},       {"kestdisk.h", {"disk", true}},
                        {"kestshare.h", {"share", true}}, {"kestindex.h", {"index", true}},
                        {"kestusb.h", {"usb", true}},     {"index_internal.h", {"index", false}}};
    // Includes header where asked can be seen.
    const auto if_seen = [](const std::string &asked, const std::string &header) {
        return "#if __has_include(\"" + asked + "\")\n#include \"" + header + "\"\n#endif\n";
    };
    const std::string kShare = "sdk/share/include/kestshare.h";
    const std::string kSeen = if_seen("kestindex.h", "kestindex.h");
    struct Case {
        const char *module;
        std::string rel, text;
        bool fault;
    };
    const Case cases[] = {
        {"share", kShare, kSeen, false},
        // with the fall-back of a compiler that cannot ask
        {"share", kShare, "#if defined(__has_include)\n" + kSeen + "#else\n#include \"kestindex.h\"\n#endif\n", false},
        {"share", kShare, "#  if __has_include(<kestindex.h>)\n#  include <kestindex.h>\n#  endif\n", false},
        {"disk", "sdk/disk/include/kestdisk.h", kSeen, false},  // index stands on disk through share
        {"index", "sdk/index/include/kestindex.h", if_seen("kestshare.h", "kestshare.h"), false},  // below anyway
        {"share", kShare, "#include \"kestindex.h\"\n", true},                     // not asked
        {"share", kShare, if_seen("kestusb.h", "kestindex.h"), true},              // asks for another
        {"share", kShare, "/* #if __has_include(\"kestindex.h\") */\n#include \"kestindex.h\"\n", true},
        {"share", "sdk/share/share_internal.h", kSeen, true},                      // not the public header
        {"share", "sdk/share/share_get.cpp", kSeen, true},
        {"share", kShare, if_seen("kestusb.h", "kestusb.h"), true},                // usb is not on share
        {"share", kShare, if_seen("index_internal.h", "index_internal.h"), true},  // a private header
    };
    for (const Case &c : cases) {
        std::vector<std::string> found;
        include_faults(mods, owners, c.module, c.rel, c.text, found);
        EXPECT_EQ(!found.empty(), c.fault) << c.rel << ": " << c.text;
    }
}

TEST(Layering, TheCheckSeesIncludesAcrossTheParts) {
    // hw and disk on it, the scheduler on hw alone; hw gives disk hw_run.h.
    const Modules parts = tree_parts({{"hw", {{}, {"hw_run.h"}}}, {"disk", {{"hw"}, {}}}}, {"hw"});
    const Owners owners{{"kestfd.hpp", {"toolkit", true}},
                        {"platform/pm_gpio.h", {"platform", true}},
                        {"kestcore.h", {"core", true}},
                        {"kestcore/stat.h", {"core", true}},
                        {"file_internal.h", {"core", false}},
                        {"internal.h", {"core", false}},
                        {"internal.h", {"updater", false}},
                        {"kesthw.h", {"hw", true}},
                        {"hw_run.h", {"hw", false}},
                        {"kestdisk.h", {"disk", true}},
                        {"kestsched.h", {"sched", true}},
                        {"sched_internal.h", {"sched", false}},
                        {"updt.h", {"updater", true}}};
    struct Case {
        const char *part, *include;
        bool fault;
    };
    const Case cases[] = {
        {"platform", "platform/pm_gpio.h", false},  // its own
        {"platform", "kestcore.h", true},           // the core stands on it
        {"platform", "kestcore/stat.h", true},
        {"platform", "kestfd.hpp", true},  // beside it
        {"toolkit", "platform/pm_gpio.h", true},
        {"core", "platform/pm_gpio.h", false},
        {"core", "kestfd.hpp", false},
        {"core", "kestcore/stat.h", false},
        {"core", "internal.h", false},  // its own, though the updater has one too
        {"core", "kesthw.h", true},
        {"core", "kestsched.h", true},
        {"core", "<stat.h>", false},           // no part's
        {"updater", "<sys/stat.h>", false},    // nor this
        {"hw", "kestcore.h", false},
        {"hw", "file/file_internal.h", true},  // the core's private header
        {"disk", "kestsched.h", true},
        {"disk", "updt.h", true},
        {"sched", "kesthw.h", false},   // its build file names hw
        {"sched", "kestdisk.h", true},  // and not disk
        {"sched", "hw_run.h", true},    // exported to modules only
        {"sched", "sched_internal.h", false},
        {"sched", "internal.h", true},  // another part's private header
        {"updater", "internal.h", false},
        {"updater", "kestdisk.h", false},
        {"updater", "kestsched.h", false},
        {"updater", "platform/pm_gpio.h", false},
        {"updater", "sched_internal.h", true},
        {"updater", "hw_run.h", true},
    };
    for (const Case &c : cases) {
        const std::string text = std::string("#include ") + (c.include[0] == '<' ? "" : "\"") + c.include +
                                 (c.include[0] == '<' ? "" : "\"") + "\n";
        std::vector<std::string> found;
        include_faults(parts, owners, c.part, "f.cpp", text, found);
        EXPECT_EQ(!found.empty(), c.fault) << c.part << ": " << text;
    }
    // Only a module's public header offers the names of one above it.
    for (const auto &[part, rel, header] : {std::tuple{"core", "core/include/kestcore.h", "kesthw.h"},
                                            std::tuple{"hw", "sdk/hw/include/kesthw.h", "kestsched.h"}}) {
        std::vector<std::string> found;
        include_faults(parts, owners, part, rel,
                       std::string("#if __has_include(\"") + header + "\")\n#include \"" + header + "\"\n#endif\n",
                       found);
        EXPECT_EQ(found.size(), 1u) << rel;
    }
    EXPECT_EQ(deps_cycle(parts), "");
    EXPECT_EQ(part_of("util/run.cpp"), "toolkit");
    EXPECT_EQ(part_of("sdk/share/share_get.cpp"), "share");
    EXPECT_EQ(part_of("sched/runner/kestschedtask.cpp"), "sched");
    EXPECT_EQ(part_of("platform/include/platform/md.h"), "platform");
    EXPECT_EQ(sched_module_uses("# target_link_libraries(kestsched_obj kestsdk_old)\n"
                                "target_link_libraries(kestsched_obj PUBLIC kest_toolkit_api kestsdk_plugin\n"
                                "  kestsdk_hw PRIVATE kestplatform)\ntarget_link_libraries(x kestsdk_share)\n"),
              (std::vector<std::string>{"plugin", "hw"}));
}

TEST(Layering, EveryPartSeesOnlyWhatItsBuildFileNames) {
    const Modules mods = sdk_modules();
    ASSERT_GT(mods.size(), 20u);
    const Modules parts = tree_parts();
    ASSERT_GT(parts.at("sched").deps.size(), 1u);
    const Owners owners = tree_headers();
    // The kernel's status record, whose layout the core's public header
    // holds for its callers and the platform's status calls fill.
    const std::string kept = "platform/include/kestplatform/file_stat.hpp:10 includes kestcore/stat.h (core)";
    std::vector<std::string> found;
    const int files = for_each_source({}, [&](const fs::path &rel, const std::string &text) {
        include_faults(parts, owners, part_of(rel), rel.string(), text, found);
    });
    EXPECT_GT(files, 1000);
    found.erase(std::remove(found.begin(), found.end(), kept), found.end());
    EXPECT_EQ(found, std::vector<std::string>{});
    for (const auto &[m, mod] : mods) {
        for (const std::string &d : mod.deps) EXPECT_TRUE(mods.count(d)) << m << " stands on no module " << d;
        for (const std::string &h : mod.exports)
            EXPECT_TRUE(fs::is_regular_file(kRoot / "sdk" / m / h)) << m << " exports no header " << h;
    }
}

TEST(Layering, TheDepsHaveNoCycleAndTheFloorsListIsBottomToTop) {
    const Modules mods = sdk_modules();
    ASSERT_GT(mods.size(), 20u);
    EXPECT_EQ(deps_cycle(mods), "");
    // sdk/CMakeLists.txt adds the modules floor by floor.
    static const std::regex line(R"(foreach\(m ([a-z0-9 ]+)\)\s*# floor ([0-9]+))");
    const std::string top = slurp(kRoot / "sdk" / "CMakeLists.txt");
    std::set<std::string> listed;
    for (auto it = std::sregex_iterator(top.begin(), top.end(), line); it != std::sregex_iterator(); ++it) {
        std::istringstream names((*it)[1].str());
        for (std::string m; names >> m;) {
            listed.insert(m);
            EXPECT_EQ(floor_of(mods, m), std::stoi((*it)[2].str())) << m;
        }
    }
    std::set<std::string> all;
    for (const auto &[m, mod] : mods) all.insert(m);
    EXPECT_EQ(listed, all);
}

TEST(Layering, TheFloorsTableIsTheBuildFiles) {
    const Modules mods = sdk_modules();
    const auto rows = floors_table(slurp(kRoot / "docs" / "ARCHITECTURE.md"));
    ASSERT_EQ(rows.size(), mods.size());
    for (const auto &[m, mod] : mods) {
        const auto row = rows.find(m);
        ASSERT_NE(row, rows.end()) << m;
        EXPECT_EQ(row->second.floor, floor_of(mods, m)) << m;
        EXPECT_EQ(sorted(row->second.uses), sorted(mod.deps)) << m;
    }
}

TEST(Layering, AModulesTestsReachNothingAboveIt) {
    // A module's tests take private headers only of what it stands on, and
    // link neither the scheduler nor the updater.
    const Modules mods = sdk_modules();
    ASSERT_GT(mods.size(), 20u);
    static const std::regex call(R"(kest_sdk_tests\(([^)]*)\))");
    static const std::regex above(R"(updater_lib|updater_private|kestsched)");
    for (const auto &[m, mod] : mods) {
        const fs::path file = kRoot / "tests" / "sdk" / m / "CMakeLists.txt";
        ASSERT_TRUE(fs::is_regular_file(file)) << file;
        const std::string text = std::regex_replace(slurp(file), std::regex("#[^\n]*"), "");
        EXPECT_FALSE(std::regex_search(text, above)) << file;
        std::smatch hit;
        ASSERT_TRUE(std::regex_search(text, hit, call)) << file;
        std::istringstream words(hit[1].str());
        std::string name, w;
        words >> name;
        EXPECT_EQ(name, m) << file;
        const std::set<std::string> below = deps_closure(mods, m);
        while (words >> w) {
            if (w == "PRIVATE") continue;
            EXPECT_TRUE(below.count(w)) << m << "'s tests reach " << w << "'s private headers";
        }
    }
}

// ---- one public header per module --------------------------------------------------
//
// An operation (a C function) belongs to the module whose folder defines it
// and is declared in that module's public header and nowhere else: a header
// of a module below that always offered it still does, but by including the
// owner's header, so the header a name is declared in tells its floor.

namespace {

struct CFunction {
    std::string name;
    bool defined;  // a body follows the prototype, else it is a declaration
    bool operator==(const CFunction &o) const { return name == o.name && defined == o.defined; }
};

bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The C functions text declares or defines: prototypes after KLIB_API or
// extern "C" (outside preprocessor lines), ended by ';' or by a body.
std::vector<CFunction> c_functions(const std::string &text) {
    const std::string code = code_only(text);
    const auto word_at = [&](std::size_t i, std::string_view w) {
        if (code.compare(i, w.size(), w) != 0 || (i > 0 && identifier_char(code[i - 1])) ||
            (i + w.size() < code.size() && identifier_char(code[i + w.size()])))
            return false;
        const std::size_t line = code.find_last_of('\n', i);
        const std::size_t first = code.find_first_not_of(" \t", line == std::string::npos ? 0 : line + 1);
        return code[first] != '#';
    };
    std::vector<CFunction> found;
    for (std::size_t i = 0; i < code.size(); ++i) {
        std::size_t after;
        if (word_at(i, "KLIB_API")) {
            after = i + 8;
        } else if (word_at(i, "extern")) {
            // The literal's text is blanked; its quotes are left.
            const std::size_t open = code.find_first_not_of(" \t\n", i + 6);
            if (open == std::string::npos || code[open] != '"') continue;
            after = code.find('"', open + 1);
            if (after == std::string::npos) break;
            ++after;
        } else {
            continue;
        }
        const std::size_t paren = code.find_first_of(";{}(", after);
        if (paren == std::string::npos) break;
        if (code[paren] != '(') continue;
        std::size_t e = paren;
        while (e > after && std::isspace(static_cast<unsigned char>(code[e - 1]))) --e;
        std::size_t b = e;
        while (b > after && identifier_char(code[b - 1])) --b;
        if (b == e || std::isdigit(static_cast<unsigned char>(code[b]))) continue;
        std::size_t k = paren + 1;
        for (int depth = 1; k < code.size() && depth > 0; ++k) depth += code[k] == '(' ? 1 : code[k] == ')' ? -1 : 0;
        const std::size_t end = code.find_first_of(";{", k);
        if (end == std::string::npos) break;
        found.push_back({code.substr(b, e - b), code[end] == '{'});
        i = end;
    }
    return found;
}

// The module of an SDK source file directly in its module's folder, or "".
std::string defining_module(const fs::path &rel) {
    const std::vector<fs::path> parts(rel.begin(), rel.end());
    return parts.size() == 3 && parts[0] == "sdk" && rel.extension() == ".cpp" ? parts[1].string() : "";
}

bool public_header_of(const fs::path &rel, const std::string &m) {
    const std::vector<fs::path> parts(rel.begin(), rel.end());
    return parts.size() == 4 && parts[0] == "sdk" && parts[2] == "include" && (m.empty() || parts[1] == m);
}

// What is out of place among the files (path, text): an operation declared
// outside its module's public header, or twice in it, or in none of it; a
// public header's declaration of an operation no module defines (also one
// defined without extern "C", which this would not see).
std::vector<std::string> declaration_faults(const std::vector<std::pair<fs::path, std::string>> &files) {
    std::map<std::string, std::string> owner;               // operation -> its module
    std::map<std::string, std::vector<fs::path>> declared;  // operation -> where
    for (const auto &[rel, text] : files) {
        const std::string m = defining_module(rel);
        for (const CFunction &f : c_functions(text)) {
            if (!f.defined) declared[f.name].push_back(rel);
            else if (!m.empty()) owner[f.name] = m;
        }
    }
    std::vector<std::string> found;
    for (const auto &[name, where] : declared) {
        const auto o = owner.find(name);
        if (o == owner.end()) {
            for (const fs::path &rel : where)
                if (public_header_of(rel, ""))
                    found.push_back(rel.string() + " declares " + name + ", which no module defines");
            continue;
        }
        int home = 0;
        for (const fs::path &rel : where) {
            if (public_header_of(rel, o->second)) ++home;
            else found.push_back(rel.string() + " declares " + name + " (" + o->second + ")");
        }
        if (home > 1) found.push_back(name + " (" + o->second + ") is declared twice in its headers");
    }
    for (const auto &[name, m] : owner) {
        const auto d = declared.find(name);
        const auto in_home = [&](const fs::path &r) { return public_header_of(r, m); };
        const bool home = d != declared.end() && std::any_of(d->second.begin(), d->second.end(), in_home);
        if (!home) found.push_back(name + " (" + m + ") is declared in none of its headers");
    }
    return found;
}

}  // namespace

TEST(OwnHeaders, TheDetectorSeesDeclarationsAndDefinitions) {
    struct Case {
        const char *text;
        std::vector<CFunction> found;
    };
    const Case cases[] = {
        {"KLIB_API int A(int x) KLIB_NOEXCEPT;\n", {{"A", false}}},
        {"KLIB_API KESTSHARE *B(const KESTSHARE *p,\n                      int n) KLIB_NOEXCEPT;\n", {{"B", false}}},
        {"extern \"C\" int C(int (*fn)(int), char *s) noexcept {\n    return fn(0);\n}\n", {{"C", true}}},
        {"extern \"C\" KLIB_API void D(void) noexcept {}\n", {{"D", true}}},
        {"extern \"C\" int E(struct stat *p);\n", {{"E", false}}},
        {"KLIB_API int F(void) KLIB_NOEXCEPT;\nKLIB_API void G(int) KLIB_NOEXCEPT;\n", {{"F", false}, {"G", false}}},
        {"/* KLIB_API int H(void); */\n// extern \"C\" int I(void);\n", {}},          // comments
        {"const char *s = \"KLIB_API int J(void);\";\n", {}},                          // a literal
        {"typedef int (*K)(int);\nint L(int);\nint x = M(1);\nKLIB_API_X int N(void);\n", {}},
        {"extern \"C\" {\n", {}},
        {"#define KLIB_API __attribute__((visibility(\"default\")))\nKLIB_API int P(void);\n", {{"P", false}}},
    };
    for (const Case &c : cases) EXPECT_EQ(c_functions(c.text), c.found) << c.text;
}

TEST(OwnHeaders, TheCheckSeesDeclarationsOutOfTheirModulesHeader) {
    // share defines ShareGet, shareops ShareSet; placement calls ShareSet.
    const std::vector<std::pair<fs::path, std::string>> tree{
        {"sdk/share/include/kestshare.h",
         "KLIB_API int ShareGet(const char *szName,\n                      KESTSHARE **ppShare) KLIB_NOEXCEPT;\n"
         "#if __has_include(\"kestshareops.h\")\n#include \"kestshareops.h\"\n#endif\n"},
        {"sdk/share/share_get.cpp", "extern \"C\" int ShareGet(const char *szName, KESTSHARE **ppShare) noexcept {\n"
                                    "    return ppShare ? 0 : -1;\n}\n"},
        {"sdk/shareops/include/kestshareops.h", "KLIB_API int ShareSet(KESTSHARE *pShare) KLIB_NOEXCEPT;\n"},
        {"sdk/shareops/share_set.cpp", "extern \"C\" KLIB_API int ShareSet(KESTSHARE *p) noexcept {\n"
                                       "    return ShareGet(\"x\", &p);\n}\n"},
        {"sdk/placement/service_set.cpp", "#include \"kestshareops.h\"\nint set() { return ShareSet(nullptr); }\n"},
    };
    const auto with = [&](const fs::path &rel, const std::string &text) {
        auto files = tree;
        const auto at = std::find_if(files.begin(), files.end(), [&](const auto &f) { return f.first == rel; });
        if (at == files.end()) files.emplace_back(rel, text);
        else at->second = text;
        return files;
    };
    const std::string kSet = "KLIB_API int ShareSet(KESTSHARE *pShare) KLIB_NOEXCEPT;\n";
    struct Case {
        const char *what;
        std::vector<std::pair<fs::path, std::string>> files;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"as it should be", tree, {}},
        {"in the header of the module below",
         with("sdk/share/include/kestshare.h", tree[0].second + kSet),
         {"sdk/share/include/kestshare.h declares ShareSet (shareops)"}},
        {"in a private header", with("sdk/shareops/share_internal.h", kSet),
         {"sdk/shareops/share_internal.h declares ShareSet (shareops)"}},
        {"written out by a caller",
         with("sdk/placement/service_set.cpp", "extern \"C\" int ShareSet(KESTSHARE *);\nint set() { return 0; }\n"),
         {"sdk/placement/service_set.cpp declares ShareSet (shareops)"}},
        {"in no header", with("sdk/shareops/include/kestshareops.h", "\n"),
         {"ShareSet (shareops) is declared in none of its headers"}},
        {"in two of its headers", with("sdk/shareops/include/kestshareops2.h", kSet),
         {"ShareSet (shareops) is declared twice in its headers"}},
        {"of nothing defined",
         with("sdk/share/include/kestshare.h", tree[0].second + "KLIB_API int ShareGone(void);\n"),
         {"sdk/share/include/kestshare.h declares ShareGone, which no module defines"}},
        {"defined without extern \"C\"",
         with("sdk/shareops/share_set.cpp", "int ShareSet(KESTSHARE *p) noexcept {\n    return p ? 0 : -1;\n}\n"),
         {"sdk/shareops/include/kestshareops.h declares ShareSet, which no module defines"}},
        {"named in a comment", with("sdk/share/include/kestshare.h", tree[0].second + "/* " + kSet + " */\n"), {}},
        {"a written-out declaration of the core's",
         with("sdk/share/share_log.cpp", "extern \"C\" int KLIBCErrorGet(void);\n"),
         {}},
    };
    for (const Case &c : cases) EXPECT_EQ(declaration_faults(c.files), c.found) << c.what;
}

TEST(OwnHeaders, EveryOperationIsDeclaredInItsModulesHeaderAlone) {
    std::vector<std::pair<fs::path, std::string>> files;
    for_each_source({}, [&](const fs::path &rel, const std::string &text) { files.emplace_back(rel, text); });
    int operations = 0;
    for (const auto &[rel, text] : files)
        if (!defining_module(rel).empty())
            for (const CFunction &f : c_functions(text)) operations += f.defined;
    EXPECT_GT(operations, 500);
    EXPECT_EQ(declaration_faults(files), std::vector<std::string>{});
}

// ---- the floors in the built objects ------------------------------------------------
//
// A call can go up without an include (a declaration written out, a table
// declared below and defined above): the objects say what each part really
// calls. An object of a part may use a symbol that the part's own objects or
// those of what it stands on define, or one no part defines (the C and C++
// libraries and the others outside the tree), and nothing else.

namespace {

struct ObjectSymbols {
    std::map<std::string, std::set<std::string>> defined_in;  // symbol -> modules
    std::map<std::string, std::set<std::string>> defining;    // symbol -> objects
    struct Use {
        std::string module, object, symbol;
    };
    std::vector<Use> used;
};

// nm -A output ("<object>:<value> <type> <name>", the value blank for an
// undefined symbol) of objects whose modules module_of gives.
ObjectSymbols object_symbols(const std::map<std::string, std::string> &module_of, const std::string &nm) {
    ObjectSymbols s;
    std::string_view rest(nm);
    const std::string *last_object = nullptr;
    const std::string *last_module = nullptr;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view object = line.substr(0, colon);
        if (!last_object || *last_object != object) {
            const auto owner = module_of.find(std::string(object));
            last_object = owner == module_of.end() ? nullptr : &owner->first;
            last_module = owner == module_of.end() ? nullptr : &owner->second;
        }
        if (!last_module) continue;
        // The value (blank for an undefined symbol), the type, the name.
        std::string_view f = line.substr(colon + 1);
        const auto word = [&f] {
            f.remove_prefix(std::min(f.find_first_not_of(' '), f.size()));
            const std::string_view w = f.substr(0, std::min(f.find(' '), f.size()));
            f.remove_prefix(w.size());
            return w;
        };
        std::string_view kind = word();
        if (kind.size() != 1) kind = word();
        f.remove_prefix(std::min(f.find_first_not_of(' '), f.size()));
        if (kind.size() != 1 || f.empty()) continue;
        const char type = kind[0];
        const std::string name(f);
        if (type == 'U')
            s.used.push_back({*last_module, *last_object, name});
        else if (type != 'w' && type != 'v') {
            s.defined_in[name].insert(*last_module);
            s.defining[name].insert(*last_object);
        }
    }
    return s;
}

// A registration: a table a module defines for a module below it, which
// names it only weakly (a weak name takes no object into a static link).
// So each object of the module that needs it (every one that uses table,
// or every object of the module where table is "") names its filling
// symbol, the table itself.
struct Registration {
    std::string module, table, filling;
};

// "module: object" of each object that needs the registration and neither
// uses nor defines its filling: a static link taking that object alone
// could leave the table empty.
std::vector<std::string> unnamed_registrations(const std::map<std::string, std::string> &module_of,
                                               const ObjectSymbols &s, const Registration &r) {
    std::map<std::string, std::set<std::string>> uses;  // object -> symbols
    for (const ObjectSymbols::Use &u : s.used)
        if (u.module == r.module) uses[u.object].insert(u.symbol);
    const auto defs = s.defining.find(r.filling);
    std::vector<std::string> found;
    for (const auto &[object, m] : module_of) {
        if (m != r.module) continue;
        const std::set<std::string> &own = uses[object];
        if (!r.table.empty() && !own.count(r.table)) continue;
        if (own.count(r.filling) || (defs != s.defining.end() && defs->second.count(object))) continue;
        found.push_back(m + ": " + fs::path(object).filename().string());
    }
    return found;
}

// "module: object uses symbol (defined in module...)" for each use of a
// symbol that only modules outside the user's DEPS closure define.
std::vector<std::string> upward_uses(const Modules &mods, const ObjectSymbols &s) {
    std::map<std::string, std::set<std::string>> reach;
    std::vector<std::string> found;
    for (const ObjectSymbols::Use &u : s.used) {
        const auto defs = s.defined_in.find(u.symbol);
        if (defs == s.defined_in.end()) continue;
        auto [at, fresh] = reach.try_emplace(u.module);
        if (fresh) {
            at->second = deps_closure(mods, u.module);
            at->second.insert(u.module);
        }
        bool reached = false;
        std::string where;
        for (const std::string &d : defs->second) {
            reached = reached || at->second.count(d);
            where += (where.empty() ? "" : " ") + d;
        }
        if (!reached)
            found.push_back(u.module + ": " + fs::path(u.object).filename().string() + " uses " + u.symbol +
                            " (defined in " + where + ")");
    }
    return found;
}

}  // namespace

TEST(Layering, TheObjectCheckSeesUsesOfWhatOnlyModulesAboveDefine) {
    // hw at the bottom, disk on it, share on disk.
    const Modules mods{{"hw", {{}, {}}}, {"disk", {{"hw"}, {}}}, {"share", {{"disk"}, {}}}};
    const std::map<std::string, std::string> module_of{
        {"/b/hw/a.o", "hw"}, {"/b/disk/b.o", "disk"}, {"/b/share/c.o", "share"}};
    const std::string defined =
        "/b/hw/a.o:0000000000000000 T HwGet\n"
        "/b/disk/b.o:0000000000000010 T DiskGet\n"
        "/b/disk/b.o:0000000000000000 D kest::sdk::disk::table\n"
        "/b/share/c.o:0000000000000000 T ShareGet\n"
        "/b/share/c.o:0000000000000040 W inline_both()\n"
        "/b/disk/b.o:0000000000000040 W inline_both()\n"
        "/b/share/c.o:0000000000000000 B kest::sdk::share::peers\n";
    struct Case {
        const char *uses;
        bool fault;
    };
    const Case cases[] = {
        {"/b/disk/b.o:                 U HwGet\n", false},                    // its DEPS
        {"/b/share/c.o:                 U HwGet\n", false},                   // through disk
        {"/b/share/c.o:                 U kest::sdk::disk::table\n", false},  // data too
        {"/b/hw/a.o:                 U HwGet\n", false},                      // its own
        {"/b/hw/a.o:                 U KLIBCErrorGet\n", false},              // no module's
        {"/b/hw/a.o:                 U inline_both()\n", true},               // only above
        {"/b/share/c.o:                 U inline_both()\n", false},           // also its own
        {"/b/hw/a.o:                 U DiskGet\n", true},                     // upward
        {"/b/disk/b.o:                 U kest::sdk::share::peers\n", true},   // a table above
        {"/b/hw/a.o:                 w ShareGet\n", false},                   // weak: links without it
        {"/b/other/d.o:                 U ShareGet\n", false},                // no module's object
    };
    for (const Case &c : cases) {
        const auto found = upward_uses(mods, object_symbols(module_of, defined + c.uses));
        EXPECT_EQ(!found.empty(), c.fault) << c.uses;
    }
    EXPECT_EQ(upward_uses(mods, object_symbols(module_of, defined + "/b/hw/a.o:                 U DiskGet\n")),
              std::vector<std::string>{"hw: a.o uses DiskGet (defined in disk)"});
}

TEST(Layering, TheObjectCheckHoldsEveryPartToWhatItStandsOn) {
    // hw and disk on it, the scheduler on hw alone.
    const Modules parts = tree_parts({{"hw", {{}, {}}}, {"disk", {{"hw"}, {}}}}, {"hw"});
    const std::map<std::string, std::string> module_of{
        {"/b/t.o", "toolkit"}, {"/b/p.o", "platform"}, {"/b/c.o", "core"},  {"/b/hw.o", "hw"},
        {"/b/d.o", "disk"},    {"/b/s.o", "sched"},    {"/b/u.o", "updater"}};
    const std::string defined = "/b/t.o:0000000000000000 T kest::run(kest::Argv const&)\n"
                                "/b/p.o:0000000000000000 T kest::platform::xstat(char const*, int, KEST_STAT*)\n"
                                "/b/c.o:0000000000000000 T KLIBCFileGetKeyValue\n"
                                "/b/hw.o:0000000000000000 T HwGet\n"
                                "/b/d.o:0000000000000000 T DiskGet\n"
                                "/b/s.o:0000000000000000 T KESTSchedTaskRun\n"
                                "/b/u.o:0000000000000000 T kest::updater::run_step()\n";
    struct Case {
        const char *uses;
        bool fault;
    };
    const Case cases[] = {
        {"/b/p.o:                 U KLIBCFileGetKeyValue\n", true},  // the core stands on it
        {"/b/p.o:                 U kest::run(kest::Argv const&)\n", true},
        {"/b/p.o:                 U open\n", false},  // the C library's
        {"/b/t.o:                 U kest::platform::xstat(char const*, int, KEST_STAT*)\n", true},
        {"/b/c.o:                 U kest::platform::xstat(char const*, int, KEST_STAT*)\n", false},
        {"/b/c.o:                 U kest::run(kest::Argv const&)\n", false},
        {"/b/c.o:                 U HwGet\n", true},
        {"/b/hw.o:                 U KLIBCFileGetKeyValue\n", false},  // every module stands on the core
        {"/b/hw.o:                 U KESTSchedTaskRun\n", true},
        {"/b/d.o:                 U kest::updater::run_step()\n", true},
        {"/b/s.o:                 U HwGet\n", false},  // its build file names hw
        {"/b/s.o:                 U DiskGet\n", true},  // and not disk
        {"/b/s.o:                 U kest::updater::run_step()\n", true},
        {"/b/u.o:                 U DiskGet\n", false},
        {"/b/u.o:                 U KESTSchedTaskRun\n", false},
        {"/b/u.o:                 U kest::platform::xstat(char const*, int, KEST_STAT*)\n", false},
    };
    for (const Case &c : cases) {
        const auto found = upward_uses(parts, object_symbols(module_of, defined + c.uses));
        EXPECT_EQ(!found.empty(), c.fault) << c.uses;
    }
}

TEST(Layering, TheRegistrationCheckSeesObjectsThatDoNotNameTheFilling) {
    const std::map<std::string, std::string> module_of{{"/b/d.o", "share"},   {"/b/a.o", "shareops"},
                                                       {"/b/b.o", "shareops"}, {"/b/c.o", "shareops"},
                                                       {"/b/i.o", "index"},    {"/b/j.o", "index"}};
    const std::string nm = "/b/d.o:0000000000000000 B peers\n"
                           "/b/c.o:0000000000000000 R peers_filled\n"
                           "/b/c.o:                 U peers_register(Peers const&)\n"
                           "/b/a.o:                 U peers\n"
                           "/b/a.o:                 U peers_filled\n"
                           "/b/b.o:                 U peers\n"
                           "/b/b.o:                 U other\n"
                           "/b/j.o:0000000000000000 R calls_filled\n"
                           "/b/i.o:                 U other\n";
    const ObjectSymbols s = object_symbols(module_of, nm);
    // b.o calls through the table and names nothing; a.o names the filling,
    // c.o holds it.
    EXPECT_EQ(unnamed_registrations(module_of, s, {"shareops", "peers", "peers_filled"}),
              std::vector<std::string>{"shareops: b.o"});
    // Every object of index needs its registration: i.o names none.
    EXPECT_EQ(unnamed_registrations(module_of, s, {"index", "", "calls_filled"}),
              std::vector<std::string>{"index: i.o"});
    EXPECT_EQ(unnamed_registrations(module_of, s, {"index", "", "other"}), std::vector<std::string>{"index: j.o"});
}

#if defined(KEST_SDK_MODULE_OBJECTS) && defined(KEST_PART_OBJECTS)
namespace {

// Every part's built objects, with their part, read with nm once.
struct BuiltObjects {
    std::map<std::string, std::string> module_of;
    std::map<std::string, int> per_part;
    ObjectSymbols symbols;
    bool read = false;
};

const BuiltObjects &built_objects() {
    static const BuiltObjects b = [] {
        BuiltObjects out;
        std::vector<std::string> argv{KEST_NM, "-A", "-g", "-C"};
        for (const char *list : {KEST_SDK_MODULE_OBJECTS, KEST_PART_OBJECTS}) {
            std::istringstream lines(slurp(list));
            for (std::string m, object; lines >> m >> object;) {
                // The precompiled header is listed among a target's objects too.
                if (fs::path(object).extension() != ".o") continue;
                out.module_of[object] = m;
                ++out.per_part[m];
                argv.push_back(object);
            }
        }
        kest::Options o;
        o.output = kest::Output::Capture;
        const kest::Result r = kest::run(kest::Argv{argv}, o);
        out.read = r.ok(kest::Policy::AnyNonZeroFails);
        out.symbols = object_symbols(out.module_of, r.output());
        return out;
    }();
    return b;
}

}  // namespace
#endif

TEST(Layering, NoPartUsesWhatOnlyPartsOutOfItsReachDefine) {
#if !defined(KEST_SDK_MODULE_OBJECTS) || !defined(KEST_PART_OBJECTS)
    FAIL() << "built without the lists of objects";
#else
    const Modules parts = tree_parts();
    ASSERT_GT(parts.size(), 25u);
    const BuiltObjects &b = built_objects();
    ASSERT_TRUE(b.read);
    for (const auto &[object, m] : b.module_of) EXPECT_TRUE(parts.count(m)) << object;
    for (const auto &[part, mod] : parts) EXPECT_GT(b.per_part.count(part) ? b.per_part.at(part) : 0, 0) << part;
    ASSERT_GT(b.symbols.used.size(), 1000u);
    EXPECT_EQ(upward_uses(parts, b.symbols), std::vector<std::string>{});
#endif
}

TEST(Layering, EveryRegistrationIsNamedByTheObjectsThatNeedIt) {
#if !defined(KEST_SDK_MODULE_OBJECTS) || !defined(KEST_PART_OBJECTS)
    FAIL() << "built without the lists of objects";
#else
    const BuiltObjects &b = built_objects();
    ASSERT_TRUE(b.read);
    // ea names index's file-index calls weakly, so every object of index
    // names them, wherever it is linked. (shareops' objects that call
    // through share's change-peers table name it themselves.)
    const Registration registrations[] = {
        {"index", "", "kest::sdk::ea::file_index_calls"},
    };
    for (const Registration &r : registrations) {
        EXPECT_TRUE(b.symbols.defined_in.count(r.filling)) << r.filling;
        EXPECT_EQ(unnamed_registrations(b.module_of, b.symbols, r), std::vector<std::string>{}) << r.filling;
    }
#endif
}
