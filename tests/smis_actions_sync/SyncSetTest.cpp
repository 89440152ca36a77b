// Synchronized sets: creation (the "Set" output), adding and removing pairs, deletion with force, the
// set found by path or by name, argument checks, provider answers and the IBM SVC error report.
#include "SyncTestSupport.h"

namespace synctest {
namespace {

// Fixture with one IBM SVC pair and one set, CG1, that starts without members. Its helpers look at
// two sides: Members and SetsNamed read the repository directly to see what changed, while
// SentParams and SetLookups read the recorded requests to see how the change was asked for.
class SyncSetTest : public SyncTest {
protected:
    void SetUp() override {
        StartArrays();
        pair = AddPair("IBMTSSVC_LocalStorageSynchronized", svc.volumes[0], svc.volumes[1]);
        // The key "SVCSYS:cg1" and the name "CG1" differ in case, so a test can tell which of the
        // two a trace line shows. The pair is not put into the set; tests that need a member add
        // it themselves.
        WithRepo([&](kxsim::Repository& r) { set = ks::addSynchronizedSet(r, kNs, "SVCSYS:cg1", "CG1"); });
        ClearRecord();
    }
    std::vector<CIMObjectPath> Members() {
        std::vector<CIMObjectPath> out;
        WithRepo([&](kxsim::Repository& r) { out = ks::setMembers(r, kNs, set); });
        return out;
    }
    size_t SetsNamed(const std::string& name) {
        size_t n = 0;
        WithRepo([&](kxsim::Repository& r) {
            for (const auto* s : r.instancesOf(kNs, "IBMTSSVC_SynchronizedSet")) {
                kxcim::Uint32 i = s->findProperty(kxcim::CIMName("ElementName"));
                // The property index is tested first because getProperty needs a valid one. The
                // comparison yields 0 or 1 for n and heeds case, unlike the lookup by name in the
                // tested code.
                n += i != kxcim::PEG_NOT_FOUND && s->getProperty(i).getValue().toString().str() == name;
            }
        });
        return n;
    }
    // The in-parameters of the one recorded call of method: name and text, in order.
    std::vector<std::pair<std::string, std::string>> SentParams(const std::string& method) {
        std::vector<std::pair<std::string, std::string>> out;
        const auto calls = Calls(method);
        // EXPECT and an early return, since a fatal gtest assertion cannot be used in a function
        // that returns a value. On a wrong call count the list is empty, so callers that index it
        // assert its size first.
        EXPECT_EQ(1u, calls.size()) << method;
        if (calls.size() != 1) return out;
        for (const auto& p : calls[0].params) out.push_back({p.name, p.text});
        return out;
    }
    size_t SetLookups() const {
        size_t n = 0;
        for (const auto& r : sim->requests())
            n += r.intrinsic && r.className.find("SynchronizedSet") != std::string::npos;
        return n;
    }
    CIMObjectPath pair, set;
};

// SetPath is written when two things come together: a return value of 0 and an output named
// exactly "Set". The rows break one condition at a time, and "keep" shows that the caller's value
// survived.
TEST_F(SyncSetTest, CreateWritesTheSetPathOnlyOnSuccessWithASetOutput) {
    struct Case {
        const char* what;
        CreateSynchronizedSet_PARAMS params;
        // Runs after the record is cleared and just before the call, to plant a provider answer
        // where the simulated provider's own behaviour will not do.
        std::function<void()> setup;
        int result;
        bool pathWritten;
    };
    const Case cases[] = {
        {"created", {"SVCSYS", "CG2", "keep", 2}, [] {}, 0, true},
        {"name already used", {"SVCSYS", "CG1", "keep", 2}, [] {}, 4, false},
        {"job started",
         {"SVCSYS", "CG3", "keep", 2},
         [&] {
             // The answer does carry a Set output, but 4096 is not 0. The value is handed to the
             // caller and the path is left alone.
             AnswerMethod("CreateSynchronizedSet", kxcim::CIMValue(kxcim::Uint32(4096)),
                          {kxcim::CIMParamValue("Set", kxcim::CIMValue(set))});
         },
         4096,
         false},
        {"0 without a Set output",
         {"SVCSYS", "CG4", "keep", 2},
         [&] {
             // The output is named "set" in small letters, which does not count as "Set": the call
             // succeeds without a path.
             AnswerMethod("CreateSynchronizedSet", kxcim::CIMValue(kxcim::Uint32(0)),
                          {kxcim::CIMParamValue("set", kxcim::CIMValue(set))});
         },
         0,
         false},
        {"no set name", {"SVCSYS", "", "keep", 2}, [] {}, SMIS_ERR_INSUFFICIENT_PARAMS, false},
        {"no system name", {"", "CG5", "keep", 2}, [] {}, SMIS_ERR_INSUFFICIENT_PARAMS, false},
        {"unknown system", {"NOSYS", "CG6", "keep", 2}, [] {}, SMIS_ERR_NOT_IN_REPOSITORY, false},
    };
    for (const Case& c : cases) {
        ClearRecord();
        c.setup();
        // A copy, because the call writes SetPath into its argument and the table is const.
        CreateSynchronizedSet_PARAMS params = c.params;
        EXPECT_EQ(c.result, action.CreateSynchronizedSet(conn, params)) << c.what;
        if (c.pathWritten) {
            EXPECT_NE("keep", params.SetPath) << c.what;
            EXPECT_EQ(1u, SetsNamed(c.params.SetName));
            const CIMObjectPath created{String(params.SetPath)};
            EXPECT_EQ("2", PropText(created, "CopyType")) << c.what;
            EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"ElementName", c.params.SetName},
                                                                        {"CopyType", "2"}}),
                      SentParams("CreateSynchronizedSet"))
                << c.what;
        } else {
            EXPECT_EQ("keep", params.SetPath) << c.what;
        }
        // Missing arguments are found before anything is sent, so the request record is empty and
        // the log names the arguments needed.
        if (c.result == SMIS_ERR_INSUFFICIENT_PARAMS) {
            EXPECT_TRUE(sim->requests().empty()) << c.what;
            EXPECT_TRUE(HasLine("CreateSynchronizedSet", "\tSystemName SetName CopyType")) << c.what;
        }
    }
    // Relies on the unknown system being the last row, as the record is cleared at the top of the
    // loop.
    EXPECT_TRUE(HasLine("CreateSynchronizedSet", "Class CIM_StorageConfigurationService for system NOSYS not found"));
}

