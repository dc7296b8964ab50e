// What the share-move rows of the attack table lay around the planted path:
// a source folder of the user's, root's staged copy in root's own staging
// folder, or the user's own staging folder where they write the folder
// holding it. Paths under the user's folder are laid by the user or by plain
// calls, never through kest::tree, whose open hook is the swap plant's.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kestshare.h"
#include "kesttree_root.hpp"
#include "kestvolume.h"
#include "other_user.hpp"

namespace share_move_rows {

// The USB volume, whose root is the user's: every move's destination where
// the place has none of its own to offer.
inline constexpr char kUsb[] = "/volumeUSB1/usbshare";

// Where the move steps stage a destination in the user's folder d: the
// folder ShareMoveVolumeOf names, whose "@tmp" is the staging folder (with
// USB volumes on, a share's own folder: /volume1/s of /volume1/s/u); ""
// where it names none.
inline std::string volume_of(const std::string &d) {
    char v[256];
    return ShareMoveVolumeOf(d.c_str(), v, sizeof v) == 0 ? std::string(v) : std::string();
}

// The volume root holding d, whose "@tmp" a folder is parked in; "" where
// none.
inline std::string volume_root(const std::string &d) {
    KEST_VOL_ROOT root{};
    return KESTVolumeFullPathParse(d.c_str(), &root) == 0 ? std::string(root.szPath) : std::string();
}

inline std::string parent_of(const std::string &p) { return p.substr(0, p.rfind('/')); }

// The volume's staging folder and whatever an earlier run left at name on
// the volume's root gone (root's own work, in root's own places).
inline void clear(const std::string &vol, const char *name = "@tmp") {
    if (!vol.empty()) (void)kest::tree::remove_path((vol + "/" + name).c_str());
}

// A folder of the user's holding a file: a move's source.
inline std::string user_source(const std::string &d) {
    const std::string src = d + "/srcdir";
    (void)kest::test::as_share_user([&] {
        (void)::mkdir(src.c_str(), 0755);
        const int fd = ::open((src + "/a").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const bool ok = fd >= 0 && ::write(fd, "user's a", 8) == 8;
        if (fd >= 0) ::close(fd);
        return ok ? 0 : 1;
    });
    return src;
}

// Root's complete copy waiting for a destination named name, in a staging
// folder of root's alone.
inline void root_copy(const std::string &vol, const std::string &name) {
    clear(vol);
    if (vol.empty()) return;
    const std::string area = vol + "/@tmp", copy = area + "/" + name;
    if (::mkdir(area.c_str(), 0700) != 0 || ::mkdir(copy.c_str(), 0755) != 0) return;
    const int fd = ::open((copy + "/a").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!::write(fd, "root's copy", 11);
        ::close(fd);
    }
}

// The user's own staging folder, made before root's: a link to the folder
// holding the plant t, so that what root takes for the staged copy of a
// destination named like t is the plant itself. true when the user could
// (only where they write the folder holding "@tmp").
inline bool user_area(const std::string &vol, const std::string &t) {
    clear(vol);
    if (vol.empty()) return false;
    return kest::test::as_share_user([&] {
               return ::symlink(parent_of(t).c_str(), (vol + "/@tmp").c_str()) == 0 ? 0 : 1;
           }) == 0;
}

}  // namespace share_move_rows
