// The readers of account lines from outside: a domain or LDAP list line
// (the domain tools' output), a controller list (smb.conf, kdc_ip), and the
// field splitters KESTUserDBGet takes a stored passwd, shadow or
// kestuser.conf line apart with. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "domain/domain_list_internal.h"
#include "user/user_internal.h"

using kest::fuzz::check;
using kest::fuzz::within;

namespace usr = kest::sdk::user;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 6) {
    case 0:
        if (auto name = usr::list_entry_name(text)) {
            check(text.substr(0, name->size()) == *name && text[name->size()] == ':');
            check(text.find(':', name->size() + 1) == std::string_view::npos);
        } else {
            check(text.find(':') == std::string_view::npos);
        }
        break;
    case 1:
        // Entries are pieces of the list, one word each: no separator, port,
        // line end or wildcard survives.
        for (const std::string &e : kest::sdk::domain::server_entries(text)) {
            check(!e.empty() && within(e, text));
            check(e.find_first_of(",:*\r\n") == std::string::npos);
        }
        break;
    case 2:
        if (auto f = usr::passwd_fields(text)) {
            const std::string joined = std::string(f->name) + ":" + std::string(f->password) + ":" +
                                       std::string(f->uid) + ":" + std::string(f->gid) + ":" +
                                       std::string(f->gecos) + ":" + std::string(f->home) + ":" +
                                       std::string(f->shell);
            check(joined == text);
        } else {
            check(usr::split_fields(text).size() != 7);
        }
        break;
    case 3:
        if (auto f = usr::shadow_fields(text)) check(within(f->name, text) && within(f->hash, text));
        else check(usr::split_fields(text).size() != 9);
        break;
    case 4:
        if (auto m = usr::misc_fields(text)) check(within(m->extra, text));
        else check(text.find(':') == std::string_view::npos);
        break;
    default:
        if (auto id = usr::next_id_marker(text, "_@UID__INDEX@_")) check(*id >= 0);
        (void)usr::decimal_field(text);
        break;
    }
    return 0;
}
