// PiT deletion order: oldest first, virtual deletion (naming the unrecorded older PiTs behind it),
// the stops at a view or an active PiT, all vs one, consistency-group PiTs, reads that fail closed,
// and the group lookup restricted to the object's own array.
#include "EseriesTestSupport.h"

namespace eseriestest {
namespace {

class DeleteTest : public EseriesTest {
protected:
    // Three PiTs of the first volume's PiT group (sequence numbers 1, 2, 3) or, in group mode, three
    // group PiTs of a consistency group of volumes 0 and 1 (by point in time); the provider lists
    // them as 3, 1, 2.
    void MakeGroup(bool groupMode = false) {
        StartSim(Options());
        mode = groupMode;
        pits.clear();
        if (!groupMode) {
            AddPiTGroup(0);
            for (int i = 0; i < 3; ++i) pits.push_back(AddPiT(0));
        } else {
            const CIMObjectPath group = AddGroup("1Nightly", {0, 1});
            Repo([&](kxsim::Repository& r) {
                for (int i = 0; i < 3; ++i) pits.push_back(ka::addGroupPiT(r, ns, group, systemName));
            });
        }
        Repo([&](kxsim::Repository& r) {
            const auto links = groupMode ? r.referencesTo(ns, pits[2], "CIM_SettingsDefineState", "SettingData")
                                         : r.referencesTo(ns, pits[2], "CIM_OrderedMemberOfCollection", "Member");
            r.moveTo(ns, links.front()->getPath(), 0);
        });
        names.clear();
        for (const auto& p : pits) names.push_back(Name(p));
    }
    // The InstanceID key of the PiT of that age as an object path's text shows it.
    std::string Key(size_t age) const {
        for (const auto& k : pits[age].getKeyBindings())
            if (k.getName().getString().str() == "InstanceID") return "InstanceID=\"" + k.getValue().str() + "\"";
        return std::string();
    }
    void Prepare(LSISnapshot& s, int pit) {
        FillPrepared(s, 0);
        s.m_PiTOperation = PIT_OP_DELETE;
        s.m_ConsistencyMode = mode;
        if (mode) s.m_ConsistencyGroupName = "1Nightly";
        s.m_PiTName = Name(pits[static_cast<size_t>(pit)]);
    }
    std::vector<bool> Remaining() {
        std::vector<bool> out;
        for (const auto& p : pits) out.push_back(Exists(p));
        return out;
    }
    void AddViewOn(int age) {
        const CIMObjectPath& pit = pits[static_cast<size_t>(age)];
        Repo([&](kxsim::Repository& r) {
            if (mode)
                kes::addGroupPiTViewOf(r, ns, pit);
            else
                kss::addPiTView(r, ns, pit);
        });
    }
    // A fault on the reads of one kind whose parameter holds the text, from its call-th call on.
    void FailRead(kxsim::FaultKind kind, const std::string& operation, const std::string& param,
                  const std::string& text, unsigned call, int times, kxcim::CIMStatusCode code = kxcim::CIM_ERR_FAILED) {
        kxsim::Fault f;
        f.kind = kind;
        f.operation = operation;
        f.paramName = param;
        f.paramText = text;
        f.callNumber = call;
        f.times = times;
        f.cimCode = code;
        f.httpStatus = 401;
        sim->inject(f);
    }
    bool FaultFired() const {
        for (const auto& r : sim->requests())
            if (!r.fault.empty()) return true;
        return false;
    }
    // One row of a deletion table: the group made anew (group mode or not; a view on the PiT of age
    // viewOn, -1: none; edit run), the PiT of age target deleted through del with the PiTs of the
    // active ages named, then its result, the PiTs left and the deletions sent checked. s's status
    // starts at 77.
    void RunRow(LSISnapshot& s, bool groupMode, int target, const std::vector<int>& activeAges, int viewOn,
                const std::function<void()>& edit,
                const std::function<int(LSISnapshot&, const std::vector<std::string>&)>& del, int result,
                const std::vector<bool>& remaining, size_t deletes) {
        MakeGroup(groupMode);
        if (viewOn >= 0) AddViewOn(viewOn);
        if (edit) edit();
        std::vector<std::string> active;
        for (int a : activeAges) active.push_back(Name(pits[static_cast<size_t>(a)]));
        sim->clearRequests();
        logMark = log.logLines().size();
        errorMark = log.errors().size();
        Prepare(s, target);
        s.m_SnapStatus = 77;
        EXPECT_EQ(result, del(s, active));
        EXPECT_EQ(remaining, Remaining());
        EXPECT_EQ(deletes, Calls("ModifySettingsDefineState").size());
    }
    // The error-level lines of the last row holding the text.
    std::vector<std::string> RowErrorLines(const std::string& text) const {
        std::vector<std::string> out;
        const auto lines = log.logLines();
        for (size_t i = logMark; i < lines.size(); ++i)
            if (lines[i].level == 2 && lines[i].text.find(text) != std::string::npos) out.push_back(lines[i].text);
        return out;
    }
    size_t RowHostErrors() const { return log.errors().size() - errorMark; }
    size_t logMark = 0;
    size_t errorMark = 0;
    bool mode = false;
    std::vector<CIMObjectPath> pits;
    std::vector<std::string> names;  // the PiTs' names, by age
};

// The deletion order in both modes (PiTs by sequence number, group PiTs by point in time). Each PiT
// the sweep removes besides the call's own is named at error level with its path.
TEST_F(DeleteTest, OrderOfDeletion) {
    struct Case {
        const char* what;
        bool group;
        int target;               // by age
        std::vector<int> active;  // by age
        int viewOn;               // -1: none
        bool all;
        std::function<void()> edit;
        int result;
        std::vector<bool> remaining;
        size_t deletes;
    } cases[] = {
        {"not the oldest: virtual", false, 1, {}, -1, false, nullptr, 20, {true, true, true}, 0},
        {"oldest sweeps every younger", false, 0, {}, -1, false, nullptr, 20, {false, false, false}, 3},
        {"younger active stops", false, 0, {1}, -1, false, nullptr, 20, {false, true, true}, 1},
        {"the PiT itself active", false, 0, {0}, -1, false, nullptr, 20, {false, false, false}, 3},
        {"oldest viewed", false, 0, {}, 0, false, nullptr, 21, {true, true, true}, 0},
        {"oldest viewed, all", false, 2, {}, 0, true, nullptr, 20, {true, true, true}, 0},
        {"middle viewed", false, 0, {}, 1, false, nullptr, 20, {false, true, true}, 1},
        {"all", false, 2, {2}, -1, true, nullptr, 20, {false, false, false}, 3},
        {"unreadable key sorts first", false, 0, {}, -1, false,
         [this] { SetProp(pits[2], "SequenceNumber", kxcim::CIMValue(kxcim::String("x"))); }, 20,
         {true, true, true}, 0},
        // Keys 1, 1, 3: the first-listed of the equal pair stays first, and stops the sweep as active;
        // the PiT with the second equal key still counts as the oldest.
        {"equal keys keep the provider's order", false, 1, {0}, -1, false,
         [this] {
             SetProp(pits[1], "SequenceNumber",
                     kxcim::CIMValue(kxcim::Uint64(std::stoull(Prop(pits[0], "SequenceNumber")))));
         },
         21, {true, true, true}, 0},
        {"every deletion refused", false, 0, {}, -1, false,
         [this] { AnswerMethod("ModifySettingsDefineState", 4, 3); }, 21, {true, true, true}, 3},
        {"every deletion refused, all", false, 0, {}, -1, true,
         [this] { AnswerMethod("ModifySettingsDefineState", 4, 3); }, 21, {true, true, true}, 3},
        {"group PiT not the oldest: virtual", true, 1, {}, -1, false, nullptr, 20, {true, true, true}, 0},
        {"oldest group PiT sweeps every younger", true, 0, {}, -1, false, nullptr, 20, {false, false, false}, 3},
        {"oldest group PiT stops at a viewed younger", true, 0, {}, 1, false, nullptr, 20, {false, true, true}, 1},
        {"oldest group PiT stops at an active younger", true, 0, {2}, -1, false, nullptr, 20, {false, false, true}, 2},
        {"oldest group PiT viewed", true, 0, {}, 0, false, nullptr, 21, {true, true, true}, 0},
        {"group PiTs, all", true, 1, {}, -1, true, nullptr, 20, {false, false, false}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LSISnapshot s;
        RunRow(
            s, c.group, c.target, c.active, c.viewOn, c.edit,
            [&](LSISnapshot& o, const std::vector<std::string>& active) { return o.DeletePiT(active, c.all); },
            c.result, c.remaining, c.deletes);
        const bool statusKept = c.all && c.result == 20 && c.deletes == 0;
        EXPECT_EQ(statusKept || (c.all && c.result == 21) ? 77 : c.result, s.m_SnapStatus);
        // Every PiT gone but the call's own is named with its path.
        const std::vector<std::string> named = RowErrorLines("is deleted from the array in the oldest-first deletion");
        size_t swept = 0;
        for (size_t age = 0; age < pits.size(); ++age) {
            if (c.remaining[age] || static_cast<int>(age) == c.target) continue;
            ++swept;
            bool found = false;
            for (const std::string& l : named)
                found = found || (l.find("[" + names[age] + "]") == l.find("[") && l.find(Key(age)) != std::string::npos);
            EXPECT_TRUE(found) << "age " << age;
        }
        EXPECT_EQ(swept, named.size());
    }
}

// A PiT that is not the oldest is deleted virtually, whatever the older ones are: nothing is removed
// and no host error is reported. An older PiT that keeps it there while neither recorded by this
// control host nor viewed is named at error level with the PiT that stays (names and paths); one whose
// views cannot be read is named as not checked.
TEST_F(DeleteTest, NotTheOldestStaysAndNamesUnrecordedOlderOnes) {
    auto unreadableViews = [this] {
        if (mode)
            FailRead(kxsim::FaultKind::CimError, "EnumerateInstanceNames", "ClassName", "ViewBasedOnPiT", 1, -1);
        else
            FailRead(kxsim::FaultKind::CimError, "AssociatorNames", "AssocClass", "ViewBasedOnPiT", 1, -1);
    };
    struct Case {
        const char* what;
        bool group;
        int target;               // by age
        std::vector<int> active;  // by age
        int viewOn;               // -1: none
        bool viewsUnreadable;
        std::vector<int> named;      // older PiTs named as unrecorded and unviewed, by age
        std::vector<int> unchecked;  // older PiTs named as not checked
    } cases[] = {
        {"older unrecorded", false, 1, {}, -1, false, {0}, {}},
        {"two older unrecorded", false, 2, {}, -1, false, {0, 1}, {}},
        {"older recorded", false, 1, {0}, -1, false, {}, {}},
        {"one of two older recorded", false, 2, {1}, -1, false, {0}, {}},
        {"older viewed", false, 1, {}, 0, false, {}, {}},
        {"older's views unreadable", false, 1, {}, -1, true, {}, {0}},
        {"older group PiT unrecorded", true, 1, {}, -1, false, {0}, {}},
        {"older group PiT viewed", true, 1, {}, 0, false, {}, {}},
        {"one of two older group PiTs recorded", true, 2, {0}, -1, false, {1}, {}},
        {"older group PiT's views unreadable", true, 1, {}, -1, true, {}, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LSISnapshot s;
        RunRow(
            s, c.group, c.target, c.active, c.viewOn, c.viewsUnreadable ? std::function<void()>(unreadableViews) : nullptr,
            [](LSISnapshot& o, const std::vector<std::string>& active) { return o.DeletePiT(active, false); }, 20,
            {true, true, true}, 0);
        EXPECT_EQ(20, s.m_SnapStatus);
        EXPECT_EQ(0u, RowHostErrors());
        const std::vector<std::string> lines = RowErrorLines("stays on the array");
        EXPECT_EQ(c.named.size() + c.unchecked.size(), lines.size());
        const std::string stays = Name(pits[static_cast<size_t>(c.target)]);
        auto has = [&](int age, const char* why) {
            const std::string older = Name(pits[static_cast<size_t>(age)]);
            const std::string olderKey = "InstanceID=\"" + Prop(pits[static_cast<size_t>(age)], "InstanceID") + "\"";
            const std::string staysKey = "InstanceID=\"" + Prop(pits[static_cast<size_t>(c.target)], "InstanceID") + "\"";
            for (const std::string& l : lines)
                if (l.find("[" + stays + "]") != std::string::npos && l.find("[" + older + "]") != std::string::npos &&
                    l.find(olderKey) != std::string::npos && l.find(staysKey) != std::string::npos &&
                    l.find(why) != std::string::npos)
                    return true;
            return false;
        };
        for (int age : c.named)
            EXPECT_TRUE(has(age, "may be left by a failed snap, belong to another control host, or be one this control host deleted virtually before.")) << "age " << age;
        for (int age : c.unchecked) EXPECT_TRUE(has(age, "could not be checked")) << "age " << age;
    }
}

// Every read whose answer leads to a deletion fails closed: not found, a 401 or a lost answer on the
// PiT's group, the group's members, a member's age or name, or a member's views deletes nothing, fails
// the call with 21 (the status left as it was) and names the PiT at error level.
TEST_F(DeleteTest, FailedReadDeletesNothing) {
    struct Read {
        const char* what;
        bool group;
        std::function<void(kxsim::FaultKind, kxcim::CIMStatusCode)> fail;
    };
    auto assoc = [this](const char* assocClass, unsigned call) {
        return [this, assocClass, call](kxsim::FaultKind k, kxcim::CIMStatusCode code) {
            FailRead(k, "AssociatorNames", "AssocClass", assocClass, call, 1, code);
        };
    };
    // The reads of the middle PiT's instance: its age first, then its name.
    auto member = [this](unsigned call) {
        return [this, call](kxsim::FaultKind k, kxcim::CIMStatusCode code) {
            FailRead(k, "GetInstance", "InstanceName", Prop(pits[1], "InstanceID"), call, 1, code);
        };
    };
    const Read reads[] = {
        {"group of the PiT", false, assoc("OrderedMemberOfCollection", 1)},
        {"members of the group", false, assoc("OrderedMemberOfCollection", 2)},
        {"a member's age", false, member(1)},
        {"a member's name", false, member(2)},
        {"the oldest member's views", false, assoc("ViewBasedOnPiT", 1)},
        {"consistency group of the group PiT", true, assoc("SettingsDefineState", 1)},
        {"group PiTs of the group", true, assoc("SettingsDefineState", 2)},
        {"a group PiT's point in time", true, member(1)},
        {"a group PiT's name", true, member(2)},
        {"the group views", true,
         [this](kxsim::FaultKind k, kxcim::CIMStatusCode code) {
             FailRead(k, "EnumerateInstanceNames", "ClassName", "ViewBasedOnPiT", 1, 1, code);
         }},
    };
    const std::pair<const char*, kxsim::FaultKind> kinds[] = {{"not found", kxsim::FaultKind::CimError},
                                                               {"401", kxsim::FaultKind::HttpStatus},
                                                               {"reset mid-answer", kxsim::FaultKind::ResetMidResponse}};
    for (const Read& read : reads) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(read.what) + ", " + kind.first);
            LSISnapshot s;
            RunRow(
                s, read.group, 0, {}, -1, [&] { read.fail(kind.second, kxcim::CIM_ERR_NOT_FOUND); },
                [](LSISnapshot& o, const std::vector<std::string>& active) { return o.DeletePiT(active, false); }, 21,
                {true, true, true}, 0);
            EXPECT_TRUE(FaultFired());
            EXPECT_EQ(77, s.m_SnapStatus);
            EXPECT_EQ(1u, RowErrorLines("[" + Name(pits[0]) + "] is not deleted").size());
        }
    }
}

// The oldest PiT is deleted, then the views of the next one cannot be read (not found, a 401, a lost
// answer). A next PiT this control host records stops the sweep before its views are read; one it
// does not record is named as not deleted. Either way the call's own PiT is gone: 20.
TEST_F(DeleteTest, FailedReadAfterTheOwnPiTWent) {
    const std::pair<const char*, kxsim::FaultKind> kinds[] = {{"not found", kxsim::FaultKind::CimError},
                                                               {"401", kxsim::FaultKind::HttpStatus},
                                                               {"reset mid-answer", kxsim::FaultKind::ResetMidResponse}};
    for (bool group : {false, true}) {
        for (bool nextRecorded : {true, false}) {
            for (const auto& kind : kinds) {
                SCOPED_TRACE(std::string(group ? "group PiTs, " : "PiTs, ") +
                             (nextRecorded ? "next recorded, " : "next not recorded, ") + kind.first);
                LSISnapshot s;
                // The second view read is the next PiT's.
                RunRow(
                    s, group, 0, nextRecorded ? std::vector<int>{1} : std::vector<int>{}, -1,
                    [&] {
                        if (group)
                            FailRead(kind.second, "EnumerateInstanceNames", "ClassName", "ViewBasedOnPiT", 2, 1,
                                     kxcim::CIM_ERR_NOT_FOUND);
                        else
                            FailRead(kind.second, "AssociatorNames", "AssocClass", "ViewBasedOnPiT", 2, 1,
                                     kxcim::CIM_ERR_NOT_FOUND);
                    },
                    [](LSISnapshot& o, const std::vector<std::string>& active) { return o.DeletePiT(active, false); },
                    20, {false, true, true}, 1);
                EXPECT_EQ(20, s.m_SnapStatus);
                EXPECT_EQ(!nextRecorded, FaultFired());
                EXPECT_EQ(nextRecorded ? 0u : 1u, RowErrorLines("[" + names[1] + "] is not deleted").size());
            }
        }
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

// "all" in group mode sweeps the group of the object's own array, never a same-named group of another
// array that the provider lists first.
TEST_F(DeleteTest, AllSweepsOnlyTheOwnArraysGroup) {
    MakeGroup(true);
    const std::string other = "600A0B80005AB3C0000000005F1EFFFF";
    const std::string otherUuid = "70080E50001F2A1B000012345E8A0001";
    CIMObjectPath otherPiT;
    Repo([&](kxsim::Repository& r) {
        auto vols = kes::addArray(r, ns, "NETAPP", other, {{otherUuid, "Other_01"}});
        const CIMObjectPath g = kes::addConsistencyGroup(r, ns, other, "1Nightly");
        kes::addGroupMember(r, ns, g, vols[0]);
        otherPiT = ka::addGroupPiT(r, ns, g, other);
        r.moveTo(ns, g, 0);
    });
    LSISnapshot s;
    Prepare(s, 0);
    s.m_PiTName = "gone";
    EXPECT_EQ(20, s.DeletePiT({}, true));
    EXPECT_EQ((std::vector<bool>{false, false, false}), Remaining());
    EXPECT_TRUE(Exists(otherPiT));
}

}  // namespace
}  // namespace eseriestest
