/*
 * Looks up an event's text for a three-letter language in that language's events file and fills in
 * its @1..@4 placeholders, returning a string allocated with mem_alloc. The section is the code
 * with its low 20 bits cleared and the key is the whole code, both in upper-case hex. A
 * mutex-guarded, process-wide cache holds every key of each section read, so the file is read only
 * when a key is absent. text_cache_clear empties that cache for tests.
 */
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "kestguard.hpp"
#include "kestlog1_internal.h"
#include "kestmem.hpp"

namespace {

// Every text read so far, by language and key; a key the file lacks is kept
// empty so that the file is not read again for it.
struct TextCache {
    std::mutex mutex;
    std::map<std::string, std::map<std::string, std::string>> texts;
};

TextCache &cache() {
    static TextCache c;
    return c;
}

bool is_language(const char *lang) {
    // Only three lowercase ASCII letters pass, so the name cannot carry a slash or a dot into the
    // path.
    if (std::strlen(lang) != 3) return false;
    for (int i = 0; i < 3; ++i)
        if (lang[i] < 'a' || lang[i] > 'z') return false;
    return true;
}

// The section's keys into the language's cache; false when it has none.
bool read_section(const std::string &file, const char *section, std::map<std::string, std::string> &into) {
    KLIB_SZ_HASH *hash = KLIBCSzHashAlloc(2048);
    if (!hash) throw std::bad_alloc();
    const int n = KLIBCFileGetSection(file.c_str(), section, &hash);
    if (n >= 1) {
        for (int i = 0; i < hash->nBuckets; ++i)
            if (const char *key = hash->slots[i].key) into.emplace(key, hash->slots[i].value ? hash->slots[i].value : "");
    }
    KLIBCSzHashFree(hash);
    return n >= 1;
}

char *event_text_get(std::uint32_t code, const char *lang, const char *s1, const char *s2, const char *s3,
                     const char *s4) {
    KEST_CHECK_PTR(lang, nullptr);
    // The language names a directory.
    KEST_CHECK_ARG(is_language(lang), nullptr);
    const std::string file = std::string(KEST_LOG_TEXT_DIR) + lang + "/events";
    char section[16], key[16];
    // For example, code 0x1A2B3C4D gives section 1A200000 and key 1A2B3C4D.
    std::snprintf(section, sizeof section, "%lX", static_cast<unsigned long>(code & 0xfff00000u));
    std::snprintf(key, sizeof key, "%lX", static_cast<unsigned long>(code));

    std::string text;
    {
        TextCache &c = cache();
        std::lock_guard<std::mutex> lock(c.mutex);
        auto &texts = c.texts[lang];
        auto it = texts.find(key);
        if (it == texts.end()) {
            // The whole section goes into the cache, so other codes that share those top bits are
            // then found without reading the file again.
            if (!read_section(file, section, texts)) {
                KEST_LOG_BARE(LOG_ERR, "section %s not found in %s", section, file.c_str());
                KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
                return nullptr;
            }
            it = texts.find(key);
            if (it == texts.end()) {
                // Remembered as empty, so a later call for this code fails without reading the
                // section again.
                texts.emplace(key, "");
                KEST_LOG_BARE(LOG_ERR, "event %s not found in %s", key, file.c_str());
                KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
                return nullptr;
            }
        }
        // Copied out so the expansion and allocation happen after the lock is released.
        text = it->second;
    }
    // An empty text, whether from the file or from a remembered miss, is reported as not found.
    if (text.empty()) {
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return nullptr;
    }
    const char *const args[4] = {s1, s2, s3, s4};
    const std::string out = kest::sdk::kestlog1::expand_text(text, args);
    char *buf = static_cast<char *>(kest::core::mem_alloc(out.size() + 1));
    if (!buf) throw std::bad_alloc();
    std::memcpy(buf, out.c_str(), out.size() + 1);
    return buf;
}

}  // namespace

namespace kest::sdk::kestlog1::test {
void text_cache_clear() {
    std::lock_guard<std::mutex> lock(cache().mutex);
    cache().texts.clear();
}
}  // namespace kest::sdk::kestlog1::test

extern "C" char *KESTLogEventTextGet(uint32_t code, const char *szLanguage, const char *s1, const char *s2,
                                     const char *s3, const char *s4) noexcept {
    return KEST_GUARDED(nullptr, event_text_get(code, szLanguage, s1, s2, s3, s4));
}
