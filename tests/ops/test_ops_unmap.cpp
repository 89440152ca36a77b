// Unmapping detaches a PiT view only on reads that answered: a PiT whose creation time could not be
// read is not taken for gone, and a group view goes only when every member view was seen unmapped.
#include "include/KXSOLsiAPI.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "ops/OpsWorld.h"
#include "sim/SettingsStateMethods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using opstest::contains;
using opstest::field;
using opstest::kModes;
using opstest::Mode;
using opstest::modeJob;
using opstest::OpsWorld;
using opstest::reportsOf;
using opstest::requestsOf;

// How one read fails.
struct FailKind {
    const char* what;
    kxsim::FaultKind kind;
    kxcim::CIMStatusCode code;
    int http;
};
const FailKind kFailKinds[] = {
    {"not found", kxsim::FaultKind::CimError, kxcim::CIM_ERR_NOT_FOUND, 500},
    {"401", kxsim::FaultKind::HttpStatus, kxcim::CIM_ERR_FAILED, 401},
    {"reset mid-answer", kxsim::FaultKind::ResetMidResponse, kxcim::CIM_ERR_FAILED, 500},
    {"CIM_ERR_FAILED", kxsim::FaultKind::CimError, kxcim::CIM_ERR_FAILED, 500},
};

// The copy's PiT (group PiT) is read for its creation time; the first enumeration or instance read of
// its class fails once. The read tells nothing about the PiT: with the keep flag the view stays and is
// named; without it a PiT-group view goes as it would anyway, and a group view goes only on the
// device that finds every member view unmapped (the second), after both devices were hidden.
TEST(OpsUnmap, FailedPiTTimeReadDetachesNothingItsFlagOrMappingsKeep) {
    for (const Mode& m : kModes) {
        for (bool keep : {false, true}) {
            for (const char* operation : {"EnumerateInstances", "GetInstance"}) {
                for (const FailKind& k : kFailKinds) {
                    SCOPED_TRACE(std::string(m.what) + (keep ? ", kept" : ", not kept") + ", " + operation + ", " +
                                 k.what);
                    OpsWorld w;
                    auto ids = modeJob(w, m, "default", keep ? SNAP_FLAG_KEEP_PIT_VIEW : 0);
                    ASSERT_TRUE(w.mapped());
                    std::vector<std::string> views;
                    for (auto id : ids) views.push_back(field(w.uid(id), 7));
                    const std::string viewPath = field(w.uid(ids[0]), 8);

                    kxsim::Fault f;
                    f.kind = k.kind;
                    f.cimCode = k.code;
                    f.httpStatus = k.http;
                    f.operation = operation;
                    f.className = m.pitClass;
                    w.sim().clearRequests();
                    const std::size_t id = w.sim().inject(f);
                    EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
                    EXPECT_EQ(w.sim().faultHits(id), 1u);
                    EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 14));
                    EXPECT_EQ(requestsOf(w, "HidePaths"), ids.size());
                    const auto mapped = w.mappedVolumes();
                    for (const auto& v : views) EXPECT_FALSE(contains(mapped, v)) << v;
                    // Nothing was seen gone.
                    EXPECT_EQ(w.logCount(ids[0], "doesn't exist"), 0u);
                    if (!m.group) {
                        EXPECT_EQ(w.count("NETAPP_PiTView"), keep ? 1u : 0u);
                        EXPECT_EQ(w.logCount(ids[0], views[0], 2) > 0 && w.logCount(ids[0], viewPath, 2) > 0, keep);
                    } else {
                        EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), keep ? 1u : 0u);
                        if (!keep) {
                            EXPECT_EQ(w.logCount(ids[0], "Cannot remove the ConsistencyGroupPiTView"), 1u);
                            EXPECT_EQ(w.logCount(ids[1], "PiTViews of ConsistencyGroupPiTView are not mapped"), 1u);
                        }
                    }
                    for (const auto& r : w.cat().devices("default")) EXPECT_EQ(r.errorCode, 0) << r.errorText;
                }
            }
        }
    }
}

}  // namespace

