// The element writers of the map file and its history copies: one element a
// line, one tab per depth, opening and closing tags on lines of their own.
#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <memory>

#include "kestdisk.h"
#include "kestpartition.h"
#include "kestsmart.h"
#include "space_internal.h"

namespace kest::sdk::space {

namespace {

// Writes straight into the text's own storage, grown rarely and never given
// back while the writer works: a map of many spaces is written often. The
// text has its final size once the writer is gone.
class Writer {
public:
    // The string is stretched to its capacity, so room() can write within size(). len_ counts the
    // real text, starting after whatever the string already held.
    explicit Writer(std::string *out) : out_(*out), len_(out->size()) { out_.resize(out_.capacity()); }
    // The string is read correctly only after this trim, while its tail beyond len_ is scratch.
    ~Writer() { out_.resize(len_); }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    std::size_t size() const { return len_; }
    void put(std::string_view s) {
        // room() runs before each copy, since it may reallocate and move the storage.
        std::memcpy(room(s.size()), s.data(), s.size());
        len_ += s.size();
    }
    void put(char c) {
        *room(1) = c;
        ++len_;
    }
    void tabs(int depth) {
        const auto n = static_cast<std::size_t>(depth);
        std::memset(room(n), '\t', n);
        len_ += n;
    }
    // This leaves the start tag open for attr calls, and finish() closes it.
    void begin(int depth, std::string_view tag) {
        tabs(depth);
        put('<');
        put(tag);
    }
    void attr(std::string_view name, std::string_view value) {
        put(' ');
        put(name);
        put("=\"");
        escape_into(value);
        put('"');
    }
    // A field's own text: its end and what it holds to escape are found in
    // one pass.
    void attr(std::string_view name, const char *value) {
        put(' ');
        put(name);
        put("=\"");
        for (;;) {
            // strcspn gives the length of the run free of the four characters. value must be a
            // non-null NUL-terminated string.
            const std::size_t clean = std::strcspn(value, kSpecial);
            put(std::string_view(value, clean));
            value += clean;
            if (*value == '\0') break;
            put(entity(*value++));
        }
        put('"');
    }
    template <class Number>
    void attr_number(std::string_view name, Number value) {
        // 24 bytes hold any 64-bit value: 20 digits, plus a sign for int.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        attr_raw(name, std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }
    void attr(std::string_view name, unsigned long long value) { attr_number(name, value); }
    void attr(std::string_view name, int value) { attr_number(name, value); }
    // Written without escaping. It is used only for values built from digits, dots or fixed words.
    void attr_raw(std::string_view name, std::string_view value) {
        put(' ');
        put(name);
        put("=\"");
        put(value);
        put('"');
    }
    // The default closes a start tag. write_space passes " >".
    void finish(std::string_view tail = ">") {
        put(tail);
        put('\n');
    }
    void open(int depth, std::string_view tag) {
        begin(depth, tag);
        finish();
    }
    void close(int depth, std::string_view tag) {
        tabs(depth);
        put("</");
        put(tag);
        put(">\n");
    }

private:
    char *room(std::size_t n) {
        // Growth doubles the size, or grows to the need plus 4096 if that is larger. At size 100
        // with len_ 98, needing 10 gives 4204.
        if (len_ + n > out_.size()) out_.resize(std::max(out_.size() * 2, len_ + n + 4096));
        return out_.data() + len_;
    }
    static constexpr char kSpecial[] = "&<>\"";
    static std::string_view entity(char c) {
        switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        // Only the four characters in kSpecial reach this function, so the default stands for the
        // quote.
        default: return "&quot;";
        }
    }
    void escape_into(std::string_view value) {
        // Most values hold nothing to escape: whole runs are copied at once.
        std::size_t from = 0;
        for (std::size_t i = 0; i < value.size(); ++i) {
            const char c = value[i];
            if (c != '&' && c != '<' && c != '>' && c != '"') continue;
            put(value.substr(from, i - from));
            put(entity(c));
            from = i + 1;
        }
        put(value.substr(from));
    }
    std::string &out_;
    std::size_t len_;
};

const char *level_name(int level) {
    switch (level) {
    case KEST_RAID_LEVEL_RAID0: return "raid0";
    case KEST_RAID_LEVEL_RAID1: return "raid1";
    case KEST_RAID_LEVEL_RAID5: return "raid5";
    case KEST_RAID_LEVEL_RAID6: return "raid6";
    case KEST_RAID_LEVEL_RAID10: return "raid10";
    case KEST_RAID_LEVEL_LINEAR: return "linear";
    // An unknown level gives an empty name, so a spared array shows just "+spare".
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

// Lets unique_ptr free the disk info on every return of write_disk.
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
        // When the read fails, the serial is emptied and the attribute is written empty.
        serial[0] = '\0';
    }
    int version = 0;
    // A failed or negative layout check records partition_version 0.
    if (KESTPartitionCheckLayout(disk.c_str(), KEST_PARTITION_KIND_RAID, &version) != 1) version = 0;
    w.begin(depth, "disk");
    w.attr("status", disk_status(d->state));
    w.attr("dev_path", d->szPath);
    w.attr("model", info->szModel);
    w.attr("serial", serial);
    w.attr("partition_version", version);
    w.attr("slot", d->slot);
    w.finish();
    // The disk element is written as an open and a close tag on lines of their own, even with no
    // content.
    w.close(depth, "disk");
}

// Where the history copy's texts go beyond the map's.
struct Extra {
    Writer &w;
    MapTexts &texts;
};

void write_raid(Writer &w, int depth, const RAID_INFO *r, Extra *extra) {
    char level[24], version[32];
    // For example, a RAID5 array with one spare member is shown as "raid5+spare".
    std::snprintf(level, sizeof level, "%s%s", level_name(r->level),
                  KESTRaidDiskCount(r->disks, KEST_RAID_DISK_SPARE) > 0 ? "+spare" : "");
    std::snprintf(version, sizeof version, "%d.%d", r->sbMajor, r->sbMinor);
    w.begin(depth, "raid");
    w.attr("path", r->szPath);
    w.attr("uuid", r->szUUID);
    w.attr("level", level);
    w.attr_raw("version", version);
    w.finish();
    // Disks go only into the extra text, never into the map. The map writer's current size marks
    // the spot just before the closing raid tag.
    if (extra) {
        const std::size_t begin = extra->w.size();
        extra->w.open(depth + 1, "disks");
        for (const RAID_DISK *d = r->disks; d; d = d->next) write_disk(extra->w, depth + 2, d);
        extra->w.close(depth + 1, "disks");
        // Inserts are recorded in map order, so their offsets only grow. history() depends on
        // this.
        extra->texts.inserts.push_back({w.size(), begin, extra->w.size()});
    }
    w.close(depth, "raid");
}

void write_lv(Writer &w, int depth, const char *tag, const char *path, const char *dev_path) {
    w.begin(depth, tag);
    w.attr("path", path);
    w.attr("dev_path", dev_path);
    w.finish();
    w.close(depth, tag);
}

void write_lv_list(Writer &w, int depth, const LVM_VG_INFO *vg, int lv_type) {
    // Any type other than volume is written as an iSCSI target list.
    const char *list = lv_type == KEST_LVM_SPACE_VOLUME ? "volumes" : "iscsitrgs";
    const char *item = lv_type == KEST_LVM_SPACE_VOLUME ? "volume" : "iscsitrg";
    w.open(depth, list);
    for (const LVM_LV_INFO *lv = vg->pLVs; lv; lv = lv->next)
        if (lv->spaceType == lv_type) write_lv(w, depth + 1, item, lv->szReference, lv->szPath);
    w.close(depth, list);
}

void write_space(Writer &w, const SPACE_INFO *s, Extra *extra) {
    w.begin(1, "space");
    w.attr("path", s->szPath);
    w.attr("reference", s->szReference);
    w.finish(" >");
    w.open(2, "device");
    // With a group, every array of the space is written under the lvm element. Without one, only
    // the first array is written.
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
            if (n->info) write_raid(w, 5, n->info, extra);
        w.close(4, "raids");
        w.close(3, "lvm");
    } else if (s->pRaids && s->pRaids->info) {
        write_raid(w, 3, s->pRaids->info, extra);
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
    // An unknown type leaves the reference element empty.
    default:
        KEST_LOG_ERR("unknown space type: %d", s->type);
        KEST_LOG_ERR("unknown space type: %d", s->type);
    }
    w.close(2, "reference");
    w.close(1, "space");
}

}  // namespace

