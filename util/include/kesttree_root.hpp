// Whose a folder is decides how root may work in it: a folder others can
// write (a USB stick's root, a share, a folder a user owns), or one below
// such a folder, is a tree others write, wherever it lies. Private to the
// project; never installed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "kestfd.hpp"

namespace kest::tree {

// Whether the directory held by dirfd is root's: owned by uid 0, writable
// by neither its group nor others, and so every folder above it (through
// "..", never a name) up to a trusted root: "/", or a mount's root that
// passes itself. false with errno on a failure to look; errno 0 otherwise.
bool root_only(int dirfd);

// Whether st, the status of a file reached by name in the folder dirfd, is
// a second name of a file that folder's writers could not change
// themselves: a regular file with more than one link, in a folder that is
// not root_only, owned by root or by another than the folder's owner.
// Root changes nothing on such a file through that name. true also when
// the folder cannot be looked at.
bool second_name_of_another(int dirfd, const struct stat &st);

// The staging folder name in the folder parent, for root's work only. A
// directory already there is taken as it is only when root_only passes it;
// anything else at the name is renamed aside in parent (to
// "<name>.aside.<pid>.<n>", never followed, never removed) and a fresh one
// is made, root's, with exactly the permission bits of mode. The staging
// folder's descriptor (O_DIRECTORY), or an empty one with errno.
UniqueFd staging_dir(int parent, const char *name, mode_t mode = 0700);

// Whether path may be handed to a program that speaks only paths (one that
// records the path it is given as the file's name, so no descriptor's
// path will do), as the path stands now: no "." or ".." component, every
// folder on the way reached as open_at reaches it (no link, no other mount
// below the trusted prefix), and the last component absent (a name that
// went, for a program that drops it), a folder (on its parent's device, or
// a mount in a folder of root's that no user made), or a regular file that
// is no second_name_of_another; never a link, FIFO,
// socket or device. What the program does later is its own resolution.
// false with errno (ELOOP, ENOTDIR, EXDEV, EINVAL for a dot or another
// kind, EMLINK for a second name). given, when not null, is the caller's
// own spelling that path was made from (realpath follows links, so a link
// of the user's would leave no trace in path): it is held to the same rule,
// a leading "./" dropped.
bool path_for_peer(const char *path, const char *given = nullptr);

// What "rm -Rf path" was for, in-process: the entry at path, reached
// through no link at any component, removed by remove_all (a link there
// goes itself, never what it names). Nothing at path is 0; -1 with errno.
int remove_path(const char *path);

}  // namespace kest::tree
