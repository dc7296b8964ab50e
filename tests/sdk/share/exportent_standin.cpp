// The export-entry library as the tests lay it in at /lib/libexportent.so:
// an exports(5) reader for the options the system writes, handing out the
// entries one client at a time as the NFS utilities' reader does.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kestshare.h"

namespace {

// One global reader state. Its strings own the text that the entry's char pointers point into, so
// a returned entry stays valid only until the next getexportent.
struct State {
    FILE *fp = nullptr;
    std::string path;
    std::string rest;  // the clients of the current line not yet handed out
    // host, mountpoint, fsloc and uuid back e_hostname, e_mountpoint, e_fslocdata and e_uuid.
    std::string host, mountpoint, fsloc, uuid;
    std::vector<int> uids, gids;
    // Cleared and refilled on every getexportent and returned by address.
    KEST_NFS_EXPORTENT entry{};
} g;

// A backslash followed by a digit takes the next three characters as an octal byte; for example,
// "a\040b" becomes "a b". Other characters are copied as they are.
std::string unescape_path(const std::string &raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 3 < raw.size() && std::isdigit(static_cast<unsigned char>(raw[i + 1]))) {
            out += static_cast<char>(std::strtol(raw.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += raw[i];
        }
    }
    return out;
}

// Skips blank lines and lines starting with '#'. It puts the first word, unescaped, in g.path and
// the rest in g.rest, and returns false at end of file or when no file is open.
bool next_line() {
    char buf[8192];
    while (g.fp && std::fgets(buf, sizeof buf, g.fp)) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::size_t i = 0;
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i == line.size() || line[i] == '#') continue;
        std::size_t j = i;
        while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
        g.path = unescape_path(line.substr(i, j - i));
        g.rest = line.substr(j);
        return true;
    }
    return false;
}

// Each item becomes a lo,hi pair, with a single number giving lo equal to hi. Following options
// that start with a digit continue the list and advance k; for example, "squash_uids=0-99,1000"
// gives 0,99,1000,1000.
void ranges(const std::vector<std::string> &opts, std::size_t &k, const std::string &first, std::vector<int> &out) {
    out.clear();
    std::string r = first;
    for (;;) {
        const std::size_t dash = r.find('-');
        const int lo = std::atoi(r.c_str());
        const int hi = dash == std::string::npos ? lo : std::atoi(r.c_str() + dash + 1);
        out.push_back(lo);
        out.push_back(hi);
        if (k + 1 < opts.size() && !opts[k + 1].empty() && std::isdigit(static_cast<unsigned char>(opts[k + 1][0])))
            r = opts[++k];
        else
            break;
    }
}

// Splits the option text at commas. Flag names set or clear their bit, so a later option overrides
// an earlier one. key=value options fill the matching fields.
void apply(const std::string &text) {
    std::vector<std::string> opts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == ',') {
            opts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    KEST_NFS_EXPORTENT &e = g.entry;
    for (std::size_t k = 0; k < opts.size(); ++k) {
        const std::string &o = opts[k];
        const std::size_t eq = o.find('=');
        const std::string key = o.substr(0, eq), val = eq == std::string::npos ? "" : o.substr(eq + 1);
        struct Bit {
            const char *on, *off;
            int bit;
        };
        static const Bit bits[] = {
            {"ro", "rw", KEST_NFSEXP_READONLY},          {"insecure", "secure", KEST_NFSEXP_INSECURE},
            {"root_squash", "no_root_squash", KEST_NFSEXP_ROOTSQUASH},
            {"all_squash", "no_all_squash", KEST_NFSEXP_ALLSQUASH},
            {"async", "sync", KEST_NFSEXP_ASYNC},        {"nohide", "hide", KEST_NFSEXP_NOHIDE},
            {"no_subtree_check", "subtree_check", KEST_NFSEXP_NOSUBTREE},
            {"insecure_locks", "secure_locks", KEST_NFSEXP_NOAUTHNLM},
            {"crossmnt", "nocrossmnt", KEST_NFSEXP_CROSSMNT}, {"noacl", "acl", KEST_NFSEXP_NOACL},
        };
        bool done = false;
        for (const Bit &b : bits) {
            // The same name is checked against both the on and off spelling, and any match ends
            // the option's handling.
            if (o == b.on) e.e_flags |= b.bit, done = true;
            if (o == b.off) e.e_flags &= ~b.bit, done = true;
        }
        if (done) continue;
        if (key == "anonuid") e.e_anonuid = std::atoi(val.c_str());
        if (key == "anongid") e.e_anongid = std::atoi(val.c_str());
        // A numeric fsid sets the FSID flag and e_fsid; any other fsid value is kept as the uuid
        // string.
        if (key == "fsid" && !val.empty() && std::isdigit(static_cast<unsigned char>(val[0]))) {
            e.e_flags |= KEST_NFSEXP_FSID;
            e.e_fsid = std::atoi(val.c_str());
        } else if (key == "fsid") {
            g.uuid = val;
            e.e_uuid = g.uuid.data();
        }
        if (key == "mountpoint" || key == "mp") {
            g.mountpoint = val;
            e.e_mountpoint = g.mountpoint.data();
        }
        if (key == "refer" || key == "replicas") {
            g.fsloc = val;
            e.e_fslocmethod = key == "refer" ? KEST_NFS_FSLOC_REFER : KEST_NFS_FSLOC_REPLICAS;
            e.e_fslocdata = g.fsloc.data();
        }
        // ranges may advance k past the options it used, so the loop resumes after the last range.
        if (key == "squash_uids") ranges(opts, k, val, g.uids);
        if (key == "squash_gids") ranges(opts, k, val, g.gids);
    }
}

}  // namespace

