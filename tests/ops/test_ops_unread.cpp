// A method whose outcome is unread (its answer lost, its login refused, its job no longer found or still
// running when the tries end, or 4096 answered with no job named) is settled by the read of what it was
// to do, never counted done: the attach as a lost answer, the exposure by the mapping read, the hide by
// the read after it, a removal or take-back by the removal read, a restore as "may or may not".
#include "include/KXSOLsiAPI.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"
#include "ops/OpsWorld.h"
#include "sim/AspectMethods.h"
#include "sim/MethodSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using opstest::contains;
using opstest::field;
using opstest::kModes;
using opstest::Mode;
using opstest::membersOf;
using opstest::modeJob;
using opstest::OpsWorld;
using opstest::reportsOf;
using opstest::requestsOf;

// How a method's answer comes back.
enum class Answer {
    JobVanishes,  // 4096, its job no longer found when it would end
    JobRuns,      // 4096, its job still running when the tries end
    JobFails,     // 4096, its job ends in state 8
    NoJob,        // 4096 naming no job
    Lost,         // its answer lost with the connection
    Login,        // HTTP 401
    Http500,      // HTTP 500
};

const char* nameOf(Answer a) {
    switch (a) {
        case Answer::JobVanishes: return "job no longer found";
        case Answer::JobRuns: return "job still running";
        case Answer::JobFails: return "job ends failed";
        case Answer::NoJob: return "4096 naming no job";
        case Answer::Lost: return "answer lost";
        case Answer::Login: return "login refused";
        case Answer::Http500: return "HTTP 500";
    }
    return "";
}

// The next `times` calls of the method (-1: every one) are answered so; carriedOut: the array first does
// what was asked (a lost answer, a job or a 4096 naming no job), else nothing changes. meanwhile runs
// while the first answer is on its way. Answers the fault to count hits of.
std::size_t answerSo(OpsWorld& w, const std::string& method, Answer a, bool carriedOut, int times,
                     const std::string& service,
                     std::function<void(kxsim::Repository&, const std::string&)> meanwhile = nullptr) {
    kxsim::Fault f;
    f.method = method;
    f.times = times;
    f.meanwhile = std::move(meanwhile);
    switch (a) {
        case Answer::JobVanishes:
        case Answer::JobRuns:
        case Answer::JobFails: {
            kxsim::JobScript job;
            if (a == Answer::JobVanishes) job.end = kxsim::JobEnd::VanishInsteadOfFinal;
            if (a == Answer::JobRuns) job.neverEnds = true;
            if (a == Answer::JobFails) job.finalState = 8;
            w.answerWithJob(method, job, carriedOut, times, service);
            f.kind = kxsim::FaultKind::Stall;  // the answer itself as the job handler gives it
            f.times = 1;
            break;
        }
        case Answer::NoJob:
            f.kind = kxsim::FaultKind::MethodAnswer;
            f.returnValue = kxcim::CIMValue(kxcim::Uint32(4096));
            f.carriedOut = carriedOut;
            break;
        case Answer::Lost:
            f.kind = carriedOut ? kxsim::FaultKind::ResetMidResponse : kxsim::FaultKind::Reset;
            break;
        case Answer::Login:
            f.kind = kxsim::FaultKind::HttpStatus;
            f.httpStatus = 401;
            break;
        case Answer::Http500:
            f.kind = kxsim::FaultKind::HttpStatus;
            f.httpStatus = 500;
            break;
    }
    return w.sim().inject(f);
}

const char* const kReplication = "NETAPP_ReplicationService";
const char* const kMasking = "NETAPP_ControllerConfigurationService";

