// Two jobs on one array, as processes: two kxso-host catalogues snap the same volumes through one
// smis-sim. The provider holds one job's creation while the other job snaps (its answer released once
// the other job is done, whatever the machine's load), and provider outages strike in the middle of a
// snap or of a consistency group's preparation.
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
// A bound for waiting on another process, never reached unless something hangs.
constexpr std::chrono::seconds kPatience{120};

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// What a copy of the mode lives in on the array.
struct Mode {
    const char* name;
    bool group;
    const char* pitClass;
};
const Mode kModes[] = {{"PiT groups", false, "NETAPP_PiT"}, {"consistency group", true, "NETAPP_ConsistencyGroupPiT"}};

// Every PiT, view and consistency group on the array that the host was not told of (its id in no
// error the plug-in reported for the job): "class id" each.
std::vector<std::string> unnamedLeftovers(E2eWorld& w, const std::string& job) {
    const std::string told = w.errorText(job);
    std::vector<std::string> out;
    for (const char* cls : {"NETAPP_PiT", "NETAPP_ConsistencyGroupPiT", "NETAPP_PiTView", "NETAPP_ConsistencyGroup"})
        for (const std::string& id : w.keys(cls, "InstanceID"))
            if (told.find(id) == std::string::npos) out.push_back(std::string(cls) + " " + id);
    return out;
}

// How the provider answers job B's held creation once it is released.
struct Fate {
    const char* name;
    std::string fault;
    bool refusal;  // the provider's refusal, which B's device reports as its error
};
const Fate kFates[] = {
    {"Refused", "kind=MethodAnswer,return=4", true},
    {"FailedJob", "kind=MethodAnswer,return=4096,job=10,desc=PiT creation failed", false},
    {"AnswerLostAfterThePiTWasMade", "kind=ResetMidResponse", false},
};

struct HeldCase {
    Mode mode;
    Fate fate;
};

void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }
void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.mode.name << ", " << c.fate.name; }

class HeldCreation : public ::testing::TestWithParam<HeldCase> {};

// Job A (catalogue "host", job "ja") and job B (catalogue "second", job "jb") run on one host (the
// array maps a volume to one host only) and have the same three volumes, both prepared (in group mode B adopts A's consistency group). B's snap starts; the
// provider holds B's creation for its first volume until A has snapped the same volumes, then answers
// it as the case says. A's copies stay on the array, and A reconciles, maps, unmaps and deletes them
// as if B had never run; B's device fails.
TEST_P(HeldCreation, KeepsTheOtherJobsCopies) {
    const Mode& mode = GetParam().mode;
    e2e::E2eOptions o;
    o.simArgs = {"--fault",
                 GetParam().fate.fault + ",method=CreateSynchronizationAspect,param=Name:bk_jb_0,hold=1,times=1"};
    E2eWorld w(o);
    const auto inits = w.initiators();
    const auto all = w.volumes();
    const std::vector<std::string> vols{all[1], all[2], all[3]};
    auto asA = [&] { w.useHost("host", inits[0]); };
    auto asB = [&] { w.useHost("second", inits[0]); };

    asA();
    if (mode.group) w.setArrayConfig(kUseGroup, "1");
    const auto a = w.addSources(vols, "ja");
    asB();
    if (mode.group) w.setArrayConfig(kUseGroup, "1");
    const auto b = w.addSources(vols, "jb");
    asA();
    ASSERT_EQ(w.run("prepare", "ja"), 0) << w.output();
    asB();
    ASSERT_EQ(w.run("prepare", "jb"), 0) << w.output();
    if (mode.group) {
        ASSERT_EQ(w.count("NETAPP_ConsistencyGroup"), 1u);
        const std::string groupB = field(w.uid(b[0]), 10);
        asA();
        ASSERT_EQ(field(w.uid(a[0]), 10), groupB) << "B did not adopt A's group";
        asB();
    }

    std::pair<int, std::string> snapB;
    {
        auto running = w.runAsync("snap", "jb");
        // However the test leaves this block, B is let go before it is waited for.
        struct Release {
            E2eWorld& w;
            ~Release() { w.releaseProvider(); }
        } release{w};
        ASSERT_TRUE(w.waitForStat("held", 1, kPatience)) << "B's creation never reached the provider";
        asA();
        ASSERT_EQ(w.run("snap", "ja"), 0) << w.output();
        w.releaseProvider();
        snapB = running.get();
    }
    EXPECT_EQ(w.statuses("ja"), (std::vector<int>{5, 5, 5})) << w.output();
    EXPECT_EQ(w.errorText("ja"), "");
    std::vector<std::string> copiesA;
    for (auto id : a) copiesA.push_back(field(w.uid(id), 9));

    // B's first device failed (in group mode the whole batch, which shares its PiT).
    EXPECT_NE(snapB.first, 0) << snapB.second;
    asB();
    const std::vector<int> failedB = mode.group ? std::vector<int>{6, 6, 6} : std::vector<int>{6, 5, 5};
    EXPECT_EQ(w.statuses("jb"), failedB) << snapB.second;
    if (GetParam().fate.refusal) {
        EXPECT_EQ(w.devices("jb")[0].errorCode, 4) << snapB.second;
    }

    // A's copies are all still there, and A goes on as if B had never run.
    const auto pits = w.keys(mode.pitClass, "InstanceID");
    for (const std::string& c : copiesA) EXPECT_TRUE(contains(pits, c)) << c << "\n" << snapB.second;
    asA();
    EXPECT_EQ(w.run("reconcile", "ja"), 0) << w.output();
    EXPECT_EQ(w.statuses("ja"), (std::vector<int>{5, 5, 5})) << w.output();
    ASSERT_EQ(w.run("map", "ja"), 0) << w.output();
    EXPECT_EQ(w.statuses("ja"), (std::vector<int>{12, 12, 12})) << w.output();
    const auto mapped = w.mappedVolumes();
    for (auto id : a) EXPECT_TRUE(contains(mapped, field(w.uid(id), 7)));
    EXPECT_EQ(w.run("unmap", "ja"), 0) << w.output();
    EXPECT_EQ(w.statuses("ja"), (std::vector<int>{14, 14, 14})) << w.output();
    EXPECT_EQ(w.run("delete", "ja"), 0) << w.output();
    EXPECT_EQ(w.statuses("ja"), (std::vector<int>{20, 20, 20})) << w.output();
}

