// The appliance's ACL tool, the one way it is run: handed descriptors, never
// names. Each file argument is "/proc/self/fd/N" of a descriptor the tool
// inherits, which leads to the very file or folder held, whatever its name
// leads to by the time the tool looks. Private to the project; never
// installed.
#pragma once

#include <initializer_list>

#include "kestrun.hpp"

namespace kest {

inline constexpr char kAclTool[] = "/usr/kest/bin/kestacltool";

// "kestacltool option /proc/self/fd/<fd>..." by argument vector, standard
// input from /dev/null, every other descriptor closed, in "/". Never
// throws: a failure to allocate is a tool that could not start (ENOMEM).
Result acl_tool(const char *option, std::initializer_list<int> fds);

}  // namespace kest
