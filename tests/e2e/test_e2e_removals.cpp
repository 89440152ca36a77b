// Removals through kxso-host catalogues and smis-sim processes: a job removes only what is provably
// its own. A read that fails decides no removal; a deletion behind an older PiT this control host
// does not record stays virtual and names both PiTs; preparation leaves another batch's group alone;
// a device failed by a lost answer says so; a view that cannot be detached keeps its copy. Faults are
// injected into the running provider right before the step they aim at, so that their call numbers
// count that step's requests only.
#include "e2e/E2eWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace {

using e2e::E2eWorld;
using e2e::field;

const char* const kUseGroup = "SMCONFIG_NAME_USE_CONSISTENCY_GROUP";
const char* const kGroupClass = "NETAPP_ConsistencyGroup";
const char* const kGroupPiTClass = "NETAPP_ConsistencyGroupPiT";
// A bound for waiting on another process, never reached unless something hangs.
constexpr std::chrono::seconds kPatience{120};

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// True when one error-level line of the device names both texts (every call's lines).
bool errorLineNames(E2eWorld& w, std::int64_t device, const std::string& a, const std::string& b) {
    for (const std::string& l : w.logAt(device, 2))
        if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return true;
    return false;
}

// The volumes (DeviceID) of the consistency group that holds the group PiT.
std::vector<std::string> volumesUnder(E2eWorld& w, const std::string& groupPiT) {
    std::vector<std::string> out;
    for (const std::string& g :
         w.associated(kGroupPiTClass, "InstanceID", groupPiT, "CIM_SettingsDefineState", "CIM_ReplicationGroup", "InstanceID"))
        for (const std::string& v :
             w.associated(kGroupClass, "InstanceID", g, "CIM_MemberOfCollection", "CIM_StorageVolume", "DeviceID"))
            out.push_back(v);
    std::sort(out.begin(), out.end());
    return out;
}

// --- A read that fails decides no removal ---

// How the provider fails the one read of a consistency group's group PiTs.
struct ReadFailure {
    const char* name;
    const char* fault;
};
const ReadFailure kReadFailures[] = {
    {"NotFound", "kind=CimError,code=6"},
    {"Unauthorized", "kind=HttpStatus,http=401"},
};
// The reads of a consistency group's group PiTs (the group is the target).
const char* const kGroupPiTRead = ",op=AssociatorNames,class=NETAPP_ConsistencyGroup,param=AssocClass:SettingsDefineState";

void PrintTo(const ReadFailure& f, std::ostream* os) { *os << f.name; }

class FailedGroupPiTRead : public ::testing::TestWithParam<ReadFailure> {};

// One catalogue, jobs x and y on the same two volumes: y adopts x's consistency group and both snap.
// x deletes its copy, the oldest; the check of the group's group PiTs before the group's removal
// fails once. The group and y's group PiT stay: y reconciles and maps its copy.
TEST_P(FailedGroupPiTRead, InTheDeletionsGroupCheckRemovesNothing) {
    E2eWorld w;
    w.setArrayConfig(kUseGroup, "1");
    const std::vector<std::string> vols{w.volumes()[1], w.volumes()[2]};
    const auto x = w.addSources(vols, "jx");
    const auto y = w.addSources(vols, "jy");
    ASSERT_EQ(w.run("prepare", "jx"), 0) << w.output();
    ASSERT_EQ(w.run("prepare", "jy"), 0) << w.output();
    ASSERT_EQ(field(w.uid(x[0]), 10), field(w.uid(y[0]), 10)) << "y did not adopt x's group";
    ASSERT_EQ(w.run("snap", "jx"), 0) << w.output();
    ASSERT_EQ(w.run("snap", "jy"), 0) << w.output();
    const std::string pitX = field(w.uid(x[0]), 9), pitY = field(w.uid(y[0]), 9), group = field(w.uid(x[0]), 10);

    // The deletion reads the group's group PiTs to order them, then once more before removing the
    // group: the second read fails.
    const std::size_t fault = w.injectFault(std::string(GetParam().fault) + kGroupPiTRead + ",call=2,times=1");
    ASSERT_EQ(w.run("delete", "jx"), 0) << w.output();
    EXPECT_EQ(w.statuses("jx"), (std::vector<int>{20, 20})) << w.output();
    EXPECT_EQ(w.fired(fault), 1u);
    const auto pits = w.keys(kGroupPiTClass, "InstanceID");
    EXPECT_FALSE(contains(pits, pitX));
    EXPECT_TRUE(contains(pits, pitY)) << w.output();
    EXPECT_EQ(w.count(kGroupClass), 1u);
    // The group that was not removed is named.
    EXPECT_TRUE(errorLineNames(w, x[0], group, group)) << joined(w.logAt(x[0], 2));

    EXPECT_EQ(w.run("reconcile", "jy"), 0) << w.output();
    EXPECT_EQ(w.statuses("jy"), (std::vector<int>{5, 5})) << w.output();
    ASSERT_EQ(w.run("map", "jy"), 0) << w.output();
    EXPECT_EQ(w.statuses("jy"), (std::vector<int>{12, 12})) << w.output();
}

