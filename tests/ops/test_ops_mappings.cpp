// Mapping reads decide what is detached, hidden, deleted and reported: a read that fails answers
// "mapped or unknown", never "not mapped" or "another host's"; a view another host has mapped is
// never detached; the mapping check says 11 when it cannot tell.
#include "include/KXSOLsiAPI.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "ops/OpsWorld.h"
#include "sim/AspectMethods.h"
#include "sim/MethodSupport.h"
#include "sim/SettingsStateMethods.h"
#include "sim/eseries/EseriesGroups.h"
#include "sim/hoststate/HostState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using opstest::contains;
using opstest::field;
using opstest::kModes;
using opstest::Mode;
using opstest::modeJob;
using opstest::OpsWorld;
using opstest::requestsOf;

std::string thisHost(OpsWorld& w) { return w.fixture().initiators[0]; }
std::string secondHost(OpsWorld& w) { return w.fixture().initiators[2]; }

// A mapping read that fails in a way the lookups used to take for "none there".
struct ReadFault {
    const char* what;
    kxsim::FaultKind kind;
    kxcim::CIMStatusCode code;
    int http;
};
const ReadFault kReadFaults[] = {
    {"not found", kxsim::FaultKind::CimError, kxcim::CIM_ERR_NOT_FOUND, 500},
    {"401", kxsim::FaultKind::HttpStatus, kxcim::CIM_ERR_FAILED, 401},
    {"invalid class", kxsim::FaultKind::CimError, kxcim::CIM_ERR_INVALID_CLASS, 500},
};

kxsim::Fault faultOf(const ReadFault& f, const char* operation, const std::string& paramName = std::string(),
                     const std::string& paramText = std::string(), int times = 1) {
    kxsim::Fault out;
    out.kind = f.kind;
    out.cimCode = f.code;
    out.httpStatus = f.http;
    out.operation = operation;
    out.paramName = paramName;
    out.paramText = paramText;
    out.times = times;
    return out;
}


// The copy's view is moved from this host to the array's second host, as that host's administrator
// would map it.
void moveToSecondHost(OpsWorld& w, const std::string& view) {
    ASSERT_EQ(w.unmapFromHost(view, thisHost(w)), 0u);
    ASSERT_EQ(w.mapToHost(view, secondHost(w)), 0u);
}

// A PiT view (by its Name) as the hosts see it: its name, its access and whom it is mapped to.
struct ViewState {
    std::string name;
    int access = -1;
    std::vector<std::string> initiators;  // of each of its mappings
    bool operator==(const ViewState& o) const {
        return name == o.name && access == o.access && initiators == o.initiators;
    }
};

void PrintTo(const ViewState& v, std::ostream* os) {
    *os << "[" << v.name << "] access " << v.access << " mapped to";
    for (const std::string& i : v.initiators) *os << " " << i;
}

// Visits the PiT view of that Name (NETAPP_PiTView).
void withView(OpsWorld& w, const std::string& view,
              const std::function<void(kxsim::Repository&, const kxcim::CIMInstance&)>& fn) {
    w.sim().withRepository([&](kxsim::Repository& r) {
        for (const kxcim::CIMInstance* i : r.instancesOf(w.nameSpace(), "NETAPP_PiTView"))
            if (i->getProperty(i->findProperty(kxcim::CIMName("Name"))).getValue().toString().str() == view) fn(r, *i);
    });
}

ViewState viewState(OpsWorld& w, const std::string& view) {
    ViewState v;
    withView(w, view, [&](kxsim::Repository& r, const kxcim::CIMInstance& i) {
        v.name = i.getProperty(i.findProperty(kxcim::CIMName("ElementName"))).getValue().toString().str();
        kxcim::Uint16 access = 0;
        i.getProperty(i.findProperty(kxcim::CIMName("Access"))).getValue().get(access);
        v.access = access;
        for (const auto& m : kxsim::hoststate::collect(r))
            if (m.lunUuid == view) v.initiators.insert(v.initiators.end(), m.initiators.begin(), m.initiators.end());
    });
    return v;
}

// Another view of the copy's PiT (field 9), attached behind the plug-in's back; answers its Name.
std::string attachView(OpsWorld& w, const std::string& pitName) {
    std::string id;
    w.sim().withRepository([&](kxsim::Repository& r) {
        for (const kxcim::CIMInstance* p : r.instancesOf(w.nameSpace(), "NETAPP_PiT")) {
            if (p->getProperty(p->findProperty(kxcim::CIMName("ElementName"))).getValue().toString().str() != pitName)
                continue;
            const kxcim::CIMObjectPath view = kxsim::settings::addPiTView(r, w.nameSpace(), p->getPath());
            for (const kxcim::CIMKeyBinding& k : view.getKeyBindings())
                if (k.getName().getString().str() == "DeviceID") id = k.getValue().str();
        }
    });
    return id;
}

// The second host's administrator takes the view: names it after that host's own LUN, makes it
// read-only and maps it to that host.
void takenByAnotherHost(OpsWorld& w, const std::string& view) {
    withView(w, view, [&](kxsim::Repository& r, const kxcim::CIMInstance& i) {
        r.setProperty(w.nameSpace(), i.getPath(), "ElementName", kxcim::CIMValue(kxcim::String("db-host-02 lun 7")));
        r.setProperty(w.nameSpace(), i.getPath(), "Access", kxcim::CIMValue(kxcim::Uint16(1)));
    });
    ASSERT_EQ(w.mapToHost(view, secondHost(w)), 0u);
}

// PiT-group mode, no fault: the copy's view is mapped only to a second host. This host's unmapping has
// nothing of its own to hide and leaves the view attached, naming the view and the other host's
// initiator; a deletion fails (60551) and keeps the PiT, the view and the record. The same holds for a
// view the copy does not record, found on its PiT.
TEST(OpsMappings, ViewMappedByAnotherHostIsNeverDetached) {
    for (bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "recorded view" : "view found on the PiT");
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_TRUE(w.mapped());
        const std::string uid = w.uid(ids[0]);
        const std::string view = field(uid, 7);
        moveToSecondHost(w, view);
        if (!recorded) {
            // The record names no view (as after a snap), the view stays on the PiT.
            std::string text = uid;
            std::vector<std::string> f;
            std::stringstream in(text);
            for (std::string part; std::getline(in, part, '*');) f.push_back(part);
            f[6] = f[7] = "null";
            text.clear();
            for (std::size_t i = 0; i < f.size(); ++i) text += (i ? "*" : "") + f[i];
            w.cat().setMetadata(ids[0], 1, text);
        } else {
            w.sim().clearRequests();
            EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
            EXPECT_EQ(w.statuses(), std::vector<int>{14});
            EXPECT_EQ(w.cat().devices("default")[0].errorCode, 0);
            EXPECT_EQ(requestsOf(w, "ModifyReplicaSynchronization"), 0u);
            EXPECT_EQ(w.logCount(ids[0], "it is mapped to another host", 2), 1u);
            EXPECT_EQ(w.logCount(ids[0], secondHost(w), 2), 1u);
            EXPECT_EQ(w.count("NETAPP_PiTView"), 1u);
            EXPECT_TRUE(contains(w.mappedVolumes(), view));
        }
        w.sim().clearRequests();
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{21});
        EXPECT_EQ(w.cat().devices("default")[0].errorCode, 60551);
        EXPECT_EQ(w.logCount(ids[0], secondHost(w), 2), recorded ? 2u : 1u);
        EXPECT_EQ(requestsOf(w, "ModifyReplicaSynchronization"), 0u);
        EXPECT_EQ(requestsOf(w, "ModifySettingsDefineState"), 0u);
        EXPECT_EQ(w.count("NETAPP_PiT"), 1u);
        EXPECT_EQ(w.count("NETAPP_PiTView"), 1u);
        EXPECT_TRUE(contains(w.mappedVolumes(), view));
    }
}

