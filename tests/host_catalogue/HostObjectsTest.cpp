/*
 * Checks the objects a host hands to a plug-in, HostSnapInfo for one device and HostOSUtil for the
 * host, against an SQLite catalogue in a temporary directory. The fixture stores two arrays and
 * one device; the tests change the catalogue and read the result through the objects, or the other
 * way round. Much of the checking concerns caller-supplied buffers whose size argument is both
 * input and output. Return conventions differ between methods: 0 is success in some and nothing
 * found in others.
 */
#include "host/catalogue/Catalogue.h"
#include "host/devices/DeviceCoupling.h"
#include "host/objects/HostObjects.h"
#include "platform/KXPassword.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kxhost;

namespace {

class HostObjectsTest : public ::testing::Test {
protected:
    // The key file has to exist before KXPassword is built on it, and the password is encrypted
    // before it goes into the record. ARR1 has a password, port 0 and no secure connection; ARR2
    // has an empty password, port 6000 and a secure one. The device starts on ARR1 with flags
    // 0x1000.
    void SetUp() override {
        keyFile = dir.file("host.key");
        ASSERT_TRUE(KXPassword::createKeyFile(keyFile));
        cat = std::make_unique<Catalogue>(dir.file("cat.db"));
        std::string enc;
        ASSERT_TRUE(KXPassword(keyFile).encrypt("pr0v-Secret", enc));
        cat->putArray(ArrayRecord{"ARR1", 54, "10.0.0.5", "admin", enc, 0, false});
        cat->putArray(ArrayRecord{"ARR2", 60, "10.0.0.6", "root", "", 6000, true});
        dev = cat->addDevice("job", "/dev/sdb", "ARR1", "nightly", 0x1000);
        devices = std::make_unique<DeviceCoupling>(*cat, nullptr, std::string());
    }

    kxtest::TempDir dir;
    std::string keyFile;
    std::unique_ptr<Catalogue> cat;
    std::unique_ptr<DeviceCoupling> devices;
    std::int64_t dev = 0;
};

}  // namespace

// getMetadata copies the text only if it fits with its terminator; otherwise it returns 1, leaves
// an empty string and writes the needed size into len.
TEST_F(HostObjectsTest, BuffersAreFilledOnlyWhenTheTextFits) {
    HostSnapInfo si(*cat, dev, keyFile);
    cat->setMetadata(dev, 1, std::string("A*7*S"));
    // The text has five characters, so six bytes are needed. On success len keeps the caller's
    // value, 100 in the roomy case; on failure it becomes 6, whatever was passed in.
    struct Case {
        const char* what;
        unsigned short len;
        int rc;
        std::string text;
        unsigned short lenAfter;
    } cases[] = {
        {"exact fit", 6, 0, "A*7*S", 6},
        {"roomy", 100, 0, "A*7*S", 100},
        {"one short", 5, 1, "", 6},
        {"no room", 1, 1, "", 6},
    };
    for (const Case& c : cases) {
        char buf[128];
        std::memset(buf, 'x', sizeof buf);
        unsigned short len = c.len;
        EXPECT_EQ(si.getMetadata(1, buf, len), c.rc) << c.what;
        EXPECT_EQ(std::string(buf), c.text) << c.what;
        EXPECT_EQ(len, c.lenAfter) << c.what;
        EXPECT_EQ(buf[c.len], 'x') << c.what << ": wrote past the buffer";
    }
    char buf[16] = "junk";
    unsigned short len = sizeof buf;
    EXPECT_EQ(si.getMetadata(102, buf, len), 1);
    EXPECT_STREQ(buf, "");

    std::string text;
    // The string variant reports the other way round: 1 means found and 0 means absent, while
    // getMetadata and setMetadata return 0 for success.
    EXPECT_EQ(si.getMetadataString(1, text), 1);
    EXPECT_EQ(text, "A*7*S");
    EXPECT_EQ(si.setMetadata(1, nullptr), 0);
    EXPECT_EQ(si.getMetadataString(1, text), 0);
    EXPECT_EQ(si.setMetadataString(7, "v"), 0);
    EXPECT_EQ(cat->metadata(dev, 7), "v");
}

