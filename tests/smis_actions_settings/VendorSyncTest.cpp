// ModifyReplicaSynchronization and ModifyListSynchronization on arrays outside the LSI family: the
// pair's own synchronisation path, the EMC null WaitForCopyState, the ETERNUS class rewrite, and a
// list whose last pair has no synchronisation.
#include "sim/SyncMethods.h"
#include "smis_actions_provisioning/ProvisioningTestSupport.h"

namespace settingstest {
namespace {

using Pegasus::CIMObjectPath;
using Pegasus::String;
namespace ks = kxsim::sync;

const char* const kNs = "root/vendors";
const char* const kMethod = "ModifyReplicaSynchronization";
const char* const kListMethod = "ModifyListSynchronization";

// SetUp puts three vendor arrays into one namespace, so a test picks its array by the system name
// in the arguments. The tests then clear the record, call the inherited action and read back what
// the simulated provider received. The first volume is volumes[0] but is named "SYMSYS-vol1":
// indexes count from 0, names from 1.
class VendorSyncTest : public provtest::ProvisioningTest {
protected:
    void SetUp() override {
        Start(
            [&](kxsim::Repository& r) {
                ks::addSyncClasses(r, kNs);
                r.addClass(kNs, kxsim::ClassDef{"CIM_ReplicationService", "CIM_Service", {}});
                // The vendor replication services below derive from this class. The method
                // handlers at the end of SetUp are registered on it alone, so they answer calls on
                // the vendor services through inheritance.
                r.addClass(kNs, kxsim::ClassDef{"SNIA_ReplicationService", "CIM_ReplicationService", {}});
                for (const char* p : {"Symm", "FUJITSU", "IBMTSSVC"}) {
                    const std::string P = p;
                    r.addClass(kNs, kxsim::ClassDef{P + "_StorageSystem", "CIM_ComputerSystem", {}});
                    r.addClass(kNs, kxsim::ClassDef{P + "_StorageVolume", "CIM_StorageVolume", {}});
                    r.addClass(kNs, kxsim::ClassDef{
                                        P + "_StorageConfigurationService", "CIM_StorageConfigurationService", {}});
                    r.addClass(kNs, kxsim::ClassDef{P + "_ReplicationService", "SNIA_ReplicationService", {}});
                }
                // Four volumes, but the loop below pairs volume 1 just with volumes 2 and 3.
                // Volume 4 must stay without a synchronisation, because the list test uses 0D1 to
                // 0D4 as its failing pair.
                emc = ks::addSyncArray(r, kNs, "Symm", "SYMSYS", 4, "0D");  // not parsable as paths
                // DeviceIDs holding "CIM_": the rewrite must touch only the class name.
                eternus = ks::addSyncArray(r, kNs, "FUJITSU", "ETSYS", 3, "CIM_d");
                // EMC has to come first: the tests take emcPairs[0] and emcPairs[1] to be the
                // SYMSYS pairs 1-2 and 1-3, and the ETSYS pairs follow at 2 and 3.
                for (auto* a : {&emc, &eternus}) {
                    const std::string sys = a == &emc ? "SYMSYS" : "ETSYS";
                    const std::string cls = a == &emc ? "Symm_ReplicationService" : "FUJITSU_ReplicationService";
                    provtest::Inst(cls)
                        .s("SystemCreationClassName", a->system.getClassName().getString().str())
                        .s("SystemName", sys)
                        .s("CreationClassName", cls)
                        .s("Name", sys + ":repl")
                        .add(r, kNs);
                    // The pairs of both arrays are stored under the CIM_ class name. A FUJITSU_
                    // name in a recorded ETERNUS request can therefore come only from the action's
                    // rewrite, not from the repository.
                    emcPairs.push_back(
                        ks::addSyncPair(r, kNs, "CIM_StorageSynchronized", a->volumes[0], a->volumes[1], 8, 6));
                    emcPairs.push_back(
                        ks::addSyncPair(r, kNs, "CIM_StorageSynchronized", a->volumes[0], a->volumes[2], 8, 6));
                }
                svc = ks::addSyncArray(r, kNs, "IBMTSSVC", "SVCSYS", 2);
                provtest::Inst("IBMTSSVC_ReplicationService")
                    .s("SystemCreationClassName", svc.system.getClassName().getString().str())
                    .s("SystemName", "SVCSYS")
                    .s("CreationClassName", "IBMTSSVC_ReplicationService")
                    .s("Name", "SVCSYS:repl")
                    .add(r, kNs);
                // The handler returns a default result, which the tests see as return value 0, and
                // leaves the repository alone. The pairs thus stay as SetUp made them, however
                // many calls a test sends.
                for (const char* m : {kMethod, kListMethod, "ModifyListSettingsDefineState"})
                    r.setMethodHandler("SNIA_ReplicationService", m, [](kxsim::Repository&, const kxsim::MethodCall&) {
                        return kxsim::MethodResult();
                    });
            },
            kNs);
    }
    // The count is checked with EXPECT because a fatal gtest assertion cannot be used in a
    // function that returns a value. With no call, the result is a default record, and the
    // parameter-count ASSERT in the caller stops the test before it indexes into an empty list.
    kxsim::RecordedRequest OnlyCall(const char* method) {
        const auto calls = Calls(method);
        EXPECT_EQ(1u, calls.size());
        return calls.empty() ? kxsim::RecordedRequest() : calls[0];
    }

