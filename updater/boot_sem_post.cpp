/*
 * Raises semaphore 0 of the boot set by one; returns 1 on success, 0 on failure.
 */
#include <sys/sem.h>

#include <cerrno>

#include "internal.h"

extern "C" int KESTBootSemPost(void) {
    int id = -1;
    if (!KESTBootSemGet(&id)) {
        ::syslog(LOG_ERR, "KESTBootSemGet fail\n");
        return 0;
    }
    // SEM_UNDO makes the kernel revert this raise when the process exits.
    struct sembuf op {0, 1, SEM_UNDO};
    int rc;
    do {
        rc = ::semop(id, &op, 1);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::syslog(LOG_ERR, "semop fail semid %d errno %d\n", id, errno);
        return 0;
    }
    return 1;
}
