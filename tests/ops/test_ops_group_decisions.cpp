// The devices of one consistency-group PiT in a batch are one copy, and a call decides once for the
// group PiT what each of its devices reads: its group view (the one this call attached, else the
// recorded one), that an attach left it undecided, which volumes it holds, and that a host maps it. A
// second host acting between two devices of the batch never splits the copy: one device mapping
// through our view and the next through another host's, one finding the group PiT mapped and the next
// deleting it, one failing to read the holdings and the next rolling the group back.
#include "include/KXSOLsiAPI.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "ops/OpsWorld.h"

#include "sim/AspectMethods.h"
#include "sim/MethodSupport.h"
#include "sim/SettingsStateMethods.h"
#include "sim/eseries/EseriesGroups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace opstest;

const Mode& kGroup = kModes[1];
const char* const kGroupView = "NETAPP_ConsistencyGroupPiTView";
const char* const kMemberLink = "NETAPP_ConsistencyGroupPiTMember";

std::string secondHost(OpsWorld& w) { return w.fixture().initiators[2]; }

// The group view's P_ViewBasedOnPiT link moved first, so that the provider lists it before the others.
void listFirst(kxsim::Repository& r, const std::string& ns, const kxcim::CIMObjectPath& groupView) {
    std::vector<kxcim::CIMObjectPath> links;
    for (const kxcim::CIMInstance* a : r.referencesTo(ns, groupView, "", ""))
        if (a->getClassName().getString().str().find("ViewBasedOnPiT") != std::string::npos)
            links.push_back(a->getPath());
    ASSERT_EQ(links.size(), 1u);
    ASSERT_TRUE(r.moveTo(ns, links[0], 0));
}

// The identifier with field n replaced.
std::string withField(const std::string& uid, int n, const std::string& value) {
    std::size_t start = 0;
    for (int i = 1; i < n; ++i) start = uid.find('*', start) + 1;
    const std::size_t end = uid.find('*', start);
    return uid.substr(0, start) + value + (end == std::string::npos ? std::string() : uid.substr(end));
}

std::uint64_t restoresOfGroupPiT(OpsWorld& w) {
    std::uint64_t n = 0;
    w.sim().withRepository([&](kxsim::Repository& r) {
        for (const kxcim::CIMInstance* p : r.instancesOf(w.nameSpace(), "NETAPP_ConsistencyGroupPiT"))
            n += kxsim::settings::restoresOf(r, w.nameSpace(), p->getPath());
    });
    return n;
}

// Each device failed with one host error, the first device's: the same number, and its text (the
// later devices' may say whose it is).
void oneSharedError(OpsWorld& w, const std::vector<std::int64_t>& ids, int number, const std::string& part) {
    const std::vector<Report> first = reportsOf(w, ids[0]);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].first, number) << first[0].second;
    EXPECT_NE(first[0].second.find(part), std::string::npos) << first[0].second;
    for (std::size_t k = 1; k < ids.size(); ++k) {
        const std::vector<Report> reports = reportsOf(w, ids[k]);
        ASSERT_EQ(reports.size(), 1u) << k;
        EXPECT_EQ(reports[0].first, number) << k;
        EXPECT_NE(reports[0].second.find(first[0].second), std::string::npos) << reports[0].second;
    }
}

// Another host's group view of the copy's group PiT beside ours: mapped to that host, or renamed for it
// and left mapped to no host; listed after ours, or moved before it.
struct OthersGroupView {
    bool mapped;
    bool listedFirst;
};
const OthersGroupView kOthersGroupViews[] = {{true, false}, {true, true}, {false, false}, {false, true}};

std::string whatOf(const OthersGroupView& v) {
    return std::string("another host's view ") + (v.mapped ? "mapped to it" : "mapped to no host") +
           (v.listedFirst ? ", listed first" : ", listed after ours");
}

// Attaches that view to the group PiT (its P_ViewBasedOnPiT link moved first when listed first); answers
// its member views' DeviceIDs, and its InstanceID in `id`.
std::vector<std::string> attachOthersGroupView(OpsWorld& w, kxsim::Repository& r, const std::string& ns,
                                               const kxcim::CIMObjectPath& pit, const OthersGroupView& v,
                                               std::string* id = nullptr) {
    std::vector<std::string> members =
        v.mapped ? actor::attachAndMap(r, ns, pit, secondHost(w)) : actor::attachUnmapped(r, ns, pit);
    const kxcim::CIMObjectPath view = kxsim::settings::viewsOf(r, ns, pit).back();
    if (id != nullptr) *id = kxsim::keyOf(view, "InstanceID");
    if (v.listedFirst) listFirst(r, ns, view);
    return members;
}

