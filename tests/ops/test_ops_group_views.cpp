// Consistency groups of many devices: map and unmap ask the provider about the group's member views
// a bounded number of times per device, however large the group, and answer per device as before.
// A member view no device records (its device's snap did not complete) goes with its group view.
#include "include/KXSOLsiAPI.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "ops/OpsWorld.h"
#include "sim/Simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using opstest::OpsWorld;

const int kGroupSize = 16;

// Requests of an association call from a member PiT view (or a group view) through assocClass.
size_t associatorCalls(OpsWorld& w, const std::string& fromClass, const std::string& assocClass) {
    size_t n = 0;
    for (const kxsim::RecordedRequest& r : w.sim().requests()) {
        if (r.operation != "AssociatorNames" || r.className != fromClass) continue;
        const kxsim::RecordedParam* p = r.param("AssocClass");
        if (p != nullptr && p->text == assocClass) ++n;
    }
    return n;
}

// A consistency group of kGroupSize devices, prepared and snapped.
struct GroupWorld {
    GroupWorld() : w(options()) {
        w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
        ids = w.addSources(std::vector<std::string>(w.volumes().begin(), w.volumes().begin() + kGroupSize));
    }
    static opstest::WorldOptions options() {
        opstest::WorldOptions o;
        o.extraVolumes = kGroupSize - 8;
        return o;
    }
    OpsWorld w;
    std::vector<std::int64_t> ids;
};

// Map lists the group view's member views once and asks each member's source volume once, and each
// member view once whom it is mapped to (another host may map a member view of the group view the map
// attached before its answer comes). Unmap decides the group view once, at the last device: the earlier
// ones leave it (a later device's member view is still mapped here) without asking; the last one lists
// the member views once and asks none of those this call read unmapped after their hides, and detaches
// the group view. Each member view's controllers are looked up by the mapping check, the hide and the
// read after the hide only, never for another device's decision.
TEST(OpsGroupViews, SixteenDeviceGroupAsksLinearly) {
    GroupWorld g;
    OpsWorld& w = g.w;
    const size_t n = static_cast<size_t>(kGroupSize);
    ASSERT_TRUE(w.snapped());

    w.sim().reset();
    ASSERT_EQ(w.run(kxso_mapSnaps, "map"), 0);
    EXPECT_EQ(w.statuses(), std::vector<int>(n, 12));
    EXPECT_EQ(associatorCalls(w, "NETAPP_ConsistencyGroupPiTView", "CIM_OrderedMemberOfCollection"), 1u);
    EXPECT_EQ(associatorCalls(w, "NETAPP_PiTView", "CIM_StorageSynchronized"), n);
    EXPECT_EQ(associatorCalls(w, "NETAPP_PiTView", "CIM_ProtocolControllerForUnit"), n);
    EXPECT_EQ(w.mappedVolumes().size(), 2 * n);  // the sources and their member views

    w.sim().reset();
    ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
    EXPECT_EQ(w.statuses(), std::vector<int>(n, 14));
    EXPECT_EQ(w.mappedVolumes().size(), n);
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), 0u);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const bool last = i + 1 == n;
        EXPECT_EQ(w.logCount(g.ids[i], "PiTViews of ConsistencyGroupPiTView are not mapped"), last ? 1u : 0u);
        EXPECT_EQ(w.logCount(g.ids[i], "Cannot remove the ConsistencyGroupPiTView"), last ? 0u : 1u);
    }
    EXPECT_EQ(associatorCalls(w, "NETAPP_ConsistencyGroupPiTView", "CIM_OrderedMemberOfCollection"), 1u);
    const auto& sent = w.sim().requests();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const kxsim::RecordedRequest& r) {
                                return r.operation == "EnumerateInstanceNames" && r.className == "NETAPP_ViewBasedOnPiT";
                            }),
              1);
    EXPECT_LE(associatorCalls(w, "NETAPP_PiTView", "CIM_ProtocolControllerForUnit"), 3 * n);
}

