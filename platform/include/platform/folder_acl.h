// The appliance kernel's call 413 on a share folder just made, with -1 and
// 2: a result of 1 or more means the kernel gave the folder its
// permissions itself, so the folder keeps the mode it has.
//
// The appliance build issues the call. The stand-in answers as a kernel
// without it (-1, ENOSYS), so the folder is given mode 0777.
#pragma once

namespace kest::platform {

int folder_acl_init(const char *path) noexcept;

}  // namespace kest::platform
