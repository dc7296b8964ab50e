// The known partition layouts, in the order they are searched.
#include "kestcore.h"
#include "partition_internal.h"

namespace kest::partition {

namespace {
// All bits set; it fills the third spec's start and size, which matching never compares.
constexpr uint64_t kRest = ~static_cast<uint64_t>(0);
}

// Rows are searched in this order. Version 7 of kind 0 appears twice, and builtinStorage decides
// which row applies. In each row, partition 2 starts right after partition 1: in version 1 of kind
// 0, 63 + 273042 = 273105.
const Layout kLayouts[kLayoutCount] = {
    {1, 0, {273042, 787185, 273042}, {{63, 273042, 0x83}, {273105, 787185, 0x82}, {kRest, kRest, 0x83}}, 0},
    {2, 0, {4980087, 1044225, 257040}, {{63, 4980087, 0x83}, {4980150, 1044225, 0x82}, {kRest, kRest, 0x83}}, 0},
    {3, 0, {530082, 787185, 16002}, {{63, 530082, 0x83}, {530145, 787185, 0x82}, {kRest, kRest, 0x83}}, 0},
    {5, 0, {722862, 594405, 16002}, {{63, 722862, 0x83}, {722925, 594405, 0x82}, {kRest, kRest, 0x83}}, 0},
    {6, 0, {4980087, 4192965, 257040}, {{63, 4980087, 0x83}, {4980150, 4192965, 0x82}, {kRest, kRest, 0x83}}, 0},
    {7, 0, {4980480, 4194304, 262144}, {{256, 4980480, 0x83}, {4980736, 4194304, 0x82}, {kRest, kRest, 0x83}}, 0},
    {1, 1, {1574307, 787185, 273105}, {{63, 1574307, 0xfd}, {1574370, 787185, 0xfd}, {kRest, kRest, 0xfd}}, 0},
    {2, 1, {4980087, 1044225, 257040}, {{63, 4980087, 0xfd}, {4980150, 1044225, 0xfd}, {kRest, kRest, 0xfd}}, 0},
    {6, 1, {4980087, 4192965, 257040}, {{63, 4980087, 0xfd}, {4980150, 4192965, 0xfd}, {kRest, kRest, 0xfd}}, 0},
    {7, 1, {4980480, 4194304, 262144}, {{256, 4980480, 0xfd}, {4980736, 4194304, 0xfd}, {kRest, kRest, 0xfd}}, 0},
    {7, 0, {2097152, 3145728, 262144}, {{256, 2097152, 0x83}, {2097408, 3145728, 0x82}, {kRest, kRest, 0x83}}, 1},
};

// Any result other than 1, an error included, counts as no builtin storage.
int builtin_storage() { return KLIBCConfSupportCheck("support_buildin_storage") == 1 ? 1 : 0; }

}  // namespace kest::partition
