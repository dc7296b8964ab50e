// Arrays played on the md stand-in's sockets, members on raw loop images
// carrying generated superblocks, the sysfs files of both, and the real
// mdadm behind a recording wrapper.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestraid.h"
#include "md_superblock.hpp"
#include "kestplatform/standin_socket.hpp"
#include "platform/md.h"
#include "sandbox_fixture.hpp"

namespace kest::raid_test {

using kest::appliance::Sandbox;
using kest::platform::MdArrayInfo;

// What one played array answers.
struct PlayedArray {
    // Checked first in answer(), so it overrides every other field.
    int enodev = 0;  // every request fails with ENODEV (an array that is stopping)
    // Returned for kMdGetArrayInfo.
    MdArrayInfo info{};
    std::uint64_t bytes = 0;  // BLKGETSIZE64
    // Returned for kMdRaidStatus.
    std::int32_t kernel_status = 0;
    // Returned for kMdSyncStatus.
    kest::platform::MdSyncStatus sync{};
    // Packed as major << 32 | minor for kMdStandInDeviceNumber; the default major is 9.
    unsigned major = 9, minor = 0;  // the device number
};

// /sbin/mdadm as a recording wrapper: "-S" exits with stop_exit_code,
// everything else (-E, --zero-superblock) runs the host's mdadm, copied
// aside inside the root.
inline void mdadm_wrapper(Sandbox &sb, int stop_exit_code = 0) {
    const std::string real = sb.real_tool_aside("/sbin/mdadm");
    kest::appliance::StandIn spec;
    // When the first argument is "-S", the script exits with the given code; otherwise it execs
    // the copied mdadm with every argument quoted unchanged.
    spec.script = "[ \"$1\" = -S ] && exit " + std::to_string(stop_exit_code) + "; exec " + real + " \"$@\"";
    sb.standin("/sbin/mdadm", spec);
}

// Each wrapper moves exactly n bytes or returns false; a false return ends answer()'s loop.
inline bool read_full(int fd, void *buf, std::size_t n) { return platform::standin::recv_all(fd, buf, n); }
inline bool write_full(int fd, const void *buf, std::size_t n) { return platform::standin::send_all(fd, buf, n); }

// Plays /dev/md<N> nodes inside the sandbox; each path's socket answers as
// its PlayedArray says and records the requests it got.
class MdArrays {
public:
    explicit MdArrays(Sandbox &sb) : sb_(sb) {
        // Writing a byte to this pipe wakes serve()'s poll and ends the thread; O_CLOEXEC keeps
        // both ends out of child processes.
        if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    }
    ~MdArrays() {
        // The thread is signalled and joined before the listeners are closed, so serve() never
        // polls a closed fd.
        if (thread_.joinable()) {
            char c = 0;
            (void)!::write(stop_[1], &c, 1);
            thread_.join();
        }
        for (auto &[fd, path] : listeners_) ::close(fd);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    // Call for every array before start().
    void add(const std::string &path, const PlayedArray &array) {
        // The host reaches the sandbox's /dev through the keeper process's /proc/<pid>/root, so
        // the socket appears at path inside the root.
        const std::string host = "/proc/" + std::to_string(sb_.keeper_pid()) + "/root" + sb_.base() + "/root" + path;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        // sun_path is a fixed array; the path and its terminator must fit, or the memcpy below
        // would overrun it.
        if (host.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
        std::memcpy(addr.sun_path, host.c_str(), host.size() + 1);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0)
            throw std::runtime_error("cannot play " + path + ": " + std::strerror(errno));
        // serve() dispatches accepted connections through this fd-to-path map.
        listeners_[fd] = path;
        arrays_[path] = array;
    }
    void start() {
        thread_ = kest::appliance::start_player([this] { serve(); });
    }
    // Returns a copy made under the lock, because the serving thread keeps appending.
    std::vector<std::pair<std::string, unsigned long>> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    // Each request is a header plus head.size bytes; each reply is a header {result, error, size}
    // plus exactly head.size bytes.
    void answer(int conn, const std::string &path) {
        kest::platform::MdStandInRequest head;
        while (read_full(conn, &head, sizeof head)) {
            // Holds the caller's bytes; on ENODEV or ENOTTY they are sent back unchanged.
            std::string record(head.size, '\0');
            if (head.size > 0 && !read_full(conn, record.data(), head.size)) break;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.emplace_back(path, head.request);
            }
            const PlayedArray &a = arrays_[path];
            std::int32_t result = 0, error = 0;
            auto put = [&](const void *p, std::size_t n) { record.assign(static_cast<const char *>(p), n); };
            if (a.enodev) {
                result = -1;
                error = ENODEV;
            } else if (head.request == kest::platform::kMdGetArrayInfo) {
                put(&a.info, sizeof a.info);
            } else if (head.request == kest::platform::kMdBlockSize64) {
                put(&a.bytes, sizeof a.bytes);
            } else if (head.request == kest::platform::kMdRaidStatus) {
                put(&a.kernel_status, sizeof a.kernel_status);
            } else if (head.request == kest::platform::kMdSyncStatus) {
                put(&a.sync, sizeof a.sync);
            } else if (head.request == kest::platform::kMdStandInDeviceNumber) {
                // Example: major 254, minor 0 gives 254 << 32.
                const std::uint64_t n = (static_cast<std::uint64_t>(a.major) << 32) | a.minor;
                put(&n, sizeof n);
            } else {
                result = -1;
                error = ENOTTY;
            }
            // The reply is always as long as the request: a 4-byte kernel_status sent for an
            // 8-byte request is padded with four zero bytes, and a longer record is cut short.
            record.resize(head.size);
            const kest::platform::MdStandInReply reply{result, error, head.size};
            if (!write_full(conn, &reply, sizeof reply) || !write_full(conn, record.data(), record.size())) break;
        }
        ::close(conn);
    }
    void serve() {
        for (;;) {
            // The gate is released only around the blocking poll, so anyone holding fork_gate()
            // never overlaps an accept or an answer.
            std::unique_lock<std::mutex> gate(kest::appliance::fork_gate());
            std::vector<pollfd> p{{stop_[0], POLLIN, 0}};
            for (auto &[fd, path] : listeners_) p.push_back({fd, POLLIN, 0});
            gate.unlock();
            const int ready = ::poll(p.data(), p.size(), -1);
            gate.lock();
            // An interrupted poll is retried.
            if (ready < 0) continue;
            // The stop pipe is checked first, so the thread returns without accepting anything
            // pending.
            if (p[0].revents) return;
            for (std::size_t i = 1; i < p.size(); ++i) {
                if (!p[i].revents) continue;
                const int conn = ::accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                // Connections are answered one at a time on this thread; a client that keeps its
                // connection open holds off every other array until it closes.
                if (conn >= 0) answer(conn, listeners_[p[i].fd]);
            }
        }
    }

