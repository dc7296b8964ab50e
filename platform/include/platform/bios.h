// The appliance's hardware-control device /dev/kestbios and its requests.
//
// On the appliance kernel each request is an ioctl on the device. Elsewhere
// the device is stood in for: when /dev/kestbios is a unix stream socket,
// bios_open connects to it and each request sends its number and record
// there and reads the answer back (the request's result, errno and the
// record as the device leaves it), so that a test can play the device. On
// any other descriptor the stand-in fails the requests with ENOTTY and never
// issues them: their numbers mean nothing to another kernel's devices.
#pragma once

#include <sys/ioctl.h>

#include <cstdint>

namespace kest::platform {

inline constexpr const char kBiosDevice[] = "/dev/kestbios";

// The hardware command record (136 bytes, no pointers: the same layout on
// every kernel).
struct BiosHwCommand {
    std::int32_t code;
    std::int32_t length;
    char data[128];
};
static_assert(sizeof(BiosHwCommand) == 136);

inline constexpr unsigned long kBiosHwCommand = _IOWR('K', 0x01, BiosHwCommand);
inline constexpr unsigned long kBiosEUnitSupport = _IOR('K', 0x29, std::int32_t);
static_assert(kBiosHwCommand == 0xC0884B01);
static_assert(kBiosEUnitSupport == 0x80044B29);

// The scheduled power-on record: count, enabled, then 100 triples {minute,
// hour, weekdays} in the hardware's clock (308 bytes).
struct BiosPowerOn {
    std::int32_t count;
    std::int32_t enabled;
    std::uint8_t entries[300];
};
static_assert(sizeof(BiosPowerOn) == 308);

// One Super I/O register: its bank, its number and the value read or to
// write (3 bytes).
struct BiosSuperIo {
    std::uint8_t bank;
    std::uint8_t reg;
    std::uint8_t value;
};
static_assert(sizeof(BiosSuperIo) == 3);

inline constexpr unsigned long kBiosPowerOnSet = _IOWR('K', 0x13, BiosPowerOn);
inline constexpr unsigned long kBiosEupState = _IOWR('K', 0xDA, std::int32_t);
inline constexpr unsigned long kBiosSuperIoRead = _IOWR('K', 0xD8, BiosSuperIo);
inline constexpr unsigned long kBiosSuperIoWrite = _IOWR('K', 0xD9, BiosSuperIo);
static_assert(kBiosPowerOnSet == 0xC1344B13);
static_assert(kBiosEupState == 0xC0044BDA);
static_assert(kBiosSuperIoRead == 0xC0034BD8);
static_assert(kBiosSuperIoWrite == 0xC0034BD9);

// /dev/kestbios opened read-write (close-on-exec); -1 with errno.
int bios_open() noexcept;

// Issues request on fd with its record arg: _IOC_SIZE(request) bytes, passed
// in and handed back as the request's direction says; arg may be null for a
// request without a record. Returns the request's result; -1 with errno.
int bios_request(int fd, unsigned long request, void *arg) noexcept;

// Hands a command to the power controller.
inline int bios_hw_command(int fd, BiosHwCommand *command) noexcept {
    return bios_request(fd, kBiosHwCommand, command);
}

// *answer gets the expansion-unit support word.
inline int bios_eunit_support(int fd, std::int32_t *answer) noexcept {
    return bios_request(fd, kBiosEUnitSupport, answer);
}

// The stand-in's exchange on the socket, for tests that play the device: the
// caller sends a BiosStandInRequest followed by `size` record bytes and reads
// a BiosStandInReply followed by `size` record bytes (what the device leaves
// in the record).
struct BiosStandInRequest {
    std::uint32_t request;
    std::uint32_t size;
};
struct BiosStandInReply {
    std::int32_t result;
    std::int32_t error;  // errno when result is negative
    std::uint32_t size;
};

}  // namespace kest::platform
