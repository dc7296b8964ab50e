/*
 * Helpers for encryption requests: reading and writing fixed-width fields, the name check that
 * every action makes, and running a tool with its standard streams on /dev/null.
 */
#include <cstring>

#include "share_enc_base.h"

namespace kest::sdk::share::enc {

std::optional<std::string> field(const char *f, std::size_t width) {
    const std::size_t n = ::strnlen(f, width);
    // strnlen reaching width means no NUL inside the field, as with 8 letters in an 8-byte field.
    if (n == width) return std::nullopt;
    return std::string(f, n);
}

bool set_field(char *f, std::size_t width, std::string_view v) {
    // The value must leave room for the NUL: 7 characters fit an 8-byte field, 8 do not.
    if (v.size() >= width) {
        f[0] = '\0';
        return false;
    }
    std::memcpy(f, v.data(), v.size());
    f[v.size()] = '\0';
    return true;
}

std::optional<std::string> request_name(const KEST_SHARE_ENC_INFO &info) {
    auto name = field(info.szName, sizeof info.szName);
    if (!name || name->empty()) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return std::nullopt;
    }
    // The name becomes a file name in the key directory and in /tmp.
    if (!BlKLIBIsShareName(name->c_str()) || *name == "." || *name == "..") {
        KEST_LOG_ERR("Bad BlKLIBIsShareName with %s", name->c_str());
        KEST_SET_ERROR(KEST_SHARE_ERR_BAD_NAME);
        return std::nullopt;
    }
    return name;
}

kest::Result run_plain(const std::vector<std::string> &argv) {
    kest::Options o;
    o.input = kest::Input::DevNull;
    o.output = kest::Output::DevNull;
    o.errors = kest::Errors::DevNull;
    o.close_other_fds = true;
    return kest::run(kest::Argv{argv}, o);
}

}  // namespace kest::sdk::share::enc