// Job x {V1,V2} snaps; V1 then belongs to the array's limit of groups, so job y {V1,V2,V3} of the
// same job identity looks for groups its job left. The read of x's group's group PiTs fails once:
// x's group is not taken for empty and stays with x's copy.
TEST_P(FailedGroupPiTRead, InTheLeftoverScanAtTheLimitRemovesNothing) {
    E2eWorld w;
    w.setArrayConfig(kUseGroup, "1");
    const auto all = w.volumes();
    // The larger batch's volumes are mapped to the host first: a mapping asked for again fails whole.
    const auto y = w.addSources({all[1], all[2], all[3]}, "jy");
    const auto x = w.addSources({all[1], all[2]}, "jx");
    ASSERT_EQ(w.run("prepare", "jx"), 0) << w.output();
    ASSERT_EQ(w.run("snap", "jx"), 0) << w.output();
    const std::string groupX = field(w.uid(x[0]), 10), pitX = field(w.uid(x[0]), 9);
    // Three more groups of every volume: V1 is in four.
    for (const char* name : {"OtherA", "OtherB", "OtherC"}) ASSERT_EQ(w.createGroupOn(w.arrayId(), name), 0u);

    const std::size_t fault = w.injectFault(std::string(GetParam().fault) + kGroupPiTRead + ",call=1,times=1");
    EXPECT_NE(w.run("prepare", "jy"), 0) << w.output();
    EXPECT_EQ(w.fired(fault), 1u);
    EXPECT_TRUE(contains(w.keys(kGroupPiTClass, "InstanceID"), pitX)) << w.output();
    EXPECT_TRUE(contains(w.values(kGroupClass, "ElementName"), groupX)) << w.output();
    EXPECT_EQ(w.count(kGroupClass), 4u);
    EXPECT_TRUE(errorLineNames(w, y[0], groupX, groupX)) << joined(w.logAt(y[0], 2));

    EXPECT_EQ(w.run("reconcile", "jx"), 0) << w.output();
    EXPECT_EQ(w.statuses("jx"), (std::vector<int>{5, 5})) << w.output();
}

INSTANTIATE_TEST_SUITE_P(E2eRemovals, FailedGroupPiTRead, ::testing::ValuesIn(kReadFailures),
                         [](const ::testing::TestParamInfo<ReadFailure>& i) { return std::string(i.param.name); });

// --- A deletion behind an older PiT this control host does not record stays virtual ---