TEST_F(HostObjectsTest, ArrayRecordCarriesTheDecryptedPasswordOnlyInTheBuffer) {
    HostSnapInfo si(*cat, dev, keyFile);
    char buf[4096] = {};
    unsigned short len = sizeof buf;
    ASSERT_EQ(si.getArrayInfo(buf, len), 0);
    EXPECT_STREQ(buf, "{engineId:54,arrayId:ARR1,hostName:10.0.0.5,hostUserName:admin,hostPassword:pr0v-Secret}");

    // Selecting another array makes its record the device's; an unknown array is refused.
    EXPECT_EQ(si.selectArray("NOPE"), 1);
    EXPECT_EQ(si.selectArray("ARR2"), 0);
    len = sizeof buf;
    ASSERT_EQ(si.getArrayInfo(buf, len), 0);
    EXPECT_STREQ(buf, "{engineId:60,arrayId:ARR2,hostName:10.0.0.6,hostUserName:root,hostPassword:}");

    // Under another key the password cannot be had: the record fails, and no line names it.
    si.selectArray("ARR1");
    const std::string otherKey = dir.file("other.key");
    ASSERT_TRUE(KXPassword::createKeyFile(otherKey));
    HostSnapInfo wrong(*cat, dev, otherKey);
    len = sizeof buf;
    EXPECT_EQ(wrong.getArrayInfo(buf, len), 1);
    EXPECT_STREQ(buf, "");
    auto lines = cat->logLines(dev);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, 2);
    for (const auto& l : lines) EXPECT_EQ(l.text.find("Secret"), std::string::npos);

    HostOSUtil os(*cat, *devices, keyFile);
    // Three outcomes are told apart by sign: positive when the buffer is too small, 0 on success,
    // negative for an unknown array. Size 10 is replaced by the 88 characters of the record plus
    // the terminator, 89, and passing that value straight back makes the second call succeed.
    unsigned short size = 10;
    EXPECT_GT(os.getArrayDetails("ARR1", buf, size), 0);
    EXPECT_EQ(size, std::strlen("{engineId:54,arrayId:ARR1,hostName:10.0.0.5,hostUserName:admin,hostPassword:pr0v-Secret}") + 1);
    EXPECT_EQ(os.getArrayDetails("ARR1", buf, size), 0);
    EXPECT_NE(std::string(buf).find("hostPassword:pr0v-Secret}"), std::string::npos);
    EXPECT_LT(os.getArrayDetails("NOPE", buf, size), 0);
}

