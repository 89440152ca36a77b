// Two jobs copy the same volumes on one array: the PiT group of a source, and a consistency group
// once the second batch adopts it, hold both jobs' PiTs. Whatever becomes of one job's creation, the
// other job's copy stays on the array and maps afterwards. Job B's batch runs; when its first device
// is about to send its creating request, job A snaps (in full), and then B's request meets the fault
// of the case.
#include "include/KXSOLsiAPI.h"
#include "ops/OpsWorld.h"
#include "sim/AspectMethods.h"
#include "sim/MethodSupport.h"
#include "sim/eseries/EseriesGroups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using opstest::OpsWorld;

kxsim::Fault onCreation(kxsim::FaultKind kind) {
    kxsim::Fault f;
    f.kind = kind;
    f.method = "CreateSynchronizationAspect";
    return f;
}

kxsim::Fault refusal(kxcim::Uint32 value) {
    kxsim::Fault f = onCreation(kxsim::FaultKind::MethodAnswer);
    f.returnValue = kxcim::CIMValue(value);
    return f;
}

struct TwoJobs {
    OpsWorld w;
    bool group;
    std::vector<std::int64_t> a;
    std::vector<std::int64_t> b;
    int aSnap = -1;
    bool held = false;

    explicit TwoJobs(bool consistencyGroup) : group(consistencyGroup) {
        if (group) w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
        const std::vector<std::string> sources{w.volumes()[1], w.volumes()[2], w.volumes()[3]};
        a = w.addSources(sources, "A");
        b = w.addSources(sources, "B");
        EXPECT_EQ(w.run(kxso_prepareDevices, "prepare", "A"), 0);
        EXPECT_EQ(w.run(kxso_prepareDevices, "prepare", "B"), 0);
    }

    // B's snap; A snaps while B's first creating request is about to go out, then `meanwhile` runs
    // (the fault B's request meets). Answers B's batch result.
    int snapBWhileASnaps(const std::function<void()>& meanwhile) {
        OpsWorld::Refusals r;
        r.onLog = [&](int device, int, const std::string& text) {
            if (held || device != 0 || text.find("CreateSynchronizationAspect Parameters") == std::string::npos) return;
            held = true;
            std::thread other([&] { aSnap = w.run(kxso_snapDevices, "snap", "A"); });
            other.join();
            meanwhile();
        };
        const int rc = w.runWith(kxso_snapDevices, r, "B");
        EXPECT_TRUE(held);
        EXPECT_EQ(aSnap, 0);
        return rc;
    }

    std::size_t pits() { return w.count(group ? "NETAPP_ConsistencyGroupPiT" : "NETAPP_PiT"); }

    // A's copies are all on the array and map.
    void aSurvivesAndMaps() {
        w.sim().clearFaults();
        EXPECT_EQ(w.statuses("A"), (std::vector<int>{5, 5, 5}));
        EXPECT_EQ(w.run(kxso_mapSnaps, "map", "A"), 0);
        EXPECT_EQ(w.statuses("A"), (std::vector<int>{12, 12, 12}));
    }

    std::vector<std::string> errorLines(std::int64_t device) {
        std::vector<std::string> out;
        for (const kxhost::LogLine& l : w.cat().logLines(device))
            if (l.level == 2) out.push_back(l.text);
        return out;
    }
    ::testing::AssertionResult logged(std::int64_t device, const std::vector<std::string>& parts) {
        std::string lines;
        for (const std::string& line : errorLines(device)) {
            bool all = true;
            for (const std::string& p : parts) all = all && line.find(p) != std::string::npos;
            if (all) return ::testing::AssertionSuccess();
            lines += "\n  " + line;
        }
        return ::testing::AssertionFailure() << "no error line with every part; the lines:" << lines;
    }
};