// A view mapped to this host keeps its old treatment: a deletion without unmapping detaches it and
// deletes the PiT.
TEST(OpsMappings, ViewMappedToThisHostIsDetachedByADeletion) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1]});
    ASSERT_TRUE(w.mapped());
    EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
    EXPECT_EQ(w.statuses(), std::vector<int>{20});
    EXPECT_EQ(w.count("NETAPP_PiT"), 0u);
    EXPECT_EQ(w.count("NETAPP_PiTView"), 0u);
}

// This host has a second iSCSI port besides its preferred FC port, and the copy's view is mapped
// through that port alone (an array host holding only it): every port of this host counts. The check
// finds the copy here (12); the mapping takes it as mapped; the unmapping hides it (14, mapped to no
// host) without an error-level line; the deletion detaches the view and deletes the PiT (20).
TEST(OpsMappings, ViewMappedThroughThisHostsOtherPortIsThisHosts) {
    const std::string secondPort = "iqn.1994-05.com.example:backup-host-01-b";
    const struct {
        const char* what;
        opstest::BatchFn fn;
        int result;
        int status;
    } calls[] = {{"isMapped", kxso_isMapped, 0, 12},
                 {"map", kxso_mapSnaps, 0, 12},
                 {"unmap", kxso_unmapSnaps, 0, 14},
                 {"delete", kxso_deleteSnaps, 0, 20}};
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        OpsWorld w;
        w.cat().setInitiators({kxhost::Initiator{thisHost(w), 0}, kxhost::Initiator{w.fixture().initiators[1], 1},
                               kxhost::Initiator{secondPort, 1}});
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_TRUE(w.mapped());
        const std::string view = field(w.uid(ids[0]), 7);
        ASSERT_EQ(w.unmapFromHost(view, thisHost(w)), 0u);
        ASSERT_EQ(w.mapToHost(view, secondPort), 0u);
        EXPECT_EQ(w.run(c.fn, c.what), c.result);
        EXPECT_EQ(w.statuses(), std::vector<int>{c.status});
        const kxhost::DeviceRow row = *w.cat().device(ids[0]);
        EXPECT_EQ(row.errorCode, 0) << row.errorText;
        // The hide through the preferred port finds nothing of that port's to hide: a step of an unmap
        // that succeeds, said at normal level.
        EXPECT_EQ(w.logCount(ids[0], "nothing to hide", 0), c.status == 14 ? 1u : 0u);
        EXPECT_EQ(w.logCount(ids[0], "not mapped", 2) + w.logCount(ids[0], "Not Mapped", 2), 0u);
        EXPECT_EQ(contains(w.mappedVolumes(), view), c.status == 12);
        EXPECT_EQ(w.count("NETAPP_PiT"), c.status == 20 ? 0u : 1u);
    }
}

// The mapping check walks the masking once for every port of this host: with three ports it costs what
// it costs with the FC port alone, for a copy reached only through the third port (12) as for one only
// another host maps (10); so does unmapping a copy another host maps (14, its view kept). The statuses
// are those one port gives.
TEST(OpsMappings, EveryPortInOneWalkCostsWhatOnePortCosts) {
    const std::string thirdPort = "iqn.1994-05.com.example:backup-host-01-b";
    struct Cost {
        std::vector<int> statuses;
        double perDevice = 0;
        bool operator==(const Cost& o) const { return statuses == o.statuses && perDevice == o.perDevice; }
    };
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.what);
        // isMapped, then unmap, of the job's copies with their views moved to the port's host.
        const auto run = [&](bool threePorts, bool moved, bool otherHost) {
            OpsWorld w;
            std::vector<kxhost::Initiator> ports{kxhost::Initiator{thisHost(w), 0}};
            if (threePorts) {
                ports.push_back(kxhost::Initiator{w.fixture().initiators[1], 1});
                ports.push_back(kxhost::Initiator{thirdPort, 1});
            }
            w.cat().setInitiators(ports);
            const auto ids = modeJob(w, m);
            EXPECT_TRUE(w.mapped());
            for (auto id : ids) {
                if (!moved) break;
                const std::string view = field(w.uid(id), 7);
                EXPECT_EQ(w.unmapFromHost(view, thisHost(w)), 0u);
                EXPECT_EQ(w.mapToHost(view, otherHost ? secondHost(w) : thirdPort), 0u);
            }
            std::vector<Cost> costs;
            for (opstest::BatchFn fn : {kxso_isMapped, kxso_unmapSnaps}) {
                w.sim().reset();
                w.run(fn, fn == kxso_isMapped ? "isMapped" : "unmap");
                costs.push_back(Cost{w.statuses(), static_cast<double>(w.sim().requests().size()) / ids.size()});
            }
            return costs;
        };
        const std::vector<Cost> onePort = run(false, false, false);
        const std::vector<Cost> thirdPortOnly = run(true, true, false);
        EXPECT_EQ(onePort[0].statuses, std::vector<int>(onePort[0].statuses.size(), 12));
        EXPECT_TRUE(onePort[0] == thirdPortOnly[0])
            << onePort[0].perDevice << " requests per device with one port, " << thirdPortOnly[0].perDevice
            << " with three";
        const std::vector<Cost> otherOnePort = run(false, true, true);
        const std::vector<Cost> otherThreePorts = run(true, true, true);
        EXPECT_EQ(otherOnePort[0].statuses, std::vector<int>(otherOnePort[0].statuses.size(), 10));
        EXPECT_EQ(otherOnePort[1].statuses, std::vector<int>(otherOnePort[1].statuses.size(), 14));
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_TRUE(otherOnePort[i] == otherThreePorts[i])
                << (i == 0 ? "isMapped: " : "unmap: ") << otherOnePort[i].perDevice
                << " requests per device with one port, " << otherThreePorts[i].perDevice << " with three";
    }
}

// Group mode, three devices of one copy mapped by this host; member 3's view is then mapped to a
// second host instead. This host unmaps (the group view stays: a member is mapped). One failed read of
// member 3's mappings keeps everything in deletion (all 21, each with an error, nothing detached or
// deleted) and in a second unmapping (the group view stays).
TEST(OpsMappings, FailedMemberMappingReadKeepsTheGroupCopy) {
    for (const ReadFault& f : kReadFaults) {
        SCOPED_TRACE(f.what);
        OpsWorld w;
        w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
        auto ids = w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});
        ASSERT_TRUE(w.mapped());
        const std::string member3 = field(w.uid(ids[2]), 7);
        moveToSecondHost(w, member3);
        ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
        ASSERT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), 1u);

        for (const char* entry : {"unmap", "delete"}) {
            SCOPED_TRACE(entry);
            const bool del = std::string(entry) == "delete";
            w.sim().clearRequests();
            w.sim().inject(faultOf(f, "AssociatorNames", "ObjectName", member3));
            const int rc = w.run(del ? kxso_deleteSnaps : kxso_unmapSnaps, entry);
            EXPECT_EQ(requestsOf(w, "ModifyReplicaSynchronization"), 0u);
            EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), 1u);
            EXPECT_EQ(w.count("NETAPP_PiTView"), 3u);
            EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 1u);
            EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 1u);
            EXPECT_TRUE(contains(w.mappedVolumes(), member3));
            if (!del) continue;
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(w.statuses(), (std::vector<int>{21, 21, 21}));
            for (const auto& d : w.cat().devices("default")) EXPECT_NE(d.errorCode, 0) << d.pos;
        }
    }
}

