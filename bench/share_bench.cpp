// Share look-ups through the share database against a bare open, get and
// close of the same key and against reading the share's section from
// smb.conf; the enumeration against a bare cursor walk and a section list
// of smb.conf; at 10, 1 000 and 10 000 shares, in the appliance sandbox
// (fixed paths); the database's rebuild from smb.conf against a bare read
// of the same file's sections at 10 000 and 20 000 shares, and how long a
// writer waits for the share lock while a reader rebuilds. A plain timed
// program: each figure is the median of a few rounds, all sides measured in
// the same child; the rebuild's ratio is the median of its rounds' own,
// rebuild and bare read taking turns to go first.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kestshare.h"
#include "ratio_line.hpp"
#include "rounds.hpp"
#include "sandbox.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kest::appliance::Sandbox;
using kest::bench::median;
using kest::bench::paired_ratio;

// Each figure below is the median of five per-round values, which after sorting is the third of
// them (v[5 / 2] = v[2]).
constexpr int kRounds = 5;
// The copy of the share database that the bare side opens. It is kept apart from
// KEST_SHARE_DB_PATH for the reason given where it is copied.
constexpr char kBareDb[] = "/tmp/bare.db";

// Share i's section name in smb.conf, for example 42 gives "share42". measure uses the same names,
// so every look-up names a section that exists.
std::string name_of(std::size_t i) { return "share" + std::to_string(i); }

// Writes the files the share code reads, then an smb.conf with a [global] section and n share
// sections. smb.conf therefore has n + 1 sections, and the section-list and rebuild checks count
// on that.
void write_appliance(Sandbox &sb, std::size_t n) {
    sb.write("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\nbob:x:1001:100:b:/home/bob:/bin/sh\n");
    sb.write("/etc/shadow", "root:*:19000:0:99999:7:::\n", 0640);
    sb.write("/etc/group", "root:x:0:\nusers:x:100:bob\n");
    sb.write("/etc/group_desc", "");
    sb.write("/etc/kestuser.conf", "");
    sb.write("/etc/kestappprivilege.conf", "");
    sb.write("/usr/kest/etc/private/smbpasswd", "", 0600);
    sb.write("/etc/kestinfo.conf", "runsamba=no\n");
    sb.write("/etc.defaults/kestinfo.conf", "maxdisks=\"4\"\n");
    std::string conf = "[global]\n\tworkgroup = HOME\n\tsecurity = user\n";
    for (std::size_t i = 0; i < n; ++i) {
        const std::string name = name_of(i);
        // Every share section has the same keys and values except comment and path, so each
        // section is about the same size and the costs grow with n alone.
        conf.append("[").append(name).append("]\n\tinvalid users=nobody,nobody\n\tvalid users=nobody,bob,nobody\n");
        conf.append("\tcomment=\"share number ").append(std::to_string(i)).append("\"\n\tpath=/volume1/").append(name);
        conf.append("\n\tguest ok=no\n\tbrowseable=yes\n\tfileindex=no\n\tmediaindex=no\n\tedit kestacl=no\n"
                    "\tenable recycle bin=yes\n\trecycle bin admin only=no\n\thide unreadable=no\n"
                    "\tftp disable list=no\n\tftp disable modify=no\n\tftp disable download=no\n"
                    "\tread list=nobody,nobody\n\twrite list=nobody,bob,nobody\n\twriteable=no\n");
    }
    sb.write(KEST_SHARE_SMB_CONF, conf);
}

// Times read back from the child. get, raw_get and section are per single look-up; walk, raw_walk
// and list are per full enumeration.
struct Figures {
    double get = 0, raw_get = 0, section = 0;  // seconds per look-up
    double walk = 0, raw_walk = 0, list = 0;   // seconds per enumeration
};

