// Devices failed by a lost answer say so: whichever entry point a provider stops answering in, a
// device left failed carries the connection error with the transport's text; an error held back from
// a device (a lost answer its operation left to the caller, a tolerated step's error) is reported when
// the device fails later in the call, never when it succeeds, and then is its only report, while the
// report of a step the device got past gives way to the failure that failed it; and a failed step
// stays failed.
#include "include/KXSOLsiAPI.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "ops/OpsWorld.h"
#include "sim/AspectMethods.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using opstest::field;
using opstest::kModes;
using opstest::Mode;
using opstest::OpsWorld;

kxhost::DeviceRow device(OpsWorld& w, std::size_t k = 0) { return w.cat().devices("default")[k]; }

// A provider that stops answering, injected right before the entry point runs.
enum class Provider {
    EveryAnswerReset,  // carries out every request and resets the connection mid-answer
    GoneAfterFirst,    // carries out the first request, resets mid-answer, then stays unreachable
};

void breakProvider(OpsWorld& w, Provider p) {
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::ResetMidResponse;
    if (p == Provider::EveryAnswerReset) {
        f.times = -1;
    } else {
        f.callNumber = 1;
        f.times = 1;
        f.outage = true;
    }
    w.sim().inject(f);
}

// One PiT-group device, every entry point after the provider stopped answering: the device fails as the
// entry point counts it (reconciliation counts a copy it could not check failed and keeps its status) and
// carries the connection error with the transport's text.
TEST(OpsLost, DeviceFailedByLostAnswersCarriesTheConnectionError) {
    enum Before { Nothing, Snapped, Mapped };
    struct Case {
        const char* name;
        opstest::BatchFn fn;
        Before before;
        int result;
        int status;
    } cases[] = {
        {"prepare", kxso_prepareDevices, Nothing, 1, 2},
        {"delete", kxso_deleteSnaps, Snapped, 1, 21},
        {"map", kxso_mapSnaps, Snapped, 1, 11},
        {"unmap", kxso_unmapSnaps, Mapped, 1, 15},
        {"revert", kxso_revertSnaps, Snapped, 1, 23},
        {"reconcile", kxso_reconcileSnaps, Snapped, 1, 5},
    };
    for (Provider p : {Provider::EveryAnswerReset, Provider::GoneAfterFirst}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (p == Provider::EveryAnswerReset ? ", every answer reset" : ", gone"));
            OpsWorld w;
            w.addSources({w.volumes()[1]});
            if (c.before == Snapped) {
                ASSERT_TRUE(w.snapped());
            } else if (c.before == Mapped) {
                ASSERT_TRUE(w.mapped());
            }
            breakProvider(w, p);
            EXPECT_EQ(w.run(c.fn, c.name), c.result);
            w.sim().release();
            const kxhost::DeviceRow row = device(w);
            EXPECT_EQ(row.status, c.status);
            EXPECT_EQ(row.errorCode, 60541) << row.errorText;
            // A provider gone for good may refuse the connection of an operation before one of them
            // meets a reset; every answer reset gives the transport's text.
            if (p == Provider::EveryAnswerReset) {
                EXPECT_NE(row.errorText.find("Connection closed by CIM Server."), std::string::npos) << row.errorText;
            }
        }
    }
}

// An answer lost in a lookup the device does not depend on (the PiT's time), and the device then
// succeeds: it carries no host error.
TEST(OpsLost, LostAnswerOfAToleratedLookupLeavesASucceededDeviceClean) {
    struct Case {
        const char* name;
        opstest::BatchFn fn;
        int status;
    } cases[] = {
        {"delete", kxso_deleteSnaps, 20},
        {"map", kxso_mapSnaps, 12},
        {"revert", kxso_revertSnaps, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpsWorld w;
        w.addSources({w.volumes()[1]});
        ASSERT_TRUE(w.snapped());
        kxsim::Fault f;
        f.kind = kxsim::FaultKind::CloseMidResponse;
        f.operation = "GetInstance";
        f.className = "NETAPP_PiT";
        const std::size_t id = w.sim().inject(f);
        EXPECT_EQ(w.run(c.fn, c.name), 0);
        EXPECT_EQ(w.sim().faultHits(id), 1u);
        const kxhost::DeviceRow row = device(w);
        EXPECT_EQ(row.status, c.status);
        EXPECT_EQ(row.errorCode, 0) << row.errorText;
    }
}

// Both copies are mapped and visible; at the next mapping the check cannot read the second's mappings
// (status 11, with the failed read's error) and its mapping fails too. The pass of the rescan that
// looks at every host device must not count that device mapped because its host device shows: it
// stays failed.
TEST(OpsLost, FailedMappingStaysFailedWhenItsHostDeviceShows) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
    ASSERT_TRUE(w.mapped());
    ASSERT_EQ(w.statuses(), (std::vector<int>{12, 12}));
    const std::string view = field(w.uid(ids[1]), 7);
    ASSERT_FALSE(w.hostPathOf(view).empty());

    kxsim::Fault f;
    f.kind = kxsim::FaultKind::CimError;
    f.operation = "AssociatorNames";
    f.paramName = "ObjectName";
    f.paramText = view;
    f.times = -1;
    w.sim().inject(f);
    EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 2);
    EXPECT_EQ(w.statuses(), (std::vector<int>{12, 11}));
    EXPECT_EQ(device(w, 1).errorCode, 60541);
    EXPECT_EQ(device(w, 0).errorCode, 0);
}

