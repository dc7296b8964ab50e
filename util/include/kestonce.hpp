// What must exist once per process (the error state, the allocation seam):
// its definitions sit in util/once/, which only the core's libraries carry
// and export with C linkage; every other library links theirs. Private to
// the project; never installed.
#pragma once

#define KEST_ONCE_API __attribute__((visibility("default")))
