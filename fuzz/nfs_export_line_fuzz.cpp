// The exports(5) line written for a client text from outside: whatever a
// caller passes, an accepted client and its path come out as one path
// field and one client field each, adding no option, path or comment.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "kestshare.h"
#include "share/share_internal.h"

using kest::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The path, a NUL, the host.
    const std::string_view in(reinterpret_cast<const char *>(data), size);
    const std::size_t nul = in.find('\0');
    if (nul == std::string_view::npos || nul >= KEST_NFS_MAXPATHLEN) return 0;
    const std::string path(in.substr(0, nul));
    std::string host(in.substr(nul + 1, std::min<std::size_t>(size - nul - 1, KEST_NFS_HOST_SIZE - 1)));
    host.resize(std::strlen(host.c_str()));
    if (!kest::sdk::share::export_host_is_valid(host.c_str())) return 0;
    for (const char c : host) check(!std::strchr(" \t\r\n\v\f(),#\"\\=", c));

    KEST_NFS_EXPORTENT e{};
    e.e_hostname = const_cast<char *>(host.c_str());
    std::memcpy(e.e_path, path.data(), path.size());
    char *buf = nullptr;
    std::size_t len = 0;
    FILE *fp = ::open_memstream(&buf, &len);
    if (!fp) return 0;
    check(kest::sdk::share::export_entry_write(fp, &e, true));
    std::fclose(fp);
    const std::string_view out(buf, len);
    // "\n", the path without a blank or a comment sign, a tab, the host,
    // its options, ")"; nothing else.
    check(out.size() > 2 && out[0] == '\n' && out.back() == ')');
    const std::size_t tab = out.find('\t');
    check(tab != std::string_view::npos);
    for (const char c : out.substr(1, tab - 1))
        check(static_cast<unsigned char>(c) > ' ' && c != 0x7f && c != '"' && c != '#');
    check(out.substr(tab + 1, host.size()) == host && out[tab + 1 + host.size()] == '(');
    check(out.find_first_of(" \t\n#", tab + 1) == std::string_view::npos);
    std::free(buf);
    return 0;
}
