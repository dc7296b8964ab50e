// The operations of other modules that a share change keeps in step, most
// of them above share: the table the share operations call through,
// constant-initialised in share_change_peers.cpp (nothing runs before
// main), so tests can put recorders in. Not installed.
#pragma once

#include "kestcore.h"
#include "kestshare.h"
#include "share_change_internal.h"

namespace kest::sdk::share {

struct ShareChangePeers {
    int (*vol_info_get)(const char *path, VolFacts *out);
    int (*map_set)(const char *section, const KESTSHARE *share, const char *guid);
    int (*move)(const char *src, const char *dst, int step, KEST_COPY_OPTIONS *progress);
    int (*move_to_tmp)(const char *path, char *out, int cbOut);
    int (*remove_dir)(const char *path, int type);
    int (*nfs_change_path)(const char *exports, const char *oldPath, const char *newPath);
    int (*nfs_entry_remove)(const char *exports, const char *path);
    int (*usbcopy_dest_get)(int type, char *out, int cbOut);
    int (*usbcopy_dest_set)(int type, const KESTSHARE *share);
    int (*usbcopy_reset)(int type, const char *deleted, const char *configured);
    int (*enc_action)(int action, EncRequest &req);
    int (*log_set1)(int cls, int level, unsigned event, const char *s1, const char *s2, const char *s3,
                    const char *s4);
    int (*findex_notify)(const char *name, int op);
    int (*findex_set)(int on, const char *name);
    int (*findex_space_enough)(const char *path);
    int (*media_index_add)(const char *path, int mode);
    int (*service_share_update)(const char *oldName, const char *newName, const char *path);
    int (*service_link_remove)(int id);
    // KESTShareMove2Tmp to a name chosen beforehand (park_at).
    int (*park)(const char *path, const char *parked);
    // Removes the parked folder name from the area held, by descriptor (a
    // deletion's removal in the background): nothing there is 0.
    int (*parked_remove)(int area, const char *name);
};
extern ShareChangePeers change_peers;

}  // namespace kest::sdk::share
