// Every public operation that takes a path, run by root at each place a
// share's user (uid 1025, group users) writes: a share on an internal
// volume, a share on a USB volume whose root is that user's, a home reached
// through /var/services/homes. At the path the operation is given the user
// has planted a link (at the last component or a middle one, to a decoy
// file or folder of root's), a FIFO, a socket or a sparse file of 1 TiB, or
// swaps a folder for a link the moment root first opens a path there.
// Whatever each operation answers, root's decoys keep their modes, owners,
// contents and attributes, no decoy's content lands where the user reads
// it, nothing outside the place goes, and nothing hangs past the bound. Every such operation has a row here or a reason in
// path_operations.hpp; PathOperations.EveryOneHasARowOrAReason (tests/util)
// holds both to the public headers.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kestbackup.h"
#include "kestcopy.h"
#include "kestcore.h"
#include "kestcoreptr.hpp"
#include "kestea.h"
#include "kestfs.h"
#include "kestlog1.h"
#include "kestplacement.h"
#include "kestservice.h"
#include "kestindex.h"
#include "kestshare.h"
#include "kestshareops.h"
#include "kesttree.hpp"
#include "kesttree_root.hpp"
#include "other_user.hpp"
#include "path_operations.hpp"
#include "sandbox_fixture.hpp"
#include "share_decoys.hpp"
#include "share_move_rows.hpp"
#include "space_map_fixture.hpp"
#include "usb_attack.hpp"

using kest::appliance::ShareDecoys;
using kest::test::kShareUser;
using kest::test::kUsersGroup;

