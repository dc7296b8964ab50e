// What the domain account-list operations share. Not installed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain_internal.h"
#include "kestrun.hpp"

namespace kest::sdk::domain {

inline constexpr char kExpireTimeKey[] = "#KEST@EXPIRE@TIME";
inline constexpr std::size_t kExpireTimeKeyLen = 17;

// Runs a tool by argument vector with its standard output on out_fd. A
// password, when given, is the child's standard input (a pipe holding it
// and a newline) and PASSWD_FD=0 tells Samba's tools to read it there; it
// never reaches an argument, the environment or a log. Without one the
// child reads /dev/null. An out_fd below 0 discards the output; an err_fd
// of 0 or more takes the child's standard error instead.
kest::Result run_with_password(const std::vector<std::string> &argv, const std::string *password, int out_fd,
                               bool errors_to_output, int err_fd = -1);

// The query steps' judge: exit 0 and a non-empty file (logged
// "get domain user or group fail, get empty list" otherwise).
int query_run(const std::vector<std::string> &argv, const std::string &output, const std::string *password,
              bool errors_to_output);

// The usable entries of a server list: those without '*', each cut at ':'
// and at a line end.
std::vector<std::string> server_entries(std::string_view list);

}  // namespace kest::sdk::domain
