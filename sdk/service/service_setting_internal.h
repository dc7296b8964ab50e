// The checks every operation that acts on a service link's target makes.
// Not installed.
#pragma once

#include <string>

#include "kestguard.hpp"
#include "service_internal.h"
#include "service_table_internal.h"

namespace kest::sdk::service {

// "<volume>/<folder>" of a setting.
std::string setting_data_path(const KEST_SERVICE_SETTING &s, const char *volume);

// Root acts on a link's target only when it is where this service's data
// belongs: <volume>/@<name>, <volume>/@database/<name> or the path of the
// service's share, on a mounted volume root. A link someone pointed
// elsewhere is refused (0x0D00).
bool target_is_trusted(const KEST_SERVICE_SETTING &s);

// Whether path is a mounted volume root ("/volume1", "/volumeUSB1/usbshare").
bool is_mounted_volume_root(const char *path) noexcept;

// A directory, links not followed.
bool is_real_dir(const char *path) noexcept;

// "/bin/rm" "-rf" path (with the flag spelled as given); true when it exited 0.
bool remove_tree(const char *flag, const std::string &path);

}  // namespace kest::sdk::service
