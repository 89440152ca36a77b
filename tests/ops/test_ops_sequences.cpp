// One copy taken through the entry points in sequences a backup host runs: each call reads what an
// earlier call recorded (a view, a PiT, a group) as "recorded, maybe gone", so that a map after an
// unmap, a revert or a new cycle works in both modes, with the host keeping the PiT view or not. After
// every step: the statuses, the host errors (OpsWorld's own check: none on a device that succeeded)
// and what the array holds (PiTs, views, mappings).
#include "include/KXSOLsiAPI.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "ops/OpsWorld.h"
#include "sim/SettingsStateMethods.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using opstest::BatchFn;
using opstest::contains;
using opstest::field;
using opstest::kModes;
using opstest::Mode;
using opstest::OpsWorld;

enum class Step { Map, Unmap, Revert, Delete, Prepare, Snap };

const char* nameOf(Step s) {
    switch (s) {
        case Step::Map: return "map";
        case Step::Unmap: return "unmap";
        case Step::Revert: return "revert";
        case Step::Delete: return "delete";
        case Step::Prepare: return "prepare";
        case Step::Snap: return "snap";
    }
    return "?";
}

BatchFn entryOf(Step s) {
    switch (s) {
        case Step::Map: return kxso_mapSnaps;
        case Step::Unmap: return kxso_unmapSnaps;
        case Step::Revert: return kxso_revertSnaps;
        case Step::Delete: return kxso_deleteSnaps;
        case Step::Prepare: return kxso_prepareDevices;
        case Step::Snap: return kxso_snapDevices;
    }
    return nullptr;
}

// What each call of a sequence must leave: its success status on every device.
int successOf(Step s) {
    switch (s) {
        case Step::Map: return 12;
        case Step::Unmap: return 14;
        case Step::Revert: return 22;
        case Step::Delete: return 20;
        case Step::Prepare: return 1;
        case Step::Snap: return 5;
    }
    return -1;
}

struct Sequence {
    const char* name;
    std::vector<Step> steps;  // from a copy prepared and snapped
};

const Sequence kSequences[] = {
    {"MapUnmapMap", {Step::Map, Step::Unmap, Step::Map}},
    {"MapUnmapRevertMap", {Step::Map, Step::Unmap, Step::Revert, Step::Map}},
    {"RevertMap", {Step::Revert, Step::Map}},
    {"UnmapDeletePrepareSnapMap", {Step::Map, Step::Unmap, Step::Delete, Step::Prepare, Step::Snap, Step::Map}},
};

struct Case {
    const Sequence* sequence;
    const Mode* mode;
    bool keepView;
};

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const Sequence& s : kSequences)
        for (const Mode& m : kModes)
            for (bool keep : {false, true}) cases.push_back({&s, &m, keep});
    return cases;
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.sequence->name << ", " << c.mode->what << (c.keepView ? ", view kept" : "");
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    return std::string(c.sequence->name) + (c.mode->group ? "_Group" : "_PiT") + (c.keepView ? "_KeepView" : "");
}

// What the array must hold of the job's copy, as the calls so far left it.
struct Expected {
    bool pit = false;     // a PiT (group mode: one group PiT) of the copy
    bool view = false;    // its view(s) attached
    bool mapped = false;  // mapped to this host
};

// The restores the array accepted from the PiTs (group PiTs) of that class.
std::uint64_t restores(OpsWorld& w, const std::string& pitClass) {
    std::uint64_t n = 0;
    w.sim().withRepository([&](kxsim::Repository& r) {
        for (const kxcim::CIMInstance* p : r.instancesOf(w.nameSpace(), pitClass))
            n += kxsim::settings::restoresOf(r, w.nameSpace(), p->getPath());
    });
    return n;
}

class OpsSequences : public ::testing::TestWithParam<Case> {};

