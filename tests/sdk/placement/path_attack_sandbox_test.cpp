// Every public operation that takes a path, run by root at each place a
// share's user (uid 1025, group users) writes: a share on an internal
// volume, a share on a USB volume whose root is that user's, a home reached
// through /var/services/homes. At the path the operation is given the user
// has planted a link (at the last component or a middle one, to a decoy
// file or folder of root's), a FIFO, a socket or a sparse file of 1 TiB, or
// swaps a folder for a link the moment root first opens a path there.
// Whatever each operation answers, root's decoys keep their modes, owners,
// contents and attributes, nothing outside the place goes, and nothing
// hangs past the bound. Every such operation has a row here or a reason in
// path_operations.hpp; PathOperations.EveryOneHasARowOrAReason (tests/util)
// holds both to the public headers.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>

#include "kestbackup.h"
#include "kestcopy.h"
#include "kestcore.h"
#include "kestea.h"
#include "kestfs.h"
#include "kestshare.h"
#include "kestshareops.h"
#include "kesttree.hpp"
#include "other_user.hpp"
#include "path_operations.hpp"
#include "sandbox_fixture.hpp"
#include "share_decoys.hpp"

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

// A list and a hash for the core's calls, freed whatever the call did.
struct CoreLists {
    KLIB_SZ_LIST *list = KLIBCSzListAlloc(256);
    KLIB_SZ_HASH *hash = KLIBCSzHashAlloc(256);
    CoreLists() = default;
    CoreLists(const CoreLists &) = delete;
    CoreLists &operator=(const CoreLists &) = delete;
    ~CoreLists() {
        KLIBCSzListFree(list);
        KLIBCSzHashFree(hash);
    }
};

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
         for (const int flags : {O_RDONLY, O_WRONLY | O_TRUNC}) {
             const int fd = KESTCopyOpenAndCheckIsRegular(t.c_str(), flags, 0644, &st, &kst);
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

    // The media index.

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
         CoreLists c;
         (void)KLIBCSzListPush(&c.list, "k");
         (void)KLIBCFileGetKeys(t.c_str(), c.list, &c.hash, nullptr);
     }},
    {"KLIBCFileGetPair",
     [](const std::string &t, const std::string &) {
         CoreLists c;
         (void)KLIBCFileGetPair(t.c_str(), &c.hash);
     }},
    {"KLIBCFileGetLine",
     [](const std::string &t, const std::string &) {
         char v[64];
         (void)KLIBCFileGetLine(t.c_str(), "k", v, sizeof v, 0);
     }},
    {"KLIBCFileReadLines",
     [](const std::string &t, const std::string &) {
         CoreLists c;
         (void)KLIBCFileReadLines(t.c_str(), &c.list);
     }},
    {"KLIBCFileEnumSection",
     [](const std::string &t, const std::string &) {
         CoreLists c;
         (void)KLIBCFileEnumSection(t.c_str(), &c.list);
     }},
    {"KLIBCFileGetSection",
     [](const std::string &t, const std::string &) {
         CoreLists c;
         (void)KLIBCFileGetSection(t.c_str(), "s", &c.hash);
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
         CoreLists c;
         (void)KLIBCSzHashSetValue(&c.hash, "k", "root's");
         for (const std::string &p : {t, t + "n"}) (void)KLIBCFileSetKeys(p.c_str(), c.hash, nullptr, nullptr);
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
         CoreLists c;
         (void)KLIBCSzHashSetValue(&c.hash, "k", "root's");
         for (const std::string &p : {t, t + "n"}) (void)KLIBCFileAddSection(p.c_str(), "s", c.hash, nullptr);
     }},
    {"KLIBCFileModifySection",
     [](const std::string &t, const std::string &) {
         CoreLists c;
         (void)KLIBCSzHashSetValue(&c.hash, "k", "root's");
         for (const std::string &p : {t, t + "n"})
             (void)KLIBCFileModifySection(p.c_str(), "s", nullptr, c.hash, 0, nullptr);
     }},
    {"KLIBCFileSetSection",
     [](const std::string &t, const std::string &) {
         CoreLists c;
         (void)KLIBCSzHashSetValue(&c.hash, "k", "root's");
         for (const std::string &p : {t, t + "n"}) (void)KLIBCFileSetSection(p.c_str(), "s", nullptr, c.hash, nullptr);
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
         CoreLists c;
         (void)KLIBCFileEnumDir(t.c_str(), nullptr, &c.list, 0);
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
};

std::string names_of(const char *path) {
    char buf[1024];
    const ssize_t n = ::llistxattr(path, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

class Attack : public kest::appliance::SandboxTest,
               public ::testing::WithParamInterface<std::tuple<Row, Place>> {
protected:
    void prepare_sandbox() override {
        sb().tmpfs("/volume1", 16u << 20);
        sb().mkdir("/volume1/s", 0777);
        sb().write("/volume1/s/keep", "outside the place");
        sb().mkdir("/volumeUSB1", 0755);
        sb().tmpfs("/volumeUSB1/usbshare", 16u << 20);
        sb().mkdir("/volume1/homes", 0755);
        sb().mkdir("/volume1/homes/u", 0755, kShareUser, kUsersGroup);
        sb().mkdir("/var/services", 0755);
        sb().symlink("/volume1/homes", "/var/services/homes");
        sb().standin("/usr/kest/bin/kestacltool");
        sb().standin("/usr/kest/bin/kestindex");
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
        EXPECT_EQ(sb().read("/volume1/s/keep"), "outside the place");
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