// Another host attaches a view to the copy's PiT (group mode: a group view), renames it for itself and
// leaves it mapped to no host while the answer to the copy's attach is on its way; the attach itself
// does nothing. Whatever the attach's answer, nothing of that view is taken: not renamed, opened, exposed
// here, recorded or detached, and the devices keep the check's status (14). An attach whose outcome is
// unread (its job no longer found or still running, 4096 naming no job, its answer lost, a refused login)
// or whose job ended failed may have made that view: it is named at error level with whom it is mapped
// to and every device fails 60558, saying how many views are new since the attach. An attach refused by
// its answer (HTTP 500) made nothing: nothing is looked for, and its own error stands.
TEST(OpsUnread, AttachNotDoneBesideAnotherHostsNewViewTakesNothing) {
    const char* const left = "may have been made by this call and is left on the array";
    for (const Mode& m : kModes) {
        const char* viewClass = m.group ? "NETAPP_ConsistencyGroupPiTView" : "NETAPP_PiTView";
        for (Answer a : {Answer::JobVanishes, Answer::JobRuns, Answer::NoJob, Answer::Lost, Answer::Login,
                         Answer::JobFails, Answer::Http500}) {
            SCOPED_TRACE(std::string(m.what) + ", " + nameOf(a));
            OpsWorld w;
            auto ids = modeJob(w, m);
            ASSERT_TRUE(w.snapped());
            const std::string pitName = field(w.uid(ids[0]), 9);
            std::vector<std::string> others;
            const std::size_t fault =
                answerSo(w, "ModifySettingsDefineState", a, false, 1, kReplication,
                         [&](kxsim::Repository& r, const std::string& ns) {
                             others = opstest::actor::attachUnmapped(r, ns, kxsim::aspects::findPiTByName(r, ns, pitName));
                         });
            w.sim().clearRequests();
            EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 1);
            ASSERT_EQ(w.sim().faultHits(fault), 1u);
            ASSERT_FALSE(others.empty());
            EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 14));
            EXPECT_EQ(w.count(viewClass), 1u);
            EXPECT_EQ(requestsOf(w, "ModifyInstance"), 0u);
            EXPECT_EQ(requestsOf(w, "ExposePaths"), 0u);
            EXPECT_EQ(requestsOf(w, "ModifyReplicaSynchronization"), 0u);
            const std::vector<std::string> names = w.names("NETAPP_PiTView");
            const std::vector<std::string> mapped = w.mappedVolumes();
            for (const std::string& v : others) {
                EXPECT_TRUE(contains(names, "backup-host-02-" + v.substr(24))) << v;
                EXPECT_FALSE(contains(mapped, v)) << v;
            }
            const bool refused = a == Answer::Http500;
            const auto rows = w.cat().devices("default");
            for (const auto& d : rows) {
                SCOPED_TRACE(d.pos);
                EXPECT_EQ(field(w.uid(d.id), 7), "null");
                EXPECT_EQ(reportsOf(w, d.id).size(), 1u);
                if (refused) {
                    EXPECT_NE(d.errorCode, 0);
                    EXPECT_NE(d.errorCode, 60558) << d.errorText;
                    continue;
                }
                EXPECT_EQ(d.errorCode, 60558) << d.errorText;
                EXPECT_EQ(d.errorText, rows[0].errorText);
                // One sentence, whatever left the attach undecided.
                EXPECT_EQ(d.errorText.find("and ;"), std::string::npos) << d.errorText;
                EXPECT_NE(d.errorText.find("new since the attach"), std::string::npos) << d.errorText;
            }
            if (refused) {
                // Nothing is looked for after a refusal: no line names a view as possibly this call's.
                EXPECT_EQ(w.logCount(ids[0], left, 2), 0u);
                continue;
            }
            EXPECT_EQ(w.logCountWith(ids[0], {left, "mapped to no host"}, 2), 1u);
            if (!m.group) {
                EXPECT_EQ(w.logCountWith(ids[0], {others[0], left}, 2), 1u);
            }
        }
    }
}

// An attach whose outcome is unread and after which the PiT shows no new view, nobody else acting: the
// device keeps the check's status (14) and carries what was met. A job no longer found has ended and made
// nothing: 60541 saying so. A job still running when the tries end, or a 4096 naming no job, may still
// make a view that nothing would record: 60558 saying so. Both modes; nothing is renamed or exposed.
TEST(OpsUnread, AttachUnreadWithNoNewViewSaysWhatWasMet) {
    const struct {
        Answer answer;
        int error;
        const char* text;
    } rows[] = {{Answer::JobVanishes, 60541, "could not be read (its job was no longer found), and no "},
                {Answer::JobRuns, 60558, "view the attach may still make is not recorded"},
                {Answer::NoJob, 60558, "view the attach may still make is not recorded"}};
    for (const Mode& m : kModes) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(m.what) + ", " + nameOf(row.answer));
            OpsWorld w;
            auto ids = modeJob(w, m);
            ASSERT_TRUE(w.snapped());
            answerSo(w, "ModifySettingsDefineState", row.answer, false, 1, kReplication);
            w.sim().clearRequests();
            EXPECT_EQ(w.run(kxso_mapSnaps, "map"), 1);
            EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 14));
            EXPECT_EQ(requestsOf(w, "ModifyInstance"), 0u);
            EXPECT_EQ(requestsOf(w, "ExposePaths"), 0u);
            for (const auto& d : w.cat().devices("default")) {
                SCOPED_TRACE(d.pos);
                EXPECT_EQ(d.errorCode, row.error) << d.errorText;
                EXPECT_NE(d.errorText.find(row.text), std::string::npos) << d.errorText;
                EXPECT_EQ(reportsOf(w, d.id).size(), 1u);
            }
        }
    }
}

