// Space deletion (a pool's logical volume with its record, a path that names
// nothing, a failure that stops before any rebuild) and the space locks.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "../lvm/lvm_fixture.hpp"
#include "../raid/raid_fixture.hpp"
#include "kestcore.h"
#include "kestrun.hpp"
#include "space_fixture.hpp"
#include "space_map_fixture.hpp"

using kest::appliance::SandboxTest;
using kest::appliance::StandIn;
namespace lt = kest::lvm_test;

namespace {

// A version-1 pool store with the records given, all live.
std::string store(std::initializer_list<std::pair<std::string, std::string>> records) {
    // The header's record count comes from the list itself, so the store always claims exactly as
    // many records as it holds, and the version is fixed at 1.
    return kest::space_test::pool_store(1, static_cast<std::uint32_t>(records.size()), records);
}

// A map with one pool space, vg1 on md2, that refers to one volume on /dev/vg1/volume_1. Tests
// compare the map file with this exact text to show that nothing rewrote it.
const std::string kMap = kest::testing::space_map::file(
    "<space path=\"/dev/vg1\" reference=\"@storage_pool\" ><device><lvm path=\"/dev/vg1\" uuid=\"VG1\" "
    "designed_pv_counts=\"1\" status=\"normal\" total_size=\"900\" free_size=\"100\" pe_size=\"4\"><raids>"
    "<raid path=\"/dev/md2\" uuid=\"u2\" level=\"raid5\" version=\"1.2\"></raid></raids></lvm></device>"
    "<reference><volumes><volume path=\"/volume1\" dev_path=\"/dev/vg1/volume_1\"></volume></volumes>"
    "</reference></space>\n");

// The pool store is written at this path inside the group's directory, and every expected meta()
// string below assumes the two records written here.
const char kStore[] = "/dev/vg1/kest_vg_reserved_area";

}  // namespace

// Each test starts from the modelled LVM tools, a played two-member raid5 md2 of 1 GiB (1ull << 30
// = 1073741824 bytes), the map above, and a pool store that holds volume_1 and iscsi_0.
class SpaceDeleteSandbox : public SandboxTest {
protected:
    void prepare_sandbox() override {
        lt::model(sb());
        lt::tools(sb());
        sb().mkdir("/etc/space");
        arrays_ = std::make_unique<kest::raid_test::MdArrays>(sb());
        kest::raid_test::PlayedArray md2;
        md2.info = kest::raid_test::array_info(5, 2);
        md2.bytes = 1ull << 30;
        kest::raid_test::sysfs_member(sb(), 2, "sda5", "in_sync", "0");
        kest::raid_test::sysfs_member(sb(), 2, "sdb5", "in_sync", "1");
        arrays_->add("/dev/md2", md2);
        arrays_->start();
        sb().write(kest::testing::space_map::kPath, kMap);
        // There are two records so that a test can show that deleting one leaves the other in
        // place.
        sb().write(kStore, store({{"volume_1", "/volume1"}, {"iscsi_0", "iqn.t0"}}));
    }
    // Resetting arrays_ first releases the played arrays before the base class tears the sandbox
    // down.
    void TearDown() override {
        arrays_.reset();
        SandboxTest::TearDown();
    }
    // Runs in the sandbox, enumerates the pool's records into a hash and prints "key=value " for
    // volume_1 and then iscsi_0. A key with no record prints "-", so both present gives
    // "volume_1=/volume1 iscsi_0=iqn.t0 ".
    std::string meta() {
        auto r = sb().call([] {
            KLIB_SZ_HASH *h = KLIBCSzHashAlloc(1024);
            // The hash is passed by address, and whatever h points to after the call is what gets
            // freed.
            KESTSpacePoolMetaEnum("/dev/vg1", &h);
            std::string text;
            for (const char *k : {"volume_1", "iscsi_0"})
                text += std::string(k) + "=" + (KLIBCSzHashGetValue(h, k) ? KLIBCSzHashGetValue(h, k) : "-") + " ";
            KLIBCSzHashFree(h);
            (void)!::write(1, text.data(), text.size());
            return 0;
        });
        return r.out;
    }
    std::unique_ptr<kest::raid_test::MdArrays> arrays_;
};

// Deleting by the volume's path runs exactly one lvremove -f on that volume and drops only its
// record. The map file stays byte for byte the same, and dmsetup never runs.
TEST_F(SpaceDeleteSandbox, APoolVolumeTakesOnlyItselfAndItsRecord) {
    auto r = sb().call([] { return KESTSpaceDeleteByPath("/dev/vg1/volume_1"); });
    EXPECT_EQ(r.value, 0) << r.err;
    EXPECT_EQ(lt::argvs(sb(), "/sbin/lvremove"),
              (std::vector<std::vector<std::string>>{{"/sbin/lvremove", "-f", "/dev/vg1/volume_1"}}));
    EXPECT_EQ(meta(), "volume_1=- iscsi_0=iqn.t0 ");
    EXPECT_EQ(sb().read("/tmp/space/space_mapping.xml"), kMap) << "no rebuild";
    EXPECT_TRUE(lt::argvs(sb(), "/sbin/dmsetup").empty());
}