namespace {

// A read that answered and shows the PiT gone still detaches a kept view: nothing is left based on a
// PiT the array no longer has.
TEST(OpsUnmap, KeptViewOfAPiTShownGoneIsDetached) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1]}, "default", SNAP_FLAG_KEEP_PIT_VIEW);
    ASSERT_TRUE(w.mapped());
    w.sim().withRepository([&](kxsim::Repository& r) {
        std::vector<kxcim::CIMObjectPath> pits;
        for (const kxcim::CIMInstance* p : r.instancesOf(w.nameSpace(), "NETAPP_PiT")) pits.push_back(p->getPath());
        ASSERT_EQ(pits.size(), 1u);
        for (const auto& p : pits) r.remove(w.nameSpace(), p);
    });
    EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
    EXPECT_EQ(w.statuses(), std::vector<int>{14});
    EXPECT_EQ(w.logCount(ids[0], "doesn't exist"), 1u);
    EXPECT_EQ(w.count("NETAPP_PiTView"), 0u);
}

// Group mode, flag clear: the group PiT is shown gone while its group view still presents both members
// to this host. The first device's unmapping leaves the second member mapped, so the first device does
// not detach the group view; the second device, once both member views are read unmapped, does (the
// group view's classes are named from the service path, as its group PiT has none to give).
TEST(OpsUnmap, GroupViewOfAGroupPiTShownGoneGoesOnceEveryMemberIsUnmapped) {
    OpsWorld w;
    auto ids = opstest::modeJob(w, opstest::kModes[1]);
    ASSERT_TRUE(w.mapped());
    w.sim().withRepository([&](kxsim::Repository& r) {
        std::vector<kxcim::CIMObjectPath> pits;
        for (const kxcim::CIMInstance* p : r.instancesOf(w.nameSpace(), "NETAPP_ConsistencyGroupPiT"))
            pits.push_back(p->getPath());
        ASSERT_EQ(pits.size(), 1u);
        for (const auto& p : pits) r.remove(w.nameSpace(), p);
    });
    std::size_t hidden = 0, detachedWhileMapped = 0;
    w.sim().setObserver([&](const kxsim::RecordedRequest& rec, const kxsim::Repository&) {
        if (rec.operation == "HidePaths") ++hidden;
        if (rec.operation == "ModifyReplicaSynchronization" && hidden < 2) ++detachedWhileMapped;
    });
    EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
    w.sim().setObserver(nullptr);
    EXPECT_EQ(w.statuses(), (std::vector<int>{14, 14}));
    EXPECT_EQ(w.logCount(ids[0], "doesn't exist"), 1u);
    EXPECT_EQ(w.sim().requestCounts().perOperation["HidePaths"], 2u);
    EXPECT_EQ(detachedWhileMapped, 0u);
    EXPECT_EQ(w.sim().requestCounts().perOperation["ModifyReplicaSynchronization"], 1u);
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), 0u);
    for (auto id : ids) EXPECT_EQ(w.cat().device(id)->errorCode, 0);
}

}  // namespace

