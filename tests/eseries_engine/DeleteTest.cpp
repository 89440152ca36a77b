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
    // The answer of the call-th deletion (ModifySettingsDefineState): 4, and nothing done.
    void RefuseDeletion(unsigned call) {
        kxsim::Fault f;
        f.kind = kxsim::FaultKind::MethodAnswer;
        f.method = "ModifySettingsDefineState";
        f.returnValue = kxcim::CIMValue(kxcim::Uint32(4));
        f.callNumber = call;
        sim->inject(f);
    }
    // One row of a deletion table.
    struct Row {
        bool group = false;           // consistency-group PiTs
        int target = 0;               // the PiT deleted, by age
        std::vector<int> active{};    // the PiTs on the active list, by age
        int viewOn = -1;              // a view on the PiT of this age; -1: none
        bool all = false;             // DeletePiT's all
        std::function<void()> edit{};  // run once the group is made
        int result = 20;              // DeletePiT's answer
        std::vector<bool> remaining{};  // the PiTs left, by age
        size_t deletes = 0;           // deletions sent
    };
    // Makes the group anew, edits it as the row says, deletes the row's PiT with the PiTs of the active
    // ages named, then checks the result, the PiTs left and the deletions sent. s's status starts at 77.
    void RunRow(LSISnapshot& s, const Row& row) {
        MakeGroup(row.group);
        if (row.viewOn >= 0) AddViewOn(row.viewOn);
        if (row.edit) row.edit();
        std::vector<std::string> active;
        for (int a : row.active) active.push_back(Name(pits[static_cast<size_t>(a)]));
        sim->clearRequests();
        logMark = log.logLines().size();
        errorMark = log.errors().size();
        Prepare(s, row.target);
        s.m_SnapStatus = 77;
        EXPECT_EQ(row.result, s.DeletePiT(active, row.all));
        EXPECT_EQ(row.remaining, Remaining());
        EXPECT_EQ(row.deletes, Calls("ModifySettingsDefineState").size());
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
// the sweep removes besides the call's own is named at error level with its path. A deletion the array
// refuses ends the sweep: nothing younger goes, the refused PiT is named with its path as not deleted,
// and the call is deleted (20) only when its own PiT went (with all: when any PiT went).
TEST_F(DeleteTest, OrderOfDeletion) {
    const std::vector<bool> none = {true, true, true};
    struct Case {
        const char* what;
        Row row{};
        int notDeleted = -1;  // the PiT named as not deleted, by age; -1: none
    } cases[] = {
        {.what = "not the oldest: virtual", .row = {.target = 1, .remaining = none}},
        {.what = "oldest sweeps every younger", .row = {.remaining = {false, false, false}, .deletes = 3}},
        {.what = "younger active stops", .row = {.active = {1}, .remaining = {false, true, true}, .deletes = 1}},
        {.what = "the PiT itself active", .row = {.active = {0}, .remaining = {false, false, false}, .deletes = 3}},
        {.what = "oldest viewed", .row = {.viewOn = 0, .result = 21, .remaining = none}},
        {.what = "oldest viewed, all", .row = {.target = 2, .viewOn = 0, .all = true, .remaining = none}},
        {.what = "middle viewed", .row = {.viewOn = 1, .remaining = {false, true, true}, .deletes = 1}},
        {.what = "all",
         .row = {.target = 2, .active = {2}, .all = true, .remaining = {false, false, false}, .deletes = 3}},
        {.what = "unreadable key sorts first",
         .row = {.edit = [this] { SetProp(pits[2], "SequenceNumber", kxcim::CIMValue(kxcim::String("x"))); },
                 .remaining = none}},
        // Keys 1, 1, 3: the first-listed of the equal pair stays first, and stops the sweep as active;
        // the PiT with the second equal key still counts as the oldest.
        {.what = "equal keys keep the provider's order",
         .row = {.target = 1,
                 .active = {0},
                 .edit =
                     [this] {
                         SetProp(pits[1], "SequenceNumber",
                                 kxcim::CIMValue(kxcim::Uint64(std::stoull(Prop(pits[0], "SequenceNumber")))));
                     },
                 .result = 21,
                 .remaining = none}},
        {.what = "own deletion refused: nothing younger goes",
         .row = {.edit = [this] { RefuseDeletion(1); }, .result = 21, .remaining = none, .deletes = 1},
         .notDeleted = 0},
        // Keys 2, 2, 3: the unrecorded first-listed PiT of the equal pair goes first (given as text,
        // which the simulated array takes for the oldest); the call's own deletion is then refused, and
        // one PiT gone is no deletion of the call's own.
        {.what = "own deletion refused after an unrecorded PiT went",
         .row = {.target = 1,
                 .edit =
                     [this] {
                         SetProp(pits[0], "SequenceNumber", kxcim::CIMValue(kxcim::String(Prop(pits[1], "SequenceNumber"))));
                         RefuseDeletion(2);
                     },
                 .result = 21,
                 .remaining = {false, true, true},
                 .deletes = 2},
         .notDeleted = 1},
        {.what = "younger deletion refused: the sweep stops there",
         .row = {.edit = [this] { RefuseDeletion(2); }, .remaining = {false, true, true}, .deletes = 2},
         .notDeleted = 1},
        {.what = "first deletion refused, all: nothing younger goes",
         .row = {.all = true, .edit = [this] { RefuseDeletion(1); }, .result = 21, .remaining = none, .deletes = 1},
         .notDeleted = 0},
        {.what = "younger deletion refused, all: the sweep stops there",
         .row = {.target = 2, .all = true, .edit = [this] { RefuseDeletion(2); }, .remaining = {false, true, true},
                 .deletes = 2},
         .notDeleted = 1},
        {.what = "group PiT not the oldest: virtual", .row = {.group = true, .target = 1, .remaining = none}},
        {.what = "oldest group PiT sweeps every younger",
         .row = {.group = true, .remaining = {false, false, false}, .deletes = 3}},
        {.what = "oldest group PiT stops at a viewed younger",
         .row = {.group = true, .viewOn = 1, .remaining = {false, true, true}, .deletes = 1}},
        {.what = "oldest group PiT stops at an active younger",
         .row = {.group = true, .active = {2}, .remaining = {false, false, true}, .deletes = 2}},
        {.what = "oldest group PiT viewed", .row = {.group = true, .viewOn = 0, .result = 21, .remaining = none}},
        {.what = "group PiTs, all",
         .row = {.group = true, .target = 1, .all = true, .remaining = {false, false, false}, .deletes = 3}},
        {.what = "own group PiT's deletion refused: nothing younger goes",
         .row = {.group = true, .edit = [this] { RefuseDeletion(1); }, .result = 21, .remaining = none, .deletes = 1},
         .notDeleted = 0},
        {.what = "younger group PiT's deletion refused: the sweep stops there",
         .row = {.group = true, .edit = [this] { RefuseDeletion(2); }, .remaining = {false, true, true}, .deletes = 2},
         .notDeleted = 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Row& r = c.row;
        LSISnapshot s;
        RunRow(s, r);
        const bool statusKept = r.all && r.result == 20 && r.deletes == 0;
        EXPECT_EQ(statusKept || (r.all && r.result == 21) ? 77 : r.result, s.m_SnapStatus);
        // Every PiT gone but the call's own is named with its path.
        const std::vector<std::string> named = RowErrorLines("is deleted from the array in the oldest-first deletion");
        size_t swept = 0;
        for (size_t age = 0; age < pits.size(); ++age) {
            if (r.remaining[age] || static_cast<int>(age) == r.target) continue;
            ++swept;
            bool found = false;
            for (const std::string& l : named)
                found = found || (l.find("[" + names[age] + "]") == l.find("[") && l.find(Key(age)) != std::string::npos);
            EXPECT_TRUE(found) << "age " << age;
        }
        EXPECT_EQ(swept, named.size());
        // The PiT whose deletion was refused is named with its path.
        const std::vector<std::string> refused = RowErrorLines("is not deleted: its deletion failed");
        EXPECT_EQ(c.notDeleted < 0 ? 0u : 1u, refused.size());
        if (c.notDeleted >= 0 && !refused.empty()) {
            const size_t age = static_cast<size_t>(c.notDeleted);
            EXPECT_EQ(refused[0].find("["), refused[0].find("[" + names[age] + "] [")) << refused[0];
            EXPECT_NE(std::string::npos, refused[0].find(Key(age))) << refused[0];
        }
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
        bool group = false;
        int target = 0;              // by age
        std::vector<int> active{};     // by age
        int viewOn = -1;               // -1: none
        bool viewsUnreadable = false;
        std::vector<int> named{};      // older PiTs named as unrecorded and unviewed, by age
        std::vector<int> unchecked{};  // older PiTs named as not checked
    } cases[] = {
        {.what = "older unrecorded", .target = 1, .named = {0}},
        {.what = "two older unrecorded", .target = 2, .named = {0, 1}},
        {.what = "older recorded", .target = 1, .active = {0}},
        {.what = "one of two older recorded", .target = 2, .active = {1}, .named = {0}},
        {.what = "older viewed", .target = 1, .viewOn = 0},
        {.what = "older's views unreadable", .target = 1, .viewsUnreadable = true, .unchecked = {0}},
        {.what = "older group PiT unrecorded", .group = true, .target = 1, .named = {0}},
        {.what = "older group PiT viewed", .group = true, .target = 1, .viewOn = 0},
        {.what = "one of two older group PiTs recorded", .group = true, .target = 2, .active = {0}, .named = {1}},
        {.what = "older group PiT's views unreadable", .group = true, .target = 1, .viewsUnreadable = true,
         .unchecked = {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LSISnapshot s;
        RunRow(s, {.group = c.group,
                   .target = c.target,
                   .active = c.active,
                   .viewOn = c.viewOn,
                   .edit = c.viewsUnreadable ? std::function<void()>(unreadableViews) : nullptr,
                   .remaining = {true, true, true}});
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
            RunRow(s, {.group = read.group,
                       .edit = [&] { read.fail(kind.second, kxcim::CIM_ERR_NOT_FOUND); },
                       .result = 21,
                       .remaining = {true, true, true}});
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
                RunRow(s, {.group = group,
                           .active = nextRecorded ? std::vector<int>{1} : std::vector<int>{},
                           .edit =
                               [&] {
                                   if (group)
                                       FailRead(kind.second, "EnumerateInstanceNames", "ClassName", "ViewBasedOnPiT",
                                                2, 1, kxcim::CIM_ERR_NOT_FOUND);
                                   else
                                       FailRead(kind.second, "AssociatorNames", "AssocClass", "ViewBasedOnPiT", 2, 1,
                                                kxcim::CIM_ERR_NOT_FOUND);
                               },
                           .remaining = {false, true, true},
                           .deletes = 1});
                EXPECT_EQ(20, s.m_SnapStatus);
                EXPECT_EQ(!nextRecorded, FaultFired());
                EXPECT_EQ(nextRecorded ? 0u : 1u, RowErrorLines("[" + names[1] + "] is not deleted").size());
            }
        }
    }
}

// The sweep stops at the call's own PiT because a view is based on it: the call fails carrying the
// mappings error (60551) that names the view, in both modes.
TEST_F(DeleteTest, ViewedOwnPiTStopCarriesTheMappingsError) {
    for (bool group : {false, true}) {
        SCOPED_TRACE(group ? "group PiTs" : "PiTs");
        LSISnapshot s;
        RunRow(s, {.group = group, .viewOn = 0, .result = 21, .remaining = {true, true, true}});
        ASSERT_EQ(1u, RowHostErrors());
        const auto error = log.errors().back();
        EXPECT_EQ(60551, error.number);
        const std::string view = group ? "NETAPP_ConsistencyGroupPiTView." : "NETAPP_PiTView.";
        EXPECT_NE(std::string::npos, error.text.find("[" + names[0] + "] is not deleted: the view(s) [")) << error.text;
        EXPECT_NE(std::string::npos, error.text.find(view)) << error.text;
    }
}

// A deletion whose job's end no read showed (the job vanished) counts only once a read shows its PiT
// gone. The job of a younger PiT the sweep removes vanishes without removing it: it stays, named at
// error level, and the call's own PiT that went makes the call deleted (20, no host error). The job of
// the call's own PiT, or with all of the first PiT, vanishes without removing it: the call fails (21)
// with 60541.
TEST_F(DeleteTest, DeletionJobWhoseEndIsUnreadCountsOnlyWhenShownGone) {
    struct Case {
        const char* what;
        bool group;
        bool all;
        int target;
        unsigned call;  // the deletion whose job vanishes
        int result;
        std::vector<bool> remaining;
        size_t deletes;
        int unsettled;  // the PiT named as not counted, by age
    } cases[] = {
        {"younger PiT", false, false, 0, 2, 20, {false, true, true}, 2, 1},
        {"own PiT", false, false, 0, 1, 21, {true, true, true}, 1, 0},
        {"first PiT, all", false, true, 2, 1, 21, {true, true, true}, 1, 0},
        {"younger group PiT", true, false, 0, 2, 20, {false, true, true}, 2, 1},
        {"own group PiT", true, false, 0, 1, 21, {true, true, true}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LSISnapshot s;
        RunRow(s, {.group = c.group,
                   .target = c.target,
                   .all = c.all,
                   .edit =
                       [&] {
                           kxsim::JobScript vanishes;
                           vanishes.end = kxsim::JobEnd::VanishInsteadOfFinal;
                           kxsim::Fault f;
                           f.kind = kxsim::FaultKind::MethodAnswer;
                           f.method = "ModifySettingsDefineState";
                           f.returnValue = kxcim::CIMValue(kxcim::Uint32(4096));
                           f.callNumber = c.call;
                           Repo([&](kxsim::Repository& r) {
                               f.outParams.emplace_back(
                                   kxcim::String("Job"),
                                   kxcim::CIMValue(r.startJob(ns, "NETAPP_ConcreteJob", vanishes)));
                           });
                           sim->inject(f);
                       },
                   .result = c.result,
                   .remaining = c.remaining,
                   .deletes = c.deletes});
        const std::vector<std::string> lines = RowErrorLines("the outcome of its deletion job could not be read");
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(lines[0].find("["), lines[0].find("[" + names[static_cast<size_t>(c.unsettled)] + "] [")) << lines[0];
        EXPECT_NE(std::string::npos, lines[0].find(Key(static_cast<size_t>(c.unsettled)))) << lines[0];
        const std::vector<int> errors = ErrorNumbersOf(log);
        if (c.result == 20) {
            EXPECT_EQ(0u, RowHostErrors());
        } else {
            ASSERT_EQ(1u, RowHostErrors());
            EXPECT_EQ(60541, errors.back());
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
