// Edge cases of the E-Series engine where a plausible slip would still pass the main-road tests: the
// disk group passed by name, group-view mapping checks, two views of one PiT, the group PiTs' age key,
// member lookup without a source path, a forced group deletion, a check made without any call, and the
// trace lines of namespace discovery and class-prefix rewriting, the array password under the built-in
// class prefix.
#include "EseriesTestSupport.h"

namespace eseriestest {
namespace {

class EdgeTest : public EseriesTest {
protected:
    void Device(LSISnapshot& s, int volume, const std::string& group) {
        FillPrepared(s, volume);
        s.m_ConsistencyMode = true;
        s.m_ConsistencyGroupName = group;
    }
    CIMObjectPath AddGroupPiT(const CIMObjectPath& group) {
        CIMObjectPath p;
        Repo([&](kxsim::Repository& r) { p = ka::addGroupPiT(r, ns, group, systemName); });
        return p;
    }
};

// The disk group goes to the preparation by its name (which the provider looks up), never as the
// pool path found for it.
TEST_F(EdgeTest, PreparationNamesTheDiskGroup) {
    LSISnapshot s;
    Fill(s, 0);
    s.m_TargetDG = "Volume_Group_1";
    ASSERT_EQ(1, s.PreparePiT());
    EXPECT_NE(std::string::npos, s.m_TargetDGPath.find("Pool02")) << s.m_TargetDGPath;
}

// A group view counts as unmapped only when no member view is mapped anywhere; a group view without
// member views has nothing mapped.
TEST_F(EdgeTest, GroupViewMappings) {
    struct Case {
        const char* what;
        std::vector<int> members;
        int mappedTo;  // initiator index the second member view is mapped to; -1: none
        bool unmapped;
    };
    for (const Case& c : {Case{"nothing mapped", {0, 1}, -1, true}, Case{"member mapped to another host", {0, 1}, 2, false},
                          Case{"no member views", {}, -1, true}}) {
        SCOPED_TRACE(c.what);
        StartSim(Options());
        const CIMObjectPath group = AddGroup("1Nightly", c.members);
        const CIMObjectPath pit = AddGroupPiT(group);
        std::vector<CIMObjectPath> views;
        Repo([&](kxsim::Repository& r) { views = kes::memberViews(r, ns, kes::addGroupPiTViewOf(r, ns, pit)); });
        ASSERT_EQ(c.members.size(), views.size());
        if (c.mappedTo >= 0) {
            LSISnapshot map;
            Fill(map, 1);
            map.m_TargetDevPath = views[1].toString().str();
            map.m_TargetDev = Prop(views[1], "DeviceID");
            map.m_InitiatorPorts = info.initiators[static_cast<size_t>(c.mappedTo)];
            map.m_DeviceAccess = 2;
            ASSERT_EQ(0, map.MapSnap());
        }
        LSISnapshot check;
        Device(check, 0, "1Nightly");
        check.m_PiTName = Name(pit);
        check.m_PiTOperation = PIT_OP_UNMAP;
        check.m_InitiatorPorts = info.initiators[0];
        EXPECT_EQ(c.unmapped, check.checkCGPiTViewMappings());
    }
}

// A PiT with two views answers the first.
TEST_F(EdgeTest, FirstOfTwoViews) {
    AddPiTGroup(0);
    const CIMObjectPath pit = AddPiT(0);
    const CIMObjectPath first = AddView(pit);
    AddView(pit);
    LSISnapshot s;
    FillPrepared(s, 0);
    s.m_PiTName = Name(pit);
    std::string id, path;
    ASSERT_EQ(0, s.GetPiTView(id, path));
    EXPECT_TRUE(Same(path, first));
    EXPECT_EQ(Prop(first, "Name"), id);
}

// Group PiTs are aged by WhenPointInTime, not by their sequence numbers, which the array runs the
// other way: the first group PiT made is the oldest and really deleted (the later one, recorded, stays);
// the later one, the oldest by sequence, is only deleted virtually while the first exists.
TEST_F(EdgeTest, GroupPiTAgeIsItsPointInTime) {
    struct Case {
        const char* what;
        bool deleteFirst;
        bool firstLeft, secondLeft;
    };
    for (const Case& c : {Case{"earlier point in time: deleted", true, false, true},
                          Case{"later point in time: virtual", false, true, true}}) {
        SCOPED_TRACE(c.what);
        StartSim(Options());
        const CIMObjectPath group = AddGroup("1Nightly", {0, 1});
        const CIMObjectPath first = AddGroupPiT(group);
        const CIMObjectPath second = AddGroupPiT(group);
        // The two keys disagree: the first is earlier in time but later in sequence.
        ASSERT_LT(Prop(first, "WhenPointInTime"), Prop(second, "WhenPointInTime"));
        ASSERT_GT(std::stoull(Prop(first, "SequenceNumber")), std::stoull(Prop(second, "SequenceNumber")));
        LSISnapshot s;
        Device(s, 0, "1Nightly");
        s.m_PiTOperation = PIT_OP_DELETE;
        s.m_PiTName = Name(c.deleteFirst ? first : second);
        sim->clearRequests();
        EXPECT_EQ(20, s.DeletePiT({Name(c.deleteFirst ? second : first)}, false));
        EXPECT_EQ(c.firstLeft, Exists(first));
        EXPECT_EQ(c.secondLeft, Exists(second));
        EXPECT_EQ(c.deleteFirst ? 1u : 0u, Calls("ModifySettingsDefineState").size());
    }
}

// Without a source path the member is found by its UUID and added.
TEST_F(EdgeTest, MemberAddedWithoutSourcePath) {
    const CIMObjectPath group = AddGroup("1Nightly", {0});
    LSISnapshot s;
    Device(s, 1, "1Nightly");
    s.m_SourceDevPath.clear();
    EXPECT_EQ(0, s.AddMembersToCG());
    std::vector<CIMObjectPath> members;
    Repo([&](kxsim::Repository& r) { members = kes::groupMembers(r, ns, group); });
    ASSERT_EQ(2u, members.size());
    EXPECT_TRUE(Same(VolumePath(1), members[1]));
}

// Deletion without the PiT check removes a group that still has group PiTs.
TEST_F(EdgeTest, ForcedGroupDeletionIgnoresItsPiTs) {
    const CIMObjectPath group = AddGroup("1Nightly", {0, 1});
    AddGroupPiT(group);
    LSISnapshot s;
    Device(s, 0, "1Nightly");
    sim->clearRequests();
    EXPECT_EQ(0, s.DeleteConsistencyGroup(0));
    EXPECT_EQ(1u, Calls("DeleteGroup").size());
    EXPECT_FALSE(Exists(group));
}

// The preferred controller of a copy without a source path is not asked for at all.
TEST_F(EdgeTest, PreferredControllerWithoutSourcePath) {
    LSISnapshot s;
    Fill(s, 0);
    s.m_SourceDevPath.clear();
    std::string controller;
    EXPECT_FALSE(s.GetLSIPreferredControllerPath(controller));
    EXPECT_EQ("", controller);
    EXPECT_FALSE(LogHas("ConnectCimom"));
    EXPECT_TRUE(LogHas("Invalid Parameters"));
}

// The lines that namespace discovery and class-prefix rewriting leave for the host, word for word.
TEST_F(EdgeTest, DiscoveryAndRewritingTraces) {
    // The host's lines (level and text) that start with the step's name.
    auto linesOf = [](const kxtest::RecordingSnapInfo& host, const std::string& step) {
        std::vector<std::string> out;
        for (const auto& l : host.logLines())
            if (l.text.compare(0, step.size(), step) == 0) out.push_back(std::to_string(l.level) + " " + l.text);
        return out;
    };
    struct Case {
        std::vector<std::string> names;
        std::string line;
    };
    for (const Case& c :
         {Case{{"interop", "root/netapp/santricity"},
               "2 GetNamespaceFromInterop: Found array namespace-[root/netapp/santricity] by querying interop namespace"},
          Case{{"interop", "root/cimv2"},
               "2 GetNamespaceFromInterop: Unable to find array namespace from list of [2] namespace instances"}}) {
        SCOPED_TRACE(c.line);
        Repo([&](kxsim::Repository& r) { kes::setInteropNamespaces(r, c.names); });
        kxtest::RecordingSnapInfo host;
        LSISnapshot s;
        Fill(s);
        s.SetLogger(&host);
        std::string out;
        EXPECT_EQ(1, s.GetNamespaceFromInterop(out, false));
        EXPECT_EQ(std::vector<std::string>{c.line}, linesOf(host, "GetNamespaceFromInterop"));
    }

    registry.set("Vellomarch", "LSI_OEM_CLASSNAME_PREFIX", "NETAPP");
    kxtest::RecordingSnapInfo host;
    host.setConfig("SMCONFIG_NAME_SMIS_CIM_CLASSNAME_PREFIX", "DCIM");
    LSISnapshot s;
    Fill(s);
    s.SetLogger(&host);
    std::string service = "//10.0.0.1/root/LsiArray13:LSISSI_ReplicationService.Name=\"S\"", none1, none2, none3;
    EXPECT_EQ("NETAPP", s.replaceClassPrefix(service, none1, none2, none3));
    std::string empty0, empty1, empty2, empty3;
    EXPECT_EQ("", s.replaceClassPrefix(empty0, empty1, empty2, empty3));
    EXPECT_EQ((std::vector<std::string>{
                  "2 replaceClassPrefix:  Array Config [SMCONFIG_NAME_SMIS_CIM_CLASSNAME_PREFIX:DCIM]",
                  "2 replaceClassPrefix: Additional setting to override SMI-S classname prefix found. "
                  "Setting-[LSI_OEM_CLASSNAME_PREFIX], value-[NETAPP]",
                  "2 replaceClassPrefix: Replaced //10.0.0.1/" + ns + ":NETAPP_ReplicationService.Name=\"S\"",
                  "2 replaceClassPrefix: Empty object paths received.",
              }),
              linesOf(host, "replaceClassPrefix"));
}

// The array password on an array of class prefix LSISSI whose vendor the provider does not tell (its
// system lookup fails): the secret is still found under the built-in prefix LSISSI and written.
TEST_F(EdgeTest, ArrayPasswordFallsBackToTheLsissiPrefix) {
    kxsim::SimulatorOptions opt;
    opt.user = smistest::kUser;
    opt.password = smistest::kPassword;
    sim = std::make_unique<kxsim::Simulator>(opt);
    sim->loadFixture([this](kxsim::Repository& r) {
        kxsim::EseriesFixtureOptions o;
        o.prefix = "LSISSI";
        info = kxsim::loadEseriesFixture(r, o);
    });
    sim->start();
    ns = info.nameSpace;
    systemName = info.systemName;
    registry.clear("Vellomarch", "LSI_OEM_CLASSNAME_PREFIX");
    kxsim::Fault f;
    f.operation = "EnumerateInstanceNames";
    f.className = "CIM_ComputerSystem";
    f.times = 1;
    sim->inject(f);
    CIMObjectPath secret;
    Repo([&](kxsim::Repository& r) { secret = kes::sharedSecretOf(r, ns, systemName); });
    LSISnapshot s;
    Fill(s, 0);
    EXPECT_TRUE(s.SetArrayPW(systemName, "New-secret-7"));
    EXPECT_EQ("New-secret-7", Prop(secret, "Secret"));
}

}  // namespace
}  // namespace eseriestest