// Another host attaches a group view of the copy's group PiT while the answer of our attach is on its
// way: mapped to it, or renamed for it and left unmapped; listed after ours or before it. Every device
// maps its member view in the group view this call attached; the other host's views are neither
// renamed, exposed nor recorded, and stay as that host left them.
TEST(OpsGroupDecisions, MapTakesTheGroupViewThisCallAttached) {
    for (const OthersGroupView& c : kOthersGroupViews) {
        SCOPED_TRACE(whatOf(c));
        OpsWorld w;
        auto ids = modeJob(w, kGroup);
        ASSERT_TRUE(w.snapped());
        const std::string pitName = field(w.uid(ids[0]), 9);
        std::vector<std::string> others;
        kxsim::Fault f;
        f.kind = kxsim::FaultKind::Stall;
        f.method = "ModifySettingsDefineState";
        f.meanwhile = [&](kxsim::Repository& r, const std::string& ns) {
            others = attachOthersGroupView(w, r, ns, kxsim::aspects::findPiTByName(r, ns, pitName), c);
        };
        const std::size_t fault = w.sim().inject(f);
        EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 0);
        ASSERT_EQ(w.sim().faultHits(fault), 1u);
        EXPECT_EQ(w.statuses(), (std::vector<int>{12, 12}));
        EXPECT_EQ(w.count(kGroupView), 2u);
        const std::vector<std::string> mapped = w.mappedVolumes();
        const std::vector<std::string> names = w.names("NETAPP_PiTView");
        for (const std::string& v : others) {
            EXPECT_EQ(contains(mapped, v), c.mapped) << v;
            EXPECT_TRUE(contains(names, "backup-host-02-" + v.substr(24))) << v;
        }
        for (const auto id : ids) {
            const std::string member = field(w.uid(id), 7);
            EXPECT_FALSE(contains(others, member)) << member;
            EXPECT_TRUE(contains(mapped, member)) << member;
            EXPECT_TRUE(reportsOf(w, id).empty());
        }
        // Unmapping the copy detaches our group view alone.
        ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
        EXPECT_EQ(w.count(kGroupView), 1u);
        EXPECT_EQ(w.names("NETAPP_PiTView", "DeviceID").size(), others.size());
    }
}

// Beside another host's group view of the group PiT, mapped to that host and listed first, a copy maps
// through the group view it recorded (kept at unmapping); one that records none through a group view
// mapped to no host. The other host's views are left as they are.
TEST(OpsGroupDecisions, MapPassesOverAnotherHostsGroupViewListedFirst) {
    for (const bool recordedView : {true, false}) {
        SCOPED_TRACE(recordedView ? "the copy's recorded group view" : "a group view mapped to no host");
        OpsWorld w;
        auto ids = modeJob(w, kGroup, "default", SNAP_FLAG_KEEP_PIT_VIEW);
        ASSERT_TRUE(w.mapped());
        ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
        std::vector<std::string> kept;
        for (const auto id : ids) {
            kept.push_back(field(w.uid(id), 7));
            if (!recordedView) w.cat().setMetadata(id, 1, withField(withField(w.uid(id), 7, "null"), 8, "null"));
        }
        const std::string pitName = field(w.uid(ids[0]), 9);
        std::vector<std::string> others;
        w.sim().withRepository([&](kxsim::Repository& r) {
            const std::string ns = w.nameSpace();
            const kxcim::CIMObjectPath pit = kxsim::aspects::findPiTByName(r, ns, pitName);
            others = actor::attachAndMap(r, ns, pit, secondHost(w));
            listFirst(r, ns, kxsim::settings::viewsOf(r, ns, pit).back());
        });
        EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 0);
        EXPECT_EQ(w.statuses(), (std::vector<int>{12, 12}));
        EXPECT_EQ(w.count(kGroupView), 2u);
        for (std::size_t k = 0; k < ids.size(); ++k) {
            EXPECT_EQ(field(w.uid(ids[k]), 7), kept[k]);
            EXPECT_TRUE(reportsOf(w, ids[k]).empty());
        }
        const std::vector<std::string> mapped = w.mappedVolumes();
        const std::vector<std::string> names = w.names("NETAPP_PiTView");
        for (const std::string& v : others) {
            EXPECT_TRUE(contains(mapped, v)) << v;
            EXPECT_TRUE(contains(names, "backup-host-02-" + v.substr(24))) << v;
        }
    }
}

