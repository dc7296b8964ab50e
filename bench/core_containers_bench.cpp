// The string hash and the string list against the standard containers doing
// the same work, at 10, 1 000 and 100 000 items.
#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestcore.h"
#include "ratio_main.hpp"

namespace {

// Configuration-like keys and values: letters, digits and '_', 4 to 20
// bytes, from a fixed seed.
std::vector<std::string> words(std::size_t n, unsigned seed) {
    // The modulus below uses sizeof kChars - 1 so that the terminating NUL is never picked as a
    // character.
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::mt19937 rng(seed);
    std::vector<std::string> v;
    v.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The random part is 4 + (0..16) bytes: a draw of 0 gives 4 bytes, and a draw of 16 gives
        // 20.
        std::string s(4 + rng() % 17, ' ');
        for (char &c : s) c = kChars[rng() % (sizeof kChars - 1)];
        // The index suffix keeps each word unique within one call, so every set adds a new pair
        // rather than overwriting one.
        s += std::to_string(i);  // distinct
        v.push_back(std::move(s));
    }
    return v;
}

struct Data {
    std::vector<std::string> keys, values, probes;
};

// Each size is built once and then reused by every benchmark. References into an unordered_map
// stay valid across rehashes, so a returned reference survives later sizes being added.
const Data &data(std::size_t n) {
    static std::unordered_map<std::size_t, Data> cache;
    auto it = cache.find(n);
    if (it != cache.end()) return it->second;
    // Keys and values use different seeds so they differ. The probes are the same keys, shuffled
    // with a third fixed seed, so lookups do not follow insertion order.
    Data d{words(n, 1), words(n, 2), {}};
    d.probes = d.keys;
    std::shuffle(d.probes.begin(), d.probes.end(), std::mt19937(3));
    return cache.emplace(n, std::move(d)).first->second;
}

KLIB_SZ_HASH *make_hash(const Data &d) {
    // The set call is passed &h, so it can replace the table pointer. The caller must use the
    // returned h, not a copy taken earlier.
    KLIB_SZ_HASH *h = KLIBCSzHashAlloc(0);
    for (std::size_t i = 0; i < d.keys.size(); ++i) KLIBCSzHashSetValue(&h, d.keys[i].c_str(), d.values[i].c_str());
    return h;
}

