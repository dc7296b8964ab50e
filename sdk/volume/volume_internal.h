// Helpers shared by the volume operations. Not installed.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestvolume.h"

static_assert(sizeof(KEST_VOL_PATH) == 8);
static_assert(sizeof(KEST_VOL_ROOT) == 132);

// This platform's layout of the list node: the fields in their order and
// sizes, the 64-bit sizes and the pointer aligned as the ABI wants.
static_assert(offsetof(KESTVOLINFOLIST, szDevice) == 16);
static_assert(offsetof(KESTVOLINFOLIST, fsInfoValid) == 48);
static_assert(offsetof(KESTVOLINFOLIST, szPath) == 52);
static_assert(offsetof(KESTVOLINFOLIST, ullFree) == 88);
static_assert(offsetof(KESTVOLINFOLIST, ullTotal) == 96);
static_assert(offsetof(KESTVOLINFOLIST, writable) == 104);
static_assert(offsetof(KESTVOLINFOLIST, next) == 112);
static_assert(sizeof(KESTVOLINFOLIST) == 120);

namespace kest::sdk::volume {

struct ListFree {
    void operator()(KESTVOLINFOLIST *p) const { KESTMountVolInfoListFree(p); }
};
// A list owned until it is handed back.
using VolList = std::unique_ptr<KESTVOLINFOLIST, ListFree>;

// A zeroed node, or NULL with 0x0200 (the caller logs).
#define KEST_VOL_NODE_ALLOC() ::kest::sdk::volume::node_alloc_at(KEST_SRC, __LINE__)
inline KESTVOLINFOLIST *node_alloc_at(const char *src, int line) {
    auto *node = static_cast<KESTVOLINFOLIST *>(std::calloc(1, sizeof(KESTVOLINFOLIST)));
    if (!node) KLIBCErrorSetFileLine(KLIB_ERR_OUT_OF_MEMORY, src, line);
    return node;
}

// Copies src into a fixed field, cut to fit.
template <std::size_t N>
void put_field(char (&dst)[N], const char *src) {
    const std::size_t n = ::strnlen(src, N - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Puts node at the head of the owned list.
inline void push_front(VolList &list, KESTVOLINFOLIST *node) {
    node->next = list.release();
    list.reset(node);
}

}  // namespace kest::sdk::volume
