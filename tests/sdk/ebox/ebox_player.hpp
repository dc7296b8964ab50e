// Plays an appliance's expansion units for sandbox tests: the control
// device /dev/kestbios (its unit-support answer) and each host's GPIO
// window kest_pm_gpio, on the stand-ins' unix sockets, with a chip behind
// each window that keeps the registers as the 3xxx or the 9705 family does.
// Every word written to a window is recorded in order; power and fan
// failures are injected by setting the chip's state.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kestplatform/standin_socket.hpp"
#include "platform/bios.h"
#include "platform/pm_gpio.h"
#include "sandbox.hpp"

namespace kest::ebox::test {

inline bool read_full(int fd, void *buf, std::size_t n) { return platform::standin::recv_all(fd, buf, n); }
inline bool write_full(int fd, const void *buf, std::size_t n) { return platform::standin::send_all(fd, buf, n); }

// A multiplier's GPIO lines as one family keeps them.
class Chip {
public:
    virtual ~Chip() = default;
    // A word written to the window.
    virtual void write(int word) = 0;
    // The answer to a read of "gpio".
    virtual int read() = 0;
    std::vector<int> words;  // every word written, in order
};

// The 3xxx family: a word of bits 7-9 alone selects register word >> 7; any
// other word is the output word (0x40 then 0 is a power pulse). Input
// registers mirror the output as the family reports it.
class Chip3xxx : public Chip {
public:
    int output = 0;
    bool power_off = false;
    bool fan_error = false;    // register 4 bit 0
    int supplies = 3;          // good power supplies: register 4 bits 5 and 6
    bool switch_mode = false;  // register 5 bit 5
    int mirror_reg = 3;        // 6 on an EQ1620-family second host
    int fan_reg = -1;          // the per-fan register: 6 (EQ1620 family), 1 (EP523)
    int failed_fans = 0;       // bit j: fan j fails, read at bit j + 2 of fan_reg
    int pulses = 0;
    int select = -1;

    void write(int word) override {
        words.push_back(word);
        if (word != 0 && (word & ~0x380) == 0) {
            select = word >> 7;
            return;
        }
        if (word == 0 && last_output_ == 0x40) {
            power_off = !power_off;
            ++pulses;
        }
        last_output_ = word;
        output = word & 0xFFFF;
    }
    int read() override { return reg(select); }

    int reg(int n) const {
        if (n == mirror_reg) return ((output & ~0x9C20) << 2) | (power_off ? 2 : 0);
        if (n == fan_reg) return failed_fans << 2;
        if (n == 4)
            return (fan_error ? 1 : 0) | (power_off ? 2 : 0) | (((output >> 5) & 1) << 3) |
                   (((output >> 10) & 1) << 4) | ((supplies & 3) << 5);
        if (n == 5) return (((output >> 11) & 3) << 2) | (((output >> 15) & 1) << 4) | (switch_mode ? 0x20 : 0);
        return 0;
    }

    // The output words written, without the register selects.
    std::vector<int> outputs() const {
        std::vector<int> out;
        for (int w : words) {
            if (w == 0 || (w & ~0x380) != 0) out.push_back(w);
        }
        return out;
    }

private:
    int last_output_ = -1;
};

// The 9705 family: pin (word >> 10) + 16; bit 8 low with bit 9 high latches a
// read, bit 9 low with bit 8 high writes the low byte. Pin 16 is status
// (bit 5 power on, bit j fan j failed); pin 20 bit 4 high then low is a
// power pulse.
class Chip9705 : public Chip {
public:
    std::map<int, int> pins;
    bool power_off = false;
    int failed_fans = 0;
    int pulses = 0;
    int latched = -1;

    void write(int word) override {
        words.push_back(word);
        const int pin = ((word >> 10) & 0xF) + 16;
        switch (word & 0x300) {
        case 0x100:
            latched = pin;
            break;
        case 0x200: {
            const int before = pins[pin];
            pins[pin] = word & 0xFF;
            if (pin == 20 && (before & 0x10) && !(word & 0x10)) {
                power_off = !power_off;
                ++pulses;
            }
            break;
        }
        default:
            break;
        }
    }
    int read() override {
        if (latched == 16) return (power_off ? 0 : 0x20) | failed_fans;
        return pins[latched];
    }
};

// Serves the sockets from a thread of the test process.
class Player {
public:
    explicit Player(kest::appliance::Sandbox &sb) : sb_(sb) {
        if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        thread_ = kest::appliance::start_player([this] { serve(); });
    }
    ~Player() {
        char c = 0;
        (void)!::write(stop_[1], &c, 1);
        thread_.join();
        for (auto &l : listeners_) ::close(l.fd);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    Player(const Player &) = delete;
    Player &operator=(const Player &) = delete;

    // /dev/kestbios answering the unit-support request with `answer`.
    void bios(std::int32_t answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        support_ = answer;
        if (!bios_) {
            add(kest::platform::kBiosDevice, nullptr);
            bios_ = true;
        }
    }
    // A chip behind the GPIO window of host n (its directory must exist).
    template <class C>
    C &chip(int n) {
        auto c = std::make_unique<C>();
        C &ref = *c;
        const std::string path = "/sys/class/scsi_host/host" + std::to_string(n) + "/kest_pm_gpio";
        std::lock_guard<std::mutex> lock(mutex_);
        add(path, c.get());
        chips_.push_back(std::move(c));
        return ref;
    }
    std::mutex &mutex() { return mutex_; }

private:
    struct Listener {
        int fd;
        Chip *chip;  // nullptr: the control device
    };

    void add(const std::string &path, Chip *chip) {
        const std::string view = "/proc/" + std::to_string(sb_.keeper_pid()) + "/root" + sb_.base() + "/root" + path;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        if (fd < 0 || view.size() >= sizeof addr.sun_path) throw std::runtime_error("cannot play " + path);
        std::memcpy(addr.sun_path, view.c_str(), view.size() + 1);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0)
            throw std::runtime_error("cannot play " + path + ": " + std::strerror(errno));
        listeners_.push_back({fd, chip});
        char c = 1;
        (void)!::write(stop_[1], &c, 1);  // wakes the thread to poll the new one
    }