// Operation 0 adds the pair and 1 removes it. The steps build on one another: the second add fails
// because the first one worked, and the removal needs the member to be there.
TEST_F(SyncSetTest, ModifyAddsAndRemovesThePair) {
    // The empty third field is the set path, so the set must be found by its name; "cg1" has to
    // reach CG1.
    ModifySynchronizedSet_PARAMS add{"SVCSYS", "cg1", "", Text(pair), 0};
    EXPECT_EQ(0, action.ModifySynchronizedSet(conn, add));
    ASSERT_EQ(1u, Members().size());
    EXPECT_TRUE(Same(Members()[0], pair));
    // The set was looked up by name, ignoring case, and sent with the pair.
    const auto sent = SentParams("ModifySynchronizedSet");
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ("SynchronizedSet", sent[0].first);
    EXPECT_TRUE(Same(sent[0].second, set));
    EXPECT_EQ((std::pair<std::string, std::string>{"Operation", "0"}), sent[1]);
    EXPECT_EQ("Synchronization", sent[2].first);
    EXPECT_TRUE(HasLine("ModifySynchronizedSet", "Adding FC mapping [" + Text(pair) + "] to ConsistencyGroup [cg1]"));
    EXPECT_TRUE(HasLine("ModifySynchronizedSet", "ModifySynchronizedSet : RetVal = 0 (0x0),  OutParams size = 0"));

    // Adding twice: the provider refuses, with the IBM SVC error report.
    ClearRecord();
    // The provider's 4 is returned unchanged and also becomes the number of the reported error.
    EXPECT_EQ(4, action.ModifySynchronizedSet(conn, add));
    EXPECT_TRUE(HasLine("ModifySynchronizedSet", "Error: Error code not found!"));
    ASSERT_FALSE(log.errors().empty());
    EXPECT_EQ(4, log.errors().back().number);

    ClearRecord();
    // This time the set path is given, which makes the search by name needless. SetLookups must
    // then be 0.
    ModifySynchronizedSet_PARAMS remove{"SVCSYS", "CG1", Text(set), Text(pair), 1};
    EXPECT_EQ(0, action.ModifySynchronizedSet(conn, remove));
    EXPECT_TRUE(Members().empty());
    EXPECT_EQ(0u, SetLookups());
    EXPECT_TRUE(HasLine("ModifySynchronizedSet", "Removing FC mapping [" + Text(pair) + "] to ConsistencyGroup [CG1]"));
}

