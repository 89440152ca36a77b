// Mapping reads decide what is detached, hidden, deleted and reported: a read that fails answers
// "mapped or unknown", never "not mapped" or "another host's"; a view another host has mapped is
// never detached; the mapping check says 11 when it cannot tell.
#include "include/KXSOLsiAPI.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "ops/OpsWorld.h"
#include "sim/SettingsStateMethods.h"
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
// and sends no roll-back.
TEST(OpsMappings, MappingCheckCannotTellOnAFailedRead) {
    struct Read {
        const char* what;
        const char* operation;
        const char* param;  // the view's id in this parameter
    } reads[] = {{"the view's controllers", "AssociatorNames", "ObjectName"},
                 {"the volume list", "EnumerateInstances", nullptr}};
    for (const Read& r : reads) {
        for (const ReadFault& f : kReadFaults) {
            SCOPED_TRACE(std::string(r.what) + ", " + f.what);
            OpsWorld w;
            auto ids = w.addSources({w.volumes()[1]});
            ASSERT_TRUE(w.mapped());
            const std::string view = field(w.uid(ids[0]), 7);
            kxsim::Fault fault = faultOf(f, r.operation, r.param ? r.param : "", r.param ? view : "", -1);
            if (r.param == nullptr) fault.className = "CIM_StorageVolume";
            w.sim().inject(fault);
            EXPECT_EQ(w.run(kxso_isMapped, "isMapped"), 1);
            EXPECT_EQ(w.statuses(), std::vector<int>{11});
            EXPECT_NE(w.cat().devices("default")[0].errorCode, 0);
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
// read's error; a copy whose existence was read carries no error, even after a refused read elsewhere.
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
        EXPECT_EQ(w.run(kxso_reconcileSnaps, "reconcile"), 0);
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
// attached beside it.
TEST(OpsMappings, MappingReusesOnlyTheRecordedViewOrOneMappedToNoHost) {
    enum Record { Gone, None, Kept };
    struct Case {
        const char* what;
        Record record;
        bool byThisHost;   // the view the copy does not record is mapped to this host, not the second
        bool unmappedToo;  // a further view of the PiT, mapped to no host
        int status;
    } cases[] = {
        {"recorded view gone", Gone, false, false, 10},
        {"no view recorded", None, false, false, 10},
        {"no view recorded, the view mapped to this host", None, true, false, 14},
        {"no view recorded, a view mapped to no host too", None, false, true, 12},
        {"recorded view kept", Kept, false, false, 12},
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
        if (c.byThisHost)
            ASSERT_EQ(w.mapToHost(other, thisHost(w)), 0u);
        else
            takenByAnotherHost(w, other);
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
            EXPECT_EQ(w.logCountWith(ids[0], {other, c.byThisHost ? thisHost(w) : secondHost(w)}, 2), 1u);
        } else {
            EXPECT_EQ(row.errorCode, 0) << row.errorText;
            EXPECT_EQ(field(w.uid(ids[0]), 7), c.unmappedToo ? spare : recorded);
        }
    }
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
// the error table has no row for (or with a row that has no host number), or the host refusing to
// store the copy's identifier after the view was attached (the view is taken back).
TEST(OpsMappings, FailedMappingSaysWhy) {
    struct Case {
        const char* what;
        kxcim::Uint32 attachAnswer;  // 0: the attach succeeds
        bool refuseIdentifier;
        std::vector<std::string> text;  // parts of the device's error text
    } cases[] = {
        {"attach answers 4097", 4097, false, {"PiT view", "ModifySettingsDefineState", "answered 4097"}},
        {"attach answers 2", 2, false, {"PiT view", "ModifySettingsDefineState", "answered 2"}},
        {"attach answers 4 (a row without host number)", 4, false, {"SMIS method failed"}},
        {"identifier refused", 0, true, {"is not mapped", "refused to store the copy's unique identifier"}},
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
                EXPECT_EQ(d.errorCode, 60541);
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

// The mapping check's read of a mapped copy's view fails: the device's report names what could not be
// read, with the number of the failure's kind (a refused login 60555, else 60541). Under a refused login
// the connection's own report comes first; the named read is still at error level in the log.
TEST(OpsMappings, FailedCheckReadIsNamed) {
    struct Read {
        const char* what;
        const char* operation;
        const char* param;  // the view's id in this parameter
        const char* className;
        const char* named;
    } reads[] = {{"the view's controllers", "AssociatorNames", "ObjectName", nullptr, "is mapped to could not be read"},
                 {"the volume list", "EnumerateInstances", nullptr, "CIM_StorageVolume", "exists could not be read"}};
    for (const Read& r : reads) {
        for (const ReadFault& f : kReadFaults) {
            SCOPED_TRACE(std::string(r.what) + ", " + f.what);
            OpsWorld w;
            auto ids = w.addSources({w.volumes()[1]});
            ASSERT_TRUE(w.mapped());
            const std::string view = field(w.uid(ids[0]), 7);
            kxsim::Fault fault = faultOf(f, r.operation, r.param ? r.param : "", r.param ? view : "", -1);
            if (r.className != nullptr) fault.className = r.className;
            w.sim().inject(fault);
            EXPECT_EQ(w.run(kxso_isMapped, "isMapped"), 1);
            EXPECT_EQ(w.statuses(), std::vector<int>{11});
            const auto row = w.cat().devices("default")[0];
            const bool login = f.http == 401;
            EXPECT_EQ(row.errorCode, login ? 60555 : 60541) << row.errorText;
            EXPECT_EQ(w.logCountWith(ids[0], {"Snapshot::IsSnapMapped", view, r.named}, 2), 1u);
            if (!login) {
                EXPECT_NE(row.errorText.find(r.named), std::string::npos) << row.errorText;
                EXPECT_NE(row.errorText.find(view), std::string::npos) << row.errorText;
            }
        }
    }
}

}  // namespace

namespace {

using opstest::reportsOf;

// A method answered 4096 whose job the provider no longer finds counts as done; what the array shows
// after it settles the device. An attach that left no view fails the device with the attach named
// (60541); an expose that mapped nothing leaves the copy counted mapped without a host device: it fails
// with 60509, the other copy of the batch is mapped. Each failed device carries one report, and nothing
// is left mapped or attached.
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
                EXPECT_NE(d.errorText.find("answered as done, yet no view of the PiT is found"), std::string::npos)
                    << d.errorText;
                EXPECT_EQ(reportsOf(w, d.id).size(), 1u);
            }
            EXPECT_EQ(w.mappedVolumes(), mapped);
            EXPECT_EQ(w.count("NETAPP_PiTView"), 0u);
        }
        {
            SCOPED_TRACE("expose");
            OpsWorld w;
            auto ids = m.group ? modeJob(w, m) : w.addSources({w.volumes()[0], w.volumes()[1]});
            ASSERT_TRUE(w.snapped());
            w.answerWithJob("ExposePaths", vanishes, false, 1, "NETAPP_ControllerConfigurationService");
            w.run(kxso_mapSnaps, "mapSnaps");
            const auto rows = w.cat().devices("default");
            ASSERT_EQ(rows.size(), 2u);
            EXPECT_EQ(rows[0].status, 9);
            EXPECT_EQ(rows[0].errorCode, 60509);
            EXPECT_NE(rows[0].errorText.find("did not appear on this host"), std::string::npos) << rows[0].errorText;
            EXPECT_EQ(reportsOf(w, rows[0].id).size(), 1u);
            EXPECT_EQ(rows[1].status, 12);
            EXPECT_EQ(rows[1].errorCode, 0);
        }
    }
}

// Group mode: an attach carried out whose answer names no view (its job no longer found) and whose
// search for the view then fails: the group PiT is looked at again, the view the attach made is found
// and mapped, and no second view is attached.
TEST(OpsMappings, GroupViewOfAnAttachThatNamedNoneIsFoundByLookingAgain) {
    kxsim::JobScript vanishes;
    vanishes.end = kxsim::JobEnd::VanishInsteadOfFinal;
    const auto isViewSearch = [](const kxsim::RecordedRequest& r) {
        const kxsim::RecordedParam* p = r.param("ResultClass");
        return r.operation == "AssociatorNames" && p != nullptr &&
               p->text.find("NETAPP_ConsistencyGroupPiTView") != std::string::npos;
    };
    // Which search of the group's views follows the attach, from a run without the fault.
    unsigned searchAfterAttach = 0;
    {
        OpsWorld w;
        modeJob(w, kModes[1]);
        ASSERT_TRUE(w.snapped());
        w.answerWithJob("ModifySettingsDefineState", vanishes, true, 1);
        ASSERT_EQ(w.run(kxso_mapSnaps, "mapSnaps"), 0);
        bool attached = false;
        for (const auto& r : w.sim().requests()) {
            if (r.operation == "ModifySettingsDefineState") attached = true;
            if (!isViewSearch(r)) continue;
            ++searchAfterAttach;
            if (attached) break;
        }
        ASSERT_TRUE(attached);
    }
    OpsWorld w;
    modeJob(w, kModes[1]);
    ASSERT_TRUE(w.snapped());
    w.answerWithJob("ModifySettingsDefineState", vanishes, true, 1);
    kxsim::Fault lost = faultOf(kReadFaults[0], "AssociatorNames", "ResultClass", "NETAPP_ConsistencyGroupPiTView");
    lost.callNumber = searchAfterAttach;
    w.sim().inject(lost);
    EXPECT_EQ(w.run(kxso_mapSnaps, "mapSnaps"), 0);
    for (const auto& d : w.cat().devices("default")) {
        SCOPED_TRACE(d.pos);
        EXPECT_EQ(d.status, 12);
        EXPECT_EQ(d.errorCode, 0) << d.errorText;
    }
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), 1u);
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
