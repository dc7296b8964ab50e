// The value scrambler: the rotor machine of the Seventh Edition crypt(1)
// command, keyed once per process from DES crypt() of the built-in key text
// and salt (build settings, the same for every reader and writer).
#include <crypt.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEST_BDB_VBMI 1
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "bdb/bdb_internal.h"

#ifndef KEST_BDB_SCRAMBLE_KEY
#error "KEST_BDB_SCRAMBLE_KEY, KEST_BDB_SCRAMBLE_SALT and KEST_BDB_SCRAMBLE_SEED come from the build"
#endif

namespace kest::core {
namespace {

constexpr int kRotor = 256;

struct Rotors {
    bool ok = false;
    std::uint8_t t1[kRotor]{};  // the rotor
    std::uint8_t t2[kRotor]{};  // its inverse
    std::uint8_t t3[kRotor]{};  // the reflector: pairs the byte values
    std::uint8_t pass0[kRotor]{};  // pass() of outer counter 0, the common case
};

// The whole way through the machine for a byte that enters the rotor at y
// while the outer counter is n2: t2[t3[t1[y] + n2] - n2], all modulo 256.
// The outer counter stays the same for 256 bytes in a row, so with this
// table at hand the machine is one look-up a byte.
void pass(const Rotors &r, unsigned n2, std::uint8_t *out) {
    for (unsigned y = 0; y < kRotor; ++y) out[y] = r.t2[(r.t3[(r.t1[y] + n2) & 0xff] - n2) & 0xff];
}

// crypt(1)'s setup, with its arithmetic kept 32-bit as on the appliance so
// that both build the same tables.
Rotors build_rotors() {
    Rotors r;
    static struct crypt_data data;  // 32 KiB: kept off the stack, used once
    const char *hash = ::crypt_r(KEST_BDB_SCRAMBLE_KEY, KEST_BDB_SCRAMBLE_SALT, &data);
    if (!hash || hash[0] == '*' || std::strlen(hash) < 12) {
        KEST_LOG_ERR("crypt() failed, the database scrambler cannot be set up");
        return r;
    }
    signed char buf[13];
    std::memcpy(buf, hash, 12);
    buf[12] = '\0';

    // With the 13th byte a NUL the accumulated seed ends as 12 whatever it
    // started as; the setting stays so that the setup reads as crypt(1)'s.
    std::uint32_t seed = static_cast<std::uint32_t>(KEST_BDB_SCRAMBLE_SEED);
    for (int i = 0; i < 13; ++i) seed = seed * static_cast<std::uint32_t>(buf[i]) + static_cast<std::uint32_t>(i);
    for (int i = 0; i < kRotor; ++i) {
        r.t1[i] = static_cast<std::uint8_t>(i);
        r.t3[i] = 0;
    }
    for (int i = 0; i < kRotor; ++i) {
        seed = 5 * seed + static_cast<std::uint32_t>(buf[i % 13]);
        // A signed 32-bit remainder, then taken as unsigned, as the original does.
        auto random = static_cast<std::uint32_t>(static_cast<std::int32_t>(seed) % 65521);
        const int k = kRotor - 1 - i;
        int ic = static_cast<int>((random & 0xff) % static_cast<std::uint32_t>(k + 1));
        random >>= 8;
        const std::uint8_t temp = r.t1[k];
        r.t1[k] = r.t1[ic];
        r.t1[ic] = temp;
        if (r.t3[k] != 0 || k == 0) continue;
        ic = static_cast<int>((random & 0xff) % static_cast<std::uint32_t>(k));
        while (r.t3[ic] != 0) ic = (ic + 1) % k;
        r.t3[k] = static_cast<std::uint8_t>(ic);
        r.t3[ic] = static_cast<std::uint8_t>(k);
    }
    for (int i = 0; i < kRotor; ++i) r.t2[r.t1[i]] = static_cast<std::uint8_t>(i);
    pass(r, 0, r.pass0);
    r.ok = true;
    return r;
}

// One run of up to 256 bytes through a pass() table: byte i enters the
// rotor at (in[i] + i) and leaves less i.
void run_portable(const std::uint8_t *t, const std::uint8_t *src, std::uint8_t *dst, std::size_t n) {
    for (std::size_t n1 = 0; n1 < n; ++n1) dst[n1] = static_cast<std::uint8_t>(t[(src[n1] + n1) & 0xff] - n1);
}

#ifdef KEST_BDB_VBMI
// The same, 64 bytes a step, where the processor can look bytes up in a
// 256-byte table held in four registers.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void run_vbmi(const std::uint8_t *t,
                                                                     const std::uint8_t *src,
                                                                     std::uint8_t *dst, std::size_t n) {
    const __m512i q0 = _mm512_loadu_si512(t);
    const __m512i q1 = _mm512_loadu_si512(t + 64);
    const __m512i q2 = _mm512_loadu_si512(t + 128);
    const __m512i q3 = _mm512_loadu_si512(t + 192);
    alignas(64) std::uint8_t ramp[64];
    for (int i = 0; i < 64; ++i) ramp[i] = static_cast<std::uint8_t>(i);
    __m512i n1 = _mm512_load_si512(ramp);
    const __m512i step = _mm512_set1_epi8(64);
    for (std::size_t i = 0; i < n; i += 64) {
        const __mmask64 m = n - i >= 64 ? ~__mmask64{0} : (__mmask64{1} << (n - i)) - 1;
        const __m512i idx = _mm512_add_epi8(_mm512_maskz_loadu_epi8(m, src + i), n1);
        const __m512i low = _mm512_permutex2var_epi8(q0, idx, q1);
        const __m512i high = _mm512_permutex2var_epi8(q2, idx, q3);
        const __m512i out = _mm512_mask_blend_epi8(_mm512_movepi8_mask(idx), low, high);
        _mm512_mask_storeu_epi8(dst + i, m, _mm512_sub_epi8(out, n1));
        n1 = _mm512_add_epi8(n1, step);
    }
}
#endif

using RunFn = void (*)(const std::uint8_t *, const std::uint8_t *, std::uint8_t *, std::size_t);

std::atomic<RunFn> g_run{nullptr};

RunFn run_fn() {
    RunFn fn = g_run.load(std::memory_order_relaxed);
    if (!fn) {
        fn = run_portable;
#ifdef KEST_BDB_VBMI
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vbmi"))
            fn = run_vbmi;
#endif
        g_run.store(fn, std::memory_order_relaxed);
    }
    return fn;
}

const Rotors &rotors() {
    static const Rotors r = build_rotors();
    return r;
}

}  // namespace