// Each size gets a fresh sandbox, and all six sides run in one child there. The lambda can hand
// back only an exit code, where 1 to 9 name the step that failed, so the medians travel back
// through /tmp/figures.
Figures measure(std::size_t n) {
    Sandbox sb;
    write_appliance(sb, n);
    auto r = sb.call(
        [&] {
            const int lookups = 1000;
            // At 10 000 shares fewer section reads and walks are done per round. Every timing is
            // divided by its own count, so the figures stay per operation.
            const int sections = n >= 10000 ? 20 : 200;
            const int walks = n >= 10000 ? 3 : 30;
            std::vector<std::string> names, keys;
            for (int i = 0; i < lookups; ++i) {
                // Multiplying by 7919 modulo n spreads the look-ups over the shares. At n = 1000,
                // i = 1 gives share919 and i = 2 gives 15838 % 1000 = share838. At n = 10 the
                // names repeat.
                names.push_back(name_of((static_cast<std::size_t>(i) * 7919) % n));
                char up[64];
                // The bare get looks up this upper-cased form and fails the run with 3 when no
                // such key is found, so the database must be keyed by it.
                KLIBCUnicodeUTF8StrUpper(names.back().c_str(), up, sizeof up);
                keys.push_back(up);
            }
            // The same s is handed to every KESTShareGet below and is freed once, after all
            // rounds.
            KESTSHARE *s = nullptr;
            if (KESTShareGet(names[0].c_str(), &s) != 0) return 1;  // builds the database
            // The bare side reads a copy: its open makes the file it opens
            // writable by all, which the share database would take for a
            // damaged one and rebuild.
            std::error_code ec;
            // With an error_code, a failed copy returns 9 from the child instead of throwing.
            std::filesystem::copy_file(KEST_SHARE_DB_PATH, kBareDb, std::filesystem::copy_options::overwrite_existing, ec);
            if (ec) return 9;
            std::vector<double> get, raw, section, walk, rawWalk, list;
            for (int round = 0; round < kRounds; ++round) {
                auto t0 = Clock::now();
                for (const std::string &name : names)
                    if (KESTShareGet(name.c_str(), &s) != 0) return 2;
                // The elapsed time is divided by the look-up count, so the median is of seconds
                // per look-up.
                get.push_back(std::chrono::duration<double>(Clock::now() - t0).count() / lookups);

                t0 = Clock::now();
                void *v = nullptr;
                std::size_t len = 0;
                for (const std::string &key : keys) {
                    // The database is opened and closed for each key, so the bare figure pays that
                    // cost on every look-up.
                    KLIB_BDB *db = KLIBCBdbOpen(kBareDb, O_RDONLY, 0);
                    // The key length counts the terminating NUL, hence size() + 1.
                    if (!db || KLIBCBdbGet(db, key.c_str(), key.size() + 1, &v, &len) != 0) return 3;
                    KLIBCBdbClose(db);
                }
                KLIBCBdbFree(v);
                raw.push_back(std::chrono::duration<double>(Clock::now() - t0).count() / lookups);

                t0 = Clock::now();
                // One hash serves every section read and is passed by address for
                // KLIBCFileGetSection to fill. A result of zero or less fails the run with 4.
                KLIB_SZ_HASH *h = KLIBCSzHashAlloc(1024);
                for (int i = 0; i < sections; ++i)
                    if (KLIBCFileGetSection(KEST_SHARE_SMB_CONF, names[static_cast<std::size_t>(i)].c_str(), &h) <= 0)
                        return 4;
                KLIBCSzHashFree(h);
                section.push_back(std::chrono::duration<double>(Clock::now() - t0).count() / sections);

                t0 = Clock::now();
                for (int i = 0; i < walks; ++i) {
                    KLIB_SZ_LIST *l = KLIBCSzListAlloc(4096);
                    // The enumeration must return exactly n, so [global] is not among the shares
                    // it counts.
                    if (KESTShareEnum(&l, 0x307) != static_cast<int>(n)) return 5;
                    KLIBCSzListFree(l);
                }
                walk.push_back(std::chrono::duration<double>(Clock::now() - t0).count() / walks);

                t0 = Clock::now();
                for (int i = 0; i < walks; ++i) {
                    KLIB_BDB *db = KLIBCBdbOpen(kBareDb, O_RDONLY, 0);
                    void *k = nullptr, *d = nullptr;
                    std::size_t kl = 0, dl = 0;
                    std::size_t seen = 0;
                    // The cursor starts at the first record and each successful get counts one.
                    // The walk must see exactly n records, one per share.
                    KLIBCBdbCursorSetType(db, KLIB_BDB_CURSOR_FIRST);
                    while (KLIBCBdbCursorGet(db, 1, &k, &kl, &d, &dl) == 0) ++seen;
                    KLIBCBdbFree(k);
                    KLIBCBdbFree(d);
                    KLIBCBdbClose(db);
                    if (seen != n) return 6;
                }
                rawWalk.push_back(std::chrono::duration<double>(Clock::now() - t0).count() / walks);

                t0 = Clock::now();
                for (int i = 0; i < walks; ++i) {
                    KLIB_SZ_LIST *l = KLIBCSzListAlloc(4096);
                    // The section list counts [global] as well, hence n + 1.
                    if (KLIBCFileEnumSection(KEST_SHARE_SMB_CONF, &l) != static_cast<int>(n) + 1) return 7;
                    KLIBCSzListFree(l);
                }
                list.push_back(std::chrono::duration<double>(Clock::now() - t0).count() / walks);
            }
            KESTShareFree(s);
            // The parent reads this file through sb.read after the child ends. Nine significant
            // digits keep the microsecond-sized per-look-up seconds.
            std::FILE *out = std::fopen("/tmp/figures", "w");
            if (!out) return 8;
            std::fprintf(out, "%.9g %.9g %.9g %.9g %.9g %.9g\n", median(get), median(raw), median(section),
                         median(walk), median(rawWalk), median(list));
            std::fclose(out);
            return 0;
        },
        1800);
    // A child that did not exit, or that returned nonzero, ends the whole program with status 1
    // and reports r.value, the failing step.
    if (!r.exited || r.value != 0) {
        std::fprintf(stderr, "share_bench: the run at %zu shares failed (%d)\n", n, r.value);
        std::exit(1);
    }
    Figures f;
    // If fewer than six numbers parse, the program also ends with status 1.
    if (std::sscanf(sb.read("/tmp/figures").c_str(), "%lf %lf %lf %lf %lf %lf", &f.get, &f.raw_get, &f.section,
                    &f.walk, &f.raw_walk, &f.list) != 6)
        std::exit(1);
    return f;
}

