// The task store at 1 000 and 10 000 tasks, in the appliance sandbox (the
// store lives at fixed paths): a listing against a bare one-pass read of
// the same store file (read, pairs split into the core's hash section by
// section, no task built), a creation against that listing, and the
// listing's growth. A listing must hand back one zeroed record of the
// ABI's 30 KB per task, and the kernel's first touch of that memory is most
// of its cost on a virtual machine: the bare read allocates as many zeroed
// records and frees them after its timing as the listing's are. A plain
// timed program: each figure is the median of a
// few rounds, all measured in the same child.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "backends_internal.h"
#include "kestmem.hpp"
#include "kestsched.h"
#include "ratio_line.hpp"
#include "rounds.hpp"
#include "sandbox.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kest::appliance::Sandbox;

constexpr int kRounds = 5;

using kest::bench::median;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The store file read once, line by line, its pairs into one hash per
// section, and an empty record for each section in records: what any
// listing has to do at the least.
int bare_read(const char *path, std::vector<KEST_SCHED_TASK *> &records) {
    std::string text;
    {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        char buf[65536];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
    }
    KLIB_SZ_HASH *hash = KLIBCSzHashAlloc(1024);
    KLIB_SZ_LIST *pair = KLIBCSzListAlloc(0);
    std::string line;
    int sections = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        line.assign(text, pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line[0] == '[') {
            KLIBCSzHashClear(hash);
            ++sections;
            auto *t = static_cast<KEST_SCHED_TASK *>(kest::core::mem_calloc(1, sizeof(KEST_SCHED_TASK)));
            if (!t) return -1;
            records.push_back(t);
            continue;
        }
        KLIBCSzListReset(pair);
        if (KLIBCStrSepPair(line.c_str(), &pair) == 0)
            KLIBCSzHashSetValue(&hash, KLIBCSzListGet(pair, 0), KLIBCSzListGet(pair, 1));
    }
    KLIBCSzListFree(pair);
    KLIBCSzHashFree(hash);
    return sections;
}

struct Figures {
    double list = 0, bare = 0, create = 0;  // seconds
};

Figures measure(int n) {
    Sandbox sb;
    sb.mkdir("/usr/kest");
    sb.mkdir("/usr/kest/etc");
    sb.mkdir("/var/run");
    sb.write("/etc/crontab", "SHELL=/bin/sh\n", 0644);
    auto r = sb.call(
        [n] {
            // One task as the scheduler stores it, then n of its kind.
            KEST_SCHED_TASK *t = KESTSchedTaskAlloc();
            KESTSchedTaskSetName(t, "Backup");
            KESTSchedTaskSetCmd(t, "/usr/kest/bin/kestlocalbkp -a \"nightly\"");
            KESTSchedTaskSetTypeWeekly(t);
            KESTSchedTaskSetWeek(t, "0100010");
            if (KESTSchedTaskSave(t) != 0) return 1;
            std::string one;
            if (!kest::sched::store_read_file(KEST_SCHED_STORE_WORK, one)) return 2;
            // Its keys but the id, in whatever order the store keeps them.
            std::string body;
            {
                std::istringstream lines(one);
                std::string line;
                // The store may open with a blank line before "[1]".
                while (std::getline(lines, line) && (line.empty() || line[0] != '['))
                    ;
                while (std::getline(lines, line) && (line.empty() || line[0] != '['))
                    if (line.rfind("id=", 0) != 0) body += line + "\n";
            }
            std::string store;
            for (int i = 1; i <= n; ++i)
                store += "[" + std::to_string(i) + "]\nid=" + std::to_string(i) + "\n" + body;
            if (!kest::sched::store_publish(store, KEST_SCHED_STORE_MASTER) ||
                !kest::sched::store_publish(store, KEST_SCHED_STORE_WORK) || kest::sched::kestschedule_sync() != 0)
                return 3;
            std::vector<double> list, bare, create;
            for (int round = 0; round < kRounds; ++round) {
                std::vector<KEST_SCHED_TASK *> records;
                records.reserve(static_cast<std::size_t>(n));
                auto t0 = Clock::now();
                if (bare_read(KEST_SCHED_STORE_WORK, records) != n) return 4;
                bare.push_back(since(t0));
                // In the listing's order: its last section first.
                for (auto r = records.rbegin(); r != records.rend(); ++r) kest::core::mem_free(*r);
                t0 = Clock::now();
                KEST_SCHED_TASK *all = nullptr;
                if (KESTSchedTaskListGet(&all, nullptr) != n) return 5;
                list.push_back(since(t0));
                KESTSchedTaskListFree(&all);
                KESTSchedTaskSetId(t, -1);
                t0 = Clock::now();
                if (KESTSchedTaskSave(t) != 0 || t->id != n + 1) return 6;
                create.push_back(since(t0));
                if (KESTSchedTaskDelete(n + 1) != 1) return 7;
            }
            KESTSchedTaskFree(t);
            std::FILE *out = std::fopen("/tmp/figures", "w");
            if (!out) return 8;
            std::fprintf(out, "%.9g %.9g %.9g\n", median(list), median(bare), median(create));
            std::fclose(out);
            return 0;
        },
        1800);
    if (!r.exited || r.value != 0) {
        std::fprintf(stderr, "sched_store_bench: the run at %d tasks failed (%d)\n%s", n, r.value, r.err.c_str());
        std::exit(1);
    }
    Figures f;
    if (std::sscanf(sb.read("/tmp/figures").c_str(), "%lf %lf %lf", &f.list, &f.bare, &f.create) != 3) std::exit(1);
    return f;
}

}  // namespace

int main() {
    const std::string why = Sandbox::unavailable_reason();
    if (!why.empty()) {
        std::printf("sched_store_bench: skipped, no sandbox: %s\n", why.c_str());
        return 0;
    }
    const int sizes[] = {1000, 10000};
    Figures at[2];
    for (int i = 0; i < 2; ++i) {
        at[i] = measure(sizes[i]);
        std::printf("%d tasks: listing %.2f ms, bare read %.2f ms, creation %.2f ms\n", sizes[i], at[i].list * 1e3,
                    at[i].bare * 1e3, at[i].create * 1e3);
        std::fflush(stdout);
    }
    using kest::bench::ratio_line;
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(sizes[i]);
        std::printf("%s\n", ratio_line("sched_list/" + n, at[i].list / at[i].bare, 2.0).c_str());
        std::printf("%s\n", ratio_line("sched_create/" + n, at[i].create / at[i].list, 3.0).c_str());
    }
    std::printf("%s\n", ratio_line("sched_list_growth/10000_over_1000", at[1].list / at[0].list, 12.0).c_str());
    std::printf("%s\n", ratio_line("sched_create_growth/10000_over_1000", at[1].create / at[0].create, 12.0).c_str());
    return 0;
}
