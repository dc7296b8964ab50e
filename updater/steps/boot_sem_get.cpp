#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>

#include "internal.h"

namespace {
union SemArg {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};
}  // namespace

extern "C" int KESTBootSemGet(int *pSemId) noexcept {
    if (!pSemId) return 0;
    int id = ::semget(KEST_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (id >= 0) {
        SemArg arg{};
        arg.val = 1;
        if (::semctl(id, 0, SETVAL, arg) != 0) return 0;
    } else {
        if (errno != EEXIST) return 0;
        id = ::semget(KEST_BOOT_SEM_KEY, 1, 0666);
        if (id < 0) return 0;
    }
    *pSemId = id;
    return 1;
}