namespace {

// The hide answers success and hides nothing: what the read after it shows decides, in either mode
// and with or without the keep flag. A view (group mode: the device's member view) an array host of
// this host still maps, alone or beside the second host, is not unmapped (15, 60013 naming it); one
// whose mappings cannot be read is not either (15, the read's error naming the read and the view).
// Nothing is detached.
TEST(OpsUnmap, ViewStillMappedHereAfterTheHideIsNotUnmapped) {
    enum After { HereAlone, BesideAnotherHost, Unreadable };
    const struct {
        const char* what;
        After after;
    } cases[] = {{"mapped here alone", HereAlone},
                 {"also mapped by the second host", BesideAnotherHost},
                 {"its mappings cannot be read", Unreadable}};
    for (const Mode& m : kModes) {
        for (bool keep : {false, true}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(m.what) + (keep ? ", kept" : ", not kept") + ", " + c.what);
                OpsWorld w;
                auto ids = modeJob(w, m, "default", keep ? SNAP_FLAG_KEEP_PIT_VIEW : 0);
                ASSERT_TRUE(w.mapped());
                const std::string viewClass = m.group ? "NETAPP_ConsistencyGroupPiTView" : "NETAPP_PiTView";
                const std::size_t views = w.count(viewClass);
                if (c.after == BesideAnotherHost)
                    for (auto id : ids) w.exposeAlsoTo(field(w.uid(id), 7), w.fixture().hostNames[1]);
                kxsim::Fault f;
                f.kind = kxsim::FaultKind::MethodAnswer;
                f.method = "HidePaths";
                f.returnValue = kxcim::CIMValue(kxcim::Uint32(0));
                f.times = -1;
                const std::size_t fault = w.sim().inject(f);
                if (c.after == Unreadable) {
                    // Only the read after the hide reads the StorageIDs of a view's hardware ids (the
                    // mapping check matches this host's ports against one listing of them).
                    kxsim::Fault read;
                    read.kind = kxsim::FaultKind::CimError;
                    read.cimCode = kxcim::CIM_ERR_FAILED;
                    read.operation = "GetInstance";
                    read.className = "NETAPP_StorageHardwareID";
                    read.times = -1;
                    w.sim().inject(read);
                }
                EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 1);
                EXPECT_GE(w.sim().faultHits(fault), ids.size());
                EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 15));
                EXPECT_EQ(w.count(viewClass), views);
                EXPECT_EQ(requestsOf(w, "ModifyReplicaSynchronization"), 0u);
                for (auto id : ids) {
                    const std::string view = field(w.uid(id), 7);
                    const std::string path = field(w.uid(id), 8);
                    const kxhost::DeviceRow row = *w.cat().device(id);
                    EXPECT_TRUE(contains(w.mappedVolumes(), view));
                    EXPECT_EQ(reportsOf(w, id).size(), 1u);
                    if (c.after == Unreadable) {
                        EXPECT_EQ(row.errorCode, 60541) << row.errorText;
                        EXPECT_NE(row.errorText.find("LSISnapshot::ReadViewMapping"), std::string::npos) << row.errorText;
                        EXPECT_NE(row.errorText.find(path), std::string::npos) << row.errorText;
                        EXPECT_NE(row.errorText.find("is mapped to could not be read"), std::string::npos)
                            << row.errorText;
                        EXPECT_EQ(w.logCountWith(id, {view, "whom it is mapped to could not be read"}, 2), 1u);
                    } else {
                        EXPECT_EQ(row.errorCode, 60013) << row.errorText;
                        EXPECT_NE(row.errorText.find(view), std::string::npos) << row.errorText;
                        EXPECT_EQ(w.logCountWith(id, {view, "is still mapped to this host"}, 2), 1u);
                    }
                }
            }
        }
    }
}

// An unmap beside another host's mapping says so: the PiT view mapped only by the second host (not
// "not mapped through the initiators"), and in group mode the member view the second host maps, which
// keeps the group view attached, named with that host.
TEST(OpsUnmap, UnmapBesideAnotherHostsMappingSaysSo) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.what);
        OpsWorld w;
        const std::vector<std::string>& ports = w.fixture().initiators;
        std::vector<std::int64_t> ids =
            m.group ? (w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1"),
                       w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]}))
                    : w.addSources({w.volumes()[1]});
        ASSERT_TRUE(w.mapped());
        const std::string moved = field(w.uid(ids.back()), 7);
        ASSERT_EQ(w.unmapFromHost(moved, ports[0]), 0u);
        ASSERT_EQ(w.mapToHost(moved, ports[2]), 0u);
        EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
        EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 14));
        EXPECT_TRUE(contains(w.mappedVolumes(), moved));
        std::size_t named = 0;
        for (auto id : ids) {
            EXPECT_EQ(w.logCount(id, "is not mapped through the initiators"), 0u);
            named += w.logCountWith(id, {moved, "mapped to another host", w.fixture().hostNames[1]}, 2);
        }
        EXPECT_GE(named, 1u);
        if (!m.group) {
            EXPECT_EQ(w.logCountWith(ids[0], {"Device " + moved + " is mapped to another host, not to this host"}), 1u);
        }
    }
}

