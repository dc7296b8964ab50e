// A whole unit's operations: most go to its first node (the primary host);
// disk LEDs, the disk count, the device list and the error check reach every
// node.
#include <cstring>

#include "ebox_internal.h"

namespace kest::ebox {

namespace {

// The unit handle's link is its first node, and each node's link is the next node.
KEST_EBOX_HANDLE *first(KEST_EBOX_HANDLE *h) { return h->pLink; }

// Without a first node or its operation, the pin number itself is returned as the word.
int pin_word(KEST_EBOX_HANDLE *h, int pin) {
    KEST_EBOX_HANDLE *n = first(h);
    return n && n->ops.pinWordGet ? n->ops.pinWordGet(n, pin) : pin;
}

int gpio_read(KEST_EBOX_HANDLE *h, int pin, int *value) {
    KEST_EBOX_HANDLE *n = first(h);
    return n && n->ops.gpioRead ? n->ops.gpioRead(n, pin, value) : 0;
}

int gpio_write(KEST_EBOX_HANDLE *h, int value) {
    KEST_EBOX_HANDLE *n = first(h);
    return n && n->ops.gpioWrite ? n->ops.gpioWrite(n, value) : 0;
}

// -1 tells a missing node or operation apart from the power state's own 0 and 1.
int power_state(KEST_EBOX_HANDLE *h, int *input) {
    KEST_EBOX_HANDLE *n = first(h);
    return n && n->ops.isPowerOn ? n->ops.isPowerOn(n, input) : -1;
}

int fan_fail(KEST_EBOX_HANDLE *h, int *input) {
    KEST_EBOX_HANDLE *n = first(h);
    return n && n->ops.fanFailGet ? n->ops.fanFailGet(n, input) : -1;
}

// 1 is the value the table uses for stopped or unknown, so a missing operation reads as that.
int fan_speed(KEST_EBOX_HANDLE *h) {
    KEST_EBOX_HANDLE *n = first(h);
    return n && n->ops.fanSpeedGet ? n->ops.fanSpeedGet(n) : 1;
}

const char *model_name(KEST_EBOX_HANDLE *h) {
    KEST_EBOX_HANDLE *n = first(h);
    return n && n->ops.modelNameGet ? n->ops.modelNameGet(n) : "Unknown";
}

int power_control(KEST_EBOX_HANDLE *h, int on) {
    KEST_EBOX_HANDLE *n = first(h);
    return n && n->ops.powerControl ? n->ops.powerControl(n, on) : 0;
}

int raid_led(KEST_EBOX_HANDLE *h, int state) {
    KEST_EBOX_HANDLE *n = first(h);
    return n && n->ops.raidLedSet ? n->ops.raidLedSet(n, state) : 0;
}

// The unit's disk index runs through the nodes in order, each holding as
// many disks as its model has slots.
int disk_led(KEST_EBOX_HANDLE *h, int state, int disk) {
    // Example with two nodes of 4 slots each: disk 6 is not below 4, so it becomes 2 and goes to
    // the second node as its disk 2.
    for (KEST_EBOX_HANDLE *n = first(h); n; n = n->pLink) {
        const int disks = model_disks(n->ops.modelNameGet ? n->ops.modelNameGet(n) : nullptr);
        // A model with no known slot count ends the walk, since later disk numbers cannot be
        // placed.
        if (disks <= 0) break;
        if (disk < disks) return n->ops.diskLedSet ? n->ops.diskLedSet(n, state, disk) : 0;
        disk -= disks;
    }
    // Reached when the index lies past every node's slots or a model count failed.
    KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
    return 0;
}

int all_disk_leds(KEST_EBOX_HANDLE *h, int state) {
    int result = 0;
    // The result is that of the last node with the operation; with no such node it is 0.
    for (KEST_EBOX_HANDLE *n = first(h); n; n = n->pLink) {
        if (n->ops.allDiskLedSet) result = n->ops.allDiskLedSet(n, state);
    }
    return result;
}

int fan_control(KEST_EBOX_HANDLE *h, int mode) {
    KEST_EBOX_HANDLE *n = first(h);
    return n && n->ops.fanControl ? n->ops.fanControl(n, mode) : 0;
}

// Unlike its neighbours, a NULL mask is refused before any node is asked, with -1.
int redundant_power(KEST_EBOX_HANDLE *h, int *goodMask) {
    if (!goodMask) {
        KEST_LOG_ERR("Wrong parameter");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    KEST_EBOX_HANDLE *n = first(h);
    return n && n->ops.redundantPowerGet ? n->ops.redundantPowerGet(n, goodMask) : 0;
}

// The nodes' lists, each a comma-separated list of its own, joined by ','
// so that the whole still splits into disks.
int device_list(KEST_EBOX_HANDLE *h, char *out, int size) {
    // Example: "/dev/sdb,/dev/sdc" (17 characters) then "/dev/sdd" (8) need 17 + 1 + 8 + 1 = 27
    // bytes, well under the 128 minimum.
    KEST_CHECK_PTR(out, 0);
    KEST_CHECK_ARG(size >= 128, 0);
    std::size_t used = 0;
    out[0] = '\0';
    for (KEST_EBOX_HANDLE *n = first(h); n; n = n->pLink) {
        char list[kListMax];
        if (!n->ops.deviceListGet || n->ops.deviceListGet(n, list, sizeof list) != 1) {
            KEST_LOG_ERR("Failed to get disk path of Host %u", static_cast<unsigned>(n->hostNum));
            // Any node failure empties the output, so a partial list is never returned.
            out[0] = '\0';
            return 0;
        }
        const std::size_t len = std::strlen(list);
        // An empty node list adds nothing, so no doubled comma appears.
        if (len == 0) continue;
        const std::size_t sep = used > 0 ? 1 : 0;
        if (used + sep + len + 1 > static_cast<std::size_t>(size)) {
            KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
            out[0] = '\0';
            return 0;
        }
        if (sep) out[used++] = ',';
        // Copying the terminator with the list keeps out always a valid string after each step.
        std::memcpy(out + used, list, len + 1);
        used += len;
    }
    return 1;
}

int error_check(KEST_EBOX_HANDLE *h, int *error) {
    KEST_CHECK_PTR(error, 0);
    *error = 0;
    // The walk stops at the first node that reports an error; nodes without the operation count as
    // error-free.
    for (KEST_EBOX_HANDLE *n = first(h); n; n = n->pLink) {
        if (!n->ops.errorCheck) continue;
        int nodeError = 0;
        // A failed read returns 0 with *error still 0, even if later nodes were never asked.
        if (n->ops.errorCheck(n, &nodeError) != 1) return 0;
        if (nodeError) {
            *error = 1;
            return 1;
        }
    }
    return 1;
}

int max_disk_sum(KEST_EBOX_HANDLE *h) {
    int sum = 0;
    // Any node that cannot tell its count makes the whole sum -1; a unit with no node sums to 0.
    for (KEST_EBOX_HANDLE *n = first(h); n; n = n->pLink) {
        const int disks = n->ops.maxDiskGet ? n->ops.maxDiskGet(n) : -1;
        if (disks < 0) {
            KEST_LOG_ERR("failed to get disk number of host %u", static_cast<unsigned>(n->hostNum));
            return -1;
        }
        sum += disks;
    }
    return sum;
}

int max_fan(KEST_EBOX_HANDLE *h) {
    KEST_EBOX_HANDLE *n = first(h);
    return n && n->ops.maxFanGet ? n->ops.maxFanGet(n) : -1;
}

// A unit has no lock of its own: its nodes take theirs.
int unit_wait(KEST_EBOX_HANDLE *) {
    // Still answers 1 so a caller that locks through the table does not fail.
    KEST_LOG_ERR("This function should not be called!!!");
    return 1;
}

int unit_signal(KEST_EBOX_HANDLE *) {
    KEST_LOG_ERR("This function should not be called!!!.");
    return 1;
}

int buzzer_mute(KEST_EBOX_HANDLE *h) {
    KEST_EBOX_HANDLE *n = first(h);
    if (n && n->ops.buzzerMute) return n->ops.buzzerMute(n);
    KEST_LOG_ERR("Wrong parameter");
    return -1;
}

int button_disable_set(KEST_EBOX_HANDLE *h, int disabled) {
    KEST_EBOX_HANDLE *n = first(h);
    return n && n->ops.powerButtonDisableSet ? n->ops.powerButtonDisableSet(n, disabled) : 0;
}

int button_state(KEST_EBOX_HANDLE *h) {
    KEST_EBOX_HANDLE *n = first(h);
    return n && n->ops.isPowerButtonDisabled ? n->ops.isPowerButtonDisabled(n) : 0;
}

// Support is judged by the first node having a query operation, not by its own support slot.
int button_supported(KEST_EBOX_HANDLE *h) {
    KEST_EBOX_HANDLE *n = first(h);
    if (!n) return -1;
    return n->ops.isPowerButtonDisabled ? 1 : 0;
}

int switch_mode(KEST_EBOX_HANDLE *h) {
    KEST_EBOX_HANDLE *n = first(h);
    return n && n->ops.switchModeGet ? n->ops.switchModeGet(n) : -1;
}

}  // namespace

void install_unit(KEST_EBOX_OPS &ops) {
    // Clearing first leaves every slot not set below, valueTransform among them, NULL.
    ops = {};
    ops.pinWordGet = pin_word;
    ops.gpioRead = gpio_read;
    ops.gpioWrite = gpio_write;
    ops.isPowerOn = power_state;
    ops.fanFailGet = fan_fail;
    ops.fanSpeedGet = fan_speed;
    ops.modelNameGet = model_name;
    ops.powerControl = power_control;
    ops.raidLedSet = raid_led;
    ops.diskLedSet = disk_led;
    ops.allDiskLedSet = all_disk_leds;
    ops.fanControl = fan_control;
    ops.vendorIdGet = slot_vendor_id;
    ops.deviceIdGet = slot_device_id;
    ops.redundantPowerGet = redundant_power;
    ops.deviceListGet = device_list;
    ops.errorCheck = error_check;
    ops.hasDevices = slot_has_devices;
    ops.maxDiskGet = max_disk_sum;
    ops.maxFanGet = max_fan;
    ops.wait = unit_wait;
    ops.signal = unit_signal;
    ops.buzzerMute = buzzer_mute;
    ops.powerButtonDisableSet = button_disable_set;
    ops.isPowerButtonDisabled = button_state;
    ops.powerButtonDisableSupported = button_supported;
    ops.switchModeGet = switch_mode;
}

}  // namespace kest::ebox