// Closes any earlier file and drops pending clients, so reading starts again at the file's first
// entry.
extern "C" void setexportent(const char *file, const char *mode) {
    if (g.fp) std::fclose(g.fp);
    g.fp = std::fopen(file, mode);
    g.rest.clear();
}

// Hands out one client per call. "/x a(ro) b" gives two entries with the same path, and a host
// without parentheses keeps the defaults. The arguments are ignored.
extern "C" KEST_NFS_EXPORTENT *getexportent(int, int) {
    for (;;) {
        std::size_t i = 0;
        while (i < g.rest.size() && std::isspace(static_cast<unsigned char>(g.rest[i]))) ++i;
        g.rest.erase(0, i);
        if (!g.rest.empty()) break;
        if (!next_line()) return nullptr;
    }
    std::size_t end = 0;
    while (end < g.rest.size() && !std::isspace(static_cast<unsigned char>(g.rest[end])) && g.rest[end] != '(') ++end;
    g.host = g.rest.substr(0, end);
    std::string opts;
    if (end < g.rest.size() && g.rest[end] == '(') {
        const std::size_t close = g.rest.find(')', end);
        // An unclosed '(' takes the rest of the line as options.
        opts = g.rest.substr(end + 1, (close == std::string::npos ? g.rest.size() : close) - end - 1);
        end = close == std::string::npos ? g.rest.size() : close + 1;
    }
    g.rest.erase(0, end);
    // A bare "(opts)" with no host name is handed out as "*".
    if (g.host.empty()) g.host = "*";
    g.entry = KEST_NFS_EXPORTENT{};
    g.uids.clear();
    g.gids.clear();
    // The defaults are set before the options apply, so ro, root_squash and no_subtree_check hold
    // unless an option turns them off.
    g.entry.e_flags = KEST_NFSEXP_READONLY | KEST_NFSEXP_ROOTSQUASH | KEST_NFSEXP_NOSUBTREE;
    g.entry.e_anonuid = g.entry.e_anongid = 65534;
    apply(opts);
    g.entry.e_hostname = g.host.data();
    std::snprintf(g.entry.e_path, sizeof g.entry.e_path, "%s", g.path.c_str());
    // The counts are left zeroed by the reset when no squash list was given.
    if (!g.uids.empty()) g.entry.e_squids = g.uids.data(), g.entry.e_nsquids = static_cast<int>(g.uids.size());
    if (!g.gids.empty()) g.entry.e_sqgids = g.gids.data(), g.entry.e_nsqgids = static_cast<int>(g.gids.size());
    return &g.entry;
}

// Closing the file and setting the pointer to null makes later getexportent calls return null
// until setexportent opens a file again.
extern "C" void endexportent(void) {
    if (g.fp) std::fclose(g.fp);
    g.fp = nullptr;
}
