// Private to the archive step. Not installed.
#pragma once

#include <chrono>

namespace kest::updt {

// How long the extraction's progress loop sleeps between polls of the
// decompressor (one second).
std::chrono::milliseconds &extract_poll_interval();

namespace test {
// Shortens the poll interval so tests need not wait real seconds.
inline void set_extract_poll_interval(std::chrono::milliseconds interval) { extract_poll_interval() = interval; }
}  // namespace test

}  // namespace kest::updt
