// Temperature of a disk in degrees C.
#include <fcntl.h>

#include "disk_internal.h"
#include "kestfd.hpp"
#include "kestmem.hpp"
#include "kestdiag.hpp"
#include "kestsmart.h"

// A disk that is not running gives -1 before any device access. Transport type 2 reads the SAS
// temperature page. Other types read SMART values, falling back to the airflow reading when the
// main temperature is -1.
extern "C" KLIB_API int KESTDiskTemperatureGet(const char *szDevPath) noexcept {
    if (szDevPath == nullptr || KESTDiskIsRunning(szDevPath) == 0) return -1;

    int temperature = -1;
    if (KESTDiskTransportTypeGet(szDevPath) == 2) {
        kest::UniqueFd fd(::open(szDevPath, O_RDONLY | O_NONBLOCK));
        if (!fd) {
            KEST_LOG_ERR("open %s failed.", szDevPath);
            return -1;
        }
        unsigned char page[KEST_SMART_PAGE_SIZE] = {};
        if (sas_command_interface(fd.get(), KEST_SMART_SAS_TEMPERATURE, reinterpret_cast<char *>(page)) != 0) {
            KEST_LOG_ERR("sas_command_interface get temp failed.");
            return -1;
        }
        // The reading is one unsigned byte of the page, so it lies in 0 to 255 before the cap
        // below.
        temperature = page[9];
    } else {
        KEST_SMART_VALUES values{};
        if (SmartDataRead(szDevPath, &values, nullptr) != 0) {
            KEST_LOG_ERR("read value %s fail", szDevPath);
            return -1;
        }
        // SmartTemperatureGet returning -1 is treated as "no reading", not as a failure.
        temperature = SmartTemperatureGet(&values);
        if (temperature == -1) temperature = SmartAirflowTemperatureGet(&values);
    }
    // Readings above 200 are sensor noise.
    return temperature > 200 ? 0 : temperature;
}
