/* A plain C program built against the installed library. */
#include <kestcore.h>
#include <stdio.h>

int main(void) {
    KLIBCErrorSetFileLine(KLIB_ERR_NOT_FOUND, "uses_kestcore", 7);
    if (KLIBCErrorGet() != 0x2000 || KLIBCErrorGetLine() != 7) return 1;
    KLIBCErrorSet(KLIB_ERR_INVALID_ARG);
    if (KLIBCErrorGetFile() != NULL) return 1;
    printf("kestcore linked\n");
    return 0;
}