// The second copy's view is attached but its mapping step fails (its Access write refused: status 11)
// while, behind the plug-in's back, the array maps that view to the host, so its host device shows at
// the rescan. The rescan looks only at copies mapped on the array (9 or 12): the failed device stays
// failed and is given no host device.
TEST(OpsLost, DeviceLeftAtMapCheckFailedIsNotTakenByTheRescan) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
    ASSERT_TRUE(w.snapped());
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::CimError;
    f.operation = "ModifyInstance";
    f.paramName = "PropertyList";
    f.paramText = "Access";
    f.callNumber = 2;  // the second copy's
    const std::size_t id = w.sim().inject(f);
    // Maps every view the array does not map yet to the host's first initiator, as another actor would.
    auto mapViews = [&] {
        const std::string ns = w.nameSpace();
        w.sim().withRepository([&](kxsim::Repository& r) {
            const kxcim::CIMInstance* first = r.instancesOf(ns, "CIM_ProtocolControllerForUnit").front();
            kxcim::CIMObjectPath controller;
            first->getProperty(first->findProperty(kxcim::CIMName("Antecedent"))).getValue().get(controller);
            std::vector<kxcim::CIMObjectPath> views;
            for (const kxcim::CIMInstance* v : r.instancesOf(ns, "NETAPP_PiTView"))
                if (r.referencesTo(ns, v->getPath(), "CIM_ProtocolControllerForUnit", "").empty())
                    views.push_back(v->getPath());
            for (const auto& v : views) {
                kxcim::CIMInstance pc(kxcim::CIMName("CIM_ProtocolControllerForUnit"));
                pc.addProperty(kxcim::CIMProperty(kxcim::CIMName("Antecedent"), kxcim::CIMValue(controller)));
                pc.addProperty(kxcim::CIMProperty(kxcim::CIMName("Dependent"), kxcim::CIMValue(v)));
                pc.addProperty(kxcim::CIMProperty(kxcim::CIMName("DeviceNumber"), kxcim::CIMValue(kxcim::String("90"))));
                pc.addProperty(kxcim::CIMProperty(kxcim::CIMName("DeviceAccess"), kxcim::CIMValue(kxcim::Uint16(2))));
                r.addInstance(ns, pc);
            }
        });
    };
    OpsWorld::Refusals hook;
    bool mappedBehind = false;
    hook.onLog = [&](int device, int, const std::string& text) {
        if (device != 1 || mappedBehind || text.find("Unable to modify the Access property") == std::string::npos) return;
        mappedBehind = true;
        mapViews();
    };
    EXPECT_EQ(w.runWith(kxso_mapSnaps, hook), 2);
    EXPECT_EQ(w.sim().faultHits(id), 1u);
    ASSERT_TRUE(mappedBehind);
    EXPECT_EQ(w.statuses(), (std::vector<int>{12, 11}));
    const std::string view = field(w.uid(ids[1]), 7);
    ASSERT_FALSE(view.empty());
    EXPECT_NE(w.hostPathOf(view), "") << "the failed copy's host device shows";
    const auto rows = w.cat().devices("default");
    EXPECT_NE(rows[0].snapDevicePath, "");
    EXPECT_EQ(rows[1].snapDevicePath, "");
}