TEST_F(SyncSetTest, ModifyArgumentsAndSetResolution) {
    // Well formed, but with an InstanceID that no set in the repository has.
    const std::string unknownSet = "IBMTSSVC_FlashCopyStorageSynchronizedSet.InstanceID=\"SVCSYS:none\"";
    struct Case {
        const char* what;
        ModifySynchronizedSet_PARAMS params;
        int result;
        bool sent;
        bool lookedUp;  // the set was searched by name
        const char* line;
    };
    // The rows pin the order of the checks. Missing arguments stop the call before any request and
    // an unknown system before the set is searched. The mapping is tested after the set has been
    // resolved, so the first row shows a lookup but no method call.
    const Case cases[] = {
        {"remove without a mapping",
         {"SVCSYS", "CG1", "", "", 1},
         SMIS_ERR_NOT_IN_REPOSITORY,
         false,
         true,
         "FC Mapping parameter not found to add to Consistency Group"},
        {"no set name",
         {"SVCSYS", "", Text(set), Text(pair), 0},
         SMIS_ERR_INSUFFICIENT_PARAMS,
         false,
         false,
         "\tSystemName SetName operation"},
        {"malformed set path: by name",
         {"SVCSYS", "CG1", "not a path", Text(pair), 0},
         0,
         true,
         true,
         "Supplied Synchronization Set is not an object path, assuming Name"},
        {"a set path that parses is sent unchecked",
         {"SVCSYS", "CG1", unknownSet, Text(pair), 0},
         5,
         true,
         false,
         "ModifySynchronizedSet : RetVal = 5 (0x5),  OutParams size = 0"},
        {"unknown system",
         {"NOSYS", "CG1", Text(set), Text(pair), 0},
         SMIS_ERR_NOT_IN_REPOSITORY,
         false,
         false,
         "Class CIM_StorageConfigurationService for system NOSYS not found"},
    };
    for (const Case& c : cases) {
        ClearRecord();
        ModifySynchronizedSet_PARAMS params = c.params;
        EXPECT_EQ(c.result, action.ModifySynchronizedSet(conn, params)) << c.what;
        EXPECT_EQ(c.sent ? 1u : 0u, Calls("ModifySynchronizedSet").size()) << c.what;
        EXPECT_EQ(c.lookedUp, SetLookups() > 0) << c.what;
        EXPECT_TRUE(HasLine("ModifySynchronizedSet", c.line)) << c.what;
        if (c.result == SMIS_ERR_INSUFFICIENT_PARAMS) {
            EXPECT_TRUE(sim->requests().empty()) << c.what;
        }
    }

    // Another operation sends neither the mapping nor a test of it.
    ClearRecord();
    // Text that is no path does no harm with operation 2, because the mapping is read for adding
    // and removing alone. The request goes out with two parameters instead of three.
    ModifySynchronizedSet_PARAMS other{"SVCSYS", "CG1", Text(set), "garbage that is no path", 2};
    EXPECT_EQ(1, action.ModifySynchronizedSet(conn, other));
    const auto sent = SentParams("ModifySynchronizedSet");
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("SynchronizedSet", sent[0].first);
    EXPECT_EQ((std::pair<std::string, std::string>{"Operation", "2"}), sent[1]);
}