// ExposePaths answered 4096 naming no job: what the array shows settles it. Carried out, the copy is
// mapped here (12); not carried out, the device keeps its status (14) with 60541 saying it was not
// mapped. The batch's other copy is mapped either way.
TEST(OpsUnread, ExposeAnsweredWithNoJobIsSettledByTheMappingRead) {
    for (const Mode& m : kModes) {
        for (bool carriedOut : {true, false}) {
            SCOPED_TRACE(std::string(m.what) + (carriedOut ? ", carried out" : ", not carried out"));
            OpsWorld w;
            // A kept view, so that the copy's volume is known before the map.
            auto ids = m.group ? modeJob(w, m, "default", SNAP_FLAG_KEEP_PIT_VIEW)
                               : w.addSources({w.volumes()[0], w.volumes()[1]}, "default", SNAP_FLAG_KEEP_PIT_VIEW);
            ASSERT_TRUE(w.mapped());
            ASSERT_EQ(w.run(kxso_unmapSnaps, "unmap"), 0);
            const std::string view = field(w.uid(ids[0]), 7);
            const std::size_t fault = answerSo(w, "ExposePaths", Answer::NoJob, carriedOut, 1, kMasking);
            w.run(kxso_mapSnaps, "map");
            EXPECT_EQ(w.sim().faultHits(fault), 1u);
            const auto rows = w.cat().devices("default");
            ASSERT_EQ(rows.size(), 2u);
            EXPECT_EQ(rows[0].status, carriedOut ? 12 : 14);
            EXPECT_EQ(rows[0].errorCode, carriedOut ? 0 : 60541) << rows[0].errorText;
            if (!carriedOut) {
                EXPECT_NE(rows[0].errorText.find("was not mapped"), std::string::npos) << rows[0].errorText;
                EXPECT_NE(rows[0].errorText.find("naming no job"), std::string::npos) << rows[0].errorText;
            }
            EXPECT_EQ(reportsOf(w, rows[0].id).size(), carriedOut ? 0u : 1u);
            EXPECT_EQ(contains(w.mappedVolumes(), view), carriedOut);
            EXPECT_EQ(rows[1].status, 12);
            EXPECT_EQ(rows[1].errorCode, 0) << rows[1].errorText;
        }
    }
}

// A HidePaths whose outcome is unread (its answer lost, its job no longer found, 4096 naming no job), or
// answered 4096 and followed to its end, goes on to the read after the hide, which decides: carried out,
// the copy is unmapped (14, no error); not carried out, it is hidden once more through every port of this
// host and, still mapped here, 15 with 60013 naming it. Both modes.
TEST(OpsUnread, HideWhateverItsAnswerIsDecidedByTheReadAfterIt) {
    for (const Mode& m : kModes) {
        for (Answer a : {Answer::Lost, Answer::JobVanishes, Answer::NoJob, Answer::JobRuns}) {
            for (bool carriedOut : {true, false}) {
                SCOPED_TRACE(std::string(m.what) + ", " + nameOf(a) + (carriedOut ? ", carried out" : ", not carried out"));
                OpsWorld w;
                auto ids = modeJob(w, m);
                ASSERT_TRUE(w.mapped());
                const std::size_t fault = answerSo(w, "HidePaths", a, carriedOut, -1, kMasking);
                const int rc = w.run(kxso_unmapSnaps, "unmap");
                EXPECT_GE(w.sim().faultHits(fault), 1u);
                EXPECT_EQ(rc, carriedOut ? 0 : 1);
                EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), carriedOut ? 14 : 15));
                for (auto id : ids) {
                    const kxhost::DeviceRow row = *w.cat().device(id);
                    const std::string view = field(w.uid(id), 7);
                    EXPECT_EQ(contains(w.mappedVolumes(), view), !carriedOut) << view;
                    EXPECT_EQ(reportsOf(w, id).size(), carriedOut ? 0u : 1u);
                    EXPECT_EQ(row.errorCode, carriedOut ? 0 : 60013) << row.errorText;
                    if (!carriedOut) {
                        EXPECT_NE(row.errorText.find(view), std::string::npos) << row.errorText;
                    }
                }
            }
        }
    }
}

