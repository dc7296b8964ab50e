// Private helpers of the expansion-unit module: the model tables, the info
// file's keys, the error prelude and the lock around changes.
#include "ebox_internal.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "kestrootlock.hpp"
#include "platform/pm_gpio.h"

namespace kest::ebox {

namespace {

// One model: its Unique key, its display name, its disk slots and its fans.
struct Model {
    const char *unique;
    const char *name;
    int disks;
    int fans;
};

constexpr Model k3xxxModels[] = {
    {"EQ310", "Kestrava-EQ310", 4, 1},   {"EQ3", "Kestrava-EQ3", 4, 1},
    {"EP520", "Kestrava-EP520", 5, 1},   {"EP523", "Kestrava-EP523", 5, 2},
    {"EP5", "Kestrava-EP5", 5, 1},       {"EP1620", "Kestrava-EP1620", 3, 4},
    {"EQ1620rp", "Kestrava-EQ1620rp", 3, 4}, {"EQ1620", "Kestrava-EQ1620", 3, 4},
    {"EP223", "Kestrava-EP223", 2, 1},
};
constexpr Model k9705Models[] = {
    {"EQ313", "Kestrava-EQ313", 4, 3},
};
constexpr char kUnknown[] = "Unknown";

// Entries match whole, never by prefix: "EQ3" matches only EQ3 and not EQ310, so table order does
// not matter for lookups by Unique.
template <std::size_t N>
const char *name_in(const Model (&table)[N], const char *unique) {
    for (const Model &m : table) {
        if (std::strncmp(m.unique, unique, KEST_EBOX_ID_MAX) == 0) return m.name;
    }
    return kUnknown;
}

// Searches both tables by display name, so disk and fan counts work for either family. A null name
// or Unknown gives nullptr. Example: "Kestrava-EP523" has 5 disks and 2 fans.
const Model *by_name(const char *name) {
    if (!name) return nullptr;
    for (const Model &m : k3xxxModels) {
        if (std::strcmp(m.name, name) == 0) return &m;
    }
    for (const Model &m : k9705Models) {
        if (std::strcmp(m.name, name) == 0) return &m;
    }
    return nullptr;
}

}  // namespace

const char *model_name_3xxx(const char *unique) { return name_in(k3xxxModels, unique); }
const char *model_name_9705(const char *unique) { return name_in(k9705Models, unique); }

int model_disks(const char *modelName) {
    const Model *m = by_name(modelName);
    return m ? m->disks : -1;
}

int model_fans(const char *modelName) {
    const Model *m = by_name(modelName);
    return m ? m->fans : -1;
}

// unique must not be null, and it is compared exactly.
bool is_eq1620_family(const char *unique) {
    return std::strcmp(unique, "EQ1620") == 0 || std::strcmp(unique, "EQ1620rp") == 0 ||
           std::strcmp(unique, "EP1620") == 0;
}

bool info_key(const KEST_EBOX_HANDLE *h, const char *key, char *out, int size) {
    return KESTEBoxInfoKeyGet(key, h->szInfoPath, out, size) == 1;
}

// On a missing key out is emptied, so callers never read stale bytes.
bool unique_of(const KEST_EBOX_HANDLE *h, char (&out)[KEST_EBOX_ID_MAX]) {
    if (info_key(h, "Unique", out, sizeof out)) return true;
    out[0] = '\0';
    return false;
}

bool is_primary(const KEST_EBOX_HANDLE *h) {
    char emid[KEST_EBOX_ID_MAX];
    return info_key(h, "EMID", emid, sizeof emid) && std::strcmp(emid, "0") == 0;
}

// hostPath must end in a slash, because the file names are appended directly. A path that would
// not fit sets KLIB_ERR_BAD_PATH, and hostNum is set only on success.
bool handle_paths(KEST_EBOX_HANDLE *h, const char *hostPath, int hostNum) {
    const int g = std::snprintf(h->szGpioPath, sizeof h->szGpioPath, "%skest_pm_gpio", hostPath);
    const int i = std::snprintf(h->szInfoPath, sizeof h->szInfoPath, "%skest_pm_info", hostPath);
    if (g < 0 || i < 0 || g >= KEST_EBOX_PATH_MAX || i >= KEST_EBOX_PATH_MAX) {
        KEST_SET_ERROR(KLIB_ERR_BAD_PATH);
        return false;
    }
    h->hostNum = hostNum;
    return true;
}

namespace {

// What this process holds for one host: the flocked lock file, and whether the semaphore was taken
// after it.
struct HostHold {
    int fd = -1;
    bool sem = false;
};
// One entry per host this process holds, guarded by g_hosts_mutex.
std::mutex g_hosts_mutex;
std::map<int, HostHold> g_hosts;

}  // namespace

bool host_lock_take(int host) {
    // Processes other than root take no lock file and report success.
    if (::geteuid() != 0) return true;
    const std::string name = "ebox." + std::to_string(host);
    const int fd = kest::root_lock_open(name.c_str());
    if (fd < 0) {
        KEST_LOG_ERR("root lock %s failed, errno=%d", name.c_str(), errno);
        return false;
    }
    int rc;
    // Retried when a signal interrupts the wait. The mutex is not held here, so blocking on one
    // host stalls no other host.
    while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        KEST_LOG_ERR("root lock %s failed, errno=%d", name.c_str(), errno);
        ::close(fd);
        return false;
    }
    const std::lock_guard<std::mutex> hold(g_hosts_mutex);
    HostHold &h = g_hosts[host];
    // An fd left from an earlier take by this process is closed before the new one replaces it;
    // sem starts false.
    if (h.fd >= 0) ::close(h.fd);
    h = HostHold{fd, false};
    return true;
}

