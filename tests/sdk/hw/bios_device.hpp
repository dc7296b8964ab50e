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
#include "kestplatform/standin_socket.hpp"
#include "sandbox.hpp"
#include "socket_player.hpp"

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

// Plays /dev/kestbios inside the sandbox: records each request with its
// record bytes and answers as `answer` says.
class BiosDevice {
public:
    BiosDevice(Sandbox &sb, std::function<BiosAnswer(const BiosCall &)> answer)
        : answer_(std::move(answer)),
          player_(sb, kest::platform::kBiosDevice, "/dev/kestbios", [this](int conn) { serve(conn); }) {}
    std::vector<BiosCall> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    void serve(int conn) {
        using kest::platform::standin::recv_all;
        using kest::platform::standin::send_all;
        BiosStandInRequest head;
        while (recv_all(conn, &head, sizeof head)) {
            BiosCall call{head.request, std::string(head.size, '\0')};
            if (head.size > 0 && !recv_all(conn, call.record.data(), head.size)) break;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                calls_.push_back(call);
            }
            BiosAnswer a = answer_(call);
            if (a.record.empty()) a.record = call.record;
            a.record.resize(head.size);
            const BiosStandInReply reply{a.result, a.error, head.size};
            if (!send_all(conn, &reply, sizeof reply) || !send_all(conn, a.record.data(), a.record.size())) break;
        }
    }

    std::function<BiosAnswer(const BiosCall &)> answer_;
    std::mutex mutex_;
    std::vector<BiosCall> calls_;
    kest::appliance::SocketPlayer player_;  // last: its thread goes first
};

}  // namespace kest::hw::test