std::vector<HeldCase> heldCases() {
    std::vector<HeldCase> out;
    for (const Mode& m : kModes)
        for (const Fate& f : kFates) out.push_back({m, f});
    return out;
}

INSTANTIATE_TEST_SUITE_P(E2eJobs, HeldCreation, ::testing::ValuesIn(heldCases()),
                         [](const ::testing::TestParamInfo<HeldCase>& i) {
                             return std::string(i.param.mode.group ? "AdoptedGroup_" : "PiTGroups_") + i.param.fate.name;
                         });

// The job's next cycle, with the provider back: every step of every device goes through.
void nextCycle(E2eWorld& w) {
    struct Step {
        const char* entry;
        int status;
    };
    for (const Step& s :
         {Step{"prepare", 1}, Step{"snap", 5}, Step{"map", 12}, Step{"unmap", 14}, Step{"delete", 20}}) {
        SCOPED_TRACE(s.entry);
        ASSERT_EQ(w.run(s.entry), 0) << w.output();
        ASSERT_EQ(w.statuses(), (std::vector<int>{s.status, s.status, s.status})) << w.output();
    }
}

class OutageDuringSnap : public ::testing::TestWithParam<Mode> {};

// The provider makes the first volume's PiT (in group mode the group's PiT), loses the answer and
// stays unreachable for the rest of the snap. With the provider back, the host's next cycle of the
// job runs through; its deletion stays virtual behind the outage's PiT, and every PiT left on the array
// that the host was not told of is named at error level in the deleting devices' logs.
TEST_P(OutageDuringSnap, ClearedByTheNextCycle) {
    e2e::E2eOptions o;
    o.simArgs = {"--fault", "kind=ResetMidResponse,method=CreateSynchronizationAspect,param=Name:bk_default_0,outage=1"};
    E2eWorld w(o);
    if (GetParam().group) w.setArrayConfig(kUseGroup, "1");
    w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});
    ASSERT_EQ(w.run("prepare"), 0) << w.output();
    EXPECT_EQ(w.run("snap"), 1) << w.output();
    EXPECT_EQ(w.statuses(), (std::vector<int>{6, 6, 6})) << w.output();
    w.releaseProvider();
    ASSERT_EQ(w.count(GetParam().pitClass), 1u) << "the outage's PiT";

    nextCycle(w);
    if (HasFatalFailure()) return;
    EXPECT_EQ(w.count(GetParam().pitClass), 2u) << "the outage's PiT and the next cycle's, virtually deleted";
    kxhost::Catalogue c(w.catalogue());
    std::string named;
    for (const auto& d : c.devices("default"))
        for (const kxhost::LogLine& l : c.logLines(d.id))
            if (l.level == 2 && l.text.find("stays on the array") != std::string::npos) named += l.text + "\n";
    for (const std::string& left : unnamedLeftovers(w, "default")) {
        if (left.rfind(std::string(GetParam().pitClass) + " ", 0) != 0) continue;  // the group, in use
        EXPECT_NE(named.find(left.substr(left.find(' ') + 1)), std::string::npos) << left << "\n" << named;
    }
}

INSTANTIATE_TEST_SUITE_P(E2eJobs, OutageDuringSnap, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& i) {
                             return std::string(i.param.group ? "ConsistencyGroup" : "PiTGroups");
                         });

// The provider goes down in the middle of a consistency group's preparation, after the group was made
// and before its second volume was added, four times over. Each outage leaves its group (below the
// array's limit of groups per volume none is removed: it may be another batch's); the fourth puts the
// first source in four groups, so the next preparation removes them and works, and after its cycle's
// deletion nothing is left that the host was not told of.
TEST(E2eJobs, OutagesDuringGroupPreparationLeaveNoPileUp) {
    const std::string second = e2e::fixtureVolumes()[2];
    e2e::E2eOptions o;
    o.simArgs = {"--fault", "kind=Reset,method=AddMembers,param=Members:" + second + ",outage=1,times=4"};
    E2eWorld w(o);
    w.setArrayConfig(kUseGroup, "1");
    w.addSources({w.volumes()[1], second, w.volumes()[3]});
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE("outage " + std::to_string(round));
        EXPECT_NE(w.run("prepare"), 0) << w.output();
        w.releaseProvider();
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), static_cast<size_t>(round)) << w.output();
    }
    nextCycle(w);
    if (HasFatalFailure()) return;
    EXPECT_EQ(unnamedLeftovers(w, "default"), std::vector<std::string>()) << w.errorText();
}

}  // namespace