// The provider acts on a request of the call, loses its answer and stays down. The action that sent it
// answers a failure value, but the device's host error says what failed it: where the call got past the
// lost read (a check ahead of the step that decides, a lookup with a default), the connection error of
// the step that could no longer reach the provider; a method whose answer was lost is settled by its
// read, whose verdict is the device's report: a deletion not shown gone names its PiT and the lost
// answer, a hide whose mappings cannot be read after it carries that read's error, an attach whose PiT
// cannot be read again may have left a view (60558); a rollback whose answer was lost may or may not be
// done.
TEST(OpsLost, LostAnswerOfAnActionsRequestCarriesTheTransportText) {
    struct Case {
        const char* name;
        opstest::BatchFn fn;
        bool mappedFirst;
        const char* operation;  // the request whose answer is lost
        const char* method;
        const char* className;
        unsigned call;  // the how-manieth such request (0: the first)
        int result;
        int status;
        int error;
        // The host error's text: this request's tag and the transport's text; null: a later step's
        // connection error (a read the call got past, whose own report leads with passed).
        const char* tag;
        const char* says = nullptr;  // or a text the error holds
        const char* passed = nullptr;
    } cases[] = {
        // deletion of the PiT
        {"delete", kxso_deleteSnaps, false, "", "ModifySettingsDefineState", "", 0, 1, 21, 60541, nullptr,
         "is not counted as deleted: the answer to its deletion did not come (Connection closed by CIM Server.)"},
        // the view's creation: the PiT cannot be read again, so a view it may hold is not known
        {"map", kxso_mapSnaps, false, "", "ModifySettingsDefineState", "", 0, 1, 14, 60558, nullptr,
         "may have been given a PiT view this call could not read back"},
        // the rollback
        {"revert", kxso_revertSnaps, false, "", "ModifySettingsDefineState", "", 0, 1, 23, 60541, nullptr,
         "may or may not be rolled back"},
        // the check whether the view is mapped, which the unmapping goes on past
        {"unmap, mapping check", kxso_unmapSnaps, true, "EnumerateInstanceNames", "", "CIM_ComputerSystem", 0, 1, 15,
         60541, nullptr, nullptr, "SMIS::IsLunMapped"},
        // the check that the view still exists, before it
        {"unmap, view's existence", kxso_unmapSnaps, true, "EnumerateInstances", "", "CIM_StorageVolume", 0, 1, 15,
         60541, nullptr, nullptr, "SMIS::CheckInstanceExistence"},
        // the hiding of the view: its answer lost, and the read after it cannot reach the provider
        {"unmap, hiding", kxso_unmapSnaps, true, "", "HidePaths", "", 0, 1, 15, 60541, nullptr,
         "LSISnapshot::ReadViewMapping: "},
        // the array's namespace, looked up before anything else; the configured one still applies
        {"delete, namespace", kxso_deleteSnaps, false, "EnumerateInstanceNames", "", "CIM_Namespace", 0, 1, 21, 60541,
         nullptr, nullptr, "GetNamespaceFromInterop"},
        // whether the PiT still exists, which the deletion goes on past when it cannot be told
        {"delete, PiT's existence", kxso_deleteSnaps, false, "EnumerateInstances", "", "NETAPP_PiT", 0, 1, 21, 60541,
         nullptr, nullptr, "Snapshot::CheckPiTExistence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpsWorld w;
        w.addSources({w.volumes()[1]});
        ASSERT_TRUE(c.mappedFirst ? w.mapped() : w.snapped());
        kxsim::Fault f;
        f.kind = kxsim::FaultKind::ResetMidResponse;
        f.operation = c.operation;
        f.method = c.method;
        f.className = c.className;
        f.callNumber = c.call;
        f.outage = true;
        const std::size_t id = w.sim().inject(f);
        EXPECT_EQ(w.run(c.fn, c.name), c.result);
        w.sim().release();
        EXPECT_EQ(w.sim().faultHits(id), 1u);
        const kxhost::DeviceRow row = device(w);
        EXPECT_EQ(row.status, c.status);
        EXPECT_EQ(row.errorCode, c.error) << row.errorText;
        if (c.tag != nullptr) {
            EXPECT_EQ(std::string(c.tag) + ": Connection closed by CIM Server.", row.errorText);
        } else if (c.says != nullptr) {
            EXPECT_NE(row.errorText.find(c.says), std::string::npos) << row.errorText;
        } else {
            // Not the lost read's own report: the step after it could not reach the provider.
            EXPECT_EQ(row.errorText.find(c.passed), std::string::npos) << row.errorText;
        }
        EXPECT_EQ(opstest::reportsOf(w, row.id).size(), 1u);
    }
}

// The answer to a lookup the PiT's creation makes before its creating request is lost (once, or with
// the provider gone after it): no creating request went out, so nothing can have been made; the device
// carries the connection error with the transport's text, not the error table's "SMIS internal error"
// nor a copy that may be left.
TEST(OpsLost, LostAnswerBeforeTheCreatingRequestCarriesTheTransportText) {
    for (const Mode& m : kModes) {
        for (bool outage : {false, true}) {
            SCOPED_TRACE(std::string(m.what) + (outage ? ", provider gone" : ", once"));
            OpsWorld w;
            opstest::modeJob(w, m);
            ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
            kxsim::Fault f;
            f.kind = kxsim::FaultKind::ResetMidResponse;
            f.operation = "EnumerateInstanceNames";
            f.className = "SNIA_ReplicationService";
            f.outage = outage;
            w.sim().clearRequests();
            const std::size_t id = w.sim().inject(f);
            EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 1);
            w.sim().release();
            EXPECT_EQ(w.sim().faultHits(id), 1u);
            std::size_t creating = 0;
            for (const auto& r : w.sim().requests()) creating += r.operation == "CreateSynchronizationAspect" ? 1 : 0;
            EXPECT_EQ(creating, 0u);
            EXPECT_EQ(w.count(m.pitClass), 0u);
            const kxhost::DeviceRow row = device(w);
            EXPECT_EQ(row.status, 6);
            EXPECT_EQ(row.errorCode, 60541) << row.errorText;
            EXPECT_EQ(row.errorText, "SMIS::CreateSynchronizationAspect: Connection closed by CIM Server.");
        }
    }
}

