/* The KOS core library: error state, configuration files with atomic
 * rewrite and named locks, string hash and list, string helpers, child
 * processes, the database wrapper and the Unicode helpers.
 *
 * C-compatible. An operation fails with the value its header names (most
 * often -1 or a null pointer) and leaves the reason in the process-wide
 * error state, with the exceptions kestcore/error.h lists:
 * one for the whole process, shared by its threads. The library is
 * single-threaded by design: call it from one thread at a time only. */
#ifndef KESTCORE_H
#define KESTCORE_H

#include "kestcore/defs.h"
#include "kestcore/error.h"
#include "kestcore/str.h"
#include "kestcore/unicode.h"
#include "kestcore/hash.h"
#include "kestcore/list.h"
#include "kestcore/file.h"
#include "kestcore/lock.h"
#include "kestcore/proc.h"
#include "kestcore/stat.h"
#include "kestcore/bdb.h"
#include "kestcore/mresult.h"
#include "kestcore/base64.h"
#include "kestcore/sysinfo.h"

#endif