// A number is looked up among the array's configuration values first, then for some keys in the
// array record. Nonzero means found here; when nothing is found the caller's variable keeps its
// value, which is why v starts at -1.
TEST_F(HostObjectsTest, ConfigurationValuesFallBackOnTheArrayRecord) {
    cat->putArrayConfig("ARR1", "SMCONFIG_NAME_SMIS_NAMESPACE", "root/netapp/santricity");
    cat->putArrayConfig("ARR1", "SMCONFIG_BAD_NUMBER", "12x");
    HostSnapInfo si(*cat, dev, keyFile);
    // Port 0 in the ARR1 record counts as no port, so the lookup fails, whereas its false secure
    // flag is a real answer and is found with value 0. The text 12x is refused as a whole and does
    // not read as 12.
    struct Case {
        const char* key;
        int found;
        int value;
    } numbers[] = {
        {"SMCONFIG_NAME_SMIS_SERVER_PORT", 0, -1},                     // ARR1 has no port
        {"SMCONFIG_NAME_USE_SECURE_CONNECTION_TO_SMIS_SERVER", 1, 0},  // HTTP
        {"SMCONFIG_BAD_NUMBER", 0, -1},
        {"SMCONFIG_ABSENT", 0, -1},
    };
    for (const Case& c : numbers) {
        int v = -1;
        EXPECT_EQ(si.getConfigNumber(c.key, v) != 0, c.found != 0) << c.key;
        EXPECT_EQ(v, c.value) << c.key;
    }
    si.selectArray("ARR2");
    int port = -1, https = -1;
    EXPECT_NE(si.getConfigNumber("SMCONFIG_NAME_SMIS_SERVER_PORT", port), 0);
    EXPECT_NE(si.getConfigNumber("SMCONFIG_NAME_USE_SECURE_CONNECTION_TO_SMIS_SERVER", https), 0);
    EXPECT_EQ(port, 6000);
    EXPECT_EQ(https, 1);
    // An explicit configuration value wins over the record.
    cat->putArrayConfig("ARR2", "SMCONFIG_NAME_SMIS_SERVER_PORT", "5990");
    EXPECT_NE(si.getConfigNumber("SMCONFIG_NAME_SMIS_SERVER_PORT", port), 0);
    EXPECT_EQ(port, 5990);

    si.selectArray("ARR1");
    std::string text;
    EXPECT_NE(si.getConfigText("SMCONFIG_NAME_SMIS_NAMESPACE", text), 0);
    EXPECT_EQ(text, "root/netapp/santricity");
    EXPECT_EQ(si.getConfigText("SMCONFIG_ABSENT", text), 0);
    char buf[64] = "junk";
    int len = 5;
    // getConfigString uses the opposite convention to getConfigText: 0 is success. The namespace
    // has 22 characters, so a length of 5 fails, empties the buffer and returns 23 in len.
    EXPECT_NE(si.getConfigString("SMCONFIG_NAME_SMIS_NAMESPACE", buf, len), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(len, 23);
    len = sizeof buf;
    EXPECT_EQ(si.getConfigString("SMCONFIG_NAME_SMIS_NAMESPACE", buf, len), 0);
    EXPECT_STREQ(buf, "root/netapp/santricity");
    std::strcpy(buf, "junk");
    EXPECT_NE(si.getConfigString("SMCONFIG_ABSENT", buf, len), 0);
    EXPECT_STREQ(buf, "");
}

TEST_F(HostObjectsTest, DeviceStateErrorsAndLogLines) {
    cat->setSetting(keys::kEngineId, "54");
    cat->setSetting(keys::kControlHostId, "17");
    // Settings are stored as text; getValue(18) reads the entry value.18 as a number, and a
    // missing entry returns 0 without touching v.
    cat->setSetting("value.18", "3");
    HostSnapInfo si(*cat, dev, keyFile);
    EXPECT_EQ(si.getEngineId(), 54);
    EXPECT_EQ(si.getControlHostId(), 17);
    int v = -1;
    EXPECT_NE(si.getValue(18, v), 0);
    EXPECT_EQ(v, 3);
    v = -1;
    EXPECT_EQ(si.getValue(1, v), 0);
    EXPECT_EQ(v, -1);

    EXPECT_EQ(si.getSnapFlags(), 0x1000u);
    si.setSnapFlag(1);
    EXPECT_EQ(si.getSnapFlags(), 0x1001u);
    si.setStatus(12);
    EXPECT_EQ(si.getStatus(), 12);
    si.setSnapDevicePath("/dev/sdq");
    char buf[32];
    unsigned short len = sizeof buf;
    EXPECT_EQ(si.getSnapDevicePath(buf, len), 0);
    EXPECT_STREQ(buf, "/dev/sdq");
    len = sizeof buf;
    EXPECT_EQ(si.getSnapName(buf, len), 0);
    EXPECT_STREQ(buf, "nightly");
    std::string src;
    EXPECT_NE(si.getSourceDevice(src), 0);
    EXPECT_EQ(src, "/dev/sdb");

    int code = -1;
    si.getError(code, nullptr, 0);
    EXPECT_EQ(code, 0);
    si.reportError(62002, "no host id");
    // The first error is kept: this later report does not replace 62002. getError also cuts the
    // text to fit, so five bytes hold four characters and the terminator.
    si.reportError(60013, "later");
    char text[5];
    si.getError(code, text, sizeof text);
    EXPECT_EQ(code, 62002);
    EXPECT_STREQ(text, "no h");

    // logFormat expands its format once, so %% becomes % and an argument containing %n is copied
    // as text. logMessage does no expansion, which lets a message contain %s without a matching
    // argument.
    si.logFormat(1, "Tag::fn", "%s has %d%% [%s]", "dev", 50, "%n");
    si.logMessage(2, "%s raw");
    auto lines = cat->logLines(dev);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].tag, "Tag::fn");
    EXPECT_EQ(lines[0].text, "dev has 50% [%n]");
    EXPECT_EQ(lines[1].tag, "");
    EXPECT_EQ(lines[1].text, "%s raw");

    // The host identifier of a virtual machine is answered only when the host has one.
    len = sizeof buf;
    EXPECT_EQ(si.getHostId(buf, len), 1);
    cat->setSetting(keys::kHostId, "vm-42");
    len = sizeof buf;
    EXPECT_EQ(si.getHostId(buf, len), 0);
    EXPECT_STREQ(buf, "vm-42");
}

