/*
 * Pins down how the fake host objects answer, and that the registry and directory helpers undo
 * their changes. Much of it concerns one calling pattern: the caller passes a buffer with its
 * size, and a text that does not fit is refused while the needed size, terminator included, is
 * reported for a second call. Return conventions differ between calls, so the tests check return
 * value, reported size and buffer content together.
 */
#include "platform/KXPlatformInfo.h"
#include "platform/KXSO.h"

#include "support/FakeOSUtil.h"
#include "support/RecordingSnapInfo.h"
#include "support/ScopedRegistry.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using kxtest::FakeOSUtil;
using kxtest::RecordingSnapInfo;

// A buffer with guard bytes: whatever is written past the size handed out is caught.
struct GuardedBuffer {
    // Larger than the sizes the tests hand out (20 at most), so guard bytes remain behind the
    // usable part.
    std::array<char, 32> bytes;
    GuardedBuffer() { bytes.fill('Z'); }
    char* data() { return bytes.data(); }
    bool untouchedFrom(size_t from) const {
        for (size_t i = from; i < bytes.size(); ++i)
            if (bytes[i] != 'Z') return false;
        return true;
    }
};

TEST(RecordingSnapInfo, BufferReadsNeverOverrunAndRefuseTextsThatDoNotFit) {
    RecordingSnapInfo info;
    info.setConfig({{"SMCONFIG_NAME_SMIS_NAMESPACE", "root/abc"}, {"SMCONFIG_EMPTY", ""}});
    info.putMetadata(1, "root/abc");

    struct Case {
        const char* key;
        int size;
        int answer;
        const char* text;  // buffer content afterwards (nullptr: nothing written)
        int sizeAfter;
    };
    // Answer 0 means copied and 1 means refused. A short buffer raises the size to 9, while
    // success leaves it alone (20 stays 20). An absent key also leaves it alone, which tells
    // "missing" from "too small".
    const std::vector<Case> cases = {
        {"SMCONFIG_NAME_SMIS_NAMESPACE", 9, 0, "root/abc", 9},   // exactly fits (8 chars + NUL)
        {"SMCONFIG_NAME_SMIS_NAMESPACE", 20, 0, "root/abc", 20},
        {"SMCONFIG_NAME_SMIS_NAMESPACE", 8, 1, "", 9},           // one short: refused, size needed
        {"SMCONFIG_NAME_SMIS_NAMESPACE", 1, 1, "", 9},
        {"SMCONFIG_NAME_SMIS_NAMESPACE", 0, 1, nullptr, 9},
        {"SMCONFIG_EMPTY", 1, 0, "", 1},
        {"SMCONFIG_ABSENT", 5, 1, "", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " size " + std::to_string(c.size));
        GuardedBuffer buf;
        // The call overwrites its size argument, so a copy keeps the original for the guard check.
        int len = c.size;
        EXPECT_EQ(info.getConfigString(c.key, buf.data(), len), c.answer);
        EXPECT_EQ(len, c.sizeAfter);
        EXPECT_TRUE(buf.untouchedFrom(static_cast<size_t>(c.size)));
        // With size 0 not even a terminator is written, so the buffer holds no C string to
        // compare.
        if (c.text != nullptr) {
            EXPECT_STREQ(buf.data(), c.text);
        }
    }

    // Metadata follows the same rule with its 16-bit size.
    GuardedBuffer buf;
    unsigned short len = 8;
    EXPECT_EQ(info.getMetadata(1, buf.data(), len), 1);
    EXPECT_EQ(len, 9);
    EXPECT_STREQ(buf.data(), "");
    EXPECT_TRUE(buf.untouchedFrom(8));
    // The refused call left 9 in len, so repeating it unchanged now succeeds.
    EXPECT_EQ(info.getMetadata(1, buf.data(), len), 0);
    EXPECT_STREQ(buf.data(), "root/abc");
    len = 16;
    // Nothing is stored under key 2: the call is refused and the buffer emptied.
    EXPECT_EQ(info.getMetadata(2, buf.data(), len), 1);
    EXPECT_STREQ(buf.data(), "");

    // Text forms: present-but-empty differs from absent.
    std::string text = "keep";
    // The text forms answer the other way round from the buffer forms: 0 means absent and leaves
    // the output alone, nonzero means found.
    EXPECT_EQ(info.getConfigText("SMCONFIG_ABSENT", text), 0);
    EXPECT_EQ(text, "keep");
    EXPECT_NE(info.getConfigText("SMCONFIG_EMPTY", text), 0);
    EXPECT_EQ(text, "");
}