// A PiT view's detach whose job's end no read showed (the job vanishes, or still runs when the tries
// end) is settled by a read of the view: gone is unmapped (14); still there is not (15, 60541, the view
// named at error level), the view left attached.
TEST(OpsUnmap, DetachJobWhoseEndIsUnreadIsSettledByARead) {
    kxsim::JobScript vanishes;
    vanishes.end = kxsim::JobEnd::VanishInsteadOfFinal;
    kxsim::JobScript running;
    running.neverEnds = true;
    for (const Mode& m : kModes) {
        for (const kxsim::JobScript& script : {vanishes, running}) {
            for (bool carriedOut : {true, false}) {
                SCOPED_TRACE(std::string(m.what) + (script.neverEnds ? ", still running" : ", vanishes") +
                             (carriedOut ? ", carried out" : ", not carried out"));
                OpsWorld w;
                auto ids = modeJob(w, m);
                ASSERT_TRUE(w.mapped());
                w.answerWithJob("ModifyReplicaSynchronization", script, carriedOut);
                const std::string views = m.group ? "NETAPP_ConsistencyGroupPiTView" : "NETAPP_PiTView";
                EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), carriedOut ? 0 : ids.size() == 1 ? 1 : 2);
                EXPECT_EQ(w.count(views), carriedOut ? 0u : 1u);
                // The group view is detached by the last device, once every member view is unmapped.
                std::vector<int> statuses(ids.size(), 14);
                if (!carriedOut) statuses.back() = 15;
                EXPECT_EQ(w.statuses(), statuses);
                const kxhost::DeviceRow last = *w.cat().device(ids.back());
                EXPECT_EQ(last.errorCode, carriedOut ? 0 : 60541) << last.errorText;
                if (!carriedOut) {
                    EXPECT_EQ(w.logCountWith(ids.back(), {field(w.uid(ids.back()), 8), "job could not be read"}, 2), 1u);
                }
            }
        }
    }
}

}  // namespace

namespace {

// Group mode, flag clear: a group view is decided once for its group PiT, by the last of its devices
// hidden in the call; an earlier device leaves it (its member view of a later device is still mapped
// here) and says so. A later device the mapping check found unmapped is not waited for: the device
// before it decides, reading that member view, and the group view goes. A last device whose hide is
// refused leaves the group view attached (its member view is still mapped here). Two group PiTs of one
// group in one batch: each group view is decided by its own last device, which does not wait for the
// other group PiT's devices after it.
TEST(OpsUnmap, GroupViewIsDecidedByTheLastOfItsDevicesHidden) {
    enum Case { LastFoundUnmapped, LastHideRefused, TwoGroupPiTs };
    for (Case c : {LastFoundUnmapped, LastHideRefused, TwoGroupPiTs}) {
        SCOPED_TRACE(c == LastFoundUnmapped ? "the last device found unmapped"
                     : c == LastHideRefused ? "the last device's hide refused"
                                            : "two group PiTs of one group");
        OpsWorld w;
        w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
        std::string job = "default";
        std::vector<std::int64_t> ids;
        if (c == TwoGroupPiTs) {
            job = "both";
            for (const char* copy : {"A", "B"}) {
                w.addSources({w.volumes()[1], w.volumes()[2]}, copy);
                ASSERT_TRUE(w.mapped(copy));
                w.moveRows(copy, job);
            }
            for (const auto& row : w.cat().devices(job)) ids.push_back(row.id);
            ASSERT_EQ(ids.size(), 4u);
            ASSERT_NE(field(w.uid(ids[1]), 9), field(w.uid(ids[2]), 9));
        } else {
            ids = w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});
            ASSERT_TRUE(w.mapped());
        }
        const std::string last = field(w.uid(ids.back()), 7);
        if (c == LastFoundUnmapped) {
            ASSERT_EQ(w.unmapFromHost(last, w.fixture().initiators[0]), 0u);
        }
        if (c == LastHideRefused) {
            kxsim::Fault refused;
            refused.method = "HidePaths";
            refused.callNumber = 3;
            w.sim().inject(refused);
        }
        const std::size_t groupViews = w.count("NETAPP_ConsistencyGroupPiTView");
        w.sim().clearRequests();
        EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap", job), c == LastHideRefused ? 2 : 0);
        std::vector<int> statuses(ids.size(), 14);
        if (c == LastHideRefused) statuses.back() = 15;
        EXPECT_EQ(w.statuses(job), statuses);
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), c == LastHideRefused ? groupViews : 0u);
        EXPECT_EQ(requestsOf(w, "ModifyReplicaSynchronization"), c == LastHideRefused ? 0u : groupViews);
        EXPECT_EQ(contains(w.mappedVolumes(), last), c == LastHideRefused);
        // Who decided: the last device of each group PiT that was hidden; the others left it.
        const std::vector<std::size_t> deciders = c == TwoGroupPiTs        ? std::vector<std::size_t>{1, 3}
                                                  : c == LastFoundUnmapped   ? std::vector<std::size_t>{1}
                                                                             : std::vector<std::size_t>{};
        const std::size_t hidden = c == TwoGroupPiTs ? 4 : 2;
        for (std::size_t k = 0; k < hidden; ++k) {
            const bool decides = std::find(deciders.begin(), deciders.end(), k) != deciders.end();
            EXPECT_EQ(w.logCount(ids[k], "PiTViews of ConsistencyGroupPiTView are not mapped"), decides ? 1u : 0u)
                << "device " << k;
            EXPECT_EQ(w.logCount(ids[k], "Cannot remove the ConsistencyGroupPiTView"), decides ? 0u : 1u)
                << "device " << k;
            EXPECT_EQ(w.cat().device(ids[k])->errorCode, 0) << "device " << k;
        }
    }
}

}  // namespace