// PiT-group mode, mapped here. A failed read of the view's mappings, or of the view itself, makes the
// check answer 11 with the read's error, never 10 ("another host's") or 14; a revert refuses the copy
// and sends no roll-back. The discovery's reads of this host's hardware ids and of its array host's
// name, which a lookup answers empty for when they fail, count as failed reads too. A failed read of
// the view's mappings or of the volume list is named: at error level in the log, and in the device's
// report with the number of the failure's kind (a refused login 60555, else 60541; under a refused
// login the connection's own report comes first).
TEST(OpsMappings, MappingCheckCannotTellOnAFailedRead) {
    struct Read {
        const char* what;
        const char* operation;
        const char* param;      // the view's id in this parameter
        const char* className;  // the read's class
        const char* named;      // what the failed read's line says could not be read (nullptr: not checked)
    } reads[] = {
        {"the view's controllers", "AssociatorNames", "ObjectName", nullptr, "is mapped to could not be read"},
        {"the volume list", "EnumerateInstances", nullptr, "CIM_StorageVolume", "exists could not be read"},
        {"the hardware ids", "EnumerateInstances", nullptr, "CIM_StorageHardwareID", nullptr},
        {"the array host's name", "GetInstance", nullptr, "CIM_SystemSpecificCollection", nullptr}};
    for (const Read& r : reads) {
        for (const ReadFault& f : kReadFaults) {
            SCOPED_TRACE(std::string(r.what) + ", " + f.what);
            OpsWorld w;
            auto ids = w.addSources({w.volumes()[1]});
            ASSERT_TRUE(w.mapped());
            const std::string view = field(w.uid(ids[0]), 7);
            kxsim::Fault fault = faultOf(f, r.operation, r.param ? r.param : "", r.param ? view : "", -1);
            if (r.className != nullptr) fault.className = r.className;
            const std::size_t hits = w.sim().inject(fault);
            EXPECT_EQ(w.run(kxso_isMapped, "isMapped"), 1);
            EXPECT_GE(w.sim().faultHits(hits), 1u);
            EXPECT_EQ(w.statuses(), std::vector<int>{11});
            const auto row = w.cat().devices("default")[0];
            EXPECT_NE(row.errorCode, 0);
            if (r.named != nullptr) {
                const bool login = f.http == 401;
                EXPECT_EQ(row.errorCode, login ? 60555 : 60541) << row.errorText;
                EXPECT_EQ(w.logCountWith(ids[0], {"Snapshot::IsSnapMapped", view, r.named}, 2), 1u);
                if (!login) {
                    EXPECT_NE(row.errorText.find(r.named), std::string::npos) << row.errorText;
                    EXPECT_NE(row.errorText.find(view), std::string::npos) << row.errorText;
                }
            }
            w.sim().clearRequests();
            EXPECT_EQ(w.run(kxso_revertSnaps, "revert"), 1);
            EXPECT_EQ(w.statuses(), std::vector<int>{23});
            EXPECT_NE(w.cat().devices("default")[0].errorCode, 0);
            EXPECT_EQ(requestsOf(w, "ModifySettingsDefineState"), 0u);
        }
    }
}

// PiT-group mode, mapped here: unmapping's own view discovery fails (every try). The copy is not
// counted unmapped: 15 with the read's error, no HidePaths, the view stays mapped and attached.
TEST(OpsMappings, FailedViewDiscoveryIsNoUnmapping) {
    for (const ReadFault& f : kReadFaults) {
        SCOPED_TRACE(f.what);
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_TRUE(w.mapped());
        const std::string view = field(w.uid(ids[0]), 7);
        w.sim().clearRequests();
        w.sim().inject(faultOf(f, "AssociatorNames", "ObjectName", view, -1));
        EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{15});
        EXPECT_NE(w.cat().devices("default")[0].errorCode, 0);
        EXPECT_EQ(requestsOf(w, "HidePaths"), 0u);
        EXPECT_EQ(requestsOf(w, "ModifyReplicaSynchronization"), 0u);
        EXPECT_TRUE(contains(w.mappedVolumes(), view));
        EXPECT_EQ(w.logCount(ids[0], "is left as it was", 2), 1u);
    }
    // The check's volume list fails once: the check cannot tell (11), and the unmapping, whose own
    // reads answer, hides the view for real.
    for (const ReadFault& f : kReadFaults) {
        SCOPED_TRACE(std::string("check only, ") + f.what);
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_TRUE(w.mapped());
        const std::string view = field(w.uid(ids[0]), 7);
        kxsim::Fault fault = faultOf(f, "EnumerateInstances");
        fault.className = "CIM_StorageVolume";
        w.sim().inject(fault);
        EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
        EXPECT_EQ(w.statuses(), std::vector<int>{14});
        EXPECT_EQ(w.cat().devices("default")[0].errorCode, 0);
        EXPECT_FALSE(contains(w.mappedVolumes(), view));
    }
}

// PiT-group mode with the keep flag: the copy's view is kept at unmapping and mapped again. A failed
// read of the PiT's views never gives the PiT a second view: the mapping reuses the kept view or
// fails its check (11) with the read's error.
TEST(OpsMappings, KeptViewIsNeverDoubledByAFailedViewRead) {
    struct Read {
        const char* what;
        const char* operation;
        const char* className;
        unsigned callNumber;
    } reads[] = {{"the PiT's views", "AssociatorNames", "NETAPP_PiT", 1},
                 {"the PiT list", "EnumerateInstances", "NETAPP_PiT", 2}};
    for (const Read& r : reads) {
        for (const ReadFault& f : kReadFaults) {
            SCOPED_TRACE(std::string(r.what) + ", " + f.what);
            OpsWorld w;
            auto ids = w.addSources({w.volumes()[1]}, "default", SNAP_FLAG_KEEP_PIT_VIEW);
            ASSERT_TRUE(w.mapped());
            const std::string view = field(w.uid(ids[0]), 7);
            ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
            ASSERT_EQ(w.count("NETAPP_PiTView"), 1u);
            kxsim::Fault fault = faultOf(f, r.operation);
            fault.className = r.className;
            fault.callNumber = r.callNumber;
            w.sim().inject(fault);
            const int rc = w.run(kxso_mapSnaps, "map");
            EXPECT_EQ(w.count("NETAPP_PiTView"), 1u);
            const auto row = w.cat().devices("default")[0];
            if (rc == 0) {
                EXPECT_EQ(row.status, 12);
                EXPECT_EQ(field(w.uid(ids[0]), 7), view);
            } else {
                EXPECT_EQ(row.status, 11);
                EXPECT_NE(row.errorCode, 0);
            }
        }
    }
}

// Reconciliation: a copy whose existence could not be read keeps its status and says so, carrying the
// read's error, and counts failed (1); a copy whose existence was read carries no error, even after a
// refused read elsewhere (0).
TEST(OpsMappings, ReconciliationCarriesAnErrorOnlyWhenItCouldNotDecide) {
    struct Case {
        const char* what;
        const char* operation;
        const char* className;
        bool decided;
    } cases[] = {{"existence read refused", "EnumerateInstances", "NETAPP_PiT", false},
                 {"namespace read refused", "EnumerateInstances", "CIM_Namespace", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_TRUE(w.snapped());
        kxsim::Fault fault = faultOf(kReadFaults[1], c.operation);
        fault.className = c.className;
        w.sim().inject(fault);
        EXPECT_EQ(w.run(kxso_reconcileSnaps, "reconcile"), c.decided ? 0 : 1);
        const auto row = w.cat().devices("default")[0];
        EXPECT_EQ(row.status, 5);
        EXPECT_EQ(row.errorCode, c.decided ? 0 : 60555);
        EXPECT_EQ(w.logCount(ids[0], "could not be read", 2), c.decided ? 0u : 1u);
    }
}

// A kept view that a second host has since taken (read-only, under that host's own name) is mapped
// here again. The mapping leaves it exactly as the other host has it (name, access, mappings), attaches
// no view beside it, and the device keeps the check's 10 with 60551 and an error line naming the view
// and the other host. Group mode: the second device's member view; the first device maps as before.
TEST(OpsMappings, MappingLeavesAViewAnotherHostMapsAsItIs) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.what);
        OpsWorld w;
        auto ids = modeJob(w, m, "default", SNAP_FLAG_KEEP_PIT_VIEW);
        ASSERT_TRUE(w.mapped());
        ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
        const std::string view = field(w.uid(ids.back()), 7);
        takenByAnotherHost(w, view);
        const ViewState before = viewState(w, view);
        const std::size_t views = w.count("NETAPP_PiTView");
        w.sim().clearRequests();
        EXPECT_EQ(w.run(kxso_mapSnaps, "map"), m.group ? 2 : 1);
        std::vector<int> want(ids.size(), 12);
        want.back() = 10;
        EXPECT_EQ(w.statuses(), want);
        EXPECT_EQ(w.cat().devices("default").back().errorCode, 60551);
        EXPECT_EQ(w.logCountWith(ids.back(), {view, secondHost(w)}, 2), 1u);
        EXPECT_EQ(viewState(w, view), before);
        EXPECT_EQ(requestsOf(w, "ExposePaths", "LUNames", view), 0u);
        EXPECT_EQ(requestsOf(w, "ModifySettingsDefineState"), 0u);
        EXPECT_EQ(w.count("NETAPP_PiTView"), views);
        EXPECT_EQ(field(w.uid(ids.back()), 7), view);
    }
}

