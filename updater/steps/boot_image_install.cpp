#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"
#include "kestrun.hpp"
#include "kestshell.hpp"

namespace {

// The reduced checksum list is gathered in a file of our own: a fixed name
// under the world-writable /tmp could be planted (a link, or lines) by
// anyone before root appends to it and copies it onto the boot partition.
class ListFile {
public:
    bool create() {
        char tmpl[] = "/tmp/" KEST_CKSUM_LIST_FILE ".tmp.XXXXXX";
        const int fd = ::mkostemp(tmpl, O_CLOEXEC);
        if (fd < 0) return false;
        ::close(fd);
        path_ = tmpl;
        return true;
    }
    ~ListFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

int install(bool read_only) {
    ListFile list;
    if (!read_only && !list.create()) {
        KEST_LOG_ERR("Fail to get checksum. [%s]", KEST_CKSUM_LIST_FILE);
        return -1;
    }
    const std::string list_arg = read_only ? std::string() : kest::shell_quote(list.path());

    int count = 0;
    UPDT_PATCH_INFO *rows = UPDTBootPatchInfoGet(&count);
    std::string cmd;
    for (int i = 0; i < count; ++i) {
        const UPDT_PATCH_INFO &row = rows[i];
        if (row.fneedupdate != 1 || std::strcmp(row.file, KEST_CKSUM_LIST_FILE) == 0) continue;
        if (!read_only) {
            // The name is a pattern matched without regard to case.
            cmd = std::string("/bin/grep -i ") + row.file + " " + KEST_CKSUM_LIST_FILE + " >> " + list_arg;
            if (!kest::run(kest::Shell{cmd}).ok(kest::Policy::AnyNonZeroFails)) {
                KEST_LOG_ERR("Fail to get checksum. [%s]", row.file);
                return -1;
            }
        }
        cmd = std::string("/bin/cp -f ") + row.file + " " + KEST_BOOT_MOUNT_POINT;
        if (!kest::run(kest::Shell{cmd}).ok(kest::Policy::AnyNonZeroFails)) {
            KEST_LOG_ERR("fail to install patch.");
            return -1;
        }
    }
    if (read_only) return 0;

    cmd = "/bin/cp -f " + list_arg + " " + KEST_BOOT_MOUNT_POINT + "/" + KEST_CKSUM_LIST_FILE;
    if (int ret = UPDTExecute(cmd.c_str()); ret != 0) {
        KEST_LOG_ERR("Cmd [%s] fail, ret = %d [%m]", cmd.c_str(), ret);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int UPDTBootImageInstall(int blReadOnly) {
    try {
        return install(blReadOnly != 0);
    } catch (...) {
        return -1;
    }
}
