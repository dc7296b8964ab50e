// What the NFS export-rule operations share: the library's handle and the
// one writer of the exports(5) text.
#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

#include "share_internal.h"

namespace kest::sdk::share {

namespace {

// One lock guards every library user; it is recursive so a thread that already holds it can build
// another ExportLib without deadlocking.
std::recursive_mutex &export_lib_mutex() {
    static std::recursive_mutex m;
    return m;
}

bool name_char(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.'; }

// Accepts one to three digits whose value is at most max: "24" with max 32 passes, "0024" fails by
// length, and "129" fails for 128.
bool digits_at_most(const std::string &s, int max) {
    if (s.empty() || s.size() > 3) return false;
    for (const char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return std::stoi(s) <= max;
}

// The ranges of a squash list as "lo" or "lo-hi", a comma after each.
void write_ranges(FILE *fp, const char *key, const int *ids, int count) {
    // A missing or empty list writes nothing, not even the key.
    if (!ids || count <= 0) return;
    std::fprintf(fp, "%s=", key);
    // ids holds lo/hi pairs and an odd last value is skipped, so {5,5,10,20} writes
    // "squash_uids=5,10-20,".
    for (int i = 0; i + 1 < count; i += 2) {
        if (ids[i] == ids[i + 1])
            std::fprintf(fp, "%d", ids[i]);
        else
            std::fprintf(fp, "%d-%d", ids[i], ids[i + 1]);
        std::fputc(',', fp);
    }
}

}  // namespace

// The handle lives for the whole process and is shared by the open and close functions, which read
// and clear it through this reference.
void *&export_lib_handle() {
    static void *handle = nullptr;
    return handle;
}

// The lock is held for the object's whole life, so its set, get and end calls never interleave
// with another thread's.
ExportLib::ExportLib() {
    export_lib_mutex().lock();
    loaded_ = KESTNFSDlOpenFunc(&set, &get, &end) == 0;
}

// Closes only what this object loaded, then releases the lock taken in the constructor.
ExportLib::~ExportLib() {
    if (loaded_) KESTNFSDlClose();
    export_lib_mutex().unlock();
}

bool export_host_is_valid(const char *host) {
    if (!host) return false;
    // The host must end within KEST_NFS_HOST_SIZE bytes and must not be empty.
    const void *nul = std::memchr(host, '\0', KEST_NFS_HOST_SIZE);
    if (!nul || !*host) return false;
    const std::string h(host);
    if (h == "*") return true;
    if (h[0] == '@') {
        // A lone "@" fails; every character after it must be a name character.
        if (h.size() == 1) return false;
        for (std::size_t i = 1; i < h.size(); ++i)
            if (!name_char(static_cast<unsigned char>(h[i]))) return false;
        return true;
    }
    const std::size_t slash = h.find('/');
    const std::string addr = h.substr(0, slash);
    unsigned char buf[16];
    const bool v6 = addr.find(':') != std::string::npos;
    if (slash != std::string::npos || v6) {
        if (::inet_pton(v6 ? AF_INET6 : AF_INET, addr.c_str(), buf) != 1) return false;
        return slash == std::string::npos || digits_at_most(h.substr(slash + 1), v6 ? 128 : 32);
    }
    // Names may use * and ? wildcards but may not begin with "-" or ".".
    if (h[0] == '-' || h[0] == '.') return false;
    for (const char c : h)
        if (!name_char(static_cast<unsigned char>(c)) && c != '*' && c != '?') return false;
    return true;
}

bool export_entry_write(FILE *fp, const KEST_NFS_EXPORTENT *e, bool new_path_line) {
    if (!fp || !e || !e->e_hostname) {
        KEST_LOG_ERR("bad parameters");
        return false;
    }
    // A new path line starts with a newline and then the path, and later clients of the same path
    // follow on that line. Space, control characters, quote, # and backslash become three-digit
    // octal escapes, so a space is written as \040.
    if (new_path_line) {
        std::fputc('\n', fp);
        const std::size_t n = strnlen(e->e_path, sizeof e->e_path);
        for (std::size_t i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(e->e_path[i]);
            if (std::iscntrl(c) || std::isspace(c) || c == '"' || c == '#' || c == '\\')
                std::fprintf(fp, "\\%03o", c);
            else
                std::fputc(c, fp);
        }
    }
    const int f = e->e_flags;
    std::fprintf(fp, "\t%s(", e->e_hostname);
    std::fprintf(fp, "%s,", (f & KEST_NFSEXP_READONLY) ? "ro" : "rw");
    std::fputs((f & KEST_NFSEXP_ASYNC) ? "async,no_wdelay," : "sync,no_wdelay,", fp);
    if (f & KEST_NFSEXP_NOHIDE) std::fputs("nohide,", fp);
    if (f & KEST_NFSEXP_CROSSMNT) std::fputs("crossmnt,", fp);
    if (f & KEST_NFSEXP_INSECURE) std::fputs("insecure,", fp);
    std::fputs((f & KEST_NFSEXP_ROOTSQUASH) ? "root_squash," : "no_root_squash,", fp);
    if (f & KEST_NFSEXP_ALLSQUASH) std::fputs("all_squash,", fp);
    // Unlike the other flags, this one writes its option only when the flag is absent.
    if (!(f & KEST_NFSEXP_NOSUBTREE)) std::fputs("subtree_check,", fp);
    if (f & KEST_NFSEXP_NOAUTHNLM) std::fputs("insecure_locks,", fp);
    if (f & KEST_NFSEXP_NOACL) std::fputs("noacl,", fp);
    if (f & KEST_NFSEXP_FSID) std::fprintf(fp, "fsid=%d,", e->e_fsid);
    if (e->e_uuid) std::fprintf(fp, "fsid=%s,", e->e_uuid);
    // An empty mountpoint writes a bare "mountpoint"; otherwise the text is "mountpoint=" followed
    // by the value.
    if (e->e_mountpoint) std::fprintf(fp, "mountpoint%s%s,", *e->e_mountpoint ? "=" : "", e->e_mountpoint);
    switch (e->e_fslocmethod) {
    case KEST_NFS_FSLOC_NONE:
        break;
    case KEST_NFS_FSLOC_REFER:
        std::fprintf(fp, "refer=%s,", e->e_fslocdata ? e->e_fslocdata : "");
        break;
    case KEST_NFS_FSLOC_REPLICAS:
        std::fprintf(fp, "replicas=%s,", e->e_fslocdata ? e->e_fslocdata : "");
        break;
    // An unknown method is only logged, and the entry is still written without it.
    default:
        KEST_LOG_ERR("unknown fsloc method for %s:%s", e->e_hostname, e->e_path);
    }
    write_ranges(fp, "squash_uids", e->e_squids, e->e_nsquids);
    write_ranges(fp, "squash_gids", e->e_sqgids, e->e_nsqgids);
    // anonuid and anongid are always written, and they close the option list that every earlier
    // option left open with a comma.
    std::fprintf(fp, "anonuid=%d,anongid=%d)", e->e_anonuid, e->e_anongid);
    return true;
}

}  // namespace kest::sdk::share