// With fault-retry on, the answer to the throw-away call before the PiT's creation is lost; the
// creating request then goes out and is answered: refused, or with a job that fails naming the PiT it
// made. The lost answer came while the creation was guarded and the request went out after it, so it
// is not the device's error: the device carries the provider's answer (a refusal through the error
// table; a failed job as the creation's failure with the job's state), and the PiT the failed job
// names is taken back.
TEST(OpsLost, LostAnswerBeforeAnAnsweredCreatingRequestIsNotTheDevicesError) {
    kxsim::JobScript failedJob;
    failedJob.finalState = 8;
    struct Case {
        const char* what;
        std::function<void(OpsWorld&)> answer;  // how the creating request is answered
        int errorCode;
        const char* errorText;  // the head of the device's error text
        std::size_t takenBack;  // deletions of a PiT
    } cases[] = {
        {"refused", [](OpsWorld& w) { w.answerMethod("CreateSynchronizationAspect", 640004); }, 60543,
         "Max number of snapshots exceeded for the source volume", 0},
        {"job fails naming its PiT",
         [&](OpsWorld& w) {
             w.sim().withRepository([&](kxsim::Repository& r) {
                 kxsim::aspects::AspectOptions o;
                 o.createJob = failedJob;
                 o.settingsStateWithJob = false;
                 kxsim::aspects::installAspectMethods(r, o);
             });
         },
         60541, "Snapshot::CreatePiT: The PiT creation job [", 1},
    };
    for (const Mode& m : kModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.what) + ", " + c.what);
            OpsWorld w;
            auto ids = opstest::modeJob(w, m);
            ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
            w.registry().set("Vellomarch", "KX_PEGASUS_FAULT_RETRY", "1");
            kxsim::Fault lost;
            lost.kind = kxsim::FaultKind::ResetMidResponse;
            lost.method = "CreateSynchronizationAspect";
            lost.paramName = "SyncType";
            lost.paramText = "15";
            const std::size_t id = w.sim().inject(lost);
            c.answer(w);
            w.sim().clearRequests();
            EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 1);
            EXPECT_EQ(w.sim().faultHits(id), 1u);
            EXPECT_EQ(w.sim().requestCounts().perOperation["CreateSynchronizationAspect"], 2u);
            EXPECT_EQ(w.sim().requestCounts().perOperation["ModifySettingsDefineState"], c.takenBack);
            EXPECT_EQ(w.count(m.pitClass), 0u);
            for (std::size_t k = 0; k < ids.size(); ++k) {
                const kxhost::DeviceRow row = *w.cat().device(ids[k]);
                EXPECT_EQ(row.status, 6);
                EXPECT_EQ(row.errorCode, c.errorCode) << row.errorText;
                // A later device of the group carries the first one's error, as not attempted.
                EXPECT_EQ(row.errorText.rfind(k == 0 ? c.errorText : opstest::notAttempted(1, c.errorText), 0), 0u)
                    << row.errorText;
                EXPECT_EQ(row.errorText.find("Connection closed"), std::string::npos) << row.errorText;
            }
        }
    }
}

}  // namespace

