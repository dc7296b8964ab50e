// Names planted under the sandbox's sticky, world-writable /tmp by another
// user before root uses them, and what root must have made of them after.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "sandbox.hpp"

namespace kest::updt::testing {

inline constexpr uid_t kPlanter = 1000;

enum class Plant { kFile, kDirectory, kFullDirectory, kLink, kFifo };

inline const char *plant_name(Plant p) {
    switch (p) {
    case Plant::kFile: return "File";
    case Plant::kDirectory: return "Directory";
    case Plant::kFullDirectory: return "FullDirectory";
    case Plant::kLink: return "Link";
    case Plant::kFifo: return "Fifo";
    }
    return "?";
}

// Makes path as uid 1000: a file holding text, an empty directory, one with
// the file "mine" in it, a symbolic link to target or a FIFO.
inline void plant(kest::appliance::Sandbox &sb, const std::string &path, Plant p, const std::string &target = "",
                  const std::string &text = "") {
    auto r = sb.call([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kPlanter) != 0 || ::setuid(kPlanter) != 0) return 1;
        switch (p) {
        case Plant::kFile: {
            std::ofstream out(path);
            out << text;
            return out.good() ? 0 : 2;
        }
        case Plant::kDirectory: return ::mkdir(path.c_str(), 0777) == 0 ? 0 : 3;
        case Plant::kFullDirectory: {
            if (::mkdir(path.c_str(), 0777) != 0) return 4;
            std::ofstream out(path + "/mine");
            out << "mine\n";
            return out.good() ? 0 : 5;
        }
        case Plant::kLink: return ::symlink(target.c_str(), path.c_str()) == 0 ? 0 : 6;
        case Plant::kFifo: return ::mkfifo(path.c_str(), 0666) == 0 ? 0 : 7;
        }
        return 8;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << "planting " << path << ": step " << r.value;
    ASSERT_EQ(sb.lstat(path).st_uid, kPlanter);
}

// mode less the creation mask the sandbox's programs run with.
inline mode_t created_mode(mode_t mode) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mode & ~mask;
}

// path is root's, of type (S_IFREG, S_IFDIR) and mode less the creation mask;
// a file has one link. A wrong type is fatal: reading a FIFO would hang.
inline void expect_roots(kest::appliance::Sandbox &sb, const std::string &path, mode_t type, mode_t mode) {
    ASSERT_TRUE(sb.exists(path)) << path;
    const struct stat st = sb.lstat(path);
    ASSERT_EQ(st.st_mode & S_IFMT, type) << path;
    EXPECT_EQ(st.st_uid, 0u) << path;
    EXPECT_EQ(st.st_mode & 07777, created_mode(mode)) << path;
    if (type == S_IFREG) {
        EXPECT_EQ(st.st_nlink, 1u) << path;
    }
}

// A full directory planted at path (in /tmp) was moved aside whole: one
// "<name>.XXXXXX" beside it, still the planter's, with its file.
inline void expect_moved_aside(kest::appliance::Sandbox &sb, const std::string &path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    int found = 0;
    for (const std::string &n : sb.list("/tmp")) {
        if (n.size() != name.size() + 7 || n.compare(0, name.size() + 1, name + ".") != 0) continue;
        ++found;
        const std::string aside = "/tmp/" + n;
        EXPECT_EQ(sb.lstat(aside).st_uid, kPlanter) << aside;
        EXPECT_EQ(sb.read(aside + "/mine"), "mine\n") << aside;
    }
    EXPECT_EQ(found, 1) << path;
}

}  // namespace kest::updt::testing