// What becomes of B's creation, in both modes: a refusal made nothing, and nothing is taken back; an
// answer lost after the provider made B's PiT deletes nothing, and B's failure names the container
// and its newest PiT (B's own, made last) as one that may be this call's or another job's; a job
// that fails is taken back as far as it names, and only that.
TEST(OpsCreators, OnlyWhatTheAnswerNamesIsTakenBack) {
    struct Row {
        const char* what;
        std::function<void(TwoJobs&)> fault;  // what B's creating request meets
        std::size_t pitsLeft[2];              // PiTs on the array after B's snap: PiT groups, consistency group
        std::size_t takenBack[2];             // ModifySettingsDefineState requests (take-backs)
        bool reported;                        // 60558 on B's first device, naming its container and newest PiT
    };
    const Row rows[] = {
        {"refused", [](TwoJobs& t) { t.w.sim().inject(refusal(4)); }, {5, 1}, {0, 0}, false},
        {"answer lost", [](TwoJobs& t) { t.w.sim().inject(onCreation(kxsim::FaultKind::CloseMidResponse)); },
         {6, 2}, {0, 0}, true},
        {"job failed",
         [](TwoJobs& t) {
             t.w.sim().withRepository([](kxsim::Repository& r) {
                 kxsim::aspects::AspectOptions o;
                 kxsim::JobScript failed;
                 failed.finalState = 8;
                 o.createJob = failed;
                 o.settingsStateWithJob = false;
                 kxsim::aspects::installAspectMethods(r, o);
             });
         },
         {3, 1}, {3, 1}, false},
    };
    for (const Row& row : rows) {
        for (bool group : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (group ? ", consistency group adopted by B" : ", PiT groups"));
            TwoJobs t(group);
            const std::string pitClass = group ? "NETAPP_ConsistencyGroupPiT" : "NETAPP_PiT";
            std::vector<std::string> before;
            EXPECT_NE(t.snapBWhileASnaps([&] {
                before = t.w.names(pitClass);
                row.fault(t);
            }),
                      0);
            EXPECT_EQ(t.w.statuses("B")[0], 6);
            EXPECT_EQ(t.pits(), row.pitsLeft[group]);
            EXPECT_EQ(t.w.sim().requestCounts().perOperation["ModifySettingsDefineState"], row.takenBack[group]);
            const auto devices = t.w.cat().devices("B");
            EXPECT_EQ(devices[0].errorCode == 60558, row.reported);
            if (row.reported) {
                // B's own PiT is the one of its first source that was not there before.
                std::string mine;
                for (const std::string& n : t.w.names(pitClass))
                    if (std::find(before.begin(), before.end(), n) == before.end() &&
                        (group || n.find(t.w.volumes()[1]) != std::string::npos))
                        mine = n;
                ASSERT_FALSE(mine.empty());
                EXPECT_TRUE(t.logged(devices[0].id, {"may have made a", group ? "in consistency group [" : "_SMIS_PG]",
                                                  "there is [" + mine + "]",
                                                  "may be this call's or another job's and must be compared with "
                                                  "the host's records before anything is removed"}));
            }
            t.aSurvivesAndMaps();
        }
    }
}

// A read that B's failed creation makes answers 401 or CIM_ERR_NOT_FOUND, which the lenient read
// layer turns into an empty result: the job's affected elements (the PiT its failed job made), or,
// after a lost answer, the look at the PiT group. Neither reads as "nothing there" that would let a
// PiT go: nothing is taken back, A's older PiT stays and maps, and B's possible PiT is reported.
TEST(OpsCreators, EmptyByErrorReadNeverCostsAnotherRunsPiT) {
    kxsim::JobScript failedJob;
    failedJob.finalState = 8;
    const auto jobFails = [&](OpsWorld& w) {
        w.sim().withRepository([&](kxsim::Repository& r) {
            kxsim::aspects::AspectOptions o;
            o.createJob = failedJob;
            o.settingsStateWithJob = false;
            kxsim::aspects::installAspectMethods(r, o);
        });
    };
    const auto answerLost = [](OpsWorld& w) { w.sim().inject(onCreation(kxsim::FaultKind::CloseMidResponse)); };
    // Every such read of the snap answers with the error (the look's reconnect does not end it).
    const auto failing = [](bool unauthorized, const char* operation, const char* className, const char* assocClass) {
        kxsim::Fault f;
        if (unauthorized) {
            f.kind = kxsim::FaultKind::HttpStatus;
            f.httpStatus = 401;
        } else {
            f.kind = kxsim::FaultKind::CimError;
            f.cimCode = kxcim::CIM_ERR_NOT_FOUND;
        }
        f.operation = operation;
        f.className = className;
        if (assocClass != nullptr) {
            f.paramName = "AssocClass";
            f.paramText = assocClass;
        }
        f.times = -1;
        return f;
    };
    struct Case {
        const char* what;
        std::function<void(OpsWorld&)> creation;
        kxsim::Fault read;
        // B's host error: the copy that may be left (60558), or the refused login (60555) where the look's
        // read decided with no refusal of the provider's before it (a failed job is one).
        int error;
    };
    const Case cases[] = {
        {"job failed, its affected elements answer 401", jobFails,
         failing(true, "AssociatorNames", "", "AffectedJobElement"), 60558},
        {"job failed, its affected elements answer not found", jobFails,
         failing(false, "AssociatorNames", "", "AffectedJobElement"), 60558},
        {"answer lost, the PiT group lookup answers 401", answerLost,
         failing(true, "EnumerateInstances", "NETAPP_PiTGroup", nullptr), 60555},
        {"answer lost, the PiT group's PiTs answer not found", answerLost,
         failing(false, "Associators", "NETAPP_PiTGroup", nullptr), 60558},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpsWorld w;
        const std::vector<std::string> sources{w.volumes()[1]};
        w.addSources(sources, "A");
        auto b = w.addSources(sources, "B");
        ASSERT_TRUE(w.snapped("A"));
        const std::vector<std::string> aPiTs = w.names("NETAPP_PiT");
        ASSERT_EQ(aPiTs.size(), 1u);
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare", "B"), 0);
        c.creation(w);
        const std::size_t read = w.sim().inject(c.read);
        w.sim().clearRequests();
        EXPECT_EQ(w.run(kxso_snapDevices, "snap", "B"), 1);
        EXPECT_GE(w.sim().faultHits(read), 1u) << "the snap made the read";
        EXPECT_EQ(w.sim().requestCounts().perOperation["ModifySettingsDefineState"], 0u);
        const std::vector<std::string> pits = w.names("NETAPP_PiT");
        EXPECT_EQ(pits.size(), 2u);  // A's, and the one B's call may have made
        EXPECT_NE(std::find(pits.begin(), pits.end(), aPiTs[0]), pits.end());
        EXPECT_EQ(w.cat().device(b[0])->errorCode, c.error);
        EXPECT_EQ(w.logCount(b[0], "The creation may have made a PiT", 2), 1u);
        w.sim().clearFaults();
        EXPECT_EQ(w.run(kxso_mapSnaps, "map", "A"), 0);
        EXPECT_EQ(w.statuses("A"), std::vector<int>{12});
    }
}