// Two control hosts on one catalogue, PiT groups, one volume: control host 1 snaps job A, control
// host 2 snaps job B and deletes B's copy. B's PiT is not the oldest: its deletion is virtual, the
// device's log names B's PiT and A's at error level, and A's copy stays usable.
TEST(E2eRemovals, OtherControlHostsOlderPiTKeepsTheDeletionVirtual) {
    E2eWorld w;
    const std::string vol = w.volumes()[1];
    const auto a = w.addSources({vol}, "ja");
    const auto b = w.addSources({vol}, "jb");
    ASSERT_EQ(w.run("prepare", "ja"), 0) << w.output();
    ASSERT_EQ(w.run("snap", "ja"), 0) << w.output();
    ASSERT_EQ(w.host({"init", "--control-host-id", "2"}), 0) << w.output();
    ASSERT_EQ(w.run("prepare", "jb"), 0) << w.output();
    ASSERT_EQ(w.run("snap", "jb"), 0) << w.output();
    const std::string pitA = field(w.uid(a[0]), 9), pitB = field(w.uid(b[0]), 9);

    ASSERT_EQ(w.run("delete", "jb"), 0) << w.output();
    EXPECT_EQ(w.statuses("jb"), std::vector<int>{20}) << w.output();
    EXPECT_EQ(w.devices("jb")[0].errorCode, 0) << w.output();
    const auto pits = w.keys("NETAPP_PiT", "InstanceID");
    EXPECT_TRUE(contains(pits, pitA)) << w.output();
    EXPECT_TRUE(contains(pits, pitB)) << "the deletion is virtual";
    EXPECT_TRUE(errorLineNames(w, b[0], pitB, pitA)) << joined(w.logAt(b[0], 2));

    ASSERT_EQ(w.host({"init", "--control-host-id", "1"}), 0) << w.output();
    EXPECT_EQ(w.run("reconcile", "ja"), 0) << w.output();
    EXPECT_EQ(w.statuses("ja"), std::vector<int>{5}) << w.output();
    ASSERT_EQ(w.run("map", "ja"), 0) << w.output();
    EXPECT_EQ(w.statuses("ja"), std::vector<int>{12}) << w.output();
}

// What a copy of the mode lives in on the array, and the creation of job y's last copy (held).
struct Mode {
    const char* name;
    bool group;
    const char* pitClass;
    const char* heldCreation;
};
const Mode kModes[] = {
    {"PiTGroups", false, "NETAPP_PiT", "method=CreateSynchronizationAspect,param=Name:bk_jy_1"},
    {"ConsistencyGroup", true, kGroupPiTClass, "method=CreateSynchronizationAspect"},
};

void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

class CopyBeingMade : public ::testing::TestWithParam<Mode> {};

// One catalogue, volumes V1 and V2: job y's snap has made its V1 copy (in group mode the group PiT)
// and waits for the answer of its last creation, so nothing of it is recorded yet. Job x snaps the
// same volumes and deletes its copy: y's older copy keeps the deletion virtual and is named. Once y's
// answer comes, y's copies are all there: y reconciles and maps them.
TEST_P(CopyBeingMade, KeepsTheDeletionBehindItVirtual) {
    const Mode& mode = GetParam();
    E2eWorld w;
    if (mode.group) w.setArrayConfig(kUseGroup, "1");
    const std::vector<std::string> vols{w.volumes()[1], w.volumes()[2]};
    const auto y = w.addSources(vols, "jy");
    const auto x = w.addSources(mode.group ? vols : std::vector<std::string>{vols[0]}, "jx");
    ASSERT_EQ(w.run("prepare", "jy"), 0) << w.output();
    ASSERT_EQ(w.run("prepare", "jx"), 0) << w.output();

    const std::size_t held = w.injectFault(std::string("kind=Stall,hold=1,times=1,") + mode.heldCreation);
    std::pair<int, std::string> snapY;
    std::string pitX;
    {
        auto running = w.runAsync("snap", "jy");
        struct Release {
            E2eWorld& w;
            ~Release() { w.releaseProvider(); }
        } release{w};
        ASSERT_TRUE(w.waitForStat("held", 1, kPatience)) << "y's creation never reached the provider";
        ASSERT_EQ(w.fired(held), 1u);
        // Each of y's creations is made (the held one's answer waits).
        ASSERT_TRUE(w.waitForStat("op CreateSynchronizationAspect", mode.group ? 1 : y.size(), kPatience));
        const auto before = w.keys(mode.pitClass, "InstanceID");
        ASSERT_EQ(w.run("snap", "jx"), 0) << w.output();
        pitX = field(w.uid(x[0]), 9);
        ASSERT_EQ(w.run("delete", "jx"), 0) << w.output();
        EXPECT_EQ(w.statuses("jx"), std::vector<int>(x.size(), 20)) << w.output();
        EXPECT_EQ(w.devices("jx")[0].errorCode, 0) << w.output();
        // y's copy of V1 (the first one made) is older than x's: the log names both.
        bool named = false;
        for (const std::string& pit : before) named = named || errorLineNames(w, x[0], pitX, pit);
        EXPECT_TRUE(named) << joined(w.logAt(x[0], 2));
        w.releaseProvider();
        snapY = running.get();
    }
    EXPECT_EQ(snapY.first, 0) << snapY.second;
    EXPECT_EQ(w.statuses("jy"), (std::vector<int>{5, 5})) << snapY.second;
    const auto pits = w.keys(mode.pitClass, "InstanceID");
    for (auto id : y) EXPECT_TRUE(contains(pits, field(w.uid(id), 9))) << field(w.uid(id), 9);
    if (mode.group) {
        EXPECT_EQ(w.count(kGroupClass), 1u);
    }
    EXPECT_EQ(w.run("reconcile", "jy"), 0) << w.output();
    EXPECT_EQ(w.statuses("jy"), (std::vector<int>{5, 5})) << w.output();
    ASSERT_EQ(w.run("map", "jy"), 0) << w.output();
    EXPECT_EQ(w.statuses("jy"), (std::vector<int>{12, 12})) << w.output();
}

