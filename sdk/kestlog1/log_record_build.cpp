/*
 * Builds one event record in a caller's buffer. A fixed part holds the length, level, time, code
 * and six string lengths. After it come the program name, the user name and four argument strings,
 * each cut to whatever room remains without splitting a UTF-8 character.
 */
#include <errno.h>

#include <algorithm>
#include <cstring>

#include "kestlog1_internal.h"

namespace {

using namespace kest::sdk::kestlog1;

// As many bytes of text as fit in room, not splitting a UTF-8 character.
std::size_t fitting(const char *text, std::size_t len, std::size_t room) {
    if (len <= room) return len;
    std::size_t n = room;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

}  // namespace

extern "C" int KESTLogRecordBuild(int level, uint32_t code, const char *s1, const char *s2, const char *s3,
                                  const char *s4, unsigned char *pBuf, int cbMax) noexcept {
    KEST_CHECK_PTR(pBuf, -1);
    const std::size_t max = static_cast<std::size_t>(std::min<long>(cbMax, kMaxRecord));
    KEST_CHECK_ARG(cbMax >= kFixed, -1);
    const char *program = program_invocation_short_name ? program_invocation_short_name : "";
    const char *const args[4] = {s1, s2, s3, s4};
    const char *texts[6] = {program, KESTLogUserNameGet()};
    // A null argument is stored empty and an empty one as a single space, so a set-but-empty
    // argument stays distinguishable from a missing one.
    for (int i = 0; i < 4; ++i) texts[i + 2] = !args[i] ? "" : !*args[i] ? " " : args[i];

    std::size_t at = kFixed;
    std::uint16_t lens[6] = {};
    for (int i = 0; i < 6; ++i) {
        const std::size_t n = fitting(texts[i], std::strlen(texts[i]), max - at);
        std::memcpy(pBuf + at, texts[i], n);
        lens[i] = static_cast<std::uint16_t>(n);
        at += n;
    }
    const KEST_LOG_RECORD fixed{static_cast<std::uint16_t>(at),
                                static_cast<std::uint16_t>(level),
                                static_cast<std::uint32_t>(now()),
                                lens[0],
                                lens[1],
                                code,
                                {lens[2], lens[3], lens[4], lens[5]}};
    std::memcpy(pBuf, &fixed, sizeof fixed);
    return static_cast<int>(at);
}
