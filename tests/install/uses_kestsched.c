/* A plain C program built against the installed scheduler: the record's
 * accessors and the date helpers work, and an error set inside kestsched is
 * the one the core reports. */
#include <kestcore.h>
#include <kestsched.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    static KEST_SCHED_TASK task;
    char name[4];
    KEST_SCHED_DATE date;
    KLIBCErrorSet(0);
    if (KESTSchedTaskSetName(&task, "backup") != 0) return 1;
    if (KESTSchedTaskGetName(name, sizeof name, &task) != 0 || strcmp(name, "bac") != 0) return 1;
    if (KESTSchedDateParse("2024/1/5", &date) != 0 || date.year != 2024 || date.day != 5) return 1;
    if (KESTSchedTaskFree(NULL) != -1 || KLIBCErrorGet() != KLIB_ERR_INVALID_ARG) return 1;
    if (KESTSchedEnumValueGet(KESTSchedTypeList, "weekly") != KEST_SCHED_TYPE_WEEKLY) return 1;
    printf("kestsched linked\n");
    return 0;
}
