/*
 * Reads the EuP register in bank 4 of the Super I/O through the BIOS device, sets or clears bits
 * 0x12 in it and writes it back, keeping the other bits as read. A failed open is only logged,
 * while a failed read or write also sets KLIB_ERR_IO.
 */
#include "hw_internal.h"
#include "platform/bios.h"

namespace {
constexpr std::uint8_t kEupBank = 4;
constexpr std::uint8_t kEupRegister = 0xFA;
constexpr std::uint8_t kEupBits = 0x12;
}  // namespace

extern "C" int KESTSuperIOEupControl(int enable) noexcept {
    kest::UniqueFd fd(KESTExternalBiosOpen());
    if (!fd) {
        KEST_LOG_ERR("open kestbios faild.");
        return -1;
    }
    kest::platform::BiosSuperIo reg{kEupBank, kEupRegister, 0};
    if (kest::platform::bios_request(fd.get(), kest::platform::kBiosSuperIoRead, &reg) < 0) {
        KEST_LOG_ERR("superio read faild.");
        KEST_SET_ERROR(KLIB_ERR_IO);
        return -1;
    }
    // The register as read back, whatever the device made of bank and number.
    reg.bank = kEupBank;
    reg.reg = kEupRegister;
    // For example, 0x05 read back becomes 0x17 when enabling, and 0x13 becomes 0x01 when
    // disabling.
    reg.value = static_cast<std::uint8_t>(enable ? reg.value | kEupBits : reg.value & ~kEupBits);
    if (kest::platform::bios_request(fd.get(), kest::platform::kBiosSuperIoWrite, &reg) < 0) {
        KEST_LOG_ERR("superio write faild.");
        KEST_SET_ERROR(KLIB_ERR_IO);
        return -1;
    }
    return 0;
}