// lvremove fails while vgs and pvs still report volume_1 inside vg1, so the delete returns -1
// after one dmsetup fallback, and the record stays.
TEST_F(SpaceDeleteSandbox, AVolumeTheToolsStillListKeepsItsRecord) {
    // The tools report vg1 with the volume still in it.
    StandIn vgs;
    vgs.script = "case \"$*\" in *lv_name*) echo '  volume_1|AAAAAA-1111-2222-3333-4444-5555-666666|4194304' ;; "
                 "*) echo '  vg1|VGUUID-1|12582912B|12582912B|4194304B' ;; esac";
    lt::replace(sb(), "/sbin/vgs", vgs);
    // pvs reports md2 as vg1's physical volume.
    lt::replace(sb(), "/sbin/pvs", StandIn{0, "  /dev/md2|vg1\n", "", false, ""});
    lt::replace(sb(), "/sbin/lvremove", StandIn{5, "", "", false, ""});
    auto r = sb().call([] { return KESTSpacePoolLvDelete("/dev/vg1", "/dev/vg1/volume_1"); });
    EXPECT_EQ(r.value, -1);
    // The fallback, without a shell.
    EXPECT_EQ(lt::argvs(sb(), "/sbin/dmsetup"),
              (std::vector<std::vector<std::string>>{{"/sbin/dmsetup", "remove", "/dev/mapper/vg1-volume_1"}}));
    EXPECT_EQ(meta(), "volume_1=/volume1 iscsi_0=iqn.t0 ");
}

// Each pair must be refused with -1 before any tool runs. The pairs are ".." and "." as names, a
// name with a space, one with a semicolon, a group and a /tmp pool that are not the mapped pool,
// and an empty name after the slash.
TEST_F(SpaceDeleteSandbox, NamesItWillNotPasteAnywhere) {
    for (const auto &[pool, lv] : std::vector<std::pair<std::string, std::string>>{
             {"/dev/vg1", "/dev/vg1/.."}, {"/dev/vg1", "/dev/vg1/."}, {"/dev/vg1", "/dev/vg1/a b"},
             {"/dev/vg1", "/dev/vg1/x;rm"}, {"/dev/vgx", "/dev/vgx/lv"}, {"/tmp", "/tmp/lv"}, {"/dev/vg1", "/dev/vg1/"}}) {
        // pool and lv are copied into named captures because C++17 lambdas cannot capture
        // structured bindings directly.
        auto r = sb().call([pool = pool, lv = lv] { return KESTSpacePoolLvDelete(pool.c_str(), lv.c_str()); });
        EXPECT_EQ(r.value, -1) << pool << " " << lv;
    }
    // After all seven calls, no lvremove or dmsetup has run and both records remain.
    EXPECT_TRUE(lt::argvs(sb(), "/sbin/lvremove").empty());
    EXPECT_TRUE(lt::argvs(sb(), "/sbin/dmsetup").empty());
    EXPECT_EQ(meta(), "volume_1=/volume1 iscsi_0=iqn.t0 ");
}

// A path in no mapped space deletes nothing and still returns 0. Then a snapshot layer over
// volume_1 that cannot be removed makes the delete return -1.
TEST_F(SpaceDeleteSandbox, UnknownPathAndFirstFailure) {
    auto r = sb().call([] { return KESTSpaceDeleteByPath("/dev/md77"); });
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(lt::argvs(sb(), "/sbin/lvremove").empty());
    EXPECT_EQ(sb().read("/tmp/space/space_mapping.xml"), kMap);

    // A layer that cannot be deleted stops everything below it.
    sb().write("/etc.defaults/kestinfo.conf", "supportsnapshot=\"yes\"\n");
    // The layer record puts an origin mapping, vol1-origin, over volume_1.
    sb().write("/tmp/vspace_layer.status",
               "AAAAAA-1111=\"SPACE:/dev/vg1/volume_1,SNAPSHOT_ORG:/dev/mapper/vol1-origin,REFERENCE:/volume1\"\n");
    // From here on every dmsetup call fails.
    lt::replace(sb(), "/sbin/dmsetup", StandIn{1, "", "", false, ""});
    r = sb().call([] { return KESTSpaceDeleteByPath("/dev/vg1/volume_1"); });
    EXPECT_EQ(r.value, -1);
    EXPECT_EQ(lt::argvs(sb(), "/sbin/dmsetup"),
              (std::vector<std::vector<std::string>>{{"/sbin/dmsetup", "remove", "vol1-origin"}}));
    EXPECT_TRUE(lt::argvs(sb(), "/sbin/lvremove").empty());
    EXPECT_EQ(meta(), "volume_1=/volume1 iscsi_0=iqn.t0 ");
    EXPECT_EQ(sb().read("/tmp/space/space_mapping.xml"), kMap);
}

