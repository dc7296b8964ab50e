/*
 * Reads an XML space map into SPACE_INFO nodes and appends them to the caller's list, returning
 * how many were appended. The root must be "spaces", and each "space" element takes its path and
 * reference attributes first, which also fix its type. "device" children add "lvm" groups, with
 * nested "raids", and single "raid" arrays. "reference" children add volume and iSCSI target LVs.
 * A pool's LVs need its group, so its "device" element must come before its "reference" element.
 * Unknown attributes drop only the item they sit on.
 */
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "kestguard.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

struct DocFree {
    void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
};

// True only for an element node with exactly this name; text and other nodes are false.
bool named(const xmlNode *n, const char *name) {
    return n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, reinterpret_cast<const xmlChar *>(name)) == 0;
}

// Gives the attribute's text, or an empty string when libxml returns none. The libxml copy is
// freed before returning.
std::string value_of(const xmlAttr *a) {
    xmlChar *v = xmlNodeGetContent(reinterpret_cast<const xmlNode *>(a));
    std::string out = v ? reinterpret_cast<const char *>(v) : "";
    xmlFree(v);
    return out;
}

const char *name_of(const xmlAttr *a) { return reinterpret_cast<const char *>(a->name); }

// Builds one array from the attributes. An unknown attribute drops the whole array. An unknown
// level is logged, and the array is kept with the level it was allocated with. "version" is read
// and ignored.
void read_raid(const xmlNode *node, SPACE_INFO *space) {
    RAID_INFO *raid = KESTRaidInfoAlloc();
    if (!raid) {
        KEST_LOG_ERR("Bad parameters");
        return;
    }
    for (const xmlAttr *a = node->properties; a; a = a->next) {
        const std::string v = value_of(a);
        const std::string_view n = name_of(a);
        if (n == "path") {
            copy_field(raid->szPath, v);
        } else if (n == "uuid") {
            copy_field(raid->szUUID, v);
        } else if (n == "version") {
        } else if (n == "level") {
            // "raid10" is tested before "raid1" because "raid10" also starts with "raid1".
            if (v.starts_with("raid6")) raid->level = KEST_RAID_LEVEL_RAID6;
            else if (v.starts_with("raid5")) raid->level = KEST_RAID_LEVEL_RAID5;
            else if (v.starts_with("raid10")) raid->level = KEST_RAID_LEVEL_RAID10;
            else if (v.starts_with("raid1")) raid->level = KEST_RAID_LEVEL_RAID1;
            else if (v.starts_with("raid0")) raid->level = KEST_RAID_LEVEL_RAID0;
            else if (v.starts_with("linear")) raid->level = KEST_RAID_LEVEL_LINEAR;
            else KEST_LOG_ERR("bad parameters: raid_level='%s'", v.c_str());
        } else {
            KEST_LOG_ERR("Unknown attr: '%s'", name_of(a));
            KESTRaidInfoFree(raid);
            return;
        }
    }
    // The md number comes from the path, and is 0 when the path has none.
    raid->mdNum = md_num(raid->szPath).value_or(0);
    if (KESTRaidListPush(&space->pRaids, raid) != 0) {
        KEST_LOG_ERR("Failed to push RAID: '%s'", raid->szPath);
        KESTRaidInfoFree(raid);
    }
}