// Rebuild rounds: a rebuild is tens of milliseconds, which one busy moment
// of the machine can double.
constexpr int kRebuildRounds = 11;

// The rebuild and bare figures are each side's own median, while ratio comes from paired_ratio
// over the same rounds.
struct RebuildFigures {
    double rebuild = 0, bare = 0;  // median seconds per run
    double ratio = 0;              // the median of the rounds' own ratios
    double lock_wait = 0;          // seconds a writer waited
    bool writer_locked = false;
};

// One pass over smb.conf as the build reads it, without the database: each
// section's lines split into a key/value hash.
int bare_section_read(int *sections) {
    std::FILE *f = std::fopen(KEST_SHARE_SMB_CONF, "re");
    if (!f) return -1;
    KLIB_SZ_HASH *hash = KLIBCSzHashAlloc(1024);
    KLIB_SZ_LIST *pair = KLIBCSzListAlloc(512);
    char *buf = nullptr;
    std::size_t cap = 0;
    ssize_t n;
    *sections = 0;
    // getline grows buf as needed, and buf is freed once after the loop. The trailing newline is
    // dropped before parsing.
    while ((n = ::getline(&buf, &cap, f)) >= 0) {
        std::string line(buf, static_cast<std::size_t>(n));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        // Headers are counted and clear the hash before any trimming, so a header is never split
        // as a key/value pair.
        if (KLIBCFileLineIsSection(line.c_str(), static_cast<int>(line.size())) == 1) {
            KLIBCSzHashClear(hash);
            ++*sections;
            continue;
        }
        // The line is trimmed in place. Blank lines and lines starting with # or ; are skipped,
        // and line[0] of an empty string is the NUL.
        KLIBCStrTrimSpace(line.data(), nullptr);
        if (!line[0] || line[0] == '#' || line[0] == ';') continue;
        KLIBCSzListReset(pair);
        if (KLIBCStrSepPair(line.c_str(), &pair) == 0)
            KLIBCSzHashSetValue(&hash, KLIBCSzListGet(pair, 0), KLIBCSzListGet(pair, 1));
    }
    std::free(buf);
    KLIBCSzListFree(pair);
    KLIBCSzHashFree(hash);
    std::fclose(f);
    return 0;
}