void map_texts(const SPACE_INFO *list, MapTexts *out) {
    out->map.clear();
    out->extra.clear();
    out->inserts.clear();
    // Both writers live to the end of the function, so each string takes its final size when they
    // go out of scope. The recorded offsets equal those sizes.
    Writer w(&out->map), disks(&out->extra);
    Extra extra{disks, *out};
    w.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    w.open(0, "spaces");
    for (const SPACE_INFO *s = list; s; s = s->next) write_space(w, s, &extra);
    w.close(0, "spaces");
}

// With inserts at 500 and 900, the pieces are map[0,500), block 1, map[500,900), block 2, and
// map[900,end).
void MapTexts::history(std::vector<std::string_view> *pieces) const {
    pieces->clear();
    std::size_t from = 0;
    for (const Insert &i : inserts) {
        pieces->push_back(std::string_view(map).substr(from, i.at - from));
        pieces->push_back(std::string_view(extra).substr(i.begin, i.end - i.begin));
        from = i.at;
    }
    pieces->push_back(std::string_view(map).substr(from));
}

// This always returns true. The pieces are views into texts, so they are appended while texts
// still exists.
bool map_text(const SPACE_INFO *list, bool with_disks, std::string *out) {
    MapTexts texts;
    map_texts(list, &texts);
    if (!with_disks) {
        *out = std::move(texts.map);
        return true;
    }
    std::vector<std::string_view> pieces;
    texts.history(&pieces);
    out->clear();
    for (std::string_view p : pieces) out->append(p);
    return true;
}

}  // namespace kest::sdk::space
