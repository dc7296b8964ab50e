// Checksum-list verification of a directory shaped like a boot partition (a
// 4 MB kernel, a 10 MB ramdisk, six small files) against running the same
// cksum over the same files directly, one run per file.
//
// The host's cksum prints the POSIX CRC by default and rejects the
// appliance's "-o 3", so both sides run it without the option.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal.h"
#include "kestshell.hpp"
#include "ratio_main.hpp"
#include "updt.h"

extern char **environ;

namespace {

const char *const kCksum = "/usr/bin/cksum";

struct BootDir {
    std::string path;
    std::vector<std::string> files;
    BootDir();
    ~BootDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

std::string run_cksum_words(const std::string &file) {
    std::string cmd = std::string(kCksum) + " " + kest::shell_quote(file);
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("popen");
    char line[512] = "";
    if (!std::fgets(line, sizeof line, p)) line[0] = '\0';
    ::pclose(p);
    unsigned long crc = 0;
    unsigned long long size = 0;
    if (std::sscanf(line, "%lu %llu", &crc, &size) != 2) throw std::runtime_error("cksum output");
    return std::to_string(crc) + " " + std::to_string(size);
}

BootDir::BootDir() {
    char tmpl[] = "/tmp/kest-bench-boot.XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    path = tmpl;
    const std::pair<const char *, std::size_t> shape[] = {
        {"zImage", 4u << 20},        {"rd.gz", 10u << 20},   {"vender", 512},
        {"grub_cksum.kest", 300},    {"updater", 64u << 10}, {"VERSION", 200},
        {"bios.ROM", 8u << 10},      {"startup.nsh", 100},
    };
    std::mt19937 rng(7);
    std::string list;
    for (const auto &[name, size] : shape) {
        std::string data(size, '\0');
        for (char &c : data) c = static_cast<char>(rng());
        std::string file = path + "/" + name;
        std::ofstream(file, std::ios::binary) << data;
        files.push_back(file);
        long long at = static_cast<long long>(size) / 2;
        int sample = 0;
        for (long long i = at; i < at + 4; ++i) sample += static_cast<unsigned char>(data[static_cast<std::size_t>(i)]);
        std::string words = run_cksum_words(file);
        list += words.substr(0, words.find(' ')) + " " + std::to_string(size) + " " + name + " " +
                std::to_string(at + static_cast<long long>(size)) + " " + std::to_string(sample) + "\n";
    }
    std::ofstream(path + "/" KEST_CKSUM_LIST_FILE) << list;
}

BootDir &boot_dir() {
    static BootDir dir;
    return dir;
}

void kest_cksum_list(benchmark::State &st) {
    BootDir &dir = boot_dir();
    kest::updt::cksum_tool() = {kCksum, false};
    for (auto _ : st) {
        int rc = KESTCksumListVerify(dir.path.c_str(), 0);
        if (rc != 0) {
            st.SkipWithError("verification failed");
            break;
        }
    }
}

// The same tool over the same files, each run's output kept in a file.
// The file is made for each verification and removed after it, as the
// verifier's reference file is: on a disk the first write to a file
// allocates its block, the close after a truncation to nothing flushes
// it, and the removal gives it back (a discard where the disk is mounted
// so), a cost a file made once and kept open would never pay.
void base_cksum_list(benchmark::State &st) {
    BootDir &dir = boot_dir();
    for (auto _ : st) {
        char tmpl[] = "/tmp/kest-bench-out.XXXXXX";
        const int out = ::mkostemp(tmpl, O_CLOEXEC);
        if (out < 0) {
            st.SkipWithError("mkostemp failed");
            break;
        }
        for (const std::string &file : dir.files) {
            if (::ftruncate(out, 0) != 0 || ::lseek(out, 0, SEEK_SET) != 0) break;
            posix_spawn_file_actions_t fa;
            posix_spawn_file_actions_init(&fa);
            posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_adddup2(&fa, out, STDOUT_FILENO);
            char *argv[] = {const_cast<char *>(kCksum), const_cast<char *>(file.c_str()), nullptr};
            pid_t pid;
            if (posix_spawn(&pid, kCksum, &fa, nullptr, argv, environ) == 0) {
                int status;
                ::waitpid(pid, &status, 0);
            }
            posix_spawn_file_actions_destroy(&fa);
        }
        ::unlink(tmpl);
        ::close(out);
    }
}

BENCHMARK(kest_cksum_list)->Name("kest_cksum_list/boot")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(base_cksum_list)->Name("base_cksum_list/boot")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Within 1.2x of running the same cksum directly.
KEST_BENCH_MAIN({"cksum_list/boot", 1.2})