// An attach of the group PiT refused (answer 4, a CIM error) while another host attaches a group view
// and leaves it unmapped: the refused attach made nothing, and the batch's other device takes nothing
// either: no view is renamed, opened or exposed, and it carries the refusal.
TEST(OpsGroupDecisions, RefusedGroupAttachLeavesTheOtherDevicesUndecided) {
    struct Case {
        const char* what;
        kxsim::FaultKind kind;
        int error;
    } cases[] = {{"answered 4", kxsim::FaultKind::MethodAnswer, 4},
                 {"CIM error", kxsim::FaultKind::CimError, 60541}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpsWorld w;
        auto ids = modeJob(w, kGroup);
        ASSERT_TRUE(w.snapped());
        const std::string pitName = field(w.uid(ids[0]), 9);
        std::vector<std::string> others;
        kxsim::Fault f;
        f.kind = c.kind;
        f.method = "ModifySettingsDefineState";
        f.returnValue = kxcim::CIMValue(kxcim::Uint32(4));
        f.meanwhile = [&](kxsim::Repository& r, const std::string& ns) {
            others = actor::attachUnmapped(r, ns, kxsim::aspects::findPiTByName(r, ns, pitName));
        };
        w.sim().inject(f);
        w.sim().clearRequests();
        EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 1);
        EXPECT_EQ(w.statuses(), (std::vector<int>{14, 14}));
        EXPECT_EQ(requestsOf(w, "ModifyInstance"), 0u);
        EXPECT_EQ(requestsOf(w, "ExposePaths"), 0u);
        EXPECT_EQ(requestsOf(w, "ModifySettingsDefineState"), 1u);
        EXPECT_EQ(w.count(kGroupView), 1u);
        const std::vector<std::string> names = w.names("NETAPP_PiTView");
        for (const std::string& v : others) EXPECT_TRUE(contains(names, "backup-host-02-" + v.substr(24))) << v;
        oneSharedError(w, ids, c.error, "");
    }
}

// Which volumes the group PiT holds is read once for the call, and a read that fails is the answer
// for every device of it (a CIM error, a reset, each once): a snap records no copy for any of them and
// takes back the group PiT it took, which no device records; a revert rolls nothing of the group PiT
// back; each device fails with the read's error.
TEST(OpsGroupDecisions, HoldingsReadFailingOnceIsEveryDevicesAnswer) {
    for (const bool revert : {false, true}) {
        for (const kxsim::FaultKind kind : {kxsim::FaultKind::CimError, kxsim::FaultKind::ResetMidResponse}) {
            SCOPED_TRACE(std::string(revert ? "revert, " : "snap, ") +
                         (kind == kxsim::FaultKind::CimError ? "CIM error" : "reset"));
            OpsWorld w;
            auto ids = modeJob(w, kGroup);
            if (revert)
                ASSERT_TRUE(w.snapped());
            else
                ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
            // Every try of the first device's read fails; the provider answers again from then on.
            kxsim::Fault f;
            f.kind = kind;
            f.operation = "AssociatorNames";
            f.paramName = "AssocClass";
            f.paramText = kMemberLink;
            f.times = -1;
            w.sim().inject(f);
            OpsWorld::Refusals r;
            r.onLog = [&](int device, int, const std::string& text) {
                if (device == 0 && text.find("] holds could not be read") != std::string::npos) w.sim().clearFaults();
            };
            w.setRefusals(r);
            w.sim().clearRequests();
            if (revert) {
                EXPECT_EQ(w.run(kxso_revertSnaps, "revert"), 1);
                EXPECT_EQ(w.statuses(), (std::vector<int>{23, 23}));
                EXPECT_EQ(restoresOfGroupPiT(w), 0u);
                EXPECT_EQ(requestsOf(w, "ModifySettingsDefineState"), 0u);
            } else {
                EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 1);
                EXPECT_EQ(w.statuses(), (std::vector<int>{6, 6}));
                for (const auto id : ids) EXPECT_TRUE(field(w.uid(id), 9).find("CGPiT") == std::string::npos);
            }
            EXPECT_EQ(w.count(kGroup.pitClass), 1u - (revert ? 0u : 1u));
            w.clearRefusals();
            oneSharedError(w, ids, 60541, "] holds could not be read");
        }
    }
}

