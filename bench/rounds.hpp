// The figures of the plain timed programs, which time our code and its
// baseline in rounds, one of each a round.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kest::bench {

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median of each round's own ratio, ours over the baseline's: a round
// that meets a loaded moment slows both of its sides alike and its ratio
// stays, where two medians may come from rounds far apart. Alternate which
// side goes first, so that neither always follows the other's freeing.
inline double paired_ratio(const std::vector<double> &ours, const std::vector<double> &base) {
    std::vector<double> r;
    for (std::size_t i = 0; i < ours.size() && i < base.size(); ++i)
        if (base[i] > 0) r.push_back(ours[i] / base[i]);
    return median(r);
}

}  // namespace kest::bench
