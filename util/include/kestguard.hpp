// The exception boundary of a public function. A C caller cannot receive an
// exception, so every public function whose body can throw (anything that
// builds a std::string, a vector or a stream) keeps its body in a function of
// its own and returns through the guard:
//
//   extern "C" int KESTFSMkfsStatusGet(const char *d, uint64_t *done, uint64_t *total) {
//       return KEST_GUARDED(-1, mkfs_status_get(d, done, total));
//   }
//
// Running out of memory is what the system reports as 0x0200; the error
// state names the public function's source and line, as KEST_SET_ERROR does
// there. Any other exception is a fault of ours, not of the caller's
// arguments or of the system: it is logged with its text and reported as
// 0x8100, the code the system gives a failure no other code names.
// Private to the project; never installed.
#pragma once

#include <exception>
#include <new>
#include <type_traits>

#include "kestdiag.hpp"

namespace kest {

// Where the public function is: its source name and line.
struct GuardSite {
    const char *source;
    int line;
};

namespace guard_detail {

inline void out_of_memory(GuardSite at) noexcept {
    kest_error_state_set(diag::kErrOutOfMemory, at.source, at.line);
}

inline void failed(GuardSite at, const char *what) noexcept {
    KEST_LOG_AT(LOG_ERR, at.source, at.line, "unexpected exception: %s", what);
    kest_error_state_set(diag::kErrSyscall, at.source, at.line);
}

}  // namespace guard_detail

// Runs body; returns what it returns, or fail when it throws.
template <class Body, class R = std::invoke_result_t<Body &>>
R guarded(std::type_identity_t<R> fail, GuardSite at, Body &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        guard_detail::out_of_memory(at);
    } catch (const std::exception &e) {
        guard_detail::failed(at, e.what());
    } catch (...) {
        guard_detail::failed(at, "unknown");
    }
    return fail;
}

}  // namespace kest

// The site of the calling line, named as KEST_SET_ERROR names it.
#define KEST_GUARD_SITE (::kest::GuardSite{KEST_SRC, __LINE__})

// return KEST_GUARDED(failure value, body expression);
#define KEST_GUARDED(fail, ...) ::kest::guarded((fail), KEST_GUARD_SITE, [&] { return __VA_ARGS__; })
