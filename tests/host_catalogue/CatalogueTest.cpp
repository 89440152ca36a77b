/*
 * Writes to the host catalogue, a SQLite file in a temporary directory, and checks what its
 * getters give back. Devices come first in most steps, because the id returned by addDevice is the
 * key for status, errors, metadata and log lines. The tests cover awkward texts, a close and
 * reopen, the first-error rule, order within a job, and the number parsing and prefix lookup of
 * settings. The journal mode is read through a separate SQLite connection, so that check does not
 * lean on the catalogue's own code.
 */
#include "host/catalogue/Catalogue.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

using kxhost::Catalogue;

namespace {

// Texts a host must store as given: quotes and SQL, format directives, separators of the record
// formats, non-ASCII, empty and long.
const std::vector<std::string> kHostile = {
    "O'Brien",
    "x'); DROP TABLE devices; --",
    "\"double\" and 'single' quotes",
    "%s%n%x {a:b,c:d}*null*",
    "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
    "",
    std::string(5000, 'q'),
    std::string("tab\there\nnewline"),
};

// Result codes are not checked one by one: a query that gives no row ends as an empty string,
// which fails the caller's comparison. The text is copied into mode before the finalize, because
// SQLite frees the column's memory with the statement.
std::string journalMode(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr);
    std::string mode = sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "";
    sqlite3_finalize(st);
    sqlite3_close(db);
    return mode;
}

}  // namespace

TEST(Catalogue, HostileTextsAreStoredVerbatimEverywhere) {
    kxtest::TempDir dir;
    Catalogue c(dir.file("cat.db"));
    for (std::size_t i = 0; i < kHostile.size(); ++i) {
        const std::string& t = kHostile[i];
        SCOPED_TRACE(i);
        // The index keeps the key non-empty for the empty text, which becomes "A5". All texts
        // share one catalogue, so each runs against the rows left by those before it.
        const std::string array = "A" + std::to_string(i) + t;
        c.setSetting("k" + t, t);
        c.putArray(kxhost::ArrayRecord{array, 54, t, t, t, 5989, true});
        c.putArrayConfig(array, "SMCONFIG_" + t, t);
        // The job name carries the text too, so each pass has a job of its own and the lookup
        // below must find exactly one device.
        std::int64_t dev = c.addDevice("job" + t, "/dev/" + t, array, t, 0x1000);
        c.setMetadata(dev, 1, t);
        c.setSnapDevicePath(dev, t);
        c.log(dev, 2, t, t);
        c.reportError(dev, 60540, t);
        c.recordCopy(kxhost::RecordedCopy{0, 54, 7, 1, 2, t, dev});

        EXPECT_EQ(c.setting("k" + t), t);
        auto a = c.array(array);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->providerHost, t);
        EXPECT_EQ(a->user, t);
        EXPECT_EQ(a->passwordEnc, t);
        EXPECT_EQ(c.arrayConfig(array, "SMCONFIG_" + t), t);
        auto devs = c.devices("job" + t);
        ASSERT_EQ(devs.size(), 1u);
        EXPECT_EQ(devs[0].devicePath, "/dev/" + t);
        EXPECT_EQ(devs[0].snapName, t);
        EXPECT_EQ(devs[0].snapDevicePath, t);
        EXPECT_EQ(devs[0].errorText, t);
        EXPECT_EQ(devs[0].snapFlags, 0x1000u);
        // For the empty text this also separates a stored empty value from an absent one, which
        // would not compare equal.
        EXPECT_EQ(c.metadata(dev, 1), t);
        // One line, although reportError ran on the same device: an error report must not show up
        // among the log lines.
        ASSERT_EQ(c.logLines(dev).size(), 1u);
        EXPECT_EQ(c.logLines(dev)[0].tag, t);
        EXPECT_EQ(c.logLines(dev)[0].text, t);
        EXPECT_EQ(c.recordedCopies().back().text, t);
    }
    // Nothing was dropped or rewritten by a text: every device and array is still there.
    EXPECT_EQ(c.arrays().size(), kHostile.size());
    EXPECT_EQ(c.recordedCopies().size(), kHostile.size());
}

TEST(Catalogue, CreatedOnFirstUseInWalModeOwnerOnlyAndKeptAcrossOpens) {
    kxtest::TempDir dir;
    const std::string path = dir.file("sub.db");
    std::int64_t dev = 0;
    {
        // The inner scope closes this catalogue before the file is examined, so everything read
        // afterwards comes from disk and not from the state of a live object.
        Catalogue c(path);
        c.setInitiators({{"10:00:00:00:c9:12:34:56", 0}, {"iqn.2001-04.com.example:h1", 1}});
        c.putEngine({54, "LSI", 3});
        c.putArray(kxhost::ArrayRecord{"ARR", 54, "prov", "u", "enc", 0, false});
        dev = c.addDevice("j", "/dev/sdb", "ARR", "s1", 0);
        c.setStatus(dev, 5);
        c.putHostDevice(kxhost::HostDevice{"/dev/sdc", "ARR", "LUN", "3", "NETAPP", "INF-01-00", "S#", true, 0});
    }
    // WAL is recorded in the database file itself, so a fresh connection sees it after the
    // catalogue has closed.
    EXPECT_EQ(journalMode(path), "wal");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file-type bits; 0600 is read and write for the owner and nothing for
    // group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Opening an existing file must keep its rows: a second creation of the tables that emptied
    // them would fail the counts below.
    Catalogue again(path);
    auto inits = again.initiators();
    ASSERT_EQ(inits.size(), 2u);
    EXPECT_EQ(inits[0].name, "10:00:00:00:c9:12:34:56");
    EXPECT_EQ(inits[0].type, 0);
    EXPECT_EQ(inits[1].type, 1);
    ASSERT_EQ(again.engines().size(), 1u);
    EXPECT_EQ(again.engines()[0].capabilities, 3);
    EXPECT_EQ(again.device(dev)->status, 5);
    ASSERT_EQ(again.hostDevices().size(), 1u);
    EXPECT_TRUE(again.hostDevices()[0].present);
    EXPECT_EQ(again.hostDevices()[0].lun, "3");
    // Replacing the initiators replaces the whole list.
    again.setInitiators({{"iqn.x", 1}});
    EXPECT_EQ(again.initiators().size(), 1u);
}