namespace {

// What the array holds of the copy's views: PiT views (a group view's member views among them) and
// group views.
struct Views {
    std::size_t pitViews;
    std::size_t groupViews;
    bool operator==(const Views& o) const { return pitViews == o.pitViews && groupViews == o.groupViews; }
};
Views viewsOn(OpsWorld& w) { return {w.count("NETAPP_PiTView"), w.count("NETAPP_ConsistencyGroupPiTView")}; }

// The read that chooses which synchronisation a detach removes (the walk from the device's view to the
// group view holding it) fails, at unmapping and at deletion, in both modes: nothing is detached (a
// member view never alone, splitting its group view), the unmapping still hides the copy (14) and the
// deletion fails (21) saying which read failed; the calls after it (map, unmap, delete) see the views as
// they were and end the copy cleanly.
TEST(OpsUnmap, FailedReadOfTheGroupViewDetachesNothing) {
    for (const Mode& m : kModes) {
        for (const FailKind& k : kFailKinds) {
            for (bool atDelete : {false, true}) {
                SCOPED_TRACE(std::string(m.what) + ", " + k.what + (atDelete ? ", at delete" : ", at unmap"));
                OpsWorld w;
                auto ids = modeJob(w, m);
                ASSERT_TRUE(w.mapped());
                const Views mapped = viewsOn(w);
                ASSERT_EQ(mapped, (m.group ? Views{2, 1} : Views{1, 0}));
                std::vector<std::string> views;
                for (auto i : ids) views.push_back(field(w.uid(i), 7));
                const auto viewsMapped = [&] {
                    std::size_t n = 0;
                    for (const auto& v : views) n += contains(w.mappedVolumes(), v) ? 1 : 0;
                    return n;
                };
                // A deletion detaches no view mapped here in group mode: the views are unmapped first, on the
                // array.
                if (atDelete) {
                    for (const auto& v : views) ASSERT_EQ(w.unmapFromHost(v, w.fixture().initiators[0]), 0u);
                }
                kxsim::Fault f;
                f.kind = k.kind;
                f.cimCode = k.code;
                f.httpStatus = k.http;
                f.operation = "AssociatorNames";
                f.className = "NETAPP_PiTView";
                f.paramName = "ResultClass";
                f.paramText = "ConsistencyGroupPiTView";
                // A group deletion's later device tries the detach again.
                f.times = atDelete && m.group ? 2 : 1;
                const std::size_t id = w.sim().inject(f);
                w.sim().clearRequests();
                const std::vector<int> gone(ids.size(), 20);
                if (atDelete) {
                    EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 1);
                    EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 21));
                    for (auto i : ids) {
                        const kxhost::DeviceRow dev = *w.cat().device(i);
                        EXPECT_NE(dev.errorCode, 0);
                        // Which read failed, its lost answer, or (after a refused login) the refusal itself.
                        EXPECT_TRUE(dev.errorText.find("could not be read") != std::string::npos ||
                                    dev.errorText.find("Connection closed") != std::string::npos ||
                                    dev.errorText.find("401") != std::string::npos)
                            << dev.errorText;
                    }
                } else {
                    EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
                    EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 14));
                    EXPECT_EQ(viewsMapped(), 0u);
                }
                EXPECT_EQ(w.sim().faultHits(id), static_cast<unsigned>(f.times));
                EXPECT_EQ(requestsOf(w, "ModifyReplicaSynchronization"), 0u);
                EXPECT_EQ(viewsOn(w), mapped);
                EXPECT_EQ(w.logCountWith(ids.back(), {"was not detached", "could not be read"}, 2), 1u);
                // The next calls: the copy maps again through the same views, unmaps, and goes.
                EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 0);
                EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 12));
                EXPECT_EQ(viewsOn(w), mapped);
                EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
                EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 14));
                EXPECT_EQ(viewsOn(w), (Views{0, 0}));
                EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
                EXPECT_EQ(w.statuses(), gone);
                EXPECT_EQ(w.count(m.pitClass), 0u);
            }
        }
    }
}

