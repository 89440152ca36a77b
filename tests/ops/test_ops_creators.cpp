// Two jobs copy the same volumes on one array: the PiT group of a source, and a consistency group
// once the second batch adopts it, hold both jobs' PiTs. Whatever becomes of one job's creation, the
// other job's copy stays on the array and maps afterwards. Job B's batch runs; when its first device
// is about to send its creating request, job A snaps (in full), and then B's request meets the fault
// of the case.
#include "include/KXSOLsiAPI.h"
#include "ops/OpsWorld.h"
#include "sim/AspectMethods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using opstest::OpsWorld;

kxsim::Fault onCreation(kxsim::FaultKind kind) {
    kxsim::Fault f;
    f.kind = kind;
    f.method = "CreateSynchronizationAspect";
    return f;
}

kxsim::Fault refusal(kxcim::Uint32 value) {
    kxsim::Fault f = onCreation(kxsim::FaultKind::MethodAnswer);
    f.returnValue = kxcim::CIMValue(value);
    return f;
}

struct TwoJobs {
    OpsWorld w;
    bool group;
    std::vector<std::int64_t> a;
    std::vector<std::int64_t> b;
    int aSnap = -1;
    bool held = false;

    explicit TwoJobs(bool consistencyGroup) : group(consistencyGroup) {
        if (group) w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
        const std::vector<std::string> sources{w.volumes()[1], w.volumes()[2], w.volumes()[3]};
        a = w.addSources(sources, "A");
        b = w.addSources(sources, "B");
        EXPECT_EQ(w.run(kxso_prepareDevices, "prepare", "A"), 0);
        EXPECT_EQ(w.run(kxso_prepareDevices, "prepare", "B"), 0);
    }

    // B's snap; A snaps while B's first creating request is about to go out, then `meanwhile` runs
    // (the fault B's request meets). Answers B's batch result.
    int snapBWhileASnaps(const std::function<void()>& meanwhile) {
        OpsWorld::Refusals r;
        r.onLog = [&](int device, int, const std::string& text) {
            if (held || device != 0 || text.find("CreateSynchronizationAspect Parameters") == std::string::npos) return;
            held = true;
            std::thread other([&] { aSnap = w.run(kxso_snapDevices, "snap", "A"); });
            other.join();
            meanwhile();
        };
        const int rc = w.runWith(kxso_snapDevices, r, "B");
        EXPECT_TRUE(held);
        EXPECT_EQ(aSnap, 0);
        return rc;
    }

    std::size_t pits() { return w.count(group ? "NETAPP_ConsistencyGroupPiT" : "NETAPP_PiT"); }

    // A's copies are all on the array and map.
    void aSurvivesAndMaps() {
        w.sim().clearFaults();
        EXPECT_EQ(w.statuses("A"), (std::vector<int>{5, 5, 5}));
        EXPECT_EQ(w.run(kxso_mapSnaps, "map", "A"), 0);
        EXPECT_EQ(w.statuses("A"), (std::vector<int>{12, 12, 12}));
    }

    std::vector<std::string> errorLines(std::int64_t device) {
        std::vector<std::string> out;
        for (const kxhost::LogLine& l : w.cat().logLines(device))
            if (l.level == 2) out.push_back(l.text);
        return out;
    }
    ::testing::AssertionResult logged(std::int64_t device, const std::vector<std::string>& parts) {
        std::string lines;
        for (const std::string& line : errorLines(device)) {
            bool all = true;
            for (const std::string& p : parts) all = all && line.find(p) != std::string::npos;
            if (all) return ::testing::AssertionSuccess();
            lines += "\n  " + line;
        }
        return ::testing::AssertionFailure() << "no error line with every part; the lines:" << lines;
    }
};

// B's creation is refused: it made nothing, and nothing is taken back.
TEST(OpsCreators, RefusedCreationTakesNothingBack) {
    for (bool group : {false, true}) {
        SCOPED_TRACE(group ? "consistency group adopted by B" : "PiT groups");
        TwoJobs t(group);
        EXPECT_NE(t.snapBWhileASnaps([&] { t.w.sim().inject(refusal(4)); }), 0);
        EXPECT_EQ(t.w.statuses("B")[0], 6);
        EXPECT_EQ(t.pits(), group ? 1u : 5u);  // A's, and B's other two devices'
        EXPECT_EQ(t.w.sim().requestCounts().perOperation["ModifySettingsDefineState"], 0u);
        EXPECT_NE(t.w.cat().devices("B")[0].errorCode, 60558);
        t.aSurvivesAndMaps();
    }
}