// Each step of the sequence, then an unmap and a delete, each followed by the mapping check: every call
// answers with its success status on every device (a revert of a PiT whose view the host keeps is the
// array's to refuse: 23), and the array holds the copy's PiT, views and mappings as the calls so far leave
// them. A view kept at unmapping is the one mapped again; one detached is replaced by a new one.
TEST_P(OpsSequences, EveryStepSucceedsAndTheArrayShowsIt) {
    const Case& c = GetParam();
    const Mode& m = *c.mode;
    OpsWorld w;
    const auto ids = opstest::modeJob(w, m, "default", c.keepView ? SNAP_FLAG_KEEP_PIT_VIEW : 0);
    const size_t n = ids.size();
    const auto mappedBefore = w.mappedVolumes();
    ASSERT_TRUE(w.snapped());

    Expected e;
    e.pit = true;
    std::vector<std::string> keptViews(n);  // the views the copies recorded when last unmapped
    auto check = [&](Step s) {
        EXPECT_EQ(w.count(m.pitClass), e.pit ? (m.group ? 1u : n) : 0u);
        EXPECT_EQ(w.count("NETAPP_PiTView"), e.view ? n : 0u);
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), e.view && m.group ? 1u : 0u);
        const auto mapped = w.mappedVolumes();
        for (size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            const std::string view = field(w.uid(ids[i]), 7);
            if (!e.view) continue;
            ASSERT_FALSE(view.empty() || view == "null");
            EXPECT_EQ(contains(mapped, view), e.mapped);
            EXPECT_EQ(w.hostPathOf(view).empty(), !e.mapped);
            if (s != Step::Map) continue;
            EXPECT_EQ(w.outcomes()[i].hostDevice, w.hostPathOf(view));
            // A view kept at unmapping is mapped again, not a second one beside it.
            if (!keptViews[i].empty()) {
                EXPECT_EQ(view, keptViews[i]);
            }
        }
        // Nothing but the sources and the copy's views is mapped.
        EXPECT_EQ(mapped.size(), mappedBefore.size() + (e.mapped ? n : 0u));
        // The mapping check after the step finds the copy as the array holds it.
        if (!e.pit) return;
        EXPECT_EQ(w.run(kxso_isMapped, "isMapped"), e.mapped ? 0 : 1);
        EXPECT_EQ(w.statuses(), std::vector<int>(n, e.mapped ? 12 : 14));
    };

    std::vector<Step> steps = c.sequence->steps;
    steps.push_back(Step::Unmap);
    steps.push_back(Step::Delete);
    for (size_t k = 0; k < steps.size(); ++k) {
        const Step s = steps[k];
        SCOPED_TRACE(std::string("step ") + std::to_string(k + 1) + " " + nameOf(s));
        // The array refuses to roll a volume back to a PiT that has a view.
        const bool refused = s == Step::Revert && e.view;
        const std::uint64_t restoredBefore = restores(w, m.pitClass);
        EXPECT_EQ(w.run(entryOf(s), nameOf(s)), refused ? 1 : 0);
        EXPECT_EQ(w.statuses(), std::vector<int>(n, refused ? 23 : successOf(s)));
        switch (s) {
            case Step::Map:
                e.view = true;
                e.mapped = true;
                break;
            case Step::Unmap:
                e.mapped = false;
                e.view = c.keepView;
                for (size_t i = 0; i < n; ++i) keptViews[i] = c.keepView ? field(w.uid(ids[i]), 7) : std::string();
                break;
            case Step::Delete:
                e = Expected();
                keptViews.assign(n, std::string());
                break;
            case Step::Snap: e.pit = true; break;
            case Step::Revert:
                EXPECT_EQ(restores(w, m.pitClass), restoredBefore + (refused ? 0u : m.group ? 1u : n));
                break;
            case Step::Prepare: break;
        }
        check(s);
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_EQ(w.mappedVolumes(), mappedBefore);
    EXPECT_TRUE(w.cat().recordedCopies().empty());
}

INSTANTIATE_TEST_SUITE_P(Sequences, OpsSequences, ::testing::ValuesIn(allCases()), caseName);