    ks::SyncArray emc, eternus, svc;
    std::vector<CIMObjectPath> emcPairs;  // SYMSYS 1-2, 1-3, ETSYS 1-2, 1-3
};

TEST_F(VendorSyncTest, EmcWaitForCopyStateZeroIsNull) {
    struct Case {
        const char* wait;
        bool null;
        const char* text;
    };
    // Both "0" and the word "null" must arrive as a null value, while "2" is passed on as it is.
    // The text column is compared just for the non-null row.
    for (const Case& c : {Case{"0", true, ""}, Case{"null", true, ""}, Case{"2", false, "2"}}) {
        SCOPED_TRACE(c.wait);
        provtest::Args args{"SYMSYS", "8", "SYMSYS-vol1", "SYMSYS-vol2", c.wait};
        ClearRecord();
        EXPECT_EQ(0, action.ModifyReplicaSynchronization(conn, args, false));
        const auto call = OnlyCall(kMethod);
        // A null WaitForCopyState is still sent as a typed parameter. It is not left out, so the
        // count stays at five and the positions checked below hold for the three cases.
        ASSERT_EQ(5u, call.params.size());
        EXPECT_TRUE(kxsim::Repository::samePath(CIMObjectPath(String(call.params[1].text)), emcPairs[0]));
        EXPECT_EQ("WaitForCopyState", call.params[3].name);
        EXPECT_EQ("uint16", call.params[3].type);
        EXPECT_EQ(c.null, call.params[3].isNull);
        if (!c.null) {
            EXPECT_EQ(c.text, call.params[3].text);
        }
        EXPECT_TRUE(call.params[4].isNull);  // ReplicationSettingData
    }
}

// Volumes 1 and 3 have the DeviceIDs CIM_d1 and CIM_d3, and both occur inside the key values of
// the synchronisation path. Replacing each "CIM_" would turn CIM_d3 into FUJITSU_d3 and name a
// volume that does not exist, so the test wants the class name changed and both IDs intact.
TEST_F(VendorSyncTest, EternusRewritesOnlyTheFirstCim) {
    provtest::Args args{"ETSYS", "8", "ETSYS-vol1", "ETSYS-vol3", "0"};
    ClearRecord();
    EXPECT_EQ(0, action.ModifyReplicaSynchronization(conn, args, false));
    const auto call = OnlyCall(kMethod);
    ASSERT_EQ(5u, call.params.size());
    const std::string sent = call.params[1].text;
    // The trailing dot ties the match to the class name, which is followed directly by the keys in
    // an object path.
    EXPECT_NE(std::string::npos, sent.find("FUJITSU_StorageSynchronized.")) << sent;
    EXPECT_EQ(std::string::npos, sent.find("CIM_StorageSynchronized")) << sent;
    EXPECT_NE(std::string::npos, sent.find("CIM_d3")) << sent;
    EXPECT_NE(std::string::npos, sent.find("CIM_d1")) << sent;
    EXPECT_TRUE(LogHas("Modified Sync path ["));
    EXPECT_EQ("0", call.params[3].text);  // not EMC: 0 is a value
}

// The list is all or nothing. 0D1-0D2 and 0D1-0D3 have synchronisations, 0D1-0D4 has none, and
// this last pair makes the action return an error without sending the two it had found.
TEST_F(VendorSyncTest, ListStopsAtTheFirstPairWithoutSynchronisation) {
    SmisAction::_ModListSyncParams params;
    params.systemName = "SYMSYS";
    params.operation = 8;
    // EMC volumes are named by DeviceID.
    params.pairs = {{"0D1", "0D2", ""}, {"0D1", "0D3", ""}, {"0D1", "0D4", ""}};
    ClearRecord();
    EXPECT_EQ(SMIS_ERR_NOT_IN_REPOSITORY, action.ModifyListSynchronization(conn, params, false));
    EXPECT_TRUE(HasLine("SMIS::ModifyListSynchronization", "Sync Path not found"));
    EXPECT_TRUE(Calls(kListMethod).empty());

    // Without the unpaired entry the same parameters succeed. The two paths travel in a single
    // call, in the order of the input pairs.
    params.pairs.pop_back();
    ClearRecord();
    EXPECT_EQ(0, action.ModifyListSynchronization(conn, params, false));
    const auto call = OnlyCall(kListMethod);
    ASSERT_EQ(4u, call.params.size());
    kxcim::Array<CIMObjectPath> syncs;
    call.params[1].value.get(syncs);
    ASSERT_EQ(2u, syncs.size());
    EXPECT_TRUE(kxsim::Repository::samePath(syncs[0], emcPairs[0]));
    EXPECT_TRUE(kxsim::Repository::samePath(syncs[1], emcPairs[1]));
    EXPECT_EQ("FALSE", call.params[2].text);
    EXPECT_TRUE(call.params[3].isNull);  // EMC, 0
}

// A refusal passes the provider's value through; only on IBM SVC is it also reported to the host with
// the error-table text, by the single and the list form alike.
TEST_F(VendorSyncTest, RefusalsAreReportedToTheHostOnlyByIbmSvc) {
    struct Case {
        const char* system;
        const ks::SyncArray* array;
        bool list;
        bool hostReport;
    };
    // The single and the list form run on both vendors with the same refusal, so the vendor is the
    // one thing that decides whether the host gets a report.
    const Case cases[] = {{"SVCSYS", &svc, false, true},
                          {"SVCSYS", &svc, true, true},
                          {"SYMSYS", &emc, false, false},
                          {"SYMSYS", &emc, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.system) + (c.list ? " list" : " single"));
        const std::string source = c.array->volumes[0].toString().str();
        const std::string target = c.array->volumes[1].toString().str();
        ClearRecord();
        // Host reports are counted against a baseline taken for each case, so exactly one new
        // report is asked for on SVC and none on EMC, whatever earlier cases left in the log.
        const size_t reportsBefore = log.errors().size();
        int result = 0;
        if (c.list) {
            AnswerMethod(kListMethod, kxcim::CIMValue(kxcim::Uint32(4097)));
            SmisAction::_ModListSyncParams params;
            params.systemName = c.system;
            params.operation = 8;
            params.pairs = {{source, target, ""}};
            result = action.ModifyListSynchronization(conn, params, false);
        } else {
            AnswerMethod(kMethod, kxcim::CIMValue(kxcim::Uint32(4097)));
            provtest::Args args{c.system, "8", source, target, "0"};
            result = action.ModifyReplicaSynchronization(conn, args, false);
        }
        EXPECT_EQ(4097, result);
        EXPECT_EQ(1u, Calls(c.list ? kListMethod : kMethod).size());
        EXPECT_EQ(c.hostReport ? reportsBefore + 1 : reportsBefore, log.errors().size());
        // The SVC cases run first and log this text, while the EMC cases require it to be absent.
        // The check depends on the ClearRecord at the top of the loop.
        EXPECT_EQ(c.hostReport, LogHas("Error: Error code not found!"));
        // The first and third cases answer the same method, as do the second and fourth, so what
        // one case injected is cleared before the next sets its own.
        sim->clearFaults();
    }
}

// The list form of the settings-state change on an EMC provider named by its service path: no
// service lookup, a non-zero WaitForCopyState, and EMCSynchronousAction last.
TEST_F(VendorSyncTest, EmcSettingsStateListNamesItsServiceAndAddsSynchronousAction) {
    CIMObjectPath service;
    // The path is read straight from the repository before the record is cleared, so this step
    // cannot be mistaken for a lookup made by the action.
    WithRepo([&](kxsim::Repository& r) { service = r.instancesOf(kNs, "Symm_ReplicationService").front()->getPath(); });
    const std::map<std::string, std::string> args{{"ServicePath", service.toString().str()},
                                                  {"Operation", "4"},
                                                  {"targetSyncData", "|"},
                                                  {"WaitForCopyState", "3"}};
    Pegasus::Array<Pegasus::CIMParamValue> out;
    ClearRecord();
    EXPECT_EQ(0, action.ModifyListSettingsDefineState(conn, args, out));
    const auto call = OnlyCall("ModifyListSettingsDefineState");
    // Four arguments lead to eleven parameters: those not supplied still take their place, which
    // keeps WaitForCopyState at index 8 and EMCSynchronousAction at index 10, the last.
    ASSERT_EQ(11u, call.params.size());
    EXPECT_EQ("WaitForCopyState", call.params[8].name);
    EXPECT_EQ("3", call.params[8].text);
    EXPECT_EQ("EMCSynchronousAction", call.params[10].name);
    EXPECT_EQ("boolean", call.params[10].type);
    EXPECT_EQ("TRUE", call.params[10].text);
    EXPECT_TRUE(kxsim::Repository::samePath(CIMObjectPath(String(call.objectPath)), service));
    // A lookup of the service would show up as an intrinsic request. Finding none since
    // ClearRecord proves that the given path was used directly.
    for (const auto& r : sim->requests()) EXPECT_FALSE(r.intrinsic) << r.operation;
}

}  // namespace
}  // namespace settingstest
