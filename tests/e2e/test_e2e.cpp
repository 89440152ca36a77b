// End-to-end scenarios: kxso-host drives the built plug-in against smis-sim over HTTPS, in the order a
// backup host calls the entry points; after each step the host's catalogue and the simulated array
// are checked, not only the exit status.
#include "e2e/E2eWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

namespace {

using e2e::E2eWorld;
using e2e::field;

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

struct Step {
    const char* entry;
    int result;
    std::vector<int> statuses;
    std::function<void(E2eWorld&, const std::vector<std::int64_t>&)> check;
};

void runSteps(E2eWorld& w, const std::vector<std::int64_t>& ids, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        SCOPED_TRACE(s.entry);
        ASSERT_EQ(w.run(s.entry), s.result) << w.output();
        EXPECT_EQ(w.statuses(), s.statuses) << w.output();
        if (s.check) s.check(w, ids);
    }
}

TEST(E2e, SingleVolumeCycle) {
    E2eWorld w;
    const std::string source = w.volumes()[1];
    auto ids = w.addSources({source});
    const auto mappedBefore = w.mappedVolumes();
    std::string view;
    runSteps(w, ids,
             {{"prepare", 0, {1},
               [&](E2eWorld& x, auto& d) {
                   EXPECT_EQ(field(x.uid(d[0]), 4), source);
                   EXPECT_EQ(x.count("NETAPP_PiTGroup"), 1u);
               }},
              {"snap", 0, {5},
               [&](E2eWorld& x, auto& d) {
                   EXPECT_TRUE(contains(x.keys("NETAPP_PiT", "InstanceID"), field(x.uid(d[0]), 9)));
               }},
              {"isMapped", 1, {14}, nullptr},
              {"map", 0, {12},
               [&](E2eWorld& x, auto& d) {
                   view = field(x.uid(d[0]), 7);
                   EXPECT_TRUE(contains(x.mappedVolumes(), view));
                   EXPECT_EQ(x.devices()[0].snapDevicePath, x.hostPathOf(view));
                   EXPECT_FALSE(x.hostPathOf(view).empty());
               }},
              {"unmap", 0, {14},
               [&](E2eWorld& x, auto&) {
                   EXPECT_FALSE(contains(x.mappedVolumes(), view));
                   EXPECT_EQ(x.count("NETAPP_PiTView"), 0u);
               }},
              {"delete", 0, {20},
               [&](E2eWorld& x, auto&) {
                   EXPECT_EQ(x.count("NETAPP_PiT"), 0u);
                   EXPECT_EQ(x.mappedVolumes(), mappedBefore);
               }}});
}

TEST(E2e, ConsistencyGroupOfThree) {
    E2eWorld w;
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    auto ids = w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});
    runSteps(w, ids,
             {{"prepare", 0, {1, 1, 1},
               [](E2eWorld& x, auto&) { EXPECT_EQ(x.count("NETAPP_ConsistencyGroup"), 1u); }},
              {"snap", 0, {5, 5, 5},
               [](E2eWorld& x, auto& d) {
                   EXPECT_EQ(x.count("NETAPP_ConsistencyGroupPiT"), 1u);
                   EXPECT_EQ(field(x.uid(d[1]), 9), field(x.uid(d[0]), 9));
               }},
              {"map", 0, {12, 12, 12},
               [](E2eWorld& x, auto& d) {
                   for (auto id : d) EXPECT_TRUE(contains(x.mappedVolumes(), field(x.uid(id), 7)));
               }},
              {"unmap", 0, {14, 14, 14}, nullptr},
              {"delete", 0, {20, 20, 20},
               [](E2eWorld& x, auto&) {
                   EXPECT_EQ(x.count("NETAPP_ConsistencyGroupPiT"), 0u);
                   EXPECT_EQ(x.count("NETAPP_ConsistencyGroup"), 0u);
               }}});
}

