#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "steps/analysis_internal.h"
#include "steps/archive_internal.h"
#include "kestrun.hpp"
#include "kestshell.hpp"

using namespace kest::updt;

namespace kest::updt {

std::chrono::milliseconds &extract_poll_interval() {
    static std::chrono::milliseconds interval{1000};
    return interval;
}

}  // namespace kest::updt

namespace {

std::string join(const char *dir, const char *name) { return std::string(dir) + "/" + name; }

bool lexists(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Removes every output a failed run may have left on the volume.
void clean_up(const char *volume) {
    if (!volume) return;
    for (const char *name : {UPDT_UPGRADE_TAR, UPDT_UPGRADE_TGZ}) {
        const std::string path = join(volume, name);
        if (lexists(path) && ::unlink(path.c_str()) != 0) KEST_LOG_ERR("unlink %s fail [%m]", path.c_str());
    }
    const std::string packages = join(volume, UPDT_UPGRADE_PKGS);
    if (lexists(packages) && KLIBCProcExec("/bin/rm", "-rf", packages.c_str(), nullptr, nullptr) != 0)
        KEST_LOG_ERR("remove %s fail [%m]", packages.c_str());
}

// Extraction needs the whole unpacked size and 10 MB to spare; otherwise the
// archive is moved, which costs neither room nor time.
bool should_extract(const char *volume, const UPDT_PATCH_VERSION *v, bool decompress) {
    if (decompress) return true;
    // Sizes come from the patch: added without overflow.
    const __int128 need =
        static_cast<__int128>(v->extractsize) + v->packageextractsize + v->indexdbextractsize;
    if (need <= 0) {
        KEST_LOG_ERR("Bad parameters %lld", static_cast<long long>(need < LLONG_MIN ? LLONG_MIN : need));
        return false;
    }
    struct statfs fs;
    if (::statfs(volume, &fs) != 0) {
        KEST_LOG_ERR("Failed to statfs %s [%m]", volume);
        return false;
    }
    const unsigned long long freeKB =
        static_cast<unsigned long long>(fs.f_bsize) * static_cast<unsigned long long>(fs.f_bavail) / 1024;
    const __int128 require = need + 10240;
    if (static_cast<__int128>(freeKB) >= require) return true;
    KEST_LOG_ERR("Require %llu KB > free space %llu KB",
                 static_cast<unsigned long long>(require > ULLONG_MAX ? ULLONG_MAX : require), freeKB);
    return false;
}

int move_archive(const char *dir, const char *volume) {
    KEST_LOG_ERR("Move hda1.tgz to KestUpgrade.tar.gz");
    const std::string cmd = "/bin/mv -f " + kest::shell_quote(join(dir, UPDT_ARCHIVE_FILE)) + " " +
                            kest::shell_quote_if_needed(join(volume, UPDT_UPGRADE_TGZ));
    if (UPDTExecute(cmd.c_str()) != 0) {
        KEST_LOG_ERR("UPDTExecute(%s) fail.", cmd.c_str());
        return -1;
    }
    return 0;
}

// Progress C of the copy stage: 0.7 x the share of the unpacked size
// written so far. Without a size to measure against it stays at 0.
int extract_progress(long long bytes, int64_t extractKB) {
    if (extractKB <= 0) return 0;
    const long long percent = (bytes / 1024 * 100) / extractKB;
    const double value = 0.7 * static_cast<double>(percent);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// Sleeps one poll interval, or less when the child ends first, so the step
// ends with the decompressor instead of up to a second after it.
void wait_for_child(int pidfd) {
    const auto interval = extract_poll_interval();
    if (pidfd >= 0) {
        struct pollfd p = {pidfd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(interval.count())) >= 0 || errno == EINTR) return;
    }
    std::this_thread::sleep_for(interval);
}

// Decompresses in a child and reports the output's growth once a second.
int decompress(const std::string &cmd, const std::string &output, int64_t extractKB) {
    // A child of our own runs the command line, as KLIBCProcFork's children
    // do: standard descriptors on /dev/null.
    kest::Options options;
    options.input = kest::Input::DevNull;
    options.output = kest::Output::DevNull;
    options.errors = kest::Errors::DevNull;
    kest::Child child = kest::spawn(kest::Call{[&cmd] {
                                        if (UPDTExecute(cmd.c_str()) != 0) {
                                            KEST_LOG_ERR("UPDTExecute(%s) fail.", cmd.c_str());
                                            return 1;
                                        }
                                        return 0;
                                    }},
                                    options);
    if (child.pid() < 0) {
        const int e = child.wait().error();
        KEST_LOG_ERR("Failed to fork(). errno=[%d/%s]", e, std::strerror(e));
        return -1;
    }
    // Without pidfds (older kernels) the loop just sleeps full intervals.
    const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));
    long long size = 0;
    for (;;) {
        // A decompressor killed by a signal has written part of the archive.
        if (const auto done = child.try_wait()) return done->ok(kest::Policy::AnyNonZeroFails) ? 0 : -1;
        struct stat st;
        if (::stat(output.c_str(), &st) == 0) size = st.st_size;
        UPDTProgressSet('C', extract_progress(size, extractKB));
        wait_for_child(pidfd.get());
    }
}

