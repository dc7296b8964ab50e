/* The task scheduler: every scheduled task of the appliance (backups,
 * S.M.A.R.T. tests, power on and off) as one record, KEST_SCHED_TASK, owned
 * by one of the back ends: the schedule back end keeps command tasks in the
 * task store and runs them through cron, the auto-power back end shows the
 * power schedule as tasks. Task changes run the "task_scheduler" plug-in
 * scripts.
 *
 * C-compatible. Operations return -1 (or NULL) on failure and leave the
 * reason in the error state of kestcore. */
#ifndef KESTSCHED_H
#define KESTSCHED_H

#include "kestcore.h"
#include "kestplugin.h"

KLIB_BEGIN_DECLS

/* Back-end ids. */
#define KEST_SCHED_BACKEND_SCHEDULE  (-2)
#define KEST_SCHED_BACKEND_AUTOPOWER (-3)

/* The program cron starts for a command task ("--run id=<id>"), and the
 * power-off program of the auto-power back end. */
#define KEST_SCHED_TASK_RUNNER "/usr/kest/bin/kestschedtask"
#define KEST_SCHED_POWEROFF_CHECK "/usr/kest/bin/kest_poweroff_feasible_check"

/* The task store: the master copy and the work copy every read goes to. */
#define KEST_SCHED_STORE_MASTER "/usr/kest/etc/scheduled_tasks"
#define KEST_SCHED_STORE_WORK "/tmp/scheduled_tasks"

typedef enum {
    KEST_SCHED_TYPE_ONCE = 0,
    KEST_SCHED_TYPE_DAILY = 1,
    KEST_SCHED_TYPE_WEEKLY = 2,
    KEST_SCHED_TYPE_MONTHLY = 3,
    KEST_SCHED_TYPE_YEARLY = 4
} KEST_SCHED_TYPE;

typedef enum {
    KEST_SCHED_STATE_DISABLED = 0,
    KEST_SCHED_STATE_ENABLED = 1,
    KEST_SCHED_STATE_NOT_EXISTED = 2 /* set by a lookup before it searches; never stored */
} KEST_SCHED_STATE;

/* One value of an enumeration and its name; a list ends with {-1, NULL}. */
typedef struct {
    int value;
    const char *name;
} KEST_SCHED_ENUM;

/* "once", "daily", "weekly", "monthly", "yearly". */
KLIB_API extern const KEST_SCHED_ENUM KESTSchedTypeList[];
/* "disabled", "enabled", "NotExisted". */
KLIB_API extern const KEST_SCHED_ENUM KESTSchedStateList[];

/* One scheduled task. Text fields hold NUL-terminated strings. The numbers
 * are 32 bits wide, as they always were; the accessors take long and
 * unsigned long. */
typedef struct KEST_SCHED_TASK {
    struct KEST_SCHED_TASK *next; /* link of a task list; NULL ends it */
    int backend;                  /* owning back end, KEST_SCHED_BACKEND_* */
    int32_t id;                   /* -1: not yet created */
    uint32_t owner;               /* user id */
    char name[4096];
    char nextTriggerTime[1024];   /* "YYYY-MM-DD hh:mm" or "N/A"; computed */
    int state;                    /* KEST_SCHED_STATE */
    int type;                     /* KEST_SCHED_TYPE */
    char week[8];                 /* index 0 Sunday .. 6 Saturday; '0' unselected */
    uint32_t startYear;
    uint32_t startMonth;
    uint32_t startDay;
    uint32_t runHour;
    uint32_t runMin;
    uint32_t repeatHour;          /* 0: once a day */
    uint32_t lastWorkHour;
    char editDialog[1024];
    char editForm[1024];
    int simpleEditForm;
    int listable;
    int canEditName;
    int canEditOwner;
    int canRunAppSameTime;
    int canRunTaskSameTime;
    int canRunFromUi;
    int canDeleteFromUi;
    int canEditFromUi;
    char app[1024];
    char appName[1024];
    char appArgs[4096];
    char action[1024];
    char cmd[16384];
} KEST_SCHED_TASK;