// A consistency-group PiT removed on the array behind the plug-in's back is reported gone (24) and its
// emptied group is cleaned up; while it exists, reconciliation keeps the copies at 5.
TEST(E2e, ReconcileAfterPiTRemovedBehindTheBack) {
    E2eWorld w;
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    w.addSources({w.volumes()[1], w.volumes()[2]});
    runSteps(w, {},
             {{"prepare", 0, {1, 1}, nullptr},
              {"snap", 0, {5, 5}, nullptr},
              {"reconcile", 0, {5, 5},
               [](E2eWorld& x, auto&) { EXPECT_EQ(x.count("NETAPP_ConsistencyGroupPiT"), 1u); }}});
    w.removeAll("NETAPP_ConsistencyGroupPiT");
    runSteps(w, {},
             {{"reconcile", 0, {24, 24}, [](E2eWorld& x, auto&) {
                   EXPECT_EQ(x.count("NETAPP_ConsistencyGroupPiT"), 0u);
                   EXPECT_EQ(x.count("NETAPP_ConsistencyGroup"), 0u);
               }}});
}

TEST(E2e, DeletionOrderKeepsTheRecordedPiT) {
    E2eWorld w;
    std::vector<std::string> pits;
    for (const char* job : {"g1", "g2", "g3"}) {
        auto ids = w.addSources({w.volumes()[1]}, job);
        ASSERT_EQ(w.run("prepare", job), 0) << w.output();
        ASSERT_EQ(w.run("snap", job), 0) << w.output();
        pits.push_back(field(w.uid(ids[0]), 9));
    }
    EXPECT_EQ(w.run("delete", "g2"), 0) << w.output();
    EXPECT_EQ(w.count("NETAPP_PiT"), 3u);
    EXPECT_EQ(w.run("delete", "g1"), 0) << w.output();
    EXPECT_EQ(w.keys("NETAPP_PiT", "InstanceID"), std::vector<std::string>{pits[2]});
}

TEST(E2e, RevertRefusedWhileVisibleDoneAfterUnmap) {
    E2eWorld w;
    w.addSources({w.volumes()[1]});
    ASSERT_EQ(w.run("prepare"), 0);
    ASSERT_EQ(w.run("snap"), 0);
    ASSERT_EQ(w.run("map"), 0) << w.output();
    EXPECT_EQ(w.run("revert"), 1);
    EXPECT_EQ(w.statuses(), std::vector<int>{12});
    EXPECT_EQ(w.devices()[0].errorCode, 60551);
    ASSERT_EQ(w.run("unmap"), 0);
    EXPECT_EQ(w.run("revert"), 0) << w.output();
    EXPECT_EQ(w.statuses(), std::vector<int>{22});
}

TEST(E2e, IdentifyWithOperationType3) {
    E2eWorld w;
    auto ids = w.addSources({w.volumes()[1]});
    ASSERT_EQ(w.run("prepare"), 0);
    ASSERT_EQ(w.run("snap"), 0);
    ASSERT_EQ(w.run("map"), 0);
    const std::string path = w.hostPathOf(field(w.uid(ids[0]), 7));
    ASSERT_EQ(w.run("identify", "default", 3), 0) << w.output();
    EXPECT_NE(w.output().find("[NETAPP  |::|INF-01-00       ] " + path + "\n"), std::string::npos) << w.output();
}

// The provider is unreachable or refuses the credentials: nothing is prepared, nothing is made.
TEST(E2e, ProviderFaults) {
    struct Case {
        const char* name;
        bool stopProvider;
        std::string password;
    };
    for (const Case& c : {Case{"provider down", true, ""}, Case{"wrong password (401)", false, "not-the-password"}}) {
        SCOPED_TRACE(c.name);
        e2e::E2eOptions o;
        o.arrayPassword = c.password;
        E2eWorld w(o);
        auto ids = w.addSources({w.volumes()[1]});
        if (c.stopProvider) w.stopProvider();
        EXPECT_EQ(w.run("prepare"), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{2}) << w.output();
        EXPECT_EQ(w.uid(ids[0]), "");
        EXPECT_NE(w.devices()[0].errorCode, 0);
        if (!c.stopProvider) {
            EXPECT_EQ(w.devices()[0].errorCode, 60555);
            EXPECT_EQ(w.count("NETAPP_PiTGroup"), 0u);
        }
    }
}

}  // namespace