// PiT-group mode: the PiT holds a view the copy does not record (its recorded view is gone, or it
// records none), mapped by a second host, or by this host. Mapping reuses only the recorded view or one
// a read shows mapped to no host: another view is never renamed, opened or mapped here, and no view is
// attached beside it. The recorded view is reused before any other, also when an unrecorded view mapped
// to no host is listed before it; that view is left as it is.
TEST(OpsMappings, MappingReusesOnlyTheRecordedViewOrOneMappedToNoHost) {
    enum Record { Gone, None, Kept };
    enum Whose { SecondHost, ThisHost, NoHost };
    struct Case {
        const char* what;
        Record record;
        Whose mappedTo;    // whom the view the copy does not record is mapped to; NoHost: listed first
        bool unmappedToo;  // a further view of the PiT, mapped to no host
        int status;
    } cases[] = {
        {"recorded view gone", Gone, SecondHost, false, 10},
        {"no view recorded", None, SecondHost, false, 10},
        {"no view recorded, the view mapped to this host", None, ThisHost, false, 14},
        {"no view recorded, a view mapped to no host too", None, SecondHost, true, 12},
        {"recorded view kept", Kept, SecondHost, false, 12},
        {"recorded view kept, an unmapped view listed before it", Kept, NoHost, false, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1]}, "default", c.record == Kept ? SNAP_FLAG_KEEP_PIT_VIEW : 0);
        if (c.record == None) {
            ASSERT_TRUE(w.snapped());
        } else {
            ASSERT_TRUE(w.mapped());
            ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
        }
        const std::string recorded = field(w.uid(ids[0]), 7);
        ASSERT_EQ(w.count("NETAPP_PiTView"), c.record == Kept ? 1u : 0u);
        const std::string other = attachView(w, field(w.uid(ids[0]), 9));
        if (c.mappedTo == ThisHost) {
            ASSERT_EQ(w.mapToHost(other, thisHost(w)), 0u);
        }
        if (c.mappedTo == SecondHost) takenByAnotherHost(w, other);
        if (c.mappedTo == NoHost) {
            // The PiT lists the other view first.
            kxcim::CIMObjectPath path;
            withView(w, other, [&](kxsim::Repository&, const kxcim::CIMInstance& i) { path = i.getPath(); });
            w.sim().withRepository([&](kxsim::Repository& r) {
                for (const kxcim::CIMInstance* link : r.referencesTo(w.nameSpace(), path, "NETAPP_ViewBasedOnPiT", ""))
                    r.moveTo(w.nameSpace(), link->getPath(), 0);
            });
        }
        const std::string spare = c.unmappedToo ? attachView(w, field(w.uid(ids[0]), 9)) : std::string();
        const ViewState before = viewState(w, other);
        const std::size_t views = w.count("NETAPP_PiTView");
        w.sim().clearRequests();
        w.run(kxso_mapSnaps, "map");
        EXPECT_EQ(w.statuses(), std::vector<int>{c.status});
        EXPECT_EQ(viewState(w, other), before);
        EXPECT_EQ(requestsOf(w, "ExposePaths", "LUNames", other), 0u);
        EXPECT_EQ(requestsOf(w, "ModifySettingsDefineState"), 0u);
        EXPECT_EQ(w.count("NETAPP_PiTView"), views);
        const auto row = w.cat().devices("default")[0];
        if (c.status != 12) {
            EXPECT_EQ(row.errorCode, 60551);
            EXPECT_EQ(w.logCountWith(ids[0], {other, c.mappedTo == ThisHost ? thisHost(w) : secondHost(w)}, 2), 1u);
        } else {
            EXPECT_EQ(row.errorCode, 0) << row.errorText;
            EXPECT_EQ(field(w.uid(ids[0]), 7), c.unmappedToo ? spare : recorded);
        }
    }
}

// This host's array host also serves another machine's port, and maps a view of the copy's PiT that
// the copy does not record. Mapping leaves that view as it is (10, 60551), and its refusal names the
// array host as this host's, with the initiator this host does not have, not as another host.
TEST(OpsMappings, RefusalNamesThisHostsOwnArrayHost) {
    const std::string otherMachine = "10000090FA1C2DEE";
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1]});
    ASSERT_TRUE(w.snapped());
    const std::string other = attachView(w, field(w.uid(ids[0]), 9));
    ASSERT_EQ(w.addToHost(w.fixture().hostNames[0], otherMachine), 0u);
    ASSERT_EQ(w.mapToHost(other, thisHost(w)), 0u);
    const ViewState before = viewState(w, other);
    EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 1);
    EXPECT_EQ(w.statuses(), std::vector<int>{10});
    EXPECT_EQ(viewState(w, other), before);
    const auto row = w.cat().devices("default")[0];
    EXPECT_EQ(row.errorCode, 60551);
    for (const std::string& part : {"this host's array host " + w.fixture().hostNames[0] + " [",
                                    "initiators this host does not have: " + otherMachine, other})
        EXPECT_NE(row.errorText.find(part), std::string::npos) << row.errorText;
    EXPECT_EQ(row.errorText.find("another host"), std::string::npos) << row.errorText;
}

// Whom a view is mapped to cannot be read (every read of its mappings fails): mapping writes nothing on
// it (no name, no access, no mapping) and attaches no view beside it; the device ends 11 with the read's
// error. A kept view the copy records (the check cannot tell either; group mode: the member views), and
// a view the copy does not record found on its PiT.
TEST(OpsMappings, MappingWritesNothingOnAViewWhoseMappingsCannotBeRead) {
    struct Case {
        const char* what;
        const Mode* mode;
        bool recorded;
    } cases[] = {{"kept view", &kModes[0], true}, {"kept group view", &kModes[1], true},
                 {"view found on the PiT", &kModes[0], false}};
    for (const Case& c : cases) {
        for (const ReadFault& f : kReadFaults) {
            SCOPED_TRACE(std::string(c.what) + ", " + f.what);
            OpsWorld w;
            auto ids = modeJob(w, *c.mode, "default", SNAP_FLAG_KEEP_PIT_VIEW);
            std::vector<std::string> views;
            if (c.recorded) {
                ASSERT_TRUE(w.mapped());
                ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
                for (auto id : ids) views.push_back(field(w.uid(id), 7));
            } else {
                ASSERT_TRUE(w.snapped());
                views.push_back(attachView(w, field(w.uid(ids[0]), 9)));
            }
            std::vector<ViewState> before;
            for (const std::string& v : views) before.push_back(viewState(w, v));
            const std::size_t count = w.count("NETAPP_PiTView");
            w.sim().clearRequests();
            w.sim().inject(faultOf(f, "AssociatorNames", "AssocClass", "CIM_ProtocolControllerForUnit", -1));
            EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 1);
            EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 11));
            for (const auto& d : w.cat().devices("default")) EXPECT_NE(d.errorCode, 0) << d.pos;
            for (std::size_t k = 0; k < views.size(); ++k) {
                EXPECT_EQ(viewState(w, views[k]), before[k]) << k;
                EXPECT_EQ(w.logCountWith(ids[k], {"Whom PiT view", views[k], "could not be read"}, 2), 1u) << k;
            }
            EXPECT_EQ(requestsOf(w, "ModifyInstance"), 0u);
            EXPECT_EQ(requestsOf(w, "ExposePaths"), 0u);
            EXPECT_EQ(requestsOf(w, "ModifySettingsDefineState"), 0u);
            EXPECT_EQ(w.count("NETAPP_PiTView"), count);
        }
    }
}

