// Synchronisation-path lookups: the path built or queried per vendor, the source-side and target-side
// lookups with their outputs, results and traces.
#include "SyncTestSupport.h"

namespace synctest {
namespace {

// Adds nothing to the base fixture, so a test in this suite has to call StartArrays itself before
// it uses conn, sim or the volumes. That leaves room for a test that passes its own repository
// set-up, as the one with nameless volumes does.
class SyncPathTest : public SyncTest {};

// GetSyncPath has two routes. For 3PAR, IBM SVC and an LSI volume copy it puts the path together
// from source and target and sends no request. For an LSI snapshot target and for HP EVA it asks
// the provider for reference names, and gives back a path when exactly one association fits.
TEST_F(SyncPathTest, GetSyncPathBuildsOrQueriesByVendor) {
    StartArrays();
    const CIMObjectPath lsiSnapPair = AddPair("LSISSI_StorageSynchronized", lsi.volumes[0], lsiSnap.volumes[0]);
    const CIMObjectPath evaPair = AddPair("HPEVA_StorageSynchronized", eva.volumes[0], eva.volumes[1]);
    // Together with the next line this makes eva.volumes[2] the target of two associations, one
    // from eva.volumes[0] and one from a volume of another array. The query then counts two pairs
    // and yields no path, although just one of them starts at the source that is asked for.
    AddPair("HPEVA_StorageSynchronized", eva.volumes[0], eva.volumes[2]);
    AddPair("HPEVA_StorageSynchronized", tst.volumes[3], eva.volumes[2]);
    // A row with builtClass set is done after the checks of the built path; found and line are
    // read for the queried rows alone.
    struct Case {
        const char* what;
        CIMObjectPath source, target;
        const char* builtClass;  // a path built without a query, of this class ("" queried)
        CIMObjectPath found;     // queried: the expected path (empty: none)
        const char* line;        // line under the tag ("" none at all)
    };
    // The 3PAR and SVC rows have no association in the repository, so their paths cannot have come
    // from a query. Both LSI rows share the source lsi.volumes[0]; the target alone moves the
    // lookup from the built path to the queried one.
    const Case cases[] = {
        {"3PAR without such a pair", tpar.volumes[0], tpar.volumes[1], "TPD_StorageSynchronized", {}, ""},
        {"IBM SVC without such a pair", svc.volumes[0], svc.volumes[1], "IBMTSSVC_LocalStorageSynchronized", {}, ""},
        {"LSI volume copy", lsi.volumes[0], lsi.volumes[1], "LSISSI_VolumeCopySynchronized", {}, ""},
        {"LSI snapshot target", lsi.volumes[0], lsiSnap.volumes[0], "", lsiSnapPair, ""},
        {"HP EVA one pair", eva.volumes[0], eva.volumes[1], "", evaPair, ""},
        {"HP EVA two pairs of the target",
         eva.volumes[0],
         eva.volumes[2],
         "",
         {},
         "Error: Multiple sync paths reported"},
        {"HP EVA no pair", eva.volumes[0], eva.volumes[3], "", {}, ""},
    };
    for (const Case& c : cases) {
        // The request count and the silent-log checks below are meant per row, so what the pairs
        // above and earlier rows recorded has to go first.
        ClearRecord();
        const CIMObjectPath got = action.GetSyncPath(conn, String(kNs), "ignored", c.source, c.target);
        // Both ends are read back before the request record is checked. The empty record therefore
        // covers GetPropByObjPath too: for a built path it takes SystemElement and SyncedElement
        // without asking the provider.
        if (*c.builtClass) {
            EXPECT_EQ(c.builtClass, got.getClassName().getString().str()) << c.what;
            EXPECT_EQ(kNs, got.getNameSpace().getString().str()) << c.what;
            EXPECT_TRUE(Same(action.GetPropByObjPath(got, "SystemElement"), c.source)) << c.what;
            EXPECT_TRUE(Same(action.GetPropByObjPath(got, "SyncedElement"), c.target)) << c.what;
            EXPECT_TRUE(sim->requests().empty()) << c.what;
            EXPECT_TRUE(Lines("SMIS::GetSyncPath").empty()) << c.what;
            continue;
        }
        // Has to be fatal, because the next line indexes requests()[0] and would read past the end
        // of an empty record.
        ASSERT_EQ(1u, Count("ReferenceNames")) << c.what;
        EXPECT_EQ(Pegasus::String(kNs).str(), sim->requests()[0].nameSpace) << c.what;
        // A null class name marks the empty path. Two pairs and no pair both end this way, and the
        // log line is what tells them apart.
        if (c.found.getClassName().isNull()) {
            EXPECT_TRUE(got.getClassName().isNull()) << c.what;
        } else {
            EXPECT_TRUE(Same(got, c.found)) << c.what;
            EXPECT_TRUE(HasLine("SMIS::GetSyncPath", "Sync Path " + Text(got))) << c.what;
        }
        // A row with a line must show it. A row with neither a line nor a path must leave the tag
        // silent, so "no pair" is not logged as an error. A found path has had its own trace
        // checked above.
        if (*c.line) {
            EXPECT_TRUE(HasLine("SMIS::GetSyncPath", c.line)) << c.what;
        } else if (c.found.getClassName().isNull()) {
            EXPECT_TRUE(Lines("SMIS::GetSyncPath").empty()) << c.what;
        }
    }
}

// Uses HP EVA because its path is queried; a vendor whose path is built would not run into the
// fault. The empty result looks the same as "no pair", so the caught exception in the log is the
// sign that the query failed.
TEST_F(SyncPathTest, GetSyncPathAnswersEmptyOnQueryFailure) {
    StartArrays();
    kxsim::Fault f;
    f.operation = "ReferenceNames";
    f.cimCode = kxcim::CIM_ERR_FAILED;
    f.description = "refused";
    sim->inject(f);
    ClearRecord();
    const CIMObjectPath got = action.GetSyncPath(conn, String(kNs), "", eva.volumes[0], eva.volumes[1]);
    EXPECT_TRUE(got.getClassName().isNull());
    EXPECT_TRUE(LogHas("Caught CIMException: CIM_ERR_FAILED"));
}

// Source vol1 of the test array has pairs to vol2 and vol3 (in this order); vol3 carries the label.
class SourceLookupTest : public SyncTest {
protected:
    // StartArrays comes first because the pairs need the volumes it fills in. ClearRecord comes
    // last so that the tests do not count the requests and lines of this set-up.
    void SetUp() override {
        StartArrays();
        // The last argument is the copy type, 8 for vol2 and 6 for vol3, which the lookup by sync
        // type selects on. The order of these two calls matters as well: tests that expect the
        // "first" association expect pair2.
        pair2 = AddPair("TST_StorageSynchronized", tst.volumes[0], tst.volumes[1], 8);
        pair3 = AddPair("TST_StorageSynchronized", tst.volumes[0], tst.volumes[2], 6);
        // vol2 keeps its own ElementName, so the label "DEL_" fits the second pair and not the
        // first. A labelled lookup has to walk past pair2 to succeed.
        SetProp(tst.volumes[2], "ElementName", kxcim::CIMValue(String("DEL_vol3")));
        source = Text(tst.volumes[0]);
        ClearRecord();
    }
    // The number in a pair's name is that of its target volume, not its index: pair2 leads to
    // tst.volumes[1].
    CIMObjectPath pair2, pair3;
    // Path of vol1 as text, the form in which the source lookups take it.
    std::string source;
};

TEST_F(SourceLookupTest, FirstAndLabelledAssociation) {
    struct Case {
        const char* what;
        bool byLabel;  // GetDelSyncPathFromSource, else GetSyncPathFromSource
        const char* label;
        int result;
        CIMObjectPath pair, target;  // expected outputs (empty: untouched)
        std::string name;            // expected target Name ("keep": untouched)
        const char* line;
    };
    // In the last row the result is -1, yet sync and target hold pair3 and vol3, the last
    // association examined, while name is untouched. Callers must therefore go by the result and
    // not by whether the outputs changed.
    const Case cases[] = {
        {"first", false, "", 0, pair2, tst.volumes[1], VolName("TSTSYS", 2), "Sync Path [%s]"},
        {"label matches the second", true, "DEL_", 0, pair3, tst.volumes[2], VolName("TSTSYS", 3),
         "Match found, target device name [DEL_vol3]"},
        {"empty label matches the first", true, "", 0, pair2, tst.volumes[1], VolName("TSTSYS", 2),
         "Match found, target device name [vol2]"},
        {"label is case-sensitive", true, "del_", -1, pair3, tst.volumes[2], "keep",
         "No deleted state sync paths reported for source [TSTSYS-vol1]"},
    };
    for (const Case& c : cases) {
        ClearRecord();
        // "keep" is a marker that differs from each real answer, so an output left alone can be
        // told from one that was set to an empty string.
        std::string sync = "keep", target = "keep", name = "keep";
        const int rc = c.byLabel ? action.GetDelSyncPathFromSource(conn, source, sync, target, name, c.label)
                                 : action.GetSyncPathFromSource(conn, source, sync, target, name);
        EXPECT_EQ(c.result, rc) << c.what;
        EXPECT_TRUE(Same(sync, c.pair)) << c.what;
        EXPECT_TRUE(Same(target, c.target)) << c.what;
        EXPECT_EQ(c.name, name) << c.what;
        // The labelled lookup writes its lines under the tag of the plain one, so one tag serves
        // both kinds of row. The size counts the associations before the label is applied, hence 2
        // throughout.
        EXPECT_TRUE(HasLine("SMIS::GetSyncPathFromSource", "Sync paths size [2] for source dev [TSTSYS-vol1]"))
            << c.what;
        // "Sync Path [%s]" in the table is a placeholder for this comparison, not a format string.
        // The expected line is made from the path the lookup returned, which was compared with the
        // pair above.
        if (std::string(c.line) == "Sync Path [%s]") {
            EXPECT_TRUE(HasLine("SMIS::GetSyncPathFromSource", "Sync Path [" + sync + "]")) << c.what;
        } else {
            EXPECT_TRUE(HasLine("SMIS::GetSyncPathFromSource", c.line)) << c.what;
        }
    }
    // The record still belongs to the last row, the label "del_". It shows that the scan also logs
    // the name of a device that does not match, here vol2 before vol3.
    EXPECT_TRUE(HasLine("SMIS::GetSyncPathFromSource", "Target Device Name [vol2]"));
}

// The four source lookups share one contract: without an association, or with a source that does
// not parse, they return -1 and leave their outputs as they were. vol4 serves as the lonely source
// because this fixture gives it no pair.
TEST_F(SourceLookupTest, NoAssociationOrBadSourceWritesNothing) {
    const std::string lonely = Text(tst.volumes[3]);
    struct Case {
        const char* what;
        std::string source;
        const char* line;
    };
    const Case cases[] = {
        {"no association", lonely, "No sync paths reported for source [TSTSYS-vol4]"},
        {"not a path", "not a path", "Caught Exception"},
    };
    for (const Case& c : cases) {
        std::string sync = "keep", target = "keep", name = "keep";
        // Starts with one entry, so that a size of 1 afterwards rules out both an added target and
        // a cleared map.
        std::map<std::string, std::string> all{{"k", "v"}};
        EXPECT_EQ(-1, action.GetSyncPathFromSource(conn, c.source, sync, target, name)) << c.what;
        EXPECT_EQ(-1, action.GetDelSyncPathFromSource(conn, c.source, sync, target, name, "")) << c.what;
        EXPECT_EQ(-1, action.GetAllSyncPathFromSource(conn, c.source, "", all)) << c.what;
        EXPECT_EQ(-1, action.GetSyncPathFromSourceBySyncType(conn, 8, c.source, sync, target)) << c.what;
        EXPECT_EQ("keep", sync) << c.what;
        EXPECT_EQ("keep", target) << c.what;
        EXPECT_EQ("keep", name) << c.what;
        EXPECT_EQ(1u, all.size()) << c.what;
        // The four calls write to the same record and LogHas takes no tag, so this asks for the
        // text from at least one of them, not from each.
        EXPECT_TRUE(LogHas(c.line)) << c.what;
    }
}

TEST_F(SourceLookupTest, AllLabelledTargetsAddedToTheCallersMap) {
    // The map goes from a target's Name to its path. The entry for vol3 is there beforehand with a
    // wrong value: the match on "DEL_" must overwrite it, which keeps the size at 2 instead of
    // raising it to 3.
    std::map<std::string, std::string> targets{{"earlier", "kept"}, {VolName("TSTSYS", 3), "replaced"}};
    EXPECT_EQ(0, action.GetAllSyncPathFromSource(conn, source, "DEL_", targets));
    ASSERT_EQ(2u, targets.size());
    EXPECT_EQ("kept", targets["earlier"]);
    EXPECT_TRUE(Same(targets[VolName("TSTSYS", 3)], tst.volumes[2]));
    EXPECT_TRUE(HasLine("SMIS::GetAllSyncPathFromSource", "2 targets found with label [DEL_]"));

    // Nothing matches: 0, nothing added, the count includes what the map held.
    EXPECT_EQ(0, action.GetAllSyncPathFromSource(conn, source, "none", targets));
    EXPECT_EQ(2u, targets.size());
    EXPECT_TRUE(HasLine("SMIS::GetAllSyncPathFromSource", "2 targets found with label [none]"));

    // An empty label fits both pairs, so a fresh map ends with vol2 and vol3.
    std::map<std::string, std::string> every;
    EXPECT_EQ(0, action.GetAllSyncPathFromSource(conn, source, "", every));
    EXPECT_EQ(2u, every.size());
}

TEST_F(SourceLookupTest, BySyncTypeTakesTheFirstOfTheCopyType) {
    // A text copy type counts by its leading number.
    const CIMObjectPath pair4 = AddPair("TST_StorageSynchronized", tst.volumes[0], tst.volumes[3], 0);
    // Replaces the numeric 0 given to AddPair with text. The row for copy type 7 finds pair4
    // because "7 clone" is read as 7.
    SetProp(pair4, "CopyType", kxcim::CIMValue(String("7 clone")));
    struct Case {
        int copyType;
        int result;
        CIMObjectPath pair, target;
    };
    const Case cases[] = {
        {6, 0, pair3, tst.volumes[2]},
        {8, 0, pair2, tst.volumes[1]},
        {7, 0, pair4, tst.volumes[3]},
        {9, -1, {}, {}},
    };
    for (const Case& c : cases) {
        ClearRecord();
        std::string sync = "keep", target = "keep";
        EXPECT_EQ(c.result, action.GetSyncPathFromSourceBySyncType(conn, c.copyType, source, sync, target))
            << c.copyType;
        // One References request serves the whole lookup. The traced size of 3 is taken before the
        // copy type is compared, so it is the same for type 9, which no association has.
        EXPECT_EQ(1u, Count("References")) << c.copyType;
        EXPECT_TRUE(
            HasLine("SMIS::GetSyncPathFromSourceBySyncType", "Sync objects size [3] for source dev [" + source + "]"))
            << c.copyType;
        if (c.result == 0) {
            EXPECT_TRUE(Same(sync, c.pair)) << c.copyType;
            EXPECT_TRUE(Same(target, c.target)) << c.copyType;
        } else {
            EXPECT_EQ("keep", sync);
            EXPECT_EQ("keep", target);
            EXPECT_TRUE(HasLine("SMIS::GetSyncPathFromSourceBySyncType",
                                "No sync paths of copy type [9] reported for source [" + source + "]"));
        }
    }
}

TEST_F(SourceLookupTest, EndsAreReadFromTheAssociationInstance) {
    // The ends of an association are the properties of its instance as the provider answers it, not
    // the key bindings of its name: an association whose instance cannot be read has unreadable
    // (empty) ends, and an unreadable end has an unreadable Name.
    kxsim::Fault f;
    f.operation = "GetInstance";
    f.className = "TST_StorageSynchronized";
    f.cimCode = kxcim::CIM_ERR_NOT_FOUND;
    // The fault must outlast one request: the table and the map lookup after it try to read
    // association instances again and again.
    f.times = -1;
    sim->inject(f);
    struct Case {
        const char* what;
        // Brings lookups with different parameters into one shape so that a single loop can check
        // them. The one without end outputs blanks both itself, which lets it pass the shared
        // checks for empty strings.
        std::function<int(std::string&, std::string&, std::string&)> lookup;  // sync, end, end's Name
        int result;
        std::string sync;  // expected ("keep": untouched)
    };
    const std::string target = Text(tst.volumes[1]);
    // The first three lookups still succeed, since the path of the association is known without
    // its instance. The last one must compare the source's Name; as that cannot be read, nothing
    // matches and the result is -1.
    const Case cases[] = {
        {"first from source",
         [&](std::string& s, std::string& e, std::string& n) {
             return action.GetSyncPathFromSource(conn, source, s, e, n);
         },
         0, Text(pair2)},
        {"labelled from source",
         [&](std::string& s, std::string& e, std::string& n) {
             return action.GetDelSyncPathFromSource(conn, source, s, e, n, "");
         },
         0, Text(pair2)},
        {"from target",
         [&](std::string& s, std::string& e, std::string& n) {
             return action.GetSyncPathFromTarget(conn, target, s, e, n);
         },
         0, Text(pair2)},
        {"from target and source",
         [&](std::string& s, std::string& e, std::string& n) {
             e = n = "";  // this lookup has no end outputs
             return action.GetSyncPathFromTargetAndSource(conn, target, source, s);
         },
         -1, "keep"},
    };
    for (const Case& c : cases) {
        ClearRecord();
        std::string sync = "keep", end = "keep", name = "keep";
        EXPECT_EQ(c.result, c.lookup(sync, end, name)) << c.what;
        if (c.sync == "keep") {
            EXPECT_EQ("keep", sync) << c.what;
        } else {
            EXPECT_TRUE(Same(sync, CIMObjectPath(String(c.sync)))) << c.what;
        }
        // Empty and not "keep": the outputs were written, with the blank text of an end that could
        // not be read.
        EXPECT_EQ("", end) << c.what;
        EXPECT_EQ("", name) << c.what;
        // Shows that the instance was really asked for, so the blank ends come from the failed
        // read.
        EXPECT_GT(Count("GetInstance"), 0u) << c.what;
    }
    std::map<std::string, std::string> all;
    EXPECT_EQ(0, action.GetAllSyncPathFromSource(conn, source, "", all));
    // Both associations have a target without a readable Name. They share the key "", so two
    // associations leave a single entry.
    EXPECT_EQ((std::map<std::string, std::string>{{"", ""}}), all);
}

// A target should have one incoming pair. GetSyncPathFromTarget answers 0 for one, 1 for none and
// -1 for several, and writes its outputs for 0 alone. GetSyncPathFromTargetAndSource follows the
// same results but also wants the pair to start at the given source.
TEST_F(SyncPathTest, TargetLookups) {
    StartArrays();
    // vol2 <- vol1; vol3 has no pair; vol4 <- vol1 and <- another array's volume.
    const CIMObjectPath pair = AddPair("TST_StorageSynchronized", tst.volumes[0], tst.volumes[1]);
    AddPair("TST_StorageSynchronized", tst.volumes[0], tst.volumes[3]);
    AddPair("TST_StorageSynchronized", svc.volumes[0], tst.volumes[3]);
    const std::string gone =
        "Returning empty sync path as It seems original sync path already deleted, the original target now being "
        "used as source for another synchronization operation";
    struct Case {
        const char* what;
        int target;                           // volume index
        int source;                           // volume index given to GetSyncPathFromTargetAndSource
        int fromTarget, fromTargetAndSource;  // results
        const char* line;                     // under SMIS::GetSyncPathFromTarget
    };
    // The numbers are indexes, so target 1 is vol2. In the second row vol2's pair comes from vol1
    // while vol3 is given as source: the plain lookup returns 0, the one with a source -1.
    const Case cases[] = {
        {"one pair, right source", 1, 0, 0, 0, "Sync paths size [1] for target dev [TSTSYS-vol2]"},
        {"one pair, other source", 1, 2, 0, -1, "Sync Path [%s]"},
        {"no pair", 2, 0, 1, 1, "No sync paths [TSTSYS-vol3]"},
        {"two pairs", 3, 0, -1, -1, "More than one sync path reported for target [TSTSYS-vol4]"},
    };
    for (const Case& c : cases) {
        ClearRecord();
        const std::string target = Text(tst.volumes[c.target]);
        std::string sync = "keep", src = "keep", name = "keep";
        EXPECT_EQ(c.fromTarget, action.GetSyncPathFromTarget(conn, target, sync, src, name)) << c.what;
        if (c.fromTarget == 0) {
            EXPECT_TRUE(Same(sync, pair)) << c.what;
            EXPECT_TRUE(Same(src, tst.volumes[0])) << c.what;
            EXPECT_EQ(VolName("TSTSYS", 1), name) << c.what;
        } else {
            EXPECT_EQ("keep", sync) << c.what;
            EXPECT_EQ("keep", src) << c.what;
            EXPECT_EQ("keep", name) << c.what;
        }
        if (std::string(c.line) == "Sync Path [%s]") {
            EXPECT_TRUE(HasLine("SMIS::GetSyncPathFromTarget", "Sync Path [" + sync + "]")) << c.what;
        } else {
            EXPECT_TRUE(HasLine("SMIS::GetSyncPathFromTarget", c.line)) << c.what;
        }
        // A fresh variable, because sync may already hold the right pair from the first lookup and
        // would hide a missing write.
        std::string sync2 = "keep";
        EXPECT_EQ(c.fromTargetAndSource,
                  action.GetSyncPathFromTargetAndSource(conn, target, Text(tst.volumes[c.source]), sync2))
            << c.what;
        if (c.fromTargetAndSource == 0) {
            EXPECT_TRUE(Same(sync2, pair)) << c.what;
        } else {
            EXPECT_EQ("keep", sync2) << c.what;
        }
        // The "already deleted" message is kept for the case after the loop. A target with no
        // association gives 1 and a different line.
        EXPECT_FALSE(LogHas(gone)) << c.what;
    }

    // vol3's only association names it as SystemElement: its own pair is gone.
    AddPair("TST_StorageSynchronized", tst.volumes[2], svc.volumes[1]);
    ClearRecord();
    std::string sync = "keep", src = "keep", name = "keep";
    EXPECT_EQ(-1, action.GetSyncPathFromTarget(conn, Text(tst.volumes[2]), sync, src, name));
    EXPECT_EQ("keep", sync);
    EXPECT_EQ("keep", src);
    EXPECT_EQ("keep", name);
    EXPECT_TRUE(HasLine("SMIS::GetSyncPathFromTarget", gone));
    EXPECT_EQ(-1, action.GetSyncPathFromTargetAndSource(conn, Text(tst.volumes[2]), Text(tst.volumes[0]), sync));
    EXPECT_TRUE(HasLine("SMIS::GetSyncPathFromTargetAndSource", gone));
}

TEST_F(SyncPathTest, TargetAndSourceWithoutReadableNamesDoNotMatch) {
    CIMObjectPath nameless, target;
    // The callback puts two extra volumes into the repository, one without a Name and one named
    // "TGT", so the source is the end that cannot be read.
    StartArrays({}, [&](kxsim::Repository& r) {
        nameless = kxsim::addVolume(r, kNs, "TST_StorageVolume", "TSTSYS", "noname", std::nullopt);
        target = kxsim::addVolume(r, kNs, "TST_StorageVolume", "TSTSYS", "tgt", std::string("TGT"));
    });
    AddPair("TST_StorageSynchronized", nameless, target);
    // The given source does not exist: its Name is unreadable, as is that of the association's source.
    // Two unread names are no match.
    std::string sync = "keep";
    EXPECT_EQ(-1,
              action.GetSyncPathFromTargetAndSource(conn, Text(target), "TST_StorageVolume.DeviceID=\"none\"", sync));
    EXPECT_EQ("keep", sync);
    // Here the given source and the association's source are the very same path. It is still no
    // match, because the comparison goes by Name and not by path.
    EXPECT_EQ(-1, action.GetSyncPathFromTargetAndSource(conn, Text(target), Text(nameless), sync));
    EXPECT_EQ("keep", sync);

    ClearRecord();
    std::string other = "keep";
    // A target that does not parse raises an exception inside the lookup; it is caught there,
    // logged and turned into -1.
    EXPECT_EQ(-1, action.GetSyncPathFromTargetAndSource(conn, "not a path", Text(nameless), other));
    EXPECT_EQ("keep", other);
    EXPECT_TRUE(LogHas("Caught Exception"));
}

}  // namespace
}  // namespace synctest
