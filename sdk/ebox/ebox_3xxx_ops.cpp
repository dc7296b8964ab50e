// The 3xxx family's operations: a register window whose select word is the
// register << 7, input registers 3 (6 on an EQ1620-family second host), 4
// and 5, and one 16-bit output word that is always written whole.
#include <cstring>

#include "ebox_internal.h"
#include "kestsleep.hpp"

namespace kest::ebox {

namespace {

// Output word bits.
constexpr int kDiskLeds = 0x1F;
// kFanLow, kFanHigh, kRaidLed (bits 11 and 12) and kButtonDisabled are rebuilt by current_output
// from bits of registers 4 and 5; kPowerPulse is written only by power_control.
constexpr int kFanLow = 1 << 5;
constexpr int kFanHigh = 1 << 10;
constexpr int kRaidLed = 3 << 11;
constexpr int kBuzzer = 1 << 13;
constexpr int kButtonDisabled = 1 << 15;
constexpr int kPowerPulse = 0x40;

// How long power_control holds the power pulse: 5 ms to switch on, 7 s to switch off.
constexpr unsigned kPulseOnMs = 5;
constexpr unsigned kPulseOffMs = 7000;
// Fan checks take kSamples readings kSampleMs apart, which means up to 200 ms of sleeping.
constexpr unsigned kSampleMs = 100;
constexpr unsigned kBuzzerStepUs = 10;
constexpr int kSamples = 3;

// The select word for a register; for example, register 4 gives 512.
int pin_word(KEST_EBOX_HANDLE *, int pin) { return pin << 7; }

int gpio_read(KEST_EBOX_HANDLE *h, int pin, int *value) {
    if (!value) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    // A read takes two steps on the GPIO file: write the register's select word, then read the
    // value back.
    if (KESTEBoxGpioFileWrite(h->szGpioPath, pin_word(h, pin)) != 1 || !gpio_value(h->szGpioPath, value)) {
        KEST_SET_ERROR(kErrGpio);
        return 0;
    }
    return 1;
}

int gpio_write(KEST_EBOX_HANDLE *h, int value) {
    // pin_word of register 0 is 0, so the output word is written unchanged.
    if (KESTEBoxGpioFileWrite(h->szGpioPath, value | pin_word(h, 0)) != 1) {
        KEST_SET_ERROR(kErrGpio);
        return 0;
    }
    return 1;
}

// The register that mirrors the output word's low bits and the power state.
int output_register(KEST_EBOX_HANDLE *h) {
    char unique[KEST_EBOX_ID_MAX];
    unique_of(h, unique);
    return !is_primary(h) && is_eq1620_family(unique) ? 6 : 3;
}

// The output word as it stands, rebuilt from the input registers; read
// under the lock already held. Fails while the unit is powered off.
bool current_output(KEST_EBOX_HANDLE *h, int *word) {
    int mirror = 0, reg4 = 0, reg5 = 0;
    // The mirror is passed to isPowerOn as its input, so power_state judges power by the mirror's
    // bit 1 instead of reading register 4.
    if (KESTEBoxGpioInfoGet(output_register(h), h, &mirror, 0) != 1) return false;
    if (!h->ops.isPowerOn) {
        KEST_LOG_ERR("IsPowerOn is not implemented");
        return false;
    }
    if (h->ops.isPowerOn(h, &mirror) != 1) {
        KEST_SET_ERROR(kErrNoSlot);
        return false;
    }
    // The mirror shifted down by 2 supplies the low bits, and the rest are picked from registers 4
    // and 5. Example: mirror 0x0C, reg4 0x08 and reg5 0 give 0x0003 | 0x0020 = 0x0023, which is
    // disk LEDs 0 and 1 plus kFanLow.
    if (KESTEBoxGpioInfoGet(4, h, &reg4, 0) != 1 || KESTEBoxGpioInfoGet(5, h, &reg5, 0) != 1) return false;
    *word = ((mirror >> 2) & 0xFFFF) | (((reg4 >> 3) & 1) << 5) | (((reg4 >> 4) & 1) << 10) |
            (((reg5 >> 2) & 3) << 11) | (((reg5 >> 4) & 1) << 15);
    return true;
}

// One change of the output word under the host lock: the bits of clear go,
// those of set come.
int change(KEST_EBOX_HANDLE *h, int clear, int set) {
    if (!lock_take(h)) return 0;
    int word = 0;
    int ok = 0;
    // A read-modify-write of the whole word under one lock hold, so all other output bits keep
    // their state. For example, clear 0x1800 with set 0x1000 puts the RAID LED in state 2 without
    // touching the disk LEDs. If the read fails, nothing is written and the result is 0.
    if (current_output(h, &word)) ok = KESTEBoxGpioInfoSet(0, h, (word & ~clear) | set, 0);
    lock_release(h);
    return ok;
}

int power_state(KEST_EBOX_HANDLE *h, int *input) {
    int result = 1;
    // When prelude returns false, whatever it left in result is the answer; result starts at 1
    // here. Each operation below opens with the same pattern and its own default.
    if (!prelude(h, 1, -1, &result)) return result;
    // A caller's input word stands in for register 4. Bit 1 set means off (0); bit 1 clear means
    // on (1).
    const int value = input ? *input : read_locked(h, 4);
    if (value < 0) return -1;
    return (value & 2) ? 0 : 1;
}

// Fan failure on one register: bit 1 clear (powered) and bit 0 set. A fan
// counts as failed only when three samples, 100 ms apart, agree.
int fan_error(KEST_EBOX_HANDLE *h, int *input) {
    int result = 0;
    if (!prelude(h, 0, -1, &result)) return result;
    for (int i = 0; i < kSamples; ++i) {
        if (i > 0) kest::sleep_ms(kSampleMs);
        const int value = input ? *input : read_locked(h, 4);
        if (value < 0) return -1;
        // A single good sample ends the check: if the unit is unpowered (bit 1) or bit 0 is clear,
        // the result is 0 at once.
        if ((value & 2) || !(value & 1)) return 0;
        // A word supplied by the caller cannot change between samples, so it is checked only once.
        if (input) break;
    }
    return 1;
}

// Per-fan sampling of the EQ1620 family (register 6) and the EP523
// (register 1): a fan that fails in any sample is in the mask.
int fan_sampling(KEST_EBOX_HANDLE *h, int *) {
    int result = 0;
    if (!prelude(h, 0, -1, &result)) return result;
    const int fans = h->ops.maxFanGet ? h->ops.maxFanGet(h) : -1;
    // A fan count of zero or less, including -1 when there is no maxFanGet op, is returned as it
    // is.
    if (fans <= 0) return fans;
    char unique[KEST_EBOX_ID_MAX];
    unique_of(h, unique);
    const int reg = is_eq1620_family(unique) ? 6 : 1;
    int mask = 0;
    for (int i = 0; i < kSamples; ++i) {
        if (i > 0) kest::sleep_ms(kSampleMs);
        // Power is checked before each sample; a unit that is off reports no failed fan.
        if (!h->ops.isPowerOn || h->ops.isPowerOn(h, nullptr) != 1) return 0;
        const int sample = read_locked(h, reg);
        if (sample < 0) return -1;
        for (int j = 0; j < fans && j < 16; ++j) {
            // Fan j is bit j + 2 of the sample. Masks are ORed across all samples, for at most 16
            // fans.
            if ((sample >> 2) & (1 << j)) mask |= 1 << j;
        }
    }
    // These two models wire their fans 0 and 2 the other way round.
    if (std::strcmp(unique, "EQ1620") == 0 || std::strcmp(unique, "EQ1620rp") == 0)
        mask = (mask & ~5) | ((mask & 1) << 2) | ((mask >> 2) & 1);
    return mask;
}

int fan_speed(KEST_EBOX_HANDLE *h) {
    int result = 6;
    if (!prelude(h, 6, 1, &result)) return result;
    const int value = read_locked(h, 4);
    // A failed read, or either of bits 0 and 1 set, gives 1; otherwise bit 3 selects 4, and its
    // absence gives 6.
    if (value < 0 || (value & 3) != 0) return 1;
    return (value & 8) ? 4 : 6;
}

const char *model_name(KEST_EBOX_HANDLE *h) {
    char unique[KEST_EBOX_ID_MAX];
    unique_of(h, unique);
    return model_name_3xxx(unique);
}

int power_control(KEST_EBOX_HANDLE *h, int on) {
    int result = 1;
    if (!prelude(h, 1, 0, &result)) return result;
    if (!h->ops.isPowerOn) {
        KEST_LOG_ERR("IsPowerOn is not implemented");
        return 0;
    }
    const int state = h->ops.isPowerOn(h, nullptr);
    // No pulse is sent when the state is unknown or already the one asked for; both cases return
    // 0.
    if (state < 0 || state == (on ? 1 : 0)) return 0;
    if (!lock_take(h)) return 0;
    // The whole word is written as the pulse bit alone and then as 0, so all other output bits are
    // 0 afterwards. The lock is held through the hold time, which is 7 s when switching off.
    int ok = KESTEBoxGpioInfoSet(0, h, kPowerPulse, 0);
    if (ok) {
        kest::sleep_ms(on ? kPulseOnMs : kPulseOffMs);
        ok = KESTEBoxGpioInfoSet(0, h, 0, 0);
    }
    lock_release(h);
    return ok;
}

int raid_led(KEST_EBOX_HANDLE *h, int state) {
    int result = 1;
    if (!prelude(h, 1, 0, &result)) return result;
    if (state < 0 || state > 2) {
        KEST_LOG_ERR("Unsupport raid ready led control");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    // State 1 sets bit 11, state 2 sets bit 12, and state 0 clears both.
    return change(h, kRaidLed, state == 1 ? 1 << 11 : state == 2 ? 1 << 12 : 0);
}

int disk_led(KEST_EBOX_HANDLE *h, int state, int disk) {
    int result = 1;
    if (!prelude(h, 1, 0, &result)) return result;
    if (state != KEST_EBOX_DISK_LED_OFF && state != KEST_EBOX_DISK_LED_ON) {
        KEST_LOG_ERR("Unsupport disk status led control");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    const int disks = max_disk(h);
    // The output word has five disk LED bits, so disk must be below both max_disk and 5; for
    // example, disk 3 changes only bit 0x08.
    if (disk < 0 || disk >= disks || disk > 4) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    return change(h, 1 << disk, state == KEST_EBOX_DISK_LED_ON ? 1 << disk : 0);
}

int all_disk_leds(KEST_EBOX_HANDLE *h, int state) {
    int result = 1;
    if (!prelude(h, 1, 0, &result)) return result;
    if (state != KEST_EBOX_DISK_LED_OFF && state != KEST_EBOX_DISK_LED_ON) {
        KEST_LOG_ERR("Unsupport disk status led control");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    return change(h, kDiskLeds, state == KEST_EBOX_DISK_LED_ON ? kDiskLeds : 0);
}

int fan_control(KEST_EBOX_HANDLE *h, int mode) {
    int result = 1;
    if (!prelude(h, 1, 0, &result)) return result;
    int set = 0;
    if (mode == 1) {
        // Mode 1 sets both fan bits, modes 2 to 4 set kFanHigh, mode 5 sets kFanLow, and modes 6
        // to 9 clear both; any other mode is refused.
        set = kFanLow | kFanHigh;
    } else if (mode >= 2 && mode <= 4) {
        set = kFanHigh;
    } else if (mode == 5) {
        set = kFanLow;
    } else if (mode < 6 || mode > 9) {
        KEST_LOG_ERR("Unsupport fan control");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    return change(h, kFanLow | kFanHigh, set);
}

int redundant_power(KEST_EBOX_HANDLE *h, int *goodMask) {
    KEST_CHECK_PTR(goodMask, -1);
    int result = 2;
    if (!prelude(h, 2, -1, &result)) {
        // When prelude declines and result stays 2, both supplies are reported good.
        if (result == 2) *goodMask = 3;
        return result;
    }
    // Bits 5 and 6 of register 4 stand for supplies 0 and 1, and the result counts the set ones;
    // for example, 0x60 gives mask 3 and a result of 2.
    const int value = read_locked(h, 4);
    if (value < 0) return -1;
    *goodMask = ((value >> 5) & 1) | (((value >> 6) & 1) << 1);
    return ((value >> 5) & 1) + ((value >> 6) & 1);
}

int buzzer_mute(KEST_EBOX_HANDLE *h) {
    int result = 1;
    if (!prelude(h, 1, 0, &result)) return result;
    if (!lock_take(h)) return 0;
    int word = 0;
    // The current word is read first so the pulse changes only bit 13 and every other output bit
    // is written back as it was. The lock covers the whole pulse, with 10 µs per step.
    int ok = current_output(h, &word) ? 1 : 0;
    // A pulse on the mute line: low, high, low.
    if (ok) ok = KESTEBoxGpioInfoSet(0, h, word & ~kBuzzer, 0);
    if (ok) {
        kest::sleep_us(kBuzzerStepUs);
        ok = KESTEBoxGpioInfoSet(0, h, word | kBuzzer, 0);
    }
    if (ok) {
        kest::sleep_us(kBuzzerStepUs);
        ok = KESTEBoxGpioInfoSet(0, h, word & ~kBuzzer, 0);
    }
    lock_release(h);
    return ok;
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
    // If the button is already in the wished state, this returns 1 without writing.
    if (now == wish) return 1;
    return change(h, kButtonDisabled, wish ? kButtonDisabled : 0);
}

int button_state(KEST_EBOX_HANDLE *h) {
    int result = 0;
    if (!prelude(h, 0, -1, &result)) return result;
    const int value = read_locked(h, 5);
    // Bit 4 of register 5, the same bit that current_output copies into kButtonDisabled.
    return value < 0 ? -1 : (value >> 4) & 1;
}

int switch_mode(KEST_EBOX_HANDLE *h) {
    int result = -2;
    if (!prelude(h, -2, -1, &result)) {
        // A decline that leaves result at -2 also sets kErrGpio.
        if (result == -2) KEST_SET_ERROR(kErrGpio);
        return result;
    }
    const int value = read_locked(h, 5);
    // Bit 5 of register 5.
    return value < 0 ? -1 : (value >> 5) & 1;
}

}  // namespace

void install_3xxx(KEST_EBOX_OPS &ops, bool primary, const char *unique) {
    // All ops start null, so any op not installed here stays null; callers such as current_output
    // and fan_sampling test for that. A second host of a unit outside the EQ1620 family gets no
    // ops at all.
    ops = {};
    const bool eq1620 = is_eq1620_family(unique);
    if (!primary && !eq1620) return;
    // What a second host of an EQ1620-family unit drives itself.
    ops.pinWordGet = pin_word;
    ops.gpioRead = gpio_read;
    ops.gpioWrite = gpio_write;
    ops.isPowerOn = power_state;
    ops.modelNameGet = model_name;
    ops.diskLedSet = disk_led;
    ops.allDiskLedSet = all_disk_leds;
    ops.vendorIdGet = slot_vendor_id;
    ops.deviceIdGet = slot_device_id;
    ops.deviceListGet = slot_device_list;
    ops.errorCheck = slot_error_check;
    ops.hasDevices = slot_has_devices;
    ops.maxDiskGet = slot_max_disk;
    ops.wait = KESTEBoxSemWait;
    ops.signal = KESTEBoxSemSignal;
    if (!primary) return;
    const bool buttons = std::strcmp(unique, "EP523") == 0 || std::strcmp(unique, "EP223") == 0;
    // Per-fan sampling is used for the EQ1620 family and EP523, and the single-register check
    // otherwise. Redundant power and the buzzer are installed only for the EQ1620 family, and the
    // button ops only for EP523 and EP223.
    ops.fanFailGet = eq1620 || std::strcmp(unique, "EP523") == 0 ? fan_sampling : fan_error;
    ops.fanSpeedGet = fan_speed;
    ops.powerControl = power_control;
    ops.raidLedSet = raid_led;
    ops.fanControl = fan_control;
    ops.maxFanGet = slot_max_fan;
    if (eq1620) {
        ops.redundantPowerGet = redundant_power;
        ops.buzzerMute = buzzer_mute;
    }
    if (buttons) {
        ops.powerButtonDisableSet = button_disable_set;
        ops.isPowerButtonDisabled = button_state;
        ops.switchModeGet = switch_mode;
    }
}

}  // namespace kest::ebox