void read_lvm(const xmlNode *node, SPACE_INFO *space) {
    LVM_VG_INFO *vg = KESTLvmVgInfoAlloc();
    if (!vg) {
        KEST_LOG_ERR("Bad parameters");
        return;
    }
    vg->refs = 1;
    for (const xmlAttr *a = node->properties; a; a = a->next) {
        const std::string v = value_of(a);
        const std::string_view n = name_of(a);
        if (n == "path") {
            copy_field(vg->szPath, v);
            // The name is the path after "/dev/", e.g. "/dev/vg1" gives "vg1". A path not under
            // /dev is logged, kept, and leaves the name empty.
            if (v.starts_with("/dev"))
                copy_field(vg->szName, std::string_view(v).substr(v.size() >= 5 ? 5 : v.size()));
            else
                KEST_LOG_ERR("Bad vg path: %s", v.c_str());
        } else if (n == "designed_pv_counts") {
            // Numbers are read without checks: text that is not a number gives 0.
            vg->designedPVCount = std::atoi(v.c_str());
        } else if (n == "uuid") {
            copy_field(vg->szUUID, v);
        } else if (n == "status") {
            vg->normal = v == "normal" ? 1 : 0;
        } else if (n == "total_size") {
            vg->totalSize = std::strtoull(v.c_str(), nullptr, 10);
        } else if (n == "free_size") {
            vg->freeSize = std::strtoull(v.c_str(), nullptr, 10);
        } else if (n == "pe_size") {
            vg->peSize = std::strtoull(v.c_str(), nullptr, 10);
        } else {
            KEST_LOG_ERR("Unknown attr: '%s'", name_of(a));
            KESTLvmVgInfoFree(vg);
            return;
        }
    }
    // A second "lvm" element in one space replaces the first group.
    if (space->pVG) KESTLvmVgInfoFree(space->pVG);
    space->pVG = vg;
    for (const xmlNode *raids = node->children; raids; raids = raids->next) {
        if (!named(raids, "raids")) continue;
        for (const xmlNode *r = raids->children; r; r = r->next)
            if (named(r, "raid")) read_raid(r, space);
    }
    // The PV list is built from all of the space's arrays, including any read before this lvm
    // element.
    for (const RAID_LIST *l = space->pRaids; l; l = l->next)
        if (l->info) KLIBCSzListPush(&vg->pPVList, l->info->szPath);
}

// Fills in one volume or iSCSI target. An unknown attribute makes the whole element ignored.
void read_lv(const xmlNode *node, SPACE_INFO *space, bool volume) {
    std::string path, dev_path;
    for (const xmlAttr *a = node->properties; a; a = a->next) {
        const std::string_view n = name_of(a);
        if (n == "path") {
            path = value_of(a);
        } else if (n == "dev_path") {
            dev_path = value_of(a);
        } else {
            KEST_LOG_ERR("Unknown attr: '%s'", name_of(a));
            return;
        }
    }
    // A volume element on a volume space, or a target element on an iSCSI space, only sets the
    // space's reference. Every other LV needs a pool.
    if ((volume && space->type == KEST_SPACE_TYPE_VOLUME) || (!volume && space->type == KEST_SPACE_TYPE_ISCSI)) {
        copy_field(space->szReference, path);
        return;
    }
    if (space->type != KEST_SPACE_TYPE_POOL) {
        if (volume)
            KEST_LOG_ERR("can not distinguish which space it is referenced: %d", space->type);
        else
            KEST_LOG_ERR("not iscsitrg tag");
        return;
    }
    if (!space->pVG) {
        KEST_LOG_ERR("<reference> SHOULD not be in front of <devices>");
        return;
    }
    // For example, dev_path "/x/lv2" on group "/dev/vg1" named "vg1" gives name "lv2", path
    // "/dev/vg1/lv2" and mapper path "/dev/mapper/vg1-lv2".
    const std::size_t slash = dev_path.rfind('/');
    if (slash == std::string::npos) {
        KEST_LOG_ERR("not lv path: %s", dev_path.c_str());
        return;
    }
    LVM_LV_INFO *lv = KESTLvmLvInfoAlloc();
    if (!lv) return;
    const std::string name = dev_path.substr(slash + 1);
    lv->spaceType = volume ? KEST_LVM_SPACE_VOLUME : KEST_LVM_SPACE_ISCSI;
    copy_field(lv->szReference, path);
    copy_field(lv->szName, name);
    copy_field(lv->szPath, std::string(space->pVG->szPath) + "/" + name);
    copy_field(lv->szMapperPath, "/dev/mapper/" + std::string(space->pVG->szName) + "-" + name);
    KESTLvmLvListPush(&space->pVG->pLVs, lv);
}

// The plural containers hold many LVs and leave the type alone. A single "volume" or "iscsitrg"
// element first sets the type, so read_lv only takes the reference branch.
void read_reference(const xmlNode *node, SPACE_INFO *space) {
    for (const xmlNode *c = node->children; c; c = c->next) {
        if (named(c, "volumes")) {
            for (const xmlNode *v = c->children; v; v = v->next)
                if (named(v, "volume")) read_lv(v, space, true);
        } else if (named(c, "volume")) {
            space->type = KEST_SPACE_TYPE_VOLUME;
            read_lv(c, space, true);
        } else if (named(c, "iscsitrgs")) {
            for (const xmlNode *v = c->children; v; v = v->next)
                if (named(v, "iscsitrg")) read_lv(v, space, false);
        } else if (named(c, "iscsitrg")) {
            space->type = KEST_SPACE_TYPE_ISCSI;
            read_lv(c, space, false);
        }
    }
}

