// Copies on two arrays behind one provider: every object of a copy is looked for on the copy's own
// array. A batch that holds only the second array's copy, whose PiT (group PiT) carries the name of
// the first array's, maps, checks, unmaps, reverts and deletes its own PiT and leaves every object of
// the first array as it was.
#include "include/KXSOLsiAPI.h"
#include "ops/OpsWorld.h"

#include <gtest/gtest.h>

#include "sim/MethodSupport.h"
#include "sim/SettingsStateMethods.h"
#include "sim/eseries/EseriesGroups.h"

#include <string>
#include <vector>

namespace {

using opstest::field;
using opstest::kModes;
using opstest::Mode;
using opstest::OpsWorld;

// What the array of that id holds of copies: each PiT of the mode's class on it (its InstanceID names
// the array) with its ElementName, each view based on it, and whether each view volume is mapped.
std::string heldBy(OpsWorld& w, const Mode& m, const std::string& system) {
    const std::vector<std::string> mapped = w.mappedVolumes();
    std::string out;
    w.sim().withRepository([&](kxsim::Repository& r) {
        const std::string& ns = w.nameSpace();
        for (const kxcim::CIMInstance* p : r.instancesOf(ns, m.pitClass)) {
            const std::string id = kxsim::keyOf(p->getPath(), "InstanceID");
            if (id.find(system) == std::string::npos) continue;
            out += id + " named " + kxsim::stringProp(*p, "ElementName");
            for (const kxcim::CIMObjectPath& v : kxsim::settings::viewsOf(r, ns, p->getPath())) {
                const std::vector<kxcim::CIMObjectPath> volumes =
                    m.group ? kxsim::eseries::memberViews(r, ns, v) : std::vector<kxcim::CIMObjectPath>{v};
                out += "; view";
                for (const kxcim::CIMObjectPath& volume : volumes) {
                    const std::string lun = kxsim::keyOf(volume, "DeviceID");
                    out += " " + lun + (opstest::contains(mapped, lun) ? " mapped" : "");
                }
            }
            out += "\n";
        }
    });
    return out;
}

// The methods the plug-in invoked whose target or parameters name the array of that id.
std::vector<std::string> methodsNaming(OpsWorld& w, const std::string& system) {
    std::vector<std::string> out;
    for (const kxsim::RecordedRequest& r : w.sim().requests()) {
        if (r.intrinsic) continue;
        bool names = r.objectPath.find(system) != std::string::npos;
        for (const kxsim::RecordedParam& p : r.params) names = names || p.text.find(system) != std::string::npos;
        if (names) out.push_back(r.operation);
    }
    return out;
}

// Group mode (the case) and PiT-group mode, each with the first array's copy mapped to this
// host (its view based on the PiT of the shared name) or not. The second array's copy goes through
// map, isMapped, unmap, revert and delete; after each call the first array holds what it held before,
// no method named it, and the call did to the second array's PiT what it answers.
TEST(OpsArrays, SecondArraysCopyActsOnItsOwnPiTOnly) {
    for (const Mode& m : kModes) {
        for (bool firstMapped : {false, true}) {
            SCOPED_TRACE(std::string(m.what) + (firstMapped ? ", first array's copy mapped" : ""));
            OpsWorld w;
            if (m.group) w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
            const std::vector<std::string> second = w.addSecondArray();
            const std::vector<std::string>& first = w.volumes();
            const auto sources = [&](const std::vector<std::string>& v) {
                return m.group ? std::vector<std::string>{v[1], v[2]} : std::vector<std::string>{v[1]};
            };
            const auto firstIds = w.addSources(sources(first), "first");
            const auto ids = w.addSources(sources(second), "second");
            ASSERT_TRUE(firstMapped ? w.mapped("first") : w.snapped("first"));
            ASSERT_TRUE(w.snapped("second"));
            const std::string shared = field(w.uid(firstIds[0]), 9);
            ASSERT_TRUE(w.renamePiT("second", shared));
            ASSERT_EQ(field(w.uid(ids[0]), 9), shared);

            const std::string firstArray = w.arrayId();
            const std::string before = heldBy(w, m, firstArray);
            ASSERT_EQ(before.find("; view") != std::string::npos, firstMapped) << before;
            const auto ownViews = [&] {
                const std::string held = heldBy(w, m, w.secondArrayId());
                return held.empty() ? -1 : static_cast<int>(held.find("; view") != std::string::npos);
            };
            struct Step {
                const char* entry;
                opstest::BatchFn fn;
                int status;
                int ownViews;  // after the call: 1 the own PiT has a view, 0 none, -1 the own PiT is gone
            } steps[] = {{"map", kxso_mapSnaps, 12, 1},       {"isMapped", kxso_isMapped, 12, 1},
                         {"unmap", kxso_unmapSnaps, 14, 0},   {"revert", kxso_revertSnaps, 22, 0},
                         {"delete", kxso_deleteSnaps, 20, -1}};
            for (const Step& s : steps) {
                SCOPED_TRACE(s.entry);
                w.sim().reset();
                EXPECT_EQ(w.run(s.fn, s.entry, "second"), 0);
                EXPECT_EQ(w.statuses("second"), std::vector<int>(ids.size(), s.status));
                for (auto id : ids) EXPECT_EQ(w.cat().device(id)->errorCode, 0) << w.cat().device(id)->errorText;
                EXPECT_EQ(ownViews(), s.ownViews);
                EXPECT_EQ(heldBy(w, m, firstArray), before);
                EXPECT_EQ(methodsNaming(w, firstArray), std::vector<std::string>{});
            }
            EXPECT_EQ(w.statuses("first"), std::vector<int>(firstIds.size(), firstMapped ? 12 : 5));
            // The second array's group went with its group PiT; the first array's stays.
            EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), m.group ? 1u : 0u);
        }
    }
}

}  // namespace