    void serve() {
        for (;;) {
            std::unique_lock<std::mutex> gate(kest::appliance::fork_gate());
            std::vector<struct pollfd> p;
            std::vector<Listener> now;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                now = listeners_;
            }
            p.push_back({stop_[0], POLLIN, 0});
            for (const auto &l : now) p.push_back({l.fd, POLLIN, 0});
            gate.unlock();
            const int ready = ::poll(p.data(), p.size(), -1);
            gate.lock();
            if (ready < 0) continue;
            if (p[0].revents) {
                char c = 0;
                if (::read(stop_[0], &c, 1) == 1 && c == 0) return;
            }
            for (std::size_t i = 0; i < now.size(); ++i) {
                if (!p[i + 1].revents) continue;
                const int conn = ::accept4(now[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (conn < 0) continue;
                if (now[i].chip) {
                    serve_gpio(conn, *now[i].chip);
                } else {
                    serve_bios(conn);
                }
                ::close(conn);
            }
        }
    }

    void serve_bios(int conn) {
        kest::platform::BiosStandInRequest head;
        while (read_full(conn, &head, sizeof head)) {
            std::string record(head.size, '\0');
            if (head.size > 0 && !read_full(conn, record.data(), head.size)) return;
            kest::platform::BiosStandInReply reply{0, 0, head.size};
            if (head.request == kest::platform::kBiosEUnitSupport && head.size == sizeof(std::int32_t)) {
                std::lock_guard<std::mutex> lock(mutex_);
                std::memcpy(record.data(), &support_, sizeof support_);
            } else {
                reply = {-1, ENOTTY, head.size};
            }
            if (!write_full(conn, &reply, sizeof reply) || !write_full(conn, record.data(), record.size())) return;
        }
    }

    void serve_gpio(int conn, Chip &chip) {
        kest::platform::PmGpioStandInRequest head;
        if (!read_full(conn, &head, sizeof head) || head.length > 64) return;
        std::string text(head.length, '\0');
        if (head.length > 0 && !read_full(conn, text.data(), head.length)) return;
        std::string answer;
        kest::platform::PmGpioStandInReply reply{static_cast<std::int32_t>(head.length), 0, 0};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (head.op == kest::platform::kPmGpioWrite) {
                chip.write(static_cast<int>(std::strtol(text.c_str(), nullptr, 16)));
            } else {
                char hex[16];
                std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(chip.read()));
                answer = hex;
                reply = {1, 0, static_cast<std::uint32_t>(answer.size())};
            }
        }
        if (write_full(conn, &reply, sizeof reply)) (void)write_full(conn, answer.data(), answer.size());
    }

    kest::appliance::Sandbox &sb_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Listener> listeners_;
    std::vector<std::unique_ptr<Chip>> chips_;
    std::int32_t support_ = 0;
    bool bios_ = false;
};

// A host's kest_pm_info.
struct HostInfo {
    std::string deviceid = "0x37261095";
    std::string emid = "0";
    std::string unique = "EQ1620";
    std::string devices;
    std::string error = "no";
    std::string sata_host = "1";
    std::string port_no = "0";
    std::string extra;

    std::string text() const {
        std::string t = "vendorid=\"0x1095\"\ndeviceid=\"" + deviceid + "\"\nEMID=\"" + emid + "\"\nUnique=\"" + unique +
                         "\"\nkest_device_list=\"" + devices + "\"\nerror_handle=\"" + error +
                         "\"\ndeepsleep_support=\"yes\"\nsata_host=\"" + sata_host + "\"\nport_no=\"" + port_no +
                         "\"\n";
        return t + extra;
    }
};

inline void write_host(kest::appliance::Sandbox &sb, int n, const HostInfo &info) {
    sb.write("/sys/class/scsi_host/host" + std::to_string(n) + "/kest_pm_info", info.text());
}

}  // namespace kest::ebox::test