// No creating request goes out, so nothing may have been made and no copy is reported as possibly
// left: every request answers 401 from the snap on, or the connection the creating request would
// go out on cannot be opened (the provider goes away just before it).
TEST(OpsCreators, NoCreationReportWithoutACreatingRequest) {
    struct Case {
        const char* what;
        std::function<void(OpsWorld&, OpsWorld::Refusals&)> arrange;
    };
    const Case cases[] = {
        {"every request answers 401",
         [](OpsWorld& w, OpsWorld::Refusals&) {
             kxsim::Fault f;
             f.kind = kxsim::FaultKind::HttpStatus;
             f.httpStatus = 401;
             f.times = -1;
             w.sim().inject(f);
         }},
        {"the creating request's connection refused",
         [](OpsWorld& w, OpsWorld::Refusals& r) {
             // Logged right before the request is sent: the provider stops, closing the connection
             // the request would reuse and refusing the new one.
             r.onLog = [&w](int, int, const std::string& text) {
                 if (text.find("CreateSynchronizationAspect Parameters") != std::string::npos) w.sim().stop();
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpsWorld w;
        auto ids = w.addSources({w.volumes()[1]});
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        OpsWorld::Refusals r;
        c.arrange(w, r);
        w.sim().clearRequests();
        EXPECT_EQ(w.runWith(kxso_snapDevices, r), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{6});
        EXPECT_EQ(w.sim().requestCounts().perOperation["CreateSynchronizationAspect"], 0u);
        EXPECT_EQ(w.count("NETAPP_PiT"), 0u);
        EXPECT_NE(w.cat().devices("default")[0].errorCode, 60558);
        EXPECT_EQ(w.logCount(ids[0], "may have made"), 0u);
    }
}

}  // namespace

namespace {

using opstest::kModes;
using opstest::Mode;

// PiTs pile up behind two that failed snaps left unrecorded; the provider then refuses the next PiT
// (the container is full). The device's log says at error level how many PiTs the container holds and
// how many of them this control host does not record, and names each of those, name and path, never
// the recorded copy. When the container's PiTs cannot be read that is all the line says: the device's
// outcome and error are the refusal's either way, and in group mode each later device of the batch
// fails with the first device's error, as not attempted.
TEST(OpsCreators, RefusedCreationNamesEveryUnrecordedPiT) {
    for (const Mode& m : kModes) {
        for (bool readFails : {false, true}) {
            SCOPED_TRACE(std::string(m.what) + (readFails ? ", container unreadable" : ""));
            OpsWorld w;
            auto ids = opstest::modeJob(w, m);
            for (int cycle = 0; cycle < 2; ++cycle) {
                ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
                w.outageAfter("CreateSynchronizationAspect");
                ASSERT_EQ(w.run(kxso_snapDevices, "snap"), 1);
                w.endOutage();
                w.run(kxso_deleteSnaps, "delete");
            }
            const std::vector<std::string> leftover = w.names(m.pitClass);
            ASSERT_EQ(leftover.size(), 2u);
            ASSERT_TRUE(w.snapped());
            const std::string recorded = kxhost::identifierField(w.uid(ids[0]), 9);
            ASSERT_EQ(w.count(m.pitClass), 3u);

            ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
            w.sim().inject(refusal(4));
            std::size_t readFault = 0;
            if (readFails) {
                kxsim::Fault f;
                f.kind = kxsim::FaultKind::CimError;
                f.operation = "Associators";
                w.sim().inject(f);
                readFault = 1;
            }
            EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 1);
            EXPECT_EQ(w.count(m.pitClass), 3u);
            const kxhost::DeviceRow row = *w.cat().device(ids[0]);
            EXPECT_EQ(row.status, 6);
            EXPECT_EQ(row.errorCode, 4) << row.errorText;  // the refusal's, whatever the reads after it met
            for (std::size_t k = 1; k < ids.size(); ++k) {
                const kxhost::DeviceRow later = *w.cat().device(ids[k]);
                EXPECT_EQ(later.status, 6);
                EXPECT_EQ(later.errorCode, row.errorCode);
                EXPECT_EQ(later.errorText, opstest::notAttempted(1, row.errorText));
            }
            const std::size_t named =
                w.logCountWith(ids[0],
                          {"The PiT creation was refused",
                           "holds [3] PiTs, [2] of them not recorded by this control host",
                           "oldest first: [" + leftover[0] + "] (path [", ", [" + leftover[1] + "] (path [",
                           "InstanceID"},
                          2);
            EXPECT_EQ(named, readFails ? 0u : 1u);
            EXPECT_EQ(w.logCountWith(ids[0], {"refused", "[" + recorded + "]"}, 2), 0u);
            EXPECT_EQ(w.logCountWith(ids[0], {"refused", "could not be read"}, 2), readFault);
        }
    }
}

// The provider refuses the PiT of the batch's second device only: the lines about it, the active list's
// included, go to that device, none to the first device, whose PiT was taken.
TEST(OpsCreators, RefusedCreationIsDescribedOnItsOwnDevice) {
    OpsWorld w;
    auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
    kxsim::Fault f = refusal(4);
    f.paramName = "SourceElement";
    f.paramText = w.volumes()[2];
    const std::size_t fault = w.sim().inject(f);
    EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 2);
    EXPECT_EQ(w.sim().faultHits(fault), 1u);
    EXPECT_EQ(w.statuses(), (std::vector<int>{5, 6}));
    EXPECT_EQ(w.logCount(ids[1], "currently active", 2), 1u);
    EXPECT_EQ(w.logCountWith(ids[1], {"The PiT creation was refused", "holds [0] PiTs"}, 2), 1u);
    EXPECT_EQ(w.logCount(ids[0], "currently active"), 0u);
    EXPECT_EQ(w.logCount(ids[0], "The PiT creation was refused"), 0u);
}

// The provider answers success to the creation but names no PiT: the line about the container says so,
// not that the creation was refused. The copy the array may hold is reported (60558), and in group mode
// each later device of the batch carries that error too, as not attempted.
TEST(OpsCreators, AnswerNamingNoPiTIsNotCalledARefusal) {
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.what);
        OpsWorld w;
        auto ids = opstest::modeJob(w, m);
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        w.sim().inject(refusal(0));
        EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 1);
        const kxhost::DeviceRow first = *w.cat().device(ids[0]);
        EXPECT_EQ(first.errorCode, 60558) << first.errorText;
        EXPECT_EQ(first.status, 6);
        for (std::size_t k = 1; k < ids.size(); ++k) {
            const kxhost::DeviceRow row = *w.cat().device(ids[k]);
            EXPECT_EQ(row.status, 6);
            EXPECT_EQ(row.errorCode, first.errorCode);
            EXPECT_EQ(row.errorText, opstest::notAttempted(1, first.errorText));
        }
        EXPECT_EQ(w.logCountWith(ids[0],
                            {"The provider answered success to the PiT creation but named no PiT", "holds [0] PiTs"},
                            2),
                  1u);
        EXPECT_EQ(w.logCount(ids[0], "The PiT creation was refused"), 0u);
    }
}

}  // namespace

