// The cipher's tables: a rotor, its inverse and a reflector drawn from a
// generator keyed by DES crypt() of the built-in key text and salt (build
// settings, the same for every reader and writer of stored passwords).
#include <crypt.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cipher_internal.h"
#include "kestguard.hpp"

#if !defined(KEST_CIPHER_KEY) || !defined(KEST_CIPHER_SALT) || !defined(KEST_CIPHER_SEED) || \
    !defined(KEST_CIPHER_MULTIPLIER) || !defined(KEST_CIPHER_MODULUS)
#error "the KEST_CIPHER_* key material comes from the build"
#endif

namespace kest::sdk::cipher {
namespace {

static_assert(sizeof(KEST_CIPHER_KEY) - 1 == 9, "the key text has 9 characters");
static_assert(sizeof(KEST_CIPHER_SALT) - 1 == 2, "the salt has 2 characters");
static_assert(KEST_CIPHER_MODULUS > 0 && KEST_CIPHER_MODULUS <= INT32_MAX, "the modulus is a positive int32");
static_assert(KEST_CIPHER_MULTIPLIER >= INT32_MIN && KEST_CIPHER_MULTIPLIER <= INT32_MAX &&
                  KEST_CIPHER_SEED >= INT32_MIN && KEST_CIPHER_SEED <= INT32_MAX,
              "the seed and the multiplier are int32");

const char *system_crypt(const char *key, const char *salt) {
    static struct crypt_data data;  // 32 KiB: off the stack; used under the tables' lock
    return ::crypt_r(key, salt, &data);
}

std::atomic<test::CryptFn> g_crypt{nullptr};

// The generator works in 32-bit signed arithmetic that wraps as on the
// appliance; unsigned arithmetic gives the same bits without overflowing.
std::uint32_t u32(std::int32_t v) { return static_cast<std::uint32_t>(v); }
std::int32_t s32(std::uint32_t v) { return static_cast<std::int32_t>(v); }
std::uint32_t key_byte(const char *k, int n) { return u32(static_cast<signed char>(k[n])); }

}  // namespace

CryptTables &tables() {
    static CryptTables t;
    return t;
}

std::mutex &tables_lock() {
    static std::mutex m;
    return m;
}

CipherSettings cipher_settings() {
    return {KEST_CIPHER_KEY, KEST_CIPHER_SALT, KEST_CIPHER_SEED, KEST_CIPHER_MULTIPLIER, KEST_CIPHER_MODULUS};
}

void test::set_crypt(CryptFn fn) { g_crypt.store(fn); }

int tables_build_locked(const char *fn) {
    CryptTables &t = tables();
    std::memset(&t, 0, sizeof t);
    const test::CryptFn hook = g_crypt.load();
    const char *hash = hook ? hook(KEST_CIPHER_KEY, KEST_CIPHER_SALT) : system_crypt(KEST_CIPHER_KEY, KEST_CIPHER_SALT);
    if (!hash || hash[0] == '*') {
        KEST_LOG_BARE(LOG_ERR, "%s " KEST_FN_FMT ": crypt() failed", KEST_SRC, KEST_FN_ARGS(fn));
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    std::snprintf(t.k, sizeof t.k, "%s", hash);

    // The key's last byte is its zero, so this ends at 12 whatever the seed.
    std::uint32_t a = u32(KEST_CIPHER_SEED);
    for (int n = 0; n < kKeyLen; ++n) a = static_cast<std::uint32_t>(n) + a * key_byte(t.k, n);

    for (int x = 0; x < kTable; ++x) t.r[x] = t.w[x] = static_cast<std::uint8_t>(x);

    const std::uint32_t multiplier = u32(KEST_CIPHER_MULTIPLIER);
    const std::int32_t modulus = KEST_CIPHER_MODULUS;
    for (int i = kTable - 1; i >= 0; --i) {
        a = key_byte(t.k, (kTable - 1 - i) % kKeyLen) + a * multiplier;
        const std::int32_t draw = s32(a) % modulus;  // truncating: negative for a negative a
        const int s = (draw & 0xff) % (i + 1);
        const std::uint8_t swap = t.r[i];
        t.r[i] = t.r[s];
        t.r[s] = swap;
        // Entries pair up two at a time, so 0 is taken before i reaches it.
        if (t.f[i] != 0 || i == 0) continue;
        int j = ((draw >> 8) & 0xff) % i;
        while (t.f[j] != 0) j = (j + 1) % i;
        t.f[i] = static_cast<std::uint8_t>(j);
        t.f[j] = static_cast<std::uint8_t>(i);
    }
    for (int x = 0; x < kTable; ++x) t.rinv[t.r[x]] = static_cast<std::uint8_t>(x);
    return 0;
}

}  // namespace kest::sdk::cipher

namespace {
int crypt_tables_init() {
    using namespace kest::sdk::cipher;
    std::lock_guard<std::mutex> hold(tables_lock());
    return tables_build_locked("KESTCryptTablesInit");
}
}  // namespace

extern "C" int KESTCryptTablesInit(void) noexcept { return KEST_GUARDED(-1, crypt_tables_init()); }
