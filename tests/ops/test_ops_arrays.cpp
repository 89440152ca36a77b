// Copies on two arrays behind one provider: every object of a copy is looked for on the copy's own
// array. A batch that holds only the second array's copy, whose PiT (group PiT) carries the name of
// the first array's, maps, checks, unmaps, reverts and deletes its own PiT and leaves every object of
// the first array as it was.
#include "include/KXSOLsiAPI.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"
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

// The PiT views (member views included) of the array of that id.
std::size_t viewsOn(OpsWorld& w, const std::string& system) {
    std::size_t n = 0;
    w.sim().withRepository([&](kxsim::Repository& r) {
        for (const kxcim::CIMInstance* v : r.instancesOf(w.nameSpace(), "NETAPP_PiTView"))
            if (kxsim::keyOf(v->getPath(), "SystemName") == system) ++n;
    });
    return n;
}

// Removes the PiT (group PiT) of the array of that id behind the plug-in's back; what is based on it
// stays.
void removePiTOf(OpsWorld& w, const Mode& m, const std::string& system) {
    w.sim().withRepository([&](kxsim::Repository& r) {
        std::vector<kxcim::CIMObjectPath> pits;
        for (const kxcim::CIMInstance* p : r.instancesOf(w.nameSpace(), m.pitClass))
            if (kxsim::keyOf(p->getPath(), "InstanceID").find(system) != std::string::npos) pits.push_back(p->getPath());
        for (const kxcim::CIMObjectPath& p : pits) r.remove(w.nameSpace(), p);
    });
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

// Copies on both arrays, their PiTs (group PiTs) of one name: job "first" on the fixture's array,
// mapped to this host when firstMapped, and job "second" on its twin, whose PiT takes the name of the
// first's (in the array and in the host's records). ids: each job's devices.
::testing::AssertionResult twoArraysOneName(OpsWorld& w, const Mode& m, bool firstMapped, unsigned secondFlags,
                                            std::vector<std::int64_t>& firstIds, std::vector<std::int64_t>& ids) {
    if (m.group) w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    const std::vector<std::string> second = w.addSecondArray();
    const std::vector<std::string>& first = w.volumes();
    const auto sources = [&](const std::vector<std::string>& v) {
        return m.group ? std::vector<std::string>{v[1], v[2]} : std::vector<std::string>{v[1]};
    };
    firstIds = w.addSources(sources(first), "first");
    ids = w.addSources(sources(second), "second", secondFlags);
    if (::testing::AssertionResult r = firstMapped ? w.mapped("first") : w.snapped("first"); !r) return r;
    if (::testing::AssertionResult r = w.snapped("second"); !r) return r;
    const std::string shared = field(w.uid(firstIds[0]), 9);
    if (::testing::AssertionResult r = w.renamePiT("second", shared); !r) return r;
    if (field(w.uid(ids[0]), 9) != shared) return ::testing::AssertionFailure() << "second copy not renamed";
    return ::testing::AssertionSuccess();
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
            std::vector<std::int64_t> firstIds, ids;
            ASSERT_TRUE(twoArraysOneName(w, m, firstMapped, 0, firstIds, ids));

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

// The second array's PiT (group PiT) is gone while the first array's of the same name stays, mapped to
// this host: it is not taken for the copy's. Reverting fails on the copy's own PiT, which no read
// found (created at []), not on the first array's mapped view; unmapping a kept view (PiT-group mode)
// finds its PiT gone and detaches the view. Nothing of the first array is touched.
TEST(OpsArrays, OwnPiTGoneIsNotFoundOnTheOtherArray) {
    struct Case {
        const Mode& m;
        bool unmapKept;
    } cases[] = {{kModes[0], false}, {kModes[1], false}, {kModes[0], true}};
    for (const Case& c : cases) {
        const Mode& m = c.m;
        SCOPED_TRACE(std::string(m.what) + (c.unmapKept ? ", unmap of a kept view" : ", revert"));
        OpsWorld w;
        std::vector<std::int64_t> firstIds, ids;
        ASSERT_TRUE(twoArraysOneName(w, m, true, c.unmapKept ? SNAP_FLAG_KEEP_PIT_VIEW : 0, firstIds, ids));
        if (c.unmapKept) {
            ASSERT_EQ(w.run(kxso_mapSnaps, "map", "second"), 0);
        }
        const std::string pit = field(w.uid(ids[0]), 9);
        removePiTOf(w, m, w.secondArrayId());
        const std::string firstArray = w.arrayId();
        const std::string before = heldBy(w, m, firstArray);
        w.sim().reset();
        if (c.unmapKept) {
            EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap", "second"), 0);
            EXPECT_EQ(w.statuses("second"), std::vector<int>{14});
            EXPECT_EQ(w.logCount(ids[0], "The PiT [" + pit + "] doesn't exist."), 1u);
            EXPECT_EQ(viewsOn(w, w.secondArrayId()), 0u);
        } else {
            EXPECT_EQ(w.run(kxso_revertSnaps, "revert", "second"), 1);
            EXPECT_EQ(w.statuses("second"), std::vector<int>(ids.size(), 23));
            EXPECT_EQ(w.logCount(ids[0], "PiT [" + pit + "] was created at []", 1), 1u);
            for (auto id : ids)
                EXPECT_NE(w.cat().device(id)->errorCode, 60551) << w.cat().device(id)->errorText;
        }
        EXPECT_EQ(heldBy(w, m, firstArray), before);
        EXPECT_EQ(methodsNaming(w, firstArray), std::vector<std::string>{});
    }
}

// The copy's existence read fails once, and the deletion goes on as for a PiT that is there: the PiT
// it then looks up by name is the second array's own, not the first array's (viewed) of the same
// name. The copy is deleted; the first array keeps its copy and view.
TEST(OpsArrays, DeletionAfterAFailedExistenceReadDeletesItsOwnPiT) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.what);
        OpsWorld w;
        std::vector<std::int64_t> firstIds, ids;
        ASSERT_TRUE(twoArraysOneName(w, m, true, 0, firstIds, ids));
        const std::string firstArray = w.arrayId();
        const std::string before = heldBy(w, m, firstArray);
        w.sim().reset();
        kxsim::Fault f;
        f.kind = kxsim::FaultKind::CimError;
        f.cimCode = kxcim::CIM_ERR_NOT_FOUND;
        f.operation = "EnumerateInstances";
        f.className = m.pitClass;
        const std::size_t fault = w.sim().inject(f);
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete", "second"), 0);
        EXPECT_EQ(w.sim().faultHits(fault), 1u);
        EXPECT_EQ(w.statuses("second"), std::vector<int>(ids.size(), 20));
        EXPECT_EQ(heldBy(w, m, w.secondArrayId()), "");
        EXPECT_EQ(heldBy(w, m, firstArray), before);
        EXPECT_EQ(methodsNaming(w, firstArray), std::vector<std::string>{});
    }
}

