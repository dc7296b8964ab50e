// The appliance kernel's file attributes: the DOS bits that Windows clients
// see (archive, hidden, system), its file-attribute system call, and the
// native extended attributes and resource forks of HFS+ volumes.
//
// The appliance build issues the kernel's file-control commands and system
// call. The stand-in keeps the bits in the attribute word that the extended
// status stand-in reports ("user.kest.attr"), stores a native attribute
// name without a namespace (Linux refuses "com.apple.*") as "user.<name>",
// and keeps a resource fork in "user.kest.rsrc", refused with EACCES while
// the file lacks owner-execute, as the HFS+ driver's "<path>/rsrc" is.
// Each returns as the call does: 0 (or a size), or -1 with errno.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace kest::platform {

// Attribute-word bits.
inline constexpr unsigned kFileAttrArchive = 0x02;
inline constexpr unsigned kFileAttrHidden = 0x04;
inline constexpr unsigned kFileAttrSystem = 0x08;

// The file-control commands 0x201 to 0x204 on an open file.
int file_archive_clear(int fd) noexcept;
int file_archive_set(int fd) noexcept;
int file_hidden_set(int fd) noexcept;
int file_system_set(int fd) noexcept;

// The file-attribute system call with command 0x203 (hidden) or 0x206
// (not hidden), on an open file or folder: the call is given the
// descriptor's own name under /proc/self/fd, which is that file whatever
// now stands at the path it was opened by.
int file_attr_hidden(int fd) noexcept;
int file_attr_not_hidden(int fd) noexcept;

// Native extended attributes of a path (links followed).
ssize_t xattr_get(const char *path, const char *name, void *buf, std::size_t size) noexcept;
int xattr_set(const char *path, const char *name, const void *value, std::size_t size, int flags) noexcept;
// The same on an open file or folder.
int xattr_fset(int fd, const char *name, const void *value, std::size_t size, int flags) noexcept;
// NUL-separated names, as listxattr gives them.
ssize_t xattr_list(const char *path, char *buf, std::size_t size) noexcept;

// The resource fork of a regular file: its length, its bytes, a new value.
int rsrc_size(const char *path, off_t *size) noexcept;
ssize_t rsrc_read(const char *path, void *buf, std::size_t size) noexcept;
int rsrc_write(const char *path, const void *data, std::size_t size) noexcept;

}  // namespace kest::platform
