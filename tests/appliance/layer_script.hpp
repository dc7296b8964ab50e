// What the stand-ins of the closed layer libraries share: each call is noted
// as a line in /tmp/<name>-standin.calls, and a test scripts the answers as
// "key=value" lines in /tmp/<name>-standin.conf.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace kest::appliance {

class LayerScript {
public:
    explicit LayerScript(const char *name)
        : calls_(std::string("/tmp/") + name + "-standin.calls"), conf_(std::string("/tmp/") + name + "-standin.conf") {}

    void note(const std::string &line) const {
        if (FILE *f = std::fopen(calls_.c_str(), "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }

    // The value of the first "key=" line; none without one (or a script).
    std::optional<std::string> answer(const char *key) const {
        FILE *f = std::fopen(conf_.c_str(), "r");
        if (!f) return std::nullopt;
        std::optional<std::string> found;
        const std::size_t n = std::strlen(key);
        char line[1024];
        while (!found && std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, key, n) != 0 || line[n] != '=') continue;
            line[std::strcspn(line, "\n")] = '\0';
            found = line + n + 1;
        }
        std::fclose(f);
        return found;
    }

    std::string answer(const char *key, const std::string &fallback) const {
        return answer(key).value_or(fallback);
    }

    int number(const char *key, int fallback) const {
        const auto v = answer(key);
        return v ? std::atoi(v->c_str()) : fallback;
    }

private:
    std::string calls_;
    std::string conf_;
};

}  // namespace kest::appliance
