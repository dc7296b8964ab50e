#ifndef KESTCORE_PROC_H
#define KESTCORE_PROC_H

#include <sys/types.h>

#include "defs.h"

KLIB_BEGIN_DECLS

/* Child processes. Every child started here has its standard input, output
 * and error on /dev/null. Those that exec a program first close this
 * process's named lock files, call setsid and change to "/".
 *
 * While a call waits for its child, a SIGCHLD action that would let the
 * kernel discard the child's status (SA_NOCLDWAIT, or SIG_IGN) is suspended,
 * and put back exactly as it was afterwards. */

/* Runs prog (argv[0] = prog) with up to four arguments, the first null one
 * ending the list, in an environment holding only PATH, and waits for it.
 * Returns its exit status (0 to 255; 255 when it could not be executed);
 * -1 with 0x2A00 when the fork or the wait fails or the child did not exit
 * normally (0x0200 when PATH cannot be copied); 0 when another party already
 * reaped it (ECHILD). */
KLIB_API int KLIBCProcExec(const char *prog, const char *arg1, const char *arg2, const char *arg3,
                           const char *arg4) KLIB_NOEXCEPT;

/* Forks and execs prog with argv. With wait set returns the exit status, or
 * -1 when the child did not exit normally (a prog that cannot be executed
 * aborts the child) or the wait failed; without it
 * returns 0 right after the fork (the caller reaps the child). -1 when the
 * fork fails. Sets no error code. */
KLIB_API int KLIBCProcExecv(const char *prog, char *const argv[], int wait) KLIB_NOEXCEPT;

/* Runs szfProg with the arguments that follow it, up to 30 and ended by a
 * null pointer, in this process's environment, for at most ulSecTimeout
 * seconds. Returns the exit status; -1 with 0x2E00 when the limit passed
 * (the child is killed and reaped); -1 with 0x2A00 when the fork or the wait
 * fails or the child did not exit normally (ECHILD gives 0); -1 with 0x0D00
 * for a zero timeout, a null or empty program or more than 30 arguments.
 * Installs its own SIGCHLD handler for the duration: one call at a time per
 * process. */
KLIB_API int KLIBCProcTimedExecWithEnv(unsigned long ulSecTimeout, const char *szfProg, ...) KLIB_NOEXCEPT;

/* fork() whose child has /dev/null on descriptors 0 to 2: the child's pid
 * (the caller reaps it), 0 in the child; -1 with 0x2A00 when fork fails. */
KLIB_API pid_t KLIBCProcFork(void) KLIB_NOEXCEPT;

/* Detaches a worker by a double fork. The caller gets 1 once the
 * intermediate child has exited; the detached grandchild (standard
 * descriptors on /dev/null) gets 0 after a one-second pause. -1 with 0x2A00
 * when the first fork fails; a failed second fork is only logged (the
 * caller still gets 1, and no worker runs). */
KLIB_API int KLIBCProcForkNoWaitChild(void) KLIB_NOEXCEPT;

/* system(command): the raw wait status, -1 when no shell could be started;
 * 0 for a null command. Sets no error code, like system(). */
KLIB_API int KLIBCProcSystem(const char *command) KLIB_NOEXCEPT;

/* The process listings below run the appliance's /bin/ps. A ps that cannot
 * be run, is killed, exits with a status other than 0 or prints no header
 * line (its first word "PID") makes no listing: the call then logs one line
 * "no process listing: /bin/ps <option> <why>" and fails with 0x0A00
 * rather than report that no process was found. (Debian's procps refuses
 * the appliance's -I option: there every listing call fails so.) */

/* Lists the processes whose "/bin/ps -Iwww" line contains szName (a literal
 * text, not a pattern) and stores the first max of their pids in pids.
 * Lines without a leading pid name no process and are not counted.
 * Returns the number of such processes, which may exceed max; -1 with
 * 0x0A00 when the listing cannot be made or read, 0x0D00 for bad arguments,
 * 0x0200. */
KLIB_API int KLIBCProcPs(const char *szName, int *pids, int max) KLIB_NOEXCEPT;

/* 1 when KLIBCProcPs finds a process for szName, 0 when it finds none; -1
 * with 0x0A00 when it cannot list them (0 with 0x0D00 for a null name). */
KLIB_API int KLIBCProcIsProcAlive(const char *szName) KLIB_NOEXCEPT;

/* Signals every process KLIBCProcPs finds for szName (at most 256): SIGKILL
 * when force is set, else SIGTERM, a 100 ms pause, and SIGKILL for those
 * still listed. Returns the number signalled in the first pass; -1 when a
 * listing fails (0x0A00: the first one failing signals nobody) or szName
 * is null (0x0D00). */
KLIB_API int KLIBCProcKill(const char *szName, int force) KLIB_NOEXCEPT;

/* 1 when "/bin/ps -I" lists a process line, other than a grep, holding the
 * literal szName, 0 when it lists none; -1 with 0x0A00 when the listing
 * cannot be made, 0x0200 (0 with 0x0D00 for a null name). */
KLIB_API int KLIBCProcNameExist(const char *szName) KLIB_NOEXCEPT;

/* 1 when kill(pid, 0) succeeds or fails with EPERM, else 0; sets no code. */
KLIB_API int KLIBCProcIsAliveByPid(pid_t pid) KLIB_NOEXCEPT;

/* Pid files: the process id as "%u\n". Opened as the configuration-file
 * calls open theirs (links followed only where nobody else could have put
 * them; past a folder others may write only a regular file of the
 * folder's own), never waiting on a FIFO. */

/* Writes the current pid into szPath (created or truncated). 0; -1 with
 * 0x0D00, 0x0900 (cannot open) or 0x0B00 (cannot write). */
KLIB_API int KLIBCProcPidFileWrite(const char *szPath) KLIB_NOEXCEPT;
/* The pid written in szPath; 0 when the content holds no pid; -1 when the
 * path is null (0x0D00) or the file cannot be opened (0x0900). */
KLIB_API int KLIBCProcPidFileRead(const char *szPath) KLIB_NOEXCEPT;
/* Sends sig to the pid of szPath. 0; -1 with 0x0D00 (null path, negative
 * signal), 0x0900 (no pid of 1 or more) or 0x8100 (kill failed). */
KLIB_API int KLIBCProcSignalByPidFile(const char *szPath, int sig) KLIB_NOEXCEPT;
/* 1 when KLIBCProcSignalByPidFile(szPath, 0) succeeds, else 0. */
KLIB_API int KLIBCProcIsAliveByPidFile(const char *szPath) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
