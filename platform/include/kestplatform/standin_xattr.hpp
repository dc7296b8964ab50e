// Where the stand-ins keep what the appliance kernel keeps in its inodes:
// user extended attributes of the file itself.
#pragma once

namespace kest::platform::standin {

// The creation time once set: seconds and nanoseconds, two 32-bit
// little-endian words.
inline constexpr const char kCrtimeAttr[] = "user.kest.crtime";
// The attribute bits: one 32-bit little-endian word.
inline constexpr const char kAttrBitsAttr[] = "user.kest.attr";

}  // namespace kest::platform::standin
