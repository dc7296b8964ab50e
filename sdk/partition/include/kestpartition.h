/* Partition layouts of data disks: one partition's start, size and type id,
 * and which known layout version a disk carries.
 *
 * C-compatible. */
#ifndef KESTPARTITION_H
#define KESTPARTITION_H

#include <stdint.h>

#include "kestcore/defs.h"

KLIB_BEGIN_DECLS

/* Layout kinds. */
#define KEST_PARTITION_KIND_PLAIN 0 /* partitions 0x83 and 0x82 */
#define KEST_PARTITION_KIND_RAID  1 /* RAID members, 0xfd */

/* Size in sectors of partition n (> 0) of a disk named with or without
 * "/dev/", with its start sector and type id; -1 with 0x0D00 (arguments),
 * 0x2A00 (the tool could not be run), 0x2000 (it lists no such partition)
 * or 0x4000 (its line is not a partition's). */
KLIB_API long long RCPartitionConfigs(int n, const char *szDisk, unsigned long long *pStart, int *pId) KLIB_NOEXCEPT;

/* 1 (and the version through pVersion when given) when partitions 1 and 2 of
 * the disk match a known layout of that kind, else 0 (also for NULL, or a
 * partition that cannot be read). */
KLIB_API int KESTPartitionCheckLayout(const char *szDisk, int kind, int *pVersion) KLIB_NOEXCEPT;

/* Index of the layout row of that version (0 meaning 7) and kind for the
 * model's built-in storage setting; -1 when there is none. */
KLIB_API int KESTPartitionLayoutIndexGet(int version, int kind) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
