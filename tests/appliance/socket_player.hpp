// A unix socket at a path inside a sandbox's root, played by a thread of
// the test: each connection is handed to `serve` in turn. For the
// stand-ins of devices and daemons the appliance talks to over a socket.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "sandbox.hpp"

namespace kest::appliance {

class SocketPlayer {
public:
    // `what` names the peer in the error when the socket cannot be made.
    SocketPlayer(Sandbox &sb, const std::string &root_path, const std::string &what, std::function<void(int)> serve)
        : serve_(std::move(serve)) {
        // Made in the sandbox's root through its keeper's view.
        const std::string path =
            "/proc/" + std::to_string(sb.keeper_pid()) + "/root" + sb.base() + "/root" + root_path;
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ::unlink(path.c_str());
        if (::bind(listen_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(listen_, 8) != 0)
            throw std::runtime_error("cannot play " + what + ": " + std::strerror(errno));
        if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        thread_ = start_player([this] { loop(); });
    }
    ~SocketPlayer() {
        char c = 0;
        (void)!::write(stop_[1], &c, 1);
        thread_.join();
        ::close(listen_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    SocketPlayer(const SocketPlayer &) = delete;
    SocketPlayer &operator=(const SocketPlayer &) = delete;

private:
    void loop() {
        for (;;) {
            struct pollfd p[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) continue;
            std::lock_guard<std::mutex> gate(fork_gate());
            if (p[1].revents) return;
            const int conn = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            serve_(conn);
            ::close(conn);
        }
    }

    std::function<void(int)> serve_;
    int listen_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace kest::appliance
