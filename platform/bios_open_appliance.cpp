// The appliance kernel's hardware-control device.
#include <fcntl.h>

#include "platform/bios.h"

namespace kest::platform {

int bios_open() noexcept { return ::open(kBiosDevice, O_RDWR | O_CLOEXEC); }

}  // namespace kest::platform
