// The attribute stream store over streams clients wrote: whatever
// KESTEASOpen accepts can be searched, written and reordered without a
// read or write outside what the stream's own sizes allow, and a write
// leaves a stream that opens again.
//
// Input: the bytes of a stream file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.hpp"
#include "kestcore.h"
#include "kestea.h"

using kest::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const int fd = ::memfd_create("ea_stream", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return 0;
    }
    KEST_EAS *eas = KESTEASOpen(fd, KEST_EAS_LOCK_WRITE);
    if (!eas) {
        ::close(fd);
        return 0;
    }
    const int count = eas->header.attrCount;
    if (count > 0) {
        check(KESTEASSearch(eas, eas->entries[count - 1].name) >= 0);
        // The first entry goes last, its value loaded with the others.
        std::vector<unsigned char> area(eas->header.dataLength + 1u);
        check(KESTEASUpdateEntry(eas, 0, area.data(), eas->header.dataLength, 0) == 0);
        check(eas->header.attrCount == count);
    }
    KESTEASSearch(eas, "com.apple.FinderInfo");
    const int wrote = KESTEASWrite(eas, "fuzz", "value", 5, 3, KEST_EAS_WRITE_OVERWRITE);
    if (count > 0) KESTEASWrite(eas, eas->entries[0].name, "x", 1, 0, KEST_EAS_WRITE_OVERWRITE);
    KESTEASClose(eas);
    if (wrote == 0) {
        KEST_EAS *again = KESTEASOpen(fd, KEST_EAS_LOCK_READ);
        check(again != nullptr);
        check(KESTEASSearch(again, "fuzz") >= 0);
        KESTEASClose(again);
    }
    ::close(fd);
    return 0;
}
