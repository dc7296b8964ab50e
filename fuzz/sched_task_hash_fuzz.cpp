// Task sections read from arbitrary text: every section the task store
// could meet goes through KESTSchedTaskFromHash. What it accepts writes back
// (KESTSchedTaskToHash) to a section that reads back to the same task.
//
// Input: the text of a task store file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_check.hpp"
#include "fuzz_files.hpp"
#include "kestcoreptr.hpp"
#include "kestsched.h"

using kest::fuzz::check;

namespace {

// The command field compared as the text it is: its bytes after the first
// NUL are no part of the task.
void settle(KEST_SCHED_TASK &t) {
    const std::size_t n = std::strlen(t.cmd);
    std::memset(t.cmd + n, 0, sizeof t.cmd - n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string path =
        kest::fuzz::put_file("scheduled_tasks", std::string_view(reinterpret_cast<const char *>(data), size));
    kest::ListPtr names(KLIBCSzListAlloc(1024));
    const int n = KLIBCFileEnumSection(path.c_str(), kest::inout(names));
    static KEST_SCHED_TASK task, again;
    for (int i = 0; i < n && i < 64; ++i) {
        kest::HashPtr hash(KLIBCSzHashAlloc(1024));
        const int got = KLIBCFileGetSection(path.c_str(), KLIBCSzListGet(names.get(), i), kest::inout(hash));
        if (got <= 0) continue;
        std::memset(&task, 0, sizeof task);
        if (KESTSchedTaskFromHash(&task, hash.get()) != 0) continue;
        settle(task);
        kest::HashPtr out(KLIBCSzHashAlloc(1024));
        check(KESTSchedTaskToHash(kest::inout(out), &task) == 0);
        std::memset(&again, 0, sizeof again);
        check(KESTSchedTaskFromHash(&again, out.get()) == 0);
        settle(again);
        check(std::memcmp(&task, &again, sizeof task) == 0);
    }
    return 0;
}