TEST(Catalogue, FirstErrorOfACallStandsAndEveryReportIsKept) {
    kxtest::TempDir dir;
    Catalogue c(dir.file("c.db"));
    c.putArray(kxhost::ArrayRecord{"A", 54, "h", "u", "", 0, false});
    std::int64_t d1 = c.addDevice("j", "/dev/sdb", "A", "s", 0);
    std::int64_t d2 = c.addDevice("j", "/dev/sdc", "A", "s", 0);

    // Number 0 is kept in the list of reports but does not take the place of the first error. The
    // list for d1 is therefore 0, 62003, 60013, while the device itself shows 62003.
    c.reportError(d1, 0, "not an error");
    c.reportError(d1, 62003, "first");
    c.reportError(d1, 60013, "second");
    c.reportError(d2, 60558, "other device");
    EXPECT_EQ(c.device(d1)->errorCode, 62003);
    EXPECT_EQ(c.device(d1)->errorText, "first");
    EXPECT_EQ(c.device(d2)->errorCode, 60558);
    auto all = c.errors(d1);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].number, 60013);

    // A new call starts without an error; its first report stands again.
    c.clearError(d1);
    EXPECT_EQ(c.device(d1)->errorCode, 0);
    c.reportError(d1, 60013, "next call");
    EXPECT_EQ(c.device(d1)->errorText, "next call");
    // Clearing d1 must leave the error of d2 as it was.
    EXPECT_EQ(c.device(d2)->errorCode, 60558);
}

TEST(Catalogue, DevicesKeepJobOrderAndMetadataClears) {
    kxtest::TempDir dir;
    Catalogue c(dir.file("c.db"));
    std::int64_t a1 = c.addDevice("A", "/dev/a1", "X", "s", 0);
    std::int64_t b1 = c.addDevice("B", "/dev/b1", "X", "s", 0);
    // Added third overall but second in job A, with a device of job B in between: positions count
    // from 1 within each job, so this one gets 2, not 3.
    std::int64_t a2 = c.addDevice("A", "/dev/a2", "X", "s", 0);
    auto a = c.devices("A");
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].id, a1);
    EXPECT_EQ(a[1].id, a2);
    EXPECT_EQ(a[1].pos, 2);
    EXPECT_EQ(c.devices("B")[0].pos, 1);

    c.setMetadata(a1, 1, std::string("uid"));
    c.setMetadata(a1, 102, std::string("1"));
    c.setMetadata(b1, 1, std::string("other"));
    // Writing the same device and key again replaces the value; key 102 of this device and key 1
    // of the other device must stay untouched.
    c.setMetadata(a1, 1, std::string("uid2"));
    EXPECT_EQ(c.metadata(a1, 1), "uid2");
    // An empty optional removes the entry, so the later read finds no value at all.
    c.setMetadata(a1, 1, std::nullopt);
    EXPECT_FALSE(c.metadata(a1, 1));
    EXPECT_EQ(c.metadata(a1, 102), "1");
    EXPECT_EQ(c.metadata(b1, 1), "other");
}

TEST(Catalogue, SettingsNumbersAndPrefixes) {
    kxtest::TempDir dir;
    Catalogue c(dir.file("c.db"));
    struct Case {
        const char* text;
        int expected;
    } cases[] = {{"54", 54}, {"0x10", 16}, {"-3", -3}, {"", 9}, {"12abc", 9}, {"99999999999", 9}};
    // The whole text must be a number that fits an int, in decimal or 0x form; otherwise the
    // caller's default, here 9, comes back. So "12abc" does not give 12, and 99999999999, beyond
    // 2147483647, is not cut down to fit.
    for (const Case& k : cases) {
        c.setSetting("n", k.text);
        EXPECT_EQ(c.settingInt("n", 9), k.expected) << k.text;
    }
    EXPECT_EQ(c.settingInt("absent", 7), 7);
    c.setSetting("reg:Vellomarch:A", "1");
    c.setSetting("reg:~Vellomarch:B", "2");
    // Shares the letters "reg" but not the colon, so the lookup below must leave it out.
    c.setSetting("regular", "3");
    auto regs = c.settingsWithPrefix("reg:");
    ASSERT_EQ(regs.size(), 2u);
    EXPECT_EQ(regs[0].first, "reg:Vellomarch:A");
    // A prefix is a text, not a pattern.
    c.setSetting("r%x", "4");
    // Taken as an SQL LIKE pattern, "r%" would match all four settings that start with r; as plain
    // text it matches one.
    EXPECT_EQ(c.settingsWithPrefix("r%").size(), 1u);
}