void test::bdb_scrambler_portable(bool on) { g_run.store(on ? run_portable : nullptr); }

BdbScramblerSettings bdb_scrambler_settings() {
    return {KEST_BDB_SCRAMBLE_KEY, KEST_BDB_SCRAMBLE_SALT, KEST_BDB_SCRAMBLE_SEED};
}

int KLIBCBdbDbtEncode(const void *in, std::size_t cbIn, void *out, std::size_t cbOut) {
    if (cbOut < cbIn) {
        KEST_LOG_ERR("iLen is not enough!!");
        return -1;
    }
    const Rotors &r = rotors();
    if (!r.ok) return -1;
    auto *dst = static_cast<std::uint8_t *>(out);
    const auto *src = static_cast<const std::uint8_t *>(in);
    // Every byte below cbIn is written; only the rest needs zeroing.
    std::memset(dst + cbIn, 0, cbOut - cbIn);
    // The inner counter is the position within each run of 256 bytes, the
    // outer one counts the runs (modulo 256).
    const RunFn run = run_fn();
    std::uint8_t table[kRotor];
    for (std::size_t start = 0; start < cbIn; start += kRotor) {
        const unsigned n2 = static_cast<unsigned>(start / kRotor) & 0xff;
        const std::uint8_t *t = r.pass0;
        if (n2 != 0) {
            pass(r, n2, table);
            t = table;
        }
        run(t, src + start, dst + start, std::min<std::size_t>(kRotor, cbIn - start));
    }
    return 0;
}

}  // namespace kest::core