// A device's view that is a member view of a group view is detached only through its group view: a
// member view the walk finds in no group view (taken out of it while the answer to the request just
// before is on its way, after the group view's decision read it there) is not detached alone, and the
// device says so; the unmapping still counts (14), the views stay.
TEST(OpsUnmap, MemberViewInNoGroupViewIsNotDetachedAlone) {
    OpsWorld w;
    auto ids = modeJob(w, kModes[1]);
    ASSERT_TRUE(w.mapped());
    const std::string view = field(w.uid(ids[1]), 7);
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::Stall;
    f.operation = "EnumerateInstanceNames";
    f.className = "SNIA_ReplicationService";
    f.meanwhile = [view](kxsim::Repository& r, const std::string& ns) {
        std::vector<kxcim::CIMObjectPath> gone;
        for (const kxcim::CIMInstance* i : r.instancesOf(ns, "CIM_OrderedMemberOfCollection")) {
            const kxcim::Uint32 at = i->findProperty("Member");
            if (i->getProperty(at).getValue().toString().str().find(view) != std::string::npos)
                gone.push_back(i->getPath());
        }
        for (const auto& p : gone) r.remove(ns, p);
    };
    const std::size_t id = w.sim().inject(f);
    w.sim().clearRequests();
    EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
    EXPECT_EQ(w.sim().faultHits(id), 1u);
    EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 14));
    EXPECT_EQ(requestsOf(w, "ModifyReplicaSynchronization"), 0u);
    EXPECT_EQ(viewsOn(w), (Views{2, 1}));
    EXPECT_EQ(w.logCountWith(ids[1], {"was not detached", "a member view is not detached alone"}, 2), 1u);
}

}  // namespace