// A device whose mapping fails carries a host error that says why: a view attach answered with a code
// the error table has no row for (60541 naming the answer), with a code that has a row (the row's host
// number and text; a row without a host number keeps the code's own), or the host refusing to store
// the copy's identifier after the view was attached (the view is taken back).
TEST(OpsMappings, FailedMappingSaysWhy) {
    struct Case {
        const char* what;
        kxcim::Uint32 attachAnswer;  // 0: the attach succeeds
        bool refuseIdentifier;
        int errorCode;
        std::vector<std::string> text;  // parts of the device's error text
    } cases[] = {
        {"attach answers 4097", 4097, false, 60541, {"PiT view", "ModifySettingsDefineState", "answered 4097"}},
        {"attach answers 2", 2, false, 60541, {"PiT view", "ModifySettingsDefineState", "answered 2"}},
        {"attach answers 4 (a row without host number)", 4, false, 4, {"SMIS method failed"}},
        {"attach answers 640003 (a row with a host number)", 640003, false, 60542,
         {"Volume not found in SMIS provider"}},
        {"identifier refused", 0, true, 60541, {"is not mapped", "refused to store the copy's unique identifier"}},
    };
    for (const Mode& m : kModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.what) + ", " + c.what);
            OpsWorld w;
            auto ids = modeJob(w, m);
            ASSERT_TRUE(w.snapped());
            const std::vector<std::string> mapped = w.mappedVolumes();
            if (c.attachAnswer != 0) w.answerMethod("ModifySettingsDefineState", c.attachAnswer);
            OpsWorld::Refusals refusals;
            if (c.refuseIdentifier) refusals.refuseMetadataIds = {1};
            EXPECT_EQ(w.runWith(kxso_mapSnaps, refusals), 1);
            for (const auto& d : w.cat().devices("default")) {
                SCOPED_TRACE(d.pos);
                EXPECT_EQ(d.status, 14);
                EXPECT_EQ(d.errorCode, c.errorCode);
                for (const std::string& part : c.text)
                    EXPECT_NE(d.errorText.find(part), std::string::npos) << d.errorText;
            }
            EXPECT_EQ(w.mappedVolumes(), mapped);
            // (A group view stays for the batch's other devices.)
            if (!m.group) {
                EXPECT_EQ(w.count("NETAPP_PiTView"), 0u);
            }
        }
    }
}

}  // namespace

namespace {

using opstest::reportsOf;

// A method answered 4096 whose job the provider no longer finds is unread, never done; what the array
// shows after it settles the device. An attach after which the PiT shows no new view fails the device
// with the attach's outcome named (60541, the job no longer found). Each failed device carries one
// report, and nothing is left mapped or attached.
TEST(OpsMappings, MethodWhoseJobIsNoLongerFoundIsSettledByWhatTheArrayShows) {
    kxsim::JobScript vanishes;
    vanishes.end = kxsim::JobEnd::VanishInsteadOfFinal;
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.what);
        {
            SCOPED_TRACE("attach");
            OpsWorld w;
            auto ids = modeJob(w, m);
            ASSERT_TRUE(w.snapped());
            const std::vector<std::string> mapped = w.mappedVolumes();
            w.answerWithJob("ModifySettingsDefineState", vanishes, false);
            EXPECT_EQ(w.run(kxso_mapSnaps, "mapSnaps"), 1);
            for (const auto& d : w.cat().devices("default")) {
                SCOPED_TRACE(d.pos);
                EXPECT_EQ(d.status, 14);
                EXPECT_EQ(d.errorCode, 60541);
                EXPECT_NE(d.errorText.find("could not be read (its job was no longer found), and no "),
                          std::string::npos)
                    << d.errorText;
                EXPECT_EQ(reportsOf(w, d.id).size(), 1u);
            }
            EXPECT_EQ(w.mappedVolumes(), mapped);
            EXPECT_EQ(w.count("NETAPP_PiTView"), 0u);
        }
    }
}

// An ExposePaths answered 4096 whose job's end no read shows (the provider no longer finds it, or it
// still runs when the tries end) is unread and settled by a read of the copy's mappings: not mapped here,
// the device keeps the status it had before (14) with 60541 naming ExposePaths and its job; mapped, the
// copy is mapped
// (12), or without a host device 9 with 60509; a read that fails leaves the mapping unknown (11). So is
// one answered done (0, or a job that completes) whose host device never shows. The batch's other copy
// is mapped.
TEST(OpsMappings, ExposeWhoseJobIsNoLongerFoundFollowsWhatTheArrayShows) {
    kxsim::JobScript completes;
    kxsim::JobScript vanishes;
    vanishes.end = kxsim::JobEnd::VanishInsteadOfFinal;
    kxsim::JobScript running;
    running.neverEnds = true;
    struct Case {
        const char* what;
        const kxsim::JobScript* job;  // null: answered 0
        bool carriedOut;
        bool hostDeviceShows;
        bool readFails;  // the first read after the job's last read fails
        int status;
        int error;
        const char* text;  // part of the device's error text
    } cases[] = {
        {"not carried out", &vanishes, false, true, false, 14, 60541,
         "ExposePaths (answered 4096; its job was no longer found [job "},
        {"still running, not carried out", &running, false, true, false, 14, 60541,
         "ExposePaths (answered 4096; its job still ran when the tries were used up [job "},
        {"carried out", &vanishes, true, true, false, 12, 0, ""},
        {"carried out, no host device", &vanishes, true, false, false, 9, 60509, "did not appear on this host"},
        {"the read after it fails", &vanishes, false, true, true, 11, 60541,
         "is mapped to the host after its ExposePaths"},
        {"answered 0, not carried out", nullptr, false, true, false, 14, 60541,
         "ExposePaths was answered as done and no host device of it appeared"},
        {"job completes, not carried out", &completes, false, true, false, 14, 60541,
         "ExposePaths was answered as done and no host device of it appeared"},
    };
    for (const Mode& m : kModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.what) + ", " + c.what);
            // A kept view, so that its volume is known before the map.
            const auto start = [&](OpsWorld& w) {
                auto ids = m.group ? modeJob(w, m, "default", SNAP_FLAG_KEEP_PIT_VIEW)
                                   : w.addSources({w.volumes()[0], w.volumes()[1]}, "default", SNAP_FLAG_KEEP_PIT_VIEW);
                EXPECT_TRUE(w.mapped());
                EXPECT_EQ(w.run(kxso_unmapSnaps, "unmapSnaps"), 0);
                if (c.job != nullptr) {
                    w.answerWithJob("ExposePaths", *c.job, c.carriedOut, 1, "NETAPP_ControllerConfigurationService");
                } else {
                    kxsim::Fault done;
                    done.kind = kxsim::FaultKind::MethodAnswer;
                    done.method = "ExposePaths";
                    done.returnValue = kxcim::CIMValue(kxcim::Uint32(0));
                    w.sim().inject(done);
                }
                return ids;
            };
            kxsim::Fault readFault;
            if (c.readFails) readFault = opstest::faultAfterLastJobRead(start, kxso_mapSnaps, "mapSnaps");
            OpsWorld w;
            auto ids = start(w);
            const std::string view = field(w.uid(ids[0]), 7);
            if (!c.hostDeviceShows) w.setDeviceQuirk(view, "fail", "c8");
            w.sim().clearRequests();
            if (c.readFails) w.sim().inject(readFault);
            w.run(kxso_mapSnaps, "mapSnaps");
            const auto rows = w.cat().devices("default");
            ASSERT_EQ(rows.size(), 2u);
            EXPECT_EQ(rows[0].status, c.status);
            EXPECT_EQ(rows[0].errorCode, c.error) << rows[0].errorText;
            EXPECT_NE(rows[0].errorText.find(c.text), std::string::npos) << rows[0].errorText;
            EXPECT_EQ(reportsOf(w, rows[0].id).size(), c.error != 0 ? 1u : 0u);
            EXPECT_EQ(contains(w.mappedVolumes(), view), c.carriedOut);
            if (!c.readFails) {
                EXPECT_EQ(rows[1].status, 12);
                EXPECT_EQ(rows[1].errorCode, 0) << rows[1].errorText;
            }
        }
    }
}