// A snap whose read of what its new group PiT holds fails, and which cannot take the group PiT back (its
// deletion refused, or the provider gone after the read): the group PiT stays on the array and every
// device names it (60558).
TEST(OpsGroupDecisions, GroupPiTNoDeviceRecordsAndNotTakenBackIsNamed) {
    for (const bool outage : {false, true}) {
        SCOPED_TRACE(outage ? "provider gone after the read" : "deletion refused");
        OpsWorld w;
        auto ids = modeJob(w, kGroup);
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        kxsim::Fault f;
        f.kind = kxsim::FaultKind::CimError;
        f.operation = "AssociatorNames";
        f.paramName = "AssocClass";
        f.paramText = kMemberLink;
        f.times = 1;
        f.outage = outage;
        w.sim().inject(f);
        if (!outage) w.answerMethod("ModifySettingsDefineState", 4);
        EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 1);
        w.endOutage();
        EXPECT_EQ(w.statuses(), (std::vector<int>{6, 6}));
        const std::vector<std::string> left = w.names(kGroup.pitClass, "InstanceID");
        ASSERT_EQ(left.size(), 1u);
        oneSharedError(w, ids, 60558, "[" + left[0] + "]");
        EXPECT_NE(reportsOf(w, ids[0])[0].second.find("left on the array"), std::string::npos);
    }
}

// The group PiT is restored once for the call, and whether its views are mapped is read once: a
// restore done for the first device rolls back every device with it, sending no second restore; a
// restore refused for the first device, or a member view another host maps at the first device's check
// and unmaps before the next device's, rolls back nothing of it later in the call (the first device's
// volume would go back with it); every device fails with the same error.
TEST(OpsGroupDecisions, GroupRevertDecidesOnceForTheGroupPiT) {
    enum What { RestoreDone, RestoreRefused, MappedAtTheFirstCheck };
    struct Case {
        const char* what;
        What kind;
        int error;
    } cases[] = {{"restore done", RestoreDone, 0},
                 {"restore refused once", RestoreRefused, 4},
                 {"member view mapped at the first device's check", MappedAtTheFirstCheck, 60551}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpsWorld w;
        // A kept group view is refused a restore: only the mapped check needs one.
        auto ids = modeJob(w, kGroup, "default", c.kind == RestoreDone ? 0u : unsigned(SNAP_FLAG_KEEP_PIT_VIEW));
        ASSERT_TRUE(w.mapped());
        ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
        const std::string member = field(w.uid(ids[0]), 7);
        OpsWorld::Refusals r;
        bool acted = false;
        if (c.kind == RestoreRefused) {
            kxsim::Fault f;
            f.kind = kxsim::FaultKind::MethodAnswer;
            f.method = "ModifySettingsDefineState";
            f.returnValue = kxcim::CIMValue(kxcim::Uint32(4));
            w.sim().inject(f);
        } else if (c.kind == MappedAtTheFirstCheck) {
            ASSERT_EQ(w.mapToHost(member, secondHost(w)), 0u);
            r.onLog = [&](int device, int, const std::string& text) {
                if (acted || device != 0 || text.find("is not rolled back") == std::string::npos) return;
                acted = true;
                EXPECT_EQ(w.unmapFromHost(member, secondHost(w)), 0u);
            };
        }
        w.setRefusals(r);
        w.sim().clearRequests();
        const bool done = c.kind == RestoreDone;
        EXPECT_EQ(w.run(kxso_revertSnaps, "revert"), done ? 0 : 1);
        w.clearRefusals();
        EXPECT_EQ(acted, c.kind == MappedAtTheFirstCheck);
        EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), done ? 22 : 23));
        EXPECT_EQ(restoresOfGroupPiT(w), done ? 1u : 0u);
        EXPECT_EQ(requestsOf(w, "ModifySettingsDefineState"), c.kind == MappedAtTheFirstCheck ? 0u : 1u);
        if (done)
            for (const auto id : ids) EXPECT_TRUE(reportsOf(w, id).empty());
        else
            oneSharedError(w, ids, c.error, "");
    }
}