INSTANTIATE_TEST_SUITE_P(E2eRemovals, CopyBeingMade, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& i) { return std::string(i.param.name); });

// --- Preparation leaves another batch's group alone ---

// How batch y comes to prepare while batch x's group is there and not yet snapped: after x in the
// same catalogue, or from another catalogue of the same job identity while x's CreateGroup answer
// is held.
struct Batches {
    const char* name;
    bool twoCatalogues;
};
const Batches kBatches[] = {{"OneCatalogue", false}, {"TwoCataloguesWhileCreateGroupHeld", true}};

void PrintTo(const Batches& b, std::ostream* os) { *os << b.name; }

class TwoBatchesOneJob : public ::testing::TestWithParam<Batches> {};

// Batch x prepares V1,V2, batch y of the same job identity V1,V2,V3: far from the array's limit of
// groups per volume, y removes no group. In one catalogue y makes a group of its own and x snaps on
// its own group. Two catalogues given one job identity name their groups alike: while x's CreateGroup
// answer is held, x's group is still empty and y adopts it by its name, so the two batches share one
// group; nothing of x's is removed and x's group PiT holds x's volumes.
TEST_P(TwoBatchesOneJob, KeepEachOthersGroup) {
    const bool two = GetParam().twoCatalogues;
    E2eWorld w;
    const auto inits = w.initiators();
    const auto all = w.volumes();
    auto asX = [&] { w.useHost("hx", inits[0], {"--job-identity", "42:7"}); };
    auto asY = [&] { w.useHost(two ? "hy" : "hx", inits[0], {"--job-identity", "42:7"}); };
    // The larger batch's volumes are mapped to the host first: a mapping asked for again fails whole.
    asY();
    w.setArrayConfig(kUseGroup, "1");
    const auto y = w.addSources({all[1], all[2], all[3]}, "jy");
    asX();
    w.setArrayConfig(kUseGroup, "1");
    const auto x = w.addSources({all[1], all[2]}, "jx");

    if (two) {
        const std::size_t held = w.injectFault("kind=Stall,hold=1,times=1,method=CreateGroup");
        auto running = w.runAsync("prepare", "jx");
        std::pair<int, std::string> prepX;
        {
            struct Release {
                E2eWorld& w;
                ~Release() { w.releaseProvider(); }
            } release{w};
            ASSERT_TRUE(w.waitForStat("held", 1, kPatience)) << "x's CreateGroup never reached the provider";
            ASSERT_EQ(w.fired(held), 1u);
            asY();
            EXPECT_EQ(w.run("prepare", "jy"), 0) << w.output();
            w.releaseProvider();
            prepX = running.get();
        }
        EXPECT_EQ(prepX.first, 0) << prepX.second;
    } else {
        ASSERT_EQ(w.run("prepare", "jx"), 0) << w.output();
        EXPECT_EQ(w.run("prepare", "jy"), 0) << w.output();
    }
    asY();
    EXPECT_EQ(w.statuses("jy"), (std::vector<int>{1, 1, 1})) << w.output();
    const std::string groupY = field(w.uid(y[0]), 10);
    asX();
    EXPECT_EQ(w.statuses("jx"), (std::vector<int>{1, 1})) << w.output();
    if (two) {
        EXPECT_EQ(field(w.uid(x[0]), 10), groupY);
    } else {
        EXPECT_NE(field(w.uid(x[0]), 10), groupY);
    }
    EXPECT_EQ(w.count(kGroupClass), two ? 1u : 2u);

    ASSERT_EQ(w.run("snap", "jx"), 0) << w.output();
    EXPECT_EQ(w.statuses("jx"), (std::vector<int>{5, 5})) << w.output();
    std::vector<std::string> want{all[1], all[2]};
    if (two) want.push_back(all[3]);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(volumesUnder(w, field(w.uid(x[0]), 9)), want) << "x's group PiT is not of x's group";
    asY();
    ASSERT_EQ(w.run("snap", "jy"), 0) << w.output();
    EXPECT_EQ(w.statuses("jy"), (std::vector<int>{5, 5, 5})) << w.output();
    asX();
    EXPECT_EQ(w.run("reconcile", "jx"), 0) << w.output();
    EXPECT_EQ(w.statuses("jx"), (std::vector<int>{5, 5})) << w.output();
}

