// The fault sweep (ops/FaultSweep.h, tests/ops/SWEEP.md) over arrangements that the plain scenarios do
// not build: a copy whose view another host maps, a second view of the copy's PiT that another host
// maps, this host's array host given another machine's port, a kept view another host maps under its
// own name, a recorded view gone while another host's view of the PiT stays, one job's successive
// copies in one group, a younger copy deleted virtually behind the own one, preparations beside a
// failing member, beside a twin batch's group and into an adopted group that refuses a member, mapping
// a kept view again and deleting it, the mapping check, the deletion of a copy mapped here (with
// another host acting meanwhile), delete batches over two arrays (also with one group PiT name on both)
// and over two group copies, the second array's group copy whose group PiT bears the first array's
// copy's name, deleted, mapped, unmapped, checked and rolled back on its own, a volume taken out of the
// copy's consistency group after preparation, a copy on an array the provider no longer lists, the
// generic engine's unmapping of a snapshot and of a clone, a PiT-group batch of two devices on two PiTs
// (mapped and rolled back), and host checks that fail (no initiator declared; a virtual machine without
// a host identifier or without vendor text) for the mapping check, mapping and unmapping of a copy an
// earlier call left at 12 or 14. Each is built once, in PiT-group and consistency-group mode where both
// apply, and its call is swept from the state it leaves (the second actor at half the indices of the
// plain sweeps, long calls' kinds sampled: the plain sweeps try every one at every request).
#include "include/KXSOLsiAPI.h"
#include "ops/FaultSweep.h"
#include "ops/OpsWorld.h"

#include <gtest/gtest.h>

#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "sim/AspectMethods.h"
#include "sim/EseriesFixture.h"
#include "sim/MethodSupport.h"
#include "sim/SettingsStateMethods.h"
#include "sim/eseries/EseriesGroups.h"
#include "host/catalogue/Catalogue.h"
#include "host/objects/HostObjects.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using opstest::field;
using opstest::OpsWorld;
using sweep::actAs;
using sweep::Call;
using sweep::callName;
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
    // A second view of the own PiT (group: a second group view) that the second host maps under its
    // own name; the own copy mapped here, or for Map not mapped.
    OthersSecondView,
    SharedArrayHost,   // the own copy mapped here, this host's array host given another machine's port
    OthersKeptView,    // the own copy's kept view mapped read-only by the second host under its own name
    RecordedViewGone,  // the own kept view detached behind the host's back, the second host's view stays
    AdoptedGroupRefused,  // a twin batch's group holds one source only, the second member's join refused
    TwoArraysOneName,  // one delete batch, a group copy on each array under one group PiT name, one device
    // A group copy on each array under one group PiT name, the batch holding the second array's alone.
    SecondArrayOfOneName,
    MemberTakenOut,    // the first device's volume taken out of the copy's group after prepare (after snap
                       // for the calls on a copy)
    ArrayUnlisted,     // the copy on the second array, which the provider no longer lists
    GenericSnapshot,   // the generic engine's copy (engine 17), a snapshot replica mapped here
    GenericClone,      // the same with a clone
    TwoPiTs,           // a PiT-group batch of two devices: two PiTs, each with its own views
    // The copy mapped here (12), or mapped and unmapped (14), by an earlier call; the host check of the
    // swept call then fails: a physical host that declares no initiator, a virtual machine whose host
    // gives no host identifier, one whose device descriptor gives no vendor text.
    NoInitiator,
    VmWithoutHostId,
    VmWithoutVendor,
};

struct Scenario {
    Arrangement arrangement;
    Call call;
    bool group;
    unsigned shard = 0;  // a long call's requests are shared among tests (sweep::Spec::shards)
    unsigned shards = 1;
    int from = 0;  // the host-check arrangements: the status an earlier call left (12 or 14)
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
        case Arrangement::OthersSecondView: return "SecondViewOfSecondHost";
        case Arrangement::SharedArrayHost: return "ArrayHostWithAnotherMachinesPort";
        case Arrangement::OthersKeptView: return "KeptViewMappedBySecondHost";
        case Arrangement::RecordedViewGone: return "RecordedViewGoneSecondHostsViewStays";
        case Arrangement::AdoptedGroupRefused: return "AdoptedGroupJoinRefused";
        case Arrangement::TwoArraysOneName: return "TwoArraysOneGroupPiTName";
        case Arrangement::SecondArrayOfOneName: return "TwoArraysOneGroupPiTNameSecondArraysCopy";
        case Arrangement::MemberTakenOut: return "MemberTakenOutOfTheGroup";
        case Arrangement::ArrayUnlisted: return "ArrayNoLongerListed";
        case Arrangement::GenericSnapshot: return "Snapshot";
        case Arrangement::GenericClone: return "Clone";
        case Arrangement::TwoPiTs: return "TwoDevicesTwoPiTs";
        case Arrangement::NoInitiator: return "HostCheckNoInitiator";
        case Arrangement::VmWithoutHostId: return "HostCheckVmWithoutHostId";
        case Arrangement::VmWithoutVendor: return "HostCheckVmWithoutVendorText";
    }
    return "?";
}