// An unmap batch holding only some members of a mapped group (the first and the last, the middle one
// left mapped by another job): the first device's check stops at the middle member, and the last
// device, asking with the same memory, still finds it mapped. The group view stays with its mapped
// member; each device is hidden and says why the group view stays.
TEST(OpsGroupViews, PartOfTheGroupUnmappedKeepsTheGroupView) {
    OpsWorld w;
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    auto ids = w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});
    ASSERT_TRUE(w.mapped());
    std::vector<std::string> views;
    for (auto id : ids) views.push_back(kxhost::identifierField(w.uid(id), 7));
    const auto rows = w.cat().devices("default");
    std::vector<std::int64_t> part;
    for (std::size_t k : {std::size_t(0), std::size_t(2)}) {
        auto d = w.cat().addDevice("part", rows[k].devicePath, w.arrayId(), "part_" + std::to_string(k), 0);
        w.cat().setMetadata(d, 1, w.uid(ids[k]));
        w.cat().setStatus(d, 12);
        part.push_back(d);
    }
    EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap", "part"), 0);
    EXPECT_EQ(w.statuses("part"), (std::vector<int>{14, 14}));
    const auto mapped = w.mappedVolumes();
    auto isMapped = [&](const std::string& v) { return std::find(mapped.begin(), mapped.end(), v) != mapped.end(); };
    EXPECT_FALSE(isMapped(views[0]));
    EXPECT_TRUE(isMapped(views[1]));
    EXPECT_FALSE(isMapped(views[2]));
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), 1u);
    for (auto d : part) {
        EXPECT_EQ(w.logCount(d, "Cannot remove the ConsistencyGroupPiTView"), 1u);
        EXPECT_EQ(w.logCount(d, "PiTViews of ConsistencyGroupPiTView are not mapped"), 0u);
    }
}

// A kept group view that no longer holds a member view of the second device's source (removed behind
// the plug-in's back): that device is not mapped and carries 60541 naming the group view and its
// source; the first device maps as before.
TEST(OpsGroupViews, GroupViewWithoutTheSourcesMemberSaysSo) {
    OpsWorld w;
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    auto ids = w.addSources({w.volumes()[1], w.volumes()[2]}, "default", SNAP_FLAG_KEEP_PIT_VIEW);
    ASSERT_TRUE(w.mapped());
    ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
    ASSERT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), 1u);
    const std::string member = kxhost::identifierField(w.uid(ids[1]), 7);
    w.sim().withRepository([&](kxsim::Repository& r) {
        for (const kxcim::CIMInstance* v : r.instancesOf(w.nameSpace(), "NETAPP_PiTView")) {
            if (v->getProperty(v->findProperty(kxcim::CIMName("Name"))).getValue().toString().str() != member) continue;
            const kxcim::CIMObjectPath path = v->getPath();
            std::vector<kxcim::CIMObjectPath> links;
            for (const kxcim::CIMInstance* a : r.referencesTo(w.nameSpace(), path, "", ""))
                links.push_back(a->getPath());
            for (const kxcim::CIMObjectPath& a : links) r.remove(w.nameSpace(), a);
            r.remove(w.nameSpace(), path);
            break;
        }
    });
    ASSERT_EQ(w.count("NETAPP_PiTView"), 1u);
    EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 2);
    EXPECT_EQ(w.statuses(), (std::vector<int>{12, 14}));
    const auto row = w.cat().devices("default")[1];
    EXPECT_EQ(row.errorCode, 60541);
    EXPECT_NE(row.errorText.find("ConsistencyGroupPiTView ["), std::string::npos) << row.errorText;
    EXPECT_NE(row.errorText.find(w.volumes()[2]), std::string::npos) << row.errorText;
    EXPECT_EQ(w.count("NETAPP_PiTView"), 1u);
}

// A batch whose second device cannot be prepared (its source volume cannot be read) has its first and
// third in the group, so the group PiT the first device's snap takes holds the third volume too, while
// the third device's snap does not complete. The group view map attaches has a member view of the third
// volume that no device records: it is a part of the group view, which the first device's unmap
// detaches whole; deletion then leaves nothing of the copy.
TEST(OpsGroupViews, MemberViewNoDeviceRecordsGoesWithTheGroupView) {
    OpsWorld w;
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});
    kxsim::Fault f;
    f.operation = "EnumerateInstances";
    f.className = "CIM_StorageVolume";
    f.callNumber = 2;  // each device looks its source volume up once
    w.sim().inject(f);
    EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 2);
    w.sim().clearFaults();
    ASSERT_EQ(w.statuses(), (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 2);
    ASSERT_EQ(w.statuses(), (std::vector<int>{5, 6, 1}));
    EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 2);
    ASSERT_EQ(w.statuses(), (std::vector<int>{12, 11, 11}));
    ASSERT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), 1u);
    ASSERT_EQ(w.count("NETAPP_PiTView"), 2u);

    w.run(kxso_unmapSnaps, "unmap");
    EXPECT_EQ(w.statuses()[0], 14);
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), 0u);
    EXPECT_EQ(w.count("NETAPP_PiTView"), 0u);
    EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 0u);
}

}  // namespace
