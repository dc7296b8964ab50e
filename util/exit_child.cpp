/*
 * Ends the process with _exit, first dumping coverage data in coverage builds.
 */
#include "kestrun.hpp"

#include <unistd.h>

#ifdef KEST_COVERAGE
extern "C" void __gcov_dump(void);
#endif

namespace kest {

void exit_child(int code) noexcept {
#ifdef KEST_COVERAGE
    __gcov_dump();
#endif
    ::_exit(code);
}

}  // namespace kest