// A HidePaths answered 4096 is followed to its end, and the read after the hide decides. A job that
// completes: the copy is unmapped (14), never 15 with 4096 "Background Job started". A job that ends
// failed (terminated, killed, exception) may still have hidden the copy: carried out, the read shows it
// mapped to no port of this host (14, no error, its view detached); not carried out, it is still mapped
// here (15), and the device's error is the job's, saying how it ended.
TEST(OpsUnread, HideAnsweredWithAJobIsFollowedToItsEnd) {
    const struct {
        std::uint16_t end;
        bool carriedOut;
    } cases[] = {{7, true}, {8, true}, {9, true}, {10, true}, {8, false}, {9, false}, {10, false}};
    for (const Mode& m : kModes) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(m.what) + ", job ends in state " + std::to_string(c.end) +
                         (c.carriedOut ? ", carried out" : ", not carried out"));
            OpsWorld w;
            auto ids = modeJob(w, m);
            ASSERT_TRUE(w.mapped());
            const std::string viewClass = m.group ? "NETAPP_ConsistencyGroupPiTView" : "NETAPP_PiTView";
            const std::size_t views = w.count(viewClass);
            kxsim::JobScript job;
            job.finalState = c.end;
            w.answerWithJob("HidePaths", job, c.carriedOut, -1, kMasking);
            w.sim().clearRequests();
            EXPECT_EQ(w.run(kxso_unmapSnaps, "unmap"), c.carriedOut ? 0 : 1);
            EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), c.carriedOut ? 14 : 15));
            EXPECT_GE(requestsOf(w, "GetInstance"), ids.size());
            EXPECT_EQ(w.count(viewClass), c.carriedOut ? 0u : views);
            for (auto id : ids) {
                EXPECT_EQ(contains(w.mappedVolumes(), field(w.uid(id), 7)), !c.carriedOut);
                const std::vector<opstest::Report> reports = reportsOf(w, id);
                ASSERT_EQ(reports.size(), c.carriedOut ? 0u : 1u);
                if (!c.carriedOut) {
                    EXPECT_NE(reports[0].second.find("its job ended in state " + std::to_string(c.end)),
                              std::string::npos)
                        << reports[0].second;
                }
            }
        }
    }
}

// A PiT deletion (both modes) or a view detach whose outcome is unread (its job no longer found, 4096
// naming no job, its answer lost, a refused login) is settled by a removal read: gone, the copy is
// deleted (20, no error); still there, the copy stays (21, its record, 60541, a line naming it and
// saying a read does not show it gone). The read's verdict is the report also after a refused login on
// a lookup the call got past (the deletion's read of when the PiT was taken; the group deletion's list
// of volumes), whose error is held for the device before it.
TEST(OpsUnread, RemovalWhoseOutcomeIsUnreadIsSettledByTheRemovalRead) {
    struct Lookup {
        const char* operation;
        const char* className;
        const char* paramName;
        const char* paramText;
    };
    const Lookup pitTime = {"EnumerateInstances", "NETAPP_PiT", "", ""};
    const Lookup volumes = {"EnumerateInstances", "CIM_StorageVolume", "", ""};
    struct Removal {
        const char* what;
        const Mode* mode;
        const char* method;
        bool mapped;
        const Lookup* loginBefore;  // a lookup the call gets past that refuses the login first
        const char* verdict;        // what the first device's error says besides
    } removals[] = {
        {"PiT deletion", &kModes[0], "ModifySettingsDefineState", false, nullptr, "is not counted as deleted"},
        {"group PiT deletion", &kModes[1], "ModifySettingsDefineState", false, nullptr, "is not counted as deleted"},
        {"group PiT deletion after a refused login on the volumes' list", &kModes[1], "ModifySettingsDefineState", false,
         &volumes, "is not counted as deleted"},
        {"view detach", &kModes[0], "ModifyReplicaSynchronization", true, nullptr, ""},
        {"view detach after a refused login on the PiT time's read", &kModes[0], "ModifyReplicaSynchronization", true,
         &pitTime, ""}};
    for (const Removal& rm : removals) {
        for (Answer a : {Answer::JobVanishes, Answer::NoJob, Answer::Lost, Answer::Login}) {
            for (bool carriedOut : {true, false}) {
                if (a == Answer::Login && carriedOut) continue;
                SCOPED_TRACE(std::string(rm.what) + ", " + nameOf(a) + (carriedOut ? ", carried out" : ", not carried out"));
                OpsWorld w;
                auto ids = modeJob(w, *rm.mode);
                ASSERT_TRUE(rm.mapped ? w.mapped() : w.snapped());
                const std::string uid = w.uid(ids[0]);
                // Not carried out: neither is the group's second device's deletion.
                const std::size_t fault = answerSo(w, rm.method, a, carriedOut, carriedOut ? 1 : -1, kReplication);
                std::size_t login = SIZE_MAX;
                if (rm.loginBefore != nullptr) {
                    kxsim::Fault f;
                    f.kind = kxsim::FaultKind::HttpStatus;
                    f.httpStatus = 401;
                    f.operation = rm.loginBefore->operation;
                    f.className = rm.loginBefore->className;
                    f.paramName = rm.loginBefore->paramName;
                    f.paramText = rm.loginBefore->paramText;
                    login = w.sim().inject(f);
                }
                const int rc = w.run(kxso_deleteSnaps, "delete");
                EXPECT_GE(w.sim().faultHits(fault), 1u);
                if (rm.loginBefore != nullptr) {
                    EXPECT_EQ(w.sim().faultHits(login), 1u);
                }
                const std::string views = rm.mode->group ? "NETAPP_ConsistencyGroupPiTView" : "NETAPP_PiTView";
                if (carriedOut) {
                    EXPECT_EQ(rc, 0);
                    EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 20));
                    EXPECT_EQ(w.count(rm.mode->pitClass), 0u);
                    EXPECT_EQ(w.count(views), 0u);
                    for (auto id : ids) EXPECT_EQ(w.cat().device(id)->errorCode, 0) << w.cat().device(id)->errorText;
                    continue;
                }
                EXPECT_EQ(rc, 1);
                EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 21));
                EXPECT_EQ(w.count(rm.mode->pitClass), 1u);
                EXPECT_EQ(w.count(views), rm.mapped ? 1u : 0u);
                const std::string object = rm.mapped ? field(uid, 8) : field(uid, 9);
                for (auto id : ids) {
                    const kxhost::DeviceRow dev = *w.cat().device(id);
                    EXPECT_EQ(dev.errorCode, 60541) << dev.errorText;
                    EXPECT_EQ(reportsOf(w, id).size(), 1u);
                }
                EXPECT_EQ(w.logCountWith(ids[0], {object, "a read does not show"}, 2), 1u);
                const kxhost::DeviceRow first = *w.cat().device(ids[0]);
                EXPECT_NE(first.errorText.find("a read does not show"), std::string::npos) << first.errorText;
                EXPECT_NE(first.errorText.find(rm.verdict), std::string::npos) << first.errorText;
            }
        }
    }
}