// The attach (ModifySettingsDefineState, Operation 5) carried out and answered 0 naming nothing.
void attachNamesNothing(OpsWorld& w) {
    w.sim().withRepository([&](kxsim::Repository& r) {
        const kxsim::MethodHandler* found =
            r.findMethodHandler(w.nameSpace(), "NETAPP_ReplicationService", "ModifySettingsDefineState");
        ASSERT_NE(found, nullptr);
        r.setMethodHandler("NETAPP_ReplicationService", "ModifySettingsDefineState",
                           [own = *found](kxsim::Repository& repo, const kxsim::MethodCall& call) {
                               kxsim::MethodResult done = own(repo, call);
                               done.out.clear();
                               return done;
                           });
    });
}

// An attach carried out whose answer names no view (0 naming nothing, or its job no longer found), and
// whose look at the PiT's views after it fails: the view it made cannot be told, so nothing is renamed,
// opened, mapped or taken back; the device fails 60558 with a line saying a view may be left (group mode:
// the batch's other device carries that error). The view stays, and the next mapping maps it: no second
// view.
TEST(OpsMappings, AttachThatNamedNoViewAndWhoseLookFailsLeavesTheView) {
    kxsim::JobScript vanishes;
    vanishes.end = kxsim::JobEnd::VanishInsteadOfFinal;
    const auto isLook = [](const kxsim::RecordedRequest& r) {
        const kxsim::RecordedParam* p = r.param("AssocClass");
        return r.operation == "AssociatorNames" && p != nullptr && p->text == "NETAPP_ViewBasedOnPiT";
    };
    for (const Mode& m : kModes) {
        for (bool jobGone : {false, true}) {
            SCOPED_TRACE(std::string(m.what) + (jobGone ? ", job no longer found" : ", 0 naming nothing"));
            const char* viewClass = m.group ? "NETAPP_ConsistencyGroupPiTView" : "NETAPP_PiTView";
            const auto answer = [&](OpsWorld& w) {
                if (jobGone)
                    w.answerWithJob("ModifySettingsDefineState", vanishes, true, 1);
                else
                    attachNamesNothing(w);
            };
            // Which look at the PiT's views follows the attach, from a run without the fault.
            unsigned lookAfterAttach = 0;
            {
                OpsWorld w;
                modeJob(w, m);
                ASSERT_TRUE(w.snapped());
                answer(w);
                w.sim().clearRequests();
                w.run(kxso_mapSnaps, "mapSnaps");
                bool attached = false;
                for (const auto& r : w.sim().requests()) {
                    if (r.operation == "ModifySettingsDefineState") attached = true;
                    if (!isLook(r)) continue;
                    ++lookAfterAttach;
                    if (attached) break;
                }
                ASSERT_TRUE(attached);
            }
            OpsWorld w;
            auto ids = modeJob(w, m);
            ASSERT_TRUE(w.snapped());
            answer(w);
            kxsim::Fault lost = faultOf(kReadFaults[0], "AssociatorNames", "AssocClass", "NETAPP_ViewBasedOnPiT");
            lost.callNumber = lookAfterAttach;
            const std::size_t fault = w.sim().inject(lost);
            const std::vector<std::string> mapped = w.mappedVolumes();
            w.sim().clearRequests();
            EXPECT_EQ(w.run(kxso_mapSnaps, "mapSnaps"), 1);
            EXPECT_EQ(w.sim().faultHits(fault), 1u);
            for (const auto& d : w.cat().devices("default")) {
                SCOPED_TRACE(d.pos);
                EXPECT_EQ(d.status, 14);
                EXPECT_EQ(d.errorCode, 60558);
                EXPECT_NE(d.errorText.find("could not read back"), std::string::npos) << d.errorText;
                EXPECT_EQ(reportsOf(w, d.id).size(), 1u);
            }
            EXPECT_EQ(w.logCountWith(ids[0], {"may have been given", "could not read back"}, 2), 1u);
            EXPECT_EQ(requestsOf(w, "ModifyInstance"), 0u);
            EXPECT_EQ(requestsOf(w, "ExposePaths"), 0u);
            EXPECT_EQ(requestsOf(w, "ModifyReplicaSynchronization"), 0u);
            EXPECT_EQ(w.mappedVolumes(), mapped);
            EXPECT_EQ(w.count(viewClass), 1u);

            w.sim().clearFaults();
            EXPECT_EQ(w.run(kxso_mapSnaps, "mapSnaps"), 0);
            EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 12));
            EXPECT_EQ(w.count(viewClass), 1u);
        }
    }
}

