/* A plain C program built against the installed modules' library: an error
 * set inside it is the one the core reports (one error state per process). */
#include <kestcore.h>
#include <kestdisk.h>
#include <stdio.h>

int main(void) {
    KLIBCErrorSet(0);
    if (KESTDiskSysDevicePathGet(NULL, 0) != -1) return 1;
    if (KLIBCErrorGet() != KLIB_ERR_INVALID_ARG) return 1;
    if (KLIBCErrorGetFile() == NULL) return 1;
    printf("kestsdk linked\n");
    return 0;
}
