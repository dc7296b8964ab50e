// The build of the share database from an smb.conf, into a private
// database: every record it stores unpacks, every share holds a valid name
// and an absolute path, and every other record is a marker, a reserved
// section or a section kept as written. The account databases the records
// need live at fixed names under /tmp: run as root, the target first gives
// itself a mount namespace with a /tmp of its own, so none reaches the host.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_check.hpp"
#include "fuzz_files.hpp"
#include "kestbdbopen.hpp"
#include "kestsleep.hpp"
#include "share/share_internal.h"

using kest::fuzz::check;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (::geteuid() != 0) return 0;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("kest-fuzz", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        std::perror("share_conf_build_fuzz: a private /tmp");
        std::exit(1);
    }
    // A directory the new /tmp hides is no place for the target's own files.
    const char *base = std::getenv("TMPDIR");
    if (base && std::strncmp(base, "/tmp", 4) == 0 && (base[4] == '\0' || base[4] == '/')) ::setenv("TMPDIR", "/tmp", 1);
    // A file without a section is read again after pauses: not worth waiting for here.
    kest::test::set_sleeper([](unsigned) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string conf =
        kest::fuzz::put_file("smb.conf", std::string_view(reinterpret_cast<const char *>(data), size));
    const std::string dbPath = kest::fuzz::private_dir() + "/share.db";
    ::unlink(dbPath.c_str());
    KEST_SHARE_DB db{kestcore_bdb_open_owned(dbPath.c_str(), O_RDWR | O_CREAT, 0, 0600)};
    check(db.pDb != nullptr);
    std::FILE *f = std::fopen(conf.c_str(), "re");
    check(f != nullptr);
    const int built = KESTShareDBBuild(f, &db);
    std::fclose(f);
    // A file with no section at all is one being written: refused, not built.
    if (built != 0) {
        check(KLIBCErrorGet() == KLIB_ERR_WRITE_FAILED);
        KLIBCBdbClose(db.pDb);
        return 0;
    }

    KLIBCBdbCursorSetType(db.pDb, KLIB_BDB_CURSOR_FIRST);
    void *key = nullptr, *value = nullptr;
    std::size_t klen = 0, vlen = 0;
    KESTSHARE *share = nullptr;
    while (KLIBCBdbCursorGet(db.pDb, 0, &key, &klen, &value, &vlen) == 0) {
        KLIBCBdbCursorSetType(db.pDb, KLIB_BDB_CURSOR_NEXT);
        const char *k = static_cast<const char *>(key);
        check(klen > 0);
        if (k[0] == '#') {
            const std::string name(k + 1, strnlen(k + 1, klen - 1));
            if (name.rfind("KEST@KEPT@", 0) == 0 || KESTShareSectionTypeGet(name.c_str()) == 1) {
                KLIB_SZ_LIST *list = KLIBCListDBUnpack(value, static_cast<int>(vlen));
                check(list != nullptr && list->nItem >= 1);
                KLIBCSzListFree(list);
            } else {
                check(name == "KEST@SYNC@TIME" || name == "KEST@SYNC@STAMP" || name == "KEST@DEPRECATED");
            }
            continue;
        }
        check(kest::sdk::share::unpack_checked(value, vlen, &share) == 0);
        check(BlKLIBIsShareName(share->szName) == 1);
        check(share->szPath[0] == '/');
        const auto upper = kest::sdk::share::share_key(share->szName);
        check(upper && upper->size() + 1 == klen && std::memcmp(upper->c_str(), k, klen) == 0);
    }
    KESTShareFree(share);
    KLIBCBdbFree(key);
    KLIBCBdbFree(value);
    KLIBCBdbClose(db.pDb);
    return 0;
}