// B's answer is lost after the provider made B's PiT: neither PiT is deleted; B's failure names the
// container and its newest PiT (B's own, made last) as the likely one.
TEST(OpsCreators, LostAnswerDeletesNothing) {
    for (bool group : {false, true}) {
        SCOPED_TRACE(group ? "consistency group adopted by B" : "PiT groups");
        TwoJobs t(group);
        std::vector<std::string> before;
        EXPECT_NE(t.snapBWhileASnaps([&] {
            before = t.w.names(t.group ? "NETAPP_ConsistencyGroupPiT" : "NETAPP_PiT");
            t.w.sim().inject(onCreation(kxsim::FaultKind::CloseMidResponse));
        }),
                  0);
        EXPECT_EQ(t.w.statuses("B")[0], 6);
        EXPECT_EQ(t.pits(), group ? 2u : 6u);
        EXPECT_EQ(t.w.sim().requestCounts().perOperation["ModifySettingsDefineState"], 0u);
        // B's own PiT is the one of its first source that was not there before.
        std::string mine;
        for (const std::string& n : t.w.names(group ? "NETAPP_ConsistencyGroupPiT" : "NETAPP_PiT"))
            if (std::find(before.begin(), before.end(), n) == before.end() &&
                (group || n.find(t.w.volumes()[1]) != std::string::npos))
                mine = n;
        ASSERT_FALSE(mine.empty());
        const auto rows = t.w.cat().devices("B");
        EXPECT_EQ(rows[0].errorCode, 60558);
        EXPECT_TRUE(t.logged(rows[0].id, {"may have made a", group ? "in consistency group [" : "_SMIS_PG]",
                                          "likely [" + mine + "]"}));
        t.aSurvivesAndMaps();
    }
}

// B's creation starts a job that fails: the PiT the job names is taken back, and only that one.
TEST(OpsCreators, FailedJobTakesBackOnlyWhatItNames) {
    for (bool group : {false, true}) {
        SCOPED_TRACE(group ? "consistency group adopted by B" : "PiT groups");
        TwoJobs t(group);
        EXPECT_NE(t.snapBWhileASnaps([&] {
            t.w.sim().withRepository([](kxsim::Repository& r) {
                kxsim::aspects::AspectOptions o;
                kxsim::JobScript failed;
                failed.finalState = 8;
                o.createJob = failed;
                o.settingsStateWithJob = false;
                kxsim::aspects::installAspectMethods(r, o);
            });
        }),
                  0);
        EXPECT_EQ(t.w.statuses("B")[0], 6);
        // B's failed PiTs are gone again; A's stay.
        EXPECT_EQ(t.pits(), group ? 1u : 3u);
        t.aSurvivesAndMaps();
    }
}

// A read the old before-listing made answered 401 or CIM_ERR_NOT_FOUND (the read layer answers those
// with an empty result), then the creation was refused: an older PiT of another run stays.
TEST(OpsCreators, EmptyByErrorReadNeverCostsAnotherRunsPiT) {
    struct Case {
        const char* what;
        kxsim::Fault read;
    };
    kxsim::Fault unauthorized;
    unauthorized.kind = kxsim::FaultKind::HttpStatus;
    unauthorized.httpStatus = 401;
    unauthorized.operation = "EnumerateInstances";
    unauthorized.className = "NETAPP_PiTGroup";
    kxsim::Fault notFound;
    notFound.kind = kxsim::FaultKind::CimError;
    notFound.cimCode = kxcim::CIM_ERR_NOT_FOUND;
    notFound.operation = "AssociatorNames";
    notFound.className = "NETAPP_PiTGroup";
    for (const Case& c : {Case{"401", unauthorized}, Case{"not found", notFound}}) {
        for (kxcim::Uint32 answer : {kxcim::Uint32(4), kxcim::Uint32(640004)}) {
            SCOPED_TRACE(std::string(c.what) + ", refused with " + std::to_string(answer));
            OpsWorld w;
            const std::vector<std::string> sources{w.volumes()[1]};
            w.addSources(sources, "A");
            auto b = w.addSources(sources, "B");
            ASSERT_TRUE(w.snapped("A"));
            ASSERT_EQ(w.run(kxso_prepareDevices, "prepare", "B"), 0);
            w.sim().inject(c.read);
            w.sim().inject(refusal(answer));
            EXPECT_EQ(w.run(kxso_snapDevices, "snap", "B"), 1);
            EXPECT_EQ(w.count("NETAPP_PiT"), 1u);
            EXPECT_NE(w.cat().device(b[0])->errorCode, 60558);
            w.sim().clearFaults();
            EXPECT_EQ(w.run(kxso_mapSnaps, "map", "A"), 0);
            EXPECT_EQ(w.statuses("A"), std::vector<int>{12});
        }
    }
}

// Every request answers 401 from the snap on: no creating request goes out, so nothing may have
// been made and no copy is reported as possibly left.
TEST(OpsCreators, NoCreationReportWithoutACreatingRequest) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1]});
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::HttpStatus;
    f.httpStatus = 401;
    f.times = -1;
    w.sim().inject(f);
    w.sim().clearRequests();
    EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 1);
    EXPECT_EQ(w.statuses(), std::vector<int>{6});
    EXPECT_EQ(w.sim().requestCounts().perOperation["CreateSynchronizationAspect"], 0u);
    EXPECT_NE(w.cat().devices("default")[0].errorCode, 60558);
    EXPECT_EQ(w.logCount(ids[0], "may have made"), 0u);
}

}  // namespace