TEST(RecordingSnapInfo, MetadataStoreAndClear) {
    RecordingSnapInfo info;
    EXPECT_EQ(info.setMetadata(1, "a*b*c"), 0);
    EXPECT_EQ(info.setMetadataString(102, "3"), 0);
    std::string text;
    // Setters return 0 on success, but this getter returns nonzero when it finds a value.
    EXPECT_NE(info.getMetadataString(102, text), 0);
    EXPECT_EQ(text, "3");
    EXPECT_EQ(info.metadata(1), std::optional<std::string>("a*b*c"));

    EXPECT_EQ(info.setMetadata(1, nullptr), 0);  // null clears
    EXPECT_EQ(info.metadata(1), std::nullopt);
    EXPECT_EQ(info.getMetadataString(1, text), 0);
    // Unlike setMetadata, the string form refuses null instead of clearing.
    EXPECT_EQ(info.setMetadataString(1, nullptr), 1);

    info.failMetadataWrites(true);
    EXPECT_EQ(info.setMetadata(1, "x"), 1);
    // A failed write leaves the key absent.
    EXPECT_EQ(info.metadata(1), std::nullopt);
}

TEST(RecordingSnapInfo, FirstErrorIsTheOneReported) {
    RecordingSnapInfo info;
    int code = -1;
    // With no error reported the call still succeeds and overwrites the code with 0.
    EXPECT_EQ(info.getError(code, nullptr, 0), 0);
    EXPECT_EQ(code, 0);

    info.reportError(60555, "Authentication failed");
    info.reportError(62005, "Failed to get array info");
    EXPECT_EQ(info.getError(code, nullptr, 0), 0);
    EXPECT_EQ(code, 60555);
    GuardedBuffer buf;
    // Error text is cut to fit instead of refused: 5 bytes hold "Auth" and the terminator.
    EXPECT_EQ(info.getError(code, buf.data(), 5), 0);
    EXPECT_STREQ(buf.data(), "Auth");
    EXPECT_TRUE(buf.untouchedFrom(5));
    const std::vector<RecordingSnapInfo::ErrorReport> expected = {{60555, "Authentication failed"},
                                                                  {62005, "Failed to get array info"}};
    EXPECT_EQ(info.errors(), expected);
}

TEST(RecordingSnapInfo, LogAndConfigNumbers) {
    RecordingSnapInfo info;
    // logMessage does no formatting and records an empty tag; logFormat expands its format once,
    // so a percent sign inside an argument survives.
    info.logMessage(2, "100% text as given");
    info.logFormat(0, "kxso_snapDevices", "%s: [%d] %s", "tag", 7, "50%");
    const std::vector<RecordingSnapInfo::LogLine> expected = {{2, "", "100% text as given"},
                                                              {0, "kxso_snapDevices", "tag: [7] 50%"}};
    EXPECT_EQ(info.logLines(), expected);

    info.setConfig({{"PORT", "5989"}, {"NEG", "-1"}, {"BAD", "12x"}, {"HUGE", "99999999999"}, {"EMPTY", ""}});
    struct Case {
        const char* key;
        std::optional<int> value;
    };
    for (const Case& c : std::vector<Case>{{"PORT", 5989}, {"NEG", -1}, {"BAD", std::nullopt},
                                           {"HUGE", std::nullopt}, {"EMPTY", std::nullopt},
                                           {"ABSENT", std::nullopt}}) {
        SCOPED_TRACE(c.key);
        // Must still be 77 after a failed read: trailing characters, a number too big for int,
        // empty text and an absent key all leave the output alone.
        int v = 77;
        EXPECT_EQ(info.getConfigNumber(c.key, v) != 0, c.value.has_value());
        EXPECT_EQ(v, c.value.value_or(77));
    }
}

TEST(KXOSUtil, EngineRecordIsBoundedAndAsksForSize) {
    FakeOSUtil os;
    const std::string record = "{SnapVendorName:LSI,Capabilities:3}";  // 35 characters
    // Ties the sizes below to the literal: 35 characters plus the terminator make 36.
    static_assert(sizeof("{SnapVendorName:LSI,Capabilities:3}") == 36, "record length");
    os.setEngineRecord(54, record);

    GuardedBuffer small;
    // Here a positive answer is the size needed, 0 means copied and -1 means no record can be
    // given.
    EXPECT_EQ(os.getEngineInfoByEngineID(54, small.data(), 20), 36);
    EXPECT_STREQ(small.data(), "");
    EXPECT_TRUE(small.untouchedFrom(20));
    // A null buffer with size 0 is a pure size query.
    EXPECT_EQ(os.getEngineInfoByEngineID(54, nullptr, 0), 36);

    std::vector<char> exact(36, 'Z');
    EXPECT_EQ(os.getEngineInfoByEngineID(54, exact.data(), 36), 0);
    EXPECT_EQ(std::string(exact.data()), record);
    EXPECT_EQ(os.getEngineInfoByEngineID(7, exact.data(), 36), -1);
    // The failed lookup also wipes the record left by the previous call.
    EXPECT_STREQ(exact.data(), "");

    // A record whose size does not fit the 16-bit answer is a failure, not a wrapped size.
    os.setEngineRecord(55, std::string(40000, 'r'));
    // 40000 characters plus the terminator need 40001, above the 32767 that a signed 16-bit value
    // can hold.
    EXPECT_EQ(os.getEngineInfoByEngineID(55, nullptr, 0), -1);
}

