// The database wrapper over real B-tree files in a temporary directory.
#include <gtest/gtest.h>

#include <crypt.h>
#include <db_185.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core_fixture.hpp"
#include "bdb/bdb_internal.h"
#include "kestcore.h"
#include "testsupport.hpp"

using kest::core::KLIBCBdbDbtEncode;
using kest::core::test::fail_allocations_after;
using kest::testing::file_exists;
using kest::testing::read_file;
using kest::testing::TempDir;
using kest::testing::write_file;

namespace {

using Bytes = std::string;
using Records = std::vector<std::pair<Bytes, Bytes>>;

// Every record as the library stores it (values still scrambled).
Records raw_records(const std::string &path) {
    // Reads the file through the dbopen B-tree interface directly, not the wrapper, so values come
    // back exactly as stored on disk. If the open fails the list is empty, which the callers then
    // see as a wrong record count.
    Records out;
    DB *db = dbopen(path.c_str(), O_RDONLY, 0, DB_BTREE, nullptr);
    if (!db) return out;
    DBT k, v;
    // seq starts with R_FIRST and goes on with R_NEXT in key order. It returns nonzero at the end
    // or on error, and both stop the loop. The library owns the key and value memory, so each pair
    // is copied into Bytes before the next call.
    for (int r = db->seq(db, &k, &v, R_FIRST); r == 0; r = db->seq(db, &k, &v, R_NEXT))
        out.emplace_back(Bytes(static_cast<char *>(k.data), k.size), Bytes(static_cast<char *>(v.data), v.size));
    db->close(db);
    return out;
}

Bytes all_bytes() {
    Bytes b;
    // Four rounds of every byte value 0 to 255 give 1024 bytes. Each value then sits at four
    // positions, and the input runs past 256 bytes, where the inner rotor counter wraps.
    for (int round = 0; round < 4; ++round)
        for (int i = 0; i < 256; ++i) b.push_back(static_cast<char>(i));
    return b;
}

// The database lives in a fresh temporary directory per test. `db` is set by open() and released
// by close(), and TearDown calls close() for any handle a test left open.
class Bdb : public kest::core::test::CoreTest {
protected:
    TempDir dir;
    // This depends on declaration order: `dir` must be constructed before `path` is computed from
    // it.
    std::string path = dir / "test.db";
    KLIB_BDB *db = nullptr;

    // `duplicates` is passed through as the open's third argument. A failed open prints the
    // library's error code in hex.
    void open(int duplicates = 0) {
        db = KLIBCBdbOpen(path.c_str(), O_RDWR | O_CREAT, duplicates);
        ASSERT_NE(db, nullptr) << std::hex << KLIBCErrorGet();
    }
    void close() {
        if (db) {
            EXPECT_EQ(KLIBCBdbClose(db), 0);
        }
        // Setting the handle to null after closing lets a test close it explicitly and TearDown
        // call close() again without a second KLIBCBdbClose.
        db = nullptr;
    }
    void TearDown() override {
        CoreTest::TearDown();
        close();
    }

    // Sizes are passed explicitly, so a key or value is exactly the bytes of the Bytes it is
    // given.
    int set(const Bytes &k, const Bytes &v) { return KLIBCBdbSet(db, k.data(), k.size(), v.data(), v.size()); }
    // The value of a key, or "<absent>".
    Bytes get(const Bytes &k) {
        // A null buffer with size 0 makes KLIBCBdbGet supply the memory, which is released with
        // KLIBCBdbFree. Any failing return reads as "<absent>", whatever error code it leaves.
        void *buf = nullptr;
        size_t cb = 0;
        if (KLIBCBdbGet(db, k.data(), k.size(), &buf, &cb) != 0) return "<absent>";
        Bytes v(static_cast<char *>(buf), cb);
        KLIBCBdbFree(buf);
        return v;
    }

    // Cursor steps from `type` until the end; the keys in the order met.
    std::vector<Bytes> walk(int type, int then, int skipMarkers) {
        // Starting from `type` (FIRST or LAST), the cursor switches to `then` (NEXT or PREV) once
        // the first key is met. The 1000-key cap ends a walk that never reports its end. The key
        // and data buffers are reused across steps and freed once, after the loop.
        std::vector<Bytes> keys;
        void *k = nullptr, *d = nullptr;
        size_t ck = 0, cd = 0;
        EXPECT_EQ(KLIBCBdbCursorSetType(db, type), 0);
        while (KLIBCBdbCursorGet(db, skipMarkers, &k, &ck, &d, &cd) == 0) {
            keys.emplace_back(static_cast<char *>(k), ck);
            if (keys.size() == 1) KLIBCBdbCursorSetType(db, then);
            if (keys.size() > 1000) break;
        }
        // The walk must end with the no-more code. Any other failure that broke the loop fails the
        // test here.
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_DB_NO_MORE);
        KLIBCBdbFree(k);
        KLIBCBdbFree(d);
        return keys;
    }
};

