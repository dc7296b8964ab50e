// Plays the file-index daemon on /tmp/fileindexd.sck inside a sandbox:
// every 500-byte request is recorded and answered with the chosen int32
// (or not answered at all).
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <fcntl.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kestindex.h"
#include "sandbox.hpp"

namespace kest::index::test {

class FindexDaemon {
public:
    FindexDaemon(kest::appliance::Sandbox &sb, int32_t answer, bool answers = true)
        : answer_(answer), answers_(answers) {
        const std::string path = "/proc/" + std::to_string(sb.keeper_pid()) + "/root" + sb.base() + "/root" +
                                 KEST_FINDEX_SOCKET;
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ::unlink(path.c_str());
        if (::bind(listen_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(listen_, 8) != 0)
            throw std::runtime_error(std::string("cannot play the index daemon: ") + std::strerror(errno));
        if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        thread_ = kest::appliance::start_player([this] { serve(); });
    }
    ~FindexDaemon() {
        char c = 0;
        (void)!::write(stop_[1], &c, 1);
        thread_.join();
        ::close(listen_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    // Each request's bytes as read (fewer than 500 when the peer stopped).
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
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
            std::string got(sizeof(KEST_FINDEX_NOTIFY_MSG), '\0');
            std::size_t n = 0;
            while (n < got.size()) {
                const ssize_t r = ::read(conn, got.data() + n, got.size() - n);
                if (r <= 0) break;
                n += static_cast<std::size_t>(r);
            }
            got.resize(n);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(got);
            }
            const unsigned char a[4] = {static_cast<unsigned char>(answer_), static_cast<unsigned char>(answer_ >> 8),
                                        static_cast<unsigned char>(answer_ >> 16),
                                        static_cast<unsigned char>(answer_ >> 24)};
            if (answers_) (void)!::write(conn, a, sizeof a);
            ::close(conn);
        }
    }

    int32_t answer_;
    bool answers_;
    int listen_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

// The request the library should send.
inline std::string request_bytes(int32_t op, const std::string &name) {
    std::string r(sizeof(KEST_FINDEX_NOTIFY_MSG), '\0');
    for (int i = 0; i < 4; ++i) r[static_cast<std::size_t>(i)] = static_cast<char>(static_cast<uint32_t>(op) >> (8 * i));
    r.replace(4, name.size(), name);
    return r;
}

}  // namespace kest::index::test
