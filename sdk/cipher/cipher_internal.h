// What the cipher's operations share: the process-wide tables, the lock that
// guards them and the hook tests use in place of the C library's crypt().
// Not installed.
#pragma once

#include <cstdint>
#include <mutex>

#include "kestcipher.h"
#include "kestcore.h"
#include "kestdiag.hpp"

namespace kest::sdk::cipher {

inline constexpr int kTable = 256;
inline constexpr int kKeyLen = 13;  // 12 characters of crypt()'s result and a zero

struct CryptTables {
    std::uint8_t r[kTable];     // the rotor: a permutation of the byte values
    std::uint8_t rinv[kTable];  // its inverse
    std::uint8_t f[kTable];     // the reflector: 128 disjoint pairs
    std::uint8_t w[kTable];     // work table, the identity once built
    char k[kKeyLen];            // the key bytes
};

// The tables every operation uses, and the lock held while they are built
// and read.
CryptTables &tables();
std::mutex &tables_lock();

// Builds tables() from the built-in key; the caller holds tables_lock().
// 0, or -1 with the code set and logged under `fn`.
int tables_build_locked(const char *fn);

// The built-in key material (build settings).
struct CipherSettings {
    const char *key;
    const char *salt;
    long seed;
    long multiplier;
    long modulus;
};
CipherSettings cipher_settings();

namespace test {
// Replaces the C library's crypt() when deriving the key (nullptr: back to
// crypt()).
using CryptFn = const char *(*)(const char *key, const char *salt);
void set_crypt(CryptFn fn);
}  // namespace test

}  // namespace kest::sdk::cipher
