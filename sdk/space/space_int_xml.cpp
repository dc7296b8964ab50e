// The element writers of the map file and its history copies: one element a
// line, one tab per depth, opening and closing tags on lines of their own.
#include <cinttypes>
#include <memory>

#include "kestdisk.h"
#include "kestpartition.h"
#include "kestsmart.h"
#include "space_internal.h"

namespace kest::sdk::space {

namespace {

// Appends straight into the text: a map of many spaces is written often.
class Writer {
public:
    explicit Writer(std::string *out) : out_(*out) {}
    void begin(int depth, const char *tag) {
        out_.append(static_cast<std::size_t>(depth), '\t');
        out_ += '<';
        out_ += tag;
    }
    void attr(const char *name, std::string_view value) {
        out_ += ' ';
        out_ += name;
        out_ += "=\"";
        escape_into(value);
        out_ += '"';
    }
    void attr(const char *name, unsigned long long value) {
        char digits[24];
        const int n = std::snprintf(digits, sizeof digits, "%llu", value);
        attr_raw(name, std::string_view(digits, static_cast<std::size_t>(n)));
    }
    void attr(const char *name, int value) {
        char digits[16];
        const int n = std::snprintf(digits, sizeof digits, "%d", value);
        attr_raw(name, std::string_view(digits, static_cast<std::size_t>(n)));
    }
    void attr_raw(const char *name, std::string_view value) {
        out_ += ' ';
        out_ += name;
        out_ += "=\"";
        out_ += value;
        out_ += '"';
    }
    void finish(const char *tail = ">") {
        out_ += tail;
        out_ += '\n';
    }
    void open(int depth, const char *tag) {
        begin(depth, tag);
        finish();
    }
    void close(int depth, const char *tag) {
        out_.append(static_cast<std::size_t>(depth), '\t');
        out_ += "</";
        out_ += tag;
        out_ += ">\n";
    }

private:
    void escape_into(std::string_view value) {
        // Most values hold nothing to escape: whole runs are copied at once.
        while (!value.empty()) {
            const std::size_t cut = value.find_first_of("&<>\"");
            out_.append(value.substr(0, cut));
            if (cut == std::string_view::npos) return;
            switch (value[cut]) {
            case '&': out_ += "&amp;"; break;
            case '<': out_ += "&lt;"; break;
            case '>': out_ += "&gt;"; break;
            default: out_ += "&quot;";
            }
            value.remove_prefix(cut + 1);
        }
    }
    std::string &out_;
};

const char *level_name(int level) {
    switch (level) {
    case KEST_RAID_LEVEL_RAID0: return "raid0";
    case KEST_RAID_LEVEL_RAID1: return "raid1";
    case KEST_RAID_LEVEL_RAID5: return "raid5";
    case KEST_RAID_LEVEL_RAID6: return "raid6";
    case KEST_RAID_LEVEL_RAID10: return "raid10";
    case KEST_RAID_LEVEL_LINEAR: return "linear";
    default: return "";
    }
}

const char *disk_status(int state) {
    switch (state) {
    case KEST_RAID_DISK_IN_SYNC: return "normal";
    case KEST_RAID_DISK_FAULTY: return "failed";
    case KEST_RAID_DISK_ERROR: return "crashed";
    case KEST_RAID_DISK_REBUILDING: return "rebuilding";
    case KEST_RAID_DISK_SPARE: return "spare";
    default: return "";
    }
}

struct DiskInfoFree {
    void operator()(KEST_DISK_INFO *p) const { KESTDiskInfoFree(p); }
};

void write_disk(Writer &w, int depth, const RAID_DISK *d) {
    KEST_DISK_INFO *raw = nullptr;
    if (KESTDiskInfoGet(d->szPath, &raw) != 1 || !raw) {
        // Nothing of this member is written: a lone closing tag would
        // leave the copy unreadable.
        KEST_LOG_ERR("failed to get disk info: [%s]", d->szPath);
        return;
    }
    std::unique_ptr<KEST_DISK_INFO, DiskInfoFree> info(raw);
    const std::string disk = whole_disk(d->szPath);
    char firmware[16] = {}, serial[64] = {};
    if (SmartFirmAndSerialRead(disk.c_str(), firmware, sizeof firmware, serial, sizeof serial) != 0) {
        KEST_LOG_ERR("SmartFirmAndSerialRead failed");
        serial[0] = '\0';
    }
    int version = 0;
    if (KESTPartitionCheckLayout(disk.c_str(), KEST_PARTITION_KIND_RAID, &version) != 1) version = 0;
    w.begin(depth, "disk");
    w.attr("status", disk_status(d->state));
    w.attr("dev_path", d->szPath);
    w.attr("model", info->szModel);
    w.attr("serial", serial);
    w.attr("partition_version", version);
    w.attr("slot", d->slot);
    w.finish();
    w.close(depth, "disk");
}

void write_raid(Writer &w, int depth, const RAID_INFO *r, bool with_disks) {
    char level[24], version[32];
    std::snprintf(level, sizeof level, "%s%s", level_name(r->level),
                  KESTRaidDiskCount(r->disks, KEST_RAID_DISK_SPARE) > 0 ? "+spare" : "");
    std::snprintf(version, sizeof version, "%d.%d", r->sbMajor, r->sbMinor);
    w.begin(depth, "raid");
    w.attr("path", r->szPath);
    w.attr("uuid", r->szUUID);
    w.attr("level", level);
    w.attr_raw("version", version);
    w.finish();
    if (with_disks) {
        w.open(depth + 1, "disks");
        for (const RAID_DISK *d = r->disks; d; d = d->next) write_disk(w, depth + 2, d);
        w.close(depth + 1, "disks");
    }
    w.close(depth, "raid");
}

void write_lv(Writer &w, int depth, const char *tag, std::string_view path, std::string_view dev_path) {
    w.begin(depth, tag);
    w.attr("path", path);
    w.attr("dev_path", dev_path);
    w.finish();
    w.close(depth, tag);
}

void write_lv_list(Writer &w, int depth, const LVM_VG_INFO *vg, int lv_type) {
    const char *list = lv_type == KEST_LVM_SPACE_VOLUME ? "volumes" : "iscsitrgs";
    const char *item = lv_type == KEST_LVM_SPACE_VOLUME ? "volume" : "iscsitrg";
    w.open(depth, list);
    for (const LVM_LV_INFO *lv = vg->pLVs; lv; lv = lv->next)
        if (lv->spaceType == lv_type) write_lv(w, depth + 1, item, lv->szReference, lv->szPath);
    w.close(depth, list);
}

void write_space(Writer &w, const SPACE_INFO *s, bool with_disks) {
    w.begin(1, "space");
    w.attr("path", s->szPath);
    w.attr("reference", s->szReference);
    w.finish(" >");
    w.open(2, "device");
    if (s->pVG) {
        const LVM_VG_INFO *vg = s->pVG;
        w.begin(3, "lvm");
        w.attr("path", vg->szPath);
        w.attr("uuid", vg->szUUID);
        w.attr("designed_pv_counts", vg->designedPVCount);
        w.attr_raw("status", vg->normal ? "normal" : "crashed");
        w.attr("total_size", static_cast<unsigned long long>(vg->totalSize));
        w.attr("free_size", static_cast<unsigned long long>(vg->freeSize));
        w.attr("pe_size", static_cast<unsigned long long>(vg->peSize));
        w.finish();
        w.open(4, "raids");
        for (const RAID_LIST *n = s->pRaids; n; n = n->next)
            if (n->info) write_raid(w, 5, n->info, with_disks);
        w.close(4, "raids");
        w.close(3, "lvm");
    } else if (s->pRaids && s->pRaids->info) {
        write_raid(w, 3, s->pRaids->info, with_disks);
    }
    w.close(2, "device");
    w.open(2, "reference");
    switch (s->type) {
    case KEST_SPACE_TYPE_VOLUME:
    case KEST_SPACE_TYPE_ISCSI: {
        const int lv_type = s->type == KEST_SPACE_TYPE_VOLUME ? KEST_LVM_SPACE_VOLUME : KEST_LVM_SPACE_ISCSI;
        if (s->pVG)
            write_lv_list(w, 3, s->pVG, lv_type);
        else
            write_lv(w, 3, lv_type == KEST_LVM_SPACE_VOLUME ? "volume" : "iscsitrg", s->szReference, s->szPath);
        break;
    }
    case KEST_SPACE_TYPE_POOL:
        if (s->pVG) {
            write_lv_list(w, 3, s->pVG, KEST_LVM_SPACE_VOLUME);
            write_lv_list(w, 3, s->pVG, KEST_LVM_SPACE_ISCSI);
        }
        break;
    case KEST_SPACE_TYPE_SSD_CACHE:
    case KEST_SPACE_TYPE_UNUSED: break;
    default:
        KEST_LOG_ERR("unknown space type: %d", s->type);
        KEST_LOG_ERR("unknown space type: %d", s->type);
    }
    w.close(2, "reference");
    w.close(1, "space");
}

}  // namespace

bool map_text(const SPACE_INFO *list, bool with_disks, std::string *out) {
    out->clear();
    out->reserve(4096);
    Writer w(out);
    out->append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    w.open(0, "spaces");
    for (const SPACE_INFO *s = list; s; s = s->next) write_space(w, s, with_disks);
    w.close(0, "spaces");
    return true;
}

}  // namespace kest::sdk::space