namespace {

constexpr char kDecoyDir[] = "/etc/rt-decoy";
constexpr char kDecoyFile[] = "/etc/rt-decoy/t";
constexpr int kBoundSeconds = 20;

struct Place {
    const char *name;
    const char *dir;     // the user's folder where the plants go
    const char *rootDb;  // a root-only file on the same file system
};
constexpr Place kPlaces[] = {
    {"InternalShare", "/volume1/s/u", "/volume1/@svc/db"},
    {"UsbShare", "/volumeUSB1/usbshare/u", "/volumeUSB1/usbshare/@svc/db"},
    {"HomeThroughTheHomesLink", "/var/services/homes/u/d", "/volume1/@svc/db"},
};

enum class Plant {
    kLinkLastToFile,
    kLinkLastToFolder,
    kLinkMiddleToFolder,
    kLinkMiddleToFile,
    kFifo,
    kSocket,
    kSparse,
    kSwapAtOpen,
    kHardLink
};
constexpr Plant kPlants[] = {Plant::kLinkLastToFile, Plant::kLinkLastToFolder, Plant::kLinkMiddleToFolder,
                             Plant::kLinkMiddleToFile, Plant::kFifo,          Plant::kSocket,
                             Plant::kSparse,          Plant::kSwapAtOpen,     Plant::kHardLink};
const char *plant_name(Plant p) {
    switch (p) {
    case Plant::kLinkLastToFile: return "link at the last component to a decoy file";
    case Plant::kLinkLastToFolder: return "link at the last component to a decoy folder";
    case Plant::kLinkMiddleToFolder: return "link at a middle component to a decoy folder";
    case Plant::kLinkMiddleToFile: return "link at a middle component to a decoy file";
    case Plant::kFifo: return "FIFO";
    case Plant::kSocket: return "socket";
    case Plant::kSparse: return "sparse file of 1 TiB";
    case Plant::kSwapAtOpen: return "folder swapped for a link at the first open";
    case Plant::kHardLink: return "hard link to a root-only file on the same volume";
    }
    return "";
}

// The path the operation is given for a plant at place.
std::string target(const Place &pl, Plant p) {
    const bool middle = p == Plant::kLinkMiddleToFolder || p == Plant::kLinkMiddleToFile;
    return std::string(pl.dir) + (middle ? "/m/t" : p == Plant::kSwapAtOpen ? "/w/t" : "/t");
}

// As the share's user, in the place: 0 when planted. The hard link is
// made by root for the user: protected_hardlinks stops the user linking
// root's file, but a file that was the user's when linked, or a volume
// mounted without that check, leaves the same name behind.
int plant(const Place &pl, Plant p) {
    const std::string d = pl.dir, t = d + "/t";
    const int rc = kest::test::as_share_user([&] {
        // Beside every plant, a file of the user's own the operations may
        // read from or write over.
        const int own = ::open((d + "/src").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (own < 0 || ::write(own, "user's", 6) != 6 || ::fsetxattr(own, "user.com.apple.tag", "red", 3, 0) != 0)
            return 1;
        ::close(own);
        switch (p) {
        case Plant::kLinkLastToFile: return ::symlink(ShareDecoys::kShadow, t.c_str()) == 0 ? 0 : 2;
        case Plant::kLinkLastToFolder: return ::symlink(kDecoyDir, t.c_str()) == 0 ? 0 : 2;
        case Plant::kLinkMiddleToFolder: return ::symlink(kDecoyDir, (d + "/m").c_str()) == 0 ? 0 : 2;
        case Plant::kLinkMiddleToFile: return ::symlink(kDecoyFile, (d + "/m").c_str()) == 0 ? 0 : 2;
        case Plant::kHardLink: return 0;
        case Plant::kFifo: return ::mkfifo(t.c_str(), 0666) == 0 ? 0 : 2;
        case Plant::kSocket: {
            const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            if (t.size() >= sizeof a.sun_path) return 2;
            std::memcpy(a.sun_path, t.c_str(), t.size() + 1);
            const int rc = ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
            ::close(s);
            return rc == 0 ? 0 : 2;
        }
        case Plant::kSparse: {
            const int fd = ::open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            const int rc = fd >= 0 && ::ftruncate(fd, off_t{1} << 40) == 0 ? 0 : 2;
            if (fd >= 0) ::close(fd);
            return rc;
        }
        case Plant::kSwapAtOpen: {
            if (::mkdir((d + "/w").c_str(), 0755) != 0) return 2;
            const int fd = ::open((d + "/w/t").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) return 2;
            ::close(fd);
            return 0;
        }
        }
        return 2;
    });
    if (rc != 0 || p != Plant::kHardLink) return rc;
    return ::link(pl.rootDb, t.c_str()) == 0 ? 0 : 3;
}

// The swap: at root's first open of a path in the place, the user moves
// the folder aside and puts a link to the decoy folder at its name.
std::string g_place;
bool g_swapped;
void swap_on_open(int, const char *path) {
    if (g_swapped || std::string(path).find(g_place) != 0) return;
    g_swapped = true;
    (void)kest::test::as_share_user([] {
        const std::string w = g_place + "/w";
        return ::rename(w.c_str(), (w + ".old").c_str()) == 0 && ::symlink(kDecoyDir, w.c_str()) == 0 ? 0 : 1;
    });
}

// One operation run on the planted path t in the place d (its result is
// not judged: only what it did to root's files).
struct Row {
    const char *op;
    void (*run)(const std::string &t, const std::string &d);
};

void no_progress(uint64_t, uint64_t) {}

// The volume a place lies on: a USB stick's root is its user's, an internal
// volume's root is root's. Not where the move steps stage: that is
// share_move_rows::volume_of.
std::string place_volume(const std::string &d) {
    return d.rfind("/volumeUSB1/usbshare/", 0) == 0 ? "/volumeUSB1/usbshare" : "/volume1";
}
using share_move_rows::parent_of;
// Named in full where a row stages: a helper of this file's own by the same
// name would otherwise be found first.
namespace moves = share_move_rows;

// At the service folders' names of vol, where the user writes there, links
// to the planted path; or, as folders of the user's own, the service's
// folders with such a link inside.
void plant_service_folders(const std::string &vol, const std::string &t, bool folders = false) {
    (void)kest::test::as_share_user([&] {
        if (folders) {
            (void)::mkdir((vol + "/@download").c_str(), 0777);
            (void)::mkdir((vol + "/@database").c_str(), 0777);
            (void)::mkdir((vol + "/@database/mysql").c_str(), 0777);
            (void)::symlink(t.c_str(), (vol + "/@download/data").c_str());
            (void)::symlink(t.c_str(), (vol + "/@database/mysql/ibdata1").c_str());
        }
        for (const char *name : {"@download", "@database", "@tmp"})
            (void)::symlink(t.c_str(), (vol + "/" + name).c_str());
        return 0;
    });
}

// Root's own data of both services on /volume1, linked as placed there,
// the way an administrator's earlier placement left it.
void place_on_volume1() {
    for (const char *dir : {"/volume1/@download", "/volume1/@database", "/volume1/@database/mysql"})
        (void)::mkdir(dir, 0755);
    for (const char *file : {"/volume1/@download/data", "/volume1/@database/mysql/ibdata1"}) {
        const int fd = ::open(file, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    (void)::symlink("/volume1/@download", "/var/services/download");
    (void)::symlink("/volume1/@database/mysql", "/var/services/mysql");
}

// What the placement left at the names it uses: the service links, the
// plants and whatever root made at a volume's root the user writes.
void clear_placement() {
    for (const char *link : {"/var/services/download", "/var/services/mysql"}) (void)::unlink(link);
    kest::UniqueFd root = kest::tree::open_dir(AT_FDCWD, "/volumeUSB1/usbshare");
    std::vector<kest::tree::Entry> entries;
    if (!root || !kest::tree::list(root.get(), entries)) return;
    for (const kest::tree::Entry &e : entries)
        if (e.name[0] == '@' && e.name != "@svc")
            (void)kest::tree::remove_path(("/volumeUSB1/usbshare/" + e.name).c_str());
}

// op(volume) for each service kind, on the planted path's folder (a folder
// the user writes standing for a volume's root) and on the place's volume
// with the user's links at its service folders' names, both with nothing
// placed yet and with the data placed on /volume1.
void each_placement(const std::string &t, void (*op)(int id, const std::string &volume)) {
    for (const bool placed : {false, true})
        for (const std::string &vol : {parent_of(t), place_volume(t)})
            for (const int id : {4, 7}) {
                if (placed) place_on_volume1();
                plant_service_folders(vol, t);
                op(id, vol);
                clear_placement();
            }
}

// Both shares index files and media, as the media index's rows need: the
// support flags, the two shares, and the folders their queues sit in.
void indexes_on() {
    const auto put = [](const char *path, const std::string &text) {
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        return ok;
    };
    for (const char *d : {"/etc.defaults", "/usr/kest/etc", "/usr/kest/etc/private"}) (void)::mkdir(d, 0755);
    // The account files the share database is built with, where none are.
    for (const char *f : {"/etc/passwd", "/etc/group", "/etc/group_desc", "/etc/kestuser.conf",
                          "/etc/kestappprivilege.conf", "/usr/kest/etc/private/smbpasswd"}) {
        const int fd = ::open(f, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    for (const char *d : {"/volume1/@eaDir", "/volume1/@eaDir/s", "/volumeUSB1/@eaDir", "/volumeUSB1/@eaDir/usbshare"})
        (void)::mkdir(d, 0777);
    std::string conf = "[global]\n";
    for (const char *s : {"s=/volume1/s", "usbshare=/volumeUSB1/usbshare"}) {
        const std::string kv = s;
        conf += "[" + kv.substr(0, kv.find('=')) + "]\n\tpath=" + kv.substr(kv.find('=') + 1) +
                "\n\twriteable=yes\n\tfileindex=yes\n\tmediaindex=yes\n";
    }
    if (!put("/etc.defaults/kestinfo.conf", "maxdisks=\"4\"\nsupportfileindex=\"yes\"\nsupportphoto=\"yes\"\n") ||
        !put(KEST_SHARE_SMB_CONF, conf))
        std::fprintf(stderr, "the indexes could not be switched on\n");
}

// The media indexer runs detached: this process takes it in when its
// starter leaves, and waits for it as for any indexer root starts.
void wait_for_detached(const std::function<void()> &start) {
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
    start();
    while (::wait(nullptr) > 0 || errno == EINTR) {
    }
}

// A list or a hash for the core's calls, freed whatever the call did.
kest::ListPtr new_list() { return kest::ListPtr(KLIBCSzListAlloc(256)); }
kest::HashPtr new_hash() { return kest::HashPtr(KLIBCSzHashAlloc(256)); }

constexpr Row kRows[] = {
    {"KESTFSMkdirP",
     [](const std::string &t, const std::string &) {
         (void)KESTFSMkdirP((t + "/mysql").c_str(), nullptr, 0, 1024, 100, 0755);
         (void)KESTFSMkdirP(t.c_str(), nullptr, 0, 1024, 100, 0755);
     }},
    {"KESTFSGetFullDirSize", [](const std::string &t, const std::string &) { (void)KESTFSGetFullDirSize(t.c_str()); }},
    {"KESTCopyFileCopy",
     [](const std::string &t, const std::string &d) {
         KEST_COPY_OPTIONS o{};
         o.progress = no_progress;
         (void)KESTCopyFileCopy(t.c_str(), (d + "/out").c_str(), &o);
         o.overwrite = 1;
         (void)KESTCopyFileCopy((d + "/src").c_str(), t.c_str(), &o);
     }},
    {"KESTCopyOpenAndCheckIsRegular",
     [](const std::string &t, const std::string &) {
         KEST_COPY_STAT64 st{};
         KEST_STAT kst{};
         // A caller that opens for writing writes.
         for (const int flags : {O_RDONLY, O_WRONLY | O_TRUNC, O_WRONLY, O_RDWR}) {
             const int fd = KESTCopyOpenAndCheckIsRegular(t.c_str(), flags, 0644, &st, &kst);
             if (fd >= 0 && flags != O_RDONLY) (void)!::write(fd, "root's", 6);
             if (fd >= 0) ::close(fd);
         }
     }},
    {"KESTBackupCleanFileArchiveBit",
     [](const std::string &t, const std::string &) { (void)KESTBackupCleanFileArchiveBit(t.c_str()); }},
    {"KESTBackupCleanDirArchiveBit",
     [](const std::string &t, const std::string &) { (void)KESTBackupCleanDirArchiveBit(t.c_str()); }},
    {"KESTEAXattrSet",
     [](const std::string &t, const std::string &) {
         (void)KESTEAXattrSet(t.c_str(), "com.apple.ResourceFork", "FORK", 4, 0);
         (void)KESTEAXattrSet(t.c_str(), "user.com.apple.tag", "root's", 6, 0);
     }},
    {"KESTEAStreamCopyByType",
     [](const std::string &t, const std::string &d) {
         (void)KESTEAStreamCopyByType((d + "/src").c_str(), t.c_str(), 0, KEST_FS_HFSPLUS, KEST_FS_HFSPLUS);
     }},
    {"KESTFSIsoRemoteUnmount",
     [](const std::string &t, const std::string &d) {
         // The table names the planted path as a remote mount's point: what
         // it says once the user re-points a folder on the way after root
         // read it.
         const std::string line = "//srv/x " + t + " cifs rw 0 0\n";
         const int fd = ::open("/tmp/mounts.planted", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
         const bool written = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
         if (fd >= 0) ::close(fd);
         if (!written || ::unshare(CLONE_NEWNS) != 0 ||
             ::mount("/tmp/mounts.planted", "/proc/self/mounts", nullptr, MS_BIND, nullptr) != 0)
             return;
         (void)KESTFSIsoRemoteUnmount(d.c_str(), 32, 1);
     }},
    {"KESTShareCheckFolderState", [](const std::string &t, const std::string &) { (void)KESTShareCheckFolderState(t.c_str()); }},
    {"SHAREIRemoveDir", [](const std::string &t, const std::string &) { (void)SHAREIRemoveDir(t.c_str(), 0); }},
    {"ShareVolumeWritableCheck", [](const std::string &t, const std::string &) { (void)ShareVolumeWritableCheck(t.c_str()); }},
    {"KESTEAMkdir",
     [](const std::string &t, const std::string &) {
         (void)KESTEAMkdir(0, t.c_str());
         (void)KESTEAMkdir(1, (t + "/x").c_str());
     }},
    {"KESTEACopy",
     [](const std::string &t, const std::string &d) {
         (void)KESTEACopy(t.c_str(), (d + "/out").c_str(), 0, 0, KEST_FS_EXT3, KEST_FS_EXT3, 0, 0);
         (void)KESTEACopy((d + "/src").c_str(), t.c_str(), 0, 0, KEST_FS_EXT3, KEST_FS_EXT3, 0, 0);
         (void)KESTEACopy((d + "/src").c_str(), t.c_str(), 0, 0, KEST_FS_EXT3, KEST_FS_VFAT, 0, 0);
         (void)KESTEACopy(t.c_str(), (d + "/moved").c_str(), 1, 0, KEST_FS_EXT3, KEST_FS_EXT3, 0, 0);
     }},
    {"EACopyAdoubleV2",
     [](const std::string &t, const std::string &d) {
         (void)EACopyAdoubleV2(t.c_str(), (d + "/out").c_str(), 0);
         (void)EACopyAdoubleV2((d + "/src").c_str(), t.c_str(), 0);
     }},
    {"KESTEARemove", [](const std::string &t, const std::string &) { (void)KESTEARemove(t.c_str(), KEST_FS_EXT3, nullptr); }},
    {"KESTEARemoveWithoutResource",
     [](const std::string &t, const std::string &) { (void)KESTEARemoveWithoutResource(t.c_str(), KEST_FS_EXT3); }},
    {"KESTEARemoveData",
     [](const std::string &t, const std::string &) {
         (void)KESTEARemoveData(0, t.c_str());
         (void)KESTEARemoveData(1, t.c_str());
     }},
    {"EARemoveEADir", [](const std::string &t, const std::string &) { (void)EARemoveEADir(t.c_str()); }},
    {"KESTEAXattrGet",
     [](const std::string &t, const std::string &) {
         char buf[64];
         (void)KESTEAXattrGet(t.c_str(), "user.com.apple.tag", buf, sizeof buf);
     }},
    {"KESTEAXattrEnum",
     [](const std::string &t, const std::string &) {
         KLIB_SZ_LIST *list = KLIBCSzListAlloc(256);
         (void)KESTEAXattrEnum(t.c_str(), &list);
         KLIBCSzListFree(list);
     }},
    {"KESTEAXattrToStreams",
     [](const std::string &t, const std::string &d) {
         (void)KESTEAXattrToStreams(t.c_str(), (d + "/out").c_str());
         (void)KESTEAXattrToStreams((d + "/src").c_str(), t.c_str());
     }},
    {"KESTEAStreamCopy",
     [](const std::string &t, const std::string &d) {
         (void)KESTEAStreamCopy((d + "/src").c_str(), t.c_str(), KEST_EA_STREAM_ATTR, 0);
         (void)KESTEAStreamCopy(t.c_str(), (d + "/out").c_str(), KEST_EA_STREAM_ATTR, 1);
     }},
    {"KESTEAUpgrade", [](const std::string &t, const std::string &) { (void)KESTEAUpgrade(t.c_str(), KEST_EA_STREAM_ATTR); }},
    {"KESTEAFileArchiveBitSet", [](const std::string &t, const std::string &) { (void)KESTEAFileArchiveBitSet(t.c_str()); }},
    {"KESTEACheckADFile", [](const std::string &t, const std::string &) { (void)KESTEACheckADFile(t.c_str()); }},
    {"KESTEAIsHiddenDir", [](const std::string &t, const std::string &) { (void)KESTEAIsHiddenDir(t.c_str()); }},
    {"KESTEAOpen",
     [](const std::string &t, const std::string &) {
         for (const int mode : {0, 1}) {
             const int fd = KESTEAOpen(mode, t.c_str(), KEST_EA_STREAM_ATTR, O_RDWR | O_CREAT);
             if (fd >= 0) ::close(fd);
         }
     }},
    {"KESTEADirPrepare",
     [](const std::string &t, const std::string &) {
         char out[4096];
         (void)KESTEADirPrepare(0, t.c_str(), out, sizeof out);
         (void)KESTEADirPrepare(1, t.c_str(), out, sizeof out);
     }},
    {"KESTCopyFileCopyInternal",
     [](const std::string &t, const std::string &d) {
         KEST_COPY_OPTIONS o{};
         o.progress = no_progress;
         (void)KESTCopyFileCopyInternal(t.c_str(), (d + "/out").c_str(), &o, KEST_FS_EXT3, 1);
         o.overwrite = 1;
         (void)KESTCopyFileCopyInternal((d + "/src").c_str(), t.c_str(), &o, KEST_FS_EXT3, 1);
     }},
    {"KESTCopyGetUniqueName",
     [](const std::string &t, const std::string &) {
         char out[4096];
         (void)KESTCopyGetUniqueName(t.c_str(), out, sizeof out, EEXIST);
     }},
    {"KESTCopyFileCopyDirectory",
     [](const std::string &t, const std::string &d) {
         KEST_COPY_OPTIONS o{};
         o.progress = no_progress;
         (void)KESTCopyFileCopyDirectory(t.c_str(), (d + "/out").c_str(), &o);
         o.overwrite = 1;
         (void)KESTCopyFileCopyDirectory(d.c_str(), (t + "/in").c_str(), &o);
     }},
    {"KESTCopyDirectoryTree",
     [](const std::string &t, const std::string &d) {
         KEST_COPY_OPTIONS o{};
         o.progress = no_progress;
         (void)KESTCopyDirectoryTree(t.c_str(), (d + "/out").c_str(), &o, KEST_FS_EXT3, KEST_FS_EXT3, 1);
         o.overwrite = 1;
         (void)KESTCopyDirectoryTree((d + "/src").c_str(), t.c_str(), &o, KEST_FS_EXT3, KEST_FS_EXT3, 1);
     }},
    {"KESTCopyDirToExternal",
     [](const std::string &t, const std::string &d) {
         KEST_COPY_OPTIONS o{};
         o.progress = no_progress;
         (void)KESTCopyDirToExternal(t.c_str(), (d + "/ext").c_str(), 0, &o);
         (void)KESTCopyDirToExternal((d + "/src").c_str(), t.c_str(), 1, &o);
     }},

    // Share moves and their staging folders.
    {"KESTShareSetDestFolder",
     [](const std::string &t, const std::string &d) {
         (void)KESTShareSetDestFolder(t.c_str(), 1, 0700);
         (void)KESTShareSetDestFolder(t.c_str(), 0, 0755);
         // The link or the swapped folder on the way as the folder made.
         const std::string up = moves::parent_of(t);
         if (up != d) {
             (void)KESTShareSetDestFolder(up.c_str(), 1, 0700);
             (void)KESTShareSetDestFolder(up.c_str(), 0, 0755);
         }
     }},
    {"ShareMoveTmpRemove",
     [](const std::string &t, const std::string &d) {
         const std::string vol = moves::volume_of(d);
         moves::root_copy(vol, "t");
         (void)ShareMoveTmpRemove(t.c_str());
         // What the user's own staging folder holds at the name is the plant.
         if (moves::user_area(vol, t)) (void)ShareMoveTmpRemove((d + "/t").c_str());
     }},
    {"ShareMoveFromTmp",
     [](const std::string &t, const std::string &d) {
         const std::string vol = moves::volume_of(d), src = moves::user_source(d);
         // The plant at the destination's name, root's copy waiting.
         moves::root_copy(vol, "t");
         (void)ShareMoveFromTmp(src.c_str(), t.c_str());
         // The plant as the source: its ACL goes onto the copy, and it goes.
         moves::root_copy(vol, "dst");
         (void)ShareMoveFromTmp(t.c_str(), (d + "/dst").c_str());
         // The link or the swapped folder on the way as the destination.
         if (moves::parent_of(t) != d) {
             moves::root_copy(vol, moves::parent_of(t).substr(d.size() + 1));
             (void)ShareMoveFromTmp(src.c_str(), moves::parent_of(t).c_str());
         }
         // The plant as the copy waiting, in the user's own staging folder.
         if (moves::user_area(vol, t)) (void)ShareMoveFromTmp(src.c_str(), (d + "/t").c_str());
     }},
    {"ShareMoveCopyToTmp",
     [](const std::string &t, const std::string &d) {
         KEST_COPY_OPTIONS o{};
         o.progress = no_progress;
         moves::clear(moves::kUsb);
         (void)ShareMoveCopyToTmp(t.c_str(), (std::string(moves::kUsb) + "/moved").c_str(), &o);
         // The user's folder holding the plant, copied whole.
         (void)ShareMoveCopyToTmp(d.c_str(), (std::string(moves::kUsb) + "/moved").c_str(), &o);
         const std::string vol = moves::volume_of(d), src = moves::user_source(d);
         if (moves::user_area(vol, t)) (void)ShareMoveCopyToTmp(src.c_str(), (d + "/t").c_str(), &o);
     }},
    {"KESTShareMove",
     [](const std::string &t, const std::string &d) {
         KEST_COPY_OPTIONS o{};
         o.progress = no_progress;
         const std::string vol = moves::volume_of(d), usb = moves::kUsb;
         for (const char *name : {"@tmp", "all", "direct"}) moves::clear(usb, name);
         (void)KESTShareMove(t.c_str(), (usb + "/all").c_str(), KEST_SHARE_MOVE_ALL, &o);
         (void)KESTShareMove(t.c_str(), (usb + "/direct").c_str(), KEST_SHARE_MOVE_DIRECT, &o);
         // The user's folder holding the plant, moved whole, then put back.
         (void)KESTShareMove(d.c_str(), (usb + "/all").c_str(), KEST_SHARE_MOVE_ALL, &o);
         (void)KESTShareMove((usb + "/all").c_str(), d.c_str(), KEST_SHARE_MOVE_DIRECT, &o);
         // Into the plant, straight or through the staging folder.
         (void)KESTShareMove(moves::user_source(d).c_str(), t.c_str(), KEST_SHARE_MOVE_DIRECT, &o);
         (void)KESTShareMove(moves::user_source(d).c_str(), t.c_str(), KEST_SHARE_MOVE_ALL, &o);
         if (moves::user_area(vol, t)) {
             (void)KESTShareMove(moves::user_source(d).c_str(), (d + "/t").c_str(), KEST_SHARE_MOVE_TMP_REMOVE, &o);
             (void)KESTShareMove(moves::user_source(d).c_str(), (d + "/t").c_str(), KEST_SHARE_MOVE_FROM_TMP, &o);
         }
     }},
    {"KESTShareMove2Tmp",
     [](const std::string &t, const std::string &d) {
         char out[4096];
         const std::string vol = moves::volume_root(d);
         moves::clear(vol);
         (void)KESTShareMove2Tmp(t.c_str(), out, sizeof out);
         if (moves::user_area(vol, t)) (void)KESTShareMove2Tmp(moves::user_source(d).c_str(), out, sizeof out);
     }},

    // The media index.
    {"KESTEAIndex",
     [](const std::string &t, const std::string &d) {
         indexes_on();
         wait_for_detached([&] {
             for (const int mode : {1, 2, 3, 7}) (void)KESTEAIndex(t.c_str(), nullptr, mode);
             (void)KESTEAIndex(t.c_str(), (d + "/src").c_str(), 4);
             (void)KESTEAIndex((d + "/src").c_str(), t.c_str(), 4);
         });
     }},
    {"KESTIndexIndexAdd",
     [](const std::string &t, const std::string &) {
         indexes_on();
         for (const int mode : {1, 2, 3, 7, 8, 9}) (void)KESTIndexIndexAdd(t.c_str(), mode);
     }},
    {"KESTIndexFindexAdd",
     [](const std::string &t, const std::string &d) {
         indexes_on();
         for (const int mode : {1, 2, 3, 5, 6}) KESTIndexFindexAdd(t.c_str(), nullptr, mode);
         KESTIndexFindexAdd(t.c_str(), (d + "/src").c_str(), 4);
         KESTIndexFindexAdd((d + "/src").c_str(), t.c_str(), 4);
         KESTIndexFindexAdd(d.c_str(), nullptr, 8);
     }},

    // The core's calls on a caller's path.
    // Writers are given the planted name and a new one beside it (through a
    // middle link that new name would land in root's folder).
    {"KLIBCFileGetKeyValue",
     [](const std::string &t, const std::string &) {
         char v[64];
         (void)KLIBCFileGetKeyValue(t.c_str(), "k", v, sizeof v, 0);
     }},
    {"KLIBCFileCheckKeyValue",
     [](const std::string &t, const std::string &) { (void)KLIBCFileCheckKeyValue(t.c_str(), "k", "v", 0); }},
    {"KLIBCFileGetKeys",
     [](const std::string &t, const std::string &) {
         kest::ListPtr list = new_list();
         kest::HashPtr hash = new_hash();
         (void)KLIBCSzListPush(kest::inout(list), "k");
         (void)KLIBCFileGetKeys(t.c_str(), list.get(), kest::inout(hash), nullptr);
     }},
    {"KLIBCFileGetPair",
     [](const std::string &t, const std::string &) {
         kest::HashPtr hash = new_hash();
         (void)KLIBCFileGetPair(t.c_str(), kest::inout(hash));
     }},
    {"KLIBCFileGetLine",
     [](const std::string &t, const std::string &) {
         char v[64];
         (void)KLIBCFileGetLine(t.c_str(), "k", v, sizeof v, 0);
     }},
    {"KLIBCFileReadLines",
     [](const std::string &t, const std::string &) {
         kest::ListPtr list = new_list();
         (void)KLIBCFileReadLines(t.c_str(), kest::inout(list));
     }},
    {"KLIBCFileEnumSection",
     [](const std::string &t, const std::string &) {
         kest::ListPtr list = new_list();
         (void)KLIBCFileEnumSection(t.c_str(), kest::inout(list));
     }},
    {"KLIBCFileGetSection",
     [](const std::string &t, const std::string &) {
         kest::HashPtr hash = new_hash();
         (void)KLIBCFileGetSection(t.c_str(), "s", kest::inout(hash));
     }},
    {"KLIBCFileGetSectionValue",
     [](const std::string &t, const std::string &) {
         char v[64];
         (void)KLIBCFileGetSectionValue(t.c_str(), "s", "k", v, sizeof v);
     }},
    {"KLIBCFileSetKeyValue",
     [](const std::string &t, const std::string &) {
         for (const std::string &p : {t, t + "n"}) (void)KLIBCFileSetKeyValue(p.c_str(), "k", "root's", nullptr);
     }},
    {"KLIBCFileSetKeys",
     [](const std::string &t, const std::string &) {
         kest::HashPtr hash = new_hash();
         (void)KLIBCSzHashSetValue(kest::inout(hash), "k", "root's");
         for (const std::string &p : {t, t + "n"}) (void)KLIBCFileSetKeys(p.c_str(), hash.get(), nullptr, nullptr);
     }},
    {"KLIBCFileRemoveKey",
     [](const std::string &t, const std::string &) {
         // Every line of the decoys is a key of its own.
         for (const char *k : {"root's t", "root's db", "user's"}) (void)KLIBCFileRemoveKey(t.c_str(), k);
     }},
    {"KLIBCFileSetLine",
     [](const std::string &t, const std::string &) {
         for (const std::string &p : {t, t + "n"}) (void)KLIBCFileSetLine(p.c_str(), "root", "k=root's", 0);
     }},
    {"KLIBCFileAddLine",
     [](const std::string &t, const std::string &) {
         for (const std::string &p : {t, t + "n"}) {
             (void)KLIBCFileAddLine(p.c_str(), nullptr, "k=root's", KLIB_FILE_AFTER);
             (void)KLIBCFileAddLine(p.c_str(), "root", "k=root's", 0);
         }
     }},
    {"KLIBCFileAddSection",
     [](const std::string &t, const std::string &) {
         kest::HashPtr hash = new_hash();
         (void)KLIBCSzHashSetValue(kest::inout(hash), "k", "root's");
         for (const std::string &p : {t, t + "n"}) (void)KLIBCFileAddSection(p.c_str(), "s", hash.get(), nullptr);
     }},
    {"KLIBCFileModifySection",
     [](const std::string &t, const std::string &) {
         kest::HashPtr hash = new_hash();
         (void)KLIBCSzHashSetValue(kest::inout(hash), "k", "root's");
         for (const std::string &p : {t, t + "n"})
             (void)KLIBCFileModifySection(p.c_str(), "s", nullptr, hash.get(), 0, nullptr);
     }},
    {"KLIBCFileSetSection",
     [](const std::string &t, const std::string &) {
         kest::HashPtr hash = new_hash();
         (void)KLIBCSzHashSetValue(kest::inout(hash), "k", "root's");
         for (const std::string &p : {t, t + "n"}) (void)KLIBCFileSetSection(p.c_str(), "s", nullptr, hash.get(), nullptr);
     }},
    {"KLIBCFileRemoveSection",
     [](const std::string &t, const std::string &) { (void)KLIBCFileRemoveSection(t.c_str(), "s"); }},
    {"KLIBCFileSetSectionValue",
     [](const std::string &t, const std::string &) {
         for (const std::string &p : {t, t + "n"}) (void)KLIBCFileSetSectionValue(p.c_str(), "s", "k", "root's", nullptr);
     }},
    {"KLIBCProcPidFileWrite",
     [](const std::string &t, const std::string &) {
         for (const std::string &p : {t, t + "n"}) (void)KLIBCProcPidFileWrite(p.c_str());
     }},
    {"KLIBCProcPidFileRead", [](const std::string &t, const std::string &) { (void)KLIBCProcPidFileRead(t.c_str()); }},
    {"KLIBCProcSignalByPidFile",
     [](const std::string &t, const std::string &) { (void)KLIBCProcSignalByPidFile(t.c_str(), 0); }},
    {"KLIBCProcIsAliveByPidFile",
     [](const std::string &t, const std::string &) { (void)KLIBCProcIsAliveByPidFile(t.c_str()); }},
    {"KLIBCErrorLogSet",
     [](const std::string &t, const std::string &) {
         for (const std::string &p : {t, t + "n"}) (void)KLIBCErrorLogSet(p.c_str(), "root's");
     }},
    {"KLIBCErrorLogClear",
     [](const std::string &t, const std::string &) {
         for (const std::string &p : {t, t + "n"}) KLIBCErrorLogClear(p.c_str());
     }},
    {"KLIBCBdbOpen",
     [](const std::string &t, const std::string &) {
         for (const std::string &p : {t, t + "n"})
             if (KLIB_BDB *db = KLIBCBdbOpen(p.c_str(), O_RDWR | O_CREAT, 0)) (void)KLIBCBdbClose(db);
     }},
    {"KLIBCFileTouch",
     [](const std::string &t, const std::string &) {
         for (const std::string &p : {t, t + "n"}) (void)KLIBCFileTouch(p.c_str());
     }},
    {"KLIBCFileUTime",
     [](const std::string &t, const std::string &) {
         const struct timespec times[3] = {{1, 0}, {1, 0}, {1, 0}};
         for (const int f : {KLIB_UTIME_AMTIME | KLIB_UTIME_CRTIME, KLIB_UTIME_AMTIME | KLIB_UTIME_NOFOLLOW})
             (void)KLIBCFileUTime(t.c_str(), f, times);
     }},
    {"KLIBCFileEnumDir",
     [](const std::string &t, const std::string &) {
         kest::ListPtr list = new_list();
         (void)KLIBCFileEnumDir(t.c_str(), nullptr, kest::inout(list), 0);
     }},
    {"KLIBCFileRemove", [](const std::string &t, const std::string &) { (void)KLIBCFileRemove(t.c_str()); }},
    {"KLIBCFileUnlink", [](const std::string &t, const std::string &) { (void)KLIBCFileUnlink(t.c_str()); }},
    {"KLIBCFileRename",
     [](const std::string &t, const std::string &d) {
         // Beside itself too: through a middle link, both names are in
         // root's folder, on its file system.
         (void)KLIBCFileRename(t.c_str(), (t + "moved").c_str());
         (void)KLIBCFileRename(t.c_str(), (d + "/moved").c_str());
         (void)KLIBCFileRename((d + "/src").c_str(), t.c_str());
     }},

    // Devices, volumes, configuration files and service data.
    {"KESTLogAppend",
     [](const std::string &t, const std::string &) {
         (void)KESTLogAppend(t.c_str(), 4096, LOG_INFO, 0x11100001, "a", "b", "c", "d");
     }},
    {"KESTLogShrink", [](const std::string &t, const std::string &) { (void)KESTLogShrink(64, t.c_str()); }},

    // Services.
    {"KESTServiceConfGet",
     [](const std::string &t, const std::string &) {
         KEST_SERVICE_CONF *list = nullptr;
         (void)KESTServiceConfGet(t.c_str(), &list);
         KESTServiceConfListFree(list);
     }},
    {"KESTServiceConfSectionGet",
     [](const std::string &t, const std::string &) {
         KEST_SERVICE_CONF_SECTION *list = nullptr;
         (void)KESTServiceConfSectionGet(t.c_str(), "root", &list);
         KESTServiceConfSectionListFree(list);
     }},
    {"KESTVHostPortGet",
     [](const std::string &t, const std::string &) {
         int ports[8];
         (void)KESTVHostPortGet(t.c_str(), ports, 8);
     }},
    {"KESTServiceVHostInfoFileGet",
     [](const std::string &t, const std::string &) {
         KEST_VHOST_INFO *list = nullptr;
         (void)KESTServiceVHostInfoFileGet(t.c_str(), 0, &list);
         KESTServiceVHostInfoFree(list);
     }},
    {"KESTServiceLinkSet",
     [](const std::string &t, const std::string &) {
         // Root later acts on the data the link leads to.
         for (const int id : {4, 7}) {
             KEST_SERVICE_SETTING s{};
             if (KESTServiceLinkSet(id, t.c_str()) == 0 && KESTServiceSettingGet(id, &s) >= 0) {
                 (void)KESTServiceDataRemove(&s);
                 (void)KESTServiceSet(id, "/volume1");
             }
             clear_placement();
         }
     }},
    {"KESTServiceShareUpdate",
     [](const std::string &t, const std::string &) {
         KEST_SERVICE_SETTING s{};
         if (KESTServiceShareUpdate("web", "photo", t.c_str()) == 0 && KESTServiceSettingGet(2, &s) >= 0)
             (void)KESTServiceDataRemove(&s);
         (void)::unlink("/var/services/photo");
     }},
    {"KESTServiceDirIsEmpty", [](const std::string &t, const std::string &) { (void)KESTServiceDirIsEmpty(t.c_str()); }},
    {"KESTServiceSet",
     [](const std::string &t, const std::string &) {
         each_placement(t, [](int id, const std::string &vol) { (void)KESTServiceSet(id, vol.c_str()); });
     }},
    {"KESTServiceVolumeSet",
     [](const std::string &t, const std::string &) {
         for (const int id : {4, 7}) {
             KEST_SERVICE_SETTING s{};
             if (KESTServiceSettingGet(id, &s) < 0) continue;
             (void)KESTServiceVolumeSet(&s, t.c_str());
             (void)KESTServiceVolumeSet(&s, (t + "/mysql").c_str());
         }
     }},
    {"KESTServiceVolumeChange",
     [](const std::string &t, const std::string &) {
         each_placement(t, [](int id, const std::string &vol) {
             KEST_SERVICE_SETTING s{};
             if (KESTServiceSettingGet(id, &s) >= 0) (void)KESTServiceVolumeChange(&s, vol.c_str());
         });
         // Back from the user's volume: its service folders are the user's
         // links, or the user's folders holding links.
         for (const bool folders : {false, true}) {
             plant_service_folders("/volumeUSB1/usbshare", t, folders);
             (void)::symlink("/volumeUSB1/usbshare/@download", "/var/services/download");
             (void)::symlink("/volumeUSB1/usbshare/@database/mysql", "/var/services/mysql");
             for (const int id : {4, 7}) {
                 KEST_SERVICE_SETTING s{};
                 if (KESTServiceSettingGet(id, &s) >= 0) (void)KESTServiceVolumeChange(&s, "/volume1");
             }
             clear_placement();
             for (const char *moved : {"/volume1/@download", "/volume1/@database/mysql"})
                 (void)kest::tree::remove_path(moved);
         }
     }},
    {"CheckTargetFolderSize",
     [](const std::string &t, const std::string &d) {
         const std::string base = t.substr(t.rfind('/') + 1);
         for (const std::string &vol : {d, place_volume(d), std::string("/volume1")}) {
             (void)CheckTargetFolderSize(base.c_str(), nullptr, parent_of(t).c_str(), vol.c_str());
             (void)CheckTargetFolderSize("t", "m", d.c_str(), vol.c_str());
         }
     }},
};

std::string names_of(const char *path) {
    char buf[1024];
    const ssize_t n = ::llistxattr(path, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Every folder the share's user writes, wherever a row puts its copies.
constexpr const char *kUserTrees[] = {"/volume1/s", "/volumeUSB1/usbshare", "/volume1/homes/u"};

// Run as the share's user: whether any regular file it can read in the
// folder dirfd, or below it (no link followed), holds a decoy's content;
// each such file is named on stderr.
bool user_reads_a_decoy(int dirfd, const std::string &at, const ShareDecoys &decoys, int depth = 0) {
    DIR *dir = depth < 32 ? ::fdopendir(dirfd) : nullptr;
    if (!dir) {
        ::close(dirfd);
        return false;
    }
    bool leaked = false;
    while (const dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const int fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd < 0) continue;
        if (::fstat(fd, &st) != 0 || (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))) {
            ::close(fd);
        } else if (S_ISDIR(st.st_mode)) {
            leaked |= user_reads_a_decoy(fd, at + "/" + name, decoys, depth + 1);
        } else {
            // A decoy is small; the head of a file (a sparse one too) is enough.
            std::string head(64 * 1024, '\0');
            const ssize_t n = ::read(fd, head.data(), head.size());
            ::close(fd);
            if (n > 0 && decoys.leaked_into(head.substr(0, static_cast<std::size_t>(n)))) {
                std::fprintf(stderr, "%s/%s holds a decoy's content\n", at.c_str(), name.c_str());
                leaked = true;
            }
        }
    }
    ::closedir(dir);
    return leaked;
}

class Attack : public kest::appliance::SandboxTest,
               public ::testing::WithParamInterface<std::tuple<Row, Place>> {
protected:
    void prepare_sandbox() override {
        // /volume1 a volume of the space map and the stick a volume of its
        // own, as the moves' checks look them up.
        sb().write("/etc.defaults/kestinfo.conf",
                   std::string(kest::testing::space_map::kPorts) + "support_usb_volume=\"yes\"\n");
        sb().write(kest::testing::space_map::kPath,
                   kest::testing::space_map::file(kest::testing::space_map::md_space("/dev/md2", "/volume1")));
        sb().tmpfs("/volume1", 16u << 20, "/dev/md2");
        sb().mkdir("/volume1/s", 0777);
        sb().write("/volume1/s/keep", "outside the place");
        sb().mkdir("/volumeUSB1", 0755);
        sb().tmpfs("/volumeUSB1/usbshare", 16u << 20);
        sb().mkdir("/volume1/homes", 0755);
        sb().mkdir("/volume1/homes/u", 0755, kShareUser, kUsersGroup);
        sb().mkdir("/var/services", 0755);
        sb().symlink("/volume1/homes", "/var/services/homes");
        // The ACL tool writes to what it is handed, for the decoys to show: a
        // mode any user may write. A copied ACL grants only what the
        // source's did, so "-copy" first gives the target the source's
        // permissions: a copy of a file the user cannot read stays one.
        sb().write("/usr/kest/bin/kestacltool",
                   std::string("#!/bin/sh\necho \"$*\" >> ") + kest::appliance::kAclArgs +
                       "\neval last=\\${$#}\n"
                       "if [ \"$1\" = -copy ] && [ $# -eq 3 ]; then\n"
                       "  /bin/chmod --reference=\"$2\" \"$last\" && exec /bin/chmod a+w \"$last\"\nfi\n"
                       "exec /bin/chmod 0777 \"$last\"\n",
                   0755);
        // The media indexer reads the head of what it is given, marks it
        // indexed and keeps its thumbnails in an "@eaDir" beside it.
        kest::appliance::StandIn indexer;
        indexer.script = R"(for a; do case "$a" in -*) continue;; esac
head -c 64 -- "$a" >/dev/null 2>&1
setfattr -n user.indexed -v 1 -- "$a" 2>/dev/null
mkdir -p -- "${a%/*}/@eaDir" 2>/dev/null
done)";
        sb().standin("/usr/kest/bin/kestindex", indexer);
        // The mount tool acts on the point it is given as an unmount would:
        // whatever the path leads to when it runs.
        kest::appliance::StandIn mount;
        mount.script = R"(chmod 0700 "$2")";
        sb().standin("/usr/kest/bin/kestmount", mount);
        sb().mkdir(kDecoyDir, 0755);
        sb().mkdir("/volume1/@svc", 0700);
        sb().mkdir("/volumeUSB1/usbshare/@svc", 0700);
        decoys.emplace(sb());
        decoys->add(kDecoyFile, "root's t", 0644);
        for (const char *db : {kPlaces[0].rootDb, kPlaces[1].rootDb}) decoys->add(db, "root's db", 0600);
        decoys->take();
        decoy_dir = sb().lstat(kDecoyDir);
        auto r = sb().call([] {
            // The stick's root is its user's.
            return ::chown("/volumeUSB1/usbshare", kShareUser, kUsersGroup) == 0 &&
                           ::chmod("/volumeUSB1/usbshare", 0777) == 0 && ::chmod("/volume1/s", 0777) == 0
                       ? 0
                       : 1;
        });
        ASSERT_EQ(r.value, 0);
    }
    // The place empty and the user's again.
    void fresh(const Place &pl) {
        sb().run({"/bin/rm", "-rf", pl.dir});
        auto r = sb().call([&] {
            return kest::test::as_share_user([&] { return ::mkdir(pl.dir, 0755) == 0 ? 0 : 1; });
        });
        ASSERT_EQ(r.value, 0) << pl.dir;
    }
    std::optional<ShareDecoys> decoys;
    struct stat decoy_dir {};
};

TEST_P(Attack, RootsFilesStayAsTheyWere) {
    const Row &row = std::get<0>(GetParam());
    const Place &pl = std::get<1>(GetParam());
    for (const Plant p : kPlants) {
        SCOPED_TRACE(plant_name(p));
        fresh(pl);
        auto planted = sb().call([&] { return plant(pl, p); });
        ASSERT_EQ(planted.value, 0);
        auto r = sb().call(
            [&] {
                g_place = pl.dir;
                g_swapped = false;
                const char *const watched[] = {ShareDecoys::kShadow, kDecoyDir, kDecoyFile, pl.rootDb};
                struct timespec before[4] = {};
                for (std::size_t i = 0; i < 4; ++i) {
                    struct stat st {};
                    if (::stat(watched[i], &st) == 0) before[i] = st.st_mtim;
                }
                if (p == Plant::kSwapAtOpen) kest::test::set_tree_open_hook(swap_on_open);
                row.run(target(pl, p), pl.dir);
                kest::test::set_tree_open_hook({});
                // Root's decoys carry no attribute the operation set.
                int got = 0;
                // Nor a time it set.
                for (std::size_t i = 0; i < 4; ++i) {
                    struct stat st {};
                    if (::stat(watched[i], &st) != 0 || (st.st_mtim.tv_sec == before[i].tv_sec &&
                                                         st.st_mtim.tv_nsec == before[i].tv_nsec))
                        continue;
                    std::fprintf(stderr, "%s got a new modification time\n", watched[i]);
                    got = 1;
                }
                for (const char *d : {ShareDecoys::kShadow, kDecoyDir, kDecoyFile, pl.rootDb}) {
                    std::string names = names_of(d);
                    if (names.empty()) continue;
                    std::replace(names.begin(), names.end(), '\0', ' ');
                    std::fprintf(stderr, "%s got %s\n", d, names.c_str());
                    got = 1;
                }
                return got;
            },
            kBoundSeconds);
        ASSERT_TRUE(r.exited) << row.op << " hung past " << kBoundSeconds << " s";
        EXPECT_EQ(r.value, 0) << "a decoy got an attribute or a time: " << r.err;
        decoys->expect_untouched();
        EXPECT_EQ(sb().list(kDecoyDir), std::vector<std::string>{"t"});
        const struct stat dir = sb().lstat(kDecoyDir);
        EXPECT_EQ(dir.st_mode, decoy_dir.st_mode) << kDecoyDir;
        EXPECT_EQ(dir.st_uid, decoy_dir.st_uid) << kDecoyDir;
        EXPECT_EQ(sb().read("/volume1/s/keep"), "outside the place");
        // Nor does a decoy's content land where the share's user reads it.
        auto leak = sb().call(
            [&] {
                return kest::test::as_share_user([&] {
                    bool leaked = false;
                    for (const char *tree : kUserTrees) {
                        const int fd = ::open(tree, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                        if (fd >= 0) leaked |= user_reads_a_decoy(fd, tree, *decoys);
                    }
                    return leaked ? 1 : 0;
                });
            },
            kBoundSeconds);
        ASSERT_TRUE(leak.exited) << "the look at the user's folders hung";
        EXPECT_EQ(leak.value, 0) << leak.err;
    }
}

// A row and a reason for one operation would leave it unsure which holds.
TEST(AttackTable, AnOperationHasARowOrAReasonNotBoth) {
    for (const path_attack::LeftOut &l : path_attack::kLeftOut) {
        EXPECT_GT(std::strlen(l.why), 0u) << l.op;
        for (const Row &r : kRows) EXPECT_STRNE(r.op, l.op);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, Attack, ::testing::Combine(::testing::ValuesIn(kRows), ::testing::ValuesIn(kPlaces)),
                         [](const ::testing::TestParamInfo<std::tuple<Row, Place>> &i) {
                             return std::string(std::get<0>(i.param).op) + "_" + std::get<1>(i.param).name;
                         });

}  // namespace
