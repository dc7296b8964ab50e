// The model text of a disk.
#include <errno.h>
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "disk_internal.h"
#include "kestfd.hpp"
#include "kestmem.hpp"
#include "kestdiag.hpp"
#include "kestguard.hpp"

namespace {

// cbModel must be positive. The device is opened only to check it can be opened, and in its own
// scope so the descriptor is closed before sysfs is read. The sysfs name is the text after the
// last '/', so "/dev/sda" reads /sys/block/sda/device/model.
int model_get(const char *szDevPath, char *szModel, int cbModel) {
    KEST_CHECK_PTR(szDevPath, -1);
    KEST_CHECK_PTR(szModel, -1);
    KEST_CHECK_ARG(0 < cbModel, -1);
    {
        kest::UniqueFd fd(::open(szDevPath, O_RDONLY));
        if (!fd) {
            const int err = errno;
            KEST_LOG_ERR("Failed to open %s. %d (%s)", szDevPath, err, std::strerror(err));
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
            return -1;
        }
    }
    const std::string file =
        std::string("/sys/block/") + kest::disk::base_name(szDevPath) + "/device/model";
    kest::UniqueFile f(std::fopen(file.c_str(), "r"));
    if (!f) {
        KEST_LOG_ERR("Failed to open %s", file.c_str());
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    // fgets stops after cbModel-1 characters, so a long model is cut, not failed. Only reading
    // nothing fails, and szModel is then emptied.
    if (std::fgets(szModel, cbModel, f.get()) == nullptr) {
        szModel[0] = '\0';
        KEST_LOG_ERR("Failed get disk model");
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    // Without a newline strcspn returns the string's length, so this only rewrites the existing
    // NUL.
    szModel[std::strcspn(szModel, "\n")] = '\0';  // trailing blanks are the model's own
    return 0;
}

}  // namespace

extern "C" KLIB_API int KESTDiskModelGet(const char *szDevPath, char *szModel, int cbModel) noexcept {
    return KEST_GUARDED(-1, model_get(szDevPath, szModel, cbModel));
}