// The Seventh Edition crypt(1) command as it reads, with the appliance's
// 32-bit long and signed char, keyed by DES crypt() of the built-in key and
// salt cut to 12 characters: the scrambler must give its output exactly.
Bytes reference_crypt1(const Bytes &in) {
    // The library's own key, salt and seed feed the reference, so both sides start from the same
    // settings.
    const auto settings = kest::core::bdb_scrambler_settings();
    struct crypt_data data {};
    const char *hash = crypt_r(settings.key, settings.salt, &data);
    // Only 12 hash characters are copied, so buf[12] stays 0. The seed loop and the buf[i % 13]
    // lookups both read that zero.
    signed char buf[13] = {};
    std::memcpy(buf, hash, 12);
    char t1[256], t2[256], t3[256];
    int32_t seed = static_cast<int32_t>(settings.seed);
    // The multiply is done in uint32_t and cast back, which gives 32-bit wraparound without signed
    // overflow.
    for (int i = 0; i < 13; i++) seed = static_cast<int32_t>(static_cast<uint32_t>(seed) * static_cast<uint32_t>(buf[i]) + i);
    for (int i = 0; i < 256; i++) {
        t1[i] = static_cast<char>(i);
        t3[i] = 0;
    }
    // Each round swaps t1[k] with a lower-or-equal slot, shuffling the rotor from the top down. It
    // also pairs k with an unpaired slot below it in the reflector t3.
    for (int i = 0; i < 256; i++) {
        seed = static_cast<int32_t>(5u * static_cast<uint32_t>(seed) + static_cast<uint32_t>(buf[i % 13]));
        // The remainder keeps seed's sign, so `random` may be a large unsigned value. Only its two
        // low bytes are used: the low one for the rotor swap, the next (after the shift) for the
        // reflector pick.
        unsigned random = static_cast<unsigned>(seed % 65521);
        int k = 256 - 1 - i;
        // For example, at i = 0, k is 255 and ic falls anywhere in 0..255, so t1[255] is swapped
        // with t1[ic].
        int ic = (random & 0377) % (k + 1);
        random >>= 8;
        char temp = t1[k];
        t1[k] = t1[ic];
        t1[ic] = temp;
        // A nonzero t3[k] means k was already paired as the partner of an earlier, higher slot.
        if (t3[k] != 0) continue;
        ic = (random & 0377) % k;
        while (t3[ic] != 0) ic = (ic + 1) % k;
        // Writing the pair both ways makes t3 map each partner to the other.
        t3[k] = static_cast<char>(ic);
        t3[ic] = static_cast<char>(k);
    }
    // t2 is the inverse of t1: if t1[i] is v, then t2[v] is i.
    for (int i = 0; i < 256; i++) t2[t1[i] & 0377] = static_cast<char>(i);
    Bytes out;
    int n1 = 0, n2 = 0;
    for (unsigned char c : in) {
        int i = c;
        // A byte goes into the rotor shifted by n1, through the reflector shifted by n2, then back
        // out through the inverse rotor. For the first byte both counters are 0, so the output is
        // t2[t3[t1[c]]]. Because t3 swaps pairs and t2 undoes t1, running this twice returns c.
        i = t2[(t3[(t1[(i + n1) & 0377] + n2) & 0377] - n2) & 0377] - n1;
        out.push_back(static_cast<char>(i));
        n1++;
        // n1 advances once per byte and carries into n2 at 256. n2 wraps at 256 too, so the
        // counters repeat every 65 536 bytes.
        if (n1 == 256) {
            n1 = 0;
            n2++;
            if (n2 == 256) n2 = 0;
        }
    }
    return out;
}

}  // namespace

TEST(BdbScrambler, IsTheSeventhEditionRotorMachine) {
    // Past 65 536 bytes the outer counter wraps too.
    Bytes in;
    // The fixed seed makes the input the same on every run. 66 000 bytes is past the 65 536 where
    // n2 wraps.
    std::mt19937 rng(7);
    for (int i = 0; i < 66000; ++i) in.push_back(static_cast<char>(rng()));
    const Bytes want = reference_crypt1(in);
    // Both ways the scrambler has: portable, and the processor's best.
    for (bool portable : {true, false}) {
        kest::core::test::bdb_scrambler_portable(portable);
        // The lengths sit on each side of 64 and 256, plus the full input, so every pass meets
        // partial and whole spans as well as the counter wraps.
        for (size_t len : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{255}, size_t{256}, size_t{257},
                           size_t{1000}, in.size()}) {
            // The output is one byte larger than the length passed, so the sentinel 0x5a lies
            // outside what the call may write.
            Bytes out(len + 1, '\x5a');
            ASSERT_EQ(KLIBCBdbDbtEncode(in.data(), len, out.data(), len), 0);
            EXPECT_EQ(out.substr(0, len), want.substr(0, len)) << len << (portable ? " portable" : "");
            EXPECT_EQ(out[len], '\x5a') << "wrote past the output, " << len;
        }
    }
    // Leaves the scrambler in the non-portable mode, the same one the second pass used.
    kest::core::test::bdb_scrambler_portable(false);
}

