// The user look-up through the account database against the C library's
// getpwnam_r over the same /etc/passwd, and the database rebuild, at 10,
// 1 000 and 100 000 users, in the appliance sandbox (the databases live at
// fixed paths). A plain timed program: both sides measured in the same
// child, in rounds of 2 000 look-ups each that take turns to go first; the
// look-up ratio is the median of the rounds' own, each time the median of
// the rounds. Aims: within 1x of getpwnam_r at 1 000 and 100 000 users, and
// under 20 us a look-up at 10, where the C library's scan of a short file
// costs less than any fixed cost of a database.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kestuser.h"
#include "ratio_line.hpp"
#include "rounds.hpp"
#include "sandbox.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kest::appliance::Sandbox;

constexpr int kRounds = 9;

using kest::bench::median;

std::string name_of(std::size_t i) { return "user" + std::to_string(i); }

void write_accounts(Sandbox &sb, std::size_t n) {
    std::string passwd = "root:x:0:0:root:/root:/bin/sh\n", shadow = "root:*:19000:0:99999:7:::\n";
    std::string misc, smb;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string u = name_of(i), id = std::to_string(1000 + i);
        passwd += u + ":x:" + id + ":100:" + u + ":/home/" + u + ":/bin/sh\n";
        shadow += u + ":$6$salt$hashhashhash:19000:0:99999:7:::\n";
        misc += u + ":0:\n";
        smb += u + ":" + id + ":0123456789ABCDEF0123456789ABCDEF:FEDCBA9876543210FEDCBA9876543210:[U]:LCT-0:\n";
    }
    sb.write("/etc/passwd", passwd);
    sb.write("/etc/shadow", shadow, 0640);
    sb.write("/etc/group", "root:x:0:\nusers:x:100:\n");
    sb.write("/etc/group_desc", "");
    sb.write("/etc/kestuser.conf", misc);
    sb.write("/etc/kestappprivilege.conf", "");
    sb.write("/usr/kest/etc/private/smbpasswd", smb, 0600);
    sb.write("/etc/kestinfo.conf", "runsamba=no\n");
    sb.write("/usr/kest/etc/smb.conf", "[global]\nsecurity = user\n");
}

struct Figures {
    double get = 0, base = 0, rebuild = 0;  // seconds per look-up, per rebuild
    double ratio = 0;                       // look-ups, the median of the rounds' ratios
};

Figures measure(std::size_t n) {
    Sandbox sb;
    write_accounts(sb, n);
    const int lookups = 2000;
    const int rebuilds = n >= 100000 ? 3 : 10;
    auto r = sb.call(
        [&] {
            std::vector<double> get, base, rebuild;
            std::vector<std::string> names;
            for (int i = 0; i < lookups; ++i) names.push_back(name_of((static_cast<std::size_t>(i) * 7919) % n));
            KEST_USER *u = nullptr;
            if (KESTUserGet(names[0].c_str(), &u) != 0) return 1;  // builds the set
            std::vector<char> buf(4096);
            auto ours = [&] {
                const auto t0 = Clock::now();
                for (const std::string &name : names)
                    if (KESTUserGet(name.c_str(), &u) != 0) return false;
                get.push_back(std::chrono::duration<double>(Clock::now() - t0).count() / lookups);
                return true;
            };
            auto theirs = [&] {
                const auto t0 = Clock::now();
                for (const std::string &name : names) {
                    struct passwd pw {};
                    struct passwd *found = nullptr;
                    if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
                }
                base.push_back(std::chrono::duration<double>(Clock::now() - t0).count() / lookups);
                return true;
            };
            // The C library's first look-up reads its configuration.
            {
                struct passwd pw {};
                struct passwd *found = nullptr;
                if (::getpwnam_r(names[0].c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return 3;
            }
            for (int round = 0; round < kRounds; ++round)
                if (!(round % 2 == 0 ? ours() && theirs() : theirs() && ours())) return 2;
            KESTUserFree(u);
            for (int i = 0; i < rebuilds; ++i) {
                const auto t0 = Clock::now();
                if (KESTUserDBRebuild() != 0) return 4;
                rebuild.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            }
            std::FILE *out = std::fopen("/tmp/figures", "w");
            if (!out) return 5;
            std::fprintf(out, "%.9g %.9g %.9g %.9g\n", median(get), median(base), median(rebuild),
                         kest::bench::paired_ratio(get, base));
            std::fclose(out);
            return 0;
        },
        1800);
    if (!r.exited || r.value != 0) {
        std::fprintf(stderr, "user_lookup_bench: the run at %zu users failed (%d)\n", n, r.value);
        std::exit(1);
    }
    Figures f;
    if (std::sscanf(sb.read("/tmp/figures").c_str(), "%lf %lf %lf %lf", &f.get, &f.base, &f.rebuild, &f.ratio) != 4)
        std::exit(1);
    return f;
}

}  // namespace

int main() {
    const std::string why = Sandbox::unavailable_reason();
    if (!why.empty()) {
        std::printf("user_lookup_bench: skipped, no sandbox: %s\n", why.c_str());
        return 0;
    }
    const std::size_t sizes[] = {10, 1000, 100000};
    Figures at[3];
    for (int i = 0; i < 3; ++i) {
        at[i] = measure(sizes[i]);
        std::printf("%zu users: KESTUserGet %.1f us, getpwnam_r %.1f us, KESTUserDBRebuild %.3f ms\n", sizes[i],
                    at[i].get * 1e6, at[i].base * 1e6, at[i].rebuild * 1e3);
        std::fflush(stdout);
    }
    using kest::bench::ratio_line;
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(sizes[i]);
        const std::optional<double> aim = sizes[i] >= 1000 ? std::optional<double>(1.0) : std::nullopt;
        std::printf("%s\n", ratio_line("user_get/" + n, at[i].ratio, aim, "paired rounds").c_str());
    }
    std::printf("%s\n", ratio_line("user_get_time_over_20us/10", at[0].get / 20e-6, 1.0).c_str());
    std::printf("%s\n", ratio_line("user_get_growth/100000_over_10", at[2].get / at[0].get, 2.0).c_str());
    std::printf("%s\n",
                ratio_line("user_db_rebuild_growth/100000_over_1000", at[2].rebuild / at[1].rebuild, 150.0).c_str());
    return 0;
}