// The type is chosen from the reference string. Anything that matches none of the known forms
// counts as an iSCSI space.
void set_reference(SPACE_INFO *space, const std::string &v) {
    if (v.starts_with("/volume")) {
        space->type = KEST_SPACE_TYPE_VOLUME;
        copy_field(space->szReference, v);
    } else if (v == "@storage_pool") {
        space->type = KEST_SPACE_TYPE_POOL;
        copy_field(space->szReference, v);
    } else if (v == "@unused") {
        space->type = KEST_SPACE_TYPE_UNUSED;
        copy_field(space->szReference, v);
    } else if (v.starts_with("@ssd_cache")) {
        space->type = KEST_SPACE_TYPE_SSD_CACHE;
        // "@ssd_cache:abc" keeps "abc" after dropping 11 characters. "@ssd_cache" or "@ssd_cache:"
        // alone leave the reference empty.
        copy_field(space->szReference, v.size() > 11 ? std::string_view(v).substr(11) : std::string_view());
    } else {
        space->type = KEST_SPACE_TYPE_ISCSI;
        copy_field(space->szReference, v);
    }
    // This copies the path as read so far, so the device path matches only when the path attribute
    // comes before reference.
    std::memcpy(space->szDevPath, space->szPath, sizeof space->szDevPath);
}

int map_file_parse(const char *szPath, SPACE_INFO **ppList) {
    // The path must contain ".xml" somewhere, not only at its end.
    if (!szPath || !ppList || !std::strstr(szPath, ".xml")) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // A missing file is not an error: 0 spaces are appended and the list is unchanged.
    if (::access(szPath, F_OK) != 0) return 0;
    // No network, and entities are left as they are. Only elements are
    // read: the blanks between them are not kept, a map of many spaces being
    // read often.
    std::unique_ptr<xmlDoc, DocFree> doc(xmlReadFile(szPath, nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS));
    if (!doc) {
        KEST_LOG_ERR("Failed to parse %s\n", szPath);
        KEST_SET_ERROR(KLIB_ERR_FORMAT_FAILED);
        return -1;
    }
    const xmlNode *root = xmlDocGetRootElement(doc.get());
    if (!root) {
        KEST_LOG_ERR("Failed to get root node from %s\n", szPath);
        KEST_SET_ERROR(KLIB_ERR_FORMAT_FAILED);
        return -1;
    }
    if (!named(root, "spaces")) {
        KEST_LOG_ERR("Bad root tag name %s\n", reinterpret_cast<const char *>(root->name));
        KEST_SET_ERROR(KLIB_ERR_FORMAT_FAILED);
        return -1;
    }
    int count = 0;
    // Appended through the last link: a push walks the whole list.
    SPACE_INFO **tail = ppList;
    while (*tail) tail = &(*tail)->next;
    for (const xmlNode *n = root->children; n; n = n->next) {
        if (!named(n, "space")) continue;
        SPACE_INFO *space = KESTSpaceInfoAlloc();
        // A space that cannot be allocated is skipped and the rest are still read.
        if (!space) {
            xmlChar *p = xmlGetProp(n, reinterpret_cast<const xmlChar *>("path"));
            KEST_LOG_ERR("Failed to alloc for space name='%s'", p ? reinterpret_cast<const char *>(p) : "");
            xmlFree(p);
            continue;
        }
        // Attributes other than path and reference are ignored here.
        for (const xmlAttr *a = n->properties; a; a = a->next) {
            const std::string_view name = name_of(a);
            if (name == "path")
                copy_field(space->szPath, value_of(a));
            else if (name == "reference")
                set_reference(space, value_of(a));
        }
        for (const xmlNode *c = n->children; c; c = c->next) {
            if (named(c, "device")) {
                for (const xmlNode *d = c->children; d; d = d->next) {
                    if (named(d, "lvm")) read_lvm(d, space);
                    else if (named(d, "raid")) read_raid(d, space);
                }
            } else if (named(c, "reference")) {
                read_reference(c, space);
            }
        }
        // The new node ends the list, so later appends and the caller's walks stop there.
        space->next = nullptr;
        *tail = space;
        tail = &space->next;
        ++count;
    }
    return count;
}

}  // namespace

extern "C" int KESTSpaceMapFileParse(const char *szPath, SPACE_INFO **ppList) noexcept {
    return KEST_GUARDED(-1, map_file_parse(szPath, ppList));
}
