// Files the fuzz targets hand to readers that take a path: all of them in
// one directory private to the process, made under $TMPDIR (./run fuzz gives
// each run a directory of its own and removes it afterwards) or /tmp, and
// removed at exit.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace kest::fuzz {

inline const std::string &private_dir() {
    static const std::string dir = [] {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kest-fuzz.XXXXXX";
        if (!::mkdtemp(tmpl.data())) std::abort();
        static std::string made = tmpl;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(made, ec);
        });
        return made;
    }();
    return dir;
}

// Writes content to a new file made by mkstemp in the private directory and
// renames it to name there (a reader that wants a fixed name gets it without
// a window in which a partial file carries that name). Gives the full path.
inline std::string put_file(const std::string &name, std::string_view content) {
    std::string tmp = private_dir() + "/.new.XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) std::abort();
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) std::abort();
    std::string path = private_dir() + "/" + name;
    if (std::rename(tmp.c_str(), path.c_str()) != 0) std::abort();
    return path;
}

// Removes what put_file made, at the end of each input.
inline void remove_file(const std::string &path) { ::unlink(path.c_str()); }

}  // namespace kest::fuzz