int extract_archive(const char *dir, const char *volume, int64_t extractKB) {
    KEST_LOG_ERR("Decompress hda1.tgz to KestUpgrade.tar");
    const std::string input = join(dir, UPDT_ARCHIVE_FILE);
    const std::string output = join(volume, UPDT_UPGRADE_TAR);
    const std::string cmd =
        "/usr/bin/xz -cd " + kest::shell_quote(input) + " > " + kest::shell_quote_if_needed(output);
    if (decompress(cmd, output, extractKB) != 0) return -1;

    // Only root's group installation makes the marker; one planted by anyone
    // else would send every update down this path and fail it.
    if (tmp_name_claim(UPDT_GROUP_INSTALL_LOCK, TmpKind::kFile, -1)) {
        KEST_LOG_ERR("Get tools for group install");
        const std::string tools = "/bin/tar -xf " + kest::shell_quote_if_needed(output) + " -C " +
                                  kest::shell_quote_if_needed(volume) + " sbin/lvm usr/kest/bin/spacetool";
        if (UPDTExecute(tools.c_str()) != 0) {
            KEST_LOG_ERR("UPDTExecute(%s) fail.", tools.c_str());
            return -1;
        }
        const std::string module = "/bin/tar -xf " + kest::shell_quote_if_needed(output) + " -C " +
                                   kest::shell_quote_if_needed(volume) + " lib/modules/dm-mod.ko";
        UPDTExecute(module.c_str());
    }
    return 0;
}

int move_or_extract(const char *dir, const char *volume, const UPDT_PATCH_VERSION *v, bool decompress_flag) {
    if (path_exists(join(dir, UPDT_ARCHIVE_FILE))) {
        const int rc = should_extract(volume, v, decompress_flag) ? extract_archive(dir, volume, v->extractsize)
                                                                  : move_archive(dir, volume);
        if (rc != 0) return -1;
    }
    UPDTProgressSet('C', 70);
    if (path_exists(join(dir, UPDT_PACKAGES_DIR))) {
        const std::string cmd = "/bin/mv -f " + kest::shell_quote(join(dir, UPDT_PACKAGES_DIR)) + " " +
                                kest::shell_quote_if_needed(join(volume, UPDT_UPGRADE_PKGS));
        if (UPDTExecute(cmd.c_str()) != 0) KEST_LOG_ERR("mv packages to %s/KestUpgradePackages fail.", volume);
    }
    if (path_exists(join(dir, UPDT_INDEXDB_FILE))) {
        const std::string cmd = "/bin/mv -f " + kest::shell_quote(join(dir, UPDT_INDEXDB_FILE)) + " " +
                                kest::shell_quote_if_needed(join(volume, UPDT_UPGRADE_INDEX));
        if (UPDTExecute(cmd.c_str()) != 0)
            KEST_LOG_ERR("mv indexdb.tgz to %s/KestUpgradeIndexdb.tgz fail.", volume);
    }
    return 0;
}

}  // namespace

extern "C" int UPDTPatchMoveOrExtract(const char *szUpdaterDir, const char *szVolume,
                                      const UPDT_PATCH_VERSION *pVersion, int blDecompress) noexcept {
    int rc = -1;
    if (szUpdaterDir && szVolume && pVersion) {
        try {
            rc = move_or_extract(szUpdaterDir, szVolume, pVersion, blDecompress != 0);
        } catch (const std::bad_alloc &) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        }
    }
    if (rc != 0) {
        try {
            clean_up(szVolume);
        } catch (const std::bad_alloc &) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        }
    }
    return rc;
}