INSTANTIATE_TEST_SUITE_P(E2eRemovals, TwoBatchesOneJob, ::testing::ValuesIn(kBatches),
                         [](const ::testing::TestParamInfo<Batches>& i) { return std::string(i.param.name); });

// --- A device failed by a lost answer says so ---

struct LostAnswer {
    const char* name;
    std::vector<const char*> before;  // the job's steps before the fault, each answering 0
    const char* entry;
    const char* request;  // the request whose answer is lost (fault matching keys)
    int status;           // the device's status after the entry point (-1: not checked)
    int error = 60541;    // its host error
};
const LostAnswer kLostAnswers[] = {
    // The provider acts on the request, loses its answer and stays down.
    {"DeletesPiT", {"prepare", "snap"}, "delete", "method=ModifySettingsDefineState", 21},
    {"MapsLookForTheView", {"prepare", "snap"}, "map", "op=AssociatorNames,class=NETAPP_PiT,param=AssocClass:ViewBasedOnPiT", 11},
    // The attach's outcome cannot be settled: the PiT may hold a view the call could not read back.
    {"MapsMakeTheView", {"prepare", "snap"}, "map", "method=ModifySettingsDefineState", -1, 60558},
    {"UnmapsFirstRequest", {"prepare", "snap", "map"}, "unmap", "call=1", 15},
    {"RevertsRollback", {"prepare", "snap"}, "revert", "method=ModifySettingsDefineState", 23},
};

void PrintTo(const LostAnswer& l, std::ostream* os) { *os << l.name; }

class DeviceFailedByALostAnswer : public ::testing::TestWithParam<LostAnswer> {};

// PiT groups, one device: the provider acts on the request, resets the connection in the middle of
// the answer and stays unreachable. The entry point fails the device, and the host error says the
// provider's answer was lost (60541), or, for an attach, that the PiT may hold a view this call could
// not read back (60558).
TEST_P(DeviceFailedByALostAnswer, Carries60541) {
    const LostAnswer& c = GetParam();
    E2eWorld w;
    w.addSources({w.volumes()[1]});
    for (const char* step : c.before) {
        SCOPED_TRACE(step);
        ASSERT_EQ(w.run(step), 0) << w.output();
    }
    const std::size_t fault =
        w.injectFault(std::string("kind=ResetMidResponse,times=1,outage=1,") + c.request);
    EXPECT_NE(w.run(c.entry), 0) << w.output();
    EXPECT_EQ(w.fired(fault), 1u);
    const kxhost::DeviceRow d = w.devices()[0];
    if (c.status >= 0) {
        EXPECT_EQ(d.status, c.status) << w.output();
    }
    EXPECT_EQ(d.errorCode, c.error) << w.output();
}

INSTANTIATE_TEST_SUITE_P(E2eRemovals, DeviceFailedByALostAnswer, ::testing::ValuesIn(kLostAnswers),
                         [](const ::testing::TestParamInfo<LostAnswer>& i) { return std::string(i.param.name); });

