// Owners of the core's objects for the C++ code that uses them: each is
// freed with the core's own call when its owner goes out of scope. Private
// to the project; never installed.
#pragma once

#include <memory>

#include "kestcore/hash.h"
#include "kestcore/list.h"
#include "kestcore/str.h"

namespace kest {

namespace detail {
struct HashFree {
    void operator()(KLIB_SZ_HASH *h) const noexcept { KLIBCSzHashFree(h); }
};
struct ListFree {
    void operator()(KLIB_SZ_LIST *l) const noexcept { KLIBCSzListFree(l); }
};
struct StrFree {
    void operator()(char *s) const noexcept { KLIBCStrFree(s); }
};
}  // namespace detail

// A string hash from KLIBCSzHashAlloc or any call that makes one.
using HashPtr = std::unique_ptr<KLIB_SZ_HASH, detail::HashFree>;
// A string list from KLIBCSzListAlloc or any call that makes one.
using ListPtr = std::unique_ptr<KLIB_SZ_LIST, detail::ListFree>;
// A string to be freed with KLIBCStrFree (KLIBCStrGet's and the like).
using StrPtr = std::unique_ptr<char, detail::StrFree>;

// The owner's pointer lent to one call that takes its address (T **): the
// core's calls that grow a hash or a list move it and store the new
// address there. The owner takes whatever the call left when the full
// expression ends:
//     KLIBCSzHashSetValue(kest::inout(hash), key, value);
template <class T, class D>
class InOut {
public:
    explicit InOut(std::unique_ptr<T, D> &owner) noexcept : owner_(owner), p_(owner.get()) {}
    InOut(const InOut &) = delete;
    InOut &operator=(const InOut &) = delete;
    ~InOut() {
        // The old block, when the call moved it, is already gone.
        if (p_ != owner_.get()) {
            (void)owner_.release();
            owner_.reset(p_);
        }
    }
    operator T **() noexcept { return &p_; }

private:
    std::unique_ptr<T, D> &owner_;
    T *p_;
};

template <class T, class D>
InOut<T, D> inout(std::unique_ptr<T, D> &owner) noexcept {
    return InOut<T, D>(owner);
}

}  // namespace kest
