/*
 * Fills in the offset, sample and size that a checksum list records for one file. Block and
 * character devices, FIFOs and empty regular files get fixed values with size 0. A link gets its
 * offset as both offset and sample. Any other file is reopened without following links, checked to
 * be the inode lstat saw, and sampled as the sum of up to four bytes read near the offset.
 * *pOffset is also an input: negative asks for a random offset, otherwise it holds the list's
 * offset field.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <random>

#include "internal.h"
#include "kestfd.hpp"

namespace {

// Any offset in [0, size) will do for a list that asks for a random sample.
int64_t random_offset(int64_t size) {
    // Seeded once, on the first call. If getrandom cannot deliver all eight bytes without
    // blocking, the seed falls back to the time XORed with the pid.
    static std::mt19937_64 engine = [] {
        uint64_t seed = 0;
        if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed))
            seed = static_cast<uint64_t>(std::time(nullptr)) ^ static_cast<uint64_t>(::getpid());
        return std::mt19937_64(seed);
    }();
    // For size 0 the distribution's range would end at -1, so sizes 0 and 1 both give 0.
    if (size <= 1) return 0;
    return std::uniform_int_distribution<int64_t>(0, size - 1)(engine);
}

}  // namespace

extern "C" int KESTCksumSampleGet(const char *szFile, int64_t *pOffset, int64_t *pSample,
                                  int64_t *pSize) noexcept {
    if (!szFile || !pOffset || !pSample || !pSize) return KLIB_ERR_INVALID_ARG;
    struct stat st;
    if (::lstat(szFile, &st) != 0) return KLIB_ERR_STAT_FAILED;

    auto fixed = [&](int64_t offset, int64_t sample) {
        *pSize = 0;
        *pOffset = offset;
        *pSample = sample;
        return 0;
    };
    if (S_ISBLK(st.st_mode)) return fixed(KEST_CKSUM_BLK_OFFSET, KEST_CKSUM_BLK_SAMPLE);
    if (S_ISCHR(st.st_mode)) return fixed(KEST_CKSUM_CHR_OFFSET, KEST_CKSUM_CHR_SAMPLE);
    if (S_ISFIFO(st.st_mode)) return fixed(KEST_CKSUM_FIFO_OFFSET, KEST_CKSUM_FIFO_SAMPLE);
    if (S_ISREG(st.st_mode) && st.st_size == 0) return fixed(0, KEST_CKSUM_EMPTY_SAMPLE);

    const int64_t size = st.st_size;
    const int64_t field = *pOffset;
    // The list's field is the file size plus the offset. For example, field 1500 with size 1000
    // gives offset 500, while field 800 gives -300 and fails.
    int64_t offset = field < 0 ? random_offset(size) : field - size;
    if (offset < 0) return KEST_CKSUM_ERR_OFFSET;
    *pSize = size;

    // No bytes are read from a link. Its size is the lstat size, which is the length of its
    // target.
    if (S_ISLNK(st.st_mode)) {
        *pOffset = offset;
        *pSample = offset;
        return 0;
    }

    // The file lstat saw, not one swapped in since: no link followed, no
    // FIFO waited on.
    kest::updt::UniqueFd fd(::open(szFile, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return KLIB_ERR_OPEN_FAILED;
    struct stat opened;
    if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
        return KLIB_ERR_OPEN_FAILED;
    // Pulls the offset back so that four bytes fit. For example, size 10 and offset 8 becomes 4;
    // size 5 and offset 2 becomes 1; size 3 becomes 0.
    if (offset > size - 4) {
        if (offset > 3) {
            offset -= 4;
        } else if (size > 3) {
            offset = size - 4;
        } else {
            offset = 0;
        }
    }
    if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1))
        return KEST_CKSUM_ERR_SEEK;

    unsigned char bytes[4];
    // A file shorter than four bytes is read whole.
    const std::size_t want = size < 4 ? static_cast<std::size_t>(size) : 4u;
    if (kest::read_all(fd.get(), bytes, want) != static_cast<ssize_t>(want)) return KLIB_ERR_READ_FAILED;

    // Each byte counts as unsigned, so the sample lies between 0 and 1020.
    int64_t sample = 0;
    for (std::size_t i = 0; i < want; ++i) sample += bytes[i];
    *pOffset = offset;
    *pSample = sample;
    return 0;
}
