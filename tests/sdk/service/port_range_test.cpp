// Port-range sets: additions, imports, joins and overlaps against a plain
// set of every port.
#include <gtest/gtest.h>

#include <bitset>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "kestcore.h"
#include "kestservice.h"

namespace {

// Deleter that lets Set release a port-range set through KLIBPortRangeFree.
struct SetFree {
    void operator()(KLIB_PORT_RANGE *s) const { KLIBPortRangeFree(s); }
};
using Set = std::unique_ptr<KLIB_PORT_RANGE, SetFree>;
using Ranges = std::vector<std::pair<int, int>>;
using Bits = std::bitset<65536>;

// EXPECT rather than ASSERT, because a function returning a value cannot use ASSERT. A null set is
// reported and returned anyway.
Set make() {
    Set s(KLIBPortRangeCreate());
    EXPECT_TRUE(s);
    return s;
}

// A negative to means a single port: is_range 0 and to 0, which KLIBPortRangeAdd replaces with
// from. So add(s, 5) stores {5, 5}, while add(s, 10, 20) passes is_range 1.
int add(KLIB_PORT_RANGE *s, int from, int to = -1) {
    KEST_SERVICE_CONF_PORT p{};
    p.is_range = to >= 0;
    p.from = from;
    p.to = to >= 0 ? to : 0;
    return KLIBPortRangeAdd(s, &p);
}

// The set's ranges, checking its invariant on the way.
Ranges ranges(const KLIB_PORT_RANGE *s) {
    Ranges out;
    int n = 0;
    // Walks the linked list from head, counting nodes. is_range must be 1 exactly when the node
    // spans more than one port.
    for (const KEST_SERVICE_CONF_PORT *r = s->head; r; r = r->next, ++n) {
        EXPECT_LE(r->from, r->to);
        EXPECT_EQ(r->is_range, r->from != r->to ? 1 : 0);
        // Disjoint, ascending and never adjacent.
        if (!out.empty()) {
            // A gap of at least one port is required. For example, {10,20} followed by {21,30}
            // fails, because touching ranges must have been merged.
            EXPECT_GT(r->from, out.back().second + 1);
        }
        out.emplace_back(r->from, r->to);
    }
    // The stored count must match the nodes actually walked.
    EXPECT_EQ(s->count, n);
    return out;
}

// Expands the set into one bit per port, for comparison against the bitmap model.
Bits bits(const KLIB_PORT_RANGE *s) {
    Bits b;
    for (auto [from, to] : ranges(s))
        for (int p = from; p <= to; ++p) b.set(static_cast<std::size_t>(p));
    return b;
}

// Import parses comma-separated ports and "a:b" ranges, ignoring blanks and empty items, as the
// ImportJoinAndOverlap cases show.
Set of(const char *text) {
    Set s = make();
    EXPECT_EQ(KLIBPortRangeImport(s.get(), text), 0) << text;
    return s;
}

TEST(PortRange, AdditionsMergeWhatOverlapsOrTouches) {
    Set s = make();
    EXPECT_EQ(ranges(s.get()), Ranges{});
    // Traced: 10-20 then 21-30 touch and become 10-30. Port 5 stays alone, and 6-9 then bridges 5
    // to 10, giving 5-30.
    ASSERT_EQ(add(s.get(), 10, 20), 0);
    ASSERT_EQ(add(s.get(), 21, 30), 0);
    EXPECT_EQ(ranges(s.get()), (Ranges{{10, 30}}));
    ASSERT_EQ(add(s.get(), 5), 0);
    EXPECT_EQ(ranges(s.get()), (Ranges{{5, 5}, {10, 30}}));
    ASSERT_EQ(add(s.get(), 6, 9), 0);
    EXPECT_EQ(ranges(s.get()), (Ranges{{5, 30}}));
    // Swallowing several at once, and the top port.
    ASSERT_EQ(add(s.get(), 40), 0);
    ASSERT_EQ(add(s.get(), 50, 60), 0);
    ASSERT_EQ(add(s.get(), 65535), 0);
    ASSERT_EQ(add(s.get(), 0), 0);
    EXPECT_EQ(ranges(s.get()), (Ranges{{0, 0}, {5, 30}, {40, 40}, {50, 60}, {65535, 65535}}));
    // 31-55 touches 30, swallows 40, and reaches into 50-60, so everything from 5 to 60 becomes
    // one range.
    ASSERT_EQ(add(s.get(), 31, 55), 0);
    EXPECT_EQ(ranges(s.get()), (Ranges{{0, 0}, {5, 60}, {65535, 65535}}));

    // A single port's element gets its to from from.
    KEST_SERVICE_CONF_PORT single{};
    single.from = 7000;
    single.to = 12;
    ASSERT_EQ(KLIBPortRangeAdd(s.get(), &single), 0);
    // Add writes the normalised to back into the caller's element.
    EXPECT_EQ(single.to, 7000);
    // A range given high end first lands in order.
    ASSERT_EQ(add(s.get(), 8010, 8000), 0);
    EXPECT_EQ(ranges(s.get()), (Ranges{{0, 0}, {5, 60}, {7000, 7000}, {8000, 8010}, {65535, 65535}}));

    // The error is cleared first, so 0x0D00 can only come from the null-set call.
    KLIBCErrorSet(0);
    KEST_SERVICE_CONF_PORT p{};
    EXPECT_EQ(KLIBPortRangeAdd(nullptr, &p), -1);
    EXPECT_EQ(KLIBCErrorGet(), 0x0D00);
    EXPECT_EQ(KLIBPortRangeAdd(s.get(), nullptr), -1);
    KLIBPortRangeFree(nullptr);
}

TEST(PortRange, ImportJoinAndOverlap) {
    struct Case {
        const char *text;
        Ranges want;
    } cases[] = {
        {"", {}},
        {" , ,", {}},
        {"80", {{80, 80}}},
        {"443, 80 ,81", {{80, 81}, {443, 443}}},
        {"8010:8000", {{8000, 8010}}},
        {"8000:8010,8005,7999", {{7999, 8010}}},
        {"1:3,5:8", {{1, 3}, {5, 8}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ranges(of(c.text).get()), c.want);
    }
    // An inverted range still collides with a port inside it.
    Set common = make();
    ASSERT_EQ(KLIBPortRangeOverlap(of("8010:8000").get(), of("8005").get(), common.get()), 0);
    EXPECT_EQ(ranges(common.get()), (Ranges{{8005, 8005}}));

    Set out = make();
    ASSERT_EQ(KLIBPortRangeOverlap(of("1:3,5:8").get(), of("2:6").get(), out.get()), 0);
    EXPECT_EQ(ranges(out.get()), (Ranges{{2, 3}, {5, 6}}));
    // Into one of its own inputs.
    Set a = of("1:100");
    // The overlap (50-60 and 99-100) is added to what the output already holds. With a as the
    // output, the result therefore stays 1-100.
    ASSERT_EQ(KLIBPortRangeOverlap(a.get(), of("50:60,99:200").get(), a.get()), 0);
    EXPECT_EQ(ranges(a.get()), (Ranges{{1, 100}}));

    Set dst = of("1:3,10");
    // 1-3, 4-9 and 10 touch in turn, giving 1-10. Joining a set with itself changes nothing.
    ASSERT_EQ(KLIBPortRangeJoin(dst.get(), of("4:9,20").get()), 0);
    EXPECT_EQ(ranges(dst.get()), (Ranges{{1, 10}, {20, 20}}));
    ASSERT_EQ(KLIBPortRangeJoin(dst.get(), dst.get()), 0);
    EXPECT_EQ(ranges(dst.get()), (Ranges{{1, 10}, {20, 20}}));

    EXPECT_EQ(KLIBPortRangeImport(dst.get(), nullptr), -1);
    EXPECT_EQ(KLIBPortRangeJoin(nullptr, dst.get()), -1);
    EXPECT_EQ(KLIBPortRangeOverlap(dst.get(), nullptr, dst.get()), -1);
    EXPECT_STREQ(KESTServicePortForwardRuleConfGet(), "/etc/portforward/rule.conf");
}

// Random additions against a set of every port: the same ports, and an
// overlap that is exactly the ports both hold.
TEST(PortRange, RandomAdditionsMatchAPortBitmap) {
    // A fixed seed makes every round reproducible.
    std::mt19937 rng(20240601);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        Set s[2] = {make(), make()};
        Bits want[2];
        for (int side = 0; side < 2; ++side) {
            const int n = std::uniform_int_distribution<int>(0, 60)(rng);
            for (int i = 0; i < n; ++i) {
                // Mostly short ranges near each other, so that merges happen.
                const int base = std::uniform_int_distribution<int>(0, round % 2 ? 65535 : 400)(rng);
                // Every fifth addition may be up to 3000 ports long, so that it swallows several
                // existing ranges.
                const int len = std::uniform_int_distribution<int>(0, i % 5 == 0 ? 3000 : 12)(rng);
                int from = base, to = std::min(base + len, 65535);
                // Every third range is passed high end first.
                if (i % 3 == 0) std::swap(from, to);
                // A zero-length range uses the single-port form. The set is compared with the
                // model after every addition, so the first bad merge is caught.
                ASSERT_EQ(len == 0 ? add(s[side].get(), from) : add(s[side].get(), from, to), 0);
                for (int p = std::min(from, to); p <= std::max(from, to); ++p) want[side].set(static_cast<std::size_t>(p));
                ASSERT_EQ(bits(s[side].get()), want[side]);
            }
        }
        Set common = make();
        ASSERT_EQ(KLIBPortRangeOverlap(s[0].get(), s[1].get(), common.get()), 0);
        // The overlap is checked before the join, because the join changes s[0].
        EXPECT_EQ(bits(common.get()), want[0] & want[1]);
        ASSERT_EQ(KLIBPortRangeJoin(s[0].get(), s[1].get()), 0);
        EXPECT_EQ(bits(s[0].get()), want[0] | want[1]);
    }
}

}  // namespace