void host_lock_sem_taken(int host) {
    const std::lock_guard<std::mutex> hold(g_hosts_mutex);
    const auto it = g_hosts.find(host);
    // Marks only a host that has an entry; without one (not root, or no lock taken) nothing is
    // recorded.
    if (it != g_hosts.end()) it->second.sem = true;
}

bool host_lock_give(int host) {
    HostHold h;
    {
        const std::lock_guard<std::mutex> hold(g_hosts_mutex);
        const auto it = g_hosts.find(host);
        // With no entry, a process that is not root gets true and root gets false.
        if (it == g_hosts.end()) return ::geteuid() != 0;
        h = it->second;
        g_hosts.erase(it);
    }
    ::close(h.fd);
    return h.sem;
}

void handle_semaphore(KEST_EBOX_HANDLE *h) {
    // semId stays -1 unless KESTEBox3xxxSemGet succeeds; a failure is only logged.
    h->semId = -1;
    int id = -1;
    if (KESTEBox3xxxSemGet(h, &id) != 1) {
        KEST_LOG_ERR("init public member Semid fail\n");
        return;
    }
    h->semId = id;
}

bool prelude(KEST_EBOX_HANDLE *h, int errorValue, int failValue, int *result) {
    // A family without an error check runs the operation unchecked. Example: fan_speed passes 6
    // and 1, so a unit that reports an error yields 6.
    if (!h->ops.errorCheck) return true;
    int error = 0;
    if (h->ops.errorCheck(h, &error) != 1) {
        *result = failValue;
        return false;
    }
    if (error) {
        *result = errorValue;
        return false;
    }
    return true;
}

bool lock_take(KEST_EBOX_HANDLE *h) {
    if (h->ops.wait && h->ops.wait(h) != 1) {
        KEST_LOG_ERR("Wait fail");
        return false;
    }
    return true;
}

void lock_release(KEST_EBOX_HANDLE *h) {
    if (h->ops.signal && h->ops.signal(h) != 1) KEST_LOG_ERR("Signal fail");
}

