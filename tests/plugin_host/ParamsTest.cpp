// Provider parameters: port and HTTPS from the array configuration and the registry, the user
// name, the namespace sources, the failures and the batch's cached record.
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "platform/KxClock.h"
#include "support/RecordingSnapInfo.h"
#include "platform/KXPassword.h"
#include "support/ScopedRegistry.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <optional>

using kxtest::RecordingSnapInfo;
using kxtest::ScopedRegistry;

namespace {

// A provider address where nothing listens, so that namespace discovery fails at once.
const char* const kRecord = "{arrayId:A1,hostName:127.0.0.1,hostUserName:admin,hostPassword:pw-X9!,engineId:54}";

// Shared ground for the parameter tests: a virtual clock and registry entries with known values.
// The section with the tilde is the hidden one, the plain one is visible, and the two are looked
// up separately.
class Params : public ::testing::Test {
protected:
    void SetUp() override {
        m_Reg.set("~Vellomarch", "LSI_SMIS_PORT", "").set("~Vellomarch", "LSI_SMIS_USE_HTTPS", "");
        m_Reg.set("Vellomarch", "KX_PEGASUS_FAULT_RETRY", "0");
    }
    KxVirtualClock m_Clock;
    // Members are built in the order declared and destroyed in reverse, so m_Clock has to stand
    // before the scope that is built from it.
    KxScopedClock m_Scope{m_Clock};
    ScopedRegistry m_Reg;
};

bool anyLineHas(const RecordingSnapInfo& si, const std::string& text) {
    for (const auto& l : si.logLines())
        if (l.text.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

// The registry beats the array configuration for both settings. Without a usable port the default
// follows the HTTPS choice, 5988 without and 5989 with it, whereas an explicit valid port is kept
// even with HTTPS.
TEST_F(Params, PortAndHttps) {
    struct Row {
        const char* name;
        // An empty optional means the row does not set the value, which differs from "0". A
        // registry port of 0 discards the configured one: 6000 with HTTPS on ends as 5989, not
        // 6000. A registry HTTPS of 0 likewise switches off a configured 1.
        std::optional<std::string> cfgPort, cfgHttps, regPort, regHttps;
        const char* port;
        bool ssl;
        // Expected for ports outside 1 to 65535 from the configuration. Cut to 16 bits, 70000
        // would turn into 4464 and look valid; instead it is reported and the default is used.
        bool errorLine;
    } rows[] = {
        {"nothing", {}, {}, {}, {}, "5988", false, false},
        {"registry https", {}, {}, {}, "1", "5989", true, false},
        {"config https and port", "5988", "1", {}, {}, "5988", true, false},
        {"registry port 0 wins", "6000", {}, "0", {}, "5988", false, false},
        {"registry port 0 with https", "6000", "1", "0", {}, "5989", true, false},
        {"registry port wins", "6000", {}, "6001", {}, "6001", false, false},
        {"registry https 0 wins", {}, "1", {}, "0", "5988", false, false},
        {"high port kept", "40000", {}, {}, {}, "40000", false, false},
        {"high port with https", "65535", "1", {}, {}, "65535", true, false},
        {"lowest port", "1", {}, {}, {}, "1", false, false},
        {"beyond 16 bits", "65536", {}, {}, {}, "5988", false, true},
        {"far beyond", "70000", "1", {}, {}, "5989", true, true},
        {"negative with https", "-5", "1", {}, {}, "5989", true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ScopedRegistry reg;
        if (r.regPort) reg.set("~Vellomarch", "LSI_SMIS_PORT", *r.regPort);
        if (r.regHttps) reg.set("~Vellomarch", "LSI_SMIS_USE_HTTPS", *r.regHttps);
        RecordingSnapInfo si;
        si.setArrayInfo(std::string(kRecord));
        if (r.cfgPort) si.setConfig("SMCONFIG_NAME_SMIS_SERVER_PORT", *r.cfgPort);
        if (r.cfgHttps) si.setConfig("SMCONFIG_NAME_USE_SECURE_CONNECTION_TO_SMIS_SERVER", *r.cfgHttps);
        LSISnapshot snap;
        snap.SetLogger(&si);
        ASSERT_TRUE(initArrayParams(snap, &si, "A1", false));
        EXPECT_EQ(r.port, snap.m_Conn.m_Cimom.GetPort().str());
        EXPECT_EQ(r.ssl, snap.m_Conn.m_Cimom.GetUseSSL());
        EXPECT_EQ("A1", snap.m_SystemName);
        EXPECT_EQ("127.0.0.1", snap.m_Conn.m_Cimom.GetAddress().str());
        bool errorLine = false;
        // Level 2 is part of the check, so the same text logged at a lower level would not count.
        for (const auto& l : si.logLines())
            if (l.level == 2 && l.text.find("is not a valid port") != std::string::npos) errorLine = true;
        EXPECT_EQ(r.errorLine, errorLine);
        // The record holds the password in clear text; no log line, whatever its level, may show
        // it.
        for (const auto& l : si.logLines()) EXPECT_EQ(std::string::npos, l.text.find("pw-X9!")) << l.text;
    }
}

// Removes the second backslash wherever it stands, not just one directly after the first: a\b\c
// becomes a\bc. Three in a row become two, and a name with a single one stays as it is.
TEST_F(Params, UserNameLosesOnlyTheSecondBackslash) {
    struct Row {
        // The literals are escaped, so four backslashes in the source are two in the name.
        const char *given, *kept;
    } rows[] = {{"DOM\\\\user", "DOM\\user"}, {"DOM\\user", "DOM\\user"}, {"a\\\\\\b", "a\\\\b"}, {"plain", "plain"},
                {"a\\b\\c", "a\\bc"}};
    for (const Row& r : rows) {
        RecordingSnapInfo si;
        si.setArrayInfo(std::string("{hostName:127.0.0.1,hostUserName:") + r.given + ",hostPassword:p}");
        LSISnapshot snap;
        ASSERT_TRUE(initArrayParams(snap, &si, "A1", false));
        EXPECT_EQ(r.kept, snap.m_Conn.m_Cimom.GetUserName().str()) << r.given;
    }
}

TEST_F(Params, NamespaceSources) {
    struct Row {
        const char* name;
        // Here absent and empty differ. An absent registry entry lets the configured namespace
        // through, while one that is present but empty hides it and leads to the default.
        std::optional<std::string> cfgNs, regNs;
        const char* ns;
    } rows[] = {
        {"default", {}, {}, "root/netapp/santricity"},
        {"configured", "root/lsiarray13", {}, "root/lsiarray13"},
        {"configured but empty", "", {}, "root/netapp/santricity"},
        {"registry wins", "root/lsiarray13", "root/oem", "root/oem"},
        {"registry present but empty", "root/lsiarray13", "", "root/netapp/santricity"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ScopedRegistry reg;
        // The entry has to be cleared explicitly when the row has none, since setting it to an
        // empty text is a case of its own in this table.
        if (r.regNs) reg.set("Vellomarch", "LSI_OEM_NAMESPACE", *r.regNs);
        else reg.clear("Vellomarch", "LSI_OEM_NAMESPACE");
        RecordingSnapInfo si;
        si.setArrayInfo(std::string(kRecord));
        if (r.cfgNs) si.setConfig("SMCONFIG_NAME_SMIS_NAMESPACE", *r.cfgNs);
        LSISnapshot snap;
        ASSERT_TRUE(initArrayParams(snap, &si, "A1", false));
        EXPECT_EQ(r.ns, snap.m_Conn.m_Cimom.GetNameSpace().str());
    }
}

// A failure at any of these points must come before the first write to the snapshot object, and
// must leave exactly one host error on the device.
TEST_F(Params, FailuresLeaveTheObjectUntouched) {
    struct Row {
        const char* name;
        std::optional<std::string> record;
        // The id with %s checks that it is printed as data and not taken as a format: it has to
        // appear unchanged in the log line.
        const char* arrayId;
        // Nonzero stands for a refused selection. It matters only together with the select flag,
        // which the one row using it sets.
        int selectResult;
        bool select;
        // A part of the expected log line. In the row without a user the record itself is logged,
        // with the password replaced by asterisks.
        const char* line;
        const char* hostError;  // the device's one host error (62005)
    } rows[] = {
        {"empty array id", std::string(kRecord), "", 0, false, "Failed to get array info as arrayId is empty",
         "Failed to get array info"},
        {"no record", std::nullopt, "A%s1", 0, false, "Failed to get array info for array id-[A%s1]",
         "Failed to get array info"},
        {"select refused", std::string(kRecord), "A1", 1, true, " Unable to set the login credentials for SMIS provider",
         "initArrayParams: Unable to set the login credentials for SMIS provider of array [A1]"},
        {"no password", std::string("{hostName:h,hostUserName:u}"), "A1", 0, false,
         "The item being requested [hostPassword] is not in Json string",
         "initArrayParams: The array record of array [A1] has no hostPassword"},
        {"no user", std::string("{hostName:h,hostPassword:secret}"), "A1", 0, false,
         "The item being requested [hostUserName] is not in Json string [{hostName:h,hostPassword:********}]",
         "initArrayParams: The array record of array [A1] has no hostUserName"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RecordingSnapInfo si;
        si.setArrayInfo(r.record);
        si.setSelectArrayResult(r.selectResult);
        LSISnapshot snap;
        // A marker: an object filled halfway would carry the new array id here or an address in
        // the check below.
        snap.m_SystemName = "before";
        EXPECT_FALSE(initArrayParams(snap, &si, r.arrayId, r.select));
        EXPECT_EQ("before", snap.m_SystemName);
        EXPECT_EQ("", snap.m_Conn.m_Cimom.GetAddress().str());
        EXPECT_TRUE(anyLineHas(si, r.line));
        // The device says why.
        ASSERT_EQ(1u, si.errors().size());
        EXPECT_EQ(62005, si.errors()[0].number);
        EXPECT_EQ(r.hostError, si.errors()[0].text);
    }
}

TEST_F(Params, SelectionAndTheOtherOverloads) {
    RecordingSnapInfo si;
    si.setArrayInfo(std::string(kRecord));
    LSISnapshot snap;
    // The final true requests the selection of the array, which the fake records; the other tests
    // pass false and skip it.
    ASSERT_TRUE(initArrayParams(snap, &si, "A1", true));
    EXPECT_EQ(std::vector<std::string>{"A1"}, si.selectedArrays());

    // Record given: the array id is its item; no record fetched.
    RecordingSnapInfo given;
    LSISnapshot snap2;
    ASSERT_TRUE(initArrayParams(&given, snap2, std::string("{arrayId:ARR9,hostName:10.0.0.9,hostUserName:u,hostPassword:p}"), true));
    EXPECT_EQ("ARR9", snap2.m_SystemName);
    EXPECT_EQ(std::vector<std::string>{"ARR9"}, given.selectedArrays());
    RecordingSnapInfo noId;
    // Without an arrayId item this overload has nothing to name the array by, so it fails although
    // host, user and password are there.
    EXPECT_FALSE(initArrayParams(&noId, snap2, std::string("{hostName:h,hostUserName:u,hostPassword:p}"), false));

    // Copy creation: the first device's record serves the later ones of the batch.
    std::string cache;
    RecordingSnapInfo first, second;
    first.setArrayInfo(std::string(kRecord));
    second.setArrayInfo(std::nullopt);  // would fail if asked
    LSISnapshot s1, s2;
    ASSERT_TRUE(initArrayParams(s1, &first, "A1", cache));
    EXPECT_EQ(kRecord, cache);
    ASSERT_TRUE(initArrayParams(s2, &second, "A1", cache));
    EXPECT_EQ("127.0.0.1", s2.m_Conn.m_Cimom.GetAddress().str());
    RecordingSnapInfo third;
    std::string empty;
    third.setArrayInfo(std::nullopt);
    LSISnapshot s3;
    EXPECT_FALSE(initArrayParams(s3, &third, "A1", empty));
    // The wording differs slightly from the overload tested above, which writes "id-[" with a
    // hyphen, so the two texts are not interchangeable.
    EXPECT_TRUE(anyLineHas(third, "Failed to get array info for array id [A1]"));
}

// The same name stands in both sections with different values, so 1 proves the hidden section was
// read and 7 would mean the visible one.
TEST_F(Params, RegistryIntegersComeFromTheHiddenSection) {
    ScopedRegistry reg;
    reg.set("~Vellomarch", "LSI_SNAP_NO_PARALLEL", "1").set("Vellomarch", "LSI_SNAP_NO_PARALLEL", "7");
    int v = 42;
    EXPECT_TRUE(GetRegInt(nullptr, "LSI_SNAP_NO_PARALLEL", v));
    EXPECT_EQ(1, v);
    // A missing integer leaves the variable as it was, so callers can preset a default. A missing
    // text behaves differently and empties the string.
    v = 42;
    EXPECT_FALSE(GetRegInt(nullptr, "NOT_THERE_AT_ALL", v));
    EXPECT_EQ(42, v);
}

TEST_F(Params, RegistryTextsAndThePasswordChangeCheck) {
    ScopedRegistry reg;
    reg.set("Vellomarch", "LSI_OEM_CLASSNAME_PREFIX", std::string(600, 'c')).set("~Vellomarch", "ONLY_HIDDEN", "h");
    std::string text = "stale";
    EXPECT_TRUE(GetRegStr(nullptr, "LSI_OEM_CLASSNAME_PREFIX", text));
    // Texts are cut at 511 characters, which with a terminator fill 512 bytes; the call still
    // reports success, so the caller is not told about the cut.
    EXPECT_EQ(std::string(511, 'c'), text);
    text = "stale";
    EXPECT_FALSE(GetRegStr(nullptr, "ONLY_HIDDEN", text));  // texts come from the visible section
    EXPECT_EQ("", text);

    kxtest::TempDir dir;
    const std::string keyFile = dir.path() + "/key";
    ASSERT_TRUE(KXPassword::createKeyFile(keyFile));
    // The check has to decrypt with the key used for encrypting below, so the registry must point
    // to this file for as long as the rows run.
    reg.set("Vellomarch", "KX_PASSWORD_KEY_FILE", keyFile);
    std::string enc;
    // Encryption reports success with a nonzero value, hence the comparison with 0.
    ASSERT_NE(0, KXPassword(keyFile).encrypt("pw-Secret1", enc));
    std::string encEmpty;
    ASSERT_NE(0, KXPassword(keyFile).encrypt("", encEmpty));

    struct Row {
        const char* name;
        std::optional<std::string> configured;  // SMCONFIG_NAME_LSI_ARRAY_PASSWORD
        std::optional<std::string> recorded;    // LSI_ARRAYP_A1
        // True only if the configured password decrypts to something non-empty and differs from
        // the recorded one or has no record. A missing, unreadable or empty configured password
        // counts as unchanged.
        bool changed;
        std::string decrypted;
        const char* line;  // a line the check writes on the device
    } rows[] = {
        {"nothing configured", std::nullopt, enc, false, "", nullptr},
        {"undecryptable", std::string("kxpw1:AAAA"), std::nullopt, false, "", "Unable to decrypt"},
        {"empty password", encEmpty, std::nullopt, false, "", "Empty decrypted password received"},
        {"nothing recorded", enc, std::nullopt, true, "pw-Secret1", nullptr},
        {"recorded the same", enc, enc, false, "pw-Secret1", nullptr},
        {"recorded another", enc, encEmpty, true, "pw-Secret1", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Lives for one row only. A record left over from an earlier row would turn "nothing
        // recorded" into "recorded the same" and flip its result.
        ScopedRegistry rec;
        if (r.recorded) rec.set("Vellomarch", "LSI_ARRAYP_A1", *r.recorded);
        RecordingSnapInfo si;
        if (r.configured) si.setConfig("SMCONFIG_NAME_LSI_ARRAY_PASSWORD", *r.configured);
        // Both outputs start with a marker, because they must be overwritten even on failure: the
        // encrypted text gets the configured value as it stands, the decrypted one becomes empty.
        std::string outEnc = "x", outDec = "x";
        EXPECT_EQ(r.changed, IsPasswordChanged(&si, "A1", outEnc, outDec));
        EXPECT_EQ(r.configured.value_or(""), outEnc);
        EXPECT_EQ(r.decrypted, outDec);
        if (r.line != nullptr) {
            EXPECT_TRUE(anyLineHas(si, r.line));
        }
        for (const auto& l : si.logLines()) EXPECT_EQ(std::string::npos, l.text.find("pw-Secret1")) << l.text;
    }
}

// SetRegStr writes into the registry file where GetRegStr reads it back, with or without an instance.
TEST_F(Params, RegistryTextWrittenIsReadBack) {
    kxtest::TempDir dir;
    ScopedRegistry reg;
    // The file starts with the hidden section alone, so the first write has to create the visible
    // one.
    reg.useFile(dir.write("reg.ini", "[~Vellomarch]\nLSI_SNAP_NO_PARALLEL=1\n"));
    EXPECT_TRUE(SetRegStr(nullptr, "LSI_ARRAYP_A1", "kxpw1:recorded"));
    // The same key under an instance is a separate entry; the first value must still be there when
    // read without the instance.
    EXPECT_TRUE(SetRegStr("inst", "LSI_ARRAYP_A1", "other"));
    std::string text;
    EXPECT_TRUE(GetRegStr(nullptr, "LSI_ARRAYP_A1", text));
    EXPECT_EQ("kxpw1:recorded", text);
    EXPECT_TRUE(GetRegStr("inst", "LSI_ARRAYP_A1", text));
    EXPECT_EQ("other", text);
    // Writing an existing key again replaces its value.
    EXPECT_TRUE(SetRegStr(nullptr, "LSI_ARRAYP_A1", "kxpw1:again"));
    EXPECT_TRUE(GetRegStr(nullptr, "LSI_ARRAYP_A1", text));
    EXPECT_EQ("kxpw1:again", text);
    int n = 0;
    // Confirms that the writes kept the section that was already in the file.
    EXPECT_TRUE(GetRegInt(nullptr, "LSI_SNAP_NO_PARALLEL", n));
    EXPECT_EQ(1, n);
    // The file holds one entry per line, so a value with a line break could not be read back and
    // is refused, as is a null key.
    EXPECT_FALSE(SetRegStr(nullptr, "LSI_ARRAYP_A1", "two\nlines"));
    EXPECT_FALSE(SetRegStr(nullptr, nullptr, "v"));
}

// The three overloads must write the same four lines in the same order; they differ only in the
// level of the port line, which is 0 for the copy creation overload and 1 for the other two.
TEST_F(Params, EndpointLinesAndTheirLevels) {
    struct Row {
        const char* name;
        int overload;  // 0 fetched, 1 snap, 2 record given
        int portLevel;
    } rows[] = {{"fetched", 0, 1}, {"snap", 1, 0}, {"given", 2, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RecordingSnapInfo si;
        si.setArrayInfo(std::string(kRecord));
        si.setConfig("SMCONFIG_NAME_SMIS_SERVER_PORT", "6001");
        LSISnapshot snap;
        std::string cache;
        // The argument types pick the overload: a bool at the end fetches the record, a string
        // variable there is the cache, and a device in first place takes the record as text.
        const bool ok = r.overload == 0   ? initArrayParams(snap, &si, "A1", false)
                        : r.overload == 1 ? initArrayParams(snap, &si, "A1", cache)
                                          : initArrayParams(&si, snap, std::string(kRecord), false);
        ASSERT_TRUE(ok);
        // Filtered by tag, so lines from helpers such as the namespace discovery do not disturb
        // the exact comparison.
        std::vector<std::pair<int, std::string>> lines;
        for (const auto& l : si.logLines())
            if (l.tag == "initArrayParams") lines.emplace_back(l.level, l.text);
        // The HTTPS line appears with 0 although the row configures no such value. The last line
        // lists array id, address, user and port, and leaves out the password.
        const std::vector<std::pair<int, std::string>> want = {
            {1, " Array Config [SMCONFIG_NAME_SMIS_SERVER_PORT:6001]"},
            {1, " Array Config [SMCONFIG_NAME_USE_SECURE_CONNECTION_TO_SMIS_SERVER:0]"},
            {r.portLevel, "LSI SMIS port [6001]"},
            {0, " Array params A1 127.0.0.1 admin 6001"},
        };
        EXPECT_EQ(want, lines);
    }
}