// How the provider fails every request of a reconciliation.
struct Unreadable {
    const char* name;
    const char* fault;
};
const Unreadable kUnreadable[] = {
    {"ConnectionsRefused", "kind=RefuseConnection,times=-1"},
    {"AnswersReset", "kind=ResetMidResponse,times=-1"},
};

void PrintTo(const Unreadable& u, std::ostream* os) { *os << u.name; }

class ReconcileCannotRead : public ::testing::TestWithParam<Unreadable> {};

// Reconciliation that cannot read the copy says why on the device, whether the provider refuses the
// connection or loses every answer, and leaves the copy's status alone.
TEST_P(ReconcileCannotRead, Reports60541) {
    E2eWorld w;
    w.addSources({w.volumes()[1]});
    ASSERT_EQ(w.run("prepare"), 0) << w.output();
    ASSERT_EQ(w.run("snap"), 0) << w.output();
    const std::size_t fault = w.injectFault(GetParam().fault);
    w.run("reconcile");
    EXPECT_GE(w.fired(fault), 1u);
    const kxhost::DeviceRow d = w.devices()[0];
    EXPECT_EQ(d.errorCode, 60541) << w.output();
    EXPECT_EQ(d.status, 5) << w.output();
}

INSTANTIATE_TEST_SUITE_P(E2eRemovals, ReconcileCannotRead, ::testing::ValuesIn(kUnreadable),
                         [](const ::testing::TestParamInfo<Unreadable>& i) { return std::string(i.param.name); });

// The provider refuses every connection from the start of a preparation: its shared-secret check, a
// step whose failure is tolerated, fails first and is held back; the device then fails on the
// preparation's own connect, and the host is told that failure alone, not the check's.
TEST(E2eRemovals, FailedPreparationReportsItsOwnConnectFailure) {
    E2eWorld w;
    w.addSources({w.volumes()[1]});
    const std::size_t fault = w.injectFault("kind=RefuseConnection,times=-1");
    EXPECT_NE(w.run("prepare"), 0) << w.output();
    EXPECT_GE(w.fired(fault), 1u);
    const kxhost::DeviceRow d = w.devices()[0];
    EXPECT_EQ(d.status, 2) << w.output();
    EXPECT_EQ(d.errorCode, 60541) << w.output();
    EXPECT_EQ(d.errorText, "Snapshot::PreparePiT: Connection to CIMOM failed");
}

// --- A failed step stays failed ---

// PiT groups, one volume: job A's copy is older; job B snaps and maps, then deletes with its view's
// detach refused. B's device fails (21) and keeps its record; its PiT and view stay on the array.
TEST(E2eRemovals, RefusedViewDetachKeepsTheCopy) {
    E2eWorld w;
    const std::string vol = w.volumes()[1];
    w.addSources({vol}, "ja");
    const auto b = w.addSources({vol}, "jb");
    for (const char* job : {"ja", "jb"}) {
        ASSERT_EQ(w.run("prepare", job), 0) << w.output();
        ASSERT_EQ(w.run("snap", job), 0) << w.output();
    }
    ASSERT_EQ(w.run("map", "jb"), 0) << w.output();
    const std::string pitB = field(w.uid(b[0]), 9), viewB = field(w.uid(b[0]), 7);
    ASSERT_FALSE(viewB.empty());

    const std::size_t fault =
        w.injectFault("kind=CimError,method=ModifyReplicaSynchronization,call=1,times=2");
    EXPECT_NE(w.run("delete", "jb"), 0) << w.output();
    EXPECT_GE(w.fired(fault), 1u);
    EXPECT_EQ(w.statuses("jb"), std::vector<int>{21}) << w.output();
    EXPECT_TRUE(contains(w.keys("NETAPP_PiT", "InstanceID"), pitB)) << w.output();
    EXPECT_TRUE(contains(w.keys("NETAPP_PiTView", "DeviceID"), viewB)) << w.output();
    EXPECT_EQ(w.recordedPiTs(b[0]), std::vector<std::string>{pitB}) << "the copy left the host's records";
}

}  // namespace