namespace {

// A device's held report goes before the plug-in interface's own report of the same failure, and then
// is the device's one report: the later one is neither passed on nor logged. Seen with an unmapping the
// provider never answers (each device's connection error, then "Failed to unmap"), and a reversion whose
// rollback answer is lost (the rollback may or may not be done, then "FAILED to restore").
TEST(OpsLost, HeldReportIsTheDevicesOnlyReport) {
    struct Case {
        const char* what;
        opstest::BatchFn fn;
        const char* name;
        bool mappedFirst;
        std::function<void(OpsWorld&)> fault;
        int status;
        const char* text;      // what each device's one report (60541) says
        const char* ownLine;   // the plug-in's own report, neither logged nor passed on
    } cases[] = {
        {"unmap, provider unreachable", kxso_unmapSnaps, "unmap", true,
         [](OpsWorld& w) { w.sim().suspendListening(); }, 15, "Snapshot::UnmapSnap: Connection to CIMOM failed",
         "Failed to unmap the device"},
        {"revert, rollback answer lost", kxso_revertSnaps, "revert", false,
         [](OpsWorld& w) {
             kxsim::Fault f;
             f.kind = kxsim::FaultKind::ResetMidResponse;
             f.method = "ModifySettingsDefineState";
             w.sim().inject(f);
         },
         23, "may or may not be rolled back", "FAILED to restore"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
        ASSERT_TRUE(c.mappedFirst ? w.mapped() : w.snapped());
        c.fault(w);
        EXPECT_EQ(w.run(c.fn, c.name), c.mappedFirst ? 1 : 2);
        w.sim().resumeListening();
        const std::vector<opstest::Report> reports = opstest::reportsOf(w, ids[0]);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].first, 60541);
        EXPECT_NE(reports[0].second.find(c.text), std::string::npos) << reports[0].second;
        EXPECT_EQ(w.cat().device(ids[0])->status, c.status);
        EXPECT_EQ(w.logCount(ids[0], c.ownLine), 0u);
    }
}

// A report held from a step the device got past (a tolerated step's refused login, a group removal
// whose lost answer a read settled) gives way to the report of the failure that failed the device.
// A refused login at preparation's shared-secret check, then the PiT group's creation refused: the
// refusal's error (through the error table), not 60555.
TEST(OpsLost, ToleratedLoginRefusalGivesWayToTheRefusal) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1]});
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::HttpStatus;
    f.httpStatus = 401;
    f.operation = "GetInstance";
    f.className = "NETAPP_SharedSecret";
    const std::size_t id = w.sim().inject(f);
    w.answerMethod("CreatePiTGroup", 640004);
    EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
    EXPECT_EQ(w.sim().faultHits(id), 1u);
    EXPECT_EQ(w.statuses(), std::vector<int>{2});
    EXPECT_EQ(opstest::reportsOf(w, ids[0]),
              (std::vector<opstest::Report>{{60543, "Max number of snapshots exceeded for the source volume"}}));
}