TEST(BdbScrambler, IsItsOwnInverseAndMapsNoByteToItself) {
    const Bytes plain = all_bytes();
    Bytes once(plain.size(), '\0'), twice(plain.size(), '\0');
    // Encoding twice must give back the plain bytes, since each position's mapping is its own
    // inverse.
    ASSERT_EQ(KLIBCBdbDbtEncode(plain.data(), plain.size(), once.data(), once.size()), 0);
    ASSERT_EQ(KLIBCBdbDbtEncode(once.data(), once.size(), twice.data(), twice.size()), 0);
    EXPECT_EQ(twice, plain);
    // The reflector pairs distinct values, so no byte ever stays itself.
    for (size_t i = 0; i < plain.size(); ++i) ASSERT_NE(once[i], plain[i]) << "at " << i;

    // The rotor turns with the position and the outer counter after 256
    // bytes: runs of one byte value come out different each time round.
    const Bytes zeros(512, '\0');
    Bytes z(zeros.size(), '\0');
    ASSERT_EQ(KLIBCBdbDbtEncode(zeros.data(), zeros.size(), z.data(), z.size()), 0);
    // Bytes 256 to 511 run with n2 at 1, so the same zeros must scramble differently from the
    // first 256.
    EXPECT_NE(z.substr(0, 256), z.substr(256, 256));
    EXPECT_NE(z[0], z[1]);
    // Every value starts the counters afresh.
    Bytes head(4, '\0');
    // A separate call on four zeros must match the start of the 512-byte run, which shows the
    // counters begin at 0 on every call.
    ASSERT_EQ(KLIBCBdbDbtEncode(zeros.data(), 4, head.data(), head.size()), 0);
    EXPECT_EQ(head, z.substr(0, 4));
}

TEST(BdbScrambler, OutputMustHoldTheValueAndIsZeroedBeyondIt) {
    const char in[3] = {'a', 'b', 'c'};
    char out[8];
    std::memset(out, 'x', sizeof out);
    // An output size of 2 for a 3-byte input is refused with -1.
    EXPECT_EQ(KLIBCBdbDbtEncode(in, 3, out, 2), -1);
    ASSERT_EQ(KLIBCBdbDbtEncode(in, 3, out, sizeof out), 0);
    // Bytes past the input length, up to the given output size, are set to zero rather than left
    // as 'x'.
    for (int i = 3; i < 8; ++i) EXPECT_EQ(out[i], '\0');
}

TEST_F(Bdb, ValueRoundTripsWhileTheStoredBytesDiffer) {
    open();
    const Bytes value = "plain-text-marker " + all_bytes();
    ASSERT_EQ(set("key\0with nul", value), 0);
    ASSERT_EQ(set("short", "x"), 0);
    EXPECT_EQ(get("key\0with nul"), value);
    EXPECT_EQ(get("short"), "x");
    close();

    Records raw = raw_records(path);
    // Keys sort byte by byte, so the longer value's key comes before "short" and is raw[0].
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[0].first, Bytes("key\0with nul"));  // keys go as given
    // Scrambling keeps the length, byte for byte.
    ASSERT_EQ(raw[0].second.size(), value.size());
    EXPECT_NE(raw[0].second, value);
    Bytes back(value.size(), '\0');
    // Running the stored bytes through the scrambler once more recovers the value, because the
    // scrambler undoes itself.
    ASSERT_EQ(KLIBCBdbDbtEncode(raw[0].second.data(), raw[0].second.size(), back.data(), back.size()), 0);
    EXPECT_EQ(back, value);
    // The whole file is searched, not just the records, so the marker text must appear nowhere on
    // disk.
    EXPECT_EQ(read_file(path).find("plain-text-marker"), std::string::npos);

    // Reopened, the values read back the same.
    open();
    EXPECT_EQ(get("key\0with nul"), value);
}

TEST_F(Bdb, GetGrowsAndReusesTheCallersBuffer) {
    open();
    ASSERT_EQ(set("a", Bytes(1000, 'A')), 0);
    ASSERT_EQ(set("b", "bb"), 0);
    size_t cb = 4;
    // The 4-byte buffer is too small for the 1000-byte value. KLIBCBdbGet must grow it and report
    // the new size through cb. The second Get then gets the grown buffer back and sets cb to 2 for
    // "bb".
    void *buf = std::calloc(1, cb);
    ASSERT_EQ(KLIBCBdbGet(db, "a", 1, &buf, &cb), 0);
    EXPECT_EQ(cb, 1000u);
    EXPECT_EQ(Bytes(static_cast<char *>(buf), cb), Bytes(1000, 'A'));
    ASSERT_EQ(KLIBCBdbGet(db, "b", 1, &buf, &cb), 0);
    EXPECT_EQ(Bytes(static_cast<char *>(buf), cb), "bb");
    KLIBCBdbFree(buf);
}

