// The fault sweep (ops/FaultSweep.h) over arrangements that the plain scenarios do not build: a copy
// whose view another host maps, one job's successive copies in one group, a younger copy deleted
// virtually behind the own one, preparations beside a failing member and beside a twin batch's
// group, mapping a kept view again, the mapping check, and delete batches over two arrays and over
// two group copies. Each is built once, in PiT-group and consistency-group mode where both apply,
// and its call is swept from the state it leaves.
#include "include/KXSOLsiAPI.h"
#include "ops/FaultSweep.h"
#include "ops/OpsWorld.h"

#include <gtest/gtest.h>

#include "lsi_plugin/plugin/KxsoPlugin.h"

#include <optional>
#include <string>
#include <vector>

namespace {

using opstest::OpsWorld;
using sweep::actAs;
using sweep::EntryKind;
using sweep::field;
using sweep::kOwn;

enum class Arrangement {
    SecondHost,        // the own copy's view (group: member 3's) mapped by the second host only
    SameJobCopies,     // two recorded copies of one job identity in one group
    VirtualYounger,    // the own oldest PiT, a younger one deleted virtually behind it
    MemberFails,       // device 2's AddMembers fails in every run (group mode)
    TwinGroup,         // another batch of the same job prepared the group, not snapped (group mode)
    KeptView,          // the own copy mapped, then unmapped with its view kept
    MappedHere,        // the own copy mapped to this host
    TwoArrays,         // the own batch on two arrays whose groups and PiT groups share names
    TwoGroupCopies,    // the own batch holds two group copies of one array
};

enum class Call { Unmap, DeleteOldest, DeleteYounger, Revert, ReconcileRecorded, Prepare, Map, IsMapped, Delete };

struct Scenario {
    Arrangement arrangement;
    Call call;
    bool group;
    unsigned shard = 0;  // a long call's requests are shared among tests (sweep::Spec::shards)
    unsigned shards = 1;
};

const char* arrangementName(Arrangement a) {
    switch (a) {
        case Arrangement::SecondHost: return "ViewOfSecondHost";
        case Arrangement::SameJobCopies: return "SameJobsCopiesInOneGroup";
        case Arrangement::VirtualYounger: return "VirtuallyDeletedYoungerBehind";
        case Arrangement::MemberFails: return "SecondMemberRefused";
        case Arrangement::TwinGroup: return "BesideTwinBatchsGroup";
        case Arrangement::KeptView: return "KeptView";
        case Arrangement::MappedHere: return "MappedHere";
        case Arrangement::TwoArrays: return "TwoArraysSameNames";
        case Arrangement::TwoGroupCopies: return "TwoCopiesInOneBatch";
    }
    return "?";
}

const char* callName(Call c) {
    switch (c) {
        case Call::Unmap: return "Unmap";
        case Call::DeleteOldest: return "DeleteOldest";
        case Call::DeleteYounger: return "DeleteYounger";
        case Call::Revert: return "Revert";
        case Call::ReconcileRecorded: return "ReconcileRecorded";
        case Call::Prepare: return "Prepare";
        case Call::Map: return "Map";
        case Call::IsMapped: return "IsMapped";
        case Call::Delete: return "Delete";
    }
    return "?";
}

std::string scenarioName(const Scenario& s) {
    return std::string(callName(s.call)) + "_" + (s.group ? "ConsistencyGroup" : "PiTGroup") + "_" +
           arrangementName(s.arrangement) +
           (s.shards > 1 ? "_Shard" + std::to_string(s.shard + 1) + "of" + std::to_string(s.shards) : std::string());
}

void PrintTo(const Scenario& s, std::ostream* os) { *os << scenarioName(s); }

std::vector<Scenario> allScenarios() {
    std::vector<Scenario> out;
    for (bool group : {false, true}) {
        for (Call c : {Call::Unmap, Call::DeleteOldest, Call::Revert, Call::IsMapped})
            out.push_back({Arrangement::SecondHost, c, group});
        for (Call c : {Call::DeleteOldest, Call::DeleteYounger, Call::ReconcileRecorded})
            out.push_back({Arrangement::SameJobCopies, c, group});
        out.push_back({Arrangement::VirtualYounger, Call::DeleteOldest, group});
        out.push_back({Arrangement::KeptView, Call::Map, group});
        out.push_back({Arrangement::MappedHere, Call::IsMapped, group});
        out.push_back({Arrangement::TwoArrays, Call::Delete, group});
        out.push_back({Arrangement::TwoGroupCopies, Call::Delete, group});
    }
    out.push_back({Arrangement::MemberFails, Call::Prepare, true});
    out.push_back({Arrangement::TwinGroup, Call::Prepare, true});
    // The three-device group's unmapping makes over 150 requests: its sweep runs as three tests.
    std::vector<Scenario> split;
    for (const Scenario& s : out) {
        const unsigned shards = s.group && s.arrangement == Arrangement::SecondHost && s.call == Call::Unmap ? 3 : 1;
        for (unsigned k = 0; k < shards; ++k) split.push_back({s.arrangement, s.call, s.group, k, shards});
    }
    return split;
}

EntryKind entryOf(Call c) {
    switch (c) {
        case Call::Unmap: return EntryKind::Unmap;
        case Call::DeleteOldest:
        case Call::DeleteYounger:
        case Call::Delete: return EntryKind::Delete;
        case Call::Revert: return EntryKind::Revert;
        case Call::ReconcileRecorded: return EntryKind::Reconcile;
        case Call::Prepare: return EntryKind::Prepare;
        case Call::Map: return EntryKind::Map;
        case Call::IsMapped: return EntryKind::IsMapped;
    }
    return EntryKind::Delete;
}

// Builds a starting state step by step; the first step that fails stops the rest.
class Build {
public:
    Build(OpsWorld& w, bool group) : m_W(w), m_Group(group) {
        if (group) w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    }

