// Device identification: text helpers, the OEM check, inquiry answers of simulated devices,
// virtual-machine descriptors and kxso_isSupported.
#include "include/KXSOLsiAPI.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "plugin_device/InquiryBytes.h"
#include "support/DebugCapture.h"
#include "support/FakeOSUtil.h"
#include "support/RecordingSnapInfo.h"
#include "support/ScopedRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using kxtest::DebugCapture;
using kxtest::FakeOSUtil;
using kxtest::RecordingSnapInfo;
using kxtest::ScopedRegistry;
using namespace plugintest;

namespace {

// The two identifiers differ, so a mix-up of array and LUN fails the comparisons.
const char* const kArray = "600A098000AB12CD0000000011223344";
const char* const kLun = "600A0980006CE5D800000A5B5F1C2D3E";

bool anyLineHas(const RecordingSnapInfo& si, const std::string& text) {
    for (const auto& l : si.logLines())
        if (l.text.find(text) != std::string::npos) return true;
    return false;
}

// Takes a std::string and not a C string so that bytes after an embedded NUL reach trimSpaces.
std::string trimmed(std::string bytes) {
    std::vector<unsigned char> b(bytes.begin(), bytes.end());
    return trimSpaces(b.data(), b.size());
}

}  // namespace

TEST(Inquiry, TextHelpers) {
    EXPECT_EQ("NETAPP", trimmed("NETAPP  "));
    // Each star becomes a blank and then the end is trimmed, so the final star disappears while
    // the one in the middle leaves a blank.
    EXPECT_EQ("INF 01", trimmed("INF*01* "));
    EXPECT_EQ("  x", trimmed(std::string("  x\t\r\n\v\f ")));
    // Four bytes go in and three come out: the blank is trimmed, but the NUL before it is not
    // white space and ends the trimming.
    EXPECT_EQ(std::string("ab\0", 3), trimmed(std::string("ab\0 ", 4)));
    EXPECT_EQ("", trimmed(""));

    // cmp compares whole texts and find looks for b inside a, both ignoring case. An empty side
    // gives false in both, even when both are empty, and a longer b such as "CSM200" is not found
    // in "CSM".
    struct Row {
        const char *a, *b;
        bool cmp, find;
    } rows[] = {{"ibm", "IBM", true, true},  {"LSI", "si", false, true}, {"", "", false, false},
                {"CSM", "", false, false},   {"CSM", "CSM200", false, false}, {"abc", "abd", false, false}};
    for (const Row& r : rows) {
        EXPECT_EQ(r.cmp, ignoreCaseCompare(r.a, r.b)) << r.a << "/" << r.b;
        EXPECT_EQ(r.find, ignoreCaseFind(r.a, r.b)) << r.a << "/" << r.b;
    }
    // Upper-casing stops at the first NUL, so five bytes in give two characters out.
    EXPECT_EQ("AB", my_toupper(std::string("ab\0cd", 5)));
}

TEST(Inquiry, OemTableHoldsItsRowsExactly) {
    // The table has no length of its own here; the entry with a null vendor ends it, so index 37
    // is the last row.
    size_t n = 0;
    while (OEMEntries[n].vendor != nullptr) ++n;
    EXPECT_EQ(38u, n);
    // The run of blanks belongs to the product name, so tidying it up would change which devices
    // match.
    EXPECT_STREQ("1818      FastT", OEMEntries[5].product);
    EXPECT_STREQ("TP9300  1G-2C", OEMEntries[23].product);
    EXPECT_STREQ("NETAPP", OEMEntries[37].vendor);
    EXPECT_STREQ("INF-01-00", OEMEntries[37].product);
}