TEST_F(SyncSetTest, DeleteAlwaysForces) {
    // Gives the set a member, so that the deletion below would be refused without force.
    ModifySynchronizedSet_PARAMS add{"SVCSYS", "CG1", Text(set), Text(pair), 0};
    ASSERT_EQ(0, action.ModifySynchronizedSet(conn, add));
    ClearRecord();

    DeleteSynchronizedSet_PARAMS missing{"SVCSYS", "", ""};
    EXPECT_EQ(SMIS_ERR_INSUFFICIENT_PARAMS, action.DeleteSynchronizedSet(conn, missing));
    EXPECT_TRUE(sim->requests().empty());
    const auto lines = Lines("DeleteSynchronizedSet");
    // The whole list is compared, so the argument check must log these two lines and nothing else.
    EXPECT_EQ((std::vector<std::string>{"DeleteSynchronizedSet : insufficient args specified, need:",
                                        "\tSystemName SetName"}),
              lines);

    // A set with a member goes only with force, which is always sent.
    DeleteSynchronizedSet_PARAMS del{"SVCSYS", "cg1", ""};
    EXPECT_EQ(0, action.DeleteSynchronizedSet(conn, del));
    EXPECT_EQ(0u, SetsNamed("CG1"));
    const auto sent = SentParams("DeleteSynchronizedSet");
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("Set", sent[0].first);
    EXPECT_TRUE(Same(sent[0].second, set));
    EXPECT_EQ((std::pair<std::string, std::string>{"Force", "TRUE"}), sent[1]);
    EXPECT_TRUE(HasLine("DeleteSynchronizedSet", "Force [1]"));
    // The wording of the path may hold more than its key, so the line is matched by its beginning,
    // rfind at position 0, and by the key "SVCSYS:cg1" somewhere after it.
    bool pathLine = false;
    for (const auto& l : Lines("DeleteSynchronizedSet"))
        pathLine = pathLine || (l.rfind("SynchronizedSet Path [", 0) == 0 && l.find("SVCSYS:cg1") != std::string::npos);
    EXPECT_TRUE(pathLine);

    // Gone: the name finds nothing and the empty reference goes out untested; the provider rejects
    // that request as not valid, which reaches the handlers.
    ClearRecord();
    // Reuses the same parameters. With the set gone the search by name leaves the path empty, and
    // the exception from the refused request is turned into 1.
    EXPECT_EQ(1, action.DeleteSynchronizedSet(conn, del));
    EXPECT_TRUE(HasLine("DeleteSynchronizedSet", "SynchronizedSet Path []"));
    EXPECT_TRUE(LogHas("Caught Exception"));
}

// Counterpart of the refused add on IBM SVC: the same return value 4 reaches the caller, but
// without an entry in log.errors and without an "Error: " line.
TEST_F(SyncSetTest, FailuresOfOtherVendorsAreNotReported) {
    WithRepo([&](kxsim::Repository& r) { ks::addSynchronizedSet(r, kNs, "TSTSYS:cg", "TCG"); });
    // Planted so that the failure does not depend on the state of the set, which exists and could
    // be found by name.
    AnswerMethod("DeleteSynchronizedSet", kxcim::CIMValue(kxcim::Uint32(4)));
    DeleteSynchronizedSet_PARAMS del{"TSTSYS", "TCG", ""};
    EXPECT_EQ(4, action.DeleteSynchronizedSet(conn, del));
    EXPECT_TRUE(log.errors().empty());
    EXPECT_FALSE(LogHas("Error: "));

    // A CIM error of the call is caught: 1.
    kxsim::Fault f;
    // Chosen by method name, where the faults for intrinsic requests in the path tests set
    // operation instead.
    f.method = "DeleteSynchronizedSet";
    f.cimCode = kxcim::CIM_ERR_FAILED;
    f.description = "boom";
    sim->inject(f);
    ClearRecord();
    // Unlike the 4 above, this 1 is no provider value; it stands for an exception, whose code and
    // description are found in the log.
    EXPECT_EQ(1, action.DeleteSynchronizedSet(conn, del));
    EXPECT_TRUE(LogHas("DeleteSynchronizedSet: SmisSync.cpp: "));
    EXPECT_TRUE(LogHas("Caught CIMException: CIM_ERR_FAILED: boom"));
}

}  // namespace
}  // namespace synctest
