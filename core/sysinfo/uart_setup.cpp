#include <termios.h>

#include <cstring>

#include "internal.h"

extern "C" int KLIBCUartSetup(int fd) noexcept {
    KEST_CHECK_ARG(0 <= fd, -1);

    struct termios tio;
    if (::tcgetattr(fd, &tio) != 0) std::memset(&tio, 0, sizeof tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | CREAD | PARENB | CLOCAL | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_lflag = 0;
    // The controller does not answer whether the port took the settings.
    ::tcsetattr(fd, TCSANOW, &tio);
    return 0;
}
