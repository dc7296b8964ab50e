// What a share holds is its users' to change while root works on it: the
// modules that copy, move and mark share contents reach them only through
// the toolkit's walk (kesttree.hpp), by descriptor. Their code calls no
// chmod, chown, lchown, utime* or setxattr by path, opens nothing without
// O_NOFOLLOW, and runs no cp or mv on it. A file there (the index queue
// and its companion) is read only by the toolkit's bounded reader, never
// by a whole-file reader of the core.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "source_tree.hpp"

namespace fs = std::filesystem;
using namespace kest::testing::source_tree;

namespace {

// "line: text" of every path-based change, open without O_NOFOLLOW, or cp
// or mv child in text; with makes, of every folder made by path too.
std::vector<std::string> share_content_calls(const std::string &text, bool makes = false) {
    static const std::regex by_path(
        R"re((^|[^A-Za-z0-9_])(chmod|chown|lchown|utime|utimes|lutimes|futimesat|setxattr|lsetxattr|truncate|xattr_set|KESTEAXattrSet)\s*\(|(utimensat|fchmodat|fchownat)\s*\(\s*AT_FDCWD|KLIBCFileUTime\s*\()re");
    static const std::regex made_by_path(R"re((^|[^A-Za-z0-9_])mkdir\s*\(|mkdirat\s*\(\s*AT_FDCWD)re");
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
        if ((std::regex_search(l, by_path) || (makes && std::regex_search(l, made_by_path))) &&
            l.find("fd_path(") == std::string::npos)
            hits.insert(i);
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

// "line: text" of every call of a whole-file reader of the core whose file
// is not named by a constant (KLIB_INFO_FILE, kPhotoConf) or a literal of
// root's own: a path built at run time may lead into a share or /tmp,
// where its owner can make the file as large as they like.
std::vector<std::string> whole_file_reads(const std::string &text) {
    static const std::regex reader(
        R"re((^|[^A-Za-z0-9_])(KLIBCFile(GetLine|GetKeyValue|GetPair|GetKeys|GetSection|EnumSection|ReadLines)|read_path_all)\s*\(\s*)re");
    static const std::regex constant(R"re(^([A-Z][A-Z0-9_]*|k[A-Z][A-Za-z0-9]*)\s*[,)])re");
    static const std::regex literal(R"re(^"([^"/]|/(etc|usr/kest|var/kest)/)[^"]*"\s*[,)])re");
    const std::string code = code_only(text);
    std::vector<std::string> lines;
    {
        std::istringstream raw(text);
        for (std::string l; std::getline(raw, l);) lines.push_back(l);
    }
    std::vector<std::string> found;
    for (std::sregex_iterator it(code.begin(), code.end(), reader), end; it != end; ++it) {
        const std::size_t arg = static_cast<std::size_t>(it->position() + it->length());
        // Literals are blanked in code: the argument is read from the text.
        const std::string rest = text.substr(arg, 200);
        if (std::regex_search(rest, constant) || std::regex_search(rest, literal)) continue;
        const auto line = static_cast<std::size_t>(std::count(code.begin(), code.begin() + it->position(), '\n'));
        found.push_back(std::to_string(line + 1) + ": " + lines[line]);
    }
    return found;
}

}  // namespace

TEST(ShareContents, TheDetectorSeesWholeFileReadsOfPathsMadeAtRunTime) {
    struct Case {
        const char *code;
        bool found;
    };
    const Case cases[] = {
        {"return KLIBCFileGetLine(file.c_str(), \"R:\", buf.get(), n, KLIB_FILE_SUFFIX) > 0;", true},
        {"const int n = KLIBCFileReadLines(queue.c_str(), &lines);", true},
        {"n = KLIBCFileEnumSection(\n    path, out, size);", true},
        {"KLIBCFileGetKeyValue(\"/volume1/a/x.conf\", k, v, sizeof v, 0);", true},
        {"KLIBCFileGetKeyValue(\"/tmp/x\", k, v, sizeof v, 0);", true},
        {"int c = read_path_all(szFile, buf);", true},
        {"KLIBCFileGetKeyValue(KLIB_INFO_FILE, \"defshare\", def, sizeof def, 0);", false},
        {"KLIBCFileGetSection(KEST_LUNBKP_TASK_CONF_PATH, szTask, kest::inout(hash));", false},
        {"return KLIBCFileGetKeyValue(kPhotoConf, key, v, sizeof v, 0) > 0;", false},
        {"KLIBCFileGetKeyValue(\"/etc/kestinfo.conf\", k, v, sizeof v, 0);", false},
        {"// KLIBCFileGetLine(file.c_str(), \"R:\", b, n, 0) was here", false},
        {"KEST_LOG_ERR(\"KLIBCFileGetKeyValue(%s) failed\", path);", false},
        {"kest::foreign_file_read(file.c_str(), kQueueMax, text);", false},
    };
    for (const Case &c : cases) EXPECT_EQ(!whole_file_reads(c.code).empty(), c.found) << c.code;
}

TEST(ShareContents, NoWholeFileReadOfAPathMadeAtRunTime) {
    // Root's own settings, handed down as constants by every caller.
    const struct {
        const char *file;
        const char *text;
    } kept[] = {
        {"sdk/index/index_media_path_check.cpp", "KLIBCFileGetKeyValue(file, key"},
    };
    std::vector<std::string> found;
    const int files = for_each_source(
        {},
        [&](const fs::path &rel, const std::string &text) {
            for (const std::string &hit : whole_file_reads(text)) {
                const bool ok = std::any_of(std::begin(kept), std::end(kept), [&](const auto &k) {
                    return rel == fs::path(k.file) && hit.find(k.text) != std::string::npos;
                });
                if (!ok) found.push_back(rel.string() + ":" + hit);
            }
        },
        {"sdk/copy", "sdk/ea", "sdk/backup", "sdk/index", "sdk/shareops"});
    EXPECT_GT(files, 50);
    EXPECT_EQ(found, std::vector<std::string>{});
}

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
    // Attributes set by path, through the platform or the public call.
    const Case attrs[] = {
        {"kest::platform::xattr_set(dst, name, v, n, 0);", true},
        {"if (KESTEAXattrSet(dst, e.name, v, n, 0) != 0) return;", true},
        {"kest::platform::xattr_fset(fd, name, v, n, 0);", false},
        {"xattr_set_fd(fd.get(), dst, name, v, n, 0);", false},
    };
    for (const Case &c : attrs) EXPECT_EQ(!share_content_calls(c.code).empty(), c.found) << c.code;
    // Folders made by path, looked for where asked.
    const Case makes[] = {
        {"if (::mkdir(path, 0755) != 0) return -1;", true},
        {"::mkdirat(AT_FDCWD, p, 0777);", true},
        {"::mkdirat(dir.get(), name.c_str(), m);", false},
        {"KESTEAMkdir(1, p);", false},
    };
    for (const Case &c : makes) {
        EXPECT_EQ(!share_content_calls(c.code, true).empty(), c.found) << c.code;
        EXPECT_TRUE(share_content_calls(c.code).empty()) << c.code;
    }
}

TEST(ShareContents, NoneInTheModulesThatWorkOnThem) {
    struct Allowed {
        const char *file;
        const char *text;  // on the line
    };
    // Root's own places, not share contents: the index schema, the key folder and its files,
    // the share folder and the encryption folders root
    // made just now in a volume folder of root's.
    const Allowed kept[] = {
        // The public attribute call by path, as callers name it (the file
        // is then held, reached through no link).
        {"sdk/ea/include/kestea.h", "KESTEAXattrSet(const char *szPath"},
        {"sdk/ea/ea_xattr_set.cpp", "KESTEAXattrSet(const char *szPath"},
        {"sdk/index/share_findex_set.cpp", "KEST_FINDEX_SCHEMA"},
        {"sdk/shareops/share_enc_internal.cpp", "::opendir(kKeyDir)"},
        {"sdk/shareops/share_enc_internal.h", "kCp[]"},
        {"sdk/shareops/share_enc_key_file_write.cpp", "::chmod(kKeyDir"},
        {"sdk/shareops/share_enc_key_move.cpp", "std::fopen(from.c_str()"},
        {"sdk/shareops/share_enc_unlock.cpp", "::chmod(path.c_str(), mode)"},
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
            // The metadata companions' own folders are made by descriptor.
            const bool ea = rel.string().rfind("sdk/ea/", 0) == 0;
            for (const std::string &hit : share_content_calls(text, ea))
                if (!allowed(rel, hit)) found.push_back(rel.string() + ":" + hit);
        },
        {"sdk/copy", "sdk/ea", "sdk/backup", "sdk/index", "sdk/shareops"});
    EXPECT_GT(files, 50);
    // The folder maker: no folder made by path either.
    for (const char *one : {"sdk/fs/fs_mkdir_p.cpp"})
        for (const std::string &hit : share_content_calls(slurp(kRoot / one), true))
            if (!allowed(one, hit)) found.push_back(std::string(one) + ":" + hit);
    EXPECT_EQ(found, std::vector<std::string>{});
    for (const Allowed &a : kept) EXPECT_TRUE(used.count(&a)) << "no call left at " << a.file << ": " << a.text;
}
