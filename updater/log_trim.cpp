/*
 * Clears the update history file once it exceeds its byte limit.
 */
#include <sys/stat.h>

#include "internal.h"

extern "C" void UPDTLogTrim(void) noexcept {
    struct stat st;
    if (::stat(UPDT_HISTORY_FILE, &st) != 0) return;
    if (st.st_size > UPDT_HISTORY_MAX_BYTES) KLIBCErrorLogClear(UPDT_HISTORY_FILE);
}
