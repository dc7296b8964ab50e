// The high-availability library as the sandbox's tests play it: every call
// is appended to /tmp/ha-standin.calls, and the answers come from
// /tmp/ha-standin.conf ("init=-1", "create=0", "delete=0", "drbd=<device>",
// "role=2", "log=-1"; drbd absent: the name query fails). The log messages
// are recorded as "<class> <level> <text> <user>". HALogMessageWrite is left
// out on purpose, a library that lacks a symbol, except in the build with
// KEST_HA_STANDIN_LOG_WRITE (the event-log tests').
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void note(const char *what, const char *a = nullptr, const char *b = nullptr) {
    FILE *f = std::fopen("/tmp/ha-standin.calls", "a");
    if (!f) return;
    std::fprintf(f, "%s%s%s%s%s\n", what, a ? " " : "", a ? a : "", b ? " " : "", b ? b : "");
    std::fclose(f);
}

// The value of key in the script, or nullptr.
const char *answer(const char *key, char *buf, std::size_t size) {
    FILE *f = std::fopen("/tmp/ha-standin.conf", "r");
    if (!f) return nullptr;
    const char *found = nullptr;
    char line[256];
    const std::size_t n = std::strlen(key);
    while (!found && std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, key, n) != 0 || line[n] != '=') continue;
        line[std::strcspn(line, "\n")] = '\0';
        std::snprintf(buf, size, "%s", line + n + 1);
        found = buf;
    }
    std::fclose(f);
    return found;
}

int number(const char *key, int fallback) {
    char buf[64];
    const char *v = answer(key, buf, sizeof buf);
    return v ? std::atoi(v) : fallback;
}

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

__attribute__((visibility("default"))) int HAEnvPathInit() {
    note("HAEnvPathInit");
    return number("init", 0);
}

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
    char buf[128];
    const char *dev = answer("drbd", buf, sizeof buf);
    if (!dev || size <= 0) return -1;
    std::snprintf(out, static_cast<std::size_t>(size), "%s", dev);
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
