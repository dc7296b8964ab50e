// The appliance kernel's call 413 (a 32-bit x86 number).
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/folder_acl.h"

#if !defined(__i386__)
#error "the appliance kernel's system calls exist only on its 32-bit x86 kernel"
#endif

namespace kest::platform {

int folder_acl_init(const char *path) noexcept { return static_cast<int>(::syscall(413, path, -1, 2)); }

}  // namespace kest::platform