TEST_F(HostObjectsTest, OsUtilSizeProtocols) {
    cat->setInitiators({{"10:00:00:90:fa:1c:2d:01", 0}, {"iqn.1994-05.com.example:h", 1}, {"21:00:00:1b:32:0a", 0}});
    HostOSUtil os(*cat, *devices, keyFile);

    // Initiator list: sizes first, then the list and one type byte a name.
    unsigned short ls = 0, ts = 0;
    // Null buffers with zero sizes ask for the sizes. The names take 23, 25 and 17 characters plus
    // two commas, 67 together, and the terminator makes ls 68; the types are raw bytes without
    // one, so ts is 3.
    EXPECT_FALSE(os.detectInitiatorList("h", "A", nullptr, ls, nullptr, ts, 0));
    const std::string names = "10:00:00:90:fa:1c:2d:01,iqn.1994-05.com.example:h,21:00:00:1b:32:0a";
    EXPECT_EQ(ls, names.size() + 1);
    EXPECT_EQ(ts, 3);
    std::vector<char> list(ls), types(ts);
    unsigned short ls2 = ls, ts2 = static_cast<unsigned short>(ts - 1);
    EXPECT_FALSE(os.detectInitiatorList("h", "A", list.data(), ls2, types.data(), ts2, 0));
    EXPECT_EQ(ts2, 3);
    ASSERT_TRUE(os.detectInitiatorList("h", "A", list.data(), ls, types.data(), ts, 0));
    EXPECT_EQ(std::string(list.data()), names);
    EXPECT_EQ(types, (std::vector<char>{0, 1, 0}));

    // Preferred initiator: the first.
    char small[8];
    unsigned short size = sizeof small;
    bool iscsi = true;
    EXPECT_FALSE(os.detectInitiator("h", "A", small, size, iscsi));
    EXPECT_EQ(size, 24);
    char big[64];
    size = sizeof big;
    ASSERT_TRUE(os.detectInitiator("h", "A", big, size, iscsi));
    EXPECT_STREQ(big, "10:00:00:90:fa:1c:2d:01");
    EXPECT_FALSE(iscsi);
    // With no initiators the call fails as well, but size 0 tells this apart from a buffer that is
    // too small.
    cat->setInitiators({});
    size = sizeof big;
    EXPECT_FALSE(os.detectInitiator("h", "A", big, size, iscsi));
    EXPECT_EQ(size, 0);
    ls = ts = 9;
    EXPECT_FALSE(os.detectInitiatorList("h", "A", nullptr, ls, nullptr, ts, 0));
    EXPECT_EQ(ls, 0);

    // Devices: present ones only, joined by the caller's separator.
    cat->putHostDevice(HostDevice{"/dev/sdb", "A", "L1", "0", "NETAPP", "INF-01-00", "s", true, 0});
    cat->putHostDevice(HostDevice{"/dev/sdc", "A", "L2", "1", "NETAPP", "INF-01-00", "s", false, 1});
    cat->putHostDevice(HostDevice{"/dev/sdd", "A", "L3", "2", "OTHER", "X", "s", true, 0});
    // The return value is the needed size, or 0 once the list has been written. Two paths of 8
    // characters, one separator and the terminator make 18, so 17 is still too small.
    EXPECT_EQ(os.listDevices("h", "", '*', 0, nullptr), 18);
    char devs[64];
    EXPECT_EQ(os.listDevices("h", "", '*', 17, devs), 18);
    ASSERT_EQ(os.listDevices("h", "", '*', 18, devs), 0);
    EXPECT_STREQ(devs, "/dev/sdb*/dev/sdd");
    ASSERT_EQ(os.listDevices("h", "netapp", '*', sizeof devs, devs), 0);
    EXPECT_STREQ(devs, "/dev/sdb");

    // Arrays by the vendor of their engine; engine records from the catalogue.
    cat->putEngine(EngineRecord{54, "LSI", 1});
    cat->putEngine(EngineRecord{60, "Other", 3});
    HostOSUtil os2(*cat, *devices, keyFile);
    char arrays[64];
    // An array record names its engine by id, so the vendor match goes through the engine: lsi, in
    // either case, finds engine 54, and that leads to ARR1.
    ASSERT_EQ(os2.listArrays("lsi", '*', sizeof arrays, arrays), 0);
    EXPECT_STREQ(arrays, "ARR1");
    ASSERT_EQ(os2.listArrays("", '*', sizeof arrays, arrays), 0);
    EXPECT_STREQ(arrays, "ARR1*ARR2");
    char rec[64];
    ASSERT_EQ(os2.getEngineInfoByEngineID(60, rec, sizeof rec), 0);
    EXPECT_STREQ(rec, "{SnapVendorName:Other,Capabilities:3}");

    cat->setSetting(keys::kOperationType, "132");
    cat->setSetting(keys::kEngineId, "54");
    EXPECT_EQ(os2.getOperationType(), 132);
    EXPECT_EQ(os2.getEngineId(), 54);
}