namespace {

using opstest::field;
using opstest::OpsWorld;
using opstest::Report;

// How a creating request whose outcome stays unread is answered; the array does not carry it out.
enum class Unread { Lost, JobVanishes, JobRuns };

const char* nameOf(Unread u) {
    switch (u) {
        case Unread::Lost: return "answer lost";
        case Unread::JobVanishes: return "job no longer found";
        case Unread::JobRuns: return "job still running";
    }
    return "";
}

// The next call of the replication service's method is answered so, and not carried out.
void answerUnread(OpsWorld& w, const std::string& method, Unread u) {
    if (u == Unread::Lost) {
        kxsim::Fault f;
        f.kind = kxsim::FaultKind::Reset;
        f.method = method;
        w.sim().inject(f);
        return;
    }
    kxsim::JobScript job;
    if (u == Unread::JobVanishes) job.end = kxsim::JobEnd::VanishInsteadOfFinal;
    if (u == Unread::JobRuns) job.neverEnds = true;
    w.answerWithJob(method, job, false, 1);
}

// Runs the entry point over the job; when the job's first device is about to send the method (its
// parameters logged), `before` acts (another job's call, another host on the array), and the method is
// then answered as u says. Answers the batch result.
int runWithUnreadCreation(OpsWorld& w, opstest::BatchFn fn, const std::string& method, Unread u,
                          const std::function<void()>& before) {
    bool held = false;
    OpsWorld::Refusals r;
    r.onLog = [&](int device, int, const std::string& text) {
        if (held || device != 0 || text.find(method + " method Parameters") == std::string::npos) return;
        held = true;
        std::thread other(before);
        other.join();
        answerUnread(w, method, u);
    };
    const int rc = w.runWith(fn, r);
    EXPECT_TRUE(held);
    return rc;
}

// Each failed device's one report: 60541 naming the creation as not made and the object of its name as
// not this copy's.
void notMadeAndNotOurs(OpsWorld& w, const std::vector<std::int64_t>& ids, const std::string& object) {
    for (const auto id : ids) {
        const std::vector<Report> reports = opstest::reportsOf(w, id);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].first, 60541) << reports[0].second;
        for (const std::string& part : {object + "] is not made: ", std::string("on the array is not this copy's: [")})
            EXPECT_NE(reports[0].second.find(part), std::string::npos) << reports[0].second;
    }
}

