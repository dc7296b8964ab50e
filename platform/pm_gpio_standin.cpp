// Stand-in for the port-multiplier GPIO window: a unix stream socket at its
// path is played by a test, one connection per write or read; any other file
// is written, and left to its caller to read, as the appliance's is.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "kestplatform/pm_gpio_file.hpp"
#include "kestplatform/standin_socket.hpp"
#include "platform/pm_gpio.h"

namespace kest::platform {

namespace {

using standin::recv_all;
using standin::send_all;

bool is_socket(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

// One exchange with the player; the answer's bytes (cut to size - 1) go to
// out when it is given.
int exchange(const char *path, std::uint32_t op, const char *text, std::size_t length, char *out,
             std::size_t size) {
    const int fd = standin::connect_player(path);
    if (fd < 0) return -1;
    int result = -1;
    int err = EIO;
    PmGpioStandInReply reply{};
    const PmGpioStandInRequest head{op, static_cast<std::uint32_t>(length)};
    if (send_all(fd, &head, sizeof head) && (length == 0 || send_all(fd, text, length)) &&
        recv_all(fd, &reply, sizeof reply) && reply.length < 4096) {
        std::string answer(reply.length, '\0');
        if (reply.length == 0 || recv_all(fd, answer.data(), answer.size())) {
            if (out && size > 0) {
                const std::size_t len = answer.size() < size - 1 ? answer.size() : size - 1;
                std::memcpy(out, answer.data(), len);
                out[len] = '\0';
            }
            result = reply.result;
            err = reply.error;
        }
    }
    ::close(fd);
    errno = err;
    return result < 0 ? -1 : result;
}

}  // namespace

int pm_gpio_write(const char *path, const char *text, std::size_t length) noexcept {
    if (is_socket(path)) {
        try {
            return exchange(path, kPmGpioWrite, text, length, nullptr, 0);
        } catch (...) {
            errno = ENOMEM;
            return -1;
        }
    }
    return pm_gpio_file::write(path, text, length);
}

int pm_gpio_read(const char *path, char *out, std::size_t size) noexcept {
    if (is_socket(path)) {
        try {
            return exchange(path, kPmGpioRead, nullptr, 0, out, size);
        } catch (...) {
            errno = ENOMEM;
            return -1;
        }
    }
    return kPmGpioFile;
}

}  // namespace kest::platform