TEST(Inquiry, OemCheckWithoutConfiguration) {
    ScopedRegistry reg;
    // In-memory entries win over a registry file, so the outcome does not depend on a file the
    // environment may name.
    reg.set("Vellomarch", "LSI_VENDOR_NAME", "").set("Vellomarch", "LSI_PRODUCT_ID", "");
    // The match runs one way: a fragment of a supported name passes, as "si" with "sm" or "1742-9"
    // do, but the longer "CSM200" fails although "CSM" passes. Vendor and product must both match,
    // so "ACME" with a supported product is refused. The upper-case "LCSM100 S" passes with its
    // blank while "lcsm100 s" does not, so upper and lower case are not equal in every row.
    struct Row {
        const char *vendor, *product;
        bool supported;
    } rows[] = {
        {"NETAPP", "INF-01-00", true}, {"ibm", "1742-900", true},   {"IBM", "1742 901", true},
        {"IBM", "1742-9", true},       {"SUN", "LCSM100 S", true},  {"SUN", "lcsm100_s", true},
        {"SUN", "lcsm100 s", false},   {"LSI", "CSM", true},        {"si", "sm", true},
        {"LSI", "CSM200", false},      {"ACME", "INF-01-00", false}, {"IBM", "1746 FAStT", false},
        {"DELL", "MD3000i", true},     {"SGI", "TP9300  1G-2C", true},
    };
    for (const Row& r : rows) {
        DebugCapture cap;
        EXPECT_EQ(r.supported, isSuuportedOEM(nullptr, r.vendor, r.product)) << r.vendor << "/" << r.product;
    }
}

TEST(Inquiry, OemCheckTakesTheConfiguredIdentity) {
    ScopedRegistry reg;
    reg.set("Vellomarch", "LSI_VENDOR_NAME", "ACME,OTHER").clear("Vellomarch", "LSI_PRODUCT_ID");
    reg.set("Vellomarch", "LSI_PRODUCT_ID", "");
    RecordingSnapInfo si;
    si.setConfig("SMCONFIG_NAME_LSI_OEM_PRODUCT_ID", "BOX9000");
    si.setConfig("SMCONFIG_NAME_LSI_OEM_VENDOR_ID", "IGNORED");
    // "acme" is found inside the registry's "ACME,OTHER" and "box9" inside the device's "BOX9000",
    // so vendor and product come from different sources in one call.
    EXPECT_TRUE(isSuuportedOEM(&si, "acme", "box9"));
    EXPECT_TRUE(anyLineHas(si, "Vendor ID [ACME,OTHER] read from regkey LSI_VENDOR_NAME"));
    EXPECT_TRUE(anyLineHas(si, " Array Config [SMCONFIG_NAME_LSI_OEM_PRODUCT_ID:BOX9000]"));
    // The registry names a vendor, so the vendor identifier from the device's own configuration is
    // not used, even with a matching product.
    EXPECT_FALSE(isSuuportedOEM(&si, "IGNORED", "BOX9000"));
    // Without a device the product comes from the default.
    DebugCapture cap;
    // The vendor still comes from the registry, but BOX9000 was known only through the device. The
    // same vendor with "CSM" therefore passes and "box9" fails.
    EXPECT_FALSE(isSuuportedOEM(nullptr, "acme", "box9"));
    EXPECT_TRUE(isSuuportedOEM(nullptr, "acme", "CSM"));
    bool noDeviceLine = false;
    for (const auto& l : cap.lines())
        if (l.text == " Could not get array Config [SMCONFIG_NAME_LSI_OEM_PRODUCT_ID] as NULL device passed" &&
            l.level == 1)
            noDeviceLine = true;
    EXPECT_TRUE(noDeviceLine);
}