    Sandbox &sb_;
    int stop_[2] = {-1, -1};
    std::map<int, std::string> listeners_;
    std::map<std::string, PlayedArray> arrays_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, unsigned long>> requests_;
};

// The driver's information for an array of `level` with raid_disks members.
inline MdArrayInfo array_info(int level, int raid_disks, int major = 1, int size_kib = 1024) {
    MdArrayInfo info{};
    info.major_version = major;
    // 90 for superblock major 0 and 2 otherwise, giving 0.90 and 1.2; every disk count equals
    // raid_disks, so the array looks whole.
    info.minor_version = major == 0 ? 90 : 2;
    info.level = level;
    info.size = size_kib;
    info.nr_disks = raid_disks;
    info.raid_disks = raid_disks;
    info.active_disks = raid_disks;
    info.working_disks = raid_disks;
    return info;
}

// One member's sysfs directory /sys/block/md<N>/md/dev-<dev>.
inline void sysfs_member(Sandbox &sb, int md, const std::string &dev, const std::string &state,
                         const std::string &slot) {
    // For example, md 2 with "sdb1" gives /sys/block/md2/md/dev-sdb1.
    const std::string dir = "/sys/block/md" + std::to_string(md) + "/md/dev-" + dev;
    sb.write(dir + "/state", state + "\n");
    sb.write(dir + "/slot", slot + "\n");
}

// A raw member image at /dev/<dev> carrying one superblock.
inline void member_image(Sandbox &sb, const std::string &dev, const kest::testing::SuperblockBytes &block,
                         std::size_t bytes = 8u << 20) {
    // The superblock bytes go at block.offset in a raw image of 8 MiB (8u << 20) by default.
    sb.raw_image("/dev/" + dev, bytes, {{block.offset, block.bytes}});
}

}  // namespace kest::raid_test