// The snap takes back the PiT whose identifier the host refuses to store; its deletion's outcome is
// unread (its answer lost, 4096 naming no job), or the deletion is never sent (a lookup of it refuses the
// login). The removal read's verdict is the device's report: the PiT gone, "The copy was taken and taken
// back; nothing is recorded" (60541); the PiT left, 60558 naming it, never the lost answer's "Connection
// closed" nor the refused login's text.
TEST(OpsUnread, TakeBackWhoseOutcomeIsUnreadReportsTheRemovalRead) {
    for (Answer a : {Answer::Lost, Answer::NoJob, Answer::Login}) {
        for (bool carriedOut : {true, false}) {
            if (a == Answer::Login && carriedOut) continue;
            SCOPED_TRACE(std::string(nameOf(a)) + (carriedOut ? ", carried out" : ", not carried out"));
            OpsWorld w;
            auto ids = w.addSources({w.volumes()[1]});
            ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
            std::size_t fault = SIZE_MAX;
            if (a == Answer::Login) {
                // The deletion's lookup of the PiT's settings state.
                kxsim::Fault f;
                f.kind = kxsim::FaultKind::HttpStatus;
                f.httpStatus = 401;
                f.operation = "ReferenceNames";
                f.className = "NETAPP_PiT";
                fault = w.sim().inject(f);
            } else {
                fault = answerSo(w, "ModifySettingsDefineState", a, carriedOut, 1, kReplication);
            }
            OpsWorld::Refusals refuse;
            refuse.refuseMetadataIds = {1};
            EXPECT_EQ(w.runWith(kxso_snapDevices, refuse), 1);
            EXPECT_EQ(w.sim().faultHits(fault), 1u);
            EXPECT_EQ(w.statuses(), std::vector<int>{6});
            const std::vector<std::string> pits = w.names("NETAPP_PiT", "InstanceID");
            EXPECT_EQ(pits.size(), carriedOut ? 0u : 1u);
            const kxhost::DeviceRow dev = *w.cat().device(ids[0]);
            EXPECT_EQ(reportsOf(w, ids[0]).size(), 1u);
            EXPECT_EQ(dev.errorText.find("Connection closed"), std::string::npos) << dev.errorText;
            EXPECT_EQ(dev.errorText.find("401"), std::string::npos) << dev.errorText;
            if (carriedOut) {
                EXPECT_EQ(dev.errorCode, 60541) << dev.errorText;
                EXPECT_NE(dev.errorText.find("The copy was taken and taken back; nothing is recorded"),
                          std::string::npos)
                    << dev.errorText;
                continue;
            }
            ASSERT_EQ(pits.size(), 1u);
            EXPECT_EQ(dev.errorCode, 60558) << dev.errorText;
            EXPECT_NE(dev.errorText.find(pits[0]), std::string::npos) << dev.errorText;
        }
    }
}

