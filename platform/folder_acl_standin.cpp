// A kernel without call 413.
#include <cerrno>

#include "platform/folder_acl.h"

namespace kest::platform {

int folder_acl_init(const char *) noexcept {
    errno = ENOSYS;
    return -1;
}

}  // namespace kest::platform
