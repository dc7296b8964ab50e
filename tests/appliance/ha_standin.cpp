// The high-availability library as the sandbox's tests play it: every call
// is appended to /tmp/ha-standin.calls, and the answers come from
// /tmp/ha-standin.conf ("init=-1", "create=0", "delete=0", "drbd=<device>",
// "role=2", "log=-1"; drbd absent: the name query fails). The log messages
// are recorded as "<class> <level> <text> <user>". HALogMessageWrite is left
// out on purpose, a library that lacks a symbol, except in the build with
// KEST_HA_STANDIN_LOG_WRITE (the event-log tests'). KEST_HA_STANDIN_NO_INIT
// builds one without HAEnvPathInit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "layer_script.hpp"

namespace {

const kest::appliance::LayerScript script("ha");

void note(const char *what, const char *a = nullptr, const char *b = nullptr) {
    std::string line = what;
    for (const char *p : {a, b})
        if (p) line.append(" ").append(p);
    script.note(line);
}

int number(const char *key, int fallback) { return script.number(key, fallback); }

// The log calls pass the class and level as pointer-sized words.
void note_message(const char *what, void *cls, void *level, void *text, void *user) {
    char words[64];
    std::snprintf(words, sizeof words, "%ld %ld", static_cast<long>(reinterpret_cast<std::intptr_t>(cls)),
                  static_cast<long>(reinterpret_cast<std::intptr_t>(level)));
    char line[1024];
    std::snprintf(line, sizeof line, "%s %s %s", words, text ? static_cast<const char *>(text) : "(null)",
                  user ? static_cast<const char *>(user) : "(null)");
    note(what, line);
}

}  // namespace

extern "C" {

#ifndef KEST_HA_STANDIN_NO_INIT
__attribute__((visibility("default"))) int HAEnvPathInit() {
    note("HAEnvPathInit");
    return number("init", 0);
}
#endif

__attribute__((visibility("default"))) int KESTHASpaceCreate(const char *space, const char *device) {
    note("KESTHASpaceCreate", space, device);
    return number("create", 0);
}

__attribute__((visibility("default"))) int KESTHASpaceDelete(const char *space) {
    note("KESTHASpaceDelete", space);
    return number("delete", 0);
}

__attribute__((visibility("default"))) int KESTDrbdNameGet(const char *space, char *out, int size) {
    note("KESTDrbdNameGet", space);
    const auto dev = script.answer("drbd");
    if (!dev || size <= 0) return -1;
    std::snprintf(out, static_cast<std::size_t>(size), "%s", dev->c_str());
    return 0;
}

__attribute__((visibility("default"))) int HALogMessageSend(void *cls, void *level, void *text, void *user) {
    note_message("HALogMessageSend", cls, level, text, user);
    return number("log", 0);
}

#ifdef KEST_HA_STANDIN_LOG_WRITE
__attribute__((visibility("default"))) int HALogMessageWrite(void *cls, void *level, void *text, void *user) {
    note_message("HALogMessageWrite", cls, level, text, user);
    return number("write", 0);
}
#endif

__attribute__((visibility("default"))) int HANodeRoleGet() {
    note("HANodeRoleGet");
    return number("role", 0);
}
}
