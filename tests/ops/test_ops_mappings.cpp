// Mapping reads decide what is detached, hidden, deleted and reported: a read that fails answers
// "mapped or unknown", never "not mapped" or "another host's"; a view another host has mapped is
// never detached; the mapping check says 11 when it cannot tell.
#include "include/KXSOLsiAPI.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "ops/OpsWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

using opstest::kModes;
using opstest::Mode;
using opstest::modeJob;
using opstest::OpsWorld;

std::string field(const std::string& uid, int n) { return kxhost::identifierField(uid, n); }

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::size_t requestsOf(OpsWorld& w, const std::string& operation, const std::string& param = std::string(),
                       const std::string& text = std::string()) {
    std::size_t n = 0;
    for (const auto& r : w.sim().requests()) {
        if (r.operation != operation) continue;
        const kxsim::RecordedParam* p = param.empty() ? nullptr : r.param(param);
        if (!param.empty() && (p == nullptr || p->text.find(text) == std::string::npos)) continue;
        ++n;
    }
    return n;
}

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

std::string thisHost(OpsWorld& w) { return w.fixture().initiators[0]; }
std::string secondHost(OpsWorld& w) { return w.fixture().initiators[2]; }

// The copy's view is moved from this host to the array's second host, as that host's administrator
// would map it.
void moveToSecondHost(OpsWorld& w, const std::string& view) {
    ASSERT_EQ(w.unmapFromHost(view, thisHost(w)), 0u);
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

}  // namespace
