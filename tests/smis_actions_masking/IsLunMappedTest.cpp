// The mapping check: mapped to this host, only to another host, to none; the volume by UUID or by
// path; the argument and lookup failures; and that it only reads.
#include "ActionTestSupport.h"

#include <cctype>
#include <cstring>

namespace actiontest {
namespace {

namespace lsi = kxsim::masking::lsi;
const char* const kTag = "SMIS::IsLunMapped";

class IsLunMappedTest : public ActionTest {
protected:
    void StartLsi() {
        Start([](kxsim::Repository& r) { kxsim::masking::loadLsiMaskingFixture(r); }, lsi::kNameSpace);
        action.m_Logger = &log;
    }
    static std::string PathOf(const char* id) {
        return std::string("NETAPP_StorageVolume.CreationClassName=\"NETAPP_StorageVolume\",DeviceID=\"") + id +
               "\",SystemCreationClassName=\"NETAPP_StorageSystem\",SystemName=\"" + lsi::kSystemA + "\"";
    }
    // ElementName of a fixture volume.
    static std::string NameOf(const char* id) { return "vol-" + std::string(id).substr(std::strlen(id) - 4); }
};

TEST_F(IsLunMappedTest, AnswersAndTraces) {
    StartLsi();
    const std::string A = lsi::kSystemA;
    std::string lowerVolA = lsi::kVolA;
    for (char& c : lowerVolA) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Case {
        const char* what;
        Args args;
        int result;
        std::string line;  // expected trace line (empty: none checked)
        bool errorLevel;
    };
    const std::vector<Case> cases = {
        {"mapped to the port's host", {A, lsi::kVolA, lsi::kPortA1}, 0,
         "Storage Volume <" + NameOf(lsi::kVolA) + "> found mappings for the Host", false},
        {"one of several ports", {A, lsi::kVolA, std::string(lsi::kPortB) + "," + lsi::kPortA2}, 0, "", false},
        {"mapped only to another host", {A, lsi::kVolA, lsi::kPortB}, 650006,
         "Storage Volume <" + NameOf(lsi::kVolA) + "> mapped to another host", true},
        {"mapped to no host", {A, lsi::kVolNone, lsi::kPortA1}, 650007,
         "Storage Volume <" + NameOf(lsi::kVolNone) + "> not mapped to any host", false},
        {"no ports, mapped somewhere", {A, lsi::kVolB, "null"}, 0, "", false},
        {"no ports, mapped nowhere", {A, lsi::kVolNone, "null"}, 650007,
         "No mapping found for StorageVolume <" + NameOf(lsi::kVolNone) + ">", false},
        {"a port of another array", {A, lsi::kVolA, lsi::kPortOnlyB}, 650006, "", false},
        {"volume by its path", {A, PathOf(lsi::kVolA), lsi::kPortA1}, 0, "", false},
        {"UUID in other letter case", {A, lowerVolA, lsi::kPortA1}, 0, "", false},
        {"volume null", {A, "null", lsi::kPortA1}, 650007, "Storage Volume <> not mapped to any host", false},
        {"unknown UUID", {A, "60080E50001F2A1B00001234FFFFFFFF", lsi::kPortA1}, 650008,
         "Storage Volume <60080E50001F2A1B00001234FFFFFFFF> not found", true},
        {"path of no volume", {A, PathOf("60080E50001F2A1B00001234FFFFFFFF"), lsi::kPortA1}, 1, "", false},
        {"unknown system, volume null", {"600A0B80FFFFFFFF", "null", lsi::kPortA1}, 650015,
         "SystemName <600A0B80FFFFFFFF> not found", true},
        {"two arguments", {A, lsi::kVolA}, 650009, "chklunmap: Insufficient params specified", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearRecord();
        Args args = c.args;
        EXPECT_EQ(c.result, action.IsLunMapped(conn, args));
        if (!c.line.empty()) {
            bool found = false;
            auto all = log.logLines();
            for (size_t i = logStart; i < all.size(); ++i)
                if (all[i].text == std::string(kTag) + ": " + c.line) {
                    found = true;
                    EXPECT_EQ(c.errorLevel ? 2 : 0, all[i].level);
                }
            EXPECT_TRUE(found) << c.line;
        }
        // It only reads.
        for (const auto& r : sim->requests()) EXPECT_TRUE(r.intrinsic) << r.operation;
    }
}

TEST_F(IsLunMappedTest, VolumeResolutionAndDiscoveryInput) {
    StartLsi();
    // By path: no Name lookup, the traced volume list is the path.
    Args byPath = {lsi::kSystemA, PathOf(lsi::kVolA), lsi::kPortA1};
    ClearRecord();
    EXPECT_EQ(0, action.IsLunMapped(conn, byPath));
    EXPECT_FALSE(HasLine(kTag, "Supplied source volume is not a object path, assuming UUID(Name)"));
    EXPECT_TRUE(HasLine(kTag, "vols : " + PathOf(lsi::kVolA) + " "));
    EXPECT_TRUE(HasLine(kTag, std::string("HBA ports : ") + lsi::kPortA1 + " "));

    // By UUID: looked up by Name, the discovery then asked with the path (no second Name lookup).
    Args byUuid = {lsi::kSystemA, lsi::kVolA, lsi::kPortA1};
    ClearRecord();
    EXPECT_EQ(0, action.IsLunMapped(conn, byUuid));
    EXPECT_TRUE(HasLine(kTag, "Supplied source volume is not a object path, assuming UUID(Name)"));
    EXPECT_TRUE(HasLine(kTag, std::string("vols : ") + lsi::kVolA + " "));
    EXPECT_FALSE(HasLine("SMIS::GetCtlrPathList",
                         std::string("Supplied source volume value [") + lsi::kVolA +
                             "] is not an object path, trying with UUID(Name)"));

    // Volume null: no "HBA ports" line.
    Args none = {lsi::kSystemA, "null", lsi::kPortA1};
    ClearRecord();
    action.IsLunMapped(conn, none);
    EXPECT_FALSE(HasLineStarting(kTag, "HBA ports : "));

    // A provider failure during the discovery is caught: 1, with the plain handler lines.
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::CimError;
    f.operation = "AssociatorNames";
    f.cimCode = kxcim::CIM_ERR_ACCESS_DENIED;
    f.times = -1;
    sim->inject(f);
    ClearRecord();
    EXPECT_EQ(1, action.IsLunMapped(conn, byPath));
    EXPECT_TRUE(HasLineStarting(kTag, "SmisMasking.cpp: "));
}

// The vendors whose mapping check asks port by port: a lookup of one port that fails decides nothing.
// The volume is mapped through the first port's view and the second port reaches another view: the
// first port's failed read taken for "none of its views" would read the volume as another host's.
TEST_F(IsLunMappedTest, AFailedLookupOfOnePortIsNoAnswer) {
    namespace eternus = kxsim::masking::eternus;
    namespace tpar = kxsim::masking::tpar;
    namespace emc = kxsim::masking::emc;
    namespace svc = kxsim::masking::svc;
    struct Case {
        const char* vendor;
        void (*fixture)(kxsim::Repository&);
        const char* nameSpace;
        Args args;           // system, volume, this host's ports
        const char* hwIdKey;  // in the InstanceID of the first port's hardware id
    } cases[] = {
        {"ETERNUS", kxsim::masking::loadEternusMaskingFixture, eternus::kNameSpace,
         {eternus::kSystem, eternus::kVol1, std::string(eternus::kPort1) + "," + eternus::kPort2}, eternus::kPort1},
        {"3PAR", kxsim::masking::loadTparMaskingFixture, tpar::kNameSpace,
         {tpar::kSystem, tpar::kVol2, std::string(tpar::kPort2) + "," + tpar::kPort1a}, tpar::kPort2},
        {"EMC", kxsim::masking::loadEmcMaskingFixture, emc::kNameSpace,
         {emc::kSystem, emc::kVol1, std::string(emc::kPort1) + "," + emc::kPort2}, emc::kPort1},
        {"IBM SVC", kxsim::masking::loadSvcMaskingFixture, svc::kNameSpace,
         {svc::kSystem, svc::kVol1, std::string(svc::kWwn1a) + "," + svc::kIqn2}, ":host1:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vendor);
        KxCimUtil::ResetIBMSVCHwIdCacheForTest();
        if (sim) conn.DisconnectCimom();
        Start(c.fixture, c.nameSpace);
        action.m_Logger = &log;
        Args args = c.args;
        ASSERT_EQ(0, action.IsLunMapped(conn, args));

        // A provider error, a reset, and the answers a lookup outside a decision takes for "none there"
        // (not found, a refused login).
        const struct {
            const char* what;
            kxsim::FaultKind kind;
            kxcim::CIMStatusCode cimCode;
            int httpStatus;
        } faults[] = {
            {"CIM_ERR_FAILED", kxsim::FaultKind::CimError, kxcim::CIM_ERR_FAILED, 500},
            {"reset", kxsim::FaultKind::Reset, kxcim::CIM_ERR_FAILED, 500},
            {"CIM_ERR_NOT_FOUND", kxsim::FaultKind::CimError, kxcim::CIM_ERR_NOT_FOUND, 500},
            {"HTTP 401", kxsim::FaultKind::HttpStatus, kxcim::CIM_ERR_FAILED, 401},
        };
        for (const auto& fault : faults) {
            SCOPED_TRACE(fault.what);
            kxsim::Fault f;
            f.kind = fault.kind;
            f.cimCode = fault.cimCode;
            f.httpStatus = fault.httpStatus;
            f.operation = "AssociatorNames";
            f.className = "CIM_StorageHardwareID";
            f.paramName = "ObjectName";
            f.paramText = c.hwIdKey;
            f.times = -1;
            const std::size_t id = sim->inject(f);
            args = c.args;
            EXPECT_EQ(1, action.IsLunMapped(conn, args));
            EXPECT_GT(sim->faultHits(id), 0u);
            sim->clearFaults();
        }
    }
    KxCimUtil::ResetIBMSVCHwIdCacheForTest();
}

}  // namespace
}  // namespace actiontest
