// The command runner. (The source name of its log lines is "updater_lib".)
#include <sys/wait.h>

#include <cstdlib>

#include "internal.h"

extern "C" int UPDTExecute(const char *szCmd) {
    if (!szCmd) return -1;
    int status = std::system(szCmd);
    if (status == -1) {
        KEST_LOG_ERR("%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__, szCmd, -1);
        return -1;
    }
    // A command ended by a signal has no exit code; status / 256 would read
    // as 0 and report the failure as success.
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        KEST_LOG_ERR("%s(%d): failed to execute cmd=[%s], ret = -1, killed by signal %d", __func__, __LINE__,
                     szCmd, sig);
        return -1;
    }
    int code = status / 256;
    if (code != 0) {
        KEST_LOG_ERR("%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__, szCmd, code);
        return -1;
    }
    return 0;
}
