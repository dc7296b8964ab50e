#include <cstdio>

#include "internal.h"

extern "C" int UPDTProgressSet(char chStage, int value) noexcept {
    // The trailing blanks cover the tail of a longer earlier line: the file
    // is never truncated, so a reader always finds a whole line at offset 0.
    char line[32];
    std::snprintf(line, sizeof line, "%c:%d:      ", chStage, value);
    return UPDTStateFileWrite(UPDT_PROGRESS_FILE, line, 1);
}