#define KEST_SCHED_TASK_PTR_ ((size_t)sizeof(void *))
#ifdef __cplusplus
#define KEST_SCHED_ASSERT_ static_assert
#else
#define KEST_SCHED_ASSERT_ _Static_assert
#endif
KEST_SCHED_ASSERT_(offsetof(KEST_SCHED_TASK, id) == KEST_SCHED_TASK_PTR_ + 4, "task layout");
KEST_SCHED_ASSERT_(offsetof(KEST_SCHED_TASK, name) == KEST_SCHED_TASK_PTR_ + 12, "task layout");
KEST_SCHED_ASSERT_(offsetof(KEST_SCHED_TASK, week) == KEST_SCHED_TASK_PTR_ + 5140, "task layout");
KEST_SCHED_ASSERT_(offsetof(KEST_SCHED_TASK, lastWorkHour) == KEST_SCHED_TASK_PTR_ + 5172, "task layout");
KEST_SCHED_ASSERT_(offsetof(KEST_SCHED_TASK, canEditFromUi) == KEST_SCHED_TASK_PTR_ + 7256, "task layout");
KEST_SCHED_ASSERT_(offsetof(KEST_SCHED_TASK, cmd) == KEST_SCHED_TASK_PTR_ + 14428, "task layout");
KEST_SCHED_ASSERT_(sizeof(KEST_SCHED_TASK) == ((KEST_SCHED_TASK_PTR_ + 30812 + KEST_SCHED_TASK_PTR_ - 1) /
                                               KEST_SCHED_TASK_PTR_ * KEST_SCHED_TASK_PTR_),
                   "task size");
#undef KEST_SCHED_ASSERT_
#undef KEST_SCHED_TASK_PTR_

/* Rows of the field catalogue, for KESTSchedTaskListSortByParam. */
typedef enum {
    KEST_SCHED_PARAM_ID = 0,
    KEST_SCHED_PARAM_BACKEND = 1,
    KEST_SCHED_PARAM_CAN_EDIT_OWNER = 2,
    KEST_SCHED_PARAM_CAN_EDIT_NAME = 3,
    KEST_SCHED_PARAM_LISTABLE = 4,
    KEST_SCHED_PARAM_CAN_RUN_FROM_UI = 5,
    KEST_SCHED_PARAM_CAN_DELETE_FROM_UI = 6,
    KEST_SCHED_PARAM_CAN_EDIT_FROM_UI = 7,
    KEST_SCHED_PARAM_CAN_RUN_APP_SAME_TIME = 8,
    KEST_SCHED_PARAM_CAN_RUN_TASK_SAME_TIME = 9,
    KEST_SCHED_PARAM_SIMPLE_EDIT_FORM = 10,
    KEST_SCHED_PARAM_OWNER = 11,
    KEST_SCHED_PARAM_START_YEAR = 12,
    KEST_SCHED_PARAM_START_MONTH = 13,
    KEST_SCHED_PARAM_START_DAY = 14,
    KEST_SCHED_PARAM_RUN_HOUR = 15,
    KEST_SCHED_PARAM_RUN_MIN = 16,
    KEST_SCHED_PARAM_REPEAT_HOUR = 17,
    KEST_SCHED_PARAM_LAST_WORK_HOUR = 18,
    KEST_SCHED_PARAM_NAME = 19,
    KEST_SCHED_PARAM_EDIT_FORM = 20,
    KEST_SCHED_PARAM_EDIT_DIALOG = 21,
    KEST_SCHED_PARAM_APP = 22,
    KEST_SCHED_PARAM_APP_NAME = 23,
    KEST_SCHED_PARAM_APP_ARGS = 24,
    KEST_SCHED_PARAM_ACTION = 25,
    KEST_SCHED_PARAM_WEEK = 26,
    KEST_SCHED_PARAM_CMD = 27,
    KEST_SCHED_PARAM_NEXT_TRIGGER_TIME = 28,
    KEST_SCHED_PARAM_STATE = 29,
    KEST_SCHED_PARAM_TYPE = 30,
    KEST_SCHED_PARAM_COUNT = 31
} KEST_SCHED_PARAM_ROW;

