/*
 * Maps power-controller command codes to the bytes sent over the serial line. An exact match in a
 * fixed table is tried first, then a fallback by the code's high byte.
 */
#include "hw_internal.h"

namespace kest::sdk::hw {

namespace {

struct Row {
    int code;
    SerialCommand command;
};

using namespace std::string_view_literals;

// Lists exact codes with their serial forms; a non-zero delay is the wait in milliseconds before
// writing.
constexpr Row kSerialTable[] = {
    {0x4002, {"4"sv, 0}},   {0x4003, {"5"sv, 0}},   {0x5100, {"B"sv, 0}},   {0x5101, {"\x40"sv, 0}},
    {0x5102, {"A"sv, 0}},   {0x5200, {"8"sv, 0}},   {0x5201, {":"sv, 0}},   {0x5202, {";"sv, 0}},
    {0x5203, {"7"sv, 0}},   {0x5204, {"9"sv, 0}},   {0x5205, {"LA1"sv, 0}}, {0x5206, {"LA2"sv, 0}},
    {0x5207, {"LA3"sv, 0}}, {0x5301, {"3"sv, 1200}}, {0x5302, {"2"sv, 600}}, {0x5400, {"1"sv, 0}},
    {0x5500, {"q"sv, 0}},   {0x5600, {"p"sv, 0}},   {0x5700, {"s"sv, 0}},   {0x5701, {"r"sv, 0}},
    {0x5800, {"u"sv, 0}},   {0x5801, {"t"sv, 0}},
};

}  // namespace

SerialCommand serial_command(int code) {
    for (const Row &row : kSerialTable) {
        if (row.code == code) return row.command;
    }
    // Unlisted codes go by bits 8 to 15: 0x0812 gives 0x08 and so "8". A high byte outside the
    // listed groups sends a single zero byte.
    switch ((code >> 8) & 0xFF) {
    case 0x08:
    case 0x10:
        return {"8"sv, 0};
    case 0x09:
    case 0x11:
        return {";"sv, 0};
    default:
        return {std::string_view("\0", 1), 0};
    }
}

}  // namespace kest::sdk::hw