// A refused login or a lost answer on a read the call gets past (a lookup whose answer has a default,
// the check that unmapping and deletion start with, a read only ahead of the method), then the
// provider refuses the call's method: the device's one host error is the refusal's, the same as
// without the read's fault (the method's, or its error-table row's text), never the read's. A read
// that decides, the method then never sent, still gives its own error.
TEST(OpsLost, RefusalAfterAReadFaultIsTheDevicesError) {
    enum Before { Nothing, Snapped, Mapped };
    enum Fault { Login, Lost };
    struct Row {
        const char* what;
        const Mode& mode;
        Before before;
        opstest::BatchFn fn;
        const char* entry;
        Fault fault;
        const char* operation;  // the read the fault meets (its first request of this kind); "": the first request
        const char* className;
        const char* method;     // refused: answered 4
        // The read decides: the method is never sent, and the device carries this report.
        int decidedNumber = 0;
        const char* decidedText = nullptr;
        // The method answers 4096 with a job that ends failed, on this service, instead.
        const char* failedJobService = nullptr;
        // The method is refused by a CIM error or an HTTP error status instead (0: answered 4).
        kxsim::FaultKind refusal = kxsim::FaultKind::MethodAnswer;
        int httpStatus = 0;
    };
    const Row rows[] = {
        {"map, 401 on the first request", kModes[0], Snapped, kxso_mapSnaps, "map", Login, "", "", "ExposePaths"},
        {"map, lost answer on the first request", kModes[0], Snapped, kxso_mapSnaps, "map", Lost, "", "",
         "ExposePaths"},
        {"map, 401 on a read of the host's view", kModes[0], Snapped, kxso_mapSnaps, "map", Login, "GetInstance",
         "NETAPP_Host", "ExposePaths"},
        {"map, attach refused, 401 on the first request", kModes[0], Snapped, kxso_mapSnaps, "map", Login, "", "",
         "ModifySettingsDefineState"},
        {"unmap, 401 on the mapping check", kModes[0], Mapped, kxso_unmapSnaps, "unmap", Login,
         "EnumerateInstanceNames", "CIM_ComputerSystem", "HidePaths"},
        {"unmap, lost answer on the mapping check", kModes[0], Mapped, kxso_unmapSnaps, "unmap", Lost,
         "EnumerateInstances", "CIM_StorageVolume", "HidePaths"},
        {"delete, 401 on the existence check", kModes[0], Snapped, kxso_deleteSnaps, "delete", Login,
         "EnumerateInstances", "NETAPP_PiT", "ModifySettingsDefineState"},
        {"delete, lost answer on the existence check", kModes[0], Snapped, kxso_deleteSnaps, "delete", Lost,
         "EnumerateInstances", "NETAPP_PiT", "ModifySettingsDefineState"},
        {"prepare, 401 on the first request", kModes[0], Nothing, kxso_prepareDevices, "prepare", Login, "", "",
         "CreatePiTGroup"},
        {"prepare, lost answer on the first request", kModes[0], Nothing, kxso_prepareDevices, "prepare", Lost, "",
         "", "CreatePiTGroup"},
        {"group map, 401 on the first request", kModes[1], Snapped, kxso_mapSnaps, "map", Login, "", "",
         "ExposePaths"},
        {"group map, 401 naming the group view", kModes[1], Snapped, kxso_mapSnaps, "map", Login, "GetInstance",
         "NETAPP_ConsistencyGroupPiTView", "ExposePaths"},
        {"group prepare, 401 on the first request", kModes[1], Nothing, kxso_prepareDevices, "prepare", Login, "", "",
         "CreateGroup"},
        {"group unmap, 401 on the mapping check", kModes[1], Mapped, kxso_unmapSnaps, "unmap", Login,
         "EnumerateInstanceNames", "CIM_ComputerSystem", "HidePaths"},
        {"group delete, 401 on the existence check", kModes[1], Snapped, kxso_deleteSnaps, "delete", Login,
         "EnumerateInstances", "NETAPP_ConsistencyGroupPiT", "ModifySettingsDefineState"},
        // The refusal is a job of the method that ends failed.
        {"delete, 401 on the existence check, the deletion's job fails", kModes[0], Snapped, kxso_deleteSnaps,
         "delete", Login, "EnumerateInstances", "NETAPP_PiT", "ModifySettingsDefineState", 0, nullptr,
         "NETAPP_ReplicationService"},
        {"map, 401 on the first request, the exposure's job fails", kModes[0], Snapped, kxso_mapSnaps, "map", Login,
         "", "", "ExposePaths", 0, nullptr, "NETAPP_ControllerConfigurationService"},
        // The read decides.
        {"map, 401 on the PiT's views", kModes[0], Snapped, kxso_mapSnaps, "map", Login, "AssociatorNames",
         "NETAPP_PiT", "ExposePaths", 60555, "HTTP Error (401 Unauthorized)."},
        {"map, lost answer on the PiT's views", kModes[0], Snapped, kxso_mapSnaps, "map", Lost, "AssociatorNames",
         "NETAPP_PiT", "ExposePaths", 60541, "LSISnapshot::GetPiTView: Connection closed by CIM Server."},
        // (After the attach, a method the provider carried out.)
        {"map, 401 on the exposure's system lookup", kModes[0], Snapped, kxso_mapSnaps, "map", Login,
         "EnumerateInstanceNames", "CIM_ComputerSystem", "ExposePaths", 60555, "HTTP Error (401 Unauthorized)."},
        {"snap, 401 on the replication service", kModes[0], Nothing, kxso_snapDevices, "snap", Login,
         "EnumerateInstanceNames", "SNIA_ReplicationService", "CreateSynchronizationAspect", 60555,
         "HTTP Error (401 Unauthorized)."},
        // The refusal is a CIM error or an HTTP error status.
        {"map, 401 on the first request, the exposure answered a CIM error", kModes[0], Snapped, kxso_mapSnaps,
         "map", Login, "", "", "ExposePaths", 0, nullptr, nullptr, kxsim::FaultKind::CimError},
        {"map, 401 on the first request, the exposure answered HTTP 500", kModes[0], Snapped, kxso_mapSnaps, "map",
         Login, "", "", "ExposePaths", 0, nullptr, nullptr, kxsim::FaultKind::HttpStatus, 500},
        {"unmap, 401 on the mapping check, the hide answered a CIM error", kModes[0], Mapped, kxso_unmapSnaps,
         "unmap", Login, "EnumerateInstanceNames", "CIM_ComputerSystem", "HidePaths", 0, nullptr, nullptr,
         kxsim::FaultKind::CimError},
        {"delete, 401 on the existence check, the deletion answered a CIM error", kModes[0], Snapped,
         kxso_deleteSnaps, "delete", Login, "EnumerateInstances", "NETAPP_PiT", "ModifySettingsDefineState", 0,
         nullptr, nullptr, kxsim::FaultKind::CimError},
        {"group map, 401 on the first request, the exposure answered HTTP 500", kModes[1], Snapped, kxso_mapSnaps,
         "map", Login, "", "", "ExposePaths", 0, nullptr, nullptr, kxsim::FaultKind::HttpStatus, 500},
        // The 401 on a lookup that ranks as an error until the method is refused, whatever the refusal.
        {"map, 401 on a read of the host's view, the exposure answered a CIM error", kModes[0], Snapped,
         kxso_mapSnaps, "map", Login, "GetInstance", "NETAPP_Host", "ExposePaths", 0, nullptr, nullptr,
         kxsim::FaultKind::CimError},
        {"map, 401 on a read of the host's view, the exposure answered HTTP 500", kModes[0], Snapped, kxso_mapSnaps,
         "map", Login, "GetInstance", "NETAPP_Host", "ExposePaths", 0, nullptr, nullptr, kxsim::FaultKind::HttpStatus,
         500},
        {"map, 401 on a read of the host's view, the exposure's job fails", kModes[0], Snapped, kxso_mapSnaps, "map",
         Login, "GetInstance", "NETAPP_Host", "ExposePaths", 0, nullptr, "NETAPP_ControllerConfigurationService"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        OpsWorld w;
        const std::vector<std::int64_t> ids = opstest::modeJob(w, row.mode);
        if (row.before == Mapped) {
            ASSERT_TRUE(w.mapped());
        } else if (row.before == Snapped) {
            ASSERT_TRUE(w.snapped());
        } else if (row.fn == kxso_snapDevices) {
            ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        }
        const auto start = w.save();
        kxsim::JobScript failedJob;
        failedJob.finalState = 8;
        const auto refuse = [&] {
            if (row.failedJobService != nullptr) {
                w.answerWithJob(row.method, failedJob, false, -1, row.failedJobService);
            } else if (row.refusal != kxsim::FaultKind::MethodAnswer) {
                kxsim::Fault r;
                r.kind = row.refusal;
                r.httpStatus = row.httpStatus;
                r.method = row.method;
                r.times = -1;
                w.sim().inject(r);
            } else {
                w.answerMethod(row.method, 4);
            }
        };
        // The refusal alone: each device's report and status.
        refuse();
        w.run(row.fn, row.entry);
        const std::size_t refusedRequests = opstest::requestsOf(w, row.method);
        std::vector<std::vector<opstest::Report>> refused;
        std::vector<int> statuses;
        for (std::int64_t id : ids) {
            refused.push_back(opstest::reportsOf(w, id));
            statuses.push_back(w.cat().device(id)->status);
        }
        w.restore(*start);

        refuse();
        kxsim::Fault f;
        if (row.fault == Login) {
            f.kind = kxsim::FaultKind::HttpStatus;
            f.httpStatus = 401;
        } else {
            f.kind = kxsim::FaultKind::ResetMidResponse;
        }
        f.operation = row.operation;
        f.className = row.className;
        const std::size_t fault = w.sim().inject(f);
        w.run(row.fn, row.entry);
        EXPECT_EQ(w.sim().faultHits(fault), 1u);
        if (row.decidedText != nullptr) {
            EXPECT_EQ(opstest::requestsOf(w, row.method), 0u);
            EXPECT_EQ(opstest::reportsOf(w, ids[0]),
                      (std::vector<opstest::Report>{{row.decidedNumber, row.decidedText}}));
            continue;
        }
        EXPECT_GE(opstest::requestsOf(w, row.method), refusedRequests);
        for (std::size_t k = 0; k < ids.size(); ++k) {
            SCOPED_TRACE(k);
            ASSERT_EQ(refused[k].size(), 1u);
            EXPECT_NE(refused[k][0].first, 60555);
            EXPECT_EQ(opstest::reportsOf(w, ids[k]), refused[k]);
            EXPECT_EQ(w.cat().device(ids[k])->status, statuses[k]);
        }
    }
}

// The second device cannot join the group this call made (its AddMembers refused) and the answer to
// the group's removal is lost; the groups are read again (removed, left, or unreadable). Whatever the
// read says, the device's error is the refusal, and a device failed because of it carries the same;
// the lost removal answer is no device's error.
TEST(OpsLost, SettledGroupRemovalLeavesTheRefusalAsTheError) {
    struct Row {
        const char* what;
        kxsim::FaultKind removal;
        bool rereadFails;
        std::vector<int> statuses;
    };
    const Row rows[] = {
        {"removed, answer lost", kxsim::FaultKind::ResetMidResponse, false, {2, 2}},
        {"not removed, answer lost", kxsim::FaultKind::Reset, false, {2, 2}},
        {"removed, answer lost, groups unreadable", kxsim::FaultKind::ResetMidResponse, true, {2, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        OpsWorld w;
        auto ids = opstest::modeJob(w, kModes[1]);
        w.sim().inject(opstest::refusedAddMembers(w.volumes()[2]));
        kxsim::Fault lost;
        lost.kind = row.removal;
        lost.method = "DeleteGroup";
        const std::size_t removal = w.sim().inject(lost);
        OpsWorld::Refusals r;
        bool injected = false;
        r.onLog = [&](int, int, const std::string& text) {
            if (!row.rereadFails || injected || text.find("DeleteGroup method Parameters") == std::string::npos) return;
            injected = true;
            kxsim::Fault f;
            f.operation = "EnumerateInstances";
            f.className = "CIM_ReplicationGroup";
            w.sim().inject(f);
        };
        w.runWith(kxso_prepareDevices, r);
        EXPECT_EQ(w.sim().faultHits(removal), 1u);
        EXPECT_EQ(injected, row.rereadFails);
        EXPECT_EQ(w.statuses(), row.statuses);
        const std::vector<opstest::Report> refusal = opstest::reportsOf(w, ids[1]);
        ASSERT_EQ(refusal.size(), 1u);
        EXPECT_EQ(refusal[0].first, 4);
        EXPECT_EQ(refusal[0].second.find("SMIS method failed."), 0u) << refusal[0].second;
        EXPECT_EQ(opstest::reportsOf(w, ids[0]), row.statuses[0] == 2 ? refusal : std::vector<opstest::Report>{});
    }
}

// An answer that cannot be read (an empty 200 answer) is a lost answer, and the device says so in the
// transport's words for an answer it could not take in, naming what could not be read.
TEST(OpsLost, UnreadableAnswerIsReportedAsALostAnswer) {
    struct Case {
        const char* operation;
        const char* className;
        const char* tag;
    } cases[] = {
        // every instance-name read: the namespace's, which the call gets past, then the preparation's own
        {"EnumerateInstanceNames", "", "Snapshot::PreparePiT"},
        {"EnumerateInstances", "CIM_StorageVolume", "Snapshot::PreparePiT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1]});
        kxsim::Fault f;
        f.kind = kxsim::FaultKind::EmptyAnswer;
        f.operation = c.operation;
        f.className = c.className;
        f.times = -1;
        const std::size_t id = w.sim().inject(f);
        EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
        EXPECT_GE(w.sim().faultHits(id), 1u);
        EXPECT_EQ(opstest::reportsOf(w, ids[0]),
                  (std::vector<opstest::Report>{
                      {60541, std::string(c.tag) +
                                  ": Malformed HTTP response message: the answer could not be read (No document "
                                  "element found)"}}));
    }
}

}  // namespace
