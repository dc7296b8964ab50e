// Diagnostics shared by every subsystem: the source name of the calling file,
// the "%s:%d <message>" syslog line, the error-state suffix and the argument
// check. Private to the project; never installed.
#pragma once

#include <syslog.h>

#include <cstddef>

#include "kestcore/error.h"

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

// glibc prints a null %s as "(null)"; spell that out so no null reaches printf.
inline const char *error_file() {
    const char *f = KLIBCErrorGetFile();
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
#define KEST_LOG(pri, fmt, ...) \
    ::syslog((pri), "%s:%d " fmt, KEST_SRC, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define KEST_LOG_ERR(fmt, ...) KEST_LOG(LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)

// The error-state suffix: KEST_LOG_ERR("open failed " KEST_ERR_FMT, KEST_ERR_ARGS).
#define KEST_ERR_FMT "[0x%04X %s:%d]"
#define KEST_ERR_ARGS \
    static_cast<unsigned>(KLIBCErrorGet()), ::kest::diag::error_file(), KLIBCErrorGetLine()

// Records a failure at this line of this file.
#define KEST_SET_ERROR(code) KLIBCErrorSetFileLine((code), KEST_SRC, __LINE__)

// Argument check: logs the failed condition's text, sets 0x0D00 and returns
// the given value (nothing for a void function).
#define KEST_CHECK_ARG(cond, ...)                                                  \
    do {                                                                           \
        if (!(cond)) {                                                             \
            KEST_LOG_ERR("Invaild Argument (%s)=[%d]\n", #cond, 0);                \
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);                                  \
            return __VA_ARGS__;                                                    \
        }                                                                          \
    } while (0)

// "%s:%d bad parameters" form of the argument check.
#define KEST_CHECK_PARAMS(cond, ...)                                               \
    do {                                                                           \
        if (!(cond)) {                                                             \
            KEST_LOG_ERR("bad parameters");                                        \
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);                                  \
            return __VA_ARGS__;                                                    \
        }                                                                          \
    } while (0)