std::string scenarioName(const Scenario& s) {
    const bool generic = s.arrangement == Arrangement::GenericSnapshot || s.arrangement == Arrangement::GenericClone;
    return std::string(callName(s.call)) + "_" + (generic ? "GenericEngine" : s.group ? "ConsistencyGroup" : "PiTGroup") +
           "_" + arrangementName(s.arrangement) + (s.from != 0 ? "_From" + std::to_string(s.from) : std::string()) +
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
        for (Call c : {Call::Map, Call::DeleteOldest}) out.push_back({Arrangement::KeptView, c, group});
        for (Call c : {Call::IsMapped, Call::DeleteOldest}) out.push_back({Arrangement::MappedHere, c, group});
        out.push_back({Arrangement::TwoArrays, Call::Delete, group});
        out.push_back({Arrangement::TwoGroupCopies, Call::Delete, group});
        for (Call c : {Call::DeleteOldest, Call::Unmap, Call::Map, Call::Revert})
            out.push_back({Arrangement::OthersSecondView, c, group});
        for (Call c : {Call::DeleteOldest, Call::Unmap}) out.push_back({Arrangement::SharedArrayHost, c, group});
        out.push_back({Arrangement::OthersKeptView, Call::Map, group});
        out.push_back({Arrangement::RecordedViewGone, Call::Map, group});
    }
    out.push_back({Arrangement::MemberFails, Call::Prepare, true});
    out.push_back({Arrangement::TwinGroup, Call::Prepare, true});
    out.push_back({Arrangement::AdoptedGroupRefused, Call::Prepare, true});
    out.push_back({Arrangement::TwoArraysOneName, Call::Delete, true});
    for (Call c : {Call::Delete, Call::Map, Call::Unmap, Call::IsMapped, Call::Revert})
        out.push_back({Arrangement::SecondArrayOfOneName, c, true});
    for (Call c : {Call::Snap, Call::Map, Call::Revert, Call::DeleteOldest})
        out.push_back({Arrangement::MemberTakenOut, c, true});
    for (bool group : {false, true})
        for (Call c : {Call::Delete, Call::ReconcileRecorded}) out.push_back({Arrangement::ArrayUnlisted, c, group});
    for (Call c : {Call::Map, Call::Revert}) out.push_back({Arrangement::ArrayUnlisted, c, true});
    out.push_back({Arrangement::GenericSnapshot, Call::Unmap, false});
    out.push_back({Arrangement::GenericClone, Call::Unmap, false});
    for (Call c : {Call::Map, Call::Revert}) out.push_back({Arrangement::TwoPiTs, c, false});
    // Host checks that fail, from a status an earlier call left: the mapping check, mapping and
    // unmapping (the unmapping asks no vendor text).
    for (bool group : {false, true})
        for (Arrangement a : {Arrangement::NoInitiator, Arrangement::VmWithoutHostId, Arrangement::VmWithoutVendor})
            for (Call c : {Call::IsMapped, Call::Map, Call::Unmap})
                for (int from : {12, 14})
                    if (a != Arrangement::VmWithoutVendor || c != Call::Unmap) out.push_back({a, c, group, 0, 1, from});
    // The longest calls' sweeps run as several tests, each well inside a test's time: a group's
    // unmapping (over 100 requests, the three-device group's over 150), the mapping of a kept group
    // view (over 70), the group deletions over two arrays or two copies, and the mapping of two PiTs.
    const auto shardsOf = [](const Scenario& s) -> unsigned {
        if (s.from != 0) return 1;
        if (!s.group) {
            if (s.call == Call::Map && s.arrangement == Arrangement::TwoPiTs) return 3;
            const bool twoHosts = s.arrangement == Arrangement::OthersSecondView || s.arrangement == Arrangement::SharedArrayHost;
            return (s.call == Call::Unmap && twoHosts) || (s.call == Call::Delete && s.arrangement == Arrangement::TwoArrays)
                       ? 2
                       : 1;
        }
        const bool keptView = s.arrangement == Arrangement::KeptView || s.arrangement == Arrangement::OthersKeptView;
        switch (s.call) {
            case Call::Unmap:
                switch (s.arrangement) {
                    case Arrangement::SecondHost: return 6;
                    case Arrangement::SecondArrayOfOneName: return 5;
                    default: return 4;
                }
            case Call::Delete:
                switch (s.arrangement) {
                    case Arrangement::TwoArrays: return 4;
                    case Arrangement::TwoGroupCopies:
                    case Arrangement::TwoArraysOneName: return 3;
                    default: return 1;
                }
            case Call::DeleteOldest:
                switch (s.arrangement) {
                    case Arrangement::VirtualYounger:
                    case Arrangement::KeptView:
                    case Arrangement::SameJobCopies:
                    case Arrangement::MemberTakenOut: return 2;
                    default: return 1;
                }
            case Call::Map:
                return keptView || s.arrangement == Arrangement::SecondArrayOfOneName ||
                               s.arrangement == Arrangement::MemberTakenOut
                           ? 2
                           : 1;
            case Call::Prepare: return s.arrangement == Arrangement::MemberFails ? 2 : 1;
            default: return 1;
        }
    };
    std::vector<Scenario> split;
    for (const Scenario& s : out) {
        const unsigned shards = shardsOf(s);
        for (unsigned k = 0; k < shards; ++k) split.push_back({s.arrangement, s.call, s.group, k, shards, s.from});
    }
    return split;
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
    // The job's copy mapped here, then unmapped with its view kept (group mode: its group view).
    void keptView(const std::string& name) {
        job(name, SNAP_FLAG_KEEP_PIT_VIEW);
        snap(name);
        step(name, kxso_mapSnaps, "map");
        step(name, kxso_unmapSnaps, "unmap");
        if (m_Ok && m_W.count(m_Group ? "NETAPP_ConsistencyGroupPiTView" : "NETAPP_PiTView") == 0)
            fail("the unmapping did not keep the view");
    }
    // A copy of two volumes on the fixture's array (job ownFirstArray) and one on its twin behind the
    // same provider (ownSecondArray), both snapped.
    void copiesOnTwoArrays() {
        const std::vector<std::string> second = m_W.addSecondArray();
        const std::vector<std::string>& first = m_W.volumes();
        m_W.addSources({first[1], first[2]}, "ownFirstArray");
        m_W.addSources({second[1], second[2]}, "ownSecondArray");
        snap("ownFirstArray");
        snap("ownSecondArray");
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

    // Gives the job's devices (the first `most` of them) to another job.
    void moveRows(const std::string& from, const std::string& to, std::size_t most = SIZE_MAX) {
        if (m_Ok) m_W.moveRows(from, to, most);
    }

    // The PiT (group mode: the group PiT) of the job's first device.
    kxcim::CIMObjectPath pitOf(const std::string& job) {
        kxcim::CIMObjectPath out;
        if (!m_Ok) return out;
        const std::string name = field(m_W.uid(m_W.cat().devices(job).at(0).id), 9);
        m_W.sim().withRepository([&](kxsim::Repository& r) { out = kxsim::aspects::findPiTByName(r, ns(), name); });
        if (out.getKeyBindings().size() == 0) fail("no PiT named " + name);
        return out;
    }

    // The second host's administrator attaches a view to the PiT (group mode: a group view) and maps
    // it (each member view) to that host under its own name.
    void othersView(const kxcim::CIMObjectPath& pit) {
        if (!m_Ok) return;
        std::vector<std::string> views;
        m_W.sim().withRepository([&](kxsim::Repository& r) {
            if (m_Group) {
                const kxcim::CIMObjectPath groupView = kxsim::eseries::addGroupPiTViewOf(r, ns(), pit);
                for (const kxcim::CIMObjectPath& m : kxsim::eseries::memberViews(r, ns(), groupView))
                    views.push_back(kxsim::keyOf(m, "DeviceID"));
            } else {
                views.push_back(kxsim::keyOf(kxsim::settings::addPiTView(r, ns(), pit), "DeviceID"));
            }
        });
        for (const std::string& v : views) takeOver(v);
    }

    // The second host maps the view to itself, read-only, renamed for that host.
    void takeOver(const std::string& view) {
        if (!m_Ok) return;
        if (view.empty() || view == "null") return fail("no view to take over");
        m_W.sim().withRepository([&](kxsim::Repository& r) {
            for (const kxcim::CIMInstance* i : r.instancesOf(ns(), "CIM_StorageVolume")) {
                if (sweep::textOf(*i, "DeviceID") != view) continue;
                const kxcim::CIMObjectPath path = i->getPath();
                r.setProperty(ns(), path, "ElementName", kxcim::CIMValue(kxcim::String(("backup-host-02-" + view.substr(24)).c_str())));
                r.setProperty(ns(), path, "Access", kxcim::CIMValue(kxcim::Uint16(1)));
            }
        });
        if (const kxcim::Uint32 rc = m_W.mapToHost(view, m_W.fixture().initiators[2]))
            fail("ExposePaths answered " + std::to_string(rc));
    }

    // Detaches the job's recorded views behind the host's back (group mode: their group view).
    void detachRecordedViews(const std::string& job) {
        if (!m_Ok) return;
        for (const std::string& view : views(job)) {
            if (view.empty() || view == "null") return fail("no recorded view");
            m_W.sim().withRepository([&](kxsim::Repository& r) {
                for (const kxcim::CIMInstance* i : r.instancesOf(ns(), "CIM_StorageVolume")) {
                    if (sweep::textOf(*i, "DeviceID") != view) continue;
                    const kxcim::CIMObjectPath path = i->getPath();
                    const std::vector<kxcim::CIMObjectPath> groupViews =
                        r.associatorNames(ns(), path, "CIM_OrderedMemberOfCollection", "", "Member", "Collection");
                    kxsim::settings::detachView(r, ns(), groupViews.empty() ? path : groupViews.front());
                    break;
                }
            });
        }
    }

    // Gives this host's array host one more initiator port, another machine's.
    void shareArrayHost() {
        if (!m_Ok) return;
        kxcim::CIMObjectPath port;
        m_W.sim().withRepository([&](kxsim::Repository& r) {
            port = kxsim::addHostPort(r, ns(), m_W.arrayId(), sweep::kThisHost, "10000090FA1C2DEE", 2);
        });
        if (port.getKeyBindings().size() == 0) fail("no array host of this host");
    }

    // Gives the job's group PiT another name, on the array and in the host's records of the job.
    void renamePiT(const std::string& job, const std::string& name) {
        if (m_Ok) m_Ok = m_W.renamePiT(job, name);
    }

    // An administrator takes the volume of the job's first device out of the job's consistency group
    // (the group's PiTs lose their copies of it).
    void takeOutFirstMember(const std::string& job) {
        if (!m_Ok) return;
        const std::string uid = m_W.uid(m_W.cat().devices(job).at(0).id);
        const std::string volume = field(uid, 4), group = field(uid, 10);
        kxcim::Uint32 rc = 1;
        m_W.sim().withRepository([&](kxsim::Repository& r) {
            const kxcim::CIMObjectPath g = kxsim::eseries::findGroup(r, ns(), field(uid, 1), group);
            if (g.getKeyBindings().size() != 0) rc = opstest::actor::removeMember(r, ns(), g, volume);
        });
        if (rc != 0) fail("RemoveMembers of " + volume + " from group " + group + " answered " + std::to_string(rc));
    }

    // The provider no longer lists the array: nothing of it is served, while the array keeps it.
    void unlist(const std::string& system) {
        if (m_Ok) m_W.sim().withRepository([&](kxsim::Repository& r) { kxsim::unlistSystem(r, system); });
    }

    // The job's devices as a virtual machine's host gives them: one device per device of `from`, its
    // path the descriptor of its source volume (with the inquiry data that gives the vendor text, or
    // without), its copy's identifier and status as `from` records them.
    void vmDevices(const std::string& from, const std::string& job, bool vendorText) {
        if (!m_Ok) return;
        for (const kxhost::DeviceRow& d : m_W.cat().devices(from)) {
            const std::string uid = m_W.uid(d.id);
            const std::string lun = field(uid, 4);
            std::string inquiry;
            if (vendorText) {
                std::string vendor = "NETAPP", product = "INF-01-00";
                vendor.resize(8, ' ');
                product.resize(16, ' ');
                const std::string data = std::string(8, '\0') + vendor + product + std::string(4, '\0');
                inquiry = ",standardinqury:";
                for (unsigned char c : data) {
                    char two[3];
                    std::snprintf(two, sizeof two, "%02x", c);
                    inquiry += two;
                }
            }
            const std::string path = "{modtype:vmware" + inquiry + ",version:10,lunuuid:naa.xxxxxx" + lun + "tail}";
            const std::int64_t vm = m_W.cat().addDevice(job, path, d.arrayId, d.snapName, d.snapFlags);
            m_W.cat().setMetadata(vm, 1, uid);
            m_W.cat().setStatus(vm, d.status);
        }
    }

    // The host works with the generic engine 17 (a snapshot or a clone engine) from now on.
    void genericEngine(int capabilities) {
        m_W.cat().putEngine(kxhost::EngineRecord{17, "LSI", capabilities});
        m_W.cat().setSetting(kxhost::keys::kEngineId, "17");
        kxhost::ArrayRecord a = *m_W.cat().array(m_W.arrayId());
        a.engineId = 17;
        m_W.cat().putArray(a);
    }

private:
    const std::string& ns() const { return m_W.nameSpace(); }

    OpsWorld& m_W;
    bool m_Group;
    ::testing::AssertionResult m_Ok = ::testing::AssertionSuccess();
};