// AddMembers of that volume is answered 4096 with a job of this script; carriedOut: the volume is added
// first. Other volumes' AddMembers go as before.
void joinAnsweredWithJob(OpsWorld& w, const std::string& volume, const kxsim::JobScript& script, bool carriedOut) {
    w.sim().withRepository([&](kxsim::Repository& r) {
        const kxsim::MethodHandler own = *r.findMethodHandler(w.nameSpace(), kReplication, "AddMembers");
        r.setMethodHandler(kReplication, "AddMembers",
                           [own, volume, script, carriedOut](kxsim::Repository& repo, const kxsim::MethodCall& call) {
                               const kxcim::CIMParamValue* members = call.param("Members");
                               if (members == nullptr ||
                                   members->getValue().toString().str().find(volume) == std::string::npos)
                                   return own(repo, call);
                               if (carriedOut) {
                                   kxsim::MethodResult done = own(repo, call);
                                   kxcim::Uint32 rc = 0;
                                   done.returnValue.get(rc);
                                   if (rc != 0) return done;
                               }
                               kxsim::MethodResult started;
                               started.returnValue = kxcim::CIMValue(kxcim::Uint32(4096));
                               started.out.emplace_back(
                                   kxcim::String("Job"),
                                   kxcim::CIMValue(repo.startJob(call.nameSpace, "NETAPP_ConcreteJob", script)));
                               return started;
                           });
    });
}

// Group preparation joins a group another job of the same identity prepared on two other volumes: the
// batch adopts it by its name and adds its own sources. One source's AddMembers has an unread outcome
// (its answer lost or its login refused, its job no longer found or still running, 4096 naming no job),
// carried out or not: a read of the group's members settles it. Shown a member, the source counts as
// added: the batch goes on (the second source's join done, it is prepared), or, when the other
// source's join is refused, the source is taken back out of the group like any other this call added.
// Not shown a member, it was not added: that device fails and nothing of it is taken back. The group is
// never removed and ends with only the other job's volumes unless the batch is prepared.
TEST(OpsUnread, UnreadJoinIsSettledByTheGroupsMembers) {
    struct Row {
        Answer a;
        bool carriedOut;
    };
    const Row rows[] = {{Answer::NoJob, true},       {Answer::NoJob, false},  {Answer::JobVanishes, true},
                        {Answer::JobVanishes, false}, {Answer::JobRuns, true}, {Answer::JobRuns, false},
                        {Answer::Lost, true},         {Answer::Lost, false},   {Answer::Login, false}};
    for (bool firstUnread : {true, false}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(firstUnread ? "first" : "second") + " source's join " + nameOf(row.a) +
                         (row.carriedOut ? ", carried out" : ", not carried out"));
            OpsWorld w;
            w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
            const std::vector<std::string> sources = {w.volumes()[1], w.volumes()[2]};
            const std::vector<std::string> others = {w.volumes()[3], w.volumes()[4]};
            w.addSources(sources);
            w.addSources(others, "other");
            ASSERT_EQ(w.run(kxso_prepareDevices, "prepare", "other"), 0);
            ASSERT_EQ(w.count("NETAPP_ConsistencyGroup"), 1u);
            const std::string name = w.names("NETAPP_ConsistencyGroup")[0];
            const std::string& unread = sources[firstUnread ? 0 : 1];
            if (row.a == Answer::JobVanishes || row.a == Answer::JobRuns) {
                kxsim::JobScript job;
                if (row.a == Answer::JobVanishes) job.end = kxsim::JobEnd::VanishInsteadOfFinal;
                if (row.a == Answer::JobRuns) job.neverEnds = true;
                joinAnsweredWithJob(w, unread, job, row.carriedOut);
            } else {
                kxsim::Fault f = opstest::refusedAddMembers(unread);
                if (row.a == Answer::NoJob) {
                    f.returnValue = kxcim::CIMValue(kxcim::Uint32(4096));
                    f.carriedOut = row.carriedOut;
                } else if (row.a == Answer::Lost) {
                    f.kind = row.carriedOut ? kxsim::FaultKind::ResetMidResponse : kxsim::FaultKind::Reset;
                } else {
                    f.kind = kxsim::FaultKind::HttpStatus;
                    f.httpStatus = 401;
                }
                w.sim().inject(f);
            }
            if (firstUnread) w.sim().inject(opstest::refusedAddMembers(sources[1]));
            w.sim().clearRequests();
            const int rc = w.run(kxso_prepareDevices, "prepare");
            EXPECT_EQ(requestsOf(w, "DeleteGroup"), 0u);
            const bool prepared = !firstUnread && row.carriedOut;
            if (prepared) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(w.statuses(), (std::vector<int>{1, 1}));
                EXPECT_EQ(membersOf(w, name), (std::vector<std::string>{others[0], others[1], sources[0], sources[1]}));
                EXPECT_EQ(requestsOf(w, "RemoveMembers"), 0u);
                continue;
            }
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(w.statuses(), (std::vector<int>{2, 2}));
            EXPECT_EQ(membersOf(w, name), others);
            // Only a source shown added is asked back out of the group.
            const bool takenBack = firstUnread ? row.carriedOut : true;
            EXPECT_EQ(requestsOf(w, "RemoveMembers"), takenBack ? 1u : 0u);
            EXPECT_EQ(requestsOf(w, "RemoveMembers", "Members", sources[0]), takenBack ? 1u : 0u);
        }
    }
}

