// The staged copies of the configuration directories that the backup,
// restore and removal share. Not installed.
#pragma once

#include <string>
#include <vector>

#include "port_range_internal.h"

namespace kest::sdk::service {

// The paths the request's targets select, in the order services.d,
// /etc/firewall, the router's rule file; false (0x0D00) for a request
// that selects nothing or services.d without a directory.
bool staged_paths(const KEST_SERVICE_CONF_FILE *rq, std::vector<std::string> *paths);

// Every path a staged copy may belong to.
std::vector<std::string> all_staged_paths();

// "<path>.tmp.<pid>".
std::string staged_copy(const std::string &path);

// Removes what is at path ("/bin/rm -rf"); nothing there counts as removed.
// False, logged, when it stays.
bool remove_path(const std::string &path);

// Copies (cp -rf) or moves (mv -f) source over target, which is removed
// first. False with the reason logged.
bool copy_path(const std::string &source, const std::string &target, bool move);

}  // namespace kest::sdk::service
