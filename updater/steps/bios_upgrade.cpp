/*
 * Decides whether to stage a new BIOS image and, if so, stages it through UPDTBiosRomStage.
 * Revision r2 needs its own image and returns -1 without it. A missing image, build number or
 * model returns 0, an up-to-date BIOS returns 1, and otherwise the staging result is returned.
 */
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "kesthw.h"

namespace {

constexpr char kVersionFile[] = "/etc.defaults/VERSION";

struct ModelPrefix {
    const char *text;
    std::size_t len;
};

// Rack models whose BIOS the first rule leaves alone.
constexpr ModelPrefix kRackModels[] = {
    {"QM410+", 6},
    {"QM410rp+", 8},
    {"QM2740+", 7},
    {"QM2740rp+", 9},
};
constexpr ModelPrefix kSecondRuleModel = {"QT1590+", 7};

// Compares only the prefix length, so model names with a suffix still match.
bool starts_with(const char *model, const ModelPrefix &p) { return std::strncmp(model, p.text, p.len) == 0; }

bool is_rack_model(const char *model) {
    for (const ModelPrefix &p : kRackModels)
        if (starts_with(model, p)) return true;
    return false;
}

}  // namespace

extern "C" int UPDTBiosUpgrade(void) noexcept {
    const char *image = UPDT_BIOS_ROM_FILE;
    // Holds up to three characters plus the terminator, enough for "r2". A failed read leaves it
    // empty, which selects the default image.
    char revision[4] = {};
    if (KESTExternalHWRevisionGet(revision, sizeof revision) != 0) {
        KEST_LOG_ERR("find no hw revision file, assuming the first revision.");
        revision[0] = '\0';
    }
    if (std::strcmp(revision, "r2") == 0) {
        if (::access(UPDT_BIOS_ROM_R2_FILE, F_OK) != 0) {
            KEST_LOG_ERR("BIOS upgrade needed file is not exist");
            return -1;
        }
        image = UPDT_BIOS_ROM_R2_FILE;
    }
    if (::access(image, F_OK) != 0) {
        KEST_LOG_ERR("Bios upgrade needed file does not existed");
        return 0;
    }

    char build[16] = {};
    if (KLIBCFileGetKeyValue(kVersionFile, "buildnumber", build, sizeof build, 0) <= 0) {
        KEST_LOG_ERR("Failed to get build number");
        return 0;
    }
    char model[32] = {};
    if (KESTExternalHWVersionGet(model, sizeof model) != 0) {
        KEST_LOG_ERR("Failed to get HW version");
        return 0;
    }
    const long installed = std::strtol(build, nullptr, 10);
    // Stages for builds up to 2655 on non-rack models, or up to 3201 on QT1590+ models. Build 3000
    // stages on QT1590+ but not on other non-rack models.
    if ((installed <= 2655 && !is_rack_model(model)) ||
        (installed <= 3201 && starts_with(model, kSecondRuleModel))) {
        const int staged = UPDTBiosRomStage(image, revision);
        KEST_LOG_ERR("BIOS upgrade finished!");
        return staged;
    }
    KEST_LOG_ERR("BIOS is up to date");
    KEST_LOG_ERR("BIOS upgrade finished!");
    return 1;
}