// Building a table of n pairs.
void kest_hash_set(benchmark::State &st) {
    // range(0) is the item count n, taken from the sizes registered for this benchmark.
    const Data &d = data(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) {
        KLIB_SZ_HASH *h = make_hash(d);
        // DoNotOptimize keeps the built table observable, so the compiler cannot drop the build.
        benchmark::DoNotOptimize(h);
        KLIBCSzHashFree(h);
    }
    // n items are counted per iteration, so the rate is per pair set.
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

void base_hash_set(benchmark::State &st) {
    const Data &d = data(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) {
        // The map is built and destroyed inside the timed loop. This matches the alloc and free on
        // the kest side.
        std::unordered_map<std::string, std::string> m;
        for (std::size_t i = 0; i < d.keys.size(); ++i) m[d.keys[i]] = d.values[i];
        benchmark::DoNotOptimize(m);
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

// Looking every key up once, in shuffled order.
void kest_hash_get(benchmark::State &st) {
    const Data &d = data(static_cast<std::size_t>(st.range(0)));
    // The table is built outside the timed loop, so only the lookups are measured.
    KLIB_SZ_HASH *h = make_hash(d);
    for (auto _ : st)
        for (const std::string &k : d.probes) benchmark::DoNotOptimize(KLIBCSzHashGetValue(h, k.c_str()));
    KLIBCSzHashFree(h);
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

void base_hash_get(benchmark::State &st) {
    const Data &d = data(static_cast<std::size_t>(st.range(0)));
    std::unordered_map<std::string, std::string> m;
    for (std::size_t i = 0; i < d.keys.size(); ++i) m[d.keys[i]] = d.values[i];
    for (auto _ : st)
        for (const std::string &k : d.probes) {
            // Every probe is a stored key, so find never returns end() and it->second is always
            // valid.
            auto it = m.find(k);
            benchmark::DoNotOptimize(it->second.c_str());
        }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

// Appending n strings to a new list.
void kest_list_push(benchmark::State &st) {
    const Data &d = data(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) {
        // The list is allocated and freed each round, like the vector going out of scope on the
        // base side.
        KLIB_SZ_LIST *l = KLIBCSzListAlloc(0);
        for (const std::string &k : d.keys) KLIBCSzListPush(&l, k.c_str());
        benchmark::DoNotOptimize(l);
        KLIBCSzListFree(l);
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

void base_list_push(benchmark::State &st) {
    const Data &d = data(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) {
        std::vector<std::string> v;
        for (const std::string &k : d.keys) v.push_back(k);
        benchmark::DoNotOptimize(v);
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

// Linear search of an unsorted list: 8 present keys per iteration.
constexpr int kFinds = 8;

// Only kFinds lookups run per iteration. Each one scans about half of n, so the items counted are
// finds, not n.
void kest_list_find(benchmark::State &st) {
    const Data &d = data(static_cast<std::size_t>(st.range(0)));
    KLIB_SZ_LIST *l = KLIBCSzListAlloc(0);
    for (const std::string &k : d.keys) KLIBCSzListPush(&l, k.c_str());
    for (auto _ : st)
        for (int i = 0; i < kFinds; ++i)
            benchmark::DoNotOptimize(KLIBCSzListFind(l, d.probes[static_cast<std::size_t>(i) % d.probes.size()].c_str()));
    KLIBCSzListFree(l);
    st.SetItemsProcessed(st.iterations() * kFinds);
}

void base_list_find(benchmark::State &st) {
    const Data &d = data(static_cast<std::size_t>(st.range(0)));
    std::vector<std::string> v(d.keys.begin(), d.keys.end());
    for (auto _ : st)
        for (int i = 0; i < kFinds; ++i)
            benchmark::DoNotOptimize(std::find(v.begin(), v.end(), d.probes[static_cast<std::size_t>(i) % d.probes.size()]));
    st.SetItemsProcessed(st.iterations() * kFinds);
}

// Binary search of a byte-sorted list: every key once.
void kest_list_sorted_find(benchmark::State &st) {
    const Data &d = data(static_cast<std::size_t>(st.range(0)));
    KLIB_SZ_LIST *l = KLIBCSzListAlloc(0);
    // The sort mode is set on the empty list, before any push, so the pushes build the byte-sorted
    // list that the find bisects.
    KLIBCSzListSort(l, KLIB_SZ_LIST_SORT_BYTE);
    for (const std::string &k : d.keys) KLIBCSzListPush(&l, k.c_str());
    for (auto _ : st)
        for (const std::string &k : d.probes) benchmark::DoNotOptimize(KLIBCSzListFind(l, k.c_str()));
    KLIBCSzListFree(l);
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

void base_list_sorted_find(benchmark::State &st) {
    const Data &d = data(static_cast<std::size_t>(st.range(0)));
    std::vector<std::string> v(d.keys.begin(), d.keys.end());
    // std::string compares characters as unsigned bytes, so this is the same byte order as the
    // kest list.
    std::sort(v.begin(), v.end());
    for (auto _ : st)
        for (const std::string &k : d.probes) benchmark::DoNotOptimize(std::lower_bound(v.begin(), v.end(), k));
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

// One insertion into a byte-sorted list of n items, and its removal: the
// bisection and the shift of the items after it.
KLIB_SZ_LIST *sorted_list(const Data &d) {
    KLIB_SZ_LIST *l = KLIBCSzListAlloc(0);
    KLIBCSzListSort(l, KLIB_SZ_LIST_SORT_BYTE);
    for (const std::string &k : d.keys) KLIBCSzListPush(&l, k.c_str());
    return l;
}

void kest_list_sorted_insert(benchmark::State &st) {
    const Data &d = data(static_cast<std::size_t>(st.range(0)));
    KLIB_SZ_LIST *l = sorted_list(d);
    // The block size after the build is the reference for the rebuild test below.
    const int startSize = l->cbSize;
    std::size_t i = 0;
    for (auto _ : st) {
        // The values cycle through a set that is not among the keys. Each iteration inserts a new
        // string at some interior position.
        const std::string &k = d.values[i++ % d.values.size()];
        // The push returns the position it took. Removing that position brings the list back to n
        // items, so each round measures the same size.
        int pos = KLIBCSzListPush(&l, k.c_str());
        KLIBCSzListRemove(l, pos);
        benchmark::DoNotOptimize(l);
        // Removed strings stay in the block and each expansion doubles it:
        // start again before it grows far past the live data.
        if (l->cbSize > 4 * startSize) {
            // The rebuild is excluded from the timing. For example, a list starting at 1000 bytes
            // is rebuilt once cbSize passes 4000.
            st.PauseTiming();
            KLIBCSzListFree(l);
            l = sorted_list(d);
            st.ResumeTiming();
        }
    }
    KLIBCSzListFree(l);
    // One insertion and one removal count as a single item.
    st.SetItemsProcessed(st.iterations());
}

void base_list_sorted_insert(benchmark::State &st) {
    const Data &d = data(static_cast<std::size_t>(st.range(0)));
    std::vector<std::string> v(d.keys.begin(), d.keys.end());
    std::sort(v.begin(), v.end());
    std::size_t i = 0;
    for (auto _ : st) {
        const std::string &k = d.values[i++ % d.values.size()];
        // Inserting at lower_bound keeps v sorted, and erasing the returned iterator restores the
        // original contents. Both steps shift the elements after that position.
        auto it = v.insert(std::lower_bound(v.begin(), v.end(), k), k);
        v.erase(it);
        benchmark::DoNotOptimize(v.data());
    }
    st.SetItemsProcessed(st.iterations());
}

}  // namespace

// Every benchmark runs at 10, 1 000 and 100 000 items.
#define KEST_SIZES Arg(10)->Arg(1000)->Arg(100000)
// Each kest_ benchmark is registered next to its base_ counterpart, with the same sizes and data.
BENCHMARK(kest_hash_set)->KEST_SIZES;
BENCHMARK(base_hash_set)->KEST_SIZES;
BENCHMARK(kest_hash_get)->KEST_SIZES;
BENCHMARK(base_hash_get)->KEST_SIZES;
BENCHMARK(kest_list_push)->KEST_SIZES;
BENCHMARK(base_list_push)->KEST_SIZES;
BENCHMARK(kest_list_find)->KEST_SIZES;
BENCHMARK(base_list_find)->KEST_SIZES;
BENCHMARK(kest_list_sorted_find)->KEST_SIZES;
BENCHMARK(base_list_sorted_find)->KEST_SIZES;
BENCHMARK(kest_list_sorted_insert)->KEST_SIZES;
BENCHMARK(base_list_sorted_insert)->KEST_SIZES;

// Within 2x of the standard containers at 1 000 items; no aim is set for the
// other sizes.
KEST_BENCH_MAIN({"hash_set/1000", 2}, {"hash_get/1000", 2}, {"list_push/1000", 2}, {"list_find/1000", 2},
                {"list_sorted_find/1000", 2}, {"list_sorted_insert/1000", 2})
