// Recording layers for the engine's tests: each operation notes itself in
// g_calls and fails when g_fail names it.
#pragma once

#include <cstdio>
#include <set>
#include <string>

#include "kestspace.h"

namespace {

// What the recording layers did, and which of their operations fail
// ("create FCACHE"), or make no device ("empty FCACHE").
std::string g_calls;
std::set<std::string> g_fail;
bool g_supported = true;
bool g_allow = true;

template <int Row>
struct Layer {
    static const char *name() { return Row == 0 ? "HA" : Row == 1 ? "SNAPSHOT_ORG" : "FCACHE"; }
    static std::string dev() { return std::string("/dev/mapper/") + (Row == 0 ? "ha" : Row == 1 ? "so" : "fc"); }
    static int note(const std::string &op, const char *device) {
        g_calls += op + " " + name() + " " + (device ? device : "-") + "\n";
        return g_fail.count(op + " " + name()) ? -1 : 0;
    }
    static int make(const std::string &op, const VSPACE_OP_ARGS *a, char *out) {
        if (note(op, a->szDevice) != 0) return -1;
        if (!g_fail.count(std::string("empty ") + name())) std::snprintf(out, KEST_VSPACE_DEVICE_SIZE, "%s", dev().c_str());
        return 0;
    }
    static int create(const VSPACE_OP_ARGS *a, char *out) { return make("create", a, out); }
    static int load(const VSPACE_OP_ARGS *a, char *out) { return make("load", a, out); }
    static int del(const VSPACE_OP_ARGS *a) { return note("delete", a->szDevice); }
    static int unload(const VSPACE_OP_ARGS *a) { return note("unload", a->szDevice); }
    static int resize(const VSPACE_DEVICE_ARGS *a) { return note("resize", a->szDevice); }
    static int can_do(const VSPACE_CAN_DO_ARGS *) { return g_allow; }
    static int supported() { return g_supported; }
};

// Only the snapshot-origin row resizes online, as in the system's table.
#define ROW(i, type, resize)                                                                                        \
    {type,           Layer<i>::name(), Layer<i>::create, Layer<i>::del, Layer<i>::load, Layer<i>::unload, nullptr, \
     resize,         nullptr,          nullptr,          Layer<i>::can_do, Layer<i>::supported, nullptr,           \
     nullptr,        nullptr,          nullptr}
const VSPACE_IMPLEMENT kTable[] = {
    ROW(0, KEST_VSPACE_HA, nullptr),
    ROW(1, KEST_VSPACE_SNAPSHOT_ORG, Layer<1>::resize),
    ROW(2, KEST_VSPACE_FCACHE, nullptr),
    {},
};

}  // namespace
