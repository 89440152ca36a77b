// Host text records and the unique identifier, as tables of texts.
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "support/DebugCapture.h"
#include "support/RecordingSnapInfo.h"

#include <gtest/gtest.h>

using kxtest::DebugCapture;
using kxtest::RecordingSnapInfo;

namespace {

// Checks how host records, such as {engineId:54,arrayId:A}, are read and masked, and how the
// identifier joined with '*' is split, read back and written. Most tests run a table: each row
// gets a fresh RecordingSnapInfo, calls a plugin function, then compares the result, the outputs
// and the recorded lines. Outputs often start with a marker text, so that a refused call which
// wrote to them shows up. The record set by setArrayInfo decides the engine, and with it the way
// an identifier is split; the accessors read the identifier stored as metadata item 1.
bool anyLineHas(const RecordingSnapInfo& si, const std::string& text) {
    for (const auto& l : si.logLines())
        if (l.text.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

// The name is matched without the spaces around it, but the value is returned as written: "{
// engineId : 54 }" gives " 54 ". A value may hold colons, as fe80::1 does, so only the first colon
// after the name separates. An item with an empty value succeeds, while a name with no colon
// before the next comma fails with a line of its own.
TEST(HostRecords, ParseJsonStringReadsOneItem) {
    struct Row {
        const char* record;
        const char* item;
        bool ok;
        const char* value;    // expected value when ok
        const char* message;  // expected line when not ok
    } rows[] = {
        {"{engineId:54,arrayId:ARRAY1}", "engineId", true, "54", nullptr},
        {"{engineId:54,arrayId:ARRAY1}", "arrayId", true, "ARRAY1", nullptr},
        {"{hostName:fe80::1,hostUserName:admin}", "hostName", true, "fe80::1", nullptr},
        {"{ engineId : 54 }", "engineId", true, " 54 ", nullptr},
        // An item name counts only where an item starts, never inside a value or a longer name.
        {"{note:see hostName:old,hostName:new}", "hostName", true, "new", nullptr},
        {"{a:xhostNamey,hostName:real}", "hostName", true, "real", nullptr},
        {"{arrayId:AhostName:evil.example,hostName:real}", "hostName", true, "real", nullptr},
        {"{arrayId:x{hostName:evil,hostName:real}", "hostName", true, "real", nullptr},
        {"{hostNameAlias:other,hostName:real}", "hostName", true, "real", nullptr},
        {"{arrayId:AhostName:evil}", "hostName", false, nullptr,
         "The item being requested [hostName] is not in Json string [{arrayId:AhostName:evil}]"},
        {"hostName:bare,arrayId:A}", "hostName", true, "bare", nullptr},
        {"{hostName:}", "hostName", true, "", nullptr},
        {"{hostName,arrayId:A1}", "hostName", false, nullptr, "No value present for item hostName"},
        {"{arrayId:A1}", "hostName", false, nullptr, "The item being requested [hostName] is not in Json string [{arrayId:A1}]"},
        {"{hostName}", "hostName", false, nullptr, "Name-value separator character is not present."},
        {"{hostName:abc", "hostName", false, nullptr, "Item separator character is not present"},
        {"", "hostName", false, nullptr,
         "Either the parse string or the item to search is empty. Parse string[] Item to search[hostName]"},
        {"{a:b}", "", false, nullptr, "Either the parse string or the item to search is empty. Parse string[{a:b}] Item to search[]"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.record) + " / " + r.item);
        RecordingSnapInfo si;
        // The marker tells a refused lookup from one that found an empty value, since
        // "{hostName:}" succeeds and must set the output to "".
        std::string value = "untouched";
        EXPECT_EQ(r.ok, parseJsonString(&si, r.record, r.item, value));
        if (r.ok) {
            EXPECT_EQ(r.value, value);
            EXPECT_TRUE(anyLineHas(si, std::string("Item Name:Item Value [") + r.item + ":" + r.value + "]"));
        } else {
            EXPECT_EQ("untouched", value);
            // A failure logs exactly one line. The ASSERT leaves the test when the count is wrong,
            // so the index 0 below is never read from an empty list.
            ASSERT_EQ(1u, si.logLines().size());
            EXPECT_EQ(0, si.logLines()[0].level);
            EXPECT_EQ("KxSnapLSI::parseJsonString", si.logLines()[0].tag);
            EXPECT_EQ(r.message, si.logLines()[0].text);
        }
    }
}

// Both outcomes can put record text into a log line: a failed lookup quotes the whole record, a
// successful one quotes the value found. The test takes one of each on the same device.
TEST(HostRecords, ParseJsonStringNeverLogsAPassword) {
    RecordingSnapInfo si;
    std::string value;
    const std::string record = "{hostName:h,hostPassword:s3cr3t,arrayId:A}";
    EXPECT_FALSE(parseJsonString(&si, record, "hostUserName", value));
    EXPECT_TRUE(parseJsonString(&si, record, "hostPassword", value));
    // Only the logged copy is masked; the caller still receives the real value.
    EXPECT_EQ("s3cr3t", value);
    for (const auto& l : si.logLines()) EXPECT_EQ(std::string::npos, l.text.find("s3cr3t")) << l.text;
    // The items after the password must stay readable, so the mask has to stop at ",arrayId:" and
    // not swallow the rest of the record.
    EXPECT_TRUE(anyLineHas(si, "hostPassword:********,arrayId:A"));
    // A brace inside the password does not end the masking early.
    RecordingSnapInfo brace;
    // The password here is "ab}cd". If masking stopped at the first brace, "cd" would be left in
    // the quoted record, and that text occurs nowhere else in the expected line.
    EXPECT_FALSE(parseJsonString(&brace, "{hostPassword:ab}cd,arrayId:A}", "hostName", value));
    ASSERT_EQ(1u, brace.logLines().size());
    EXPECT_EQ(std::string::npos, brace.logLines()[0].text.find("cd")) << brace.logLines()[0].text;

    // Without a device the lines go to the debug log at level 2, masked as well.
    DebugCapture cap;
    // With a null device there is no recorder to log to, so DebugCapture collects the line
    // instead.
    EXPECT_FALSE(parseJsonString(nullptr, "{hostPassword:s3cr3t}", "x", value));
    ASSERT_EQ(1u, cap.lines().size());
    EXPECT_EQ(2, cap.lines()[0].level);
    EXPECT_EQ(std::string::npos, cap.lines()[0].text.find("s3cr3t"));
}

// The mask covers the password as the host wrote it: up to the next known item or the closing brace.
TEST(HostRecords, MaskCoversTheWholePassword) {
    // The mask has eight asterisks whatever the length of the password. Since arrayIdent is not a
    // known item name, ",arrayIdent:y" counts as part of the password, whereas ", arrayId:A1" ends
    // it and keeps its leading space. A record with no closing brace is masked to its end, and one
    // without a password comes back unchanged.
    struct Row {
        const char* record;
        const char* masked;
    } rows[] = {
        {"{hostName:h,hostPassword:s3cr3t}", "{hostName:h,hostPassword:********}"},
        {"{hostName:h,hostPassword:a,b}c,d}", "{hostName:h,hostPassword:********}"},
        {"{hostPassword:a,b}c,engineId:54}", "{hostPassword:********,engineId:54}"},
        {"{hostPassword:x,y, arrayId:A1}", "{hostPassword:********, arrayId:A1}"},
        {"{hostPassword:x,arrayIdent:y}", "{hostPassword:********}"},
        {"{hostPassword:open,ended", "{hostPassword:********"},
        {"{engineId:54,arrayId:A}", "{engineId:54,arrayId:A}"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.masked, maskHostPassword(r.record)) << r.record;
}

// The longest value accepted is 1023 characters; one of 1024 is refused as a whole instead of
// being cut short.
TEST(HostRecords, ParseJsonStringRefusesAValueBeyondTheWorkBuffer) {
    RecordingSnapInfo si;
    std::string value = "untouched";
    EXPECT_TRUE(parseJsonString(&si, "{a:" + std::string(1023, 'x') + "}", "a", value));
    EXPECT_EQ(1023u, value.size());
    // The first call left 1023 characters here, so the marker is set again before checking that
    // the refused call writes nothing.
    value = "untouched";
    EXPECT_FALSE(parseJsonString(&si, "{a:" + std::string(1024, 'x') + "}", "a", value));
    EXPECT_EQ("untouched", value);
}

namespace {
// One identifier to split, the engine it is split for, and the state of the ten outputs
// afterwards, on failure too.
struct UidCase {
    const char* name;
    int engine;
    const char* uid;
    bool full;  // ask for ten fields
    bool ok;
    std::vector<std::string> fields;  // 10 expected outputs
};
}  // namespace

// On engine 54 the full mode needs at least nine fields, and a missing tenth leaves its output
// alone. The eight-field mode cuts at the first seven separators, so the eighth output takes all
// the rest: "null*PIT1*CG1". Engine 0 splits into eight even when ten are asked for. Too few
// separators fail the call, but empty fields between separators are accepted.
TEST(UniqueId, ParseUniqueIdSplitsByEngineAndMode) {
    const std::string k = "keep";
    const UidCase cases[] = {
        {"pit full", 54, "A*7*S*U*SP*PP*null*null*PIT1*CG1", true, true,
         {"A", "7", "S", "U", "SP", "PP", "null", "null", "PIT1", "CG1"}},
        {"pit eight", 54, "A*7*S*U*SP*PP*null*null*PIT1*CG1", false, true,
         {"A", "7", "S", "U", "SP", "PP", "null", "null*PIT1*CG1", "null", "null"}},
        {"clone either", 0, "A*4*S*U*SP*PP*T*TP", true, true, {"A", "4", "S", "U", "SP", "PP", "T", "TP", k, k}},
        {"clone eight", 0, "A*4*S*U*SP*PP*T*TP", false, true, {"A", "4", "S", "U", "SP", "PP", "T", "TP", "null", "null"}},
        {"eight on 54 full", 54, "A*4*S*U*SP*PP*T*TP", true, false, {k, k, k, k, k, k, k, k, k, k}},
        {"nine fields", 54, "A*7*S*U*SP*PP*null*null*PIT1", true, true,
         {"A", "7", "S", "U", "SP", "PP", "null", "null", "PIT1", k}},
        {"six separators", 0, "A*4*S*U*SP*PP*T", false, false, {k, k, k, k, k, k, k, k, "null", "null"}},
        {"empty", 0, "", false, false, {k, k, k, k, k, k, k, k, "null", "null"}},
        {"empty fields", 0, "*******", false, true, {"", "", "", "", "", "", "", "", "null", "null"}},
    };
    for (const UidCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSnapInfo si;
        si.setArrayInfo("{engineId:" + std::to_string(c.engine) + "}");
        std::vector<std::string> out(10, k);
        // The ninth and tenth outputs are also inputs: holding "null" on entry they ask for the
        // eight-field split, while "keep" asks for the full one.
        if (!c.full) out[8] = out[9] = "null";
        EXPECT_EQ(c.ok, parseUniqueId(&si, c.uid, out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7],
                                      out[8], out[9]));
        // All ten outputs are compared in failing rows as well, which shows that a refused
        // identifier leaves no partly filled result.
        EXPECT_EQ(c.fields, out);
        if (!c.ok) {
            EXPECT_TRUE(anyLineHas(si, std::string("Invalid unique identifier ") + c.uid));
        }
    }
    // tempArg is passed to none of these calls and must still read "null" after the splits.
    EXPECT_EQ("null", tempArg);

    // The line of a split names field 9 in full mode only, and the tenth output as it stands.
    struct LineCase {
        // Both rows split the same identifier on engine 54 and differ only in the mode. Full mode
        // reports PIT1 and CG1; the eight-field mode reports EMPTY for the ninth field and the
        // "null" it was given for the tenth.
        bool full;
        const char* line;
    } lines[] = {
        {true, " arrayId = A, snapOp = 7, snapServicePath = S, srcDev = U, srcDevPath = SP targetDev = null, "
               "pitFName = PIT1, consistencyGroup Name = CG1"},
        {false, " arrayId = A, snapOp = 7, snapServicePath = S, srcDev = U, srcDevPath = SP targetDev = null, "
                "pitFName = EMPTY, consistencyGroup Name = null"},
    };
    for (const LineCase& c : lines) {
        RecordingSnapInfo si;
        si.setArrayInfo(std::string("{engineId:54}"));
        std::vector<std::string> out(10, c.full ? k : "null");
        ASSERT_TRUE(parseUniqueId(&si, "A*7*S*U*SP*PP*null*null*PIT1*CG1", out[0], out[1], out[2], out[3], out[4],
                                  out[5], out[6], out[7], out[8], out[9]));
        bool found = false;
        // Tag, level and the complete text must all belong to the same line, which a substring
        // search over the lines could not prove.
        for (const auto& l : si.logLines())
            if (l.tag == "KxSnapLSI::parseUniqueId" && l.level == 0 && l.text == c.line) found = true;
        EXPECT_TRUE(found) << c.line;
    }
}

// A null pointer is refused silently, unlike the empty identifier in the table above, which fails
// with an "Invalid unique identifier" line.
TEST(UniqueId, NullIdentifierFailsWithoutALine) {
    RecordingSnapInfo si;
    std::string f[10];
    EXPECT_FALSE(parseUniqueId(&si, nullptr, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9]));
    EXPECT_TRUE(si.logLines().empty());
}

// A device with no record, a record without engineId and a value that is not a number all give
// engine 0. The spaces kept in " 54 " do not disturb the conversion. The result is a short, so
// 65590 - 65536 leaves 54.
TEST(UniqueId, EngineOfADevice) {
    struct Row {
        std::optional<std::string> record;
        short engine;
    } rows[] = {{std::string("{engineId:54,arrayId:A}"), 54},
                {std::string("{ engineId : 54 }"), 54},
                {std::string("{arrayId:A}"), 0},
                {std::string("{engineId:abc}"), 0},
                {std::string("{engineId:65590}"), 54},  // narrowed to 16 bits
                {std::nullopt, 0}};
    for (const Row& r : rows) {
        RecordingSnapInfo si;
        si.setArrayInfo(r.record);
        EXPECT_EQ(r.engine, getSnapEngineType(&si)) << r.record.value_or("(none)");
    }
}

// A target of "null" is reported as an empty text on engine 54 but as the word itself on engine 0.
// An identifier that is too short or not stored makes both accessors return an empty text.
TEST(UniqueId, AccessorsOfTheStoredIdentifier) {
    struct Row {
        int engine;
        std::optional<std::string> uid;
        std::string arrayId, target;
    } rows[] = {
        {54, std::string("A*7*S*U*SP*PP*null*null*PIT1*CG1"), "A", ""},
        {54, std::string("A*7*S*U*SP*PP*VIEW*VP*PIT1*CG1"), "A", "VIEW"},
        {0, std::string("A*5*S*U*SP*PP*null*TP"), "A", "null"},
        {0, std::string("B*5*S*U*SP*PP*CLONE*TP"), "B", "CLONE"},
        {0, std::string("B*5*S"), "", ""},
        {0, std::nullopt, "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.uid.value_or("(none)"));
        RecordingSnapInfo si;
        si.setArrayInfo("{engineId:" + std::to_string(r.engine) + "}");
        // Without this call the device has no stored identifier, which is the case of the last
        // row.
        if (r.uid) si.putMetadata(1, *r.uid);
        EXPECT_EQ(r.arrayId, getStorageArrayId(&si));
        EXPECT_EQ(r.target, getSnapDeviceUUID(&si));
        // The array id marks the failing rows. The target cannot, because the first row succeeds
        // with an empty one.
        if (r.arrayId.empty()) {
            EXPECT_TRUE(anyLineHas(si, "Failed to parse unique  identifier ["));
            EXPECT_TRUE(anyLineHas(si, "KxSnapLSIAPI::getSnapDeviceUUID: Failed to parse unique  identifier ["));
        }
    }
}

TEST(UniqueId, WriterJoinsTheFieldsAndRefusesAnOverlongIdentifier) {
    LSISnapshot snap;
    snap.m_SystemName = "A";
    // The two operation numbers differ so that the second field shows which one was written: 7 in
    // the ten-field form, 5 in the eight-field form.
    snap.m_SnapOperation = 5;
    snap.m_PiTOperation = 7;
    snap.m_ServicePath = "S";
    snap.m_SourceDev = "U";
    snap.m_SourceDevPath = "SP";
    snap.m_TargetDGPath = "PP";
    snap.m_TargetDev = "null";
    snap.m_TargetDevPath = "null";
    snap.m_PiTName = "PIT1";
    snap.m_ConsistencyGroupName = "null";
    std::string out;
    ASSERT_TRUE(formatUniqueId(snap, true, out));
    EXPECT_EQ("A*7*S*U*SP*PP*null*null*PIT1*null", out);
    ASSERT_TRUE(formatUniqueId(snap, false, out));
    EXPECT_EQ("A*5*S*U*SP*PP*null*null", out);

    // The other fields and the nine separators take 31 characters: 8 in "A*7*S*U*" and 23 in
    // "*PP*null*null*PIT1*null".
    snap.m_SourceDevPath = std::string(4095 - 31, 'p');  // exactly 4095 characters in all
    ASSERT_TRUE(formatUniqueId(snap, true, out));
    EXPECT_EQ(4095u, out.size());
    // One more character makes 4096, which is refused, and the output keeps what it held before
    // the call.
    snap.m_SourceDevPath += "p";
    out = "before";
    EXPECT_FALSE(formatUniqueId(snap, true, out));
    EXPECT_EQ("before", out);
}

// A field holding the separator is refused when the identifier is written, with the field logged.
TEST(UniqueId, WriterRefusesAFieldHoldingTheSeparator) {
    // The pointer to member lets one loop spoil a different field in each row. The number is the
    // field's position counted from 1, as the logged line gives it.
    struct Row {
        const char* name;
        std::string LSISnapshot::*field;
        bool pit;
        int number;
    } rows[] = {
        {"array id", &LSISnapshot::m_SystemName, false, 1},
        {"service path", &LSISnapshot::m_ServicePath, false, 3},
        {"source path", &LSISnapshot::m_SourceDevPath, true, 5},
        {"target path", &LSISnapshot::m_TargetDevPath, false, 8},
        {"PiT name", &LSISnapshot::m_PiTName, true, 9},
        {"group name", &LSISnapshot::m_ConsistencyGroupName, true, 10},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RecordingSnapInfo si;
        LSISnapshot snap;
        // formatUniqueId takes no device, so its line reaches the recorder through the logger of
        // the snapshot.
        snap.SetLogger(&si);
        snap.m_SystemName = "A";
        snap.m_PiTOperation = 7;
        snap.m_SnapOperation = 4;
        snap.*r.field = "x*y";
        std::string out = "before";
        EXPECT_FALSE(formatUniqueId(snap, r.pit, out));
        EXPECT_EQ("before", out);
        EXPECT_TRUE(anyLineHas(si, "Unique identifier field [" + std::to_string(r.number) +
                                       "] holds the separator '*': [x*y]"));
        // at(0) throws when nothing was logged, so a missing line fails the test instead of
        // reading past the end.
        EXPECT_EQ(2, si.logLines().at(0).level);
    }
    // Fields 9 and 10 are not written for other engines, so they are not checked there.
    LSISnapshot snap;
    snap.m_PiTName = "x*y";
    std::string out;
    EXPECT_TRUE(formatUniqueId(snap, false, out));
}
