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
#include "socket_player.hpp"

namespace kest::index::test {

class FindexDaemon {
public:
    FindexDaemon(kest::appliance::Sandbox &sb, int32_t answer, bool answers = true)
        : answer_(answer),
          answers_(answers),
          player_(sb, KEST_FINDEX_SOCKET, "the index daemon", [this](int conn) { serve(conn); }) {}
    // Each request's bytes as read (fewer than 500 when the peer stopped).
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void serve(int conn) {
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
    }

    int32_t answer_;
    bool answers_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    kest::appliance::SocketPlayer player_;  // last: its thread goes first
};

// The request the library should send.
inline std::string request_bytes(int32_t op, const std::string &name) {
    std::string r(sizeof(KEST_FINDEX_NOTIFY_MSG), '\0');
    for (int i = 0; i < 4; ++i) r[static_cast<std::size_t>(i)] = static_cast<char>(static_cast<uint32_t>(op) >> (8 * i));
    r.replace(4, name.size(), name);
    return r;
}

}  // namespace kest::index::test
