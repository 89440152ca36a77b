// Unmapping detaches a PiT view only on reads that answered: a PiT whose creation time could not be
// read is not taken for gone, and a group view goes only when every member view was seen unmapped.
#include "include/KXSOLsiAPI.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "ops/OpsWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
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

std::size_t requestsOf(OpsWorld& w, const std::string& operation) {
    std::size_t n = 0;
    for (const auto& r : w.sim().requests()) n += r.operation == operation ? 1 : 0;
    return n;
}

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