// Preparation's creations (CreatePiTGroup in PiT-group mode, CreateGroup in group mode) and the snap's
// (CreateSynchronizationAspect) whose outcome is unread (its job no longer found or still running, 4096
// naming no job, its answer lost), carried out or not, are never counted done: they are settled as
// after a lost answer. A preparation's group is looked for by its own name (or label) and adopted when
// found, so the devices are prepared; when none is found they fail, nothing of a group left, and the
// look's verdict says the group is not made. A PiT is counted taken only when named by a completed
// creation, also when the creation's job names the PiT it made (the answer's settings state and the
// job's affected elements) but its end is unread: the devices fail, no copy is recorded, and no PiT
// stays on the array unless one is named to the host (60558).
TEST(OpsUnread, UnreadCreationIsSettledByTheLook) {
    // How the creating request is answered; answers the fault whose hits to count (SIZE_MAX: none).
    struct Creation {
        std::string what;
        bool carriedOut;
        std::function<std::size_t(OpsWorld&, const char* method)> answer;
        // The plain answers' kind (the rows whose job names the PiT have none).
        std::optional<Answer> kind;
    };
    for (const Mode& m : kModes) {
        for (bool snap : {false, true}) {
            const char* method = snap ? "CreateSynchronizationAspect" : m.group ? "CreateGroup" : "CreatePiTGroup";
            const char* container = m.group ? "NETAPP_ConsistencyGroup" : "NETAPP_PiTGroup";
            std::vector<Creation> creations;
            for (Answer a : {Answer::JobVanishes, Answer::JobRuns, Answer::NoJob, Answer::Lost})
                for (bool carriedOut : {true, false})
                    creations.push_back({std::string(nameOf(a)) + (carriedOut ? ", carried out" : ", not carried out"),
                                         carriedOut, [a, carriedOut](OpsWorld& w, const char* method) {
                                             return answerSo(w, method, a, carriedOut, 1, kReplication);
                                         }, a});
            // The PiT creation's job names the PiT it made; its end is unread.
            auto namedByJob = [](Answer a) {
                return [a](OpsWorld& w, const char*) {
                    w.sim().withRepository([&](kxsim::Repository& r) {
                        kxsim::aspects::AspectOptions o;
                        o.createJob = kxsim::JobScript();
                        if (a == Answer::JobVanishes) o.createJob->end = kxsim::JobEnd::VanishInsteadOfFinal;
                        if (a == Answer::JobRuns) o.createJob->neverEnds = true;
                        kxsim::aspects::installAspectMethods(r, o);
                    });
                    return SIZE_MAX;
                };
            };
            if (snap)
                for (Answer a : {Answer::JobVanishes, Answer::JobRuns})
                    creations.push_back({std::string("its job names the PiT, ") + nameOf(a), true, namedByJob(a), {}});
            for (const Creation& c : creations) {
                SCOPED_TRACE(std::string(m.what) + ", " + method + ", " + c.what);
                OpsWorld w;
                auto ids = modeJob(w, m);
                if (snap) {
                    ASSERT_EQ(w.run(kxso_prepareDevices, "prepare"), 0);
                }
                const std::size_t fault = c.answer(w, method);
                const int rc = w.run(snap ? kxso_snapDevices : kxso_prepareDevices, snap ? "snap" : "prepare");
                if (fault != SIZE_MAX) {
                    EXPECT_EQ(w.sim().faultHits(fault), 1u);
                }
                if (!snap) {
                    EXPECT_EQ(rc, c.carriedOut ? 0 : 1);
                    EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), c.carriedOut ? 1 : 2));
                    EXPECT_EQ(w.count(container), c.carriedOut ? 1u : 0u);
                    if (c.carriedOut) continue;
                    // The look's verdict: the group is not made (never one that may be left, nor the
                    // lost answer's own words).
                    for (auto id : ids) {
                        const std::vector<opstest::Report> reports = reportsOf(w, id);
                        ASSERT_EQ(reports.size(), 1u);
                        EXPECT_NE(reports[0].second.find("is not made"), std::string::npos) << reports[0].second;
                    }
                    continue;
                }
                EXPECT_EQ(rc, 1);
                EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 6));
                EXPECT_TRUE(w.cat().recordedCopies().empty());
                if (w.count(m.pitClass) == 0) {
                    // Nothing there: a job no longer found made nothing, and the device says its creation
                    // could not be followed; a job that may still run may yet make a PiT, which is named.
                    if (!c.kind || (*c.kind != Answer::JobVanishes && *c.kind != Answer::JobRuns &&
                                    *c.kind != Answer::NoJob))
                        continue;
                    const std::vector<opstest::Report> reports = reportsOf(w, ids[0]);
                    ASSERT_EQ(reports.size(), 1u);
                    if (*c.kind != Answer::JobVanishes) {
                        EXPECT_EQ(reports[0].first, 60558) << reports[0].second;
                        continue;
                    }
                    EXPECT_EQ(reports[0].first, 60541) << reports[0].second;
                    EXPECT_NE(reports[0].second.find("could not be followed"), std::string::npos) << reports[0].second;
                    EXPECT_NE(reports[0].second.find("no PiT is counted taken"), std::string::npos)
                        << reports[0].second;
                    continue;
                }
                // A PiT left on the array is named to the host.
                const std::vector<opstest::Report> reports = reportsOf(w, ids[0]);
                ASSERT_EQ(reports.size(), 1u);
                EXPECT_EQ(reports[0].first, 60558) << reports[0].second;
            }
        }
    }
}

