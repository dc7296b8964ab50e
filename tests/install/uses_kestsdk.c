/* A plain C program built against the installed modules' library: an error
 * set inside it is the one the core reports (one error state per process),
 * and the status record of the copier's open, as plain C names it, is the
 * one stat() fills. */
#include <fcntl.h>
#include <kestcopy.h>
#include <kestcore.h>
#include <kestdisk.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv) {
    KEST_COPY_STAT64 st;
    struct stat ref;
    int fd;
    (void)argc;
    KLIBCErrorSet(0);
    if (KESTDiskSysDevicePathGet(NULL, 0) != -1) return 1;
    if (KLIBCErrorGet() != KLIB_ERR_INVALID_ARG) return 1;
    if (KLIBCErrorGetFile() == NULL) return 1;
    fd = KESTCopyOpenAndCheckIsRegular(argv[0], O_RDONLY, 0, &st, NULL);
    if (fd < 0 || stat(argv[0], &ref) != 0) return 1;
    if (st.st_ino != ref.st_ino || st.st_size != ref.st_size || st.st_mtime != ref.st_mtime) return 1;
    close(fd);
    printf("kestsdk linked\n");
    return 0;
}
