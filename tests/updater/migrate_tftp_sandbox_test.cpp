// The TFTP service definition that the release migration writes.
#include <gtest/gtest.h>

#include <string>

#include "kestservice.h"
#include "migrate_fixture.hpp"
#include "updt.h"

using namespace kest::updt::testing;

namespace {

// Writes empty kestinfo.conf files, so every test here starts with both settings files present.
class TftpMigration : public MigrateTest {
protected:
    void prepare_sandbox() override {
        MigrateTest::prepare_sandbox();
        if (HasFatalFailure()) return;
        sb().write("/etc/kestinfo.conf", "");
        sb().write("/etc.defaults/kestinfo.conf", "");
    }
};

constexpr char kFile[] = "/usr/kest/etc/services.d/kest_tftpsys.sc";

// Only /usr/kest/etc exists, so the migration must create services.d itself, as a 0755 directory
// owned by uid 0.
TEST_F(TftpMigration, WritesTheServiceOnceIntoARootOwnedDirectory) {
    sb().mkdir("/usr/kest/etc");
    EXPECT_EQ(run(UpdateTftpServiceConf), 0);
    const struct stat dir = sb().lstat("/usr/kest/etc/services.d");
    EXPECT_TRUE(S_ISDIR(dir.st_mode));
    EXPECT_EQ(dir.st_mode & 07777, 0755u);
    EXPECT_EQ(dir.st_uid, 0u);
    const std::string first = sb().read(kFile);
    // Appended to an empty file after an empty line; every value quoted.
    EXPECT_EQ(first,
              "\n[TFTP]\ntitle=\"TFTP\"\ndst.ports=\"69/udp\"\ndesc_key=\"firewall:firewall_service_desc_tftp\"\n"
              "port_forward=\"yes\"\ntitle_key=\"firewall:firewall_service_opt_tftp\"\ndesc=\"TFTP\"\n");
    // A successful write logs nothing.
    EXPECT_EQ(logs(), Lines{});

    // What the reader gives back.
    auto r = sb().call([] {
        KEST_SERVICE_CONF *list = nullptr;
        // Reads the system services back through the library. Exactly one file must be found, and
        // its single section must split each key at ':' into section and key. It must also read
        // port_forward as 1, have no source ports and a single UDP destination port, 69.
        if (KESTServiceConfEnum(&list, KEST_SERVICE_CONF_DIR_SYSTEM) != 1) return 1;
        const KEST_SERVICE_CONF_SECTION *s = list->sections;
        const bool ok = s && !s->next && std::string(s->name) == "TFTP" && std::string(s->title) == "TFTP" &&
                        std::string(s->title_section) == "firewall" &&
                        std::string(s->title_key) == "firewall_service_opt_tftp" && std::string(s->desc) == "TFTP" &&
                        std::string(s->desc_section) == "firewall" &&
                        std::string(s->desc_key) == "firewall_service_desc_tftp" && s->port_forward == 1 && !s->src &&
                        s->dst && !s->dst->next && s->dst->from == 69 && !s->dst->is_range &&
                        s->dst->protocol == KEST_SERVICE_PROTO_UDP && s->dst->direction == 1;
        // The list is freed on both the passing and the failing path before the result is
        // returned.
        KESTServiceConfListFree(list);
        return ok ? 0 : 2;
    });
    EXPECT_EQ(r.value, 0);

    // Again: byte for byte the same.
    EXPECT_EQ(run(UpdateTftpServiceConf), 0);
    // A second run finds the section and leaves the file byte for byte as it was.
    EXPECT_EQ(sb().read(kFile), first);
}

TEST_F(TftpMigration, ADirectoryWritableByAllBecomesRootsAlone) {
    // A 0777 directory owned by uid 1000 is reset to 0755 root:root, and the service file already
    // in it keeps its content.
    sb().mkdir("/usr/kest/etc/services.d", 0777, 1000, 1000);
    sb().write("/usr/kest/etc/services.d/other.sc", "[x]\ntitle=\"x\"\n");
    EXPECT_EQ(run(UpdateTftpServiceConf), 0);
    const struct stat dir = sb().lstat("/usr/kest/etc/services.d");
    EXPECT_EQ(dir.st_mode & 07777, 0755u);
    EXPECT_EQ(dir.st_uid, 0u);
    EXPECT_EQ(dir.st_gid, 0u);
    EXPECT_EQ(sb().read("/usr/kest/etc/services.d/other.sc"), "[x]\ntitle=\"x\"\n");
    EXPECT_TRUE(sb().exists(kFile));
}

TEST_F(TftpMigration, AFileInTheWayFailsWithItsLine) {
    // The file's name is taken by a directory: it cannot be written.
    sb().mkdir("/usr/kest/etc/services.d/kest_tftpsys.sc");
    // The write fails with -1, and the last log line starts with the file name; rfind at 0 checks
    // only that prefix.
    EXPECT_EQ(run(UpdateTftpServiceConf), -1);
    const Lines got = logs();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().rfind("updater_lib:N set section fail! (kest_tftpsys.sc, ", 0), 0u) << got.back();
    // A link where the directory belongs is not followed.
    sb().remove("/usr/kest/etc/services.d/kest_tftpsys.sc");
    sb().remove("/usr/kest/etc/services.d");
    sb().mkdir("/tmp/elsewhere", 0777);
    // services.d is now a symlink to a 0777 directory. The run's result is not checked, only that
    // the target keeps mode 0777 and that the first log line reports the failed mkdir.
    sb().symlink("/tmp/elsewhere", "/usr/kest/etc/services.d");
    run(UpdateTftpServiceConf);
    EXPECT_EQ(sb().lstat("/tmp/elsewhere").st_mode & 07777, 0777u);
    EXPECT_EQ(logs().front(), "updater_lib:N failed to mkdir /usr/kest/etc/services.d");
}

}  // namespace
