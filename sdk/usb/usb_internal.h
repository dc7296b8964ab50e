// What the USB and eSATA device operations share. Not installed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestusb.h"

namespace kest::sdk::usb {

// The whole of a small file (the tables, the map, the kernel's device list;
// a read from /proc is read on to its end). 0, or the errno of the failure
// (ENOENT for a missing file).
int read_text(const char *path, std::string &out);

// The first token of every line of a device table (blank, '=', tab and
// newline separate tokens); empty lines give nothing.
std::vector<std::string> table_names(std::string_view text);

// A device name that may be joined to /dev/: not empty, no '/', not "..".
bool plain_device_name(std::string_view name);

// The kind of device a name is (KEST_USB_KIND_*).
int kind_of(std::string_view name);

// Looks for the device of bus and device number in the text of
// /proc/bus/usb/devices; on success the bus facts and the device's own
// strings are in *pInfo (the rest untouched).
bool devices_find(std::string_view text, int bus, int devNum, KEST_USB_DEV_INFO *pInfo);

// The vendor's name and, when listed, the product's in the map's text.
// False when the vendor is not listed.
struct MapNames {
    std::string vendor;
    std::string product;
    bool productFound = false;
};
bool map_find(std::string_view text, long vendorId, long productId, MapNames &names);

// Copies v into a string field, cut to fit.
void put(char (&field)[KEST_USB_STR_LEN], std::string_view v);

// The bus and device number in a /tmp/usbtab value (".../<bus>/<dev>").
bool value_bus_dev(std::string_view value, int &bus, int &devNum);

}  // namespace kest::sdk::usb
