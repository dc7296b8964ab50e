// Helpers shared by the expansion-unit operations. Not installed.
#pragma once

#include <cstddef>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestebox.h"

// The kernel's 32-bit layout (8320 and 12500 bytes) with this platform's
// pointers: the paths first, the slots last, in slot order.
static_assert(offsetof(KEST_EBOX_HANDLE, szInfoPath) == KEST_EBOX_PATH_MAX);
static_assert(offsetof(KEST_EBOX_HANDLE, hostNum) == 2 * KEST_EBOX_PATH_MAX);
static_assert(offsetof(KEST_EBOX_HANDLE, reserved) == 2 * KEST_EBOX_PATH_MAX + 2 * sizeof(int));
static_assert(offsetof(KEST_EBOX_HANDLE, pLink) % alignof(void *) == 0 &&
              offsetof(KEST_EBOX_HANDLE, pLink) - offsetof(KEST_EBOX_HANDLE, reserved) < sizeof(int) + alignof(void *));
static_assert(sizeof(KEST_EBOX_OPS) == KEST_EBOX_SLOT_COUNT * sizeof(void *));
static_assert(offsetof(KEST_EBOX_HANDLE, ops) == offsetof(KEST_EBOX_HANDLE, pLink) + sizeof(void *));
static_assert(offsetof(KEST_EBOX_OPS, switchModeGet) == 27 * sizeof(void *));
static_assert(sizeof(KEST_EBOX_HANDLE) == offsetof(KEST_EBOX_HANDLE, ops) + sizeof(KEST_EBOX_OPS));
static_assert(offsetof(KEST_EBOX_HOST_INFO, szHostPath) == 2 * KEST_EBOX_ID_MAX);
static_assert(offsetof(KEST_EBOX_HOST_INFO, hostNum) == 2 * KEST_EBOX_ID_MAX + KEST_EBOX_PATH_MAX);
static_assert(offsetof(KEST_EBOX_HOST_INFO, deepSleep) == 2 * KEST_EBOX_ID_MAX + KEST_EBOX_PATH_MAX + 2 * sizeof(int));
static_assert(sizeof(void *) != 4 || (sizeof(KEST_EBOX_HANDLE) == 8320 && sizeof(KEST_EBOX_HOST_INFO) == 12500));

namespace kest::ebox {

inline constexpr char kHostDir[] = "/sys/class/scsi_host/";
inline constexpr char kUnitSeqFile[] = "/tmp/eunitseq";
inline constexpr int kSemKeyBase = 0x10953726;
// Room for a host's "kest_device_list".
inline constexpr int kListMax = 1024;

// Chip words of failures the callers report.
inline constexpr int kErrGpio = KLIB_ERR_CHILD_FAILED;  // 0x2A00
inline constexpr int kErrNoSlot = KLIB_ERR_EBOX_STATE;  // 0x2D00

// --- models ---
// The model name of a "Unique" ("Kestrava-EQ1620"), "Unknown" for others;
// the 3xxx table or the 9705 one.
const char *model_name_3xxx(const char *unique);
const char *model_name_9705(const char *unique);
// Disk slots and fans of a model name; -1 for an unknown one.
int model_disks(const char *modelName);
int model_fans(const char *modelName);
// EQ1620, EQ1620rp and EP1620.
bool is_eq1620_family(const char *unique);

// --- the host's info file ---
// A key of the handle's info file into out: true when present.
bool info_key(const KEST_EBOX_HANDLE *h, const char *key, char *out, int size);
// The handle's "Unique" ("" when missing) and whether its EMID is "0".
bool unique_of(const KEST_EBOX_HANDLE *h, char (&out)[KEST_EBOX_ID_MAX]);
bool is_primary(const KEST_EBOX_HANDLE *h);

// --- the slot columns ---
void install_3xxx(KEST_EBOX_OPS &ops, bool primary, const char *unique);
void install_9705(KEST_EBOX_OPS &ops, bool primary);
void install_unit(KEST_EBOX_OPS &ops);
// Fills paths, host number and semaphore of a handle for a host path.
bool handle_paths(KEST_EBOX_HANDLE *h, const char *hostPath, int hostNum);
void handle_semaphore(KEST_EBOX_HANDLE *h);

// The host's root lock "ebox.<host>" (kestrootlock.hpp), taken before its
// semaphore and kept until the signal: the semaphore's fixed key is anyone's
// to make again between root's removal and make, so it alone never keeps
// root's processes apart. For root, false when the lock cannot be had; for
// anyone else true (the semaphore is all they have). What this process
// holds, per host: the lock, and whether the semaphore was taken too.
bool host_lock_take(int host);
void host_lock_sem_taken(int host);
// Gives the lock back; true when the semaphore was taken with it.
bool host_lock_give(int host);

// --- what every family operation shares ---
// The unit's error check (slot 17): false when the operation must return at
// once, with *result set (errorValue when the unit reports an error, failValue
// when the check fails).
bool prelude(KEST_EBOX_HANDLE *h, int errorValue, int failValue, int *result);
// Takes and releases the host lock through slots 21 and 22; a missing slot
// counts as taken. lock_take logs "Wait fail" itself.
bool lock_take(KEST_EBOX_HANDLE *h);
void lock_release(KEST_EBOX_HANDLE *h);
// A register or pin read under the lock: -1 when it fails.
int read_locked(KEST_EBOX_HANDLE *h, int pin);
// Slot 19 of the handle, logging when missing.
int max_disk(KEST_EBOX_HANDLE *h);

// Key readers and counts installed as slots in every column.
int slot_vendor_id(KEST_EBOX_HANDLE *h, char *out, int size);
int slot_device_id(KEST_EBOX_HANDLE *h, char *out, int size);
int slot_device_list(KEST_EBOX_HANDLE *h, char *out, int size);
int slot_error_check(KEST_EBOX_HANDLE *h, int *error);
int slot_has_devices(KEST_EBOX_HANDLE *h);
int slot_max_disk(KEST_EBOX_HANDLE *h);
int slot_max_fan(KEST_EBOX_HANDLE *h);

// The window's answer to the last select, key "gpio" in hexadecimal.
bool gpio_value(const char *gpioPath, int *value);

// Splits a comma-separated list onto *list: false when it cannot.
bool split_onto(KLIB_SZ_LIST **list, const char *text);

}  // namespace kest::ebox
