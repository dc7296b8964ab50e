// The built-in table of services that keep data on a data volume. Not
// installed.
#pragma once

#include "kestservicectl.h"

namespace kest::sdk::service {

// Row id of the table (1..11), support keys not yet applied; nullptr for
// any other id.
const KEST_SERVICE_SETTING *setting_row(int id) noexcept;

// The support keys of a row: any "yes" in /etc.defaults/kestinfo.conf
// makes the service supported.
bool setting_supported(int id) noexcept;

}  // namespace kest::sdk::service