// The objects are built while the catalogue is still whole, and then tables vanish through a
// second connection. The calls have to turn the database error into their ordinary failure result.
TEST_F(HostObjectsTest, ABrokenCatalogueFailsTheOperationAndNeverThrowsIntoThePlugin) {
    HostSnapInfo si(*cat, dev, keyFile);
    HostOSUtil os(*cat, *devices, keyFile);
    // Another process breaks the catalogue under the host.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(cat->path().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE metadata; DROP TABLE devices; DROP TABLE initiators", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    char buf[64] = "junk";
    unsigned short len = sizeof buf;
    EXPECT_NO_THROW(EXPECT_EQ(si.getMetadata(1, buf, len), 1));
    EXPECT_NO_THROW(EXPECT_EQ(si.setMetadata(1, "x"), 1));
    EXPECT_NO_THROW(EXPECT_EQ(si.getStatus(), 0));
    EXPECT_NO_THROW(EXPECT_EQ(si.setStatus(5), 1));
    EXPECT_NO_THROW(EXPECT_EQ(si.reportError(60013, "x"), 1));
    std::string text;
    EXPECT_NO_THROW(EXPECT_EQ(si.getSourceDevice(text), 0));
    unsigned short ls = 7, ts = 7;
    EXPECT_NO_THROW(EXPECT_FALSE(os.detectInitiatorList("h", "A", nullptr, ls, nullptr, ts, 0)));
    EXPECT_EQ(ls, 0);
    EXPECT_EQ(ts, 0);
    // The host device table was not dropped. It holds no devices, so the needed size is 1, the
    // terminator of an empty list.
    EXPECT_NO_THROW(EXPECT_EQ(os.listDevices("h", "", '*', 0, nullptr), 1) << "host devices are still readable");
}