/* Run status codes reported by a back end's run. */
#define KEST_SCHED_RUN_DONE     3 /* exit status 0, or nothing to run */
#define KEST_SCHED_RUN_NO_START 4 /* the command could not be started */
#define KEST_SCHED_RUN_KILLED   6 /* killed; comment: the signal number */
#define KEST_SCHED_RUN_FAILED   7 /* non-zero exit; comment: the status */

/* One back end's operations. */
typedef struct {
    int id;
    const char *name;
    int (*sync)(void);
    int (*create)(KEST_SCHED_TASK *pTask);
    int (*edit)(KEST_SCHED_TASK *pTask);
    int (*del)(long id);
    int (*get_default)(KEST_SCHED_TASK *pTask);
    int (*owns_id)(long id);
    int (*get_by_id)(long id, KEST_SCHED_TASK *pTask);
    int (*run)(KEST_SCHED_TASK *pTask, int *pStatusCode, char *szComment, int cbComment);
    int (*list)(KEST_SCHED_TASK **pTaskList, int (*filter)(KEST_SCHED_TASK *pTask));
} KEST_SCHED_BACKEND;

/* The scheduler's date. */
typedef struct {
    int year;
    int month;   /* 1-12 */
    int day;     /* 1-31 */
    int weekday; /* 0 Sunday .. 6 */
    int hour;
    int minute;
} KEST_SCHED_DATE;

/* One run of the task-change plug-ins. */
typedef struct {
    KEST_PLUGIN plugin; /* its first word: initialised */
    int result;         /* exported as RESULT */
    const KEST_SCHED_TASK *oldTask;
    const KEST_SCHED_TASK *newTask;
} KEST_SCHED_PLUGIN_CTX;

/* ---- The record ---- */

/* A zero-filled record of the schedule back end with its defaults (the name
 * "Task <next free id>"), freed with KESTSchedTaskFree. NULL on failure. */