namespace {

// Group mode, calls over part of the batch: the second device is unmapped alone first (the group view
// stays: the others' member views are still mapped here); then the third device's member view is
// unmapped on the array, and a call over the first and third devices unmaps them. The check finds the
// third unmapped, so the first device does not wait for it: it decides, reads every member view mapped
// to no host, and the group view goes. The copy is then deleted through both calls' jobs.
TEST(OpsUnmap, GroupViewIsDecidedInACallOverPartOfTheBatch) {
    OpsWorld w;
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    std::vector<std::int64_t> ids = w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]}, "batch");
    ASSERT_TRUE(w.mapped("batch"));
    std::vector<std::string> views;
    for (auto id : ids) views.push_back(field(w.uid(id), 7));
    ids = {w.moveRow(ids[0], "default"), w.moveRow(ids[1], "second"), w.moveRow(ids[2], "default")};

    EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap", "second"), 0);
    EXPECT_EQ(w.statuses("second"), std::vector<int>{14});
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), 1u);
    EXPECT_FALSE(contains(w.mappedVolumes(), views[1]));

    ASSERT_EQ(w.unmapFromHost(views[2], w.fixture().initiators[0]), 0u);
    w.sim().clearRequests();
    EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
    EXPECT_EQ(w.statuses(), (std::vector<int>{14, 14}));
    EXPECT_EQ(requestsOf(w, "ModifyReplicaSynchronization"), 1u);
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), 0u);
    EXPECT_EQ(w.count("NETAPP_PiTView"), 0u);
    EXPECT_EQ(w.logCount(ids[0], "PiTViews of ConsistencyGroupPiTView are not mapped"), 1u);
    for (const auto& v : views) EXPECT_FALSE(contains(w.mappedVolumes(), v)) << v;

    EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
    EXPECT_EQ(w.run(kxso_deleteSnaps, "delete", "second"), 0);
    EXPECT_EQ(w.statuses(), (std::vector<int>{20, 20}));
    EXPECT_EQ(w.statuses("second"), std::vector<int>{20});
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 0u);
}

}  // namespace

namespace {

// Group mode, two devices of one group PiT, mapped. During the unmapping's mapping check the second
// device's member view goes from the array between the check's two reads of it (the existence read, then
// the read of its mappings): the check answers "copy not found" (0) for it, so it is settled without a
// hide. The first device, hidden, left the group view's decision to it; the decision is still made once
// for the group PiT, after the batch, by the first device: its member view is the only one left, read
// mapped to no host, and the group view goes. Then map, unmap and delete end the copy.
TEST(OpsUnmap, GroupViewIsDecidedWhenTheDeviceItWasLeftToIsNotHidden) {
    OpsWorld w;
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
    ASSERT_TRUE(w.mapped());
    const std::string second = field(w.uid(ids[1]), 7);
    ASSERT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), 1u);
    OpsWorld::Refusals r;
    bool removed = false;
    r.onLog = [&](int device, int, const std::string& text) {
        if (removed || device != 1 || text.find("Snapshot::IsSnapMapped") == std::string::npos) return;
        removed = true;
        w.sim().withRepository([&](kxsim::Repository& repo) {
            for (const kxcim::CIMInstance* v : repo.instancesOf(w.nameSpace(), "NETAPP_PiTView")) {
                const kxcim::Uint32 at = v->findProperty(kxcim::CIMName("DeviceID"));
                if (at != kxcim::PEG_NOT_FOUND && v->getProperty(at).getValue().toString().str() == second) {
                    kxsim::settings::detachView(repo, w.nameSpace(), v->getPath());
                    return;
                }
            }
        });
    };
    w.sim().clearRequests();
    EXPECT_EQ(w.runWith(kxso_unmapSnaps, r), 0);
    ASSERT_TRUE(removed);
    EXPECT_EQ(w.statuses(), (std::vector<int>{14, 14}));
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), 0u);
    EXPECT_EQ(w.count("NETAPP_PiTView"), 0u);
    EXPECT_EQ(requestsOf(w, "ModifyReplicaSynchronization"), 1u);
    EXPECT_EQ(w.logCount(ids[0], "PiTViews of ConsistencyGroupPiTView are not mapped"), 1u);
    EXPECT_FALSE(contains(w.mappedVolumes(), field(w.uid(ids[0]), 7)));

    EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 0);
    EXPECT_EQ(w.statuses(), (std::vector<int>{12, 12}));
    EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), 0u);
    EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
    EXPECT_EQ(w.statuses(), (std::vector<int>{20, 20}));
    EXPECT_EQ(w.count("NETAPP_PiTView"), 0u);
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 0u);
}

}  // namespace
