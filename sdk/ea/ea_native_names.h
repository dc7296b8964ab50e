// Native attributes set on a file root holds for a copy: on the held
// descriptor, and only the names a copy carries; the file they go onto.
// Not installed.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "kestfd.hpp"

namespace kest::sdk::ea {

// Whether a copy carries the native attribute name: a "user." name, or a
// name of no kernel namespace (HFS+'s own, the Finder information and the
// resource fork among them). "security.", "trusted." and "system." names
// read from a user's file are never set by root.
inline bool carried_name(const char *name) {
    for (const char *ns : {"security.", "trusted.", "system."})
        if (std::strncmp(name, ns, std::strlen(ns)) == 0) return false;
    return *name != '\0';
}

// The file or folder at path whose attributes root is to set, reached
// through no link and never a FIFO's writer awaited: anything else than a
// file or folder fails (EINVAL), and so does a user's second name of
// another's file (EPERM), whose attributes are not theirs to have set.
kest::UniqueFd xattr_target(const char *path);

// KESTEAXattrSet on the file or folder fd holds (the resource fork too);
// shown names it in messages. 0, or -1 with errno.
int xattr_set_fd(int fd, const char *shown, const char *name, const void *value, std::size_t size, int flags);

}  // namespace kest::sdk::ea
