// Raw value of attribute 194 of a values page.
#include "smart_internal.h"

extern "C" KLIB_API int SmartTemperatureGet(const KEST_SMART_VALUES *pValues) noexcept {
    if (pValues == nullptr) return -1;
    for (const auto &a : pValues->attributes) {
        if (a.id == 194) {
            char text[32];
            return static_cast<int>(SmartAttribRawValueParse(text, sizeof text, &a));
        }
    }
    return -1;
}