TEST(Inquiry, IdentifiesHostDevicesFromTheirAnswers) {
    ScopedRegistry reg;
    reg.set("Vellomarch", "LSI_VENDOR_NAME", "").set("Vellomarch", "LSI_PRODUCT_ID", "");
    KxSimulatedDevice noC8 = device("NETAPP", "INF-01-00", kArray, kLun);
    // Without this page the vendor and product can still be read, so identification succeeds and
    // both identifiers come back as 32 zeros.
    noC8.vpdPages.erase(0xC8);
    KxSimulatedDevice starred = device("LSI", "CSM*", kArray, kLun);
    KxSimulatedDevice noStd = device("NETAPP", "INF-01-00", kArray, kLun);
    noStd.standardInquiry.clear();
    ScopedDevices devs({{"/dev/sdb", device("NETAPP", "INF-01-00", kArray, kLun)},
                        {"/dev/sdc", noC8},
                        {"/dev/sdd", device("ACME", "DISK", kArray, kLun)},
                        {"/dev/sde", starred},
                        {"/dev/sdf", noStd}});
    const std::string zeros(32, '0');
    // /dev/sdd appears twice to show what skip does. Without it the vendor check fails and the
    // identifiers stay empty; with it the same device is accepted and its identifiers are read.
    struct Row {
        const char* dev;
        bool skip;
        bool ok;
        const char *vendor, *product;
        std::string arrayId, lun;
        const char* line;
    } rows[] = {
        {"/dev/sdb", false, true, "NETAPP", "INF-01-00", kArray, kLun, "SCSI inquiry: lun uuid : [" },
        {"/dev/sdc", false, true, "NETAPP", "INF-01-00", zeros, zeros, "Failed to send scsi inquiry cdb, caught exception: "},
        {"/dev/sdd", false, false, "ACME", "DISK", "", "", "Vendor: [ACME] Product line : [DISK] does not belong to LSI OEM"},
        {"/dev/sdd", true, true, "ACME", "DISK", kArray, kLun, "Vendor: [ACME] Product line : [DISK]"},
        {"/dev/sde", false, true, "LSI", "CSM", kArray, kLun, "Vendor: [LSI] Product line : [CSM]"},
        {"/dev/sdf", false, false, "", "", "", "", "Failed to send scsi inquiry cdb, caught exception: "},
        {"/dev/nosuch", false, false, "", "", "", "", "KxDeviceTree::getDevice exception caught :/dev/nosuch"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.dev) + (r.skip ? " skip" : ""));
        RecordingSnapInfo si;
        FakeOSUtil os;
        // The "old" marks prove that stale identifiers are cleared even when identification stops
        // early, as it does for /dev/sdd and /dev/sdf.
        std::string vendor, product, arrayId = "old", lun = "old";
        EXPECT_EQ(r.ok, getDevArrayInfo(&os, &si, r.dev, vendor, product, arrayId, lun, r.skip, false));
        // For /dev/nosuch just the return and the log line are checked; what the output strings
        // hold then is left open.
        if (r.ok || std::strcmp(r.dev, "/dev/nosuch") != 0) {
            // Going through c_str() drops everything from the first NUL on, so NUL bytes left at
            // the end of a returned string do not fail the comparison.
            EXPECT_EQ(r.vendor, std::string(vendor.c_str()));
            EXPECT_EQ(r.product, std::string(product.c_str()));
        }
        if (std::strcmp(r.dev, "/dev/nosuch") != 0) {
            EXPECT_EQ(r.arrayId, arrayId);
            EXPECT_EQ(r.lun, lun);
        }
        EXPECT_TRUE(anyLineHas(si, r.line));
    }
    RecordingSnapInfo si;
    std::string v, p, a, l;
    // Neither a device name nor an OS helper is passed, and the call must still return false with
    // a log line.
    EXPECT_FALSE(getDevArrayInfo(nullptr, &si, nullptr, v, p, a, l, false, false));
    EXPECT_TRUE(anyLineHas(si, "Device name is not set. Cannot fetch array info."));
}