// The batch's consistency group is created, and its answer lost or its job no longer found or still
// running, not carried out, while another job of the same job identity prepares other volumes and makes
// the group of that name first (it is on the array, holding that job's volumes, when the creating
// request goes out). The look by the batch's name finds that job's group: it is not as this call makes
// it (it holds volumes), so it is not adopted and no source joins it: the devices fail, saying the group
// is not made and the group of its name is not this copy's. When the look cannot read the group's
// members, it cannot tell whose the group is: nothing is adopted, and the group the call may have made
// is named (60558). The other job's copy is taken of its own volumes only, maps and goes; this job then
// prepares its own group and goes through its cycle.
TEST(OpsCreators, LookAdoptsNoConsistencyGroupItDidNotMake) {
    struct Row {
        Unread u;
        bool membersUnreadable;
    };
    for (const Row row : {Row{Unread::Lost, false}, Row{Unread::JobVanishes, false}, Row{Unread::JobRuns, false},
                          Row{Unread::JobVanishes, true}}) {
        SCOPED_TRACE(std::string(nameOf(row.u)) + (row.membersUnreadable ? ", the group's members unreadable" : ""));
        OpsWorld w;
        w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
        const auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
        const std::vector<std::string> theirs{w.volumes()[3], w.volumes()[4]};
        const auto others = w.addSources(theirs, "other");
        int otherPrepared = -1;
        EXPECT_EQ(runWithUnreadCreation(w, kxso_prepareDevices, "CreateGroup", row.u,
                                        [&] {
                                            otherPrepared = w.run(kxso_prepareDevices, "prepare", "other");
                                            if (!row.membersUnreadable) return;
                                            kxsim::Fault f;
                                            f.operation = "AssociatorNames";
                                            f.paramName = "AssocClass";
                                            f.paramText = "CIM_MemberOfCollection";
                                            f.times = -1;
                                            w.sim().inject(f);
                                        }),
                  1);
        w.sim().clearFaults();
        ASSERT_EQ(otherPrepared, 0);
        EXPECT_EQ(w.statuses(), (std::vector<int>{2, 2}));
        const std::vector<std::string> groups = w.names("NETAPP_ConsistencyGroup");
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(opstest::membersOf(w, groups[0]), theirs);
        EXPECT_EQ(opstest::requestsOf(w, "AddMembers", "Members", w.volumes()[1]), 0u);
        if (row.membersUnreadable) {
            for (const auto id : ids) {
                const std::vector<Report> reports = opstest::reportsOf(w, id);
                ASSERT_EQ(reports.size(), 1u);
                EXPECT_EQ(reports[0].first, 60558) << reports[0].second;
                EXPECT_NE(reports[0].second.find("may have made a consistency group that could not be looked for"),
                          std::string::npos)
                    << reports[0].second;
            }
        } else {
            notMadeAndNotOurs(w, ids, "consistency group [" + groups[0]);
        }

        // The other job's copy holds its volumes only, and goes through its cycle.
        ASSERT_TRUE(w.mapped("other"));
        w.sim().withRepository([&](kxsim::Repository& r) {
            for (const kxcim::CIMInstance* p : r.instancesOf(w.nameSpace(), "NETAPP_ConsistencyGroupPiT"))
                EXPECT_EQ(kxsim::aspects::groupPiTVolumes(r, w.nameSpace(), p->getPath()).size(), theirs.size());
        });
        EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap", "other"), 0);
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete", "other"), 0);
        EXPECT_EQ(w.statuses("other"), (std::vector<int>{20, 20}));
        // This job prepares its own group, snaps, maps and deletes.
        ASSERT_TRUE(w.mapped());
        EXPECT_EQ(opstest::membersOf(w, w.names("NETAPP_ConsistencyGroup").at(0)),
                  (std::vector<std::string>{w.volumes()[1], w.volumes()[2]}));
        EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 0u);
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroup"), 0u);
        (void)others;
    }
}