// A volume restored and then taken out of the group before the read that confirms the restores: the
// device is not counted rolled back, and says the roll-back may or may not have reached its volume.
TEST(OpsGroupDecisions, VolumeTakenOutAfterItsRestoreMayOrMayNotBeRolledBack) {
    OpsWorld w;
    auto ids = modeJob(w, kGroup);
    ASSERT_TRUE(w.snapped());
    const std::string volume = w.volumes()[1];
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::Stall;
    f.method = "ModifySettingsDefineState";
    f.meanwhile = [&](kxsim::Repository& r, const std::string& ns) {
        ASSERT_EQ(actor::takeOutOfGroups(r, ns, volume), 0u);
    };
    w.sim().inject(f);
    EXPECT_EQ(w.run(kxso_revertSnaps, "revert"), 2);
    EXPECT_EQ(w.statuses(), (std::vector<int>{23, 22}));
    const std::vector<Report> reports = reportsOf(w, ids[0]);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, 60541);
    EXPECT_NE(reports[0].second.find("may or may not be rolled back"), std::string::npos) << reports[0].second;
    EXPECT_NE(reports[0].second.find("revert again"), std::string::npos) << reports[0].second;
    EXPECT_NE(reports[0].second.find(volume), std::string::npos) << reports[0].second;
    EXPECT_EQ(reports[0].second.find("prepare the devices again"), std::string::npos) << reports[0].second;
    EXPECT_TRUE(reportsOf(w, ids[1]).empty());
}

// A restore done whose confirming read of what the group PiT holds fails (a CIM error, an empty answer):
// no device is counted rolled back, and each says its volume may or may not be rolled back, with the
// read's error, and to revert again.
TEST(OpsGroupDecisions, ConfirmingReadFailingAfterTheRestoreMayOrMayNotBeRolledBack) {
    for (const kxsim::FaultKind kind : {kxsim::FaultKind::CimError, kxsim::FaultKind::EmptyAnswer}) {
        SCOPED_TRACE(kind == kxsim::FaultKind::CimError ? "CIM error" : "empty answer");
        OpsWorld w;
        auto ids = modeJob(w, kGroup);
        ASSERT_TRUE(w.snapped());
        // The second read of the holdings, after the restore, and each try of it.
        kxsim::Fault f;
        f.kind = kind;
        f.operation = "AssociatorNames";
        f.paramName = "AssocClass";
        f.paramText = kMemberLink;
        f.callNumber = 2;
        f.times = -1;
        w.sim().inject(f);
        EXPECT_EQ(w.run(kxso_revertSnaps, "revert"), 1);
        EXPECT_EQ(w.statuses(), (std::vector<int>{23, 23}));
        EXPECT_EQ(restoresOfGroupPiT(w), 1u);
        for (std::size_t k = 0; k < ids.size(); ++k) {
            const std::vector<Report> reports = reportsOf(w, ids[k]);
            ASSERT_EQ(reports.size(), 1u) << k;
            EXPECT_EQ(reports[0].first, 60541);
            for (const std::string& part : {std::string("volume "), w.volumes()[1 + k],
                                            std::string("may or may not be rolled back to ConsistencyGroupPiT"),
                                            std::string("] holds could not be read"), std::string("revert again")})
                EXPECT_NE(reports[0].second.find(part), std::string::npos) << part << " in " << reports[0].second;
        }
    }
}

