#include <cstdio>

#include "internal.h"

extern "C" int UPDTProgressSet(char chStage, int value) noexcept {
    // The trailing blanks cover the tail of a longer earlier line: the file
    // is never truncated, so a reader always finds a whole line at offset 0.
    char line[32];
    std::snprintf(line, sizeof line, "%c:%d:      ", chStage, value);
    // Another user's file here would let them show any progress they like.
    kest::UniqueFd fd = kest::updt::tmp_name_claim(UPDT_PROGRESS_FILE, kest::updt::TmpKind::kFile, 0644);
    if (!fd) return -1;
    return kest::updt::state_fd_write(fd.get(), line, true, false, true);
}