// A second map (after map and unmap) whose answer is lost (reset mid-answer) at one request after its
// attach, the attach itself answered done naming its view, at each request in turn until the exposure:
// whatever the map comes to, the view the attach named is the copy's. The devices that failed carry one
// error each that says what could not be read (never an empty reason), and the calls after it end the copy
// cleanly, whether the host ends its failed job (unmap, delete) or maps again first (through that view, no
// second one): unmap and delete leave nothing.
// One mode, and the requests of one parity after the attach (two entries per mode).
struct FaultedMap {
    const Mode* mode;
    size_t parity;
};

void PrintTo(const FaultedMap& f, std::ostream* os) {
    *os << f.mode->what << (f.parity == 0 ? ", odd requests after the attach" : ", even requests after the attach");
}

class OpsSequencesAfterAFault : public ::testing::TestWithParam<FaultedMap> {};

TEST_P(OpsSequencesAfterAFault, AttachsOwnViewIsTheCopysWhateverTheReadsAfterIt) {
    {
        const Mode& m = *GetParam().mode;
        OpsWorld w;
        const auto ids = opstest::modeJob(w, m);
        const size_t n = ids.size();
        const auto mappedBefore = w.mappedVolumes();
        ASSERT_TRUE(w.mapped());
        ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
        const auto saved = w.save();
        // The healthy map, for where its attach and its first exposure fall.
        w.sim().clearRequests();
        ASSERT_EQ(w.run(kxso_mapSnaps, "map"), 0);
        const auto healthy = w.sim().requests();
        size_t attach = 0, expose = 0;
        for (size_t i = 0; i < healthy.size(); ++i) {
            const kxsim::RecordedParam* op = healthy[i].param("Operation");
            if (attach == 0 && healthy[i].operation == "ModifySettingsDefineState" && op != nullptr && op->text == "5")
                attach = i;
            if (attach != 0 && expose == 0 && healthy[i].operation == "ExposePaths") expose = i;
        }
        ASSERT_NE(attach, 0u);
        ASSERT_GT(expose, attach);
        for (size_t at = attach + 1 + GetParam().parity; at < expose; at += 2) {
            for (bool mapAgain : {false, true}) {
                const kxsim::RecordedRequest& r = healthy[at];
                SCOPED_TRACE(std::string(m.what) + ", reset mid-answer at request " + std::to_string(at + 1) + " (" +
                             r.operation + " " + r.className + ")" + (mapAgain ? ", mapped again" : ""));
                w.restore(*saved);
                unsigned nth = 0;
                for (size_t i = 0; i <= at; ++i)
                    nth += healthy[i].operation == r.operation && healthy[i].className == r.className ? 1 : 0;
                kxsim::Fault f;
                f.kind = kxsim::FaultKind::ResetMidResponse;
                f.operation = r.operation;
                f.className = r.className;
                f.callNumber = nth;
                const std::size_t id = w.sim().inject(f);
                w.run(kxso_mapSnaps, "map");
                EXPECT_EQ(w.sim().faultHits(id), 1u);
                EXPECT_EQ(w.count("NETAPP_PiTView"), n);
                EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), m.group ? 1u : 0u);
                for (size_t i = 0; i < n; ++i) {
                    const kxhost::DeviceRow dev = *w.cat().device(ids[i]);
                    if (dev.status == 12) continue;
                    EXPECT_EQ(dev.errorText.find("()"), std::string::npos) << dev.errorText;
                }
                if (mapAgain) {
                    EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 0);
                    EXPECT_EQ(w.statuses(), std::vector<int>(n, 12));
                    EXPECT_EQ(w.count("NETAPP_PiTView"), n);
                    EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), m.group ? 1u : 0u);
                }
                EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
                EXPECT_EQ(w.statuses(), std::vector<int>(n, 14));
                EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
                EXPECT_EQ(w.statuses(), std::vector<int>(n, 20));
                EXPECT_EQ(w.count("NETAPP_PiTView"), 0u);
                EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiTView"), 0u);
                EXPECT_EQ(w.count(m.pitClass), 0u);
                EXPECT_EQ(w.mappedVolumes(), mappedBefore);
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, OpsSequencesAfterAFault,
                         ::testing::Values(FaultedMap{&kModes[0], 0}, FaultedMap{&kModes[0], 1},
                                           FaultedMap{&kModes[1], 0}, FaultedMap{&kModes[1], 1}),
                         [](const ::testing::TestParamInfo<FaultedMap>& i) {
                             return std::string(i.param.mode->group ? "Group" : "PiT") +
                                    (i.param.parity == 0 ? "_Odd" : "_Even");
                         });