TEST_F(Bdb, ArgumentAndAbsenceErrors) {
    open();
    void *buf = nullptr;
    size_t cb = 0;
    // The result and the code a call leaves, starting from a clear state.
    auto rc_code = [](auto call) {
        // The code is cleared first, so one left by an earlier call cannot pass for this call's
        // code.
        KLIBCErrorSet(0);
        const int rc = call();
        return std::make_pair(rc, KLIBCErrorGet());
    };
    const std::pair<int, int> none{-1, KLIB_ERR_NOT_FOUND}, bad{-1, KLIB_ERR_INVALID_ARG};
    EXPECT_EQ(rc_code([&] { return KLIBCBdbGet(db, "nope", 4, &buf, &cb); }), none);
    EXPECT_EQ(rc_code([&] { return KLIBCBdbDelete(db, "nope", 4); }), none);
    EXPECT_EQ(rc_code([&] { return KLIBCBdbGet(nullptr, "k", 1, &buf, &cb); }), bad);
    EXPECT_EQ(rc_code([&] { return KLIBCBdbGet(db, nullptr, 1, &buf, &cb); }), bad);
    EXPECT_EQ(rc_code([&] { return KLIBCBdbGet(db, "k", 0, &buf, &cb); }), bad);
    EXPECT_EQ(rc_code([&] { return KLIBCBdbGet(db, "k", 1, nullptr, &cb); }), bad);
    EXPECT_EQ(rc_code([&] { return KLIBCBdbGet(db, "k", 1, &buf, nullptr); }), bad);
    EXPECT_EQ(rc_code([&] { return KLIBCBdbSet(db, "k", 1, "v", 0); }), bad);
    EXPECT_EQ(rc_code([&] { return KLIBCBdbSet(db, "k", 0, "v", 1); }), bad);
    EXPECT_EQ(rc_code([&] { return KLIBCBdbSet(db, "k", 1, nullptr, 1); }), bad);
    EXPECT_EQ(rc_code([&] { return KLIBCBdbSet(nullptr, "k", 1, "v", 1); }), bad);
    EXPECT_EQ(rc_code([&] { return KLIBCBdbDelete(db, "k", 0); }), bad);
    EXPECT_EQ(rc_code([&] { return KLIBCBdbDelete(nullptr, "k", 1); }), bad);
    // Types 0 and 6 are both refused, as is any call with a null handle.
    EXPECT_EQ(rc_code([&] { return KLIBCBdbCursorSetType(db, 0); }), bad);
    EXPECT_EQ(rc_code([&] { return KLIBCBdbCursorSetType(db, 6); }), bad);
    EXPECT_EQ(rc_code([&] { return KLIBCBdbCursorSetType(nullptr, 2); }), bad);
    EXPECT_EQ(rc_code([&] { return KLIBCBdbClose(nullptr); }), bad);
    EXPECT_EQ(rc_code([&] { return KLIBCBdbCursorGet(db, 0, nullptr, &cb, &buf, &cb); }), bad);
    // A positioned step needs a key to start at.
    KLIBCBdbCursorSetType(db, KLIB_BDB_CURSOR_AT);
    void *k = nullptr;
    size_t ck = 0;
    // With type AT and no key (null buffer, size 0), there is nothing to position on, so the call
    // fails. The data buffer stays null, so nothing was allocated.
    EXPECT_EQ(rc_code([&] { return KLIBCBdbCursorGet(db, 0, &k, &ck, &buf, &cb); }), bad);
    EXPECT_EQ(buf, nullptr);
}