// A record the deletion cannot act on is refused before anything runs, with
// a code of this call's.
TEST_F(SpaceDeleteSandbox, RecordsItCannotActOnSayWhy) {
    // Each of the two types, on a path that no map holds, must fail with KLIB_ERR_INVALID_ARG.
    for (int type : {KEST_SPACE_TYPE_POOL, 3}) {
        auto r = sb().call([type] {
            SPACE_INFO *s = kest::space_test::space("/dev/vg9", "@storage_pool", type);
            // The code is preset so that a failure which never sets its own code reads 0x7F00 and
            // does not match.
            KLIBCErrorSet(0x7F00);
            const int rc = KESTSpaceDelete(s);
            KESTSpaceInfoFree(s);
            // The error code is returned only on -1. A 0 return reports 0, which fails the
            // expectation.
            return rc == -1 ? KLIBCErrorGet() : 0;
        });
        EXPECT_EQ(r.value, KLIB_ERR_INVALID_ARG) << "type " << type;
    }
    EXPECT_TRUE(lt::argvs(sb(), "/sbin/lvremove").empty());
    EXPECT_EQ(sb().read("/tmp/space/space_mapping.xml"), kMap);
}

class SpaceLockSandbox : public SandboxTest {};

// Lock id 3 fails. While a child holds the LVM VG lock, a 1-second try fails after about a second.
// Once the child is killed, the lock is taken again.
TEST_F(SpaceLockSandbox, HeldElsewhereTimesOutThenFrees) {
    auto r = sb().call([] {
        std::string text;
        KLIBCErrorSet(0);
        const int unknown = KESTSpaceLock(3, 1);
        text += "id3 " + std::to_string(unknown) + " " + std::to_string(KLIBCErrorGet()) + "\n";
        kest::Child holder = kest::spawn(kest::Call{[] {
            // The child signals that it holds the lock by creating /tmp/held, then sleeps so that
            // it keeps the lock.
            if (KESTSpaceLock(KEST_SPACE_LOCK_LVM_VG, -1) < 0) return 1;
            ::close(::open("/tmp/held", O_WRONLY | O_CREAT, 0600));
            ::sleep(30);
            return 0;
        }});
        while (::access("/tmp/held", F_OK) != 0) ::usleep(10000);
        const auto start = std::chrono::steady_clock::now();
        const int busy = KESTSpaceLock(KEST_SPACE_LOCK_LVM_VG, 1);
        const long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        text += "busy " + std::to_string(busy) + " " + std::to_string(KLIBCErrorGet()) + " " +
                (ms >= 900 && ms < 3000 ? "about 1 s" : std::to_string(ms)) + "\n";
        // SIGKILL gives the holder no chance to unlock, so the lock can only come free because its
        // holder died.
        holder.kill(SIGKILL);
        holder.wait();
        const int id = KESTSpaceLock(KEST_SPACE_LOCK_LVM_VG, 1);
        struct semid_ds ds {};
        // Linux leaves the semun union for the caller to define. Only buf is needed for IPC_STAT.
        union {
            int val;
            struct semid_ds *buf;
        } arg{};
        arg.buf = &ds;
        ::semctl(id, 0, IPC_STAT, arg);
        // The mode prints in decimal: 384 is 0600 in octal.
        text += std::string("free ") + (id >= 0 ? "yes" : "no") + " mode " + std::to_string(ds.sem_perm.mode & 0777) + "\n";
        KESTSpaceUnlock(id);
        (void)!::write(1, text.data(), text.size());
        return 0;
    });
    EXPECT_EQ(r.out, "id3 -1 3328\nbusy -1 11776 about 1 s\nfree yes mode 384\n");
    EXPECT_TRUE(sb().exists("/tmp/space/lock/action_lvm_vg.lock"));
}

// The batch key file gets a set that was created but never initialized (value 0, never operated
// on). A 2-second lock must still succeed.
TEST_F(SpaceLockSandbox, ASetItsCreatorNeverFreedIsFreedByTheNextTaker) {
    auto r = sb().call([] {
        ::mkdir("/tmp/space", 0755);
        ::mkdir("/tmp/space/lock", 0755);
        ::close(::open("/tmp/space/lock/action_batch.lock", O_WRONLY | O_CREAT, 0600));
        // Made, never set: its value is 0 and nobody ever operated on it.
        if (::semget(::ftok("/tmp/space/lock/action_batch.lock", 0), 1, IPC_CREAT | IPC_EXCL | 0600) < 0) return 2;
        return KESTSpaceLock(KEST_SPACE_LOCK_BATCH, 2) >= 0 ? 0 : 1;
    });
    EXPECT_EQ(r.value, 0);
}
