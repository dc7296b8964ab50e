/* Plug-in scripts: other software hooks into the system's operations by
 * placing executable scripts in /usr/libexec/<event> or
 * /usr/local/libexec/<event>. An operation runs each of them before and
 * after its work with "--pre" or "--post", its data in environment
 * variables. A script takes part only when its answer to "--sdk-mod-ver" is
 * a version of the calling module's interface that the system supports.
 *
 * C-compatible. A failure is logged and reported by the result only: every
 * operation here leaves the caller's error code as it found it. */
#ifndef KESTPLUGIN_H
#define KESTPLUGIN_H

#include "kestcore.h"

KLIB_BEGIN_DECLS

/* One row of the built-in module table: a module and the newest version of
 * its script interface (a script's major must be equal, its minor not
 * above). */
typedef struct {
    const char *module;
    int major;
    int minor;
} KEST_PLUGIN_MODULE;

/* The context of one (module, event) run. Callers may embed it at the start
 * of a larger record. */
typedef struct {
    int initialised;       /* 1 after a successful KESTPluginInit */
    KLIB_SZ_LIST *scripts; /* paths of the accepted scripts, in discovery order */
    KLIB_SZ_HASH *args;    /* environment variable name to value */
} KEST_PLUGIN;

/* Stages of KESTPluginAction. */
#define KEST_PLUGIN_PRE  4 /* scripts get "--pre" */
#define KEST_PLUGIN_POST 5 /* scripts get "--post" */

/* Zeroes the context, looks the module up and collects the accepted scripts
 * of "/usr/libexec/<event>" and then "/usr/local/libexec/<event>" (a missing
 * directory contributes none). A script's version query may take 2 seconds;
 * one that takes longer is killed and skipped. Returns 0 and sets
 * initialised (the caller then ends the run with KESTPluginExit); -1 for a
 * null argument, a module not in the table or a directory that cannot be
 * listed, with nothing left to free. */
KLIB_API int KESTPluginInit(const char *szModule, const char *szEvent, KEST_PLUGIN *pPlugin) KLIB_NOEXCEPT;

/* Sets (or replaces) one argument. 0; -1 for a null context or hash, a null
 * or empty name, a null value, or a hash that cannot grow. */
KLIB_API int KESTPluginSetArg(KEST_PLUGIN *pPlugin, const char *szName, const char *szValue) KLIB_NOEXCEPT;
/* The same with the number written "%d". */
KLIB_API int KESTPluginSetArgInt(KEST_PLUGIN *pPlugin, const char *szName, int value) KLIB_NOEXCEPT;

/* Runs every accepted script, in order, with the stage's argument, in an
 * environment of PATH and the arguments only, at most 2 seconds each, in one
 * child process that the call waits for. A failing script is logged and the
 * next one runs. An uninitialised context runs nothing and gives 0. Returns 0
 * when the runner ended well; -1 for a null context or another stage, when
 * the runner cannot be started or it fails (an argument that cannot be put in
 * the environment). */
KLIB_API int KESTPluginAction(int stage, KEST_PLUGIN *pPlugin) KLIB_NOEXCEPT;

/* Frees the script list and the arguments and clears the context. 0; -1 for
 * a null context. */
KLIB_API int KESTPluginExit(KEST_PLUGIN *pPlugin) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
