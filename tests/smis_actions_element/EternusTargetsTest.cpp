// The ETERNUS target search against the simulated array: the free-volume lists by copy type and
// label, the free-volume test, the paired-target search, the pool filter and the list trace.
#include "ElementTestSupport.h"

namespace elemtest {
namespace {

using Uids = std::vector<std::string>;

// Keeps the order of the list, so the comparisons built on it check the sequence of the candidates
// as well as their membership.
Uids UidsOf(const std::vector<_EternusLun>& list) {
    Uids out;
    for (const auto& lun : list) out.push_back(lun.uid);
    return out;
}

// Calls the search methods of the action directly and compares their raw output. A test must run
// StartEternus before it builds arguments or paths, because that call fills systemName and VolPath
// reads it.
class EternusTargetsTest : public ElementTest {
protected:
    // One result of the free-volume search. The return code starts at -1, a value none of the
    // tests expects, and the thin flag starts false because the search can set it but does not
    // clear it.
    struct Lists {
        std::vector<_EternusLun> sdvL, sdv, stdL, stdV, tpvL, tpv;
        bool sourceIsTpv = false;
        int rc = -1;
    };
    // Runs the free-volume search on fresh lists. The source may be a bare UID or a full path
    // text; the tests use both. Nothing is caught here, so an exception of the search reaches the
    // test.
    Lists Search(const std::string& source, const std::string& copyType, const std::string& excluded = "") {
        Lists l;
        Args args{systemName, source, copyType, excluded};
        // The six lists are passed by position and share one type, so the compiler would not
        // notice two of them swapped.
        l.rc = action.getEligibleTargetLuns(conn, args, l.sdvL, l.sdv, l.stdL, l.stdV, l.tpvL, l.tpv, l.sourceIsTpv);
        return l;
    }
};

TEST_F(EternusTargetsTest, FreeVolumesAreSortedByKindLabelAndCopyType) {
    StartEternus();
    struct Row {
        const char* copyType;
        Uids sdvL, sdv, stdL, stdV, tpvL, tpv;
    };
    // The kBkp volumes are expected in the unlabelled lists here. They move to the labelled ones
    // once a test sets the prefix "BKP_".
    const Uids sdvL{rep::kSdvLab0, rep::kSdvLab1}, sdv{rep::kSdv1, rep::kBkpSdv};
    const Uids stdL{rep::kStdLab1}, stdV{rep::kStd0};
    const Uids tpvL{rep::kTpvLab}, tpv{rep::kTpv, rep::kBkpTpv};
    // Wrong size, "SP_", mapped, synchronised, kind-less volumes and the source itself never appear.
    const Row rows[] = {
        {"4", sdvL, sdv, {}, {}, tpvL, tpv},
        {"8", sdvL, sdv, {}, {}, tpvL, tpv},
        {"5", {}, {}, stdL, stdV, tpvL, tpv},
        {"6", sdvL, sdv, stdL, stdV, tpvL, tpv},
    };
    // One simulator serves all rows, as the search changes nothing that a later row depends on.
    // Copy types 4 and 8 give SDV candidates, 5 gives STD ones and 6 gives both, while the TPV
    // lists are the same in each row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.copyType);
        Lists l = Search(VolPath(rep::kSource), row.copyType);
        ASSERT_EQ(0, l.rc);
        EXPECT_EQ(row.sdvL, UidsOf(l.sdvL));
        EXPECT_EQ(row.sdv, UidsOf(l.sdv));
        EXPECT_EQ(row.stdL, UidsOf(l.stdL));
        EXPECT_EQ(row.stdV, UidsOf(l.stdV));
        EXPECT_EQ(row.tpvL, UidsOf(l.tpvL));
        EXPECT_EQ(row.tpv, UidsOf(l.tpv));
        EXPECT_FALSE(l.sourceIsTpv);
    }
    // The candidate carries the text of the volume's path.
    Lists l = Search(rep::kSource, "4");
    // Stops the test before the first element is read from an empty list.
    ASSERT_FALSE(l.sdvL.empty());
    EXPECT_NE(std::string::npos, l.sdvL[0].objectPath.find(rep::kSdvLab0));
    EXPECT_NE(std::string::npos, l.sdvL[0].objectPath.find("FUJITSU_StorageVolume"));
}

TEST_F(EternusTargetsTest, RegistryLabelWinsAndIsCutToTenCharacters) {
    StartEternus();
    log.setConfig("SMCONFIG_NAME_VOLUME_LABEL_PREFIX", "BKP_");
    // With only the host prefix set, the label is "BKP_", so the two kBkp volumes become the
    // labelled candidates.
    Lists host = Search(rep::kSource, "4");
    EXPECT_EQ(Uids{rep::kBkpSdv}, UidsOf(host.sdvL));
    EXPECT_EQ(Uids{rep::kBkpTpv}, UidsOf(host.tpvL));

    // 12 characters: only "ZeplaD_sdv" counts, which the uncut label would not have matched.
    SetLabel("ZeplaD_sdvXY");
    // Drops the lines of the first search, so the trimming message looked for below can only come
    // from the second one.
    ClearRecord();
    Lists reg = Search(rep::kSource, "4");
    EXPECT_EQ((Uids{rep::kSdvLab0, rep::kSdvLab1}), UidsOf(reg.sdvL));
    // The host prefix "BKP_" is still set at this point. Finding kBkpSdv back among the unlabelled
    // volumes shows that the registry label replaces the host prefix and is not added to it.
    EXPECT_EQ((Uids{rep::kSdv1, rep::kBkpSdv}), UidsOf(reg.sdv));
    EXPECT_TRUE(reg.tpvL.empty());
    EXPECT_TRUE(HasLine("SMIS::getEligibleTargetLuns",
                        "Volume label size [12] exceeded the max limit size 10 chars, trimming the volume label"));
}

TEST_F(EternusTargetsTest, ExcludedUidsSourceKindAndAppending) {
    StartEternus();
    // A UID inside a longer text is excluded too.
    Lists l = Search(rep::kSource, "4", std::string("x") + rep::kSdvLab0 + "9," + rep::kTpv);
    // Exclusion looks for the candidate's UID as a substring of the excluded text, so the "x"
    // before it and the "9" after it make no difference. No particular separator is needed between
    // UIDs either.
    EXPECT_EQ(Uids{rep::kSdvLab1}, UidsOf(l.sdvL));
    EXPECT_EQ(Uids{rep::kBkpTpv}, UidsOf(l.tpv));

    // This volume carries two purpose codes. Used as a source it must not be reported as thin,
    // unlike kTpv.
    AddVolume("600000E00D2A0000002A0002FF010000", "both", "+0x00+0x06", rep::kDg0);
    struct Row {
        std::string source;
        bool thin;
    };
    const Row rows[] = {{rep::kTpv, true}, {"600000E00D2A0000002A0002FF010000", false}, {rep::kSource, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        Lists r = Search(row.source, "5");
        ASSERT_EQ(0, r.rc);
        EXPECT_EQ(row.thin, r.sourceIsTpv);
    }

    // The lists are appended to and the flag is never cleared.
    std::vector<_EternusLun> sdvL{_EternusLun{"p", "keep"}}, sdv, stdL, stdV, tpvL, tpv;
    // Starts true with a source that is not thin, so a search that reset the flag would show up. A
    // caller therefore has to pass a false flag and empty lists to get the result of one search
    // alone.
    bool thin = true;
    Args args{systemName, rep::kSource, "4", ""};
    ASSERT_EQ(0, action.getEligibleTargetLuns(conn, args, sdvL, sdv, stdL, stdV, tpvL, tpv, thin));
    // The entry that was there before stays first and the candidates follow it. The extra
    // parentheses keep the preprocessor from splitting the braced list at its commas.
    EXPECT_EQ((Uids{"keep", rep::kSdvLab0, rep::kSdvLab1}), UidsOf(sdvL));
    EXPECT_TRUE(thin);
}

TEST_F(EternusTargetsTest, BadArgumentsMissingPropertiesAndProviderErrors) {
    StartEternus();
    // Three arguments instead of four: the excluded text has to be passed even when it is empty.
    Args shortArgs{systemName, rep::kSource, "4"};
    std::vector<_EternusLun> a, b, c, d, e, f;
    bool thin = false;
    EXPECT_EQ(5, action.getEligibleTargetLuns(conn, shortArgs, a, b, c, d, e, f, thin));
    // An unknown source UID gives the same code 5 as a missing argument, so the code alone does
    // not tell the two apart.
    EXPECT_EQ(5, Search("600000E00D2A0000002A0002DEAD0000", "4").rc);

    // A volume without "Purpose" ends the scan: what came before it stays.
    WithRepo([&](kxsim::Repository& r) {
        // Built property by property because AddVolume always takes a purpose, and this case needs
        // a volume that lacks the property.
        provtest::Inst("FUJITSU_StorageVolume")
            .s("SystemCreationClassName", "FUJITSU_StorageComputerSystem")
            .s("SystemName", systemName)
            .s("CreationClassName", "FUJITSU_StorageVolume")
            .s("DeviceID", "NOPURPOSE")
            .s("Name", "NOPURPOSE")
            .s("ElementName", "ZeplaD_np")
            .add(r, ns);
        // The position given is the number of instances, which puts the volume behind those of the
        // fixture. The labelled SDV volumes are then scanned before the failure.
        r.moveTo(ns, CIMObjectPath(String(VolPath("NOPURPOSE"))), r.allInstances(ns).size());
    });
    Lists l = Search(rep::kSource, "4");
    EXPECT_EQ(SMIS_ERR_NOT_IN_REPOSITORY, l.rc);
    // The lists can hold candidates although the search failed, so a caller must check the return
    // code before using them.
    EXPECT_EQ((Uids{rep::kSdvLab0, rep::kSdvLab1}), UidsOf(l.sdvL));

    // A provider error of the enumeration reaches the caller.
    kxsim::Fault fault;
    fault.operation = "EnumerateInstances";
    fault.className = "CIM_StorageVolume";
    fault.cimCode = kxcim::CIM_ERR_ACCESS_DENIED;
    fault.times = -1;
    // Injected last, because the searches above need the enumeration to work.
    sim->inject(fault);
    EXPECT_ANY_THROW(Search(rep::kSource, "4"));
}

TEST_F(EternusTargetsTest, IsLunAvailable) {
    StartEternus();
    struct Row {
        std::string system, uid;
        bool free;
    };
    // Unknown systems and unknown UIDs are answered with false, not with an exception. A volume
    // counts as taken on either side of a pairing: kSdvBusy and kOther are both refused.
    const Row rows[] = {
        {systemName, rep::kSdvLab0, true},     {systemName, rep::kSdvMapped, false},
        {systemName, rep::kSdvBusy, false},    {systemName, rep::kOther, false},  // source of a pairing
        {"NO-SUCH-ARRAY", rep::kSdvLab0, false}, {systemName, "NO-SUCH-UID", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uid);
        Args args{row.system, row.uid, "label"};
        EXPECT_EQ(row.free, action.IsLunAvailable(conn, args));
    }
    // The count of the volume's pairs is an error-level line.
    ClearRecord();
    Args busy{systemName, rep::kSdvBusy, "label"};
    EXPECT_FALSE(action.IsLunAvailable(conn, busy));
    // Stays -1 when no line matches, so a missing line fails the check just as a wrong level does.
    // A search with rfind from position 0 is a "starts with" test.
    int level = -1;
    for (const auto& l : log.logLines())
        if (l.text.rfind("SMIS::IsLunAvailable: Sync paths size [1] for target dev [", 0) == 0) level = l.level;
    EXPECT_EQ(2, level);
}

// Covers which pairing is taken for each copy type. Type 4 accepts pairs of type 7 unless their
// state is 12; type 5 accepts pairs of type 6 in state 5 but not in state 4; type 6 accepts even
// the type 7 pair in state 12 that type 4 refuses. A labelled target beats unlabelled ones
// wherever it stands in the order; without one, the first unlabelled target is taken.
TEST_F(EternusTargetsTest, PairedTargetChoice) {
    const std::string kSnapR = "600000E00D2A0000002A0002AA010000";
    const std::string kCloneR = "600000E00D2A0000002A0002AA020000";
    struct PairSpec {
        std::string target;
        kxcim::Uint16 type, state;
    };
    struct Row {
        const char* what;
        const char* copyType;
        std::vector<PairSpec> pairs;
        std::string excluded;
        int rc;
        std::string uid;
    };
    const Row rows[] = {
        {"no pairing", "4", {}, "", 1, ""},
        {"labelled after two unlabelled wins", "4",
         {{rep::kSdv1, 7, 6}, {rep::kSdvLab0, 7, 4}, {kSnapR, 7, 6}}, "", 0, kSnapR},
        {"first unlabelled without a labelled one", "4", {{rep::kSdv1, 7, 6}, {rep::kSdvLab0, 7, 6}}, "", 0, rep::kSdv1},
        {"snapshot: broken pair skipped", "4", {{kSnapR, 7, 12}}, "", 1, ""},
        {"snapshot: mirror pair skipped", "4", {{kSnapR, 6, 6}}, "", 1, ""},
        {"snapshot: any other state", "4", {{kSnapR, 7, 2}}, "", 0, kSnapR},
        {"clone: state 4 skipped", "5", {{kCloneR, 6, 4}}, "", 1, ""},
        {"clone: resync in progress", "5", {{kCloneR, 6, 5}}, "", 0, kCloneR},
        {"clone: snapshot pair skipped", "5", {{kSnapR, 7, 6}}, "", 1, ""},
        {"other copy type takes any pair", "6", {{kSnapR, 7, 12}}, "", 0, kSnapR},
        {"excluded inside a longer text", "4", {{kSnapR, 7, 6}}, "A" + kSnapR + "B", 1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets a new simulator, since pairings and volumes added for one row would
        // otherwise be found by the next.
        StartEternus();
        // Names beginning with "ZeplaR" count as labelled in this search. kSdvLab0, which the
        // free-volume search lists as labelled, is an unlabelled target here.
        AddVolume(kSnapR, "ZeplaR_snap", "+0x03", rep::kDg0);
        AddVolume(kCloneR, "ZeplaR_clone", "+0x00", rep::kDg0);
        // Pairs are added in the order of the row, which the rows about the first unlabelled
        // target rely on.
        for (const auto& p : row.pairs) Pair(rep::kSource, p.target, p.type, p.state);
        Args args{systemName, VolPath(rep::kSource), row.copyType, row.excluded};
        // Marker texts, so that a search without a result can be shown to leave both outputs as
        // they were.
        std::string uid = "untouched", path = "untouched";
        ASSERT_EQ(row.rc, action.getEligibleTargetLunsMode2(conn, args, uid, path));
        if (row.rc == 0) {
            EXPECT_EQ(row.uid, uid);
            EXPECT_NE(std::string::npos, path.find(row.uid));
            EXPECT_TRUE(VolumeExists(path));
        } else {
            EXPECT_EQ("untouched", uid);
            EXPECT_EQ("untouched", path);
        }
        // The connection is closed while its simulator still exists; only then is the simulator
        // destroyed.
        conn.DisconnectCimom();
        sim.reset();
    }
}

TEST_F(EternusTargetsTest, PairedSearchSkipsPairsWhereTheSourceIsTheTargetAndCatchesErrors) {
    StartEternus();
    // The only pairing has the searched source on its target side, so it offers no target and the
    // result is 1, as with no pairing at all.
    Pair(rep::kOther, rep::kSource, 7, 6);
    Args args{systemName, rep::kSource, "4", ""};
    std::string uid, path;
    ClearRecord();
    EXPECT_EQ(1, action.getEligibleTargetLunsMode2(conn, args, uid, path));
    EXPECT_TRUE(LogHas("is target, possible reason(s) could be Remote Replication Target"));

    Args shortArgs{systemName, rep::kSource, "4"};
    EXPECT_EQ(5, action.getEligibleTargetLunsMode2(conn, shortArgs, uid, path));
    Args unknown{systemName, "600000E00D2A0000002A0002DEAD0000", "4", ""};
    EXPECT_EQ(5, action.getEligibleTargetLunsMode2(conn, unknown, uid, path));

    kxsim::Fault fault;
    fault.operation = "ReferenceNames";
    fault.cimCode = kxcim::CIM_ERR_FAILED;
    fault.times = -1;
    sim->inject(fault);
    ClearRecord();
    // Unlike the free-volume search, this one catches the provider's error and returns 1. The
    // pairing above gives the same code, so the log line checked next is what shows that the error
    // was met.
    EXPECT_EQ(1, action.getEligibleTargetLunsMode2(conn, args, uid, path));
    EXPECT_TRUE(LogHas("Caught CIMException: CIM_ERR_FAILED"));
}

// Paired mode names the source by its ElementName; the search's own steps (the modified path, a match,
// each skipped target) are error-level lines, its summaries normal ones.
TEST_F(EternusTargetsTest, PairedSearchTraceLines) {
    const std::string kSnapR = "600000E00D2A0000002A0002AA010000";
    const std::string kCloneR = "600000E00D2A0000002A0002AA020000";
    const char* const tag = "SMIS::getEligibleLunsMode2: ";
    struct Line {
        int level;
        std::string text;  // the start of the text after the tag
    };
    struct Row {
        const char* what;
        const char* copyType;
        std::string target;  // paired with the source when not empty, with type and state below
        kxcim::Uint16 type, state;
        // Each expected line is looked for on its own, so neither the order of the lines nor
        // additional ones matter.
        std::vector<Line> lines;
    };
    // The texts are compared from their first character, so the leading space of " No paired
    // target" and the trailing one after "SYNC_STATE_BROKEN" are part of the expectation.
    const Row rows[] = {
        {"no pairing", "4", "", 0, 0,
         {{0, "Sync paths size [0] for source dev [srcvol]"}, {2, "No sync paths reported for source [srcvol]"}}},
        {"broken snapshot pair", "4", kSnapR, 7, 12,
         {{0, "Sync paths size [1] for source dev [srcvol]"},
          {2, "Modified Sync path ["},
          {2, "Match found, target device name [" + kSnapR + "]"},
          {2, "Skipping Target [" + kSnapR + "] as pair sync state in SYNC_STATE_BROKEN "},
          {0, " No paired target device found for source dev [srcvol]"}}},
        {"mirror pair for a snapshot", "4", kSnapR, 6, 6, {{2, "Skipping Target [" + kSnapR + "] not paired for SnapOPC"}}},
        {"snapshot pair for a clone", "5", kSnapR, 7, 6, {{2, "Skipping Target [" + kSnapR + "] not paired for EC"}}},
        {"clone pair not synchronised", "5", kCloneR, 6, 4,
         {{2, "Skipping Target [" + kCloneR + "] as pair sync state not RESYNC_IN_PROGRESS or SYNCHRONIZED"}}},
        {"source is the target", "4", "", 0, 0,
         {{0, "Source Device [srcvol] is target, possible reason(s) could be Remote Replication"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        StartEternus();
        AddVolume(kSnapR, "ZeplaR_snap", "+0x03", rep::kDg0);
        AddVolume(kCloneR, "ZeplaR_clone", "+0x00", rep::kDg0);
        if (!row.target.empty()) Pair(rep::kSource, row.target, row.type, row.state);
        // This row is recognised by its description, so rewording that text in the table would
        // also take away its pairing.
        if (std::string(row.what) == "source is the target") Pair(rep::kOther, rep::kSource, 7, 6);
        Args args{systemName, VolPath(rep::kSource), row.copyType, ""};
        std::string uid, path;
        ClearRecord();
        // All rows end without a target and return the same code; only the trace tells the reasons
        // apart.
        EXPECT_EQ(1, action.getEligibleTargetLunsMode2(conn, args, uid, path));
        for (const Line& want : row.lines) {
            int level = -1;
            for (const auto& l : log.logLines())
                if (l.text.rfind(tag + want.text, 0) == 0) level = l.level;
            EXPECT_EQ(want.level, level) << want.text;
        }
        conn.DisconnectCimom();
        sim.reset();
    }
}

TEST_F(EternusTargetsTest, FilterByPoolAndPrintLists) {
    StartEternus();
    // Builds the association in memory only. The filter works on the array it is handed, so these
    // pools and volumes need not exist in the simulator.
    auto assoc = [](const std::string& pool, const std::string& volume) {
        kxcim::CIMInstance i(kxcim::CIMName("CIM_AllocatedFromStoragePool"));
        i.addProperty(kxcim::CIMProperty(kxcim::CIMName("Antecedent"), kxcim::CIMValue(CIMObjectPath(String(pool)))));
        i.addProperty(kxcim::CIMProperty(kxcim::CIMName("Dependent"), kxcim::CIMValue(CIMObjectPath(String(volume)))));
        return i;
    };
    const std::string pool0 = "FUJITSU_RAIDStoragePool.InstanceID=\"S:DG0\"";
    const std::string pool1 = "FUJITSU_RAIDStoragePool.InstanceID=\"S:DG1\"";
    kxcim::Array<kxcim::CIMInstance> assocs;
    assocs.append(assoc(pool0, VolPath("A")));
    assocs.append(assoc(pool1, VolPath("B")));
    assocs.append(assoc(pool0, VolPath("A")));  // a second association names A again
    std::vector<_EternusLun> candidates{{VolPath("A"), "A"}, {VolPath("B"), "B"}, {"", "NOPATH"}};

    Uids out{"kept"};
    Args args{systemName, pool0};
    EXPECT_EQ(0, action.filterLunsByDG(conn, args, assocs, candidates, out));
    // The filter appends one entry per matching association and does not remove duplicates: A is
    // named twice for pool0 and appears twice after "kept". B belongs to pool1, and the candidate
    // without a path matches nothing.
    EXPECT_EQ((Uids{"kept", "A", "A"}), out);
    Args shortArgs{systemName};
    ClearRecord();
    EXPECT_EQ(SMIS_ERR_INSUFFICIENT_PARAMS, action.filterLunsByDG(conn, shortArgs, assocs, candidates, out));
    EXPECT_TRUE(HasLine("SMIS::filterLunsByDG", "    need: SystemName DiskGroupName"));

    ClearRecord();
    action.printListofLuns("Empty", Uids{});
    action.printListofLuns("T %s%n", Uids{"u1", "u2"});
    action.printListofLuns("L", candidates);
    // The empty list writes no line, the "%s%n" in a title is printed as plain text, and each UID
    // is followed by ", ", the last one included.
    EXPECT_EQ((std::vector<std::string>{"T %s%n (u1, u2, )", "L (A, B, NOPATH, )"}), Lines("SMIS::printListofLuns"));
}

}  // namespace
}  // namespace elemtest