// A restore answered 4096 naming no job is not known to be done, whether the array rolled the volume
// back or not: 23 with 60541 "may or may not be rolled back ... revert again". Both modes; in group mode
// also after a refused login on a lookup of the restore the call got past (the volumes' list).
TEST(OpsUnread, RestoreAnsweredWithNoJobMayOrMayNotBeRolledBack) {
    for (const Mode& m : kModes) {
        for (bool loginBefore : {false, true}) {
          for (bool carriedOut : {true, false}) {
            if (loginBefore && !m.group) continue;
            SCOPED_TRACE(std::string(m.what) + (carriedOut ? ", carried out" : ", not carried out") +
                         (loginBefore ? ", 401 on the volumes' list first" : ""));
            OpsWorld w;
            auto ids = modeJob(w, m);
            ASSERT_TRUE(w.snapped());
            const std::size_t fault = answerSo(w, "ModifySettingsDefineState", Answer::NoJob, carriedOut, -1,
                                               kReplication);
            std::size_t login = SIZE_MAX;
            if (loginBefore) {
                kxsim::Fault f;
                f.kind = kxsim::FaultKind::HttpStatus;
                f.httpStatus = 401;
                f.operation = "EnumerateInstances";
                f.className = "CIM_StorageVolume";
                login = w.sim().inject(f);
            }
            EXPECT_EQ(w.run(kxso_revertSnaps, "revert"), 1);
            EXPECT_GE(w.sim().faultHits(fault), 1u);
            if (loginBefore) {
                EXPECT_EQ(w.sim().faultHits(login), 1u);
            }
            EXPECT_EQ(w.statuses(), std::vector<int>(ids.size(), 23));
            for (auto id : ids) {
                const kxhost::DeviceRow dev = *w.cat().device(id);
                EXPECT_EQ(dev.errorCode, 60541) << dev.errorText;
                EXPECT_NE(dev.errorText.find("may or may not be rolled back"), std::string::npos) << dev.errorText;
                EXPECT_EQ(reportsOf(w, id).size(), 1u);
            }
          }
        }
    }
}

}  // namespace
