// The one way the system gets a SysV semaphore set: a set another local user
// made under the key, or one anyone may reach, would let them hold root's
// lock for ever or post it and let two holders in. Private to the project;
// never installed.
#pragma once

#include <sys/types.h>

namespace kest {

// What sem_root_get found under the key.
struct SemSet {
    int id = -1;        // the set, or -1 (errno says why)
    bool made = false;  // made by this call and set to 1
};

// Opens the one-semaphore set under key when its owner and creator are root
// and its mode 0600 (a root-made set with a wider mode, from an older
// system, is narrowed in place: root processes of that system may hold it).
// Root removes a set anyone else owns or made and makes its own: no caller
// of this ever used such a set, so no holder of ours loses it. A new set is
// made 0600 and set to 1. A caller that is not root never makes or removes
// a set and can open none of root's (EACCES). Not logged.
SemSet sem_root_get(key_t key);

}  // namespace kest
