// The PPPoE secrets reader: lines of /etc/ppp/pap-secrets (anyone who can
// write the file, or a damaged one) matched against the stored user. The
// first line of the input is the stored USER value, the rest the file.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "service/service_pppoe_internal.h"

using kest::fuzz::check;

namespace svc = kest::sdk::service;

namespace {

bool terminated(const char *f, std::size_t n) { return std::memchr(f, '\0', n) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::size_t nl = text.find('\n');
    // Both come from C strings: neither holds a NUL.
    std::string_view stored = text.substr(0, nl);
    stored = stored.substr(0, stored.find('\0'));
    std::string_view rest = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    while (!rest.empty()) {
        // As the reader gets them: at most 511 bytes at a time.
        std::size_t end = rest.find('\n');
        end = end == std::string_view::npos ? rest.size() : end + 1;
        end = std::min(end, svc::kSecretsLineMax - 1);
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end);
        line = line.substr(0, line.find('\0'));
        KEST_PPPOE_CONF conf;
        std::memset(&conf, 'x', sizeof conf);
        if (!svc::pppoe_secrets_line(line, stored, &conf)) continue;
        check(terminated(conf.user, sizeof conf.user) && terminated(conf.password, sizeof conf.password));
        // Reading only drops quotes and escapes: the password is a
        // subsequence of the line.
        const std::string_view pw(conf.password);
        std::size_t at = 0;
        for (char c : pw) {
            at = line.find(c, at);
            check(at != std::string_view::npos);
            ++at;
        }
    }
    // Whatever the stored user and the rest hold, the words written for
    // them read back as they are (a password as long as its field allows).
    {
        const std::string_view typed_user = stored.substr(0, 255);
        std::string_view typed_pw = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        typed_pw = typed_pw.substr(0, std::min(typed_pw.find_first_of(std::string_view("\n\0", 2)), std::size_t{31}));
        if (typed_user.find_first_of("\r\n") == std::string_view::npos && typed_pw.find('\r') == std::string_view::npos) {
            std::string line;
            svc::pppd_word_append(line, typed_user, true);
            line += "\t*\t";
            svc::pppd_word_append(line, typed_pw, false);
            KEST_PPPOE_CONF conf{};
            check(svc::pppoe_secrets_line(line, svc::pppoe_user_escape(typed_user), &conf));
            check(std::string_view(conf.user) == typed_user);
            check(std::string_view(conf.password) == typed_pw);
        }
    }
    // Escaping and unescaping give a plain user back, cut to its field.
    const std::string_view user = stored.substr(0, stored.find('\\'));
    const std::string escaped = svc::pppoe_user_escape(user);
    check(escaped.size() <= svc::kEscapedUserMax);
    char back[256];
    svc::pppoe_user_unescape(escaped, back, sizeof back);
    // A cut never splits what the field keeps: 255 characters need at most
    // 510 escaped ones.
    check(std::string_view(back) == user.substr(0, sizeof back - 1));
    return 0;
}
