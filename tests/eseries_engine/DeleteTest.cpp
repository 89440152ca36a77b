// PiT deletion order: oldest first, virtual deletion, the stops at a view or an active PiT, all vs
// one, consistency-group PiTs, and the group lookup restricted to the object's own array.
#include "EseriesTestSupport.h"

namespace eseriestest {
namespace {

class DeleteTest : public EseriesTest {
protected:
    // Three PiTs of the first volume (sequence numbers 1, 2, 3), listed by the provider as 3, 1, 2.
    void MakeGroup() {
        StartSim(Options());
        AddPiTGroup(0);
        pits.clear();
        for (int i = 0; i < 3; ++i) pits.push_back(AddPiT(0));
        Repo([&](kxsim::Repository& r) {
            const auto links = r.referencesTo(ns, pits[2], "CIM_OrderedMemberOfCollection", "Member");
            r.moveTo(ns, links.front()->getPath(), 0);
        });
    }
    void Prepare(LSISnapshot& s, int pit) {
        FillPrepared(s, 0);
        s.m_PiTOperation = PIT_OP_DELETE;
        s.m_PiTName = Name(pits[static_cast<size_t>(pit)]);
    }
    std::vector<bool> Remaining() {
        std::vector<bool> out;
        for (const auto& p : pits) out.push_back(Exists(p));
        return out;
    }
    // One row of a deletion table: the group made anew (a view on the PiT of age viewOn, -1: none;
    // edit run), the PiT of age target deleted through del with the PiTs of the active ages named,
    // then its result, the PiTs left and the deletions sent checked. s's status starts at 77.
    void RunRow(LSISnapshot& s, int target, const std::vector<int>& activeAges, int viewOn,
                const std::function<void()>& edit,
                const std::function<int(LSISnapshot&, const std::vector<std::string>&)>& del, int result,
                const std::vector<bool>& remaining, size_t deletes) {
        MakeGroup();
        if (viewOn >= 0) AddView(pits[static_cast<size_t>(viewOn)]);
        if (edit) edit();
        std::vector<std::string> active;
        for (int a : activeAges) active.push_back(Name(pits[static_cast<size_t>(a)]));
        sim->clearRequests();
        Prepare(s, target);
        s.m_SnapStatus = 77;
        EXPECT_EQ(result, del(s, active));
        EXPECT_EQ(remaining, Remaining());
        EXPECT_EQ(deletes, Calls("ModifySettingsDefineState").size());
    }
    std::vector<CIMObjectPath> pits;
};

TEST_F(DeleteTest, OrderOfPiTGroupDeletion) {
    struct Case {
        const char* what;
        int target;               // by age
        std::vector<int> active;  // by age
        int viewOn;               // -1: none
        bool all;
        std::function<void()> edit;
        int result;
        std::vector<bool> remaining;
        size_t deletes;
    } cases[] = {
        {"not the oldest: virtual", 1, {}, -1, false, nullptr, 20, {true, true, true}, 0},
        {"oldest sweeps every younger", 0, {}, -1, false, nullptr, 20, {false, false, false}, 3},
        {"younger active stops", 0, {1}, -1, false, nullptr, 20, {false, true, true}, 1},
        {"the PiT itself active", 0, {0}, -1, false, nullptr, 20, {false, false, false}, 3},
        {"oldest viewed", 0, {}, 0, false, nullptr, 21, {true, true, true}, 0},
        {"oldest viewed, all", 2, {}, 0, true, nullptr, 20, {true, true, true}, 0},
        {"middle viewed", 0, {}, 1, false, nullptr, 20, {false, true, true}, 1},
        {"all", 2, {2}, -1, true, nullptr, 20, {false, false, false}, 3},
        {"unreadable key sorts first", 0, {}, -1, false,
         [this] { SetProp(pits[2], "SequenceNumber", kxcim::CIMValue(kxcim::String("x"))); }, 20,
         {true, true, true}, 0},
        // Keys 1, 1, 3: the first-listed of the equal pair stays first, and stops the sweep as active;
        // the PiT with the second equal key still counts as the oldest.
        {"equal keys keep the provider's order", 1, {0}, -1, false,
         [this] {
             SetProp(pits[1], "SequenceNumber",
                     kxcim::CIMValue(kxcim::Uint64(std::stoull(Prop(pits[0], "SequenceNumber")))));
         },
         21, {true, true, true}, 0},
        {"every deletion refused", 0, {}, -1, false, [this] { AnswerMethod("ModifySettingsDefineState", 4, 3); },
         21, {true, true, true}, 3},
        {"every deletion refused, all", 0, {}, -1, true,
         [this] { AnswerMethod("ModifySettingsDefineState", 4, 3); }, 21, {true, true, true}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LSISnapshot s;
        RunRow(
            s, c.target, c.active, c.viewOn, c.edit,
            [&](LSISnapshot& o, const std::vector<std::string>& active) { return o.DeletePiT(active, c.all); },
            c.result, c.remaining, c.deletes);
        const bool statusKept = c.all && c.result == 20 && c.deletes == 0;
        EXPECT_EQ(statusKept || (c.all && c.result == 21) ? 77 : c.result, s.m_SnapStatus);
    }
}

// With the host's whole list of the copies it uses, a PiT that is not the oldest goes after the older
// ones when none of those is active or viewed: they are copies nobody records. Otherwise, and without
// a whole list, it is virtually deleted. A sweep that does not reach it says so honestly.
TEST_F(DeleteTest, YoungerPiTTakesUnrecordedOlderOnes) {
    auto refuseCall = [this](unsigned callNumber) {
        return [this, callNumber] {
            kxsim::Fault f;
            f.kind = kxsim::FaultKind::MethodAnswer;
            f.method = "ModifySettingsDefineState";
            f.returnValue = kxcim::CIMValue(kxcim::Uint32(4));
            f.callNumber = callNumber;
            sim->inject(f);
        };
    };
    struct Case {
        const char* what;
        int target;               // by age
        std::vector<int> active;  // by age
        int viewOn;               // -1: none
        bool whole;
        std::function<void()> edit;
        int result;
        std::vector<bool> remaining;
        size_t deletes;
    } cases[] = {
        {"older unrecorded: removed first, younger after", 1, {}, -1, true, nullptr, 20, {false, false, false}, 3},
        {"younger active stays", 1, {2}, -1, true, nullptr, 20, {false, false, true}, 2},
        {"newest with two unrecorded older", 2, {}, -1, true, nullptr, 20, {false, false, false}, 3},
        {"older active: virtual", 1, {0}, -1, true, nullptr, 20, {true, true, true}, 0},
        {"one of two older active: virtual", 2, {1}, -1, true, nullptr, 20, {true, true, true}, 0},
        {"older viewed: virtual", 1, {}, 0, true, nullptr, 20, {true, true, true}, 0},
        {"one of two older viewed: virtual", 2, {}, 1, true, nullptr, 20, {true, true, true}, 0},
        {"list not whole: virtual", 1, {}, -1, false, nullptr, 20, {true, true, true}, 0},
        // The older one stays: this one cannot go before it, and is virtually deleted.
        {"older refused: virtual", 1, {}, -1, true, refuseCall(1), 20, {true, true, false}, 3},
        // Every older one went but this one was refused: a failure, not a virtual deletion.
        {"own deletion refused", 1, {}, -1, true, refuseCall(2), 21, {false, true, false}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LSISnapshot s;
        RunRow(
            s, c.target, c.active, c.viewOn, c.edit,
            [&](LSISnapshot& o, const std::vector<std::string>& active) { return o.DeletePiT(active, false, c.whole); },
            c.result, c.remaining, c.deletes);
        EXPECT_EQ(c.result, s.m_SnapStatus);
    }
}

TEST_F(DeleteTest, RefusalsAndMissingGroups) {
    MakeGroup();
    LSISnapshot noName;
    Prepare(noName, 0);
    noName.m_PiTName.clear();
    EXPECT_EQ(21, noName.DeletePiT({}, false));
    EXPECT_EQ(21, noName.m_SnapStatus);

    LSISnapshot unknown;  // a PiT that is not there
    Prepare(unknown, 0);
    unknown.m_PiTName = systemName + "_PiT_none";
    unknown.m_SnapStatus = 77;
    EXPECT_EQ(21, unknown.DeletePiT({}, false));
    EXPECT_EQ(77, unknown.m_SnapStatus);

    LSISnapshot noGroup;  // all, and the volume has no PiT group
    FillPrepared(noGroup, 1);
    noGroup.m_PiTName = "gone";
    sim->clearRequests();
    EXPECT_EQ(20, noGroup.DeletePiT({}, true));
    EXPECT_TRUE(Calls("ModifySettingsDefineState").empty());
}

TEST_F(DeleteTest, FaultRetryPrecedesEachDeletion) {
    MakeGroup();
    registry.set("Vellomarch", "KX_PEGASUS_FAULT_RETRY", "1");
    LSISnapshot s;
    Prepare(s, 0);
    EXPECT_EQ(20, s.DeletePiT({}, false));
    std::vector<std::string> ops;
    for (const auto& c : Calls("ModifySettingsDefineState")) ops.push_back(Param(c, "Operation"));
    EXPECT_EQ((std::vector<std::string>{"55", "4", "55", "4", "55", "4"}), ops);
    EXPECT_EQ((std::vector<bool>{false, false, false}), Remaining());
}

// "all" sweeps the group of the object's own array, never a same-named group of another array.
TEST_F(DeleteTest, AllSweepsOnlyTheOwnArray) {
    MakeGroup();
    const std::string other = "600A0B80005AB3C0000000005F1EFFFF";
    const std::string otherUuid = "70080E50001F2A1B000012345E8A0001";
    std::vector<CIMObjectPath> otherPiTs;
    Repo([&](kxsim::Repository& r) {
        auto vols = kes::addArray(r, ns, "NETAPP", other, {{otherUuid, "Oracle_Data_01"}});
        ka::addPiTGroup(r, ns, vols[0]);
        otherPiTs.push_back(ka::addPiT(r, ns, vols[0]));
        otherPiTs.push_back(ka::addPiT(r, ns, vols[0]));
    });
    LSISnapshot s;
    Fill(s, 0);
    s.m_SystemName = other;
    s.m_SourceDev = otherUuid;
    s.m_SourceDevPath = VolumePathOf(other, otherUuid);
    s.m_ServicePath = ServicePathOf(other);
    s.m_PiTName = "gone";
    EXPECT_EQ(20, s.DeletePiT({}, true));
    EXPECT_FALSE(Exists(otherPiTs[0]));
    EXPECT_FALSE(Exists(otherPiTs[1]));
    EXPECT_EQ((std::vector<bool>{true, true, true}), Remaining());
}

class GroupDeleteTest : public EseriesTest {
protected:
    // A consistency group of volumes 0 and 1 with two group PiTs, listed by the provider newest first.
    void SetUp() override {
        EseriesTest::SetUp();
        Repo([&](kxsim::Repository& r) {
            group = kes::addConsistencyGroup(r, ns, systemName, "1Nightly");
            kes::addGroupMember(r, ns, group, Path(VolumePath(0)));
            kes::addGroupMember(r, ns, group, Path(VolumePath(1)));
            cgPiTs.push_back(ka::addGroupPiT(r, ns, group, systemName));
            cgPiTs.push_back(ka::addGroupPiT(r, ns, group, systemName));
            const auto links = r.referencesTo(ns, cgPiTs[1], "CIM_SettingsDefineState", "SettingData");
            r.moveTo(ns, links.front()->getPath(), 0);
        });
    }
    void Prepare(LSISnapshot& s, int pit) {
        FillPrepared(s, 0);
        s.m_ConsistencyMode = true;
        s.m_ConsistencyGroupName = "1Nightly";
        s.m_PiTName = Name(cgPiTs[static_cast<size_t>(pit)]);
    }
    CIMObjectPath group;
    std::vector<CIMObjectPath> cgPiTs;
};

TEST_F(GroupDeleteTest, GroupPiTsByPointInTime) {
    LSISnapshot younger;
    Prepare(younger, 1);
    EXPECT_EQ(20, younger.DeletePiT({}, false));
    EXPECT_TRUE(Exists(cgPiTs[0]) && Exists(cgPiTs[1]));

    CIMObjectPath view;
    Repo([&](kxsim::Repository& r) { view = kes::addGroupPiTViewOf(r, ns, cgPiTs[1]); });
    LSISnapshot oldest;
    Prepare(oldest, 0);
    EXPECT_EQ(20, oldest.DeletePiT({}, false));  // stops at the viewed younger one
    EXPECT_FALSE(Exists(cgPiTs[0]));
    EXPECT_TRUE(Exists(cgPiTs[1]));

    LSISnapshot viewed;
    Prepare(viewed, 1);
    EXPECT_EQ(21, viewed.DeletePiT({}, false));
    EXPECT_TRUE(Exists(cgPiTs[1]));
}

// The same rule for consistency-group PiTs, ordered by their point in time.
TEST_F(GroupDeleteTest, YoungerGroupPiTTakesUnrecordedOlderOne) {
    LSISnapshot kept;
    Prepare(kept, 1);
    EXPECT_EQ(20, kept.DeletePiT({Name(cgPiTs[0])}, false, true));
    EXPECT_TRUE(Exists(cgPiTs[0]) && Exists(cgPiTs[1]));
    EXPECT_EQ(20, kept.DeletePiT({}, false, false));
    EXPECT_TRUE(Exists(cgPiTs[0]) && Exists(cgPiTs[1]));

    LSISnapshot s;
    Prepare(s, 1);
    EXPECT_EQ(20, s.DeletePiT({Name(cgPiTs[1])}, false, true));
    EXPECT_FALSE(Exists(cgPiTs[0]));
    EXPECT_FALSE(Exists(cgPiTs[1]));
}

TEST_F(GroupDeleteTest, ViewedOlderGroupPiTKeepsTheDeletionVirtual) {
    Repo([&](kxsim::Repository& r) { kes::addGroupPiTViewOf(r, ns, cgPiTs[0]); });
    LSISnapshot s;
    Prepare(s, 1);
    EXPECT_EQ(20, s.DeletePiT({}, false, true));
    EXPECT_TRUE(Exists(cgPiTs[0]) && Exists(cgPiTs[1]));
}

TEST_F(GroupDeleteTest, AllSweepsOnlyTheOwnArraysGroup) {
    const std::string other = "600A0B80005AB3C0000000005F1EFFFF";
    const std::string otherUuid = "70080E50001F2A1B000012345E8A0001";
    CIMObjectPath otherPiT;
    Repo([&](kxsim::Repository& r) {
        auto vols = kes::addArray(r, ns, "NETAPP", other, {{otherUuid, "Other_01"}});
        const CIMObjectPath g = kes::addConsistencyGroup(r, ns, other, "1Nightly");
        kes::addGroupMember(r, ns, g, vols[0]);
        otherPiT = ka::addGroupPiT(r, ns, g, other);
        // The other array's group comes first in the provider's order.
        r.moveTo(ns, g, 0);
    });
    LSISnapshot s;
    Prepare(s, 0);
    s.m_PiTName = "gone";
    EXPECT_EQ(20, s.DeletePiT({}, true));
    EXPECT_FALSE(Exists(cgPiTs[0]));
    EXPECT_FALSE(Exists(cgPiTs[1]));
    EXPECT_TRUE(Exists(otherPiT));
}

}  // namespace
}  // namespace eseriestest
