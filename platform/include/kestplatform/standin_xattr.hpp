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

namespace kest::platform::standin {

// A resource fork, whole.
inline constexpr const char kRsrcAttr[] = "user.kest.rsrc";
// The prefix of the stand-ins' own attributes, never listed as native ones.
inline constexpr const char kOwnPrefix[] = "user.kest.";

}  // namespace kest::platform::standin