KLIB_API KEST_SCHED_TASK *KESTSchedTaskAlloc(void) KLIB_NOEXCEPT;
/* Frees one record (not a list). 0; -1 for NULL (0x0D00). */
KLIB_API int KESTSchedTaskFree(KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;

/* The value of a name (byte for byte), or -1 (0x2000 not in the list). */
KLIB_API int KESTSchedEnumValueGet(const KEST_SCHED_ENUM *enum_list, const char *szName) KLIB_NOEXCEPT;
/* The name of a value, or NULL (0x2000). */
KLIB_API const char *KESTSchedEnumNameGet(const KEST_SCHED_ENUM *enum_list, int value) KLIB_NOEXCEPT;

/* Accessors: 0, or -1 with 0x0D00 for a NULL pointer; values are not
 * checked. Flag and state setters store 1 for exactly 1, else 0. Text
 * setters and getters cut to the room less one. */
KLIB_API int KESTSchedTaskSetBackend(KEST_SCHED_TASK *pTask, int value) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetBackend(int *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetId(KEST_SCHED_TASK *pTask, long value) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetId(long *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskIsNew(int *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetOwner(KEST_SCHED_TASK *pTask, unsigned long value) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetOwner(unsigned long *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetStartYear(KEST_SCHED_TASK *pTask, unsigned long value) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetStartYear(unsigned long *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetStartMonth(KEST_SCHED_TASK *pTask, unsigned long value) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetStartMonth(unsigned long *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetStartDay(KEST_SCHED_TASK *pTask, unsigned long value) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetStartDay(unsigned long *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetRunHour(KEST_SCHED_TASK *pTask, unsigned long value) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetRunHour(unsigned long *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetRunMin(KEST_SCHED_TASK *pTask, unsigned long value) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetRunMin(unsigned long *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetRepeatHour(KEST_SCHED_TASK *pTask, unsigned long value) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetRepeatHour(unsigned long *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetLastWorkHour(KEST_SCHED_TASK *pTask, unsigned long value) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetLastWorkHour(unsigned long *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetState(KEST_SCHED_TASK *pTask, int value) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskIsEnabled(int *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetTypeOnce(KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetTypeDaily(KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetTypeWeekly(KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetTypeMonthly(KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetTypeYearly(KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskIsOnce(int *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskIsDaily(int *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskIsWeekly(int *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskIsMonthly(int *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskIsYearly(int *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetListable(KEST_SCHED_TASK *pTask, int value) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetListable(int *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetCanEditName(KEST_SCHED_TASK *pTask, int value) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetCanEditName(int *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetCanEditOwner(KEST_SCHED_TASK *pTask, int value) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetCanEditOwner(int *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetSimpleEditForm(KEST_SCHED_TASK *pTask, int value) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetSimpleEditForm(int *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetCanRunAppSameTime(KEST_SCHED_TASK *pTask, int value) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetCanRunAppSameTime(int *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetCanRunTaskSameTime(KEST_SCHED_TASK *pTask, int value) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetCanRunTaskSameTime(int *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetCanRunFromUi(KEST_SCHED_TASK *pTask, int value) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetCanRunFromUi(int *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetCanDeleteFromUi(KEST_SCHED_TASK *pTask, int value) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetCanDeleteFromUi(int *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetCanEditFromUi(KEST_SCHED_TASK *pTask, int value) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetCanEditFromUi(int *pVal, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetName(KEST_SCHED_TASK *pTask, const char *szVal) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetName(char *szBuf, int cbBuf, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetEditDialog(KEST_SCHED_TASK *pTask, const char *szVal) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetEditDialog(char *szBuf, int cbBuf, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetEditForm(KEST_SCHED_TASK *pTask, const char *szVal) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetEditForm(char *szBuf, int cbBuf, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetApp(KEST_SCHED_TASK *pTask, const char *szVal) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetApp(char *szBuf, int cbBuf, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetAppName(KEST_SCHED_TASK *pTask, const char *szVal) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetAppName(char *szBuf, int cbBuf, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetAppArgs(KEST_SCHED_TASK *pTask, const char *szVal) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetAppArgs(char *szBuf, int cbBuf, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetWeek(KEST_SCHED_TASK *pTask, const char *szVal) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetWeek(char *szBuf, int cbBuf, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetCmd(KEST_SCHED_TASK *pTask, const char *szVal) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetCmd(char *szBuf, int cbBuf, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskSetAction(KEST_SCHED_TASK *pTask, const char *szVal) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetAction(char *szBuf, int cbBuf, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskGetNextTriggerTime(char *szBuf, int cbBuf, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;

/* ---- Back ends and dispatch ---- */

/* Fills the back-end registry once per process. 0 or -1. */
KLIB_API int KESTSchedBackendInit(void) KLIB_NOEXCEPT;
/* The defaults of the back end named by pTask->backend. */
KLIB_API int KESTSchedTaskGetDefault(KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
/* Asks every back end that may own the id. 0 found; -1 (0x2000 nowhere). */
KLIB_API int KESTSchedTaskGetById(long id, KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
/* Creates the task in its back end, which writes the new id into it. */
KLIB_API int KESTSchedTaskCreate(KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
/* Replaces the stored task of pTask->id, with the "task_edit" plug-ins
 * around it. A task stored in another back end than pTask->backend is
 * refused (0x0D00). */
KLIB_API int KESTSchedTaskEdit(KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
/* Create (id -1) or edit. */
KLIB_API int KESTSchedTaskSave(KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
/* Defaults (id -1, back end by pTask->backend) or the stored task. */
KLIB_API int KESTSchedTaskLoad(long id, KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
/* Removes the task of the id from the back end that owns it: 1 removed, 0
 * none held it, -1 error. */
KLIB_API int KESTSchedTaskDelete(long id) KLIB_NOEXCEPT;
/* Appends new records of the tasks of every back end (those the filter
 * accepts, all with a NULL filter) to *pTaskList (NULL or a list); the
 * caller frees the list with KESTSchedTaskListFree. Their number, or -1
 * with none of them appended. */
KLIB_API int KESTSchedTaskListGet(KEST_SCHED_TASK **pTaskList, int (*filter)(KEST_SCHED_TASK *pTask)) KLIB_NOEXCEPT;
/* Runs the task now in its back end; *pStatusCode gets a KEST_SCHED_RUN_*
 * code, szComment at most cbComment bytes (three digits at most). */
KLIB_API int KESTSchedTaskRun(KEST_SCHED_TASK *pTask, int *pStatusCode, char *szComment, int cbComment) KLIB_NOEXCEPT;

/* ---- The task store's text form ---- */

/* The section text of a task into *pHash, an allocated hash emptied first:
 * the stored fields, "cmd" in Base64, line feeds as spaces. A state or type without a name, or state NotExisted,
 * fails with 0x2000. */
KLIB_API int KESTSchedTaskToHash(KLIB_SZ_HASH **pHash, const KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
/* Fills a task from one section's pairs (missing optional keys take their
 * defaults; a missing required key fails). */
KLIB_API int KESTSchedTaskFromHash(KEST_SCHED_TASK *pTask, const KLIB_SZ_HASH *pHash) KLIB_NOEXCEPT;

/* ---- Plug-in hooks ---- */

KLIB_API int KESTSchedTaskPluginInit(KEST_SCHED_PLUGIN_CTX *pCtx, const char *szEvent,
                                     const KEST_SCHED_TASK *pOldTask, const KEST_SCHED_TASK *pNewTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskPluginRun(int phase, KEST_SCHED_PLUGIN_CTX *pCtx) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTaskPluginExit(KEST_SCHED_PLUGIN_CTX *pCtx) KLIB_NOEXCEPT;

/* ---- Next trigger time and date helpers ---- */

/* Computes pTask->nextTriggerTime from the clock. 0 or -1. */
KLIB_API int KESTSchedTaskNextTriggerTimeGet(KEST_SCHED_TASK *pTask) KLIB_NOEXCEPT;
KLIB_API int KESTSchedDateNow(KEST_SCHED_DATE *pDate) KLIB_NOEXCEPT;
/* Carries day and month overflow and sets the weekday; the calendar date of
 * a valid date stays as it is across clock changes. */
KLIB_API int KESTSchedDateNormalize(KEST_SCHED_DATE *pDate) KLIB_NOEXCEPT;
/* By year, month and day: -1, 0 or 1 (-1 also for NULL, with 0x0D00). */
KLIB_API int KESTSchedDateCompare(const KEST_SCHED_DATE *pDate1, const KEST_SCHED_DATE *pDate2) KLIB_NOEXCEPT;
/* "YYYY/M/D" and "h:mm"; 0, or -1 with 0x4000. */
KLIB_API int KESTSchedDateParse(const char *szDateOrg, KEST_SCHED_DATE *pDate) KLIB_NOEXCEPT;
KLIB_API int KESTSchedTimeParse(const char *szTimeOrg, KEST_SCHED_DATE *pDate) KLIB_NOEXCEPT;
/* Between a comma list of names and '0'/'1' characters; both return one
 * static buffer per function (not reentrant), NULL on failure. */
KLIB_API const char *KESTSchedWeekFromNames(const char *szList, const char *const *names, int count) KLIB_NOEXCEPT;
KLIB_API const char *KESTSchedWeekToNames(const char *szBits, const char *const *names, int count) KLIB_NOEXCEPT;
/* Seeds rand() once per process with the time plus the process id. */
KLIB_API void KESTSchedRandSeed(void) KLIB_NOEXCEPT;

/* ---- Task lists ---- */

/* Frees every record of the list and sets *pTaskList to NULL. 0, or -1
 * (0x0D00). */
KLIB_API int KESTSchedTaskListFree(KEST_SCHED_TASK **pTaskList) KLIB_NOEXCEPT;
/* Sorts by the field of a catalogue key, ascending for order 1, else
 * descending; equal keys keep their order ascending and are reversed
 * descending. 0 (also for an empty list) or -1. A key not in the catalogue:
 * -1 with no code set, the list unchanged. */
KLIB_API int KESTSchedTaskListSort(KEST_SCHED_TASK **pTaskList, const char *szKey, int order) KLIB_NOEXCEPT;
/* The same by row number (KEST_SCHED_PARAM_*); another row: 0x0D00. */
KLIB_API int KESTSchedTaskListSortByParam(KEST_SCHED_TASK **pTaskList, int row, int order) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