// A source's PiT group is created, and its answer lost or its job no longer found or still running, not
// carried out, while the label is taken already when the creating request goes out: another job copying
// the same volume made the volume's PiT group and took a PiT in it, or a PiT group of that label is
// another volume's. The look by the label finds a group this call did not make (one holding a PiT, or
// of another volume): it is not adopted, and the device fails saying the group is not made and the
// group of its label is not this copy's. Where the group is the volume's own, the other job's copy maps,
// and this job's next preparation takes the volume's group as the one that exists (as any preparation
// does) and goes through its cycle.
TEST(OpsCreators, LookAdoptsNoPiTGroupItDidNotMake) {
    for (const bool anotherVolumes : {false, true}) {
        for (const Unread u : {Unread::Lost, Unread::JobVanishes, Unread::JobRuns}) {
            SCOPED_TRACE(std::string(nameOf(u)) + (anotherVolumes ? ", another volume's group of the label"
                                                                   : ", the volume's group with another job's PiT"));
            OpsWorld w;
            const auto ids = w.addSources({w.volumes()[1]});
            w.addSources({w.volumes()[1]}, "other");
            std::string label;
            EXPECT_EQ(runWithUnreadCreation(w, kxso_prepareDevices, "CreatePiTGroup", u, [&] {
                if (!anotherVolumes) {
                    EXPECT_TRUE(w.snapped("other"));
                    return;
                }
                w.sim().withRepository([&](kxsim::Repository& r) {
                    kxcim::CIMObjectPath source, another;
                    for (const kxcim::CIMInstance* v : r.instancesOf(w.nameSpace(), "CIM_StorageVolume")) {
                        if (kxsim::keyOf(v->getPath(), "DeviceID") == w.volumes()[1]) {
                            source = v->getPath();
                            label = kxsim::stringProp(*v, "ElementName") + "_SMIS_PG";
                        }
                        if (kxsim::keyOf(v->getPath(), "DeviceID") == w.volumes()[2]) another = v->getPath();
                    }
                    kxsim::aspects::addPiTGroup(r, w.nameSpace(), another, label);
                });
            }),
                      1);
            EXPECT_EQ(w.statuses(), std::vector<int>{2});
            const std::vector<std::string> groups = w.names("NETAPP_PiTGroup");
            ASSERT_EQ(groups.size(), 1u);
            notMadeAndNotOurs(w, ids, "PiT group [" + groups[0]);
            if (anotherVolumes) continue;

            EXPECT_EQ(w.run(kxso_mapSnaps, "map", "other"), 0);
            ASSERT_TRUE(w.mapped());
            EXPECT_EQ(w.count("NETAPP_PiT"), 2u);
            EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
            EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
            EXPECT_EQ(w.statuses(), std::vector<int>{20});
            EXPECT_EQ(w.statuses("other"), std::vector<int>{12});
        }
    }
}

// A batch adopts, by its name, a consistency group that holds one of its sources already and another
// job's volume, with that job's group PiT (a group of this job's name made by another catalogue of the
// same job identity). The read of the group's members before the first source's join fails (not
// found): nothing is sent and the device fails with the read's error, so that no membership that was
// there before the call is taken for the join's (its AddMembers, not carried out, would lose its
// answer, and the group listing the source would count as this call's addition). When the batch then
// fails (its second source's join is refused), nothing is taken back out of the group: the other job's
// group PiT keeps its PiT of the source. The next preparation joins the group and the job snaps.
TEST(OpsCreators, JoinTakesNoMembershipThatWasThereBefore) {
    OpsWorld w;
    w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    const std::string a = w.volumes()[1];
    const std::string b = w.volumes()[2];
    const std::string x = w.volumes()[3];
    const auto ids = w.addSources({a, b});
    // The batch's sources are in one group at most (a): its group is named "2" and the job's part.
    const std::string name = "20_0";
    kxcim::CIMObjectPath theirPiT;
    w.sim().withRepository([&](kxsim::Repository& r) {
        const std::string& ns = w.nameSpace();
        const auto group = kxsim::eseries::addConsistencyGroup(r, ns, w.arrayId(), name);
        for (const kxcim::CIMInstance* v : r.instancesOf(ns, "CIM_StorageVolume")) {
            const std::string id = kxsim::keyOf(v->getPath(), "DeviceID");
            if (id == a || id == x) kxsim::eseries::addGroupMember(r, ns, group, v->getPath());
        }
        theirPiT = kxsim::aspects::addGroupPiT(r, ns, group, w.arrayId());
    });
    auto theirPiTHolds = [&] {
        std::vector<std::string> held;
        w.sim().withRepository([&](kxsim::Repository& r) {
            for (const auto& v : kxsim::aspects::groupPiTVolumes(r, w.nameSpace(), theirPiT))
                held.push_back(kxsim::keyOf(v, "DeviceID"));
        });
        return held;
    };
    ASSERT_EQ(theirPiTHolds(), (std::vector<std::string>{a, x}));

    bool armed = false;
    OpsWorld::Refusals r;
    r.onLog = [&](int device, int, const std::string& text) {
        if (armed || device != 0 || text.find("created successfully") == std::string::npos) return;
        armed = true;
        kxsim::Fault members;
        members.kind = kxsim::FaultKind::CimError;
        members.cimCode = kxcim::CIM_ERR_NOT_FOUND;
        members.operation = "AssociatorNames";
        members.paramName = "AssocClass";
        members.paramText = "CIM_MemberOfCollection";
        w.sim().inject(members);
        kxsim::Fault lost;
        lost.kind = kxsim::FaultKind::Reset;
        lost.method = "AddMembers";
        lost.paramName = "Members";
        lost.paramText = a;
        w.sim().inject(lost);
        w.sim().inject(opstest::refusedAddMembers(b));
    };
    EXPECT_EQ(w.runWith(kxso_prepareDevices, r), 1);
    ASSERT_TRUE(armed);
    w.sim().clearFaults();
    EXPECT_EQ(w.statuses(), (std::vector<int>{2, 2}));
    EXPECT_EQ(opstest::requestsOf(w, "AddMembers", "Members", a), 0u);
    EXPECT_EQ(opstest::requestsOf(w, "RemoveMembers"), 0u);
    EXPECT_EQ(opstest::membersOf(w, name), (std::vector<std::string>{a, x}));
    EXPECT_EQ(theirPiTHolds(), (std::vector<std::string>{a, x}));
    const std::vector<Report> first = opstest::reportsOf(w, ids[0]);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].first, 60541);
    EXPECT_NE(first[0].second.find("The members of Consistency Group [" + name + "] could not be read"),
              std::string::npos)
        << first[0].second;

    ASSERT_TRUE(w.snapped());
    EXPECT_EQ(opstest::membersOf(w, name), (std::vector<std::string>{a, x, b}));
    EXPECT_EQ(theirPiTHolds(), (std::vector<std::string>{a, x}));
    EXPECT_EQ(field(w.uid(ids[0]), 10), name);
}


