// A real update, watched from a terminal: a sample patch is built and
// installed by the updater on an appliance of an older build, laid out in the
// sandbox, with the progress drawn while it runs and what changed shown after.
//
// usage: kest_demo <updater binary> <tools directory>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestshell.hpp"
#include "sandbox.hpp"

using kest::appliance::RunOptions;
using kest::appliance::RunResult;
using kest::appliance::Sandbox;
using kest::appliance::SandboxError;
using kest::appliance::StandIn;

namespace {

const char kBoot[] = "/dev/kestboot2";
const char kSystem[] = "/dev/md0";
const char kVolume[] = "/volume1";
const char kPatch[] = "/volume1/upd@te";
const char kStaging[] = "/tmp/kest-demo";  // inside the sandbox
const char kOldBuild[] = "25000";

std::string host_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SandboxError("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A shell command in the sandbox that must work; its output.
std::string sh(Sandbox &sb, const std::string &command) {
    RunResult r = sb.run({"/bin/sh", "-c", command});
    if (!r.exited || r.exit_code != 0)
        throw SandboxError("`" + command + "` failed (" + std::to_string(r.exit_code) + "): " + r.err);
    return r.out;
}

std::string version_file(const std::string &build) {
    return "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\nbuildnumber=\"" + build + "\"\n";
}

// ------------------------------------------------------------------ layout

// The older build the appliance runs: its boot partition, disks, volume,
// version files and tools. The patch is made before the cksum stand-in
// replaces the real cksum, which makes its list.
void lay_out_appliance(Sandbox &sb, const std::string &updater, const std::string &tools) {
    sb.kernel_file("kest_install_flag", "0");
    sb.kernel_file("kest_hw_revision", "");
    sb.kernel_file("kest_hw_version", "QM412+-j\n");

    sb.ext2(kSystem, 192u << 20);
    sb.ext2(kBoot, 192u << 20);
    sb.ext2("/dev/kestboot1", 4u << 20);
    sb.tmpfs(kVolume, 128u << 20);

    const std::string st = kStaging;
    sb.write(st + "/make-sample-patch.sh", host_file(tools + "/make-sample-patch.sh"), 0755);
    sb.write(st + "/sample-patch/VERSION", host_file(tools + "/sample-patch/VERSION"));
    sb.write(st + "/updater", host_file(updater), 0755);

    // The boot files of the running build, with their own list.
    const std::string old = st + "/oldboot";
    sb.write(old + "/vender", "vendor=\"kest\"\nmodel=\"QM412+\"\n");
    sb.write(old + "/VERSION", version_file(kOldBuild));
    sh(sb, "set -e; cd " + old + "; { echo 'KEST zImage 6.2-" + kOldBuild +
               "'; seq 1 20000 | gzip -9n; } > zImage; seq -f 'ramdisk %g' 1 500 | gzip -9n > rd.gz");
    const std::string list = st + "/make-sample-patch.sh --list " + old;
    sh(sb, "cd " + old + " && " + list + " zImage rd.gz > grub_cksum.kest");
    const std::vector<std::string> boot_files = {"zImage", "rd.gz", "vender", "grub_cksum.kest", "VERSION"};
    std::string names;
    for (const auto &f : boot_files) names += " " + f;
    const std::string cksums = sh(sb, list + names);
    for (const auto &f : boot_files) sb.image_write(kBoot, "/" + f, sb.read(old + "/" + f));
    sb.image_write(kBoot, "/checksum.kest", cksums);

    // The patch in its directory on the volume, the updater among its files.
    sh(sb, st + "/make-sample-patch.sh " + st + "/updater " + kest::shell_quote(kPatch));
    sh(sb, "rm -rf " + st);

    // The running system, installed from the disks (not a network installation).
    sb.mkdir("/initrd");
    sb.write("/etc.defaults/VERSION", version_file(kOldBuild));
    sb.write("/etc.defaults/kestinfo.conf", "unique=\"kest_x86_q4\"\n");
    sb.write("/etc/kestinfo.conf", "enableRCPower=\"no\"\n");

    // The appliance's tools: a cksum that takes "-o 3", and a capability
    // tool that says this model has RAID.
    sb.write("/usr/bin/cksum.real", sb.read("/usr/bin/cksum"), 0755);
    StandIn cksum;
    cksum.script =
        "[ \"$1\" = -o ] && [ \"$2\" = 3 ] || { echo 'cksum: -o 3 expected' >&2; exit 2; }; "
        "shift 2; exec /usr/bin/cksum.real \"$@\"";
    sb.standin("/usr/bin/cksum", cksum);
    StandIn tool;
    tool.script = "[ \"$2\" = supportraid ] && echo yes || echo no";
    sb.standin("/bin/get_key_value", tool);
}

// ------------------------------------------------------------------ listings

struct Entry {
    long long size = 0;
    std::string digest;
};
using Listing = std::map<std::string, Entry>;

// The regular files under dir of an ext2 image, mounted read-only for the look.
Listing image_listing(Sandbox &sb, const std::string &device, const std::string &dir) {
    const std::string mnt = "/mnt/kest-demo";
    const std::string out = sh(
        sb, "mkdir -p " + mnt + " && mount -t ext2 -o ro " + device + " " + mnt +
                " || exit 1; cd " + mnt + dir + " 2>/dev/null && find . -type f | sort | while read -r f; do"
                " printf '%s\\t%s\\t%s\\n' \"${f#./}\" \"$(stat -c %s \"$f\")\" \"$(md5sum < \"$f\" | cut -c1-32)\";"
                " done; cd /; umount " + mnt);
    Listing l;
    for (const auto &line : split_lines(out)) {
        std::size_t a = line.find('\t'), b = line.rfind('\t');
        if (a == std::string::npos || a == b) continue;
        l[line.substr(0, a)] = {std::stoll(line.substr(a + 1, b - a - 1)), line.substr(b + 1)};
    }
    return l;
}

void print_changes(const Listing &before, const Listing &after) {
    std::map<std::string, int> names;
    for (const auto &[n, e] : before) names[n] |= 1;
    for (const auto &[n, e] : after) names[n] |= 2;
    std::printf("  %-20s %10s %10s\n", "file", "before", "after");
    for (const auto &[n, where] : names) {
        std::string b = where & 1 ? std::to_string(before.at(n).size) : "-";
        std::string a = where & 2 ? std::to_string(after.at(n).size) : "-";
        const char *what = where == 1   ? "removed"
                           : where == 2 ? "new"
                           : before.at(n).digest == after.at(n).digest ? "unchanged"
                                                                      : "replaced";
        std::printf("  %-20s %10s %10s  %s\n", n.c_str(), b.c_str(), a.c_str(), what);
    }
}

void print_listing(const Listing &l) {
    if (l.empty()) std::printf("  (nothing)\n");
    for (const auto &[n, e] : l) std::printf("  %-20s %10lld\n", n.c_str(), e.size);
}

// The volume's top level, one level into its directories.
void print_volume(const Sandbox &sb) {
    for (const auto &name : sb.list(kVolume)) {
        const std::string path = std::string(kVolume) + "/" + name;
        struct stat st = sb.lstat(path);
        if (!S_ISDIR(st.st_mode)) {
            std::printf("  %-34s %10lld\n", name.c_str(), static_cast<long long>(st.st_size));
            continue;
        }
        std::printf("  %s/\n", name.c_str());
        for (const auto &inner : sb.list(path)) {
            struct stat is = sb.lstat(path + "/" + inner);
            std::string shown = "    " + inner + (S_ISDIR(is.st_mode) ? "/" : "");
            if (S_ISDIR(is.st_mode))
                std::printf("  %s\n", shown.c_str());
            else
                std::printf("  %-34s %10lld\n", shown.c_str(), static_cast<long long>(is.st_size));
        }
    }
}

// ------------------------------------------------------------------ progress

const char *stage_name(char stage) {
    switch (stage) {
        case 'A': return "analyse";
        case 'P': return "boot partition";
        case 'C': return "copy";
        case 'R': return "ready";
        default: return "?";
    }
}

struct Progress {
    char stage = 0;
    int value = 0;
    bool operator==(const Progress &) const = default;
};

// "<stage>:<value>:" at the start of the file; false while there is none.
bool parse_progress(const std::string &text, Progress &p) {
    if (text.size() < 4 || text[1] != ':') return false;
    std::size_t end = text.find(':', 2);
    if (end == std::string::npos || end == 2) return false;
    try {
        std::size_t used = 0;
        int v = std::stoi(text.substr(2, end - 2), &used);
        if (used != end - 2) return false;
        p = {text[0], v};
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

std::string progress_text(const Sandbox &sb) {
    try {
        return sb.exists("/tmp/update.progress") ? sb.read("/tmp/update.progress") : "";
    } catch (const SandboxError &) {
        return "";  // between the updater's open and write
    }
}

// During a stage the value is a percentage; the last line of a run that
// ended carries the negated error number instead, 0 for success, which
// reads as the outcome and the time the run took, not as "0%". A run cut
// short keeps its last percentage.
std::string state_text(const Progress &p, double seconds, bool final) {
    char took[32];
    std::snprintf(took, sizeof took, "%.1fs", seconds);
    if (final && p.value < 0) return "failed (error " + std::to_string(-p.value) + ") after " + took;
    if (final && p.value == 0) return "done in " + std::string(took);
    return p.value < 0 ? "failed (" + std::to_string(p.value) + ")" : std::to_string(p.value) + "%";
}

// final: the updater has ended by itself, and this is its last line.
void draw(const Progress &p, double seconds, bool tty, bool final) {
    const std::string state = state_text(p, seconds, final);
    if (!tty) {
        std::printf("%6.1fs  %c %-14s %s\n", seconds, p.stage, stage_name(p.stage), state.c_str());
        std::fflush(stdout);
        return;
    }
    // The bar covers the whole road: each stage a quarter, filled by its value.
    const int width = 40;
    int stage_index = p.stage == 'A' ? 0 : p.stage == 'P' ? 1 : p.stage == 'C' ? 2 : 3;
    int value = p.value < 0 ? 0 : p.value > 100 ? 100 : p.value;
    int filled = p.stage == 'R' ? width
                 : final          ? stage_index * width / 4
                                  : (stage_index * 100 + value) * width / 400;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(width, '.');
    if (final && p.value <= 0)
        std::printf("\r  [%s] %c %-14s %-28s", bar.c_str(), p.stage, stage_name(p.stage), state.c_str());
    else
        std::printf("\r  [%s] %c %-14s %-14s %5.1fs", bar.c_str(), p.stage, stage_name(p.stage), state.c_str(),
                    seconds);
    std::fflush(stdout);
}

// What the progress file's one line ("<stage>:<value>:") says of a run:
// a percentage while it runs, at its end 0 or the negated error number.
std::string progress_meaning(const std::string &line, bool ended) {
    char stage = 0;
    int value = 0;
    if (std::sscanf(line.c_str(), "%c:%d", &stage, &value) != 2) return "no progress line was written";
    char text[160];
    if (!ended)
        std::snprintf(text, sizeof text, "stage %c (%s) at %d%%: the run was cut short there", stage,
                      stage_name(stage), value);
    else if (value == 0)
        std::snprintf(text, sizeof text, "stage %c (%s) and 0: the update ran to its end without an error", stage,
                      stage_name(stage));
    else
        std::snprintf(text, sizeof text, "stage %c (%s) and %d: the update failed there with error %d (updater.8)",
                      stage, stage_name(stage), value, -value);
    return text;
}

RunResult run_update(Sandbox &sb) {
    RunOptions o;
    o.cwd = kVolume;
    o.timeout_seconds = 300;
    RunResult result;
    std::atomic<bool> done{false};
    const bool tty = ::isatty(STDOUT_FILENO) == 1;
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };

    std::thread worker([&] {
        try {
            result = sb.run({std::string(kPatch) + "/updater", "-v", kVolume}, o);
        } catch (const SandboxError &e) {
            result.err = e.what();
        }
        done = true;
    });
    Progress shown;
    bool any = false;
    for (;;) {
        const bool last = done;  // one more look after the end
        Progress p;
        // After the end the last line is drawn whatever was shown before.
        if (parse_progress(progress_text(sb), p) && (tty || last || !any || !(p == shown))) {
            draw(p, elapsed(), tty, last && result.exited);
            shown = p;
            any = true;
        }
        if (last) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    worker.join();
    if (tty && any) std::printf("\n");
    return result;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <updater binary> <tools directory>\n", argv[0]);
        return 2;
    }
    const std::string updater = argv[1], tools = argv[2];
    const std::string why = Sandbox::unavailable_reason();
    if (!why.empty()) {
        std::fprintf(stderr, "kest_demo: no appliance sandbox here: %s\n", why.c_str());
        // 77 lets the suite count the demo as skipped; under CI it must run.
        return kest::appliance::in_ci() ? 1 : 77;
    }

    try {
        Sandbox sb;
        std::printf("Laying out an appliance of build 6.2-%s and a sample patch...\n", kOldBuild);
        std::fflush(stdout);
        lay_out_appliance(sb, updater, tools);
        const Listing boot_before = image_listing(sb, kBoot, "");

        std::printf("Running %s/updater -v %s in %s:\n", kPatch, kVolume, kVolume);
        std::fflush(stdout);
        RunResult r = run_update(sb);

        std::printf("\nExit status: ");
        if (r.exited)
            std::printf("%d\n", r.exit_code);
        else if (r.timed_out)
            std::printf("timed out\n");
        else if (r.signal)
            std::printf("killed by signal %d\n", r.signal);
        else
            std::printf("did not run: %s\n", r.err.c_str());
        std::string progress = progress_text(sb);
        progress.erase(progress.find_last_not_of(' ') + 1);
        std::printf("Progress file: \"%s\"\n", progress.c_str());
        std::printf("  its last line is %s\n", progress_meaning(progress, r.exited).c_str());

        std::printf("\nHistory (/var/log/kestupdate.log):\n");
        if (sb.exists("/var/log/kestupdate.log"))
            for (const auto &line : split_lines(sb.read("/var/log/kestupdate.log")))
                std::printf("  %s\n", line.c_str());

        std::printf("\nBoot partition %s:\n", kBoot);
        print_changes(boot_before, image_listing(sb, kBoot, ""));
        std::printf("\nData volume %s:\n", kVolume);
        print_volume(sb);
        std::printf("\nKept for system migration, /.kest/patch on %s:\n", kSystem);
        print_listing(image_listing(sb, kSystem, "/.kest/patch"));

        const bool ok = r.exited && r.exit_code == 0;
        if (!ok) {
            if (!r.out.empty()) std::printf("\nUpdater output:\n%s", r.out.c_str());
            if (!r.err.empty()) std::printf("\nUpdater errors:\n%s", r.err.c_str());
            std::printf("\nSystem log:\n");
            for (std::string line : sb.log_texts()) {
                if (!line.empty() && line.back() == '\n') line.pop_back();
                std::printf("  %s\n", line.c_str());
            }
        }
        std::printf("\nThe update ran in a throw-away sandbox (its own namespaces, /tmp and loop-device disks):\n"
                    "nothing of this host was changed, and the sandbox is gone with the demo.\n");
        std::fflush(stdout);
        if (r.exited) return r.exit_code;
        return r.signal ? 128 + r.signal : 1;
    } catch (const SandboxError &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "kest_demo: %s\n", e.what());
        return 1;
    }
}