    const ::testing::AssertionResult& ok() const { return m_Ok; }
    OpsWorld& world() { return m_W; }

    // The job's sources: the fixture's second volume, in group mode its second and third.
    void job(const std::string& name, unsigned flags = 0, int sources = 0) {
        const std::vector<std::string>& v = m_W.volumes();
        const int n = sources > 0 ? sources : (m_Group ? 2 : 1);
        m_W.addSources(std::vector<std::string>(v.begin() + 1, v.begin() + 1 + n), name, flags);
    }
    void step(const std::string& job, sweep::BatchFn fn, const char* entry, int want = 0) {
        if (!m_Ok) return;
        actAs(m_W, job);
        m_Ok = sweep::ran(m_W, fn, entry, job, want);
    }
    void snap(const std::string& job) {
        step(job, kxso_prepareDevices, "prepare");
        step(job, kxso_snapDevices, "snap");
    }
    void fail(const std::string& why) {
        if (m_Ok) m_Ok = ::testing::AssertionFailure() << why;
    }

    // The view volume (field 7) of each device of the job.
    std::vector<std::string> views(const std::string& job) {
        std::vector<std::string> out;
        for (const kxhost::DeviceRow& d : m_W.cat().devices(job)) out.push_back(field(m_W.uid(d.id), 7));
        return out;
    }

    // Moves the view from this host to the second host through the array's masking methods.
    void toSecondHost(const std::string& view) {
        if (!m_Ok) return;
        const std::vector<std::string>& ports = m_W.fixture().initiators;
        if (view.empty() || view == "null") return fail("no view to move");
        if (const kxcim::Uint32 rc = m_W.unmapFromHost(view, ports[0])) return fail("HidePaths answered " + std::to_string(rc));
        if (const kxcim::Uint32 rc = m_W.mapToHost(view, ports[2])) return fail("ExposePaths answered " + std::to_string(rc));
    }