int read_locked(KEST_EBOX_HANDLE *h, int pin) {
    int value = 0;
    // Takes the lock through KESTEBoxGpioInfoGet with lock 1; -1 marks any failure.
    return KESTEBoxGpioInfoGet(pin, h, &value, 1) == 1 ? value : -1;
}

int max_disk(KEST_EBOX_HANDLE *h) {
    if (!h->ops.maxDiskGet) {
        KEST_LOG_ERR("MaxDiskGet is not implemented");
        return -1;
    }
    return h->ops.maxDiskGet(h);
}

int slot_vendor_id(KEST_EBOX_HANDLE *h, char *out, int size) {
    KEST_CHECK_PTR(out, 0);
    return info_key(h, "vendorid", out, size) ? 1 : 0;
}

int slot_device_id(KEST_EBOX_HANDLE *h, char *out, int size) {
    KEST_CHECK_PTR(out, 0);
    KEST_CHECK_ARG(size >= KEST_EBOX_ID_MAX, 0);
    return info_key(h, "deviceid", out, size) ? 1 : 0;
}

int slot_device_list(KEST_EBOX_HANDLE *h, char *out, int size) {
    KEST_CHECK_PTR(out, 0);
    KEST_CHECK_ARG(size >= 128, 0);
    return info_key(h, "kest_device_list", out, size) ? 1 : 0;
}

int slot_error_check(KEST_EBOX_HANDLE *h, int *error) {
    KEST_CHECK_PTR(error, 0);
    char value[64];
    if (!info_key(h, "error_handle", value, sizeof value)) return 0;
    // Only the first two or three characters count, so "no" followed by anything means no error.
    // Any other text sets KLIB_ERR_BAD_LINE_FORMAT.
    if (std::strncmp(value, "no", 2) == 0) {
        *error = 0;
        return 1;
    }
    if (std::strncmp(value, "yes", 3) == 0) {
        *error = 1;
        return 1;
    }
    KEST_LOG_ERR("value of [%s] is [%s]. Not right", "error_handle", value);
    KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
    return 0;
}

int slot_has_devices(KEST_EBOX_HANDLE *h) {
    char list[kListMax];
    return info_key(h, "kest_device_list", list, sizeof list) && list[0] != '\0' ? 1 : 0;
}

int slot_max_disk(KEST_EBOX_HANDLE *h) {
    int result = -1;
    if (!prelude(h, -1, -1, &result)) return result;
    // The model name comes from the modelNameGet slot; a missing slot or an unknown name gives -1.
    // Example: "Kestrava-EQ313" reports 4 disks.
    return model_disks(h->ops.modelNameGet ? h->ops.modelNameGet(h) : nullptr);
}

int slot_max_fan(KEST_EBOX_HANDLE *h) {
    int result = -1;
    if (!prelude(h, -1, -1, &result)) return result;
    return model_fans(h->ops.modelNameGet ? h->ops.modelNameGet(h) : nullptr);
}

bool gpio_value(const char *gpioPath, int *value) {
    char text[64] = {};
    int got = kest::platform::pm_gpio_read(gpioPath, text, sizeof text);
    // The kernel's window is a file that answers as a key file does.
    if (got == kest::platform::kPmGpioFile)
        got = KLIBCFileGetKeyValue(gpioPath, "gpio", text, sizeof text, 0) > 0 ? 1 : 0;
    if (got != 1) return false;
    char *end = nullptr;
    // Parsed as hex: "1f" and "0x1f" both give 31. Text without digits fails.
    const long v = std::strtol(text, &end, 16);
    if (end == text) return false;
    *value = static_cast<int>(v);
    return true;
}

// Tokens are appended to *list; a negative return from KLIBCStrTok is the failure.
bool split_onto(KLIB_SZ_LIST **list, const char *text) { return KLIBCStrTok(text, ",", list) >= 0; }

}  // namespace kest::ebox