// Another host acts on the copy's PiT while the answer of the copy's attach is on its way: it attaches
// and maps a view of its own, or it maps the view the attach made. A view the answer names is the
// attach's own and is mapped here only when a read shows it mapped to no host (group mode: the device's
// member view). An answer of 0 that names none leaves the one view new since the listing before the
// attach, taken only when mapped to no host (group mode: every member view of the one new group view):
// two new views, or a new one mapped, and nothing is renamed, opened, mapped or taken back; the device
// fails 60558 and each new view is named at error level as possibly this call's and left, with whom it is
// mapped to (group mode: the batch's other device carries that error and maps nothing either). An attach
// whose answer is lost, or whose job the provider no longer finds, made nothing that is provably its own:
// the views new since the listing are named and left alike, none is taken back, and the device fails
// 60558.
TEST(OpsMappings, AttachTakesOnlyAViewProvablyItsOwnAndMappedToNoHost) {
    kxsim::JobScript vanishes;
    vanishes.end = kxsim::JobEnd::VanishInsteadOfFinal;
    const char* const left = "may have been made by this call and is left on the array";
    enum Answer { NamesTheView, NamesNothing, JobVanished, Lost };
    enum Actor { Nobody, OwnViewBeside, MapsTheNewView };
    struct Case {
        const char* what;
        Answer answer;
        Actor actor;
        int status;
        int error;
        std::size_t views;      // views (group views) of the PiT after the call
        std::size_t leftLines;  // lines naming a view as possibly this call's and left
        bool takenBack = false;  // the attach's view is detached again
        bool pitOnly = false;
    } cases[] = {
        {"view named, another host's view beside it", NamesTheView, OwnViewBeside, 12, 0, 2, 0},
        {"view named, another host maps it", NamesTheView, MapsTheNewView, 10, 60551, 1, 0},
        {"0 naming nothing", NamesNothing, Nobody, 12, 0, 1, 0},
        {"0 naming nothing, another host's view beside it", NamesNothing, OwnViewBeside, 14, 60558, 2, 2},
        {"0 naming nothing, another host maps the new view", NamesNothing, MapsTheNewView, 14, 60558, 1, 1},
        // A job no longer found leaves the attach unread: nothing is the call's, as after a lost answer.
        {"job vanished", JobVanished, Nobody, 14, 60558, 1, 1},
        {"job vanished, another host's view beside it", JobVanished, OwnViewBeside, 14, 60558, 2, 2},
        {"job vanished, another host maps the new view", JobVanished, MapsTheNewView, 14, 60558, 1, 1},
        // Nothing is the call's after a lost answer: each new view is named and left.
        {"answer lost", Lost, Nobody, 14, 60558, 1, 1},
        {"answer lost, another host's view beside it", Lost, OwnViewBeside, 14, 60558, 2, 2},
        {"answer lost, another host maps the new view", Lost, MapsTheNewView, 14, 60558, 1, 1},
    };
    for (const Mode& m : kModes) {
        const char* viewClass = m.group ? "NETAPP_ConsistencyGroupPiTView" : "NETAPP_PiTView";
        for (const Case& c : cases) {
            if (m.group && c.pitOnly) continue;
            SCOPED_TRACE(std::string(m.what) + ", " + c.what);
            OpsWorld w;
            auto ids = modeJob(w, m);
            ASSERT_TRUE(w.snapped());
            const std::string pitName = field(w.uid(ids[0]), 9);
            if (c.answer == JobVanished) w.answerWithJob("ModifySettingsDefineState", vanishes, true, 1);
            if (c.answer == NamesNothing) attachNamesNothing(w);
            std::vector<std::string> others;  // what the other host mapped
            kxsim::Fault f;
            f.kind = c.answer == Lost ? kxsim::FaultKind::ResetMidResponse : kxsim::FaultKind::Stall;
            f.method = "ModifySettingsDefineState";
            f.meanwhile = [&](kxsim::Repository& r, const std::string& ns) {
                const kxcim::CIMObjectPath pit = kxsim::aspects::findPiTByName(r, ns, pitName);
                if (c.actor == OwnViewBeside) others = opstest::actor::attachAndMap(r, ns, pit, secondHost(w));
                if (c.actor != MapsTheNewView) return;
                for (const kxcim::CIMObjectPath& v : kxsim::settings::viewsOf(r, ns, pit)) {
                    std::vector<kxcim::CIMObjectPath> volumes{v};
                    if (m.group) volumes = kxsim::eseries::memberViews(r, ns, v);
                    for (const kxcim::CIMObjectPath& volume : volumes) {
                        others.push_back(kxsim::keyOf(volume, "DeviceID"));
                        ASSERT_EQ(opstest::actor::expose(r, ns, others.back(), secondHost(w)), 0u);
                    }
                }
            };
            const std::size_t fault = w.sim().inject(f);
            w.sim().clearRequests();
            const int rc = w.run(kxso_mapSnaps, "map");
            ASSERT_EQ(w.sim().faultHits(fault), 1u);
            EXPECT_EQ(rc, c.status == 12 ? 0 : 1);
            EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), c.status));
            EXPECT_EQ(w.count(viewClass), c.views);
            const std::vector<std::string> mapped = w.mappedVolumes();
            for (const std::string& v : others) EXPECT_TRUE(contains(mapped, v)) << v;
            if (c.actor == OwnViewBeside) {
                const std::vector<std::string> names = w.names("NETAPP_PiTView");
                for (const std::string& v : others) EXPECT_TRUE(contains(names, "backup-host-02-" + v.substr(24))) << v;
            }
            const auto rows = w.cat().devices("default");
            for (const auto& d : rows) {
                SCOPED_TRACE(d.pos);
                EXPECT_EQ(d.errorCode, c.error) << d.errorText;
                if (c.status == 12) {
                    EXPECT_TRUE(contains(mapped, field(w.uid(d.id), 7)));
                    EXPECT_FALSE(contains(others, field(w.uid(d.id), 7)));
                    continue;
                }
                EXPECT_EQ(reportsOf(w, d.id).size(), 1u);
                if (c.error == 60558) {
                    EXPECT_EQ(d.errorText, rows[0].errorText);
                }
            }
            EXPECT_EQ(w.logCount(ids[0], left, 2), c.leftLines);
            // Each line says whom the view is mapped to: another host's is said to be in use there.
            if (c.leftLines > 0 && c.actor == MapsTheNewView) {
                EXPECT_EQ(w.logCountWith(ids[0], {left, "another host", "may be using it"}, 2), c.leftLines);
            }
            if (c.leftLines > 0 && c.actor == Nobody) {
                EXPECT_EQ(w.logCountWith(ids[0], {left, "mapped to no host"}, 2), c.leftLines);
            }
            if (!m.group && c.answer != NamesTheView && c.actor == OwnViewBeside) {
                EXPECT_EQ(w.logCountWith(ids[0], {others[0], left}, 2), 1u);
            }
            if (c.status == 12) continue;
            // Nothing is renamed, opened or mapped, and only a view provably the attach's is taken back.
            EXPECT_EQ(requestsOf(w, "ModifyInstance"), 0u);
            EXPECT_EQ(requestsOf(w, "ExposePaths"), 0u);
            EXPECT_EQ(requestsOf(w, "ModifyReplicaSynchronization"), c.takenBack ? 1u : 0u);
        }
    }
}

// An attach the provider refused (an answer other than 0 and 4096, or a CIM error) made nothing: a view
// another host attached to the PiT meanwhile, mapped to no host, is not this call's and is neither
// taken back nor written; the device carries the refusal.
TEST(OpsMappings, RefusedAttachTakesNothingBack) {
    struct Case {
        const char* what;
        kxsim::FaultKind kind;
        int error;
    } cases[] = {{"answered 4", kxsim::FaultKind::MethodAnswer, 4},
                 {"CIM error", kxsim::FaultKind::CimError, 60541}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_TRUE(w.snapped());
        const std::string pitName = field(w.uid(ids[0]), 9);
        std::string other;
        kxsim::Fault f;
        f.kind = c.kind;
        f.method = "ModifySettingsDefineState";
        f.returnValue = kxcim::CIMValue(kxcim::Uint32(4));
        f.meanwhile = [&](kxsim::Repository& r, const std::string& ns) {
            other = kxsim::keyOf(kxsim::settings::addPiTView(r, ns, kxsim::aspects::findPiTByName(r, ns, pitName)),
                                 "DeviceID");
        };
        w.sim().inject(f);
        w.sim().clearRequests();
        EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{14});
        ASSERT_FALSE(other.empty());
        EXPECT_EQ(w.names("NETAPP_PiTView", "DeviceID"), std::vector<std::string>{other});
        EXPECT_EQ(requestsOf(w, "ModifyReplicaSynchronization"), 0u);
        EXPECT_EQ(requestsOf(w, "ModifyInstance"), 0u);
        EXPECT_EQ(requestsOf(w, "ExposePaths"), 0u);
        const auto row = w.cat().devices("default")[0];
        EXPECT_EQ(row.errorCode, c.error) << row.errorText;
        EXPECT_EQ(reportsOf(w, ids[0]).size(), 1u);
    }
}

// A copy the mapping check cannot find stops the batch (its kept view detached behind the host's back,
// the first look at it lost): the device the stop left unmapped carries the stopping device's error,
// led by "Not attempted" and the stopping device's position in the call.
TEST(OpsMappings, StoppedMappingPassesItsErrorOn) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[0], w.volumes()[1]}, "default", SNAP_FLAG_KEEP_PIT_VIEW);
    ASSERT_TRUE(w.mapped());
    ASSERT_EQ(w.run(kxso_unmapSnaps, "unmapSnaps"), 0);
    const std::string view = field(w.uid(ids[0]), 7);
    w.sim().withRepository([&](kxsim::Repository& r) {
        for (const kxcim::CIMInstance* i : r.instancesOf(w.nameSpace(), "CIM_StorageVolume")) {
            kxcim::String id;
            if (i->getProperty(i->findProperty("DeviceID")).getValue().get(id), id.str() != view) continue;
            kxsim::settings::detachView(r, w.nameSpace(), i->getPath());
            break;
        }
    });
    kxsim::Fault lost = faultOf(kReadFaults[0], "EnumerateInstances");
    lost.className = "CIM_StorageVolume";
    w.sim().inject(lost);
    EXPECT_EQ(w.run(kxso_mapSnaps, "mapSnaps"), 1);
    const auto rows = w.cat().devices("default");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].status, 0);
    EXPECT_EQ(rows[0].errorCode, 60558);
    EXPECT_EQ(rows[1].status, 14);
    EXPECT_EQ(rows[1].errorCode, rows[0].errorCode);
    EXPECT_EQ(rows[1].errorText, opstest::notAttempted(1, rows[0].errorText));
    EXPECT_EQ(reportsOf(w, rows[1].id).size(), 1u);
}

}  // namespace

