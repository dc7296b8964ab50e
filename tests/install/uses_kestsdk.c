/* A plain C program built against the installed modules' library: an error
 * set inside it is the one the core reports (one error state per process),
 * and the status record of the copier's open, as plain C names it, is the
 * one stat() fills. The operations declared in the headers of the modules
 * above share, domain, volume and service still come with the headers that
 * always declared them, which include theirs: each is called with an
 * argument it refuses before anything is touched. */
#include <fcntl.h>
#include <kestcopy.h>
#include <kestcore.h>
#include <kestdisk.h>
#include <kestdomain.h>
#include <kestservice.h>
#include <kestshare.h>
#include <kestvolume.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

/* 1 when the call failed with 0x0D00; the error state is cleared. */
static int refused(int result) {
    int ok = result == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG;
    KLIBCErrorSet(0);
    return ok;
}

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
    KLIBCErrorSet(0);
    /* shareops through kestshare.h, domainjoin through kestdomain.h, extvol
     * through kestvolume.h, serviceconf and placement through kestservice.h */
    if (!refused(KESTShareDelete(NULL, 0, 0, NULL))) return 1;
    if (!refused(KESTWinGetDomainUG(2))) return 1;
    if (!refused(KESTDiskDevGetPostfixNumber(NULL, NULL, 4))) return 1;
    if (!refused(KESTServiceConfServRestart(0))) return 1;
    if (!refused(KESTServiceVolumeSet(NULL, NULL))) return 1;
    printf("kestsdk linked\n");
    return 0;
}
