/*
 * Reports 1 when any of the four media support flags is set.
 */
#include "index_internal.h"

extern "C" int KESTIndexMediaIndexIsSupported() noexcept {
    using namespace kest::sdk::index;
    return flag(kPhoto) || flag(kMediaService) || flag(kMovieHaven) || flag(kPhotoPersonal) ? 1 : 0;
}
