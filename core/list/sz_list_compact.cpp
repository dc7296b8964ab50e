#include "list/sz_list_internal.h"

using namespace kest::core;

extern "C" int KLIBCSzListCompact(KLIB_SZ_LIST *list) {
    KEST_CHECK_ARG(((void *)0) != list, -1);
    list_drop_holes(list);
    return 0;
}