// A group delete of two devices whose kept group view another host maps before the first device's
// check and unmaps before the second's: once shown mapped, nothing of the group PiT is detached or
// deleted later in the call; every device fails 21 with 60551 naming the same view.
TEST(OpsGroupDecisions, GroupPiTShownMappedIsNotDeletedLaterInTheCall) {
    OpsWorld w;
    auto ids = modeJob(w, kGroup, "default", SNAP_FLAG_KEEP_PIT_VIEW);
    ASSERT_TRUE(w.mapped());
    ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
    ASSERT_EQ(w.count(kGroupView), 1u);
    const std::string member = field(w.uid(ids[0]), 7);
    ASSERT_EQ(w.mapToHost(member, secondHost(w)), 0u);
    OpsWorld::Refusals r;
    bool unmapped = false;
    r.onLog = [&](int device, int, const std::string& text) {
        if (unmapped || device != 0 || text.find("is not deleted") == std::string::npos) return;
        unmapped = true;
        EXPECT_EQ(w.unmapFromHost(member, secondHost(w)), 0u);
    };
    w.setRefusals(r);
    EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 1);
    w.clearRefusals();
    EXPECT_TRUE(unmapped);
    EXPECT_EQ(w.statuses(), (std::vector<int>{21, 21}));
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 1u);
    EXPECT_EQ(w.count(kGroupView), 1u);
    oneSharedError(w, ids, 60551, member);
}

// Unmapping: a member view of the copy's group view that another host maps keeps the group view
// attached for the rest of the call, also after that host unmaps it before the next device's check.
TEST(OpsGroupDecisions, GroupViewShownMappedByAnotherHostStaysForTheCall) {
    OpsWorld w;
    auto ids = modeJob(w, kGroup);
    ASSERT_TRUE(w.mapped());
    const std::string member = field(w.uid(ids[0]), 7);
    w.exposeAlsoTo(member, "backup-host-02");
    OpsWorld::Refusals r;
    bool unmapped = false;
    r.onLog = [&](int device, int, const std::string& text) {
        if (unmapped || device != 0 || text.find("stays attached") == std::string::npos) return;
        unmapped = true;
        w.sim().withRepository(
            [&](kxsim::Repository& repo) { EXPECT_EQ(actor::hideFrom(repo, w.nameSpace(), member, "backup-host-02"), 1u); });
    };
    w.setRefusals(r);
    EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
    w.clearRefusals();
    EXPECT_TRUE(unmapped);
    EXPECT_EQ(w.statuses(), (std::vector<int>{14, 14}));
    EXPECT_EQ(w.count(kGroupView), 1u);
    EXPECT_EQ(w.logCountWith(ids[1], {"stays attached", member}, 2), 1u);
}

// A group delete beside another host's group view of the copy's group PiT, mapped to that host or left
// unmapped: ours unmapped and detached before, or kept (recorded, mapped to no host) and listed before
// or after the other host's. Every group view is read: every device fails 21 with 60551 naming the view
// that keeps the group PiT, never the copy's own one; nothing is detached or deleted.
TEST(OpsGroupDecisions, GroupDeleteNamesTheViewThatBlocks) {
    for (const bool ownKept : {false, true}) {
        for (const OthersGroupView& c : kOthersGroupViews) {
            if (!ownKept && c.listedFirst) continue;  // no view of ours to list it before
            SCOPED_TRACE(std::string(ownKept ? "ours kept, " : "ours detached, ") + whatOf(c));
            OpsWorld w;
            auto ids = modeJob(w, kGroup, "default", ownKept ? unsigned(SNAP_FLAG_KEEP_PIT_VIEW) : 0u);
            ASSERT_TRUE(w.mapped());
            ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
            const std::size_t own = ownKept ? 1u : 0u;
            ASSERT_EQ(w.count(kGroupView), own);
            const std::string pitName = field(w.uid(ids[0]), 9);
            std::string view;
            w.sim().withRepository([&](kxsim::Repository& r) {
                const std::string ns = w.nameSpace();
                attachOthersGroupView(w, r, ns, kxsim::aspects::findPiTByName(r, ns, pitName), c, &view);
            });
            w.sim().clearRequests();
            EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 1);
            EXPECT_EQ(w.statuses(), (std::vector<int>{21, 21}));
            EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 1u);
            EXPECT_EQ(w.count(kGroupView), own + 1);
            EXPECT_EQ(requestsOf(w, "ModifyReplicaSynchronization"), 0u);
            oneSharedError(w, ids, 60551, view);
            const std::string text = reportsOf(w, ids[0])[0].second;
            EXPECT_NE(text.find(c.mapped ? "mapped to" : "mapped to no host"), std::string::npos) << text;
            EXPECT_EQ(text.find("CIM_ERR_NOT_FOUND"), std::string::npos) << text;
        }
    }
}