    // Gives the job's devices (their records, the copies the host database records of them) to
    // another job, as rows of that job's batch.
    void moveRows(const std::string& from, const std::string& to) {
        if (!m_Ok) return;
        kxhost::Catalogue& c = m_W.cat();
        for (const kxhost::DeviceRow& d : c.devices(from)) {
            const std::int64_t id = c.addDevice(to, d.devicePath, d.arrayId, d.snapName, d.snapFlags);
            c.setStatus(id, d.status);
            c.setSnapDevicePath(id, d.snapDevicePath);
            for (int meta : {1, 102}) c.setMetadata(id, meta, c.metadata(d.id, meta));
            for (const kxhost::RecordedCopy& rc : c.recordedCopies()) {
                if (rc.deviceId != d.id) continue;
                kxhost::RecordedCopy moved = rc;
                moved.deviceId = id;
                c.removeCopy(rc.seq);
                c.recordCopy(moved);
            }
            c.setMetadata(d.id, 1, std::nullopt);
        }
    }

private:
    OpsWorld& m_W;
    bool m_Group;
    ::testing::AssertionResult m_Ok = ::testing::AssertionSuccess();
};

// Builds the scenario's starting state and says what the healthy run must show.
::testing::AssertionResult setUp(Build& b, const Scenario& s, sweep::Spec& spec) {
    OpsWorld& w = b.world();
    const bool group = s.group;
    const auto all = [&](int status) { return std::vector<int>(w.cat().devices(kOwn).size(), status); };
    switch (s.arrangement) {
        case Arrangement::SecondHost: {
            // PiT mode: the own view is mapped by the second host only. Group mode: a three-device
            // group copy mapped here, then member 3's view moved to the second host.
            b.job(kOwn, 0, group ? 3 : 1);
            b.snap(kOwn);
            b.step(kOwn, kxso_mapSnaps, "map");
            if (!b.ok()) break;
            const std::vector<std::string> views = b.views(kOwn);
            b.toSecondHost(views.back());
            if (s.call == Call::IsMapped) spec.healthy.statuses = group ? std::vector<int>{12, 12, 10} : std::vector<int>{10};
            break;
        }
        case Arrangement::SameJobCopies: {
            // Two jobs of one identity on the same sources: their copies share the group. The call's
            // copy is the older one, or for DeleteYounger the younger.
            const bool ownFirst = s.call != Call::DeleteYounger;
            const std::string first = ownFirst ? kOwn : "ownEarlier";
            const std::string second = ownFirst ? "ownLater" : kOwn;
            b.job(first);
            b.job(second);
            b.snap(first);
            b.snap(second);
            spec.healthy.statuses = all(s.call == Call::ReconcileRecorded ? 5 : 20);
            spec.healthy.ownPiTs = s.call == Call::DeleteOldest ? 0 : 1;
            break;
        }
        case Arrangement::VirtualYounger: {
            // The younger copy's deletion is virtual: its PiT stays, recorded by nobody.
            b.job(kOwn);
            b.job("ownLater");
            b.snap(kOwn);
            b.snap("ownLater");
            b.step("ownLater", kxso_deleteSnaps, "delete");
            if (b.ok() && w.count(group ? "NETAPP_ConsistencyGroupPiT" : "NETAPP_PiT") != 2)
                b.fail("the younger copy's deletion was not virtual");
            spec.healthy.statuses = all(20);
            spec.healthy.ownPiTs = 0;
            break;
        }
        case Arrangement::MemberFails: {
            // Another job's copy of the batch's sources and one more volume (a group holding exactly
            // the batch's sources would be adopted); the own batch's second member is refused.
            b.job("otherA", 0, 3);
            b.snap("otherA");
            b.job(kOwn);
            spec.permanent.push_back(opstest::refusedAddMembers(w.volumes()[2], -1));
            // The batch fails and its group goes; the other job's stays.
            spec.healthy.statuses = all(2);
            spec.healthy.kinds = {{"consistency group", 1}};
            break;
        }
        case Arrangement::TwinGroup: {
            // A batch of the same job prepared the group on the same sources and has not snapped.
            b.job("ownTwin");
            b.step("ownTwin", kxso_prepareDevices, "prepare");
            b.job(kOwn);
            spec.healthy.statuses = all(1);
            spec.healthy.kinds = {{"consistency group", 1}};
            break;
        }
        case Arrangement::KeptView: {
            b.job(kOwn, SNAP_FLAG_KEEP_PIT_VIEW);
            b.snap(kOwn);
            b.step(kOwn, kxso_mapSnaps, "map");
            b.step(kOwn, kxso_unmapSnaps, "unmap");
            if (b.ok() && w.count(group ? "NETAPP_ConsistencyGroupPiTView" : "NETAPP_PiTView") == 0)
                b.fail("the unmapping did not keep the view");
            spec.healthy.statuses = all(12);
            break;
        }
        case Arrangement::MappedHere: {
            b.job(kOwn);
            b.snap(kOwn);
            b.step(kOwn, kxso_mapSnaps, "map");
            spec.healthy.statuses = all(12);
            break;
        }
        case Arrangement::TwoArrays: {
            // The same sources on the fixture's array and on its twin behind the same provider: one
            // identity names both arrays' groups alike, and the PiT groups carry the same labels.
            const std::vector<std::string> second = w.addSecondArray();
            const std::vector<std::string>& first = w.volumes();
            if (group) {
                // A consistency-group batch stays on one array: one batch on each, then one delete
                // batch holding both.
                w.addSources({first[1], first[2]}, "ownFirstArray");
                w.addSources({second[1], second[2]}, "ownSecondArray");
                b.snap("ownFirstArray");
                b.snap("ownSecondArray");
                b.moveRows("ownFirstArray", kOwn);
                b.moveRows("ownSecondArray", kOwn);
            } else {
                w.addSources({first[1], second[1]}, kOwn);
                b.snap(kOwn);
            }
            spec.healthy.statuses = all(20);
            spec.healthy.ownPiTs = 0;
            break;
        }
        case Arrangement::TwoGroupCopies: {
            // Two snapped batches of one job on the same sources, then one batch holding both copies.
            b.job("ownA");
            b.job("ownB");
            b.snap("ownA");
            b.snap("ownB");
            b.moveRows("ownA", kOwn);
            b.moveRows("ownB", kOwn);
            spec.healthy.statuses = std::vector<int>(group ? 4 : 2, 20);
            break;
        }
    }
    actAs(w, kOwn);
    return b.ok();
}

class FaultSweepArrangements : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultSweepArrangements, EachRequestFailed) {
    const Scenario s = GetParam();
    opstest::WorldOptions options;
    options.memoryFiles = true;
    options.keptLogLevel = 2;  // the rules read error lines only
    options.rememberConfig = true;
    OpsWorld w(options);
    Build b(w, s.group);
    sweep::Spec spec;
    spec.scenario = scenarioName(s);
    spec.group = s.group;
    spec.entry = sweep::entryOf(entryOf(s.call));
    spec.shard = s.shard;
    spec.shards = s.shards;
    ASSERT_TRUE(setUp(b, s, spec)) << spec.scenario;
    sweep::run(w, spec);
}

INSTANTIATE_TEST_SUITE_P(Arrangements, FaultSweepArrangements, ::testing::ValuesIn(allScenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& p) { return scenarioName(p.param); });

}  // namespace