// A preparation that fails (here with the provider unreachable) and the snap after it leave the device's
// identifier naming the earlier cycle's PiT (group PiT): only the device's status tells that this cycle's
// snap did not complete. The map, the mapping check and the reversion find no copy (11, 23, each with
// 60541 "no copy to ...: its snap did not complete") and touch nothing: the earlier cycle's copy is never
// presented or rolled back from in this cycle's place. Unmapping still reads and hides what the identifier
// records; the earlier copy deleted, the next cycle maps its own copy.
TEST(OpsSequencesAfterAFailedCycle, EarlierCycleCopyIsNeitherMappedNorRolledBack) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.what);
        OpsWorld w;
        const auto ids = opstest::modeJob(w, m);
        const size_t n = ids.size();
        const auto mappedBefore = w.mappedVolumes();
        ASSERT_TRUE(w.snapped());
        const std::string earlier = field(w.uid(ids[0]), 9);
        w.sim().suspendListening();
        EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
        w.sim().resumeListening();
        EXPECT_EQ(w.statuses(), std::vector<int>(n, 2));
        EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>(n, 6));
        ASSERT_EQ(field(w.uid(ids[0]), 9), earlier);
        const struct {
            const char* name;
            BatchFn fn;
            int status;
            const char* says;
        } calls[] = {{"map", kxso_mapSnaps, 11, "kxso_mapSnaps: no copy to map: its snap did not complete"},
                     {"isMapped", kxso_isMapped, 11, "kxso_isMapped: no copy to map: its snap did not complete"},
                     {"revert", kxso_revertSnaps, 23, "kxso_revertSnaps: no copy to roll back: its snap did not complete"}};
        for (const auto& call : calls) {
            SCOPED_TRACE(call.name);
            for (const auto id : ids) w.cat().setStatus(id, 6);
            std::vector<size_t> before;
            for (const auto id : ids) before.push_back(opstest::reportsOf(w, id).size());
            w.sim().clearRequests();
            EXPECT_EQ(w.run(call.fn, call.name), 1);
            EXPECT_EQ(w.statuses(), std::vector<int>(n, call.status));
            for (size_t i = 0; i < n; ++i) {
                const std::vector<opstest::Report> reports = opstest::reportsOf(w, ids[i]);
                ASSERT_EQ(reports.size(), before[i] + 1);
                EXPECT_EQ(reports.back().first, 60541) << reports.back().second;
                EXPECT_NE(reports.back().second.find(call.says), std::string::npos) << reports.back().second;
            }
            for (const auto& r : w.sim().requests()) EXPECT_TRUE(r.intrinsic) << r.operation;
            EXPECT_EQ(w.count("NETAPP_PiTView"), 0u);
            EXPECT_EQ(w.mappedVolumes(), mappedBefore);
        }
        for (const auto id : ids) w.cat().setStatus(id, 6);
        EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
        EXPECT_EQ(w.statuses(), std::vector<int>(n, 14));
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
        EXPECT_EQ(w.statuses(), std::vector<int>(n, 20));
        EXPECT_EQ(w.count(m.pitClass), 0u);
        ASSERT_TRUE(w.mapped());
        EXPECT_NE(field(w.uid(ids[0]), 9), earlier);
        EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
        EXPECT_EQ(w.count(m.pitClass), 0u);
        EXPECT_EQ(w.mappedVolumes(), mappedBefore);
    }
}

}  // namespace
