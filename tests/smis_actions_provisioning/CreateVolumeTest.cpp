// Volume creation against the simulated E-Series array: the in-parameters sent, the new volume in the
// repository, the out text, jobs, refusals, the action lock and the preferred-controller call.
#include "ProvisioningTestSupport.h"

#include <atomic>
#include <thread>

namespace provtest {
namespace {

// Drives CreateStorageVolume against the simulated array and checks both ends: the method call as
// the array received it, and the volume, result, out text, trace lines and waits that follow. A
// test starts the array with StartEseries, usually empties the record with ClearRecord so that
// only its own calls and lines count, runs the action and then reads the record. The volume
// helpers look into the repository itself, so they do not rely on what the action reports. A
// creation may be followed by a second call that sets the preferred controller, whose failure does
// not change the creation's result.
const char* const kTag = "SMIS::CreateStorageVolume";
const char* const kMethod = "CreateOrModifyElementFromStoragePool";
const kxcim::Uint64 kGiB = 1024ull * 1024 * 1024;

class CreateVolumeTest : public ProvisioningTest {
protected:
    Args VolumeArgs(const std::string& name, kxcim::Uint64 size) const {
        return Args{systemName, name, PoolPathText("Pool02"), std::to_string(size)};
    }
    // The volume of the array whose ElementName is name (its path text), "" when none.
    std::string VolumeNamed(const std::string& name) {
        // With several volumes of the same name the last one found is returned, so a test that
        // creates more than one volume on the same array numbers the names.
        std::string found;
        WithRepo([&](kxsim::Repository& r) {
            for (const auto* v : r.instancesOf(ns, "CIM_StorageVolume")) {
                kxcim::Uint32 i = v->findProperty("ElementName");
                if (i != kxcim::PEG_NOT_FOUND && v->getProperty(i).getValue().toString() == String(name))
                    found = v->getPath().toString().str();
            }
        });
        return found;
    }
    std::string PreferredManagerOf(const std::string& deviceId) {
        std::string manager;
        WithRepo([&](kxsim::Repository& r) {
            for (const auto* s : r.instancesOf(ns, "NETAPP_StorageVolumeSetting")) {
                // A setting belongs to the volume whose device id it holds in
                // StorageVolume_DeviceID; an id with no setting gives an empty text.
                if (s->getProperty(s->findProperty("StorageVolume_DeviceID")).getValue().toString() == String(deviceId))
                    manager = s->getProperty(s->findProperty("PreferredManager")).getValue().toString().str();
            }
        });
        return manager;
    }
    static bool LockIsFree() {
        std::atomic<bool> free{false};
        // The try runs on a thread of its own because a lock that its holder may enter again would
        // look free from the holding thread. enter(false) has to give up at once instead of
        // waiting: when this is called from a method handler, the lock is not released until that
        // handler returns.
        std::thread t([&] {
            if (SmisAction::m_Lock.enter(false)) {
                free = true;
                SmisAction::m_Lock.leave();
            }
        });
        t.join();
        return free;
    }
};

TEST_F(CreateVolumeTest, FourArgumentsSendTheFixedParameters) {
    StartEseries();
    ClearRecord();
    Args args = VolumeArgs("Clone_Of_Scratch", 10 * kGiB);
    std::string out = "untouched";
    ASSERT_EQ(0, action.CreateStorageVolume(conn, args, out));

    auto calls = Calls(kMethod);
    ASSERT_EQ(1u, calls.size());
    struct Expected {
        const char* name;
        const char* type;
        bool isNull;
    };
    // Compared by position, so the order of the parameters counts as well. Goal and TheElement are
    // sent as typed nulls instead of being left out, which is why there are six.
    const Expected expected[] = {{"ElementName", "string", false}, {"ElementType", "uint16", false},
                                 {"Goal", "reference", true},      {"Size", "uint64", false},
                                 {"InPool", "reference", false},   {"TheElement", "reference", true}};
    ASSERT_EQ(6u, calls[0].params.size());
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(expected[i].name, calls[0].params[i].name);
        EXPECT_EQ(expected[i].type, calls[0].params[i].type) << expected[i].name;
        EXPECT_EQ(expected[i].isNull, calls[0].params[i].isNull) << expected[i].name;
    }
    EXPECT_EQ("2", calls[0].param("ElementType")->text);
    EXPECT_EQ(std::to_string(10 * kGiB), calls[0].param("Size")->text);
    // The target is the array's configuration service; the out text names the new volume.
    EXPECT_NE(std::string::npos, calls[0].objectPath.find("NETAPP_StorageConfigurationService"));
    std::string created = VolumeNamed("Clone_Of_Scratch");
    ASSERT_FALSE(created.empty());
    // Both texts go through CIMObjectPath, so that a difference in spelling alone does not fail
    // the comparison.
    EXPECT_EQ(CIMObjectPath(String(created)).toString(), CIMObjectPath(String(out)).toString());
    EXPECT_TRUE(HasLine(kTag, "CreateOrModifyElementFromStoragePool: RetVal = 0 (0x0),  outParams size = 1"));
    // No affinity call without the tunable.
    EXPECT_TRUE(Calls("AssignStorageResourceAffinity").empty());
}

TEST_F(CreateVolumeTest, EmptyNameIsSentAsNullString) {
    StartEseries();
    ClearRecord();
    Args args = VolumeArgs("", kGiB);
    std::string out;
    ASSERT_EQ(0, action.CreateStorageVolume(conn, args, out));
    auto calls = Calls(kMethod);
    ASSERT_EQ(1u, calls.size());
    EXPECT_TRUE(calls[0].param("ElementName")->isNull);
    EXPECT_EQ("string", calls[0].param("ElementName")->type);
    EXPECT_FALSE(out.empty());
}

TEST_F(CreateVolumeTest, EarlyRefusalsSendNothing) {
    StartEseries();
    struct Case {
        const char* what;
        Args args;
        int result;
        const char* line;
    };
    // The fifth argument is optional, so three are one too few. The second case has enough
    // arguments and fails at the search for the system's service, before the method is called.
    const Case cases[] = {
        {"three arguments", Args{systemName, "X", PoolPathText("Pool02")}, SMIS_ERR_INSUFFICIENT_PARAMS,
         "need: SystemName NewVolName PoolID Size(Bytes) [SettingID or \"null\"]"},
        {"unknown system", Args{"NOSUCH", "X", PoolPathText("Pool02"), "1024"}, SMIS_ERR_NOT_IN_REPOSITORY,
         "Class CIM_StorageConfigurationService for system NOSUCH not found"},
    };
    for (const Case& c : cases) {
        ClearRecord();
        Args args = c.args;
        std::string out = "untouched";
        EXPECT_EQ(c.result, action.CreateStorageVolume(conn, args, out)) << c.what;
        EXPECT_TRUE(Calls(kMethod).empty()) << c.what;
        EXPECT_EQ("untouched", out) << c.what;
        EXPECT_TRUE(HasLine(kTag, c.line)) << c.what;
    }
}

TEST_F(CreateVolumeTest, PoolTextThatIsNoPathReachesTheCaller) {
    StartEseries();
    Args args{systemName, "X", "not a path", "1024"};
    std::string out;
    // The bad pool text raises an exception that the action does not turn into a result code. The
    // same text as controller argument is caught instead, as a volume exists by then; see
    // AffinityCallExceptionKeepsTheNewVolume.
    EXPECT_THROW(action.CreateStorageVolume(conn, args, out), Pegasus::Exception);
}

TEST_F(CreateVolumeTest, ProviderRefusalKeepsOutTextAndArray) {
    StartEseries();
    // More than the pool's free space: the provider answers 4097 (size not supported), also for the
    // largest size, whose rounding up to whole blocks must not wrap around.
    const std::string sizes[] = {std::to_string(1000000 * kGiB), "18446744073709551615", "99999999999999999999999"};
    // The second size is 2^64 - 1 and the third has more digits than any 64-bit number. Both have
    // to give 4097 as well; a value cut down or wrapped to a small number could fit the pool and
    // make a volume.
    for (const std::string& size : sizes) {
        ClearRecord();
        Args args{systemName, "TooBig", PoolPathText("Pool02"), size};
        std::string out = "untouched";
        EXPECT_EQ(4097, action.CreateStorageVolume(conn, args, out)) << size;
        EXPECT_EQ("untouched", out) << size;
        EXPECT_TRUE(VolumeNamed("TooBig").empty()) << size;
        EXPECT_TRUE(HasLine(kTag, "CreateOrModifyElementFromStoragePool: Method failed, retVal = 4097 (0x1001)"))
            << size;
    }
}

// A job no longer found, or still running after the tries, leaves the outcome unread: never an answer
// of success (the caller settles it by a look for the volume).
TEST_F(CreateVolumeTest, JobFinalStateIsTheResultAndOutTextIsWrittenFirst) {
    struct Case {
        std::uint16_t finalState;
        int result;
        kxsim::JobEnd end;
        bool neverEnds;
        KxMethodOutcome::Kind kind;
    };
    // Final state 7 gives 0, and 10 is handed back as 10. In the last two cases the 7 is not
    // reached: the result is 1 with the kind Unread, so a caller can tell it from a refusal by the
    // kind.
    const Case cases[] = {{7, 0, kxsim::JobEnd::Stay, false, KxMethodOutcome::Done},
                          {10, 10, kxsim::JobEnd::Stay, false, KxMethodOutcome::Refused},
                          {7, 1, kxsim::JobEnd::VanishInsteadOfFinal, false, KxMethodOutcome::Unread},
                          {7, 1, kxsim::JobEnd::Stay, true, KxMethodOutcome::Unread}};
    for (const Case& c : cases) {
        kxsim::JobScript script;
        script.states = {4, 4, 4};
        script.finalState = c.finalState;
        script.end = c.end;
        script.neverEnds = c.neverEnds;
        kxsim::provisioning::ProvisioningOptions options;
        options.createJob = script;
        StartEseries(options);
        ClearRecord();
        clock.clearWaits();
        Args args = VolumeArgs("JobVolume", kGiB);
        std::string out;
        EXPECT_EQ(c.result, action.CreateStorageVolume(conn, args, out));
        EXPECT_EQ(c.kind, action.LastOutcome().kind);
        // Holds for the refused and unread cases too: the path is written before the job's end is
        // known, so a text in out does not mean success.
        EXPECT_FALSE(out.empty());
        EXPECT_TRUE(HasLine(kTag, "CreateOrModifyElementFromStoragePool: Job started"));
        ASSERT_FALSE(clock.waits().empty());
        // The waits are recorded by the virtual clock, so polls 15 seconds apart cost the test no
        // such time.
        for (const auto& w : clock.waits()) EXPECT_EQ((KxVirtualClock::Wait{KxVirtualClock::Wait::Seconds, 15}), w);
        // The watch runs on the action itself: its polls reach the host log.
        EXPECT_TRUE(LogHas("Try 1"));
        // Disconnect while the simulator still exists, then drop it, so that the next case begins
        // with a new array and its own job script.
        conn.DisconnectCimom();
        sim.reset();
    }
}

TEST_F(CreateVolumeTest, ExceptionUnderTheActionLockLeavesItFree) {
    StartEseries();
    ClearRecord();
    kxsim::Fault f;
    f.kind = kxsim::FaultKind::CimError;
    f.method = kMethod;
    f.cimCode = kxcim::CIM_ERR_FAILED;
    f.description = "controller reboot";
    // The error strikes inside the provider call, the stretch during which the action holds its
    // lock (see ActionLockIsHeldDuringTheCall).
    sim->inject(f);
    Args args = VolumeArgs("Locked", kGiB);
    std::string out = "untouched";
    EXPECT_EQ(SMIS_ERR_INTERNAL, action.CreateStorageVolume(conn, args, out));
    EXPECT_EQ("untouched", out);
    EXPECT_TRUE(LockIsFree());
    // The next LSI-family creation goes ahead.
    Args again = VolumeArgs("Locked", kGiB);
    // Same name, same arguments: success shows that the fault was used up by the first call and
    // that the lock could be taken again.
    EXPECT_EQ(0, action.CreateStorageVolume(conn, again, out));
}

TEST_F(CreateVolumeTest, ActionLockIsHeldDuringTheCall) {
    StartEseries();
    std::atomic<bool> heldDuringCall{false};
    sim->withRepository([&](kxsim::Repository& r) {
        const kxsim::MethodHandler* original =
            r.findMethodHandler(ns, "NETAPP_StorageConfigurationService", kMethod);
        // Copied before setMethodHandler, because original points at a handler the repository
        // holds, which may be the very one replaced.
        kxsim::MethodHandler inner = *original;
        // Registered under the CIM base class, while the lookup above asks for the NETAPP class: a
        // handler set for the base class also serves its subclass.
        r.setMethodHandler("CIM_StorageConfigurationService", kMethod,
                           [&heldDuringCall, inner](kxsim::Repository& repo, const kxsim::MethodCall& call) {
                               // Runs while the action waits for the answer. The call is then
                               // passed on, so the creation itself still succeeds with 0.
                               heldDuringCall = !LockIsFree();
                               return inner(repo, call);
                           });
    });
    Args args = VolumeArgs("Serialised", kGiB);
    std::string out;
    EXPECT_EQ(0, action.CreateStorageVolume(conn, args, out));
    EXPECT_TRUE(heldDuringCall);
    EXPECT_TRUE(LockIsFree());
}

TEST_F(CreateVolumeTest, PreferredControllerCall) {
    StartEseries();
    struct Case {
        const char* what;
        const char* tunable;    // LSI_ENABLE_PREFERED_CONTROLLER_PATH, nullptr: absent
        std::string controller; // argument 5
        bool affinityAnswers4;
        bool sent;
        const char* manager;    // PreferredManager of the new volume afterwards
    };
    const std::string b = ControllerPathText('B');
    const std::string managerA = kxsim::provisioning::controllerName(systemName, 'A');
    const std::string managerB = kxsim::provisioning::controllerName(systemName, 'B');
    // The affinity call goes out only with the tunable at 1 and a controller other than "null".
    // Without it, or when it is refused, the volume stays with controller A, which is therefore
    // the expected manager in all cases but the first.
    const Case cases[] = {
        {"enabled, controller B", "1", b, false, true, managerB.c_str()},
        {"enabled, controller null", "1", "null", false, false, managerA.c_str()},
        {"tunable absent", nullptr, b, false, false, managerA.c_str()},
        {"tunable 0", "0", b, false, false, managerA.c_str()},
        {"provider refuses the affinity", "1", b, true, true, managerA.c_str()},
    };
    int n = 0;
    for (const Case& c : cases) {
        ClearRecord();
        // Made anew in each round, so a tunable set for one case is gone in the next and nullptr
        // really means absent.
        kxtest::ScopedRegistry reg;
        if (c.tunable) reg.set("Vellomarch", "LSI_ENABLE_PREFERED_CONTROLLER_PATH", c.tunable);
        if (c.affinityAnswers4) AnswerMethod("AssignStorageResourceAffinity", kxcim::CIMValue(kxcim::Uint32(4)));
        const std::string name = "Affinity_" + std::to_string(++n);
        Args args{systemName, name, PoolPathText("Pool02"), std::to_string(kGiB), "null", c.controller};
        std::string out;
        EXPECT_EQ(0, action.CreateStorageVolume(conn, args, out)) << c.what;
        // What the caller decides on is the creation's outcome, not the affinity call's.
        EXPECT_TRUE(action.LastOutcome().done()) << c.what;
        auto calls = Calls("AssignStorageResourceAffinity");
        ASSERT_EQ(c.sent ? 1u : 0u, calls.size()) << c.what;
        // The device id is read through the path in out, which ties the checks below to this very
        // volume and not to one of an earlier round.
        const std::string id = action.GetPropByObjPath(CIMObjectPath(String(out)), "DeviceID");
        EXPECT_EQ(c.manager, PreferredManagerOf(id)) << c.what;
        if (c.sent) {
            const auto& p = calls[0].params;
            ASSERT_EQ(3u, p.size()) << c.what;
            EXPECT_EQ("ResourceType", p[0].name);
            EXPECT_EQ("uint16", p[0].type);
            EXPECT_EQ("2", p[0].text);
            EXPECT_EQ("StorageProcessor", p[1].name);
            EXPECT_EQ("reference", p[1].type);
            EXPECT_EQ("StorageResources", p[2].name);
            EXPECT_TRUE(p[2].isArray);
            EXPECT_NE(std::string::npos, p[2].text.find(id)) << c.what;
        }
        const std::string unable = "Unable to set prefered controller path for the storage volume [" + out +
                                   "], \t\t\t\t\t\t\t\t\t  the storage volume may not visible on the host after mapping";
        // Compared as equal, not just expected: the line must be missing in the cases where the
        // call was not refused. The tabs are part of the traced text.
        EXPECT_EQ(c.affinityAnswers4, HasLine(kTag, unable)) << c.what;
    }
}

// An exception of the best-effort affinity call (a CIM error, or a controller text that is no path) is
// traced and answered as a refused call: the new volume exists and is handed back.
TEST_F(CreateVolumeTest, AffinityCallExceptionKeepsTheNewVolume) {
    StartEseries();
    struct Case {
        const char* what;
        bool cimError;
        std::string controller;
        std::string caught;
    };
    // The two fail at different places: the first in the provider's answer, the second when the
    // controller text is made into a path, so no fault is injected for it.
    const Case cases[] = {
        {"provider CIM error", true, ControllerPathText('B'), ": Caught CIMException: CIM_ERR_FAILED: busy"},
        {"controller text is no path", false, "not a path", ": Caught Exception: malformed object name"},
    };
    int n = 0;
    for (const Case& c : cases) {
        ClearRecord();
        kxtest::ScopedRegistry reg;
        reg.set("Vellomarch", "LSI_ENABLE_PREFERED_CONTROLLER_PATH", "1");
        if (c.cimError) {
            kxsim::Fault f;
            f.kind = kxsim::FaultKind::CimError;
            f.method = "AssignStorageResourceAffinity";
            f.cimCode = kxcim::CIM_ERR_FAILED;
            f.description = "busy";
            sim->inject(f);
        }
        const std::string name = "AffinityFault_" + std::to_string(++n);
        Args args{systemName, name, PoolPathText("Pool02"), std::to_string(kGiB), "null", c.controller};
        std::string out;
        EXPECT_EQ(0, action.CreateStorageVolume(conn, args, out)) << c.what;
        EXPECT_TRUE(action.LastOutcome().done()) << c.what;
        EXPECT_FALSE(VolumeNamed(name).empty()) << c.what;
        EXPECT_FALSE(out.empty()) << c.what;
        bool traced = false;
        // Only the file name at the start and the message are matched; what stands between them is
        // left open.
        for (const auto& l : Lines(kTag))
            traced = traced || (l.rfind("SmisProvisioning.cpp: ", 0) == 0 && l.find(c.caught) != std::string::npos);
        EXPECT_TRUE(traced) << c.what << ::testing::PrintToString(Lines(kTag));
        const std::string unable = "Unable to set prefered controller path for the storage volume [" + out +
                                   "], \t\t\t\t\t\t\t\t\t  the storage volume may not visible on the host after mapping";
        EXPECT_TRUE(HasLine(kTag, unable)) << c.what;
    }
}

}  // namespace
}  // namespace provtest