// Identification lines: on the device at the first level, on the debug log at the second without one.
TEST(Inquiry, IdentificationLinesAndTheirLevels) {
    ScopedRegistry reg;
    reg.set("Vellomarch", "LSI_VENDOR_NAME", "").set("Vellomarch", "LSI_PRODUCT_ID", "");
    KxSimulatedDevice noC8 = device("NETAPP", "INF-01-00", kArray, kLun);
    noC8.vpdPages.erase(0xC8);
    KxSimulatedDevice noStd = device("NETAPP", "INF-01-00", kArray, kLun);
    noStd.standardInquiry.clear();
    ScopedDevices devs({{"/dev/sdb", device("NETAPP", "INF-01-00", kArray, kLun)},
                        {"/dev/sdc", noC8},
                        {"/dev/sdf", noStd},
                        {"/dev/sdd", device("ACME", "DISK", kArray, kLun)}});
    // withDevice is the level expected in the device's own log and without the level in the debug
    // log when no device is passed.
    struct Line {
        int withDevice, without;
        std::string prefix;
    };
    const std::string found = "Vendor: [NETAPP] Product line : [INF-01-00]";
    const std::string failed = "Failed to send scsi inquiry cdb, caught exception: ";
    // The same failure text has two levels. When only page C8 is missing, as for /dev/sdc, the
    // device log gets it at 0 and identification goes on; when the standard inquiry fails, as for
    // /dev/sdf, it comes at 2. Without a device these become 2 and -1. The lines must also come in
    // the order listed.
    struct Row {
        const char* dev;
        std::vector<Line> lines;
    } rows[] = {
        {"/dev/sdb", {{0, 2, found}, {0, 2, std::string("SCSI inquiry: lun uuid : [") + kLun + "] "}}},
        {"/dev/sdc", {{0, 2, found}, {0, 2, failed}, {0, 2, "SCSI inquiry: lun uuid : [" + std::string(32, '0')}}},
        {"/dev/sdf", {{2, -1, failed}, {0, 2, "Vendor: [] Product line : [] does not belong to LSI OEM"}}},
        {"/dev/sdd", {{0, 2, "Vendor: [ACME] Product line : [DISK] does not belong to LSI OEM"}}},
        {"/dev/nosuch", {{2, -1, "KxDeviceTree::getDevice exception caught :"}}},
        {nullptr, {{2, -1, "Device name is not set. Cannot fetch array info."}}},
    };
    const std::string tag = "KxSnapLSI::getDevArrayInfo";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.dev != nullptr ? r.dev : "(null)");
        for (bool withDevice : {true, false}) {
            SCOPED_TRACE(withDevice ? "device" : "no device");
            RecordingSnapInfo si;
            DebugCapture cap;
            FakeOSUtil os;
            std::string v, p, a, l;
            // The return value is left to the previous test; only the log lines matter here.
            getDevArrayInfo(&os, withDevice ? &si : nullptr, r.dev, v, p, a, l, false, false);
            std::vector<std::pair<int, std::string>> got;
            if (withDevice) {
                for (const auto& line : si.logLines())
                    if (line.tag == tag) got.emplace_back(line.level, line.text);
            } else {
                for (const auto& line : cap.lines())
                    if (line.tag == tag) got.emplace_back(line.level, line.text);
            }
            // Catches extra and missing lines, and must stop the test on a mismatch because the
            // loop below indexes both lists with one counter.
            ASSERT_EQ(r.lines.size(), got.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(withDevice ? r.lines[i].withDevice : r.lines[i].without, got[i].first) << got[i].second;
                // A position of 0 means the line starts with the prefix; what follows, such as the
                // exception's own text, is not checked.
                EXPECT_EQ(0u, got[i].second.find(r.lines[i].prefix)) << got[i].second;
            }
        }
    }
}

