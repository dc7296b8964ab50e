// One mechanism each: child programs start in util/run.cpp alone (anywhere
// else in the libraries, the updater and the platform code, a call of
// system(), popen(), an exec function or posix_spawn is a second runner),
// only the diagnostics call syslog or spell a log prefix, the toolkit
// includes nothing but its own headers, and fixed names under /tmp are read
// only through the toolkit's shared-file helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

// Every source file of the project's code, relative to the root, with its
// text; the files in skip are left out.
template <class Fn>
int for_each_source(const std::vector<fs::path> &skip, Fn fn,
                    const std::vector<const char *> &tops = {"core", "sdk", "updater", "platform", "util"}) {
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

TEST(Diagnostics, NoSyslogOutsideTheDiagnostics) {
    std::vector<std::string> found;
    for_each_source({fs::path("util") / "include" / "kestdiag.hpp"},
                    [&](const fs::path &rel, const std::string &text) { find_text(rel, code_only(text), "syslog(", found); });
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
    const std::vector<const char *> tops = {"core", "sdk", "sched", "updater", "platform", "util"};
    std::set<std::string> names;
    for_each_source({}, [&](const fs::path &, const std::string &text) { tmp_names(text, names); }, tops);
    EXPECT_GT(names.size(), 20u);
    std::vector<std::string> found;
    const int files = for_each_source(
        {fs::path("util") / "shared_file.cpp"},
        [&](const fs::path &rel, const std::string &text) {
            for (const std::string &hit : tmp_reads(text, names)) found.push_back(rel.string() + ":" + hit);
        },
        tops);
    EXPECT_GT(files, 100);
    EXPECT_EQ(found, std::vector<std::string>{});
}
