#include "share_change_internal.h"

namespace kest::sdk::share {
namespace {

// A module not built yet answers as a model without the feature.
int unwired() {
    // Every stub sets KLIB_ERR_NOT_SUPPORTED and returns -1, the answer of a model without the
    // feature.
    KEST_SET_ERROR(KLIB_ERR_NOT_SUPPORTED);
    return -1;
}

// Each stub ignores its arguments; the stubs differ only in signature, which must match the slot
// they fill.
int vol_info_get_unwired(const char *, VolFacts *) { return unwired(); }
int map_set_unwired(const char *, const KESTSHARE *, const char *) { return unwired(); }
int move_unwired(const char *, const char *, int, KEST_COPY_OPTIONS *) { return unwired(); }
int move_to_tmp_unwired(const char *, char *, int) { return unwired(); }
int remove_dir_unwired(const char *, int) { return unwired(); }
int nfs_change_path_unwired(const char *, const char *, const char *) { return unwired(); }
int nfs_entry_remove_unwired(const char *, const char *) { return unwired(); }
int usbcopy_dest_get_unwired(int, char *, int) { return unwired(); }
int usbcopy_dest_set_unwired(int, const KESTSHARE *) { return unwired(); }
int usbcopy_reset_unwired(int, const char *, const char *) { return unwired(); }
int enc_action_unwired(int, EncRequest &) { return unwired(); }
int log_set1_unwired(int, int, unsigned, const char *, const char *, const char *, const char *) { return unwired(); }
int findex_notify_unwired(const char *, int) { return unwired(); }
int findex_set_unwired(int, const char *) { return unwired(); }
int findex_space_enough_unwired(const char *) { return unwired(); }
int media_index_add_unwired(const char *, int) { return unwired(); }
int service_share_update_unwired(const char *, const char *, const char *) { return unwired(); }
int service_link_remove_unwired(int) { return unwired(); }

}  // namespace

// The initialiser is positional, so its order must follow the members of ShareChangePeers one for
// one. A slot keeps its stub until something assigns a real function to it.
ShareChangePeers change_peers{
    vol_info_get_unwired,         map_set_unwired,          move_unwired,
    move_to_tmp_unwired,          remove_dir_unwired,       nfs_change_path_unwired,
    nfs_entry_remove_unwired,     usbcopy_dest_get_unwired, usbcopy_dest_set_unwired,
    usbcopy_reset_unwired,        enc_action_unwired,       log_set1_unwired,
    findex_notify_unwired,        findex_set_unwired,       findex_space_enough_unwired,
    media_index_add_unwired,      service_share_update_unwired, service_link_remove_unwired,
};

}  // namespace kest::sdk::share
