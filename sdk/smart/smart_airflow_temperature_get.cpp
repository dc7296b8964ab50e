// Raw value of attribute 190 of a values page.
#include "smart_internal.h"

extern "C" KLIB_API int SmartAirflowTemperatureGet(const KEST_SMART_VALUES *pValues) noexcept {
    if (pValues == nullptr) return -1;
    for (const auto &a : pValues->attributes) {
        if (a.id == 190) {
            char text[32];
            return static_cast<int>(SmartAttribRawValueParse(text, sizeof text, &a));
        }
    }
    return -1;
}