// Runs in its own sandbox at sizes of 10 000 and more. The database file is made once before the
// timed rounds.
RebuildFigures measure_rebuild(std::size_t n) {
    Sandbox sb;
    write_appliance(sb, n);
    auto r = sb.call(
        [&] {
            std::vector<double> rebuild, bare;
            auto rebuild_run = [&] {
                const auto t0 = Clock::now();
                if (KESTShareDBRebuild() != 0) return false;
                rebuild.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
                return true;
            };
            auto bare_run = [&] {
                const auto t0 = Clock::now();
                int sections = 0;
                if (bare_section_read(&sections) != 0 || sections != static_cast<int>(n) + 1) return false;
                bare.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
                return true;
            };
            // The first rebuild makes the database file, which the others
            // replace: made before the rounds, so that every timed one
            // does the same.
            if (KESTShareDBRebuild() != 0) return 1;
            for (int round = 0; round < kRebuildRounds; ++round) {
                // Even rounds run the rebuild first and odd rounds the bare read first; of eleven
                // rounds, the rebuild leads six. && stops at a failing side, and the round then
                // returns 2.
                const bool ok = round % 2 == 0 ? rebuild_run() && bare_run() : bare_run() && rebuild_run();
                if (!ok) return 2;
            }
            // A reader finds smb.conf changed and rebuilds under the shared
            // lock; a writer arrives just after it and waits.
            const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
            // Setting smb.conf's access and modification times to now makes the reader's
            // KESTShareDBOpen find it changed and rebuild.
            if (::utimensat(AT_FDCWD, KEST_SHARE_SMB_CONF, now, 0) != 0) return 3;
            // The pipe lets the parent start its timing only after the reader holds the share
            // lock. Without it the writer could take the lock first and measure no wait.
            int ready[2];
            if (::pipe(ready) != 0) return 4;
            const pid_t reader = ::fork();
            if (reader == 0) {
                KLIBCFileLock(KLIB_LOCK_SMB | 1u | 4u, 5);
                (void)!::write(ready[1], "x", 1);
                KEST_SHARE_DB *db = KESTShareDBOpen();
                // The lock is released only after the open, so the writer's wait covers the whole
                // rebuild.
                KLIBCFileUnlock(KLIB_LOCK_SMB);
                ::_exit(db ? 0 : 1);
            }
            char c;
            if (::read(ready[0], &c, 1) != 1) return 5;
            const auto t0 = Clock::now();
            // The writer's attempt is timed from the reader's signal. A nonzero result counts as
            // not locked, which main prints as giving up.
            const bool locked = KLIBCFileLock(KLIB_LOCK_SMB | 2u | 4u, 5) == 0;
            const double wait = std::chrono::duration<double>(Clock::now() - t0).count();
            if (locked) KLIBCFileUnlock(KLIB_LOCK_SMB);
            int status = 0;
            ::waitpid(reader, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 6;
            std::FILE *out = std::fopen("/tmp/figures", "w");
            if (!out) return 8;
            // The ratio is the median of each round's rebuild over bare read, not the quotient of
            // the two medians, so a slow moment that hits both sides of a round cancels out.
            std::fprintf(out, "%.9g %.9g %.9g %.9g %d\n", median(rebuild), median(bare), paired_ratio(rebuild, bare), wait,
                         locked ? 1 : 0);
            std::fclose(out);
            return 0;
        },
        1800);
    if (!r.exited || r.value != 0) {
        std::fprintf(stderr, "share_bench: the rebuild at %zu shares failed (%d)\n", n, r.value);
        std::exit(1);
    }
    RebuildFigures f;
    int locked = 0;
    if (std::sscanf(sb.read("/tmp/figures").c_str(), "%lf %lf %lf %lf %d", &f.rebuild, &f.bare, &f.ratio, &f.lock_wait,
                    &locked) != 5)
        std::exit(1);
    // The lock result travels as 1 or 0, because the figures file holds numbers only.
    f.writer_locked = locked == 1;
    return f;
}

}  // namespace

