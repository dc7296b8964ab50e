// Expansion-unit hosts: enumeration and merging over a scsi_host tree, the
// slot table of each family, position and model, the hosts' semaphores, and
// the unit name of a disk.
#include <signal.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ebox_fixture.hpp"
#include "kestcore.h"
#include "kestebox.h"
#include "kestmem.hpp"
#include "kestrootlock.hpp"
#include "kestrun.hpp"
#include "other_user.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::log_matching;
using kest::appliance::RunResult;
using kest::ebox::test::HostInfo;

namespace {

// Fixture for the expansion-unit host tests: host() writes a scsi_host entry into the sandbox, and
// enumerate() runs the library's enumeration in a sandboxed call and returns what that call
// printed, one line per record.
class EBoxHosts : public kest::ebox::test::EBoxSandbox {
protected:
    // Each call writes host n's files through write_host. Several tests rewrite the same host
    // number to change its EMID, model or device family between sandboxed calls.
    void host(int n, const HostInfo &info) { kest::ebox::test::write_host(sb(), n, info); }

    // One line per entry of the enumeration: host, unit index, disks, node
    // hosts; then the result.
    std::string enumerate() {
        // The enumeration runs inside sb().call, so the library reads the sandbox's sysfs tree
        // rather than the machine's. Its stdout comes back as r.out.
        RunResult r = sb().call([] {
            KEST_EBOX_HOST_INFO *list = nullptr;
            const int n = KESTEBoxHostInfoEnum(&list);
            // Records are chained through pNext, and each is printed as it is met. The comparison
            // therefore also checks the order in which units are returned.
            for (KEST_EBOX_HOST_INFO *u = list; u; u = u->pNext) {
                std::printf("host%d index=%d disks=", u->hostNum, u->unitIndex);
                for (int i = 0; i < u->pDeviceList->nItem; ++i)
                    std::printf("%s%s", i ? "," : "", u->pDeviceList->items[i]);
                std::printf(" nodes=");
                // The node chain hangs off the record's own handle, so the primary host is printed
                // as the first node, e.g. "3.2." for host 3 with host 2 merged in.
                for (KEST_EBOX_HANDLE *node = u->handle.pLink; node; node = node->pLink)
                    std::printf("%d.", node->hostNum);
                std::printf("\n");
            }
            // The count is the return value of the enumeration and can differ from the number of
            // records printed. A lone second host prints one record while the count is units=0.
            std::printf("units=%d\n", n);
            // The whole list is freed with one call after printing, so the device lists and node
            // chains are not touched after this.
            KESTEBoxHostInfoListFree(list);
            return 0;
        });
        // exited is false when the child did not return normally; err is shown to explain why.
        EXPECT_TRUE(r.exited) << r.err;
        return r.out;
    }
};

// Builds a host's info from its EMID, its comma-separated disk list, its sata_host and its port
// number. deviceid and unique keep HostInfo's own values unless a test sets them afterwards.
HostInfo eq1620(const std::string &emid, const std::string &devices, const std::string &sata = "1",
                const std::string &port = "0") {
    HostInfo h;
    h.emid = emid;
    h.devices = devices;
    h.sata_host = sata;
    h.port_no = port;
    return h;
}

// --- enumeration and merging ---

TEST_F(EBoxHosts, TwoHostsOfOneUnitMergeWithThePrimarysDisksFirst) {
    // Host 3 has EMID 0 and host 2 has EMID 1. The merged record is named after host 3, and host
    // 3's disks come first even though host 2 has the lower number.
    host(2, eq1620("1", "/dev/sdd,/dev/sde"));
    host(3, eq1620("0", "/dev/sda,/dev/sdb"));
    // A scsi_host directory with no info file is neither a record nor a node, and the count stays
    // at 1.
    sb().mkdir("/sys/class/scsi_host/host0");  // a plain SATA host
    EXPECT_EQ(enumerate(), "host3 index=1 disks=/dev/sda,/dev/sdb,/dev/sdd,/dev/sde nodes=3.2.\nunits=1\n");
    RunResult r = sb().call([] {
        KEST_EBOX_HOST_INFO *list = nullptr;
        REQUIRE(KESTEBoxHostInfoEnum(&list) == 1);
        // The host path kept in the record ends in a slash. The gpio and info paths below are
        // built by appending file names to it.
        REQUIRE(std::strcmp(list->szHostPath, "/sys/class/scsi_host/host3/") == 0);
        REQUIRE(std::strcmp(list->szVendorId, "0x1095") == 0);
        REQUIRE(std::strcmp(list->szDeviceId, "0x37261095") == 0);
        REQUIRE(list->deepSleep == 1);
        REQUIRE(std::strcmp(list->handle.szGpioPath, "/sys/class/scsi_host/host3/kest_pm_gpio") == 0);
        REQUIRE(std::strcmp(list->handle.szInfoPath, "/sys/class/scsi_host/host3/kest_pm_info") == 0);
        KESTEBoxHostInfoListFree(list);
        return 0;
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
}

TEST_F(EBoxHosts, SecondHostsFindTheirUnitBySataHostThenPort) {
    host(3, eq1620("0", "/dev/sda", "1", "0"));
    host(5, eq1620("0", "/dev/sdf", "2", "1"));
    host(6, eq1620("1", "/dev/sdg", "9", "1"));  // sata_host of no unit, port of host5's
    host(7, eq1620("1", "/dev/sdh", "8", "8"));  // no unit at all: dropped
    host(8, eq1620("2", "/dev/sdi", "1", "5"));  // host3's by sata_host, after EMID 1
    host(9, eq1620("1", "/dev/sdj", "1", "7"));
    // Tracing the grouping: host 6's sata_host 9 matches no primary, so its port 1 joins it to
    // host 5. Hosts 9 (EMID 1) and 8 (EMID 2) join host 3 by sata_host 1. Host 3's disks then run
    // sda, sdj, sdi, ordered by EMID rather than by host number.
    EXPECT_EQ(enumerate(),
              "host3 index=1 disks=/dev/sda,/dev/sdj,/dev/sdi nodes=3.9.8.\n"
              "host5 index=1 disks=/dev/sdf,/dev/sdg nodes=5.6.\n"
              "units=2\n");
}

TEST_F(EBoxHosts, HostsWithoutDisksOrUnitsGiveNoRecord) {
    // A host whose device list is empty yields no record, so only host 4 is counted.
    host(3, eq1620("0", ""));
    host(4, eq1620("0", "/dev/sdc"));
    EXPECT_EQ(enumerate(), "host4 index=1 disks=/dev/sdc nodes=4.\nunits=1\n");
    // Only a second host: no unit, the host records are the caller's.
    sb().remove("/sys/class/scsi_host/host4/kest_pm_info");
    host(4, eq1620("1", "/dev/sdc"));
    // With host 4 now EMID 1 and no EMID 0 host left, a record is still printed but its node chain
    // is empty and the count is 0.
    EXPECT_EQ(enumerate(), "host4 index=1 disks=/dev/sdc nodes=\nunits=0\n");
    // Without unit support no host lists disks.
    player().bios(0);
    // After bios(0) even that lone second host's record is gone.
    EXPECT_EQ(enumerate(), "units=0\n");
}

TEST_F(EBoxHosts, UnitOrderFileNumbersUnits) {
    // The order file lists disk names, and a unit is numbered by the 1-based position of the entry
    // that names one of its disks. sdq gives host 4 index 1, sdl gives host 3 index 2, and host 5,
    // with no entry, falls back to index 1.
    sb().write("/tmp/eunitseq", "eunitseq=\"sdq,sdl\"\n");
    host(3, eq1620("0", "/dev/sdl,/dev/sdm", "1"));
    host(4, eq1620("0", "/dev/sdq", "2"));
    host(5, eq1620("0", "/dev/sda", "3"));  // in no entry
    EXPECT_EQ(enumerate(),
              "host3 index=2 disks=/dev/sdl,/dev/sdm nodes=3.\n"
              "host4 index=1 disks=/dev/sdq nodes=4.\n"
              "host5 index=1 disks=/dev/sda nodes=5.\n"
              "units=3\n");
}

// --- the slot table ---

struct SlotCase {
    // One row of the slot table: the device family, the EMID and the model written to host 3.
    const char *deviceid, *emid, *unique;
    // Expected return of KESTEBoxHandleGet.
    int result;
    const char *slots;  // slot 0 first: 1 filled, 0 NULL
};

TEST_F(EBoxHosts, SlotsByFamilyPositionAndModel) {
    // EMID 1 with EQ310 or EQ313 still returns 1 but fills no slot. The 0x05751b4b family returns
    // 0, so its expected output is just "0 ".
    const SlotCase cases[] = {
        {"0x37261095", "0", "EP523", 1, "1011111111111110111111101101"},
        {"0x38261095", "0", "EQ1620", 1, "1011111111111111111111110000"},
        {"0x37261095", "0", "EQ310", 1, "1011111111111110111111100000"},
        {"0x37261095", "1", "EQ1620", 1, "1011100100110110111101100000"},
        {"0x37261095", "1", "EQ1620rp", 1, "1011100100110110111101100000"},
        {"0x37261095", "1", "EQ310", 1, "0000000000000000000000000000"},
        {"0x97051b4b", "0", "EQ313", 1, "1011111111111110111111101101"},
        {"0x97051b4b", "1", "EQ313", 1, "0000000000000000000000000000"},
        {"0x05751b4b", "0", "EQ1620", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.deviceid) + " " + c.emid + " " + c.unique);
        HostInfo h = eq1620(c.emid, "/dev/sda");
        h.deviceid = c.deviceid;
        h.unique = c.unique;
        // Host 3 is rewritten for each row, and each row gets a fresh sandboxed call, so no handle
        // carries over between rows.
        host(3, h);
        RunResult r = sb().call([] {
            KEST_EBOX_HANDLE handle;
            const int rc = KESTEBoxHandleGet("/sys/class/scsi_host/host3/", &handle, 3);
            std::printf("%d ", rc);
            // When the handle is refused, only the return code and a space are printed; this
            // matches the empty slot string of a 0 row.
            if (rc != 1) return 0;
            void *slots[KEST_EBOX_SLOT_COUNT];
            // The ops block is read as KEST_EBOX_SLOT_COUNT pointers in declaration order. This
            // only matches the expected strings while ops holds exactly that many pointer members
            // from its start.
            std::memcpy(slots, &handle.ops, sizeof slots);
            for (void *s : slots) std::printf("%d", s ? 1 : 0);
            return 0;
        });
        EXPECT_EQ(r.out, std::to_string(c.result) + " " + c.slots);
    }
    // A unit handle fills every slot but the value transform, and links an
    // empty node.
    host(3, eq1620("0", "/dev/sda"));
    RunResult r = sb().call([] {
        KEST_EBOX_HANDLE handle;
        // Unlike KESTEBoxHandleGet, the unit handle also builds a linked node. Its callbacks have
        // defaults that the checks below pin down.
        REQUIRE(KESTEBoxUnitHandleGet("/sys/class/scsi_host/host3/", &handle, 3) == 1);
        void *slots[KEST_EBOX_SLOT_COUNT];
        std::memcpy(slots, &handle.ops, sizeof slots);
        for (void *s : slots) std::printf("%d", s ? 1 : 0);
        REQUIRE(handle.pLink != nullptr);
        REQUIRE(handle.pLink->ops.isPowerOn == nullptr);
        REQUIRE(handle.ops.powerButtonDisableSupported(&handle) == 0);
        REQUIRE(std::strcmp(handle.ops.modelNameGet(&handle), "Unknown") == 0);
        // The default pin word callback returns its argument unchanged: 7 in, 7 out.
        REQUIRE(handle.ops.pinWordGet(&handle, 7) == 7);
        // Only the single linked node is freed here, with its onward link cleared first.
        handle.pLink->pLink = nullptr;
        kest::core::mem_free(handle.pLink);
        return 0;
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    // Slot 1 is the only slot left empty, while the same host read through KESTEBoxHandleGet
    // leaves others empty too.
    EXPECT_EQ(r.out, "1011111111111111111111111111");
}

TEST_F(EBoxHosts, ModelsNameTheirDisksAndFans) {
    struct {
        const char *unique, *name;
        int disks, fans;
    } cases[] = {{"EQ310", "Kestrava-EQ310", 4, 1},   {"EQ3", "Kestrava-EQ3", 4, 1},
                 {"EP523", "Kestrava-EP523", 5, 2},   {"EP1620", "Kestrava-EP1620", 3, 4},
                 {"EP223", "Kestrava-EP223", 2, 1},   {"EQ31", "Unknown", -1, -1},
                 {"EQ3100", "Unknown", -1, -1}};
    // The model must match a name in full. "EQ3" and "EQ310" are known, but "EQ31" and "EQ3100"
    // fall to "Unknown" with -1 for both disks and fans, so neither a prefix nor a longer name is
    // accepted.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.unique);
        HostInfo h = eq1620("0", "/dev/sda");
        h.unique = c.unique;
        host(3, h);
        RunResult r = sb().call([] {
            KEST_EBOX_HANDLE handle;
            // Returning 1 leaves r.out empty, so a refused handle shows up as a mismatch of the
            // expected string.
            if (KESTEBoxHandleGet("/sys/class/scsi_host/host3/", &handle, 3) != 1) return 1;
            std::printf("%s %d %d", handle.ops.modelNameGet(&handle), handle.ops.maxDiskGet(&handle),
                        handle.ops.maxFanGet(&handle));
            return 0;
        });
        EXPECT_EQ(r.out, std::string(c.name) + " " + std::to_string(c.disks) + " " + std::to_string(c.fans));
    }
}

// --- semaphores ---

constexpr key_t kKey3 = 0x10953726 + 3;

TEST_F(EBoxHosts, LockOfADeadHolderIsReleased) {
    host(3, eq1620("0", "/dev/sda"));
    RunResult r = sb().call([] {
        KEST_EBOX_HANDLE handle;
        REQUIRE(KESTEBoxHandleGet("/sys/class/scsi_host/host3/", &handle, 3) == 1);
        REQUIRE(handle.semId >= 0);
        // The set is found under kKey3, the key of host 3, and is the same set the handle already
        // holds.
        REQUIRE(::semget(kKey3, 1, 0) == handle.semId);
        struct semid_ds ds {};
        REQUIRE(::semctl(handle.semId, 0, IPC_STAT, &ds) == 0);
        REQUIRE((ds.sem_perm.mode & 0777) == 0600);
        // The set starts at 1, and wait takes it down to 0.
        REQUIRE(::semctl(handle.semId, 0, GETVAL) == 1);
        REQUIRE(handle.ops.wait(&handle) == 1);
        REQUIRE(::semctl(handle.semId, 0, GETVAL) == 0);
        return 0;  // dies holding it
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    r = sb().call([] {
        const int id = ::semget(kKey3, 1, 0);
        REQUIRE(id >= 0);
        // The set outlives the child that held it, but its value is back at 1, so the take of the
        // exited holder was undone.
        REQUIRE(::semctl(id, 0, GETVAL) == 1);
        KEST_EBOX_HANDLE handle;
        REQUIRE(KESTEBoxHandleGet("/sys/class/scsi_host/host3/", &handle, 3) == 1);
        // A second handle for the same host reuses the existing set instead of making a new one.
        REQUIRE(handle.semId == id);
        REQUIRE(KESTEBoxSemWait(&handle) == 1);
        REQUIRE(KESTEBoxSemSignal(&handle) == 1);
        REQUIRE(::semctl(id, 0, GETVAL) == 1);
        return 0;
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
}

// A set found under the key that was made with mode 0666 is reused, id unchanged, and its mode is
// cut down to 0600.
TEST_F(EBoxHosts, ExistingSetIsOpenedAndNarrowed) {
    host(3, eq1620("0", "/dev/sda"));
    RunResult r = sb().call([] {
        // Made by an older system, open to everyone.
        const int id = ::semget(kKey3, 1, IPC_CREAT | IPC_EXCL | 0666);
        REQUIRE(id >= 0);
        REQUIRE(::semctl(id, 0, SETVAL, 1) == 0);
        KEST_EBOX_HANDLE handle;
        REQUIRE(KESTEBoxHandleGet("/sys/class/scsi_host/host3/", &handle, 3) == 1);
        REQUIRE(handle.semId == id);
        struct semid_ds ds {};
        REQUIRE(::semctl(id, 0, IPC_STAT, &ds) == 0);
        REQUIRE((ds.sem_perm.mode & 0777) == 0600);
        return 0;
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
}

TEST_F(EBoxHosts, SetMadeByAnotherUserIsReplaced) {
    host(3, eq1620("0", "/dev/sda"));
    RunResult r = sb().call([] {
        // The set is made under a non-root effective uid so that its creator is another user. root
        // is restored before any checks, so the library call runs as root.
        REQUIRE(::seteuid(65534) == 0);
        const int theirs = ::semget(kKey3, 1, IPC_CREAT | IPC_EXCL | 0666);
        REQUIRE(::seteuid(0) == 0);
        REQUIRE(theirs >= 0);
        int id = -1;
        // Only hostNum is filled in; KESTEBox3xxxSemGet needs nothing else of the handle for this.
        KEST_EBOX_HANDLE handle{};
        handle.hostNum = 3;
        REQUIRE(KESTEBox3xxxSemGet(&handle, &id) == 1);
        // The other user's set is not reused. The replacement is created by root with mode 0600
        // and value 1.
        REQUIRE(id != theirs);
        struct semid_ds ds {};
        REQUIRE(::semctl(id, 0, IPC_STAT, &ds) == 0);
        REQUIRE(ds.sem_perm.cuid == 0);
        REQUIRE((ds.sem_perm.mode & 0777) == 0600);
        REQUIRE(::semctl(id, 0, GETVAL) == 1);
        return 0;
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
}

// A user who makes the host's key again as fast as root removes a set of
// theirs wins the semaphore now and then; root's holds of the host still
// all succeed, and exclude each other, by the host's root lock.
TEST_F(EBoxHosts, ARePlantedKeyNeverFailsOrLetsInRootsHolds) {
    host(3, eq1620("0", "/dev/sda"));
    RunResult r = sb().call(
        [] {
            const pid_t parent = ::getpid();
            const pid_t planter = ::fork();
            if (planter == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent || !kest::test::become_other_user()) kest::exit_child(1);
                // The planter tries to create the host's key over and over, so it can own the key
                // between root removing a set and the library making one.
                for (unsigned long i = 0; i < 2000000000UL; ++i) (void)::semget(kKey3, 1, IPC_CREAT | IPC_EXCL | 0666);
                kest::exit_child(0);
            }
            REQUIRE(planter > 0);
            KEST_EBOX_HANDLE handle;
            REQUIRE(KESTEBoxHandleGet("/sys/class/scsi_host/host3/", &handle, 3) == 1);
            int failed = 0, shared = 0;
            for (int t = 0; t < 100; ++t) {
                // Whatever is under the key goes: the planter takes it at once.
                const int id = ::semget(kKey3, 1, 0);
                if (id >= 0) ::semctl(id, 0, IPC_RMID);
                handle.semId = -1;
                // The hold is taken through KESTEBoxSemWait, and the probe tries the host's root
                // lock "ebox.3" without blocking. A false result from held_alone counts as a
                // failure.
                const bool alone = kest::test::held_alone([&] { return KESTEBoxSemWait(&handle) == 1; },
                                                          [] {
                                                              const int fd = kest::root_lock_open("ebox.3");
                                                              return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
                                                          });
                if (!alone) ++failed;
                // Every signal must return 1 even when the planter owns the key; any other result
                // is counted.
                if (KESTEBoxSemSignal(&handle) != 1) ++shared;
            }
            ::kill(planter, SIGKILL);
            ::waitpid(planter, nullptr, 0);
            std::printf("%d %d", failed, shared);
            return 0;
        },
        120);
    ASSERT_TRUE(r.exited) << r.err;
    // A nonzero value is reported as the line of the failing check.
    EXPECT_EQ(r.value, 0) << "failed at line " << r.value;
    // Over the 100 rounds, no hold may fail and no signal may be refused.
    EXPECT_EQ(r.out, "0 0");
}

// --- the unit name of a disk ---

TEST_F(EBoxHosts, DiskUnitNameAndPosition) {
    sb().write("/tmp/eunitseq", "eunitseq=\"sdq,sdl\"\n");
    // Host 4 keeps the default sata_host 1, as host 3 does, so it joins host 3's unit.
    host(3, eq1620("0", "/dev/sdl,/dev/sdm"));
    host(4, eq1620("1", "/dev/sdn"));
    RunResult r = sb().call([] {
        char name[32] = {};
        // The return value is the disk's zero-based position in the merged list sdl, sdm, sdn: sdm
        // gives 1, sdn 2 and sdl 0. The name is the model plus the unit index, which the order
        // file sets to 2.
        REQUIRE(KESTExternalDiskEUnitNameGet("/dev/sdm", name, sizeof name) == 1);
        REQUIRE(std::strcmp(name, "EQ1620-2") == 0);
        REQUIRE(KESTExternalDiskEUnitNameGet("/dev/sdn", name, sizeof name) == 2);
        REQUIRE(KESTExternalDiskEUnitNameGet("/dev/sdl", name, sizeof name) == 0);
        // In no unit's list: 0x2000 over whatever was there.
        for (const char *disk : {"/dev/sdl1", "sdl", "/dev/sda"}) {
            // The error is preset so that the check proves the call writes 0x2000 itself.
            KLIBCErrorSet(0x7F00);
            REQUIRE(KESTExternalDiskEUnitNameGet(disk, name, sizeof name) == -1 && KLIBCErrorGet() == 0x2000);
        }
        char small[8];
        // "EQ1620-2" needs 9 bytes with its terminator, one more than the buffer holds.
        REQUIRE(KESTExternalDiskEUnitNameGet("/dev/sdm", small, sizeof small) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_BUF_TOO_SMALL);
        REQUIRE(KESTExternalDiskEUnitNameGet(nullptr, name, sizeof name) == -1);
        return 0;
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    player().bios(0);
    r = sb().call([] {
        char name[32] = {};
        // The preset code must be replaced by the code the call sets.
        KLIBCErrorSet(0x7F00);
        return KESTExternalDiskEUnitNameGet("/dev/sdm", name, sizeof name) == -1 ? KLIBCErrorGet() : 1;
    });
    EXPECT_EQ(r.value, 0xD100) << "-1 with the code of units not supported";
}

}  // namespace

namespace {

// --- a host's identity keys and whether it lists disks, by number ---

TEST_F(EBoxHosts, IdentityKeysOfAHandleComeFromItsInfoFileAsItIsNow) {
    HostInfo h = eq1620("2", "/dev/sda");
    h.unique = "EQ1620rp";
    host(3, h);
    RunResult r = sb().call([] {
        KEST_EBOX_HANDLE handle;
        REQUIRE(KESTEBoxHandleGet("/sys/class/scsi_host/host3/", &handle, 3) == 1);
        // The unique buffer has 8 bytes more than KEST_EBOX_ID_MAX.
        char emid[KEST_EBOX_ID_MAX] = "", unique[KEST_EBOX_ID_MAX + 8] = "";
        REQUIRE(KESTEBoxHostInfoDeviceEMIDGet(&handle, emid, sizeof emid) == 1);
        REQUIRE(KESTEBoxHostInfoDeviceUniqueGet(&handle, unique, sizeof unique) == 1);
        std::printf("%s %s\n", emid, unique);
        // Too small a buffer or a missing argument is refused before any read.
        for (int size : {KEST_EBOX_ID_MAX - 1, 0}) {
            KLIBCErrorSet(0);
            // Sizes KEST_EBOX_ID_MAX - 1 and 0 are both refused with KLIB_ERR_INVALID_ARG.
            REQUIRE(KESTEBoxHostInfoDeviceEMIDGet(&handle, emid, size) == 0);
            REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
            KLIBCErrorSet(0);
            REQUIRE(KESTEBoxHostInfoDeviceUniqueGet(&handle, unique, size) == 0);
            REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        }
        REQUIRE(KESTEBoxHostInfoDeviceEMIDGet(nullptr, emid, sizeof emid) == 0);
        REQUIRE(KESTEBoxHostInfoDeviceUniqueGet(&handle, nullptr, sizeof unique) == 0);
        // The keys are read when asked: gone from the file, gone here.
        REQUIRE(::truncate("/sys/class/scsi_host/host3/kest_pm_info", 0) == 0);
        // After truncation neither key can be read. Each failure logs once, as the counts of 1
        // below show, while the refused arguments above logged nothing.
        REQUIRE(KESTEBoxHostInfoDeviceEMIDGet(&handle, emid, sizeof emid) == 0);
        REQUIRE(KESTEBoxHostInfoDeviceUniqueGet(&handle, unique, sizeof unique) == 0);
        return 0;
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(r.out, "2 EQ1620rp\n");
    // Exactly one log line per key means only the reads of the empty file logged.
    EXPECT_EQ(log_matching(sb(), "Failed to get EMID of host 3").size(), 1u);
    EXPECT_EQ(log_matching(sb(), "Failed to get Unique of host 3").size(), 1u);
}

// A host that lists no disks gives no handle, and says so in the error
// state: with an empty list, and with no unit support at all.
TEST_F(EBoxHosts, AHostWithoutDisksGivesNoHandleAndACode) {
    host(3, eq1620("0", ""));
    host(4, eq1620("0", "/dev/sdc"));
    auto handle_code = [&](int n) {
        RunResult r = sb().call([n] {
            KEST_EBOX_HANDLE handle{};
            const std::string path = "/sys/class/scsi_host/host" + std::to_string(n) + "/";
            // Presetting 0x7F00 makes sure the code returned was written by the call.
            KLIBCErrorSet(0x7F00);
            // -1 marks a handle that was unexpectedly granted.
            return KESTEBoxHandleGet(path.c_str(), &handle, n) == 0 ? KLIBCErrorGet() : -1;
        });
        EXPECT_TRUE(r.exited) << r.err;
        return r.value;
    };
    // An empty device list is reported as KLIB_ERR_NOT_FOUND.
    EXPECT_EQ(handle_code(3), KLIB_ERR_NOT_FOUND);
    player().bios(0);
    // Host 4 does list a disk, so this refusal comes only from the missing unit support.
    EXPECT_EQ(handle_code(4), KLIB_ERR_NOT_FOUND) << "without unit support";
}

TEST_F(EBoxHosts, HostListsDisksByNumber) {
    host(3, eq1620("0", "/dev/sda,/dev/sdb"));
    host(4, eq1620("0", ""));
    sb().mkdir("/sys/class/scsi_host/host5");  // a plain SATA host: no info file
    auto has = [&] {
        RunResult r = sb().call([] {
            // Host 4 has an empty list, host 5 has no info file, host 6 does not exist and
            // 4294967295 is the largest unsigned number. Each of these prints 0, and only host 3
            // prints 1.
            for (unsigned n : {3u, 4u, 5u, 6u, 4294967295u}) std::printf("%d", KESTEBoxHostHasDeviceListByNum(n));
            return 0;
        });
        EXPECT_TRUE(r.exited) << r.err;
        return r.out;
    };
    EXPECT_EQ(has(), "10000");
    player().bios(0);
    // After bios(0) even host 3 reports no list.
    EXPECT_EQ(has(), "00000") << "without unit support no host lists disks";
}

}  // namespace
