// The volume list's pure parts: cutting a path to its volume root, the
// stable sort of the list and which space states read as read-only.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestspace.h"
#include "kestvolume.h"

namespace {

// Each case cuts a path to its first n components. "/volumeUSB1/usbshare/dir/f" with n 2 keeps
// "/volumeUSB1/usbshare" and with n 1 keeps "/volumeUSB1". A trailing slash is dropped
// ("/volume1/" gives "/volume1"), but a doubled slash inside the kept part stays as written. A
// path with fewer than n components, one not starting with "/", and an n of 0 or below all fail.
TEST(VolumePathCut, KeepsTheFirstComponents) {
    struct Case {
        const char *path;
        int n;
        const char *cut;  // nullptr: fails with 0x0D00
    };
    const Case cases[] = {
        {"/volumeUSB1/usbshare/dir/f", 2, "/volumeUSB1/usbshare"},
        {"/volumeUSB1/usbshare/dir/f", 1, "/volumeUSB1"},
        {"/volumeUSB1/usbshare", 2, "/volumeUSB1/usbshare"},
        {"/volume1", 1, "/volume1"},
        {"/volume1/", 1, "/volume1"},
        {"/volume1//share/x", 2, "/volume1//share"},
        {"/volumeUSB1", 2, nullptr},
        {"/volumeUSB1/", 2, nullptr},  // a trailing slash is no component
        {"/", 1, nullptr},
        {"volume1/share", 1, nullptr},
        {"/volume1/share", 0, nullptr},
        {"/volume1/share", -1, nullptr},
    };
    for (const auto &c : cases) {
        // The buffer starts with other text, so the string check on success shows that the call
        // wrote the cut.
        char buf[64] = "untouched";
        // Clearing the error first means a code seen afterwards was set by this call.
        KLIBCErrorSet(0);
        const int rc = KESTVolumePathCut(c.path, c.n, buf, sizeof buf);
        if (c.cut) {
            EXPECT_EQ(rc, 0) << c.path << " " << c.n;
            EXPECT_STREQ(buf, c.cut) << c.path << " " << c.n;
        } else {
            EXPECT_EQ(rc, -1) << c.path << " " << c.n;
            EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG) << c.path << " " << c.n;
        }
    }
}

// "/volume1/share" needs 15 bytes with its terminator. A 9-byte buffer fits the kept "/volume1"
// plus its terminator but is still refused; 15 bytes are enough.
TEST(VolumePathCut, BufferMustHoldTheWholePath) {
    // The check is on the path, not on the part kept.
    char small[9];
    KLIBCErrorSet(0);
    EXPECT_EQ(KESTVolumePathCut("/volume1/share", 1, small, sizeof small), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    char exact[15];
    EXPECT_EQ(KESTVolumePathCut("/volume1/share", 1, exact, sizeof exact), 0);
    EXPECT_STREQ(exact, "/volume1");
    // A null path or a null buffer returns -1; the error code is not checked for these two.
    EXPECT_EQ(KESTVolumePathCut(nullptr, 1, exact, sizeof exact), -1);
    EXPECT_EQ(KESTVolumePathCut("/volume1", 1, nullptr, 0), -1);
}

// A list of nodes with these numbers; each node's device names its place.
KESTVOLINFOLIST *list_of(const std::vector<int> &numbers) {
    // Appending through a pointer to the last next field keeps the input order with no special
    // case for the first node.
    KESTVOLINFOLIST *head = nullptr;
    KESTVOLINFOLIST **tail = &head;
    int place = 0;
    for (int n : numbers) {
        // calloc zeroes the node, so the last node's next is null and ends the list.
        auto *node = static_cast<KESTVOLINFOLIST *>(calloc(1, sizeof(KESTVOLINFOLIST)));
        node->number = n;
        // The device is a letter for the node's input place: {3, 1, 2} builds 3a, 1b, 2c.
        snprintf(node->szDevice, sizeof node->szDevice, "%c", 'a' + place++);
        *tail = node;
        tail = &node->next;
    }
    return head;
}

std::string order(const KESTVOLINFOLIST *list) {
    std::string out;
    // Prints each node as number, then letter, then a space, e.g. "1b 2c 3a ".
    for (; list; list = list->next) out += std::to_string(list->number) + list->szDevice + " ";
    return out;
}

// The letters show stability. Input {2, 1, 2, 1, 0} must become "0e 1b 1d 2a 2c": the two 1s keep
// b before d and the two 2s keep a before c.
TEST(MountVolInfoListSort, AscendingAndStable) {
    struct Case {
        std::vector<int> numbers;
        const char *sorted;
    };
    const Case cases[] = {
        {{}, ""},
        {{4}, "4a "},
        {{3, 1, 2}, "1b 2c 3a "},
        {{1, 2, 3}, "1a 2b 3c "},
        {{5, 4, 3, 2, 1}, "1e 2d 3c 4b 5a "},
        {{2, 1, 2, 1, 0}, "0e 1b 1d 2a 2c "},  // equal numbers keep their order
    };
    for (const auto &c : cases) {
        // The sort returns the new head, which may differ from the old first node. Only that
        // returned list is read and freed.
        KESTVOLINFOLIST *list = KESTMountVolInfoListSort(list_of(c.numbers));
        EXPECT_EQ(order(list), c.sorted);
        KESTMountVolInfoListFree(list);
    }
    // Freeing a null list must return without crashing.
    KESTMountVolInfoListFree(nullptr);
}

// Crashed, VG-abnormal or building spaces read as read-only, alone or combined with degraded.
// Degraded alone, no flags, 16 and -1 read as writable, while a null space reads as read-only.
TEST(SpaceIsReadOnly, CrashedAbnormalOrBuildingSpaces) {
    struct Case {
        int flags;
        int readOnly;
    };
    const Case cases[] = {
        {0, 0},
        {KEST_SPACE_FLAG_DEGRADED, 0},
        {KEST_SPACE_FLAG_CRASHED, 1},
        {KEST_SPACE_FLAG_VG_ABNORMAL, 1},
        {KEST_SPACE_FLAG_BUILDING, 1},
        {KEST_SPACE_FLAG_DEGRADED | KEST_SPACE_FLAG_BUILDING, 1},
        {16, 0},
        {-1, 0},  // a negative word is no set of flags
    };
    // One allocated space is reused for every case; only its flags word changes between checks.
    SPACE_INFO *space = KESTSpaceInfoAlloc();
    for (const auto &c : cases) {
        space->flags = c.flags;
        EXPECT_EQ(KESTSpaceIsReadOnly(space), c.readOnly) << c.flags;
    }
    KESTSpaceInfoFree(space);
    EXPECT_EQ(KESTSpaceIsReadOnly(nullptr), 1);
}

}  // namespace
