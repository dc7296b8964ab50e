// The map file's text, read back through libxml2, and checked against the
// schema of its elements.
#include <gtest/gtest.h>

#include "space/space_internal.h"
#include "space_fixture.hpp"

namespace st = kest::space_test;
using kest::testing::TempDir;
using kest::testing::write_file;

namespace {

// A pool with a volume and a target, a volume without group, an SSD cache
// and an unused array.
st::SpaceList sample() {
    // The pool's group lists the iSCSI volume first. The golden text still puts volumes before
    // iscsitrgs, so the writer groups by kind rather than by list order.
    SPACE_INFO *pool = st::space("/dev/vg1", "@storage_pool", KEST_SPACE_TYPE_POOL);
    pool->pVG = KESTLvmVgInfoAlloc();
    pool->pVG->refs = 1;
    st::put(pool->pVG->szPath, "/dev/vg1");
    st::put(pool->pVG->szName, "vg1");
    st::put(pool->pVG->szUUID, "VG-UUID-1");
    pool->pVG->designedPVCount = 1;
    pool->pVG->normal = 1;
    pool->pVG->totalSize = 100;
    pool->pVG->freeSize = 50;
    pool->pVG->peSize = 4;
    // The target name holds a quote, '<', '&' and '>', all four of which must be escaped in the
    // map and restored when it is read back.
    KESTLvmLvListPush(&pool->pVG->pLVs, st::lv("/dev/vg1", "iscsi_0", KEST_LVM_SPACE_ISCSI, "iqn.tgt\"<&>"));
    KESTLvmLvListPush(&pool->pVG->pLVs, st::lv("/dev/vg1", "volume_1", KEST_LVM_SPACE_VOLUME, "/volume1"));
    KESTRaidListPush(&pool->pRaids, st::raid("/dev/md2", "u2", KEST_RAID_LEVEL_RAID5, {{"/dev/sda3", 1}}));
    SPACE_INFO *vol = st::space("/dev/md3", "/volume3", KEST_SPACE_TYPE_VOLUME);
    KESTRaidListPush(&vol->pRaids,
                     st::raid("/dev/md3", "u3", KEST_RAID_LEVEL_RAID1, {{"/dev/sdb3", 1}, {"/dev/sdc3", 16}}));
    SPACE_INFO *cache = st::space("/dev/md4", "@ssd_cache:CACHED-UUID", KEST_SPACE_TYPE_SSD_CACHE);
    // The cache and unused arrays have no disks, and their reference elements come out empty.
    KESTRaidListPush(&cache->pRaids, st::raid("/dev/md4", "u4", KEST_RAID_LEVEL_RAID1));
    SPACE_INFO *unused = st::space("/dev/md5", "@unused", KEST_SPACE_TYPE_UNUSED);
    KESTRaidListPush(&unused->pRaids, st::raid("/dev/md5", "u5", KEST_RAID_LEVEL_RAID0));
    SPACE_INFO *list = nullptr;
    // The golden text and the parse test both expect the spaces in this order: pool, volume,
    // cache, unused.
    for (SPACE_INFO *s : {pool, vol, cache, unused}) KESTSpaceInfoPush(&list, s);
    return st::SpaceList(list);
}

// This is the exact bytes expected. Space elements end with " >" while inner elements end with
// ">", each raid carries version="1.2", and a volume with no group sits directly under reference.
constexpr char kGolden[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<spaces>\n"
    "\t<space path=\"/dev/vg1\" reference=\"@storage_pool\" >\n"
    "\t\t<device>\n"
    "\t\t\t<lvm path=\"/dev/vg1\" uuid=\"VG-UUID-1\" designed_pv_counts=\"1\" status=\"normal\" total_size=\"100\" "
    "free_size=\"50\" pe_size=\"4\">\n"
    "\t\t\t\t<raids>\n"
    "\t\t\t\t\t<raid path=\"/dev/md2\" uuid=\"u2\" level=\"raid5\" version=\"1.2\">\n"
    "\t\t\t\t\t</raid>\n"
    "\t\t\t\t</raids>\n"
    "\t\t\t</lvm>\n"
    "\t\t</device>\n"
    "\t\t<reference>\n"
    "\t\t\t<volumes>\n"
    "\t\t\t\t<volume path=\"/volume1\" dev_path=\"/dev/vg1/volume_1\">\n"
    "\t\t\t\t</volume>\n"
    "\t\t\t</volumes>\n"
    "\t\t\t<iscsitrgs>\n"
    "\t\t\t\t<iscsitrg path=\"iqn.tgt&quot;&lt;&amp;&gt;\" dev_path=\"/dev/vg1/iscsi_0\">\n"
    "\t\t\t\t</iscsitrg>\n"
    "\t\t\t</iscsitrgs>\n"
    "\t\t</reference>\n"
    "\t</space>\n"
    "\t<space path=\"/dev/md3\" reference=\"/volume3\" >\n"
    "\t\t<device>\n"
    "\t\t\t<raid path=\"/dev/md3\" uuid=\"u3\" level=\"raid1+spare\" version=\"1.2\">\n"
    "\t\t\t</raid>\n"
    "\t\t</device>\n"
    "\t\t<reference>\n"
    "\t\t\t<volume path=\"/volume3\" dev_path=\"/dev/md3\">\n"
    "\t\t\t</volume>\n"
    "\t\t</reference>\n"
    "\t</space>\n"
    "\t<space path=\"/dev/md4\" reference=\"@ssd_cache:CACHED-UUID\" >\n"
    "\t\t<device>\n"
    "\t\t\t<raid path=\"/dev/md4\" uuid=\"u4\" level=\"raid1\" version=\"1.2\">\n"
    "\t\t\t</raid>\n"
    "\t\t</device>\n"
    "\t\t<reference>\n"
    "\t\t</reference>\n"
    "\t</space>\n"
    "\t<space path=\"/dev/md5\" reference=\"@unused\" >\n"
    "\t\t<device>\n"
    "\t\t\t<raid path=\"/dev/md5\" uuid=\"u5\" level=\"raid0\" version=\"1.2\">\n"
    "\t\t\t</raid>\n"
    "\t\t</device>\n"
    "\t\t<reference>\n"
    "\t\t</reference>\n"
    "\t</space>\n"
    "</spaces>\n";

// Returns only the text that map_text builds; its return code is not checked here.
std::string text_of(const SPACE_INFO *list) {
    std::string text;
    kest::sdk::space::map_text(list, false, &text);
    return text;
}

}  // namespace

TEST(SpaceMapText, GoldenLayoutPassesTheSchema) {
    st::SpaceList list = sample();
    const std::string text = text_of(list.get());
    EXPECT_EQ(text, kGolden);
    EXPECT_EQ(st::schema_errors(text), "");
}

// These inputs must fail validation, so an empty result from schema_errors really does mean the
// schema passed.
TEST(SpaceMapText, SchemaRefusesWhatTheWriterMustNotProduce) {
    // The check itself must be able to fail: a self-closed volume with an
    // unknown attribute, and an element the table does not have.
    EXPECT_NE(st::schema_errors("<spaces><space path=\"a\" reference=\"b\"><device/><reference>"
                                "<volume path=\"x\" dev_path=\"y\" size=\"1\"/></reference></space></spaces>"),
              "");
    EXPECT_NE(st::schema_errors("<spaces><pool/></spaces>"), "");
}

TEST(SpaceMapText, WriteThenParseRoundTrips) {
    st::SpaceList list = sample();
    TempDir dir;
    write_file(dir / "map.xml", text_of(list.get()));
    SPACE_INFO *raw = nullptr;
    // The return value is the number of spaces read, 4 here, and raw takes the list, which back
    // frees.
    ASSERT_EQ(KESTSpaceMapFileParse((dir / "map.xml").c_str(), &raw), 4);
    st::SpaceList back(raw);
    const SPACE_INFO *pool = raw;
    EXPECT_EQ(pool->type, KEST_SPACE_TYPE_POOL);
    EXPECT_STREQ(pool->szReference, "@storage_pool");
    EXPECT_STREQ(pool->szDevPath, "/dev/vg1");
    ASSERT_NE(pool->pVG, nullptr);
    EXPECT_STREQ(pool->pVG->szName, "vg1");
    EXPECT_EQ(pool->pVG->normal, 1);
    EXPECT_EQ(pool->pVG->totalSize, 100u);
    ASSERT_NE(pool->pVG->pLVs, nullptr);
    // Reading follows file order, so /volume1 comes before the iSCSI volume. The mapper path is
    // built from the group and volume names: vg1 plus volume_1 gives /dev/mapper/vg1-volume_1.
    EXPECT_STREQ(pool->pVG->pLVs->szReference, "/volume1");
    EXPECT_STREQ(pool->pVG->pLVs->szMapperPath, "/dev/mapper/vg1-volume_1");
    ASSERT_NE(pool->pVG->pLVs->next, nullptr);
    EXPECT_STREQ(pool->pVG->pLVs->next->szReference, "iqn.tgt\"<&>") << "unescaped on reading";
    EXPECT_EQ(pool->pVG->pLVs->next->spaceType, KEST_LVM_SPACE_ISCSI);
    // The group's PV list is rebuilt from its raid element, giving /dev/md2.
    ASSERT_EQ(pool->pVG->pPVList->nItem, 1);
    EXPECT_STREQ(pool->pVG->pPVList->items[0], "/dev/md2");
    const SPACE_INFO *vol = pool->next;
    EXPECT_EQ(vol->type, KEST_SPACE_TYPE_VOLUME);
    EXPECT_STREQ(vol->szReference, "/volume3");
    ASSERT_NE(vol->pRaids, nullptr);
    // raid1+spare reads back as plain RAID1, and mdNum 3 is taken from /dev/md3.
    EXPECT_EQ(vol->pRaids->info->level, KEST_RAID_LEVEL_RAID1) << "raid1+spare";
    EXPECT_EQ(vol->pRaids->info->mdNum, 3);
    const SPACE_INFO *cache = vol->next;
    EXPECT_EQ(cache->type, KEST_SPACE_TYPE_SSD_CACHE);
    // Reading drops the @ssd_cache: prefix, keeping only CACHED-UUID.
    EXPECT_STREQ(cache->szReference, "CACHED-UUID");
    EXPECT_EQ(cache->next->type, KEST_SPACE_TYPE_UNUSED);
}

TEST(SpaceMapParse, Table) {
    const std::string head = "<?xml version=\"1.0\"?>\n<spaces>\n";
    struct {
        const char *name;
        std::string body;  // between <spaces> and </spaces>
        int rc;
        // -1 means the first space has no group, unlike 0, which means a group with no logical
        // volumes.
        int vg_lvs;        // logical volumes of the first space's group, -1 no group
        int raids;
    } cases[] = {
        {"unknown lvm attribute drops the group and its arrays",
         "<space path=\"/dev/vg1\" reference=\"@storage_pool\"><device><lvm path=\"/dev/vg1\" colour=\"red\">"
         "<raids><raid path=\"/dev/md2\" uuid=\"u\" level=\"raid5\"/></raids></lvm></device></space>",
         1, -1, 0},
        {"unknown raid attribute drops the array",
         "<space path=\"/dev/md2\" reference=\"/volume2\"><device><raid path=\"/dev/md2\" speed=\"9\"/></device>"
         "</space>",
         1, -1, 0},
        {"reference before device drops the pool's volumes",
         "<space path=\"/dev/vg1\" reference=\"@storage_pool\"><reference><volumes><volume path=\"/volume1\" "
         "dev_path=\"/dev/vg1/volume_1\"/></volumes></reference><device><lvm path=\"/dev/vg1\"><raids/></lvm>"
         "</device></space>",
         1, 0, 0},
        {"a dev_path without a slash is no logical volume",
         "<space path=\"/dev/vg1\" reference=\"@storage_pool\"><device><lvm path=\"/dev/vg1\"><raids/></lvm>"
         "</device><reference><volumes><volume path=\"/volume1\" dev_path=\"volume_1\"/></volumes></reference>"
         "</space>",
         1, 0, 0},
        {"other elements are passed over", "<pool/><space path=\"/dev/md9\" reference=\"t\"/>", 1, -1, 0},
    };
    // Each case gets its own TempDir, so no file from one case is seen by another.
    for (const auto &c : cases) {
        TempDir dir;
        write_file(dir / "m.xml", head + c.body + "\n</spaces>\n");
        SPACE_INFO *raw = nullptr;
        EXPECT_EQ(KESTSpaceMapFileParse((dir / "m.xml").c_str(), &raw), c.rc) << c.name;
        st::SpaceList list(raw);
        // A case that produces no list has no group or arrays to count, so only its return code is
        // checked.
        if (!raw) continue;
        int lvs = -1;
        if (raw->pVG) {
            lvs = 0;
            for (const LVM_LV_INFO *l = raw->pVG->pLVs; l; l = l->next) ++lvs;
        }
        int raids = 0;
        for (const RAID_LIST *r = raw->pRaids; r; r = r->next) ++raids;
        EXPECT_EQ(lvs, c.vg_lvs) << c.name;
        EXPECT_EQ(raids, c.raids) << c.name;
    }

    TempDir dir;
    write_file(dir / "bad.xml", "<volumes/>\n");
    write_file(dir / "broken.xml", "<spaces><space>\n");
    write_file(dir / "map.txt", head + "</spaces>\n");
    SPACE_INFO *raw = nullptr;
    EXPECT_EQ(KESTSpaceMapFileParse((dir / "bad.xml").c_str(), &raw), -1) << "bad root";
    EXPECT_EQ(KESTSpaceMapFileParse((dir / "broken.xml").c_str(), &raw), -1);
    // A path whose name does not end in .xml is refused even though its content is a valid empty
    // map.
    EXPECT_EQ(KESTSpaceMapFileParse((dir / "map.txt").c_str(), &raw), -1) << "no .xml";
    // The error is checked after the .txt case, so this is the code that case set.
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    // A missing file is not an error: the result is 0 spaces and raw stays null.
    EXPECT_EQ(KESTSpaceMapFileParse((dir / "absent.xml").c_str(), &raw), 0);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(KESTSpaceMapFileParse(nullptr, &raw), -1);
}

TEST(SpaceMeta, ValuesCannotForgeLinesOrQuotes) {
    // The quote, the \r and each \n become spaces, so \r\n gives two spaces. The brackets and '='
    // then sit mid-line and cannot start a section or a key.
    EXPECT_EQ(kest::sdk::space::meta_value("a\"b\r\n[x]\nk=v"), "a b  [x] k=v");
}
