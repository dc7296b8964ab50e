// The 9705 family's operations: pins 16 to 31, each selected by
// (pin - 16) << 10, read and written through strobes on bits 8 and 9 (bit 9
// low strobes a read, bit 8 low a write).
#include "ebox_internal.h"
#include "kestsleep.hpp"

namespace kest::ebox {

namespace {

// Sentinel for pins outside 16 to 31. Real pin words are multiples of 1024, so they never equal
// 255.
constexpr int kNoPin = 255;
constexpr int kIdle = 0x300;
constexpr int kReadStrobe = 0x100;
constexpr int kWriteStrobe = 0x200;

// The status pin carries power in bit 5 and fan faults in the low bits. The disk LED pin has one
// bit per disk, and the switch pin is read in bit 0.
constexpr int kStatusPin = 16;
constexpr int kDiskLedPin = 18;
constexpr int kSwitchPin = 19;
constexpr int kControlPin = 20;

// Control pin bits.
constexpr int kFanBits = 0x3;
constexpr int kRaidBits = 0xC;
constexpr int kPulse = 0x10;
constexpr int kButtonDisabled = 0x20;

constexpr unsigned kPulseOnMs = 5;
constexpr unsigned kPulseOffMs = 7000;

// Example: pin 20 gives (20 - 16) << 10 = 0x1000.
int pin_word(KEST_EBOX_HANDLE *, int pin) { return pin >= 16 && pin <= 31 ? (pin - 16) << 10 : kNoPin; }

bool put(KEST_EBOX_HANDLE *h, int word) { return KESTEBoxGpioFileWrite(h->szGpioPath, word) == 1; }

// Selects the pin with both strobes idle, drops the read strobe, reads the GPIO file, then returns
// to idle. Any failed step sets kErrGpio.
int gpio_read(KEST_EBOX_HANDLE *h, int pin, int *value) {
    if (!value) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    const int word = pin_word(h, pin);
    if (word == kNoPin || !put(h, word | kIdle) || !put(h, word | kReadStrobe) ||
        !gpio_value(h->szGpioPath, value) || !put(h, word | kIdle)) {
        KEST_SET_ERROR(kErrGpio);
        return 0;
    }
    return 1;
}

// value already holds the pin select and the data. Example: 0x1027 goes out as 0x1327, then
// 0x1227, then 0x1327.
int gpio_write(KEST_EBOX_HANDLE *h, int value) {
    if (!put(h, value | kIdle) || !put(h, value | kWriteStrobe) || !put(h, value | kIdle)) {
        KEST_SET_ERROR(kErrGpio);
        return 0;
    }
    return 1;
}

// One change of a pin under the host lock: the bits of clear go, those of
// set come; the rest stay as read.
int change(KEST_EBOX_HANDLE *h, int pin, int clear, int set) {
    const int word = pin_word(h, pin);
    if (word == kNoPin) {
        KEST_SET_ERROR(kErrGpio);
        return 0;
    }
    // The read and the write share one hold of the lock, so nothing can change the pin between
    // them. Both calls pass lock 0 because the lock is already held.
    if (!lock_take(h)) return 0;
    int value = 0;
    int ok = 0;
    // Example, RAID LED on (clear 0xC, set 4) with a read of 0x2B: 0x2B & ~0xC = 0x23, | 4 = 0x27,
    // | word 0x1000 = 0x1027.
    if (KESTEBoxGpioInfoGet(pin, h, &value, 0) == 1)
        ok = KESTEBoxGpioInfoSet(pin, h, word | (value & 0xFF & ~clear) | set, 0);
    else
        KEST_SET_ERROR(kErrGpio);
    lock_release(h);
    return ok;
}

int power_state(KEST_EBOX_HANDLE *h, int *input) {
    int result = 1;
    if (!prelude(h, 1, -1, &result)) return result;
    // A status value the caller has already read can come in through input. Power is bit 5, so
    // 0x21 gives 1.
    const int value = input ? *input : read_locked(h, kStatusPin);
    if (value < 0) return -1;
    return (value >> 5) & 1;
}

int fan_error(KEST_EBOX_HANDLE *h, int *) {
    int result = 0;
    if (!prelude(h, 0, -1, &result)) return result;
    const int powered = h->ops.isPowerOn ? h->ops.isPowerOn(h, nullptr) : -1;
    if (powered < 0) return -1;
    const int fans = h->ops.maxFanGet ? h->ops.maxFanGet(h) : -1;
    // A unit that is not powered, or a model with no fans, reports no fault.
    if (powered < 1 || fans < 1) return 0;
    const int value = read_locked(h, kStatusPin);
    if (value < 0) return -1;
    // One fault bit per fan, at most eight. With 3 fans the mask is 0x7, so status 0x25 yields
    // 0x5.
    return value & ((1 << (fans < 8 ? fans : 8)) - 1);
}

int fan_speed(KEST_EBOX_HANDLE *h) {
    int result = 6;
    // A unit error gives 6. A failed check, power off, a fan fault or a failed read gives 1.
    if (!prelude(h, 6, 1, &result)) return result;
    if (!h->ops.isPowerOn || h->ops.isPowerOn(h, nullptr) != 1) return 1;
    if (!h->ops.fanFailGet || h->ops.fanFailGet(h, nullptr) != 0) return 1;
    const int value = read_locked(h, kControlPin);
    if (value < 0) return 1;
    // Level 3 (fan_control mode 1) reads as 1, level 2 (modes 2 to 4) as 4, level 1 (mode 5) as 5,
    // and level 0 (modes 6 to 9) as 6.
    static constexpr int kLevels[] = {6, 5, 4, 1};
    return kLevels[value & kFanBits];
}

const char *model_name(KEST_EBOX_HANDLE *h) {
    char unique[KEST_EBOX_ID_MAX];
    unique_of(h, unique);
    return model_name_9705(unique);
}

int power_control(KEST_EBOX_HANDLE *h, int on) {
    int result = 1;
    if (!prelude(h, 1, 0, &result)) return result;
    if (!h->ops.isPowerOn) {
        KEST_LOG_ERR("IsPowerOn is not implemented");
        KEST_SET_ERROR(kErrNoSlot);
        return 0;
    }
    const int state = h->ops.isPowerOn(h, nullptr);
    // If the unit is already in the asked state, or its state is unknown, this returns 0 without a
    // pulse.
    if (state < 0 || state == (on ? 1 : 0)) return 0;
    // The lock is held through the sleep, up to seven seconds for power-off, so other pin
    // operations on this host wait that long.
    if (!lock_take(h)) return 0;
    const int word = pin_word(h, kControlPin);
    int ok = KESTEBoxGpioInfoSet(kControlPin, h, word | kPulse, 0);
    if (ok) {
        kest::sleep_ms(on ? kPulseOnMs : kPulseOffMs);
        ok = KESTEBoxGpioInfoSet(kControlPin, h, word, 0);
    }
    lock_release(h);
    return ok;
}

int raid_led(KEST_EBOX_HANDLE *h, int state) {
    int result = 1;
    if (!prelude(h, 1, 0, &result)) return result;
    if (state < 0 || state > 2) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    // State 1 sets bit 2, state 2 sets bit 3, and state 0 clears both.
    return change(h, kControlPin, kRaidBits, state == 1 ? 4 : state == 2 ? 8 : 0);
}

int disk_led(KEST_EBOX_HANDLE *h, int state, int disk) {
    int result = 1;
    if (!prelude(h, 1, 0, &result)) return result;
    const int disks = max_disk(h);
    // At most five LED bits exist. If max_disk fails with -1, every disk is rejected. Example:
    // turning disk 2 on clears and sets 0x4.
    if ((state != KEST_EBOX_DISK_LED_OFF && state != KEST_EBOX_DISK_LED_ON) || disk < 0 || disk >= disks ||
        disk > 4) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    return change(h, kDiskLedPin, 1 << disk, state == KEST_EBOX_DISK_LED_ON ? 1 << disk : 0);
}

int all_disk_leds(KEST_EBOX_HANDLE *h, int state) {
    int result = 1;
    if (!prelude(h, 1, 0, &result)) return result;
    if (state != KEST_EBOX_DISK_LED_OFF && state != KEST_EBOX_DISK_LED_ON) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    return change(h, kDiskLedPin, 0x1F, state == KEST_EBOX_DISK_LED_ON ? 0x1F : 0);
}

int fan_control(KEST_EBOX_HANDLE *h, int mode) {
    int result = 1;
    if (!prelude(h, 1, 0, &result)) return result;
    int level = 0;
    if (mode == 1) {
        level = 3;
    } else if (mode >= 2 && mode <= 4) {
        level = 2;
    } else if (mode == 5) {
        level = 1;
    } else if (mode < 6 || mode > 9) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    return change(h, kControlPin, kFanBits, level);
}

int button_disable_set(KEST_EBOX_HANDLE *h, int disabled) {
    int result = 1;
    if (!prelude(h, 1, 0, &result)) return result;
    if (!h->ops.isPowerButtonDisabled) {
        KEST_SET_ERROR(kErrNoSlot);
        return 0;
    }
    const int now = h->ops.isPowerButtonDisabled(h);
    if (now < 0) return 0;
    const int wish = disabled ? 1 : 0;
    // If the button is already as wished, this succeeds without a write. Bit 5 is the same bit
    // that button_state reads back.
    if (now == wish) return 1;
    return change(h, kControlPin, kButtonDisabled, wish ? kButtonDisabled : 0);
}

int button_state(KEST_EBOX_HANDLE *h) {
    int result = 0;
    if (!prelude(h, 0, -1, &result)) return result;
    const int value = read_locked(h, kControlPin);
    return value < 0 ? -1 : (value >> 5) & 1;
}

int switch_mode(KEST_EBOX_HANDLE *h) {
    int result = -2;
    if (!prelude(h, -2, -1, &result)) return result;
    const int value = read_locked(h, kSwitchPin);
    // A unit error gives -2; a failed check or a failed read gives -1.
    return value < 0 ? -1 : value & 1;
}

}  // namespace

void install_9705(KEST_EBOX_OPS &ops, bool primary) {
    // All slots are cleared first, so a non-primary host is left with no operations.
    ops = {};
    if (!primary) return;
    ops.pinWordGet = pin_word;
    ops.gpioRead = gpio_read;
    ops.gpioWrite = gpio_write;
    ops.isPowerOn = power_state;
    ops.fanFailGet = fan_error;
    ops.fanSpeedGet = fan_speed;
    ops.modelNameGet = model_name;
    ops.powerControl = power_control;
    ops.raidLedSet = raid_led;
    ops.diskLedSet = disk_led;
    ops.allDiskLedSet = all_disk_leds;
    ops.fanControl = fan_control;
    ops.vendorIdGet = slot_vendor_id;
    ops.deviceIdGet = slot_device_id;
    ops.deviceListGet = slot_device_list;
    ops.errorCheck = slot_error_check;
    ops.hasDevices = slot_has_devices;
    ops.maxDiskGet = slot_max_disk;
    ops.maxFanGet = slot_max_fan;
    ops.wait = KESTEBoxSemWait;
    ops.signal = KESTEBoxSemSignal;
    ops.powerButtonDisableSet = button_disable_set;
    ops.isPowerButtonDisabled = button_state;
    ops.switchModeGet = switch_mode;
}

}  // namespace kest::ebox