// The provider no longer lists the second array: every object of it (system, volumes, services,
// groups, PiTs and the associations that name them) is gone from its answers. What its copy became
// cannot be read, so deleting it is a failed read in either mode (21, 60541 saying the provider does not
// list the array), not a copy found gone, and no line says a group of it is left on the array. The
// first array keeps its copy.
TEST(OpsArrays, CopyOfAnArrayTheProviderNoLongerListsIsNotDeleted) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.what);
        OpsWorld w;
        std::vector<std::int64_t> firstIds, ids;
        ASSERT_TRUE(twoArraysOneName(w, m, true, 0, firstIds, ids));
        const std::string second = w.secondArrayId();
        w.sim().withRepository([&](kxsim::Repository& r) {
            std::vector<kxcim::CIMObjectPath> gone;
            for (const kxcim::CIMInstance* i : r.allInstances(w.nameSpace()))
                if (i->getPath().toString().str().find(second) != std::string::npos) gone.push_back(i->getPath());
            for (const kxcim::CIMObjectPath& p : gone) r.remove(w.nameSpace(), p);
        });
        const std::string firstArray = w.arrayId();
        const std::string before = heldBy(w, m, firstArray);
        w.sim().reset();
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete", "second"), 1);
        EXPECT_EQ(w.statuses("second"), std::vector<int>(ids.size(), 21));
        for (auto id : ids) {
            const kxhost::DeviceRow dev = *w.cat().device(id);
            EXPECT_EQ(dev.errorCode, 60541) << dev.errorText;
            EXPECT_EQ(opstest::reportsOf(w, id).size(), 1u);
            EXPECT_EQ(w.logCount(id, "is left on the array"), 0u);
        }
        EXPECT_NE(w.cat().device(ids[0])->errorText.find("The provider does not list array [" + second + "]"),
                  std::string::npos)
            << w.cat().device(ids[0])->errorText;
        EXPECT_EQ(heldBy(w, m, firstArray), before);
        EXPECT_EQ(methodsNaming(w, firstArray), std::vector<std::string>{});
    }
}

}  // namespace