TEST(FakeOSUtil, SizeAskingProtocols) {
    FakeOSUtil os;
    os.setDevices(std::vector<std::string>{"/dev/sdb", "/dev/sdc"});
    // Two paths of 8 characters, one separator and the terminator: 8 + 1 + 8 + 1 = 18.
    EXPECT_EQ(os.listDevices("host", "", '*', 0, nullptr), 18);
    std::vector<char> buf(18);
    EXPECT_EQ(os.listDevices("host", "", '*', 18, buf.data()), 0);
    EXPECT_STREQ(buf.data(), "/dev/sdb*/dev/sdc");
    os.setDevices(std::nullopt);
    // Without a device list the call fails with a negative answer, which cannot be mistaken for a
    // size.
    EXPECT_LT(os.listDevices("host", "", '*', 18, buf.data()), 0);

    os.setInitiators({{"iqn.1993-08.org.debian:01:abc", true}, {"21:00:00:24:ff:00:00:01", false}});
    unsigned short size = 4;
    bool iscsi = false;
    std::vector<char> small(4);
    EXPECT_FALSE(os.detectInitiator("host", "array", small.data(), size, iscsi));
    // The first initiator is the one reported; its 29 characters plus the terminator need 30.
    EXPECT_EQ(size, 30);
    std::vector<char> name(size);
    EXPECT_TRUE(os.detectInitiator("host", "array", name.data(), size, iscsi));
    EXPECT_STREQ(name.data(), "iqn.1993-08.org.debian:01:abc");
    EXPECT_TRUE(iscsi);

    unsigned short listSize = 0, typeSize = 0;
    // One call asks for both sizes, so the two buffers can be allocated together.
    EXPECT_FALSE(os.detectInitiatorList("host", "array", nullptr, listSize, nullptr, typeSize, 0));
    std::vector<char> list(listSize), types(typeSize);
    EXPECT_TRUE(os.detectInitiatorList("host", "array", list.data(), listSize, types.data(), typeSize, 0));
    EXPECT_STREQ(list.data(), "iqn.1993-08.org.debian:01:abc,21:00:00:24:ff:00:00:01");
    // One byte per initiator in list order, 1 for iSCSI and 0 otherwise. Zero is a value here, so
    // the comparison uses an explicit length.
    EXPECT_EQ(std::string(types.data(), types.size()), std::string("\1\0", 2));

    os.setInitiators({});
    size = 64;
    EXPECT_FALSE(os.detectInitiator("host", "array", name.data(), size, iscsi));
    // Size 0 tells "no initiator" from "buffer too small", where the size comes back positive.
    EXPECT_EQ(size, 0);

    os.setArrayDetails("array1", "{arrayId:1}");
    unsigned short detailsSize = 4;
    // The needed size is both returned and stored: 11 characters plus the terminator.
    EXPECT_EQ(os.getArrayDetails("array1", small.data(), detailsSize), 12);
    EXPECT_EQ(detailsSize, 12);
    EXPECT_EQ(os.getArrayDetails("unknown", small.data(), detailsSize), -1);

    // Both arrays end at a null pointer, so one holding nothing else is an empty list.
    const char* initiators[] = {"iqn.x", nullptr};
    const char* devices[] = {nullptr};
    os.rescanDevices("host", initiators, devices);
    ASSERT_EQ(os.rescans().size(), 1u);
    EXPECT_EQ(os.rescans()[0].initiators, std::vector<std::string>{"iqn.x"});
    EXPECT_TRUE(os.rescans()[0].devicePaths.empty());
}

TEST(TestSupport, ScopesUndoTheirChanges) {
    // Declared outside the block so the directory can be looked up after its owner is gone.
    std::string path;
    {
        kxtest::TempDir dir;
        path = dir.path();
        const std::string file = dir.write("reg.ini", "[S]\nFROM_FILE=1\n");
        // Created after the directory and therefore destroyed first, while the file it uses still
        // exists.
        kxtest::ScopedRegistry reg;
        reg.useFile(file).set("S", "K", "v");
        std::string v;
        // A fresh object sees the values, so they live in state shared beyond one instance;
        // nonzero means found.
        EXPECT_NE(KXPlatformInfo().getString("S", "K", v), 0);
        EXPECT_NE(KXPlatformInfo().getString("S", "FROM_FILE", v), 0);
        EXPECT_TRUE(std::filesystem::is_directory(path));
    }
    std::string v;
    EXPECT_EQ(KXPlatformInfo().getString("S", "K", v), 0);
    EXPECT_EQ(KXPlatformInfo().getString("S", "FROM_FILE", v), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