// A copy whose snap did not complete records no PiT: reverting it says there is no copy to roll back,
// in both modes, and sends nothing to roll back.
TEST(OpsGroupDecisions, RevertOfACopyWhoseSnapFailedSaysThereIsNoCopy) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.what);
        OpsWorld w;
        auto ids = modeJob(w, m);
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        w.sim().clearRequests();
        EXPECT_EQ(w.run(kxso_revertSnaps, "revert"), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 23));
        EXPECT_EQ(requestsOf(w, "ModifySettingsDefineState"), 0u);
        for (const auto id : ids) {
            const std::vector<Report> reports = reportsOf(w, id);
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].first, 60541);
            EXPECT_NE(reports[0].second.find("no copy to roll back: its snap did not complete"), std::string::npos)
                << reports[0].second;
        }
    }
}

// Reconciliation reads once whether the group PiT exists: a read that fails for the first device keeps
// every device of the group PiT (each with the read's error, each counted failed: result 1), though a
// second read would show it gone.
TEST(OpsGroupDecisions, ReconcileDecidesOnceForTheGroupPiT) {
    OpsWorld w;
    auto ids = modeJob(w, kGroup);
    ASSERT_TRUE(w.snapped());
    removePiT(w, kGroup.pitClass, field(w.uid(ids[0]), 9));
    kxsim::Fault f;
    f.operation = "EnumerateInstances";
    f.className = "NETAPP_ConsistencyGroupPiT";
    f.times = 10;
    f.retriesOnly = true;
    w.sim().inject(f);
    EXPECT_EQ(w.run(kxso_reconcileSnaps, "reconcile"), 1);
    EXPECT_EQ(w.statuses(), (std::vector<int>{5, 5}));
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 1u);
    oneSharedError(w, ids, 60541, "");
}

// One batch holding two copies of one consistency group (two group PiTs of the group, two devices
// each): the call decides for each group PiT apart. Each device maps a member view of a group view of
// its own group PiT, the two copies through two group views, and unmapping detaches both.
TEST(OpsGroupDecisions, TwoGroupPiTsOfOneGroupMapEachItsOwnView) {
    OpsWorld w;
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    for (const char* job : {"A", "B"}) w.addSources({w.volumes()[1], w.volumes()[2]}, job);
    ASSERT_TRUE(w.snapped("A"));
    ASSERT_TRUE(w.snapped("B"));
    w.moveRows("A", "both");
    w.moveRows("B", "both");
    const std::vector<kxhost::DeviceRow> rows = w.cat().devices("both");
    ASSERT_EQ(rows.size(), 4u);
    ASSERT_EQ(w.count("NETAPP_ConsistencyGroup"), 1u);
    ASSERT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 2u);
    ASSERT_NE(field(w.uid(rows[0].id), 9), field(w.uid(rows[2].id), 9));
    EXPECT_EQ(w.run(kxso_mapSnaps, "map", "both"), 0);
    EXPECT_EQ(w.statuses("both"), (std::vector<int>{12, 12, 12, 12}));
    EXPECT_EQ(w.count(kGroupView), 2u);
    const std::vector<std::string> mapped = w.mappedVolumes();
    for (const kxhost::DeviceRow& row : rows) {
        const std::string uid = w.uid(row.id);
        const std::string member = field(uid, 7);
        SCOPED_TRACE("device " + std::to_string(row.id) + ", group PiT " + field(uid, 9) + ", member view " + member);
        std::vector<std::string> ownMembers;
        w.sim().withRepository([&](kxsim::Repository& r) {
            const std::string ns = w.nameSpace();
            const kxcim::CIMObjectPath pit = kxsim::aspects::findPiTByName(r, ns, field(uid, 9));
            for (const kxcim::CIMObjectPath& view : kxsim::settings::viewsOf(r, ns, pit))
                for (const kxcim::CIMObjectPath& m : kxsim::eseries::memberViews(r, ns, view))
                    ownMembers.push_back(kxsim::keyOf(m, "DeviceID"));
        });
        EXPECT_TRUE(contains(ownMembers, member));
        EXPECT_TRUE(contains(mapped, member));
        EXPECT_TRUE(reportsOf(w, row.id).empty());
    }
    EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap", "both"), 0);
    EXPECT_EQ(w.statuses("both"), (std::vector<int>{14, 14, 14, 14}));
    EXPECT_EQ(w.count(kGroupView), 0u);
}

}  // namespace