TEST(Inquiry, VirtualMachineDescriptors) {
    ScopedRegistry reg;
    reg.set("Vellomarch", "LSI_VENDOR_NAME", "").set("Vellomarch", "LSI_PRODUCT_ID", "");
    // Hex inquiry data (version 10): vendor NETAPP, product INF-01-00, with one extra digit.
    std::string hex;
    // The 36 bytes become 72 hex digits. The first row adds a "7" behind them, which must not
    // disturb the decoded vendor and product.
    for (uint8_t b : standardInquiry("NETAPP", "INF-01-00")) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    // Ten characters stand before the identifier and "tail" after it; a successful row must return
    // just the 32 digits between them.
    const std::string lunItem = "naa.xxxxxx" + std::string(kLun) + "tail";
    // Eight filler characters put the vendor at offset 8 and the product at offset 16, the same
    // places standardInquiry uses.
    std::string raw(8, 'x');
    raw += "LSI     CSM             ";
    // With version 9 the hex digits are taken as plain text. Characters 8 to 15 are the digits of
    // bytes 4 to 7, hence the vendor "00000000", and characters 16 to 31 are "NETAPP  " still in
    // hex, 4e45544150502020. The last row has a good inquiry but no lunuuid, so it fails with
    // vendor and product already filled in.
    struct Row {
        std::string name;
        bool ok;
        const char *vendor, *product;
    } rows[] = {
        {"{modtype:vmware,standardinqury:" + hex + "7,version:10,lunuuid:" + lunItem + "}", true, "NETAPP", "INF-01-00"},
        {"{modtype:vmware,standardinqury:" + raw + ",lunuuid:" + lunItem + "}", true, "LSI", "CSM"},
        {"{modtype:vmware,standardinqury:" + hex + ",version:9,lunuuid:" + lunItem + "}", false, "00000000", "4e45544150502020"},
        {"{modtype:vmware,version:10,lunuuid:" + lunItem + "}", false, "", ""},
        {"{modtype:vmware,standardinqury:" + hex + ",version:10}", false, "NETAPP", "INF-01-00"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RecordingSnapInfo si;
        FakeOSUtil os;  // no engine record: the array search finds nothing
        std::string vendor, product, arrayId = "old", lun;
        EXPECT_EQ(r.ok, getDevArrayInfo(&os, &si, r.name.c_str(), vendor, product, arrayId, lun, false, false));
        EXPECT_EQ(r.vendor, vendor);
        EXPECT_EQ(r.product, product);
        if (r.ok) {
            EXPECT_EQ(kLun, lun);
            // Success does not need an array identifier: the search finds nothing, and the earlier
            // "old" must be replaced by an empty string.
            EXPECT_EQ("", arrayId);
        }
    }
}

TEST(Inquiry, DescriptorHexDecoding) {
    unsigned char reply[KXSO_INQ_LEN] = {};
    decodeDescriptorInquiry("41g2zz4", 10, reply);  // "g2" reads 0 (no leading hex digit), "zz" 0
    EXPECT_EQ(0x41, reply[0]);
    EXPECT_EQ(0x00, reply[1]);
    EXPECT_EQ(0x00, reply[2]);
    // The single "4" left after three pairs is not decoded.
    EXPECT_EQ(0x00, reply[3]);
    unsigned char reply2[KXSO_INQ_LEN] = {};
    // A valid first digit followed by a bad one counts alone, so "4g" gives 0x04 and not 0x40 or
    // 0.
    decodeDescriptorInquiry("4g", 10, reply2);
    EXPECT_EQ(0x04, reply2[0]);
    unsigned char signs[KXSO_INQ_LEN] = {};
    // The pairs are " 5", "-1", "+f" and "A0". Library number parsing such as strtoul would skip
    // the blank and take the signs, so the decoder has to rule them out itself.
    decodeDescriptorInquiry(" 5-1+fA0", 10, signs);  // a blank or a sign is no hex digit
    EXPECT_EQ(0x00, signs[0]);
    EXPECT_EQ(0x00, signs[1]);
    EXPECT_EQ(0x00, signs[2]);
    EXPECT_EQ(0xA0, signs[3]);
    unsigned char big[KXSO_INQ_LEN + 1] = {};
    // A marker one byte past the reply length; it must survive input that is too long. The 600 hex
    // digits stand for 300 bytes, and the reply must be filled up to its last byte and no further.
    big[KXSO_INQ_LEN] = 0x5A;
    decodeDescriptorInquiry(std::string(600, 'f'), 10, big);
    EXPECT_EQ(0xFF, big[KXSO_INQ_LEN - 1]);
    EXPECT_EQ(0x5A, big[KXSO_INQ_LEN]);
    // Version 0 copies characters without decoding, so the length limit has to hold on this path
    // as well.
    decodeDescriptorInquiry(std::string(600, 'r'), 0, big);
    EXPECT_EQ('r', big[KXSO_INQ_LEN - 1]);
    EXPECT_EQ(0x5A, big[KXSO_INQ_LEN]);
}

TEST(Inquiry, SerialNumberFromPage80) {
    KxSimulatedDevice no80 = device("NETAPP", "INF-01-00", kArray, kLun);
    no80.vpdPages.erase(0x80);
    KxSimulatedDevice longLen = device("NETAPP", "INF-01-00", kArray, kLun);
    // The page holds 255 bytes and its length byte also claims 255, but only 251 remain after the
    // 4-byte header. The serial must end with the data, at 251 characters.
    longLen.vpdPages[0x80] = std::vector<uint8_t>(255, 'S');
    longLen.vpdPages[0x80][3] = 0xFF;
    ScopedDevices devs({{"/dev/sdb", device("NETAPP", "INF-01-00", kArray, kLun, "SV12345678  ")},
                        {"/dev/sdc", no80},
                        {"/dev/sdd", longLen}});
    // A device without page 80 is a success with an empty serial, whereas a device that cannot be
    // opened is a failure and leaves the caller's string alone.
    struct Row {
        const char* dev;
        bool ok;
        std::string serial;
    } rows[] = {{"/dev/sdb", true, "SV12345678"}, {"/dev/sdc", true, ""}, {"/dev/sdd", true, std::string(251, 'S')},
                {"/dev/none", false, "keep"}, {"", false, "keep"}};
    for (const Row& r : rows) {
        RecordingSnapInfo si;
        std::string serial = "keep";
        EXPECT_EQ(r.ok, getDeviceSerialNumber(&si, r.dev, serial)) << r.dev;
        EXPECT_EQ(r.serial, serial) << r.dev;
    }
}

// Three results are told apart: 0 for a supported device, 1 for one that was identified but
// belongs to another vendor, and 2 for one that could not be identified.
TEST(Inquiry, IsSupportedEntryPoint) {
    ScopedRegistry reg;
    reg.set("Vellomarch", "LSI_VENDOR_NAME", "").set("Vellomarch", "LSI_PRODUCT_ID", "");
    ScopedDevices devs({{"/dev/sdb", device("NETAPP", "INF-01-00", kArray, kLun)},
                        {"/dev/sdc", device("ACME", "DISK", kArray, kLun)}});
    FakeOSUtil os;
    {
        DebugCapture cap;
        EXPECT_EQ(0, kxso_isSupported("/dev/sdb", 0, &os, nullptr, 0));
        // The line is matched by tag, level and full text, and counted, so logging it twice would
        // fail as well as not at all.
        int namingLines = 0;
        for (const auto& l : cap.lines())
            if (l.tag == "kxso_isSupported" && l.level == 2 &&
                l.text == std::string("Device /dev/sdb belong to array - ") + kArray +
                              " vendor - NETAPP product INF-01-00 ")
                ++namingLines;
        EXPECT_EQ(1, namingLines);
    }
    {
        DebugCapture cap;
        EXPECT_EQ(1, kxso_isSupported("/dev/sdc", 0, &os, nullptr, 0));
        EXPECT_EQ("The device /dev/sdc does not belong to LSI array. Vendor of the device is - ACME and product line DISK",
                  cap.lines().back().text);
    }
    {
        DebugCapture cap;
        EXPECT_EQ(2, kxso_isSupported("/dev/sdz", 0, &os, nullptr, 0));
        EXPECT_EQ("Failed to get the array info of device, device does not belog to LSI", cap.lines().back().text);
    }
    // A device tree that throws: the device cannot be identified, nothing escapes.
    KxDeviceTree::setSimulatedProvider([](const std::string&, const uint8_t* cdb, size_t, std::vector<uint8_t>&) -> int {
        // A call without a cdb returns 0, so the exception comes only when a command is actually
        // sent.
        if (cdb == nullptr) return 0;
        throw std::runtime_error("device gone");
    });
    {
        DebugCapture cap;
        EXPECT_EQ(2, kxso_isSupported("/dev/sdb", 0, &os, nullptr, 0));
    }
    // No guard object holds this provider, so it is removed by hand; otherwise it would stay
    // installed for later tests.
    KxDeviceTree::setSimulatedProvider(nullptr);
}

TEST(Inquiry, ControllerPathCheckAcceptsWhatItCannotCheck) {
    RecordingSnapInfo si;  // no identifier stored
    std::string controller;
    // With no metadata under id 1 there is nothing to compare the path with, so the check answers
    // true and logs the reason.
    EXPECT_TRUE(isControllerPathMatch(&si, nullptr, "/dev/sdb", controller));
    EXPECT_TRUE(anyLineHas(si, "Failed to get metadata [id : 1]"));
    RecordingSnapInfo bad;
    // Here an identifier is stored under id 1 but cannot be parsed. The answer is again true, and
    // the log line quotes the text that failed.
    bad.putMetadata(1, "A*7*S");
    EXPECT_TRUE(isControllerPathMatch(&bad, nullptr, "/dev/sdb", controller));
    EXPECT_TRUE(anyLineHas(bad, "KxSnapLSI::isControllerPathMatch: Failed to parse unique  identifier [A*7*S]"));
}
