// Plays /dev/kestbios inside a sandbox for the hardware tests: the control
// device's stand-in socket, every request recorded with its record bytes
// and answered as the test says.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/bios.h"
#include "sandbox.hpp"

namespace kest::hw::test {

using kest::appliance::Sandbox;
using kest::platform::BiosStandInReply;
using kest::platform::BiosStandInRequest;

struct BiosCall {
    uint32_t request;
    std::string record;
};

struct BiosAnswer {
    int32_t result = 0;
    int32_t error = 0;
    std::string record;  // what the device leaves in the record; empty: as sent
};

inline bool read_full(int fd, void *buf, std::size_t n) {
    auto *p = static_cast<char *>(buf);
    while (n > 0) {
        ssize_t got = ::read(fd, p, n);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

inline bool write_full(int fd, const void *buf, std::size_t n) {
    auto *p = static_cast<const char *>(buf);
    while (n > 0) {
        ssize_t put = ::write(fd, p, n);
        if (put <= 0) return false;
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

// Plays /dev/kestbios inside the sandbox: records each request with its
// record bytes and answers as `answer` says.
class BiosDevice {
public:
    BiosDevice(Sandbox &sb, std::function<BiosAnswer(const BiosCall &)> answer) : answer_(std::move(answer)) {
        // The socket is made in the sandbox's root through its keeper's view.
        const std::string path = "/proc/" + std::to_string(sb.keeper_pid()) + "/root" + sb.base() +
                                 "/root" + kest::platform::kBiosDevice;
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (::bind(listen_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(listen_, 8) != 0)
            throw std::runtime_error(std::string("cannot play /dev/kestbios: ") + std::strerror(errno));
        if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        thread_ = kest::appliance::start_player([this] { serve(); });
    }
    ~BiosDevice() {
        char c = 0;
        (void)!::write(stop_[1], &c, 1);
        thread_.join();
        ::close(listen_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    std::vector<BiosCall> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    void serve() {
        for (;;) {
            struct pollfd p[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) continue;
            std::lock_guard<std::mutex> gate(kest::appliance::fork_gate());
            if (p[1].revents) return;
            const int conn = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            BiosStandInRequest head;
            while (read_full(conn, &head, sizeof head)) {
                BiosCall call{head.request, std::string(head.size, '\0')};
                if (head.size > 0 && !read_full(conn, call.record.data(), head.size)) break;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    calls_.push_back(call);
                }
                BiosAnswer a = answer_(call);
                if (a.record.empty()) a.record = call.record;
                a.record.resize(head.size);
                const BiosStandInReply reply{a.result, a.error, head.size};
                if (!write_full(conn, &reply, sizeof reply) || !write_full(conn, a.record.data(), a.record.size()))
                    break;
            }
            ::close(conn);
        }
    }

    std::function<BiosAnswer(const BiosCall &)> answer_;
    int listen_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<BiosCall> calls_;
};

}  // namespace kest::hw::test