TEST_F(Bdb, OutOfMemory) {
    open();
    ASSERT_EQ(set("k", "value"), 0);
    // From here every allocation fails, so set, get and open each report out of memory, and get
    // leaves the caller's pointer null.
    fail_allocations_after(0);
    EXPECT_EQ(set("k", "other"), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
    void *buf = nullptr;
    size_t cb = 0;
    EXPECT_EQ(KLIBCBdbGet(db, "k", 1, &buf, &cb), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(KLIBCBdbOpen((dir / "other.db").c_str(), O_RDWR | O_CREAT, 0), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY);
    // -1 lifts the failure. The old value surviving shows the failed set left the stored record
    // untouched.
    fail_allocations_after(-1);
    EXPECT_EQ(get("k"), "value");
}

TEST_F(Bdb, OpenSetsModeAndMapsFailures) {
    open();
    // A fresh handle's cursor starts as a forward step.
    EXPECT_EQ(db->cursorType, KLIB_BDB_CURSOR_NEXT);
    if (::geteuid() == 0) {
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666u);
    }
    close();

    struct Case {
        std::string path;
        int flags;
        int code;
    };
    ASSERT_EQ(::mkdir((dir / "adir").c_str(), 0755), 0);
    // A missing file without O_CREAT, a missing parent folder, a directory and an empty path each
    // map to their own code.
    const Case cases[] = {
        {dir / "missing.db", O_RDWR, KLIB_ERR_NO_SUCH_FILE},
        {dir / "no/such/dir.db", O_RDWR | O_CREAT, KLIB_ERR_NO_SUCH_FILE},
        {dir / "adir", O_RDWR, KLIB_ERR_OPEN_FAILED},
        {"", O_RDWR | O_CREAT, KLIB_ERR_INVALID_ARG},
    };
    for (const Case &c : cases) {
        KLIBCErrorSet(0);
        EXPECT_EQ(KLIBCBdbOpen(c.path.c_str(), c.flags, 0), nullptr) << c.path;
        EXPECT_EQ(KLIBCErrorGet(), c.code) << c.path;
    }
    EXPECT_EQ(KLIBCBdbOpen(nullptr, O_RDWR, 0), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    // None of the failed opens disturbed the database made above.
    EXPECT_TRUE(file_exists(path));
}

TEST_F(Bdb, FileThatIsNoDatabaseIsRemovedAndCreatedAfresh) {
    write_file(path, "this is a plain text file, not a B-tree\n");
    // A file that opens but holds no database is refused with the format code and deleted. That is
    // why the next open with O_CREAT starts empty and makes one record.
    EXPECT_EQ(KLIBCBdbOpen(path.c_str(), O_RDWR | O_CREAT, 0), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_DB_FORMAT);
    EXPECT_FALSE(file_exists(path));
    open();
    EXPECT_EQ(get("anything"), "<absent>");
    ASSERT_EQ(set("k", "v"), 0);
    close();
    EXPECT_EQ(raw_records(path).size(), 1u);
}

TEST_F(Bdb, DatabaseWithAnImpossibleMetaPageIsAFormatErrorNotACrash) {
    open();
    ASSERT_EQ(set("k", "v"), 0);
    close();
    // Each offset is zeroed in a fresh copy of the good file, so each open meets exactly one
    // damaged field.
    const std::string good = read_file(path);
    // Page size (offset 20) and minimum keys per page (offset 76) of the
    // B-tree meta page: the library would divide by zero or loop on them.
    for (size_t offset : {size_t{20}, size_t{76}}) {
        std::string bad = good;
        std::memset(bad.data() + offset, 0, 4);
        write_file(path, bad);
        EXPECT_EQ(KLIBCBdbOpen(path.c_str(), O_RDWR, 0), nullptr) << offset;
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_DB_FORMAT) << offset;
        // The damaged file is deleted, just like the plain-text file.
        EXPECT_FALSE(file_exists(path)) << offset;
    }
}

TEST_F(Bdb, RefusedOpenFlagsNeverRemoveAGoodDatabase) {
    open();
    ASSERT_EQ(set("k", "v"), 0);
    close();
    // The library answers EINVAL, the errno of a format error, to flags it
    // refuses and to duplicates asked of a database made without them.
    EXPECT_EQ(KLIBCBdbOpen(path.c_str(), 0x7fffffff, 0), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    ASSERT_TRUE(file_exists(path));
    EXPECT_EQ(KLIBCBdbOpen(path.c_str(), O_RDWR, 1), nullptr);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);
    ASSERT_TRUE(file_exists(path));
    // The database still opens and reads after both refusals.
    open();
    EXPECT_EQ(get("k"), "v");
}

TEST_F(Bdb, SetOverwritesOrAddsDuplicatesButMarkersStaySingle) {
    // Duplicates are on, so the two sets of "user" keep two records. The keys beginning with '#'
    // keep only one, and it holds the later value.
    open(1);
    ASSERT_EQ(set("user", "one"), 0);
    ASSERT_EQ(set("user", "two"), 0);
    ASSERT_EQ(KLIBCBdbConfSyncTimeSet(db, 100), 0);
    ASSERT_EQ(KLIBCBdbConfSyncTimeSet(db, 200), 0);
    ASSERT_EQ(set("#unique", "a"), 0);
    ASSERT_EQ(set("#unique", "b"), 0);
    // 0 here means the stored sync time is 200, so the second set replaced the first.
    EXPECT_EQ(KLIBCBdbIsNeedToRebuild(db, 200), 0);
    close();
    Records raw = raw_records(path);
    int users = 0, syncs = 0, uniques = 0;
    for (auto &[k, v] : raw) {
        users += k == "user";
        syncs += k == "#KEST@SYNC@TIME";
        uniques += k == "#unique";
    }
    EXPECT_EQ(users, 2);
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(uniques, 1);

    // Delete drops every record of the key.
    open(1);
    // One delete removes both "user" records, and the '#' key is untouched.
    EXPECT_EQ(KLIBCBdbDelete(db, "user", 4), 0);
    EXPECT_EQ(get("user"), "<absent>");
    EXPECT_EQ(get("#unique"), "b");
    close();

    // Without duplicates a set overwrites.
    std::string other = dir / "nodup.db";
    // The member handle is reused, so close() and TearDown release this handle too.
    db = KLIBCBdbOpen(other.c_str(), O_RDWR | O_CREAT, 0);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(set("user", "one"), 0);
    ASSERT_EQ(set("user", "two"), 0);
    EXPECT_EQ(get("user"), "two");
    close();
    EXPECT_EQ(raw_records(other).size(), 1u);
}

TEST_F(Bdb, MarkerKeysHaveTheirStoredLengths) {
    open();
    // The file must exist, because KLIBCBdbFileSyncTimeSet takes the time from it and fails on a
    // missing file.
    write_file(dir / "source", "x");
    ASSERT_EQ(KLIBCBdbConfSyncTimeSet(db, 7), 0);
    ASSERT_EQ(KLIBCBdbDeprecatedSet(db, 1), 0);
    ASSERT_EQ(KLIBCBdbFileSyncTimeSet(db, (dir / "source").c_str()), 0);
    close();
    std::vector<Bytes> keys;
    for (auto &[k, v] : raw_records(path)) {
        keys.push_back(k);
        EXPECT_EQ(v.size(), 4u) << k;
    }
    // Raw records come in byte order. "#KEST@DEPRECATED" is followed by its NUL, and the sync-time
    // key is a prefix of the per-file key, so it sorts first. The per-file key is the prefix, then
    // the path, then a NUL.
    const Bytes fileKey = "#KEST@SYNC@TIME@" + (dir / "source") + Bytes(1, '\0');
    EXPECT_EQ(keys, (std::vector<Bytes>{Bytes("#KEST@DEPRECATED\0", 17), "#KEST@SYNC@TIME", fileKey}));
}

TEST_F(Bdb, CursorWalksWithAndWithoutMarkers) {
    open();
    // Inserting out of order shows that the walk follows key order, not insertion order.
    for (const char *k : {"b", "a", "c"}) ASSERT_EQ(set(k, Bytes("v-") + k), 0);
    ASSERT_EQ(KLIBCBdbConfSyncTimeSet(db, 1), 0);
    ASSERT_EQ(KLIBCBdbDeprecatedSet(db, 0), 0);

    using Keys = std::vector<Bytes>;
    // '#' sorts below the letters, so the two markers lead every forward walk.
    const Keys markers = {Bytes("#KEST@DEPRECATED\0", 17), "#KEST@SYNC@TIME"};
    Keys all = markers;
    all.insert(all.end(), {"a", "b", "c"});
    EXPECT_EQ(walk(KLIB_BDB_CURSOR_FIRST, KLIB_BDB_CURSOR_NEXT, 0), all);
    EXPECT_EQ(walk(KLIB_BDB_CURSOR_FIRST, KLIB_BDB_CURSOR_NEXT, 1), (Keys{"a", "b", "c"}));
    EXPECT_EQ(walk(KLIB_BDB_CURSOR_LAST, KLIB_BDB_CURSOR_PREV, 1), (Keys{"c", "b", "a"}));
    Keys back(all.rbegin(), all.rend());
    EXPECT_EQ(walk(KLIB_BDB_CURSOR_LAST, KLIB_BDB_CURSOR_PREV, 0), back);

    // The value comes back unscrambled with its key.
    void *k = nullptr, *d = nullptr;
    size_t ck = 0, cd = 0;
    KLIBCBdbCursorSetType(db, KLIB_BDB_CURSOR_FIRST);
    // From FIRST the cursor lands on a marker, and skipping moves it forward to "a". That is why
    // the stored type becomes NEXT.
    ASSERT_EQ(KLIBCBdbCursorGet(db, 1, &k, &ck, &d, &cd), 0);
    EXPECT_EQ(Bytes(static_cast<char *>(d), cd), "v-a");
    // Skipping turned the first step into a forward walk.
    EXPECT_EQ(db->cursorType, KLIB_BDB_CURSOR_NEXT);
    // Without markers met, the type stays as set.
    KLIBCBdbCursorSetType(db, KLIB_BDB_CURSOR_LAST);
    // LAST lands on "c", which is no marker, so nothing is skipped and LAST stays.
    ASSERT_EQ(KLIBCBdbCursorGet(db, 1, &k, &ck, &d, &cd), 0);
    EXPECT_EQ(db->cursorType, KLIB_BDB_CURSOR_LAST);

    // Positioned at the key in the key buffer (or the next one after it).
    std::memcpy(k, "b", 1);
    ck = 1;
    KLIBCBdbCursorSetType(db, KLIB_BDB_CURSOR_AT);
    ASSERT_EQ(KLIBCBdbCursorGet(db, 1, &k, &ck, &d, &cd), 0);
    EXPECT_EQ(Bytes(static_cast<char *>(k), ck), "b");
    EXPECT_EQ(Bytes(static_cast<char *>(d), cd), "v-b");
    EXPECT_EQ(db->cursorType, KLIB_BDB_CURSOR_AT);
    // Positioned on a marker, skipping goes on forward.
    std::memcpy(k, "#", 1);
    ck = 1;
    KLIBCBdbCursorSetType(db, KLIB_BDB_CURSOR_AT);
    ASSERT_EQ(KLIBCBdbCursorGet(db, 1, &k, &ck, &d, &cd), 0);
    EXPECT_EQ(Bytes(static_cast<char *>(k), ck), "a");
    EXPECT_EQ(db->cursorType, KLIB_BDB_CURSOR_NEXT);
    KLIBCBdbFree(k);
    KLIBCBdbFree(d);
}

TEST_F(Bdb, LastStepOnAMarkerGoesOnBackwards) {
    open();
    // '!' sorts before '#', so the markers are the last records here.
    for (const char *key : {"!1", "!2"}) ASSERT_EQ(set(key, "v"), 0);
    ASSERT_EQ(set("#marker", "m"), 0);
    // LAST lands on "#marker", and skipping goes backward to "!2", leaving the type PREV. The
    // forward walk then ends after "!2", because only the marker follows.
    EXPECT_EQ(walk(KLIB_BDB_CURSOR_LAST, KLIB_BDB_CURSOR_PREV, 1), (std::vector<Bytes>{"!2", "!1"}));
    EXPECT_EQ(db->cursorType, KLIB_BDB_CURSOR_PREV);
    EXPECT_EQ(walk(KLIB_BDB_CURSOR_FIRST, KLIB_BDB_CURSOR_NEXT, 1), (std::vector<Bytes>{"!1", "!2"}));
}

TEST_F(Bdb, EmptyDatabaseCursorEndsAtOnce) {
    open();
    void *k = nullptr, *d = nullptr;
    size_t ck = 0, cd = 0;
    for (int type : {KLIB_BDB_CURSOR_FIRST, KLIB_BDB_CURSOR_LAST}) {
        KLIBCBdbCursorSetType(db, type);
        // On an empty database both starting points report no more at once, and the key pointer
        // stays null.
        EXPECT_EQ(KLIBCBdbCursorGet(db, 1, &k, &ck, &d, &cd), -1);
        EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_DB_NO_MORE);
    }
    EXPECT_EQ(k, nullptr);
}