// Builds the scenario's starting state and says what the healthy run must show.
::testing::AssertionResult setUp(Build& b, const Scenario& s, sweep::Spec& spec) {
    OpsWorld& w = b.world();
    const bool group = s.group;
    const auto all = [&](int status) { return std::vector<int>(w.cat().devices(kOwn).size(), status); };
    // The views on the array: n PiT views (group mode: n group views of two member views each).
    const auto views = [&](int n) {
        return std::vector<std::pair<std::string, int>>{{"PiT view", group ? 2 * n : n}, {"group view", group ? n : 0}};
    };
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
            // Mapped again, or deleted: the kept view is detached with the copy's PiT.
            b.keptView(kOwn);
            spec.healthy.statuses = all(s.call == Call::Map ? 12 : 20);
            if (s.call == Call::DeleteOldest) {
                spec.healthy.ownPiTs = 0;
                spec.healthy.kinds = views(0);
            }
            break;
        }
        case Arrangement::MappedHere: {
            b.job(kOwn);
            b.snap(kOwn);
            b.step(kOwn, kxso_mapSnaps, "map");
            // A deletion detaches the view mapped to this host alone and the PiT goes; a group copy
            // whose member views are mapped is refused and kept.
            if (s.call != Call::DeleteOldest) {
                spec.healthy.statuses = all(12);
                break;
            }
            spec.healthy.statuses = all(group ? 21 : 20);
            spec.healthy.ownPiTs = group ? 1 : 0;
            spec.healthy.kinds = views(group ? 1 : 0);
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
        case Arrangement::OthersSecondView: {
            b.job(kOwn);
            b.snap(kOwn);
            if (s.call != Call::Map) b.step(kOwn, kxso_mapSnaps, "map");
            b.othersView(b.pitOf(kOwn));
            // The second view keeps the PiT: a deletion fails and detaches nothing, not even the
            // copy's own view. Mapping the copy (which records no view) leaves the other host's view
            // as it is and attaches none.
            if (s.call == Call::DeleteOldest) {
                spec.healthy.statuses = all(21);
                spec.healthy.kinds = views(2);
            }
            if (s.call == Call::Unmap) spec.healthy.statuses = all(14);
            if (s.call == Call::Map) spec.healthy.kinds = views(1);
            spec.healthy.ownPiTs = 1;
            break;
        }
        case Arrangement::SharedArrayHost: {
            b.job(kOwn);
            b.snap(kOwn);
            b.step(kOwn, kxso_mapSnaps, "map");
            b.shareArrayHost();
            // Hiding the copy takes the array host's whole mapping away; a deletion must not detach a
            // view another machine's port is mapped to.
            spec.healthy.statuses = all(s.call == Call::Unmap ? 14 : 21);
            if (s.call != Call::Unmap) spec.healthy.kinds = views(1);
            spec.healthy.ownPiTs = 1;
            break;
        }
        case Arrangement::OthersKeptView: {
            b.keptView(kOwn);
            for (const std::string& view : b.views(kOwn)) b.takeOver(view);
            // The mapping check answers "another host's"; the copy is not mapped here, and no view
            // is attached in place of the other host's.
            spec.healthy.statuses = all(10);
            spec.healthy.kinds = views(1);
            break;
        }
        case Arrangement::RecordedViewGone: {
            b.keptView(kOwn);
            b.detachRecordedViews(kOwn);
            b.othersView(b.pitOf(kOwn));
            // The other host's view is not taken for the copy's, and none is attached beside it.
            spec.healthy.kinds = views(1);
            break;
        }
        case Arrangement::AdoptedGroupRefused: {
            // A group of the job's next name that does not hold the batch's sources: a twin batch of
            // the job made it on another volume, which, like the batch's first source, is in one other
            // job's group already. The batch adopts it by its name, its first source joins, the second
            // is refused: the group stays, named as not made by this call, and the batch fails.
            const std::vector<std::string>& v = w.volumes();
            w.addSources({v[3], v[4]}, "otherA");
            w.addSources({v[1], v[5]}, "otherB");
            w.addSources({v[3], v[6]}, "ownTwin");
            for (const char* job : {"otherA", "otherB", "ownTwin"}) b.step(job, kxso_prepareDevices, "prepare");
            b.job(kOwn);
            spec.permanent.push_back(opstest::refusedAddMembers(v[2], -1));
            spec.healthy.statuses = all(2);
            spec.healthy.kinds = {{"consistency group", 3}};
            // The member this call added is taken out again: the groups hold what they held.
            spec.healthy.methods = {{"AddMembers", true}, {"RemoveMembers", true}, {"CreateGroup", false},
                                    {"DeleteGroup", false}};
            spec.healthy.membersAsBefore = true;
            break;
        }
        case Arrangement::TwoArraysOneName: {
            // A group copy on the fixture's array and one on its twin, their group PiTs of one name;
            // one delete batch holds the first copy and one device of the second.
            b.copiesOnTwoArrays();
            if (b.ok()) b.renamePiT("ownSecondArray", field(w.uid(w.cat().devices("ownFirstArray").at(0).id), 9));
            b.moveRows("ownFirstArray", kOwn);
            b.moveRows("ownSecondArray", kOwn, 1);
            spec.healthy.statuses = all(20);
            spec.healthy.ownPiTs = 0;
            break;
        }
        case Arrangement::SecondArrayOfOneName: {
            // As above, the second array's copy named as the first's; mapped here for the unmapping
            // and the mapping check, and for the unmapping the first array's copy too. Whatever the
            // call does, it does on the second array: the first array's group PiT, its views and
            // volumes stay as they are.
            b.copiesOnTwoArrays();
            if (s.call == Call::Unmap || s.call == Call::IsMapped) b.step("ownSecondArray", kxso_mapSnaps, "map");
            if (s.call == Call::Unmap) b.step("ownFirstArray", kxso_mapSnaps, "map");
            if (b.ok()) b.renamePiT("ownSecondArray", field(w.uid(w.cat().devices("ownFirstArray").at(0).id), 9));
            b.moveRows("ownSecondArray", kOwn);
            switch (s.call) {
                case Call::Delete:
                    spec.healthy.statuses = all(20);
                    spec.healthy.kinds = {{"group PiT", 1}};
                    break;
                case Call::Map:
                    spec.healthy.statuses = all(12);
                    spec.healthy.kinds = views(1);
                    break;
                case Call::Unmap:
                    spec.healthy.statuses = all(14);
                    spec.healthy.kinds = views(1);  // the first array's copy stays mapped
                    break;
                case Call::IsMapped: spec.healthy.statuses = all(12); break;
                default: spec.healthy.statuses = all(22); break;
            }
            spec.healthy.ownPiTs = s.call == Call::Delete ? 0 : 1;
            break;
        }
        case Arrangement::MemberTakenOut: {
            // Job Z prepared {V1, V2}; V1 is then taken out of its group by an administrator (or by
            // another job's take-back): before the snap, or, for the calls on a copy, after it.
            b.job(kOwn);
            b.step(kOwn, kxso_prepareDevices, "prepare");
            if (s.call != Call::Snap) b.step(kOwn, kxso_snapDevices, "snap");
            b.takeOutFirstMember(kOwn);
            // A copy only of what the array copied: V1's device fails, V2's goes on.
            if (s.call == Call::Snap) spec.healthy.statuses = std::vector<int>{6, 5};
            if (s.call == Call::Revert) spec.healthy.statuses = std::vector<int>{23, 22};
            break;
        }
        case Arrangement::ArrayUnlisted: {
            // The copy on the fixture's twin, which the provider stops listing once the copy is taken.
            const std::vector<std::string> second = w.addSecondArray();
            w.addSources(group ? std::vector<std::string>{second[1], second[2]} : std::vector<std::string>{second[1]}, kOwn);
            b.snap(kOwn);
            b.unlist(w.secondArrayId());
            // A copy the array cannot be read for is neither deleted nor gone.
            if (s.call == Call::Delete) spec.healthy.statuses = all(21);
            if (s.call == Call::ReconcileRecorded) spec.healthy.statuses = all(5);
            spec.healthy.ownPiTs = 1;
            break;
        }
        case Arrangement::TwoPiTs: {
            // Another host's view of the second device's PiT, mapped to no host, may be reused for it
            // whatever became of the first device's attach.
            b.job(kOwn, 0, 2);
            b.snap(kOwn);
            spec.healthy.statuses = all(s.call == Call::Map ? 12 : 22);
            break;
        }
        case Arrangement::NoInitiator:
        case Arrangement::VmWithoutHostId:
        case Arrangement::VmWithoutVendor: {
            // The copy mapped here (and unmapped again for 14) by a physical host's job; a virtual
            // machine's job records the same copy on its own devices.
            const bool vm = s.arrangement != Arrangement::NoInitiator;
            const std::string job = vm ? "ownPhysical" : kOwn;
            b.job(job);
            b.snap(job);
            b.step(job, kxso_mapSnaps, "map");
            if (s.from == 14) b.step(job, kxso_unmapSnaps, "unmap");
            if (vm) b.vmDevices(job, kOwn, s.arrangement == Arrangement::VmWithoutHostId);
            if (s.arrangement == Arrangement::VmWithoutHostId) w.cat().eraseSetting(kxhost::keys::kHostId);
            if (s.arrangement == Arrangement::VmWithoutVendor) w.cat().setSetting(kxhost::keys::kHostId, "vm-host-01");
            if (s.arrangement == Arrangement::NoInitiator) {
                opstest::OpsWorld::Refusals none;
                none.failInitiatorFromCall = 1;
                spec.refusals = none;
            }
            // The check fails the call: no device is given a status; each carries the check's error.
            spec.hostCheckFails = true;
            spec.healthy.statuses = all(s.from);
            break;
        }
        case Arrangement::GenericSnapshot:
        case Arrangement::GenericClone: {
            b.genericEngine(s.arrangement == Arrangement::GenericSnapshot ? 1 : 2);
            b.job(kOwn);
            b.snap(kOwn);
            b.step(kOwn, kxso_mapSnaps, "map");
            spec.healthy.statuses = all(14);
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
    options.snapshotReplicas = s.arrangement == Arrangement::GenericSnapshot || s.arrangement == Arrangement::GenericClone;
    OpsWorld w(options);
    Build b(w, s.group);
    sweep::Spec spec;
    spec.scenario = scenarioName(s);
    spec.group = s.group;
    spec.entry = sweep::entryOf(s.call);
    spec.shard = s.shard;
    spec.shards = s.shards;
    // The second array's copy makes the calls the plain scenarios sweep at every index: here half the
    // kinds at each index, taking turns.
    if (s.arrangement == Arrangement::SecondArrayOfOneName) spec.sample = 2;
    // The second actor, which acts at every index of the plain scenarios' calls, at every other one here;
    // in calls of more than 40 requests half the kinds at each index, taking turns.
    spec.actorSample = 2;
    spec.longCallSample = 2;
    // The three-device group's unmapping (over 150 requests, four shards): a third of the kinds.
    if (s.arrangement == Arrangement::SecondHost && s.group && s.call == Call::Unmap) spec.longCallSample = 3;
    ASSERT_TRUE(setUp(b, s, spec)) << spec.scenario;
    sweep::run(w, spec);
}

INSTANTIATE_TEST_SUITE_P(Arrangements, FaultSweepArrangements, ::testing::ValuesIn(allScenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& p) { return scenarioName(p.param); });

}  // namespace
