// Diagnostics shared by every subsystem: the source name of the calling file,
// every form of syslog line the system writes, the error-state suffix and the
// argument checks. Nothing else writes to the system log. Private to the
// project; never installed.
#pragma once

#include <syslog.h>

#include <cstddef>

#include "kesterror.hpp"

namespace kest::diag {

// A source file's name without directory and extension, computed at compile
// time from __FILE_NAME__ ("file_get_key_value.cpp" -> "file_get_key_value").
template <std::size_t N>
struct SourceName {
    char text[N]{};
    consteval SourceName(const char (&path)[N]) {
        std::size_t end = N - 1;
        for (std::size_t i = N - 1; i > 0; --i) {
            if (path[i - 1] == '.') {
                end = i - 1;
                break;
            }
        }
        for (std::size_t i = 0; i < end; ++i) text[i] = path[i];
    }
};

template <SourceName S>
constexpr const char *source_name() {
    return S.text;
}

// One line to /dev/log in the C library's syslog form ("<pri>Mmm dd
// hh:mm:ss <program>: <message>", LOG_USER unless pri names a facility,
// setlogmask honoured, errno kept), from a socket of the toolkit's own: a
// line waits at most a second for room (anyone may keep the queue full) and
// none waits while lines are being lost. The count of lost lines is logged
// before the next line that goes.
void log_line(int pri, const char *fmt, ...) noexcept __attribute__((format(printf, 2, 3)));

// glibc prints a null %s as "(null)"; spell that out so no null reaches printf.
inline const char *error_file() {
    const char *f = kest_error_state_file();
    return f ? f : "(null)";
}

}  // namespace kest::diag

// A file whose log lines must carry another module's name (several
// operations that the system logs under one shared name) defines
// KEST_SOURCE_NAME before using these macros.
#ifdef KEST_SOURCE_NAME
#define KEST_SRC (KEST_SOURCE_NAME)
#else
#define KEST_SRC (::kest::diag::source_name<__FILE_NAME__>())
#endif

// "%s:%d <message>" at the given priority.
#define KEST_LOG(pri, fmt, ...) KEST_LOG_AT(pri, KEST_SRC, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define KEST_LOG_ERR(fmt, ...) KEST_LOG(LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
// The same line for a source name and line the caller gives (the exception
// boundary logs at its public function's line).
#define KEST_LOG_AT(pri, src, line, fmt, ...) \
    ::kest::diag::log_line((pri), "%s:%d " fmt, (src), (line) __VA_OPT__(, ) __VA_ARGS__)

// The message alone, for the lines the system writes without a prefix.
#define KEST_LOG_BARE(pri, fmt, ...) ::kest::diag::log_line((pri), fmt __VA_OPT__(, ) __VA_ARGS__)

// "<operation>(<line>)": the prefix naming the operation instead of the
// source, in the lines of the storage modules and the boot steps. The
// operation is passed in (__func__, or the public name where the line sits
// in a helper). Compose it with the other forms where the separator differs:
// KEST_LOG_ERR(KEST_FN_FMT ":No %s", KEST_FN_ARGS("KESTRedBootUpdCheckAndApply"), s).
#define KEST_FN_FMT "%s(%d)"
#define KEST_FN_ARGS(fn) (fn), __LINE__
// "<operation>(<line>) <message>" and "<operation>(<line>): <message>".
#define KEST_LOG_FN(pri, fn, fmt, ...) \
    ::kest::diag::log_line((pri), KEST_FN_FMT " " fmt, KEST_FN_ARGS(fn) __VA_OPT__(, ) __VA_ARGS__)
#define KEST_LOG_FN_COLON(pri, fn, fmt, ...) \
    ::kest::diag::log_line((pri), KEST_FN_FMT ": " fmt, KEST_FN_ARGS(fn) __VA_OPT__(, ) __VA_ARGS__)
// "<name> (<line>) <message>": the spaced form of the time-zone, NTP,
// service and schedule lines, whose name is often a unit's (KEST_SRC).
#define KEST_LOG_FN_SPACED(pri, fn, fmt, ...) \
    ::kest::diag::log_line((pri), "%s (%d) " fmt, KEST_FN_ARGS(fn) __VA_OPT__(, ) __VA_ARGS__)

// The error-state suffix: KEST_LOG_ERR("open failed " KEST_ERR_FMT, KEST_ERR_ARGS).
#define KEST_ERR_FMT "[0x%04X %s:%d]"
#define KEST_ERR_ARGS \
    static_cast<unsigned>(::kest_error_state_code()), ::kest::diag::error_file(), ::kest_error_state_line()

// Records a failure at this line of this file.
#define KEST_SET_ERROR(code) ::kest_error_state_set((code), KEST_SRC, __LINE__)

// Argument check: logs the failed condition's text, sets 0x0D00 and returns
// the given value (nothing for a void function).
#define KEST_CHECK_ARG(cond, ...) KEST_CHECK_TEXT((cond), #cond, __VA_ARGS__)

// The null-pointer check. Its logged text, "((void *)0) != szFile", is the
// system's own (its checks were written against C's NULL and log that
// expansion), so the text is spelled here, whatever the caller's null is.
#define KEST_CHECK_PTR(p, ...) KEST_CHECK_TEXT(((void *)0) != (p), "((void *)0) != " #p, __VA_ARGS__)

#define KEST_CHECK_TEXT(ok, text, ...)                                             \
    do {                                                                           \
        if (!(ok)) {                                                               \
            KEST_LOG_ERR("Invaild Argument (%s)=[%d]\n", text, 0);                 \
            KEST_SET_ERROR(::kest::diag::kErrInvalidArg);                                  \
            return __VA_ARGS__;                                                    \
        }                                                                          \
    } while (0)

// "%s:%d bad parameters" form of the argument check.
#define KEST_CHECK_PARAMS(cond, ...)                                               \
    do {                                                                           \
        if (!(cond)) {                                                             \
            KEST_LOG_ERR("bad parameters");                                        \
            KEST_SET_ERROR(::kest::diag::kErrInvalidArg);                                  \
            return __VA_ARGS__;                                                    \
        }                                                                          \
    } while (0)
