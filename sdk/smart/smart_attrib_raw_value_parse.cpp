// The raw value of one attribute.
#include <cstdio>

#include "kestdiag.hpp"
#include "smart_internal.h"

extern "C" KLIB_API long long SmartAttribRawValueParse(char *szText, int cbText,
                                                       const KEST_SMART_ATTRIBUTE *pAttr) noexcept {
    if (szText == nullptr || cbText <= 0 || pAttr == nullptr) {
        KEST_LOG_ERR("Invalid input !");
        return -1;
    }
    // Temperatures keep only their current reading in the first raw byte.
    if (pAttr->id == 190 || pAttr->id == 194) {
        std::snprintf(szText, static_cast<size_t>(cbText), "%d", pAttr->raw[0]);
        return pAttr->raw[0];
    }
    long long value = 0;
    for (int i = 5; i >= 0; --i) value = (value << 8) | pAttr->raw[i];
    std::snprintf(szText, static_cast<size_t>(cbText), "%lld", value);
    return value;
}
