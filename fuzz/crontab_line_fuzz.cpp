// The crontab line reader of KESTScheduleGet over lines other programs
// write: whatever it accepts is a schedule this module could have written,
// and writing that schedule gives a line that reads back the same.
//
// Input: one line (a newline ends it, as the file reader would; at most the
// 1023 characters that reader copies).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_check.hpp"
#include "crontab/crontab_internal.h"

using kest::fuzz::check;

using namespace kest::sdk::crontab;

namespace {

bool same(const KESTSCHEDULE &a, const KESTSCHEDULE &b) {
    return a.weekdays == b.weekdays && a.firstHour == b.firstHour && a.hourStep == b.hourStep &&
           a.lastHour == b.lastHour && a.minute == b.minute && a.runsPerDay == b.runsPerDay &&
           std::strcmp(a.szCommand, b.szCommand) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char *>(data), size);
    line = line.substr(0, line.find('\n'));
    if (line.size() > kLineMax) line = line.substr(0, kLineMax);

    KESTSCHEDULE s;
    std::memset(&s, 0x5A, sizeof s);
    const LineRead r = schedule_line_read(line, s);
    check(r.skipped_count >= 0 && r.skipped_count <= static_cast<int>(std::size(r.skipped)));
    if (r.error != LineError::none) {
        // The field at fault lies inside the line.
        check(r.field.empty() || (r.field.data() >= line.data() &&
                                  r.field.data() + r.field.size() <= line.data() + line.size()));
        return 0;
    }
    for (int i = 0; i < r.skipped_count; ++i) check(r.skipped[i] > 7);
    // The command is one whole word of the line, NUL-terminated in its buffer.
    check(std::memchr(s.szCommand, '\0', sizeof s.szCommand) != nullptr);
    const std::size_t len = std::strlen(s.szCommand);
    check(len > 0 && line.find(std::string_view(s.szCommand, len)) != std::string_view::npos);
    check(std::strpbrk(s.szCommand, " \t\r\n\v\f") == nullptr);

    check(schedule_valid(s));
    check(s.runsPerDay >= 1 && s.runsPerDay <= 24);
    char out[kLineMax + 1];
    check(schedule_line_format(s, out) > 0);
    KESTSCHEDULE back;
    const LineRead again = schedule_line_read(out, back);
    check(again.error == LineError::none && again.skipped_count == 0);
    check(same(s, back));
    return 0;
}