// A PiT group of the source's label that is based on another volume (as after a rename: that volume bore
// this one's name when its group was made) is that volume's: the preparation takes nothing of it and makes
// no group (the label is taken): 2 with one error, 60540, naming the group and the volume it is based on;
// nothing is created, and a snap takes nothing. The other volume's group stays as it was. Once it bears
// another label, the job makes its own group and goes through its cycle. A group of the label based on the
// source itself is the source's own: the preparation goes on with it and makes none.
TEST(OpsCreators, PreparationTakesNoPiTGroupOfAnotherVolume) {
    for (const bool ofSource : {false, true}) {
        SCOPED_TRACE(ofSource ? "the group is based on the source" : "the group is based on another volume");
        OpsWorld w;
        const auto ids = w.addSources({w.volumes()[1]});
        std::string label;
        kxcim::CIMObjectPath group;
        w.sim().withRepository([&](kxsim::Repository& r) {
            kxcim::CIMObjectPath source, another;
            for (const kxcim::CIMInstance* v : r.instancesOf(w.nameSpace(), "CIM_StorageVolume")) {
                if (kxsim::keyOf(v->getPath(), "DeviceID") == w.volumes()[1]) {
                    source = v->getPath();
                    label = kxsim::stringProp(*v, "ElementName") + "_SMIS_PG";
                }
                if (kxsim::keyOf(v->getPath(), "DeviceID") == w.volumes()[2]) another = v->getPath();
            }
            group = kxsim::aspects::addPiTGroup(r, w.nameSpace(), ofSource ? source : another, label);
        });
        const std::size_t groups = w.count("NETAPP_PiTGroup");
        // The group's base volume, label and PiTs, as the array shows them.
        const auto groupSeen = [&] {
            std::string seen;
            w.sim().withRepository([&](kxsim::Repository& r) {
                const kxcim::CIMInstance* g = r.find(w.nameSpace(), group);
                if (g == nullptr) return;
                seen = kxsim::keyOf(kxsim::aspects::baseVolumeOf(r, w.nameSpace(), group), "DeviceID") + " " +
                       kxsim::stringProp(*g, "ElementName");
            });
            return seen;
        };
        const std::string before = groupSeen();
        w.sim().clearRequests();
        if (ofSource) {
            EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
            EXPECT_EQ(w.statuses(), std::vector<int>{1});
            EXPECT_EQ(opstest::requestsOf(w, "CreatePiTGroup"), 0u);
            ASSERT_TRUE(w.mapped());
            EXPECT_EQ(w.count("NETAPP_PiTGroup"), groups);
            EXPECT_EQ(w.count("NETAPP_PiT"), 1u);
            continue;
        }
        EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{2});
        const std::vector<Report> reports = opstest::reportsOf(w, ids[0]);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].first, 60540) << reports[0].second;
        for (const std::string& part : {"PiT group [" + label + "] [", "] is based on volume [" + w.volumes()[2] + "] ["})
            EXPECT_NE(reports[0].second.find(part), std::string::npos) << reports[0].second;
        EXPECT_EQ(opstest::requestsOf(w, "CreatePiTGroup"), 0u);
        EXPECT_EQ(w.count("NETAPP_PiTGroup"), groups);
        EXPECT_EQ(w.run(kxso_snapDevices, "snap"), 1);
        EXPECT_EQ(w.statuses(), std::vector<int>{6});
        EXPECT_EQ(w.count("NETAPP_PiT"), 0u);
        EXPECT_EQ(groupSeen(), before);

        // The other volume's group relabelled: the job's own group is made, and its cycle goes through.
        w.sim().withRepository([&](kxsim::Repository& r) {
            r.setProperty(w.nameSpace(), group, "ElementName", kxcim::CIMValue(kxcim::String("renamed_SMIS_PG")));
        });
        ASSERT_TRUE(w.mapped());
        EXPECT_EQ(w.count("NETAPP_PiTGroup"), groups + 1);
        EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
        EXPECT_EQ(w.statuses(), std::vector<int>{20});
        EXPECT_EQ(groupSeen(), w.volumes()[2] + " renamed_SMIS_PG");
    }
}

}  // namespace