namespace {

std::string encryptedPassword(E2eWorld& w, const std::string& plain) {
    if (w.host({"encrypt-password"}, plain + "\n") != 0) return "";
    std::string enc = w.output();
    while (!enc.empty() && (enc.back() == '\n' || enc.back() == '\r')) enc.pop_back();
    return enc;
}

// The provider refuses every connection from the 10th on, in the middle of the preparation of three
// devices: the batch ends partly done or failed, and exactly the prepared devices have a PiT group on
// the array and a recorded identifier. Prepared one after another, the connections the plug-in opens
// come in a fixed order: the first device is prepared, the last one fails, none is prepared after the
// outage. Prepared in parallel, which worker meets the outage depends on the schedule (and so on the
// machine's load): only what holds in every order is checked.
TEST(E2e, ProviderDownMidBatch) {
    for (bool sequential : {true, false}) {
        SCOPED_TRACE(sequential ? "one after another" : "in parallel");
        e2e::E2eOptions o;
        o.simArgs = {"--fault", "kind=RefuseConnection,call=10,times=-1"};
        if (sequential) o.registry = {"~Vellomarch:LSI_SNAP_NO_PARALLEL=1"};
        E2eWorld w(o);
        auto ids = w.addSources({w.volumes()[1], w.volumes()[2], w.volumes()[3]});
        const int rc = w.run("prepare");
        const std::vector<int> st = w.statuses();
        ASSERT_EQ(st.size(), 3u);
        std::size_t prepared = 0;
        for (std::size_t i = 0; i < st.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(st[i] == 1 || st[i] == 2) << w.output();
            if (st[i] == 1) {
                ++prepared;
                EXPECT_EQ(field(w.uid(ids[i]), 4), w.volumes()[i + 1]);
            } else {
                EXPECT_EQ(w.uid(ids[i]), "");
                EXPECT_NE(w.devices()[i].errorCode, 0);
            }
        }
        EXPECT_EQ(rc, prepared == 0 ? 1 : prepared == st.size() ? 0 : 2) << w.output();
        if (sequential) {
            EXPECT_EQ(rc, 2) << w.output();
            EXPECT_EQ(st.front(), 1) << w.output();
            EXPECT_EQ(st.back(), 2) << w.output();
            EXPECT_TRUE(std::is_sorted(st.begin(), st.end())) << w.output();  // none prepared after the outage
        }
        // What the array holds, as the provider writes it at stop (no new connection is accepted now, and
        // one made before the outage may have been closed as idle).
        auto stats = w.stopAndReadStats();
        EXPECT_EQ(stats["instances NETAPP_PiTGroup"], prepared);
        EXPECT_EQ(stats["op CreatePiTGroup"], prepared);
    }
}

// Every PiT group creation answers a job that never ends. The job watch gives up after its polls (in
// virtual time: no hang); a job still running is no creation done: the group is looked for by its label
// as after a lost answer, none is there, and preparation fails saying so. The snapshot that follows
// takes nothing either, and nothing is left on the array.
TEST(E2e, StalledJobEndsTheBatchFailed) {
    e2e::E2eOptions o;
    o.simArgs = {"--fault", "kind=MethodAnswer,method=CreatePiTGroup,return=4096,job=never,times=-1"};
    E2eWorld w(o);
    auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
    EXPECT_EQ(w.run("prepare"), 1) << w.output();
    EXPECT_EQ(w.statuses(), (std::vector<int>{2, 2}));
    for (const auto& d : w.devices()) {
        EXPECT_EQ(d.errorCode, 60541) << w.output();
        EXPECT_NE(d.errorText.find("its job still ran when the tries were used up"), std::string::npos) << d.errorText;
    }
    EXPECT_NE(w.run("snap"), 0) << w.output();
    for (int st : w.statuses()) EXPECT_NE(st, 5) << w.output();
    EXPECT_EQ(w.count("NETAPP_PiTGroup"), 0u);
    EXPECT_EQ(w.count("NETAPP_PiT"), 0u);
    auto stats = w.stopAndReadStats();
    EXPECT_EQ(stats["op CreatePiTGroup"], 2u);
    // Each creation's job was polled until the watch gave up.
    EXPECT_GE(stats["op-class GetInstance NETAPP_ConcreteJob"], 2u * 60u);
}

// The array's shared secret differs from the array password the host holds: the first preparation
// writes it once; the next one finds it equal and writes nothing.
TEST(E2e, ArraySecretUpdatedOnce) {
    e2e::E2eOptions o;
    o.simArgs = {"--array-secret", "stale-array-secret"};
    E2eWorld w(o);
    w.setArrayConfig("SMCONFIG_NAME_LSI_ARRAY_PASSWORD", encryptedPassword(w, "host-array-pw"));
    for (const char* job : {"j1", "j2"}) {
        w.addSources({w.volumes()[job[1] == '1' ? 1 : 2]}, job);
        ASSERT_EQ(w.run("prepare", job), 0) << w.output();
        EXPECT_EQ(w.statuses(job), std::vector<int>{1});
    }
    EXPECT_EQ(w.values("NETAPP_SharedSecret", "Secret"), std::vector<std::string>{"host-array-pw"});
    EXPECT_EQ(w.stopAndReadStats()["op-class ModifyInstance NETAPP_SharedSecret"], 1u);
}

// A second array behind the same provider has volumes of the same names and PiT groups of the same
// labels: a whole cycle on the first array leaves them and their PiTs as they were.
TEST(E2e, SecondArrayWithSameNamedGroupsUntouched) {
    e2e::E2eOptions o;
    o.simArgs = {"--second-array"};
    E2eWorld w(o);
    const auto groupsBefore = w.keys("NETAPP_PiTGroup", "InstanceID");
    const auto pitsBefore = w.keys("NETAPP_PiT", "InstanceID");
    ASSERT_FALSE(groupsBefore.empty());
    ASSERT_FALSE(pitsBefore.empty());
    auto ids = w.addSources({w.volumes()[1]});
    runSteps(w, ids,
             {{"prepare", 0, {1},
               [&](E2eWorld& x, auto&) {
                   EXPECT_EQ(x.count("NETAPP_PiTGroup"), groupsBefore.size() + 1);
                   const auto labels = x.values("NETAPP_PiTGroup", "ElementName");
                   EXPECT_LT(std::set<std::string>(labels.begin(), labels.end()).size(), labels.size());
               }},
              {"snap", 0, {5}, [&](E2eWorld& x, auto&) { EXPECT_EQ(x.count("NETAPP_PiT"), pitsBefore.size() + 1); }},
              {"delete", 0, {20}, [&](E2eWorld& x, auto&) {
                   EXPECT_EQ(x.keys("NETAPP_PiT", "InstanceID"), pitsBefore);
                   for (const auto& g : groupsBefore) EXPECT_TRUE(contains(x.keys("NETAPP_PiTGroup", "InstanceID"), g));
               }}});
}

// The same, for a consistency group: once the batch has made its group, the second array gets a group
// of the same name; the whole cycle and the removal of the batch's group leave it as it was.
TEST(E2e, SecondArraySameNamedConsistencyGroupUntouched) {
    const std::string second = "600A0B80005AB3C0000000005F1EFFFF";
    e2e::E2eOptions o;
    o.simArgs = {"--second-array"};
    E2eWorld w(o);
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
    ASSERT_EQ(w.run("prepare"), 0) << w.output();
    const auto names = w.values("NETAPP_ConsistencyGroup", "ElementName");
    ASSERT_EQ(names.size(), 1u);
    ASSERT_EQ(w.createGroupOn(second, names[0]), 0u);
    ASSERT_EQ(w.count("NETAPP_ConsistencyGroup"), 2u);
    const auto pitsBefore = w.keys("NETAPP_PiT", "InstanceID");
    runSteps(w, ids,
             {{"snap", 0, {5, 5}, [](E2eWorld& x, auto&) { EXPECT_EQ(x.count("NETAPP_ConsistencyGroupPiT"), 1u); }},
              {"map", 0, {12, 12}, nullptr},
              {"unmap", 0, {14, 14}, nullptr},
              {"delete", 0, {20, 20}, [&](E2eWorld& x, auto&) {
                   EXPECT_EQ(x.count("NETAPP_ConsistencyGroupPiT"), 0u);
                   EXPECT_EQ(x.values("NETAPP_ConsistencyGroup", "ElementName"), names);
                   const auto left = x.keys("NETAPP_ConsistencyGroup", "InstanceID");
                   ASSERT_EQ(left.size(), 1u);
                   EXPECT_EQ(left[0].rfind(second, 0), 0u) << left[0];
                   EXPECT_EQ(x.keys("NETAPP_PiT", "InstanceID"), pitsBefore);
               }}});
}

}  // namespace