TEST_F(Bdb, ConfSyncTimeAndRebuildCheck) {
    open();
    // With no sync time stored, the check returns -1 rather than 0 or 1.
    EXPECT_EQ(KLIBCBdbIsNeedToRebuild(db, 5), -1);
    ASSERT_EQ(KLIBCBdbConfSyncTimeSet(db, 1700000000), 0);
    void *buf = nullptr;
    ASSERT_EQ(KLIBCBdbConfSyncTimeGet(db, &buf), 0);
    int32_t t;
    std::memcpy(&t, buf, 4);
    KLIBCBdbFree(buf);
    EXPECT_EQ(t, 1700000000);
    // A rebuild is needed only when the given time is later than the stored one: equal gives 0,
    // one second later gives 1.
    EXPECT_EQ(KLIBCBdbIsNeedToRebuild(db, 1700000000), 0);
    EXPECT_EQ(KLIBCBdbIsNeedToRebuild(db, 1700000001), 1);
    EXPECT_EQ(KLIBCBdbIsNeedToRebuild(nullptr, 1), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);

    // A stored time of another size is no sync time (never read past it).
    ASSERT_EQ(set("#KEST@SYNC@TIME", "xy"), 0);
    buf = nullptr;
    EXPECT_EQ(KLIBCBdbConfSyncTimeGet(db, &buf), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_READ_FAILED);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(KLIBCBdbIsNeedToRebuild(db, 1700000000), -1);
}

