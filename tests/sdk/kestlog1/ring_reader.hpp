// A reader of event-log ring files written from the file's description
// alone, to check what the writer leaves: the records in ring order, and
// every way the file breaks its own rules as a failure.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace kest::kestlog1_test {

struct Event {
    std::uint16_t level = 0;
    std::uint32_t time = 0;
    std::uint32_t code = 0;
    std::string program, user, s[4];
    std::size_t length = 0;
};

struct Ring {
    std::uint32_t head = 0, tail = 0;
    std::vector<Event> events;  // oldest first
    bool wrapped() const { return tail < head; }
};

inline std::uint32_t le(const std::string &b, std::size_t at, int bytes) {
    if (at + bytes > b.size()) throw std::runtime_error("read past the end at " + std::to_string(at));
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The record at `at`, which must end by `end`.
inline Event event_at(const std::string &b, std::size_t at, std::size_t end) {
    Event e;
    e.length = le(b, at, 2);
    if (e.length < 24 || at + e.length > end) throw std::runtime_error("bad length at " + std::to_string(at));
    e.level = static_cast<std::uint16_t>(le(b, at + 2, 2));
    e.time = le(b, at + 4, 4);
    e.code = le(b, at + 12, 4);
    std::size_t lens[6] = {le(b, at + 8, 2), le(b, at + 10, 2)};
    for (int i = 0; i < 4; ++i) lens[i + 2] = le(b, at + 16 + 2 * i, 2);
    std::size_t p = at + 24;
    std::string *fields[6] = {&e.program, &e.user, &e.s[0], &e.s[1], &e.s[2], &e.s[3]};
    for (int i = 0; i < 6; ++i) {
        if (p + lens[i] > at + e.length) throw std::runtime_error("strings overrun at " + std::to_string(at));
        fields[i]->assign(b, p, lens[i]);
        p += lens[i];
    }
    if (p != at + e.length) throw std::runtime_error("length is not the strings' sum at " + std::to_string(at));
    return e;
}

inline Ring read_ring(const std::string &b) {
    if (b.size() < 16 || b.compare(0, 4, "KEST") != 0 || le(b, 4, 4) != 0) throw std::runtime_error("bad header");
    Ring r;
    r.head = le(b, 8, 4);
    r.tail = le(b, 12, 4);
    if (r.head < 16 || r.tail < 16 || r.head > b.size() || r.tail > b.size())
        throw std::runtime_error("head or tail outside the file");
    std::size_t at = r.head;
    if (r.wrapped()) {
        // To the end marker or the end of the file.
        while (at + 2 <= b.size() && le(b, at, 2) != 0) {
            r.events.push_back(event_at(b, at, b.size()));
            at += r.events.back().length;
        }
        at = 16;
    }
    while (at < r.tail) {
        r.events.push_back(event_at(b, at, r.tail));
        at += r.events.back().length;
    }
    if (at != r.tail) throw std::runtime_error("records do not end at the tail");
    return r;
}

}  // namespace kest::kestlog1_test