int main() {
    const std::string why = Sandbox::unavailable_reason();
    if (!why.empty()) {
        std::printf("share_bench: skipped, no sandbox: %s\n", why.c_str());
        return 0;
    }
    // at[0], at[1] and at[2] hold 10, 1 000 and 10 000 shares, which the growth ratios below index
    // directly.
    const std::size_t sizes[] = {10, 1000, 10000};
    Figures at[3];
    for (int i = 0; i < 3; ++i) {
        at[i] = measure(sizes[i]);
        std::printf("%zu shares: KESTShareGet %.1f us, bare get %.1f us, section read %.1f us; "
                    "KESTShareEnum %.3f ms, bare walk %.3f ms, section list %.3f ms\n",
                    sizes[i], at[i].get * 1e6, at[i].raw_get * 1e6, at[i].section * 1e6, at[i].walk * 1e3,
                    at[i].raw_walk * 1e3, at[i].list * 1e3);
        std::fflush(stdout);
    }
    using kest::bench::ratio_line;
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(sizes[i]);
        std::printf("%s\n", ratio_line("share_get/" + n, at[i].get / at[i].raw_get, 3.0).c_str());
        // An aim applies only at 10 000 shares, where a look-up should cost at most 0.05 of a
        // section read. Smaller sizes print without an aim.
        std::printf("%s\n", ratio_line("share_get_vs_section/" + n, at[i].get / at[i].section,
                                       sizes[i] >= 10000 ? std::optional<double>(0.05) : std::nullopt)
                                .c_str());
        std::printf("%s\n", ratio_line("share_enum/" + n, at[i].walk / at[i].raw_walk, 2.0).c_str());
        std::printf("%s\n", ratio_line("share_enum_vs_section_list/" + n, at[i].walk / at[i].list, std::nullopt).c_str());
    }
    // This compares a look-up at 10 000 shares with one at 10, and the aim of 2.0 allows the
    // look-up at most to double.
    std::printf("%s\n", ratio_line("share_get_growth/10000_over_10", at[2].get / at[0].get, 2.0).c_str());
    std::printf("%s\n", ratio_line("section_read_growth/10000_over_10", at[2].section / at[0].section, std::nullopt)
                            .c_str());
    // Linear: the time per share at 10 000 against that at 1 000.
    std::printf("%s\n",
                ratio_line("share_enum_per_share/10000_over_1000", (at[2].walk / 10000) / (at[1].walk / 1000), 2.0)
                    .c_str());
    const std::size_t big[] = {10000, 20000};
    for (std::size_t n : big) {
        // Each size's rebuild runs in a fresh sandbox, with rounds and lock test together.
        const RebuildFigures f = measure_rebuild(n);
        std::printf("%zu shares: rebuild %.3f s, bare section read %.3f s (medians of %d); a writer waited %.3f s for the share lock "
                    "during a rebuild (%s)\n",
                    n, f.rebuild, f.bare, kRebuildRounds, f.lock_wait, f.writer_locked ? "locked" : "gave up after 5 s");
        std::printf("%s\n",
                    ratio_line("share_db_rebuild/" + std::to_string(n), f.ratio, 3.0).c_str());
        std::fflush(stdout);
    }
    return 0;
}
