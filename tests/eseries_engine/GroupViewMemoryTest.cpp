// A batch's memory of consistency-group PiT views: member views listed once and each member's source
// asked once when picking every device's member view; member views found mapped to no host not asked
// again, until the batch itself maps or hides them.
#include "EseriesTestSupport.h"
#include "lsi_plugin/eseries/LsiCGViewMemory.h"

namespace eseriestest {
namespace {

class GroupViewMemoryTest : public EseriesTest {
protected:
    static constexpr int kMembers = 3;

    void Device(LSISnapshot& s, int volume) {
        FillPrepared(s, volume);
        s.m_ConsistencyMode = true;
        s.m_ConsistencyGroupName = "1Nightly";
        s.m_PiTName = pitName;
        s.m_InitiatorPorts = info.initiators[0];
        s.m_DeviceAccess = 2;
    }
    // A group of three volumes, its PiT and the PiT's group view.
    void SetUp() override {
        EseriesTest::SetUp();
        LSISnapshot make;
        FillPrepared(make, 0);
        make.m_ConsistencyMode = true;
        make.m_ConsistencyGroupName = "1Nightly";
        ASSERT_EQ(0, make.CreateConsistencyGroup());
        for (int v = 0; v < kMembers; ++v) {
            LSISnapshot d;
            FillPrepared(d, v);
            d.m_ConsistencyMode = true;
            d.m_ConsistencyGroupName = "1Nightly";
            ASSERT_EQ(0, d.AddMembersToCG());
        }
        ASSERT_EQ(5, make.CreatePiT());  // of the group the creation left in m_PiTName
        pitName = make.m_PiTName;
        LSISnapshot view;
        Device(view, 0);
        ASSERT_EQ(5, view.ModifyPiT(5));
        groupView = view.m_TargetDevPath;
        sim->clearRequests();
    }
    // Association calls from a member PiT view through assocClass since the last clearRequests.
    size_t FromMember(const std::string& assocClass) const {
        size_t n = 0;
        for (const auto& r : sim->requests())
            if (r.operation == "AssociatorNames" && r.className == "NETAPP_PiTView" &&
                Param(r, "AssocClass") == assocClass)
                ++n;
        return n;
    }
    // The masking check looks up a view's controllers once (this host's ports are matched against them).
    size_t MaskingChecks() const { return FromMember("CIM_ProtocolControllerForUnit"); }

    std::string pitName;
    std::string groupView;
};

// Devices in another order than their member views: each still gets the member view of its own
// source, the member views are listed once and each member's source volume is asked once.
TEST_F(GroupViewMemoryTest, TargetsFromOneListing) {
    std::vector<std::string> fresh(kMembers);
    for (int v = 0; v < kMembers; ++v) {
        LSISnapshot d;
        Device(d, v);
        ASSERT_EQ(5, d.GetTargetPiTView(groupView));
        fresh[static_cast<size_t>(v)] = d.m_TargetDevPath;
    }
    sim->clearRequests();
    LsiCGViewMemory memory;
    for (int v : {2, 0, 1}) {
        SCOPED_TRACE(v);
        LSISnapshot d;
        Device(d, v);
        ASSERT_EQ(5, d.GetTargetPiTView(groupView, memory));
        EXPECT_EQ(5, d.m_SnapStatus);
        EXPECT_EQ(fresh[static_cast<size_t>(v)], d.m_TargetDevPath);
        EXPECT_EQ(Prop(Path(d.m_TargetDevPath), "DeviceID"), d.m_TargetDev);
    }
    size_t listings = 0;
    for (const auto& r : sim->requests())
        if (r.operation == "AssociatorNames" && Param(r, "AssocClass") == "CIM_OrderedMemberOfCollection") ++listings;
    EXPECT_EQ(1u, listings);
    EXPECT_EQ(static_cast<size_t>(kMembers), FromMember("CIM_StorageSynchronized"));

    // A source outside the group matches no member: 6, both targets empty, nothing listed again.
    sim->clearRequests();
    LSISnapshot other;
    Device(other, kMembers);
    EXPECT_EQ(6, other.GetTargetPiTView(groupView, memory));
    EXPECT_TRUE(other.m_TargetDev.empty());
    EXPECT_TRUE(other.m_TargetDevPath.empty());
    EXPECT_EQ(0u, FromMember("CIM_StorageSynchronized"));
}

// Member views mapped to no host are asked once per memory; one this memory is told was mapped (by
// its id or its path) is asked again and found mapped, by every later check with that memory too; a
// check stops at the first mapped member.
TEST_F(GroupViewMemoryTest, UnmappedAnswersRemembered) {
    struct Case {
        const char* what;
        bool byId;
    } cases[] = {{"told by id", true}, {"told by path", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<LSISnapshot> members(kMembers);
        for (int v = 0; v < kMembers; ++v) {
            Device(members[static_cast<size_t>(v)], v);
            ASSERT_EQ(5, members[static_cast<size_t>(v)].GetTargetPiTView(groupView));
        }
        LSISnapshot check;
        Device(check, 0);
        LsiCGViewMemory memory;
        sim->clearRequests();
        EXPECT_TRUE(check.checkCGPiTViewMappings(memory));
        EXPECT_EQ(static_cast<size_t>(kMembers), MaskingChecks());
        sim->clearRequests();
        EXPECT_TRUE(check.checkCGPiTViewMappings(memory));
        EXPECT_EQ(0u, MaskingChecks());

        LSISnapshot& mapped = members[1];
        ASSERT_EQ(0, mapped.MapSnap());
        memory.MaskingChanged(systemName, c.byId ? mapped.m_TargetDev : "", c.byId ? "" : mapped.m_TargetDevPath);
        sim->clearRequests();
        EXPECT_FALSE(check.checkCGPiTViewMappings(memory));
        EXPECT_EQ(1u, MaskingChecks());
        // Asked again with the same memory: the mapped member is asked again, never taken as unmapped.
        sim->clearRequests();
        EXPECT_FALSE(check.checkCGPiTViewMappings(memory));
        EXPECT_EQ(1u, MaskingChecks());

        // A fresh memory asks from the first member and stops at the mapped one.
        LsiCGViewMemory fresh;
        sim->clearRequests();
        EXPECT_FALSE(check.checkCGPiTViewMappings(fresh));
        EXPECT_EQ(2u, MaskingChecks());
        ASSERT_EQ(0, mapped.UnmapSnap());
    }
}

}  // namespace
}  // namespace eseriestest
