// The device-request seam of the S.M.A.R.T. back ends.
#include <sys/ioctl.h>

#include "smart_internal.h"

namespace kest::smart {

int system_ioctl(int fd, unsigned long request, void *arg) { return ::ioctl(fd, request, arg); }

IoctlFn g_ioctl = system_ioctl;

}  // namespace kest::smart