TEST_F(Bdb, DeprecatedFlag) {
    open();
    EXPECT_EQ(KLIBCBdbDeprecatedGet(db), -1);
    ASSERT_EQ(KLIBCBdbDeprecatedSet(db, 0), 0);
    EXPECT_EQ(KLIBCBdbDeprecatedGet(db), 0);
    ASSERT_EQ(KLIBCBdbDeprecatedSet(db, 1), 0);
    EXPECT_EQ(KLIBCBdbDeprecatedGet(db), 1);
    // A 1-byte value under the marker key reads as unset (-1), not as a flag.
    ASSERT_EQ(set(Bytes("#KEST@DEPRECATED\0", 17), "1"), 0);
    EXPECT_EQ(KLIBCBdbDeprecatedGet(db), -1);
}

TEST_F(Bdb, FileSyncTime) {
    open();
    const std::string src = dir / "passwd";
    write_file(src, "root:x:0:0::/root:/bin/sh\n");
    // The stored time is the file's modification time, so it is fixed here at a known value.
    struct timeval tv[2] = {{1650000000, 0}, {1650000000, 0}};
    ASSERT_EQ(::utimes(src.c_str(), tv), 0);
    ASSERT_EQ(KLIBCBdbFileSyncTimeSet(db, src.c_str()), 0);
    int32_t t = 0;
    ASSERT_EQ(KLIBCBdbFileSyncTimeGet(db, src.c_str(), &t), 0);
    EXPECT_EQ(t, 1650000000);

    // A path never stored gives -1.
    EXPECT_EQ(KLIBCBdbFileSyncTimeGet(db, (dir / "other").c_str(), &t), -1);
    EXPECT_EQ(KLIBCBdbFileSyncTimeSet(db, (dir / "missing").c_str()), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_STAT_FAILED);
    EXPECT_EQ(KLIBCBdbFileSyncTimeSet(db, nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_INVALID_ARG);

    // The key with its NUL may be 256 bytes, not one more.
    const size_t room = 256 - 1 - std::strlen("#KEST@SYNC@TIME@");
    std::string longest = dir.path() + "/";
    longest += std::string(room - longest.size(), 'n');
    write_file(longest, "");
    EXPECT_EQ(KLIBCBdbFileSyncTimeSet(db, longest.c_str()), 0);
    std::string tooLong = longest + "n";
    write_file(tooLong, "");
    EXPECT_EQ(KLIBCBdbFileSyncTimeSet(db, tooLong.c_str()), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_BUF_TOO_SMALL);

    // A stored value that is not 4 bytes.
    const Bytes key = "#KEST@SYNC@TIME@" + src + Bytes(1, '\0');
    ASSERT_EQ(set(key, "12345"), 0);
    EXPECT_EQ(KLIBCBdbFileSyncTimeGet(db, src.c_str(), &t), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_READ_FAILED);
}

TEST_F(Bdb, FileIsChangedBeyondTheTolerance) {
    open();
    const std::string src = dir / "group";
    write_file(src, "users:x:100:\n");
    const time_t base = 1650000000;
    auto touch = [&](time_t t) {
        struct timeval tv[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(::utimes(src.c_str(), tv), 0);
    };
    // With no time stored, the file counts as changed.
    EXPECT_EQ(KLIBCBdbFileIsChanged(db, src.c_str(), 2), 1);  // nothing stored yet
    touch(base);
    ASSERT_EQ(KLIBCBdbFileSyncTimeSet(db, src.c_str()), 0);
    struct Case {
        time_t mtime;
        int want;
    };
    // With tolerance 2, differences of up to ±2 seconds count as unchanged and ±3 as changed. For
    // example, base + 3 is 3 past the stored time, which is more than 2, so the result is 1.
    for (const Case &c : {Case{base, 0}, Case{base + 1, 0}, Case{base + 2, 0}, Case{base + 3, 1},
                          Case{base - 2, 0}, Case{base - 3, 1}}) {
        touch(c.mtime);
        EXPECT_EQ(KLIBCBdbFileIsChanged(db, src.c_str(), 2), c.want) << c.mtime - base;
    }
    // A file that cannot be examined counts with time 0.
    ASSERT_EQ(::unlink(src.c_str()), 0);
    // The deleted file counts as time 0, which is base seconds from the stored time. That exceeds
    // tolerance 2 but not base + 10.
    EXPECT_EQ(KLIBCBdbFileIsChanged(db, src.c_str(), 2), 1);
    EXPECT_EQ(KLIBCBdbFileIsChanged(db, src.c_str(), base + 10), 0);
    EXPECT_EQ(KLIBCBdbFileIsChanged(nullptr, src.c_str(), 2), -1);
    EXPECT_EQ(KLIBCBdbFileIsChanged(db, nullptr, 2), -1);
}

// A record claims its own length; one longer than the whole file is damage,
// refused as a damaged file before any buffer is grown for it, and the walk
// can go on past it.
TEST_F(Bdb, CursorRefusesARecordLongerThanItsFile) {
    constexpr std::uint32_t kBigLen = 20011;  // a value on overflow pages of its own
    open();
    for (const char *k : {"a", "b", "c"}) ASSERT_EQ(set(k, Bytes("v-") + k), 0);
    // Pseudo-random bytes make the value big enough to need overflow pages.
    const Bytes big = kest::testing::pseudo_random_bytes(kBigLen, 7);
    ASSERT_EQ(set("big", big), 0);
    close();
    const Bytes good = read_file(path);

    // The leaf's overflow reference: type byte 3 (B_OVERFLOW), page number,
    // then the value's total length.
    std::size_t at = Bytes::npos;
    // Starting at 6 keeps i - 6 inside the file. The length is read in host byte order, the same
    // order this machine wrote it in. A second match means the search is ambiguous, and the test
    // stops.
    for (std::size_t i = 6; i + 4 <= good.size(); ++i) {
        std::uint32_t len;
        std::memcpy(&len, good.data() + i, 4);
        if (len == kBigLen && good[i - 6] == 3) {
            ASSERT_EQ(at, Bytes::npos) << "two overflow references";
            at = i;
        }
    }
    ASSERT_NE(at, Bytes::npos);

    struct Case {
        const char *name;
        std::uint32_t len;
        bool refused;
    } cases[] = {
        {"as stored", kBigLen, false},
        {"the whole file", static_cast<std::uint32_t>(good.size()), false},
        {"one past the file", static_cast<std::uint32_t>(good.size() + 1), true},
        {"256 MiB", std::uint32_t{256} << 20, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = good;
        std::memcpy(damaged.data() + at, &c.len, 4);
        write_file(path, damaged);
        db = KLIBCBdbOpen(path.c_str(), O_RDONLY, 0);
        ASSERT_NE(db, nullptr) << std::hex << KLIBCErrorGet();
        // Buffers big enough for the small records: only the big one could
        // make the wrapper allocate, and no allocation succeeds.
        size_t ck = 64, cd = 64;
        void *k = std::malloc(ck), *d = std::malloc(cd);
        ASSERT_TRUE(k && d);
        std::vector<Bytes> keys;
        KLIBCBdbCursorSetType(db, KLIB_BDB_CURSOR_FIRST);
        for (int step = 0; step < 10; ++step) {
            // For the refused lengths every allocation in the step fails. If the record were
            // refused only after a failed grow, it would report out of memory; it must report a
            // format error.
            fail_allocations_after(c.refused ? 0 : -1);
            KLIBCErrorSet(0);
            const int rc = KLIBCBdbCursorGet(db, 1, &k, &ck, &d, &cd);
            fail_allocations_after(-1);
            // Switching to NEXT after every step, including the first and any failed one, lets the
            // walk go on past a refused record.
            KLIBCBdbCursorSetType(db, KLIB_BDB_CURSOR_NEXT);
            if (rc != 0) {
                if (KLIBCErrorGet() == KLIB_ERR_DB_NO_MORE) break;
                keys.push_back("<" + std::to_string(KLIBCErrorGet()) + ">");
                continue;
            }
            keys.emplace_back(static_cast<char *>(k), ck);
            if (keys.back() == "big" && c.len == kBigLen) {
                EXPECT_EQ(Bytes(static_cast<char *>(d), cd), big);
            }
        }
        const Bytes bigStep = c.refused ? "<" + std::to_string(KLIB_ERR_DB_FORMAT) + ">" : "big";
        // "big" sorts between "b" and "c", so the big record's step (or its error code) sits
        // third.
        EXPECT_EQ(keys, (std::vector<Bytes>{"a", "b", bigStep, "c"}));
        KLIBCBdbFree(k);
        KLIBCBdbFree(d);
        close();
    }
}
