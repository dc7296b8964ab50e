// Puts the error state (code, source, line) back as it was on the way out,
// for calls whose misses or refusals are not their caller's failure (a key
// that is absent, an index queue that refuses a line). Private to the
// project.
#pragma once

#include "kesterror.hpp"

namespace kest::diag {

class ErrorStateKeep {
public:
    ErrorStateKeep() : code_(kest_error_state_code()), file_(kest_error_state_file()), line_(kest_error_state_line()) {}
    ~ErrorStateKeep() {
        if (keep_) kest_error_state_set(code_, file_, line_);
    }
    ErrorStateKeep(const ErrorStateKeep &) = delete;
    ErrorStateKeep &operator=(const ErrorStateKeep &) = delete;
    // What happened meanwhile stays.
    void drop() { keep_ = false; }

private:
    int code_;
    const char *file_;  // the state names its source by static text
    int line_;
    bool keep_ = true;
};

}  // namespace kest::diag