namespace {

// Which of this host's views a copy is exposed through decides what the provider is asked: without one it
// is asked to make a view of its own for the host's ports. A discovery that found none because its reads
// failed (the array's hardware ids cannot be read: the login refused, which a lookup answers empty for, a
// provider's CIM error, an answer lost) is no "none": nothing is exposed, and the device's one error says
// which read failed and why (the refused login as itself; otherwise 60541 with the provider's or the
// transport's words), in both modes; its status stays the mapping check's. Once the reads answer, the next
// map exposes the copy through the host's view (through the view the copy recorded, no second one), and
// unmap and delete end it.
TEST(OpsMappings, ExposureWhoseViewDiscoveryFailsIsNotSent) {
    const struct {
        const char* what;
        kxsim::FaultKind kind;
        int error;
        const char* says;  // what the device's error holds besides the read
    } kinds[] = {{"401", kxsim::FaultKind::HttpStatus, 60555, "401"},
                 {"CIM error", kxsim::FaultKind::CimError, 60541, "CIM_ERR_FAILED: the hardware ids are busy"},
                 {"reset mid-answer", kxsim::FaultKind::ResetMidResponse, 60541, "Connection"}};
    for (const Mode& m : kModes) {
        for (const auto& k : kinds) {
            SCOPED_TRACE(std::string(m.what) + ", " + k.what);
            OpsWorld w;
            auto ids = modeJob(w, m);
            ASSERT_TRUE(w.snapped());
            const auto mappedBefore = w.mappedVolumes();
            kxsim::Fault f;
            f.kind = k.kind;
            f.httpStatus = 401;
            f.description = "the hardware ids are busy";
            f.operation = "EnumerateInstances";
            f.className = "CIM_StorageHardwareID";
            f.times = -1;
            w.sim().inject(f);
            w.sim().clearRequests();
            EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 1);
            EXPECT_EQ(requestsOf(w, "ExposePaths"), 0u);
            EXPECT_EQ(w.mappedVolumes(), mappedBefore);
            for (auto id : ids) {
                const kxhost::DeviceRow dev = *w.cat().device(id);
                EXPECT_EQ(dev.status, 14);
                const std::vector<opstest::Report> reports = opstest::reportsOf(w, id);
                ASSERT_EQ(reports.size(), 1u);
                EXPECT_EQ(reports[0].first, k.error) << reports[0].second;
                if (k.error == 60555) continue;
                for (const char* part : {"ExposePaths was not sent", "the host's views for the ports could not be read",
                                         k.says})
                    EXPECT_NE(reports[0].second.find(part), std::string::npos) << part << " in " << reports[0].second;
            }
            const std::size_t views = w.count("NETAPP_PiTView");
            w.sim().clearFaults();
            EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 0);
            EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 12));
            EXPECT_EQ(w.count("NETAPP_PiTView"), views);
            EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
            EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
            EXPECT_EQ(w.count("NETAPP_PiTView"), 0u);
            EXPECT_EQ(w.count(m.pitClass), 0u);
            EXPECT_EQ(w.mappedVolumes(), mappedBefore);
        }
    }
}


// A view the map attached (group mode: a group view, with a member view for each device) ends recorded,
// taken back, or named 60558 on the devices of its PiT where it cannot be: the host refuses every
// device's identifier (taken back); the take-back is refused too; the provider is unreachable from the
// read of the group view after the attach on; the attach's job makes its view and ends failed, and the
// look after it fails. A later device alone refused leaves the group view recorded through the first
// device's member view. Afterwards the job maps, unmaps and deletes again, leaving no view.
TEST(OpsMappings, ViewTheMapAttachedEndsRecordedTakenBackOrNamed) {
    struct Row {
        const char* what;
        bool group;
        std::function<void(OpsWorld&, OpsWorld::Refusals&, const Mode&)> arm;
        std::size_t viewsLeft;    // views (group mode: group views) on the array after the map
        std::vector<int> errors;  // each device's one host error (0: none)
    };
    // The look after a failed attach job: the first listing of the PiT's (group PiT's) views after the
    // attach, counted in a healthy map of the same state.
    const auto failedJobAndLook = [](OpsWorld& w, OpsWorld::Refusals&, const Mode& m) {
        const auto saved = w.save();
        w.sim().reset();
        EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 0);
        unsigned before = 0;
        for (const kxsim::RecordedRequest& r : w.sim().requests()) {
            if (r.operation == "ModifySettingsDefineState") break;
            before += r.operation == "EnumerateInstances" && r.className == m.pitClass ? 1 : 0;
        }
        w.restore(*saved);
        w.sim().reset();
        kxsim::JobScript script;
        script.states = {4};
        script.finalState = 10;
        script.errorDescription = "The operation failed";
        w.answerWithJob("ModifySettingsDefineState", script, true, 1);
        kxsim::Fault look;
        look.kind = kxsim::FaultKind::CimError;
        look.cimCode = kxcim::CIM_ERR_NOT_FOUND;
        look.operation = "EnumerateInstances";
        look.className = m.pitClass;
        look.callNumber = before + 1;
        w.sim().inject(look);
    };
    const Row rows[] = {
        {"every device refused", true,
         [](OpsWorld&, OpsWorld::Refusals& r, const Mode&) { r.devices[0].setMetadataIds = r.devices[1].setMetadataIds = {1}; },
         0, {60541, 60541}},
        {"every device refused, take-back refused", true,
         [](OpsWorld& w, OpsWorld::Refusals& r, const Mode&) {
             r.devices[0].setMetadataIds = r.devices[1].setMetadataIds = {1};
             w.answerMethod("ModifyReplicaSynchronization", 4);
         },
         1, {60558, 60558}},
        {"later device refused", true,
         [](OpsWorld&, OpsWorld::Refusals& r, const Mode&) { r.devices[1].setMetadataIds = {1}; }, 1, {0, 60541}},
        {"provider unreachable from the read after the attach", true,
         [](OpsWorld& w, OpsWorld::Refusals&, const Mode&) {
             kxsim::Fault down;
             down.kind = kxsim::FaultKind::Reset;
             down.operation = "GetInstance";
             down.className = "NETAPP_ConsistencyGroupPiTView";
             down.outage = true;
             w.sim().inject(down);
         },
         1, {60558, 60558}},
        {"group attach job ends failed, its look fails", true, failedJobAndLook, 1, {60558, 60558}},
        {"attach job ends failed, its look fails", false, failedJobAndLook, 1, {60558}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Mode& m = kModes[row.group ? 1 : 0];
        OpsWorld w;
        const auto ids = modeJob(w, m);
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        ASSERT_EQ(w.run(kxso_snapDevices, "snap"), 0);
        OpsWorld::Refusals r;
        row.arm(w, r, m);
        w.runWith(kxso_mapSnaps, r);
        w.endOutage();
        w.sim().clearFaults();
        w.clearRefusals();
        EXPECT_EQ(w.count(row.group ? "NETAPP_ConsistencyGroupPiTView" : "NETAPP_PiTView"), row.viewsLeft);
        for (std::size_t k = 0; k < ids.size(); ++k) {
            const std::vector<opstest::Report> reports = opstest::reportsOf(w, ids[k]);
            EXPECT_EQ(w.cat().device(ids[k])->status, row.errors[k] == 0 ? 12 : 14) << k;
            if (row.errors[k] == 0) {
                EXPECT_TRUE(reports.empty()) << k;
                continue;
            }
            ASSERT_EQ(reports.size(), 1u) << k;
            EXPECT_EQ(reports[0].first, row.errors[k]) << k << ": " << reports[0].second;
        }

        // The job maps its copy again, through the view left where there is one, and unmaps and deletes it.
        EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 0);
        EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 12));
        EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
        EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 20));
        EXPECT_EQ(w.count("NETAPP_PiTView"), 0u);
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), 0u);
    }
}

}  // namespace