namespace {

// Preparation asks whether the source's PiT group is there before it makes one. Job A's copy made the
// group; job B's preparation of the same source meets a refused login (401), a provider's CIM error or a
// lost answer at that read: it is no "none", so no second group is asked for; B fails (2) with the read's
// error and the group stays as it was. B's next preparation takes the group, and both copies end cleanly.
TEST(OpsCreators, PiTGroupLookupThatFailsMakesNoGroup) {
    const struct {
        const char* what;
        kxsim::FaultKind kind;
        int error;
    } kinds[] = {{"401", kxsim::FaultKind::HttpStatus, 60555},
                 {"CIM error", kxsim::FaultKind::CimError, 60541},
                 {"reset mid-answer", kxsim::FaultKind::ResetMidResponse, 60541}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.what);
        OpsWorld w;
        const std::vector<std::string> sources{w.volumes()[1]};
        w.addSources(sources, "A");
        auto b = w.addSources(sources, "B");
        ASSERT_TRUE(w.snapped("A"));
        const std::vector<std::string> groups = w.names("NETAPP_PiTGroup");
        ASSERT_EQ(groups.size(), 1u);
        kxsim::Fault f;
        f.kind = k.kind;
        f.httpStatus = 401;
        f.operation = "EnumerateInstances";
        f.className = "NETAPP_PiTGroup";
        const std::size_t fault = w.sim().inject(f);
        w.sim().clearRequests();
        EXPECT_EQ(w.run(kxso_prepareDevices, "prepare", "B"), 1);
        EXPECT_EQ(w.sim().faultHits(fault), 1u);
        EXPECT_EQ(opstest::requestsOf(w, "CreatePiTGroup"), 0u);
        EXPECT_EQ(w.names("NETAPP_PiTGroup"), groups);
        EXPECT_EQ(w.statuses("B"), std::vector<int>{2});
        const std::vector<opstest::Report> reports = opstest::reportsOf(w, b[0]);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].first, k.error) << reports[0].second;

        ASSERT_TRUE(w.snapped("B"));
        EXPECT_EQ(w.names("NETAPP_PiTGroup"), groups);
        EXPECT_EQ(w.count("NETAPP_PiT"), 2u);
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete", "B"), 0);
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete", "A"), 0);
        EXPECT_EQ(w.count("NETAPP_PiT"), 0u);
    }
}

}  // namespace

// A preparation in group mode first reads the consistency groups to find the batch's. A read there that
// fails, a refused login included, is not taken for "no group": no group is created beside the one
// there, and the devices fail with the read's error. The next calls go through the cycle on the one
// group.
TEST(OpsCreators, ConsistencyGroupLookupThatFailsMakesNoGroup) {
    const struct {
        const char* what;
        kxsim::FaultKind kind;
        int error;
    } kinds[] = {{"401", kxsim::FaultKind::HttpStatus, 60555},
                 {"CIM error", kxsim::FaultKind::CimError, 60541},
                 {"reset mid-answer", kxsim::FaultKind::ResetMidResponse, 60541}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.what);
        OpsWorld w;
        w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
        const auto ids = w.addSources({w.volumes()[1], w.volumes()[2]});
        ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
        const std::vector<std::string> groups = w.names("NETAPP_ConsistencyGroup");
        ASSERT_EQ(groups.size(), 1u);
        kxsim::Fault f;
        f.kind = k.kind;
        f.httpStatus = 401;
        f.className = "CIM_ReplicationGroup";
        f.times = -1;
        const std::size_t fault = w.sim().inject(f);
        w.sim().clearRequests();
        EXPECT_EQ(w.run(kxso_prepareDevices, "prepare"), 1);
        EXPECT_GE(w.sim().faultHits(fault), 1u);
        w.sim().clearFaults();
        EXPECT_EQ(opstest::requestsOf(w, "CreateGroup"), 0u);
        EXPECT_EQ(w.names("NETAPP_ConsistencyGroup"), groups);
        EXPECT_EQ(w.statuses(), (std::vector<int>{2, 2}));
        for (const auto id : ids) {
            const std::vector<opstest::Report> reports = opstest::reportsOf(w, id);
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].first, k.error) << reports[0].second;
        }

        ASSERT_TRUE(w.mapped());
        EXPECT_EQ(w.names("NETAPP_ConsistencyGroup"), groups);
        EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
        EXPECT_EQ(w.run(kxso_deleteSnaps, "delete"), 0);
        EXPECT_EQ(w.count("NETAPP_ConsistencyGroupPiT"), 0u);
    }
}
