#include <cstdio>

#include "internal.h"

extern "C" int UPDTMessageSet(const char *szKey, const char *szValue) noexcept {
    if (!szKey || !szValue) return -1;
    char line[1024];
    std::snprintf(line, sizeof line, "%s=\"%s\"", szKey, szValue);
    // Unlike the padded progress line, a shorter message would leave the end
    // of a longer old one behind the closing quote: cut the file after it.
    return kest::updt::state_file_write(UPDT_MESSAGE_FILE, line, true, true);
}
