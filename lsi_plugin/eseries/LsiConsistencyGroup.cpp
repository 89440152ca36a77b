// E-Series consistency groups: finding, creating, filling and deleting the group of a batch.
#include "include/KxToleratedStep.h"
#include "include/LSISnapshot.h"
#include "lsi_plugin/eseries/LsiEseriesSupport.h"
#include "lsi_plugin/eseries/LsiGroupName.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <map>
#include <utility>

using namespace Pegasus;
using namespace lsi_eseries;
using KX_SMIS_SNAP::KxOpFrame;

namespace {

const char* const kGroupClass = "CIM_ReplicationGroup";
const char* const kServiceClass = "SNIA_ReplicationService";

// One traced in-parameter of a group method.
struct TracedParam {
    const char* name;
    std::string text;
};

// Invokes a group method on the replication service and follows a started job to its end: 0 when its
// outcome (LastOutcome) is done, the provider's value when it refused, 1 for a job that ended in another
// state or whose outcome is unread (its job no longer found, not read or still running, or 4096 naming no
// job): the caller decides on the outcome. outParams receives the out-parameters; job the job's path
// when one was started.
int InvokeGroupMethod(LSISnapshot& s, const char* tag, const char* method, const CIMObjectPath& service,
                      const Array<CIMParamValue>& in, const std::vector<TracedParam>& traced,
                      Array<CIMParamValue>& out, CIMObjectPath& job) {
    s.DEBUG_TRACE_NORMAL(tag, "%s method Parameters", method);
    for (const TracedParam& p : traced) s.DEBUG_TRACE_NORMAL(tag, "%s\t- %s", p.name, p.text.c_str());
    s.DEBUG_TRACE_NORMAL(tag, "%s\t- %s", "ServiceAccessPoint", "");
    const Uint32 retVal =
        s.SendMethod(s.m_Conn, CIMNamespaceName(s.m_Conn.m_Cimom.GetNameSpace()), service, method, in, out);
    if (retVal == static_cast<Uint32>(SMIS_RET_JOB_STARTED)) {
        s.DEBUG_TRACE_NORMAL(tag, "%s: Job started", method);
        s.PrintParamSet(out, false);
        job = s.GetJobHandle(out);
        (void)s.FollowMethodJob(s.m_Conn, tag, 60, 10);
        return s.LastOutcome().done() ? 0 : 1;
    }
    if (retVal == 0) {
        s.DEBUG_TRACE(tag, "%s method Return Value = %u (0x%x)", method, 0u, 0u);
        s.PrintParamSet(out, false);
        return 0;
    }
    s.DEBUG_TRACE(tag, "%s: Method failed, retVal = %u (0x%x)", method, retVal, retVal);
    s.PrintParamSet(out, true);
    return static_cast<int>(retVal);
}

// F1: the three members the group-changing operations need.
bool GroupMembersGiven(const LSISnapshot& s, const char* tag) {
    if (!s.m_SystemName.empty() && !s.m_SourceDev.empty() && !s.m_ConsistencyGroupName.empty()) return true;
    s.DEBUG_TRACE(tag, "%s", "Invalid Parameters");
    s.DEBUG_TRACE(tag, "SystemName = %s, SourceDev = %s, Consistency Group Name = %s", s.m_SystemName.c_str(),
                  s.m_SourceDev.c_str(), s.m_ConsistencyGroupName.c_str());
    return false;
}

// F4: the system's replication service.
bool FindService(LSISnapshot& s, const char* tag, CIMObjectPath& service) {
    if (s.ValidateSystemName(s.m_Conn, s.m_SystemName, kServiceClass, service)) return true;
    s.DEBUG_TRACE(tag, "Class %s for system %s not found", kServiceClass, s.m_SystemName.c_str());
    return false;
}

CIMValue RefArray(const CIMObjectPath& one) {
    Array<CIMObjectPath> refs;
    refs.append(one);
    return CIMValue(refs);
}

// A group method the provider refused (or whose job failed): its answer is the device's error.
void RecordRefusal(LSISnapshot& s, const char* tag, const char* method, int answer) {
    s.setAnswerError(answer, std::string(tag) + ": " + method + " failed, retVal = " + std::to_string(answer));
}

KxOpFrame GroupFrame(const char* tag) { return KxOpFrame(tag).Unit("LsiSnapshot").RecordException(false); }

// "DeleteGroup" of one group, with RemoveElements true; settled as InvokeGroupMethod settles it.
int InvokeDeleteGroup(LSISnapshot& s, const char* tag, const CIMObjectPath& service, const CIMObjectPath& group) {
    Array<CIMParamValue> in;
    in.append(Typed("ReplicationGroup", CIMValue(group)));
    in.append(Typed("RemoveElements", CIMValue(true)));
    Array<CIMParamValue> out;
    CIMObjectPath job;
    return InvokeGroupMethod(s, tag, "DeleteGroup", service, in,
                             {{"ReplicationGroup", s.GetObjectPathString(group)}, {"RemoveElements", "true"}}, out,
                             job);
}

// A group is this array's when its SystemName key (else, without one, its id) holds the system name.
bool OnThisArray(const LSISnapshot& s, const CIMObjectPath& group) {
    std::string system = s.GetPropByObjPath(group, "SystemName");
    if (system.empty()) system = s.GetPropByObjPath(group, "InstanceID");
    return system.find(s.m_SystemName) != std::string::npos;
}

// How the groups are read: as a lookup (a group not found may be made), or for a removal, where every
// failure raises, an authentication failure included, and nothing is taken for "no such group".
enum class GroupRead { Lookup, Removal };

// Every group of the provider with its ElementName, in one request. In the lookup form every error
// raises or, for an authentication failure, marks the connection (which the creation guard checks).
Array<CIMInstance> GroupsWithNames(LSISnapshot& s, GroupRead read) {
    Array<CIMName> wanted;
    wanted.append(CIMName("ElementName"));
    const CIMPropertyList names(wanted);
    return read == GroupRead::Removal ? s.m_Conn.GetInstancesForRemoval(kGroupClass, names)
                                      : s.m_Conn.GetInstances(kGroupClass, names);
}

// The group of the object's name on its array, picked as FindConsistencyGroup picks it, read for its
// removal: an empty path only when the groups were read and none is of that name. A failed read raises.
CIMObjectPath FindGroupForRemoval(LSISnapshot& s, const char* tag) {
    try {
        return s.GetObjPathByPropNameForRemoval(s.m_Conn, s.m_SystemName, kGroupClass, "ElementName",
                                                String(s.m_ConsistencyGroupName), true);
    } catch (const Exception& e) {
        s.DEBUG_TRACE(tag, "Consistency Group [%s] is not removed: the list of groups could not be read: %s",
                      s.m_ConsistencyGroupName.c_str(), e.getMessage().c_str());
        throw;
    }
}

// "RemoveMembers" of one member, with DeleteOnEmptyElement false (the group stays, also empty);
// settled as InvokeGroupMethod settles it.
int InvokeRemoveMembers(LSISnapshot& s, const char* tag, const CIMObjectPath& service, const CIMObjectPath& group,
                        const CIMObjectPath& member, CIMObjectPath& job) {
    Array<CIMParamValue> in;
    in.append(Typed("ReplicationGroup", CIMValue(group)));
    in.append(Typed("Members", RefArray(member)));
    in.append(Typed("DeleteOnEmptyElement", CIMValue(false)));
    Array<CIMParamValue> out;
    return InvokeGroupMethod(s, tag, "RemoveMembers", service, in,
                             {{"ReplicationGroup", s.GetObjectPathString(group)},
                              {"Members", s.m_SourceDev},
                              {"DeleteOnEmptyElement", "false"}},
                             out, job);
}

// Names at error level a group that was to be removed and stays on the array.
void NameGroupLeft(const LSISnapshot& s, const char* tag, const std::string& name, const CIMObjectPath& group) {
    s.DEBUG_TRACE(tag, "%s", GroupLeftText(name, s.GetObjectPathString(group)).c_str());
}

// One read of a group whose answer decides the group's removal (its members, consistency-group PiTs
// or views). Every failure raises: nothing is taken for "none there". The caller names the group.
Array<CIMObjectPath> ReadGroupForRemoval(LSISnapshot& s, const char* tag, const std::string& name,
                                         const CIMObjectPath& group, const char* what, const String& assocClass,
                                         const String& resultClass) {
    try {
        return s.m_Conn.GetAssociatorNamesForRemoval(group, assocClass, resultClass);
    } catch (const Exception& e) {
        s.DEBUG_TRACE(tag, "Consistency Group [%s] is not removed: its %s could not be read: %s", name.c_str(), what,
                      e.getMessage().c_str());
        throw;
    }
}

// The members of a group for the batch's group lookup, read as for a removal so that a match rests on
// an answer; answered is false when there was none. A group that cannot be read counts as holding
// nothing, as the lookup has always taken it: a group or class not found, or a refused login (which
// the read reports). Any other failure raises.
Array<CIMObjectPath> LookupMembers(LSISnapshot& s, const CIMObjectPath& group, bool& answered) {
    answered = false;
    // The read marks the connection when it reports a refused login: watched from a clear mark, which
    // is put back as it was, or set.
    const bool marked = s.m_Conn.m_ErrorReported;
    s.m_Conn.m_ErrorReported = false;
    Array<CIMObjectPath> members;
    std::exception_ptr failure;
    try {
        members = s.m_Conn.GetAssociatorNamesForRemoval(group, "CIM_MemberOfCollection", "CIM_StorageVolume");
        answered = true;
    } catch (const CIMException& e) {
        if (e.getCode() != CIM_ERR_NOT_FOUND && e.getCode() != CIM_ERR_INVALID_CLASS) failure = std::current_exception();
    } catch (...) {
        if (!s.m_Conn.m_ErrorReported) failure = std::current_exception();
    }
    s.m_Conn.m_ErrorReported = marked || s.m_Conn.m_ErrorReported;
    if (failure) std::rethrow_exception(failure);
    return members;
}

// ---- CreateConsistencyGroup's steps ----

// An existing group of the wanted name on this array is adopted (its path into m_PiTName). Only a
// group whose name equals the wanted one is adopted, never one that merely contains it.
bool AdoptExistingGroup(LSISnapshot& s, const char* tag) {
    const CIMObjectPath existing = s.FindConsistencyGroup();
    if (!HasClass(existing)) return false;
    s.DEBUG_TRACE(tag, "Consistency Group [%s] already exist. Deferring creation of new one",
                  s.m_ConsistencyGroupName.c_str());
    s.m_PiTName = s.GetObjectPathString(existing);
    return true;
}

// After an answer that named nothing or was lost: the group of this batch's own name on this array,
// if the provider holds one, when it is as this call's "CreateGroup" makes it: without members (the
// lookup before the creation found none of the name). One that holds volumes was made by someone else
// (another batch of the same name): the name is taken, the call made none, and foreign says why; it is
// never adopted. The members are read for that decision: a failure raises (no look).
bool LookForOwnGroup(LSISnapshot& s, KX_SMIS_SNAP::KxCreatedObjects::Listing& found, std::string& foreign) {
    foreign.clear();
    const Array<CIMInstance> all = GroupsWithNames(s, GroupRead::Lookup);
    for (Uint32 i = 0; i < all.size(); ++i) {
        std::string text;
        if (!StringProp(all[i], "ElementName", text) ||
            !String::equalNoCase(String(text), String(s.m_ConsistencyGroupName)))
            continue;
        CIMObjectPath group = all[i].getPath();
        if (!OnThisArray(s, group)) continue;
        group.setNameSpace(CIMNamespaceName(s.m_Conn.m_Cimom.GetNameSpace()));
        const std::string path = s.GetObjectPathString(group);
        const Array<CIMObjectPath> members =
            s.m_Conn.GetAssociatorNamesForRemoval(group, "CIM_MemberOfCollection", "CIM_StorageVolume");
        if (members.size() > 0) {
            foreign = "[" + path + "] holds [" + std::to_string(members.size()) + "] volume(s), the first listed [" +
                      s.GetPropByObjPath(members[0], "DeviceID") + "]";
            break;
        }
        found[s.m_ConsistencyGroupName] = path;
        break;
    }
    return true;
}

// What a "CreateGroup" may leave, for the creation guard. A group the call made whose answer was
// lost, or named nothing, is found by the batch's own name and adopted, never left behind for a
// second one; one of that name that is not as the call makes it is someone else's (foreign says why).
// Only a group that a failed job names is removed again; a group of that name found otherwise may be
// another batch's and is left.
KX_SMIS_SNAP::KxCreatedObjects GroupCreation(LSISnapshot& s, const char* tag, const CIMObjectPath& service,
                                             std::string& foreign) {
    KX_SMIS_SNAP::KxCreatedObjects groups;
    groups.what = "consistency group";
    groups.where = [&s] { return "named [" + s.m_ConsistencyGroupName + "]"; };
    groups.look = [&s, &foreign](KX_SMIS_SNAP::KxCreatedObjects::Listing& found) {
        return LookForOwnGroup(s, found, foreign);
    };
    groups.adopt = [&s](const std::string&, const std::string& path) {
        s.m_PiTName = path;
        return !s.m_PiTName.empty();
    };
    // The take-back is a removal: whatever its removal answered, it counts only once a read shows the
    // group gone.
    groups.takeBack = [&s, tag, service](const std::string&, const std::string& path) {
        s.ForgetOutcome();
        try {
            (void)InvokeDeleteGroup(s, tag, service, CIMObjectPath(String(path)));
        } catch (const Exception&) {
            if (!s.LastOutcome().answerUnread()) throw;
        }
        if (!s.ReconnectAfterLostAnswer(s.m_Conn)) return false;
        return !s.ListsInstanceForRemoval(s.m_Conn, CIMObjectPath(String(path)));
    };
    return groups;
}

// The group a "CreateGroup" answer names: its "ReplicationGroup" out-parameter, else the job's
// affected element; "" when neither names one.
std::string GroupNamedBy(LSISnapshot& s, const Array<CIMParamValue>& out, const CIMObjectPath& job) {
    CIMObjectPath group;
    if (RefOut(out, "ReplicationGroup", group)) return CIMObjectPath(group.toString()).toString().str();
    if (!HasClass(job)) return std::string();
    const Array<CIMObjectPath> affected = s.m_Conn.GetAssociatorNames(job, "CIM_AffectedJobElement", kGroupClass, "", "");
    return affected.size() > 0 ? s.GetObjectPathString(affected[0]) : std::string();
}

// A started job that failed or could not be followed to its end: what it names, if it can be read,
// is the only group the guard may take back.
void NoteFailedJob(LSISnapshot& s, const char* tag, const Array<CIMParamValue>& out, const CIMObjectPath& job,
                   KX_SMIS_SNAP::KxCreation& creation) {
    creation.answer = KX_SMIS_SNAP::KxCreation::JobFailed;
    try {
        const std::string path = GroupNamedBy(s, out, job);
        if (!path.empty()) creation.named[s.m_ConsistencyGroupName] = path;
    } catch (const Exception& e) {
        s.DEBUG_TRACE(tag, "CreateGroup: the group its job made could not be read: %s", e.getMessage().c_str());
    }
}

// Sends "CreateGroup" and tells creation what its answer says. Answers 0 (made and named,
// its path in m_PiTName unless one was held already), 1 (a failed job, or an unread outcome: creation
// then reads as a lost answer), the provider's value, or SMIS_ERR_INTERNAL (made but named nothing).
int SendCreateGroup(LSISnapshot& s, const char* tag, const CIMObjectPath& service, KX_SMIS_SNAP::KxCreation& creation) {
    Array<CIMParamValue> in;
    in.append(Typed("GroupName", CIMValue(String(s.m_ConsistencyGroupName))));
    in.append(Typed("Members", s.MakeCimNullVal(CIMTYPE_REFERENCE, true)));
    in.append(Typed("Persistent", s.MakeCimNullVal(CIMTYPE_BOOLEAN, false)));
    in.append(Typed("DeleteOnEmptyElement", s.MakeCimNullVal(CIMTYPE_BOOLEAN, false)));
    in.append(Typed("DeleteOnUnassociated", s.MakeCimNullVal(CIMTYPE_BOOLEAN, false)));
    const std::vector<TracedParam> traced = {{"GroupName", s.m_ConsistencyGroupName},
                                             {"Members", ""},
                                             {"Persistent", ""},
                                             {"DeleteOnEmptyElement", ""},
                                             {"DeleteOnUnassociated", ""}};
    Array<CIMParamValue> out;
    CIMObjectPath job;
    creation.answer = KX_SMIS_SNAP::KxCreation::Lost;  // sent; until it answers
    int result = 1;
    try {
        result = InvokeGroupMethod(s, tag, "CreateGroup", service, in, traced, out, job);
    } catch (...) {
        // The job was started and could not be followed to its end.
        if (HasClass(job)) NoteFailedJob(s, tag, out, job, creation);
        throw;
    }
    if (s.LastOutcome().unread()) {
        // Whether it made the group is not known (its job no longer found, not read or still running, or
        // 4096 naming no job): as after a lost answer, the group is looked for by its own name.
        s.DEBUG_TRACE(tag, "CreateGroup of consistency group [%s]: %s", s.m_ConsistencyGroupName.c_str(),
                      s.LastOutcome().unsettledText("CreateGroup").c_str());
        return 1;
    }
    if (result != 0) {
        if (HasClass(job))
            NoteFailedJob(s, tag, out, job, creation);
        else
            creation.answer = KX_SMIS_SNAP::KxCreation::Refused;
        return result;
    }
    creation.answer = KX_SMIS_SNAP::KxCreation::Made;
    if (!s.m_PiTName.empty()) return 0;
    // The group's path is what the PiT of the group is taken of: a creation that does not name the
    // group (in its answer or through its job) has not made a group the batch can use.
    s.m_PiTName = GroupNamedBy(s, out, job);
    s.DEBUG_TRACE(tag, "Replication Group = [%s]", s.m_PiTName.c_str());
    if (!s.m_PiTName.empty()) return 0;
    s.DEBUG_TRACE(tag, "CreateGroup: the provider named no ReplicationGroup for [%s]", s.m_ConsistencyGroupName.c_str());
    creation.answer = KX_SMIS_SNAP::KxCreation::Unnamed;
    return SMIS_ERR_INTERNAL;
}

// ---- the leftover scan's steps ----

// True when a group named for this job holds nothing of a copy (no consistency-group PiT, no view)
// and no volume beyond the batch's sources; members receives its member count. Every read is one for
// a removal: a failure raises.
bool IsEmptyLeftover(LSISnapshot& s, const char* tag, const std::string& name, const CIMObjectPath& group,
                     const std::string& prefix, const std::vector<std::string>& sourceIds, Uint32& members) {
    const Array<CIMObjectPath> volumes =
        ReadGroupForRemoval(s, tag, name, group, "member volumes", "CIM_MemberOfCollection", "CIM_StorageVolume");
    members = volumes.size();
    for (Uint32 m = 0; m < volumes.size(); ++m)
        if (std::find(sourceIds.begin(), sourceIds.end(), s.GetPropByObjPath(volumes[m], "DeviceID")) ==
            sourceIds.end())
            return false;
    if (ReadGroupForRemoval(s, tag, name, group, "Consistency Group PiTs", "CIM_SettingsDefineState",
                            String(prefix + "_ConsistencyGroupPiT"))
            .size() > 0)
        return false;
    return ReadGroupForRemoval(s, tag, name, group, "views", String(prefix + "_CGPiTViewSynchronized"), String())
               .size() == 0;
}

// Removes one leftover group; true when it went. A removal that fails or raises leaves the group:
// it is named either way (and what raised is passed on).
bool RemoveLeftover(LSISnapshot& s, const char* tag, const CIMObjectPath& service, const std::string& name,
                    const CIMObjectPath& group) {
    int answer = 1;
    s.ForgetOutcome();
    try {
        answer = InvokeDeleteGroup(s, tag, service, group);
    } catch (...) {
        NameGroupLeft(s, tag, name, group);
        throw;
    }
    if (s.LastOutcome().settledByRemovalRead()) {
        // Its job's end unread: the group went only when a read shows it gone.
        bool gone = false;
        try {
            gone = !s.ListsInstanceForRemoval(s.m_Conn, group);
        } catch (const Exception&) {
        }
        if (gone) return true;
        NameGroupLeft(s, tag, name, group);
        s.HoldFallbackError(std::string(tag) + ": DeleteGroup of Consistency Group [" + name + "]: " +
                                s.LastOutcome().unsettledText("removal") + ", and a read does not show it gone",
                            false);
        return false;
    }
    if (answer == 0) return true;
    NameGroupLeft(s, tag, name, group);
    // A batch that then stays at the limit fails on this answer.
    s.HoldFallbackError(std::string(tag) + ": DeleteGroup of Consistency Group [" + name + "] answered " +
                            std::to_string(answer),
                        false);
    return false;
}

}  // namespace

int LSISnapshot::CreateConsistencyGroup() {
    GroupOrigin origin = GroupOrigin::Found;
    return CreateConsistencyGroup(origin);
}

int LSISnapshot::CreateConsistencyGroup(GroupOrigin& origin) {
    static const char* const tag = "LSISnapshot::CreateConsistencyGroup";
    origin = GroupOrigin::Found;
    if (!GroupMembersGiven(*this, tag)) return -1;
    return RunFrame(GroupFrame(tag).ConnectFailValue(-1), 1, [&]() -> int {  // a failed connect answers -1
        CIMObjectPath service;
        if (!FindService(*this, tag, service)) return -1;
        if (AdoptExistingGroup(*this, tag)) return 0;
        int code = 1;
        KX_SMIS_SNAP::KxCreation::Answer answer = KX_SMIS_SNAP::KxCreation::NotSent;
        std::string jobEnd;  // how a failed job ended, read before its take-back sends a method of its own
        std::string unread;  // an outcome left unread without a lost answer: what was met
        std::string foreign;  // a group of the name the look found that is not this call's, and why
        const bool stands = GuardCreation(tag, GroupCreation(*this, tag, service, foreign),
                                          [&](KX_SMIS_SNAP::KxCreation& creation) {
            try {
                code = SendCreateGroup(*this, tag, service, creation);
            } catch (...) {
                // Its answer lost (or the login refused): the look after it settles it, as an unread job's.
                answer = creation.answer;
                if (answer == KX_SMIS_SNAP::KxCreation::Lost && LastOutcome().unread())
                    unread = LastOutcome().unsettledText("CreateGroup");
                throw;
            }
            answer = creation.answer;
            if (answer == KX_SMIS_SNAP::KxCreation::JobFailed) jobEnd = LastOutcome().text;
            if (answer == KX_SMIS_SNAP::KxCreation::Lost) unread = LastOutcome().unsettledText("CreateGroup");
        });
        if (stands) {
            // Made and named, or found by its name after an answer that was lost or named nothing.
            origin = answer == KX_SMIS_SNAP::KxCreation::Made ? GroupOrigin::Made : GroupOrigin::MayBeMade;
            return 0;
        }
        if (answer == KX_SMIS_SNAP::KxCreation::Refused) RecordRefusal(*this, tag, "CreateGroup", code);
        // The look after an unread outcome found no group of the batch's name to go on with, or one that
        // is not this call's: its verdict.
        if (!unread.empty())
            RecordVerdict(SMIS_ERR_CONNECTION,
                          std::string(tag) + ": consistency group [" + m_ConsistencyGroupName + "] is not made: " +
                              unread +
                              (foreign.empty() ? ", and a look for a group of its name found none to use"
                                               : ", and the consistency group of that name on the array is not this "
                                                 "copy's: " + foreign));
        // A job that ended failed made nothing this call keeps (what it named was taken back, or named as
        // left): the device says how the creation ended.
        if (answer == KX_SMIS_SNAP::KxCreation::JobFailed && code != 0)
            setErrorMsg(SMIS_ERR_METHOD_FAILED, (std::string(tag) + ": CreateGroup of consistency group [" +
                                                 m_ConsistencyGroupName + "] failed: " + jobEnd)
                                                    .c_str());
        return code;
    });
}

int LSISnapshot::AddMembersToCG() {
    GroupJoin join;
    return AddMembersToCG(join);
}

int LSISnapshot::AddMembersToCG(GroupJoin& join) {
    static const char* const tag = "LSISnapshot::AddMembersToCG";
    static const char* const method = "AddMembers";
    join = GroupJoin();
    if (!GroupMembersGiven(*this, tag)) return -1;
    const int result = RunFrame(GroupFrame(tag).ConnectFailValue(-1), 1, [&]() -> int {  // a failed connect answers -1
        CIMObjectPath service;
        if (!FindService(*this, tag, service)) return SMIS_ERR_NOT_IN_REPOSITORY;
        const CIMObjectPath group = FindConsistencyGroup();
        if (!HasClass(group)) {
            DEBUG_TRACE(tag, "%s", "Consistency Group object path could not be derived.");
            return 5;
        }
        CIMObjectPath member;
        if (!KxParseObjectPath(m_SourceDevPath, member) || m_SourceDevPath.empty()) {
            DEBUG_TRACE_NORMAL(tag, "%s", "Supplied source volume is not a object path, assuming UUID(Name)");
            member = GetObjPathByPropName(m_Conn, m_SystemName, "CIM_StorageVolume", "Name", String(m_SourceDev), false);
        }
        // What the group holds before the join decides it, and is what the join's settling read is held
        // against: a source the group lists after a join whose outcome is unread was added by this call
        // only when this read, one that answered, did not list it. A read that fails sends nothing.
        Array<CIMObjectPath> members;
        {
            KxDecidingReads deciding(m_Conn);
            try {
                members = m_Conn.GetAssociatorNamesForRemoval(group, "CIM_MemberOfCollection", "CIM_StorageVolume");
            } catch (const Exception&) {
                ReportFailedRead(tag, "The members of Consistency Group [" + m_ConsistencyGroupName + "]", deciding);
                return 1;
            }
        }
        for (Uint32 i = 0; i < members.size(); ++i) {
            if (GetPropByObjPath(members[i], "DeviceID") == m_SourceDev) {
                DEBUG_TRACE_NORMAL(tag, "Source Device [%s] is already a member of the Consistency Group [%s].",
                                   m_SourceDev.c_str(), m_ConsistencyGroupName.c_str());
                return 0;
            }
        }
        Array<CIMParamValue> in;
        in.append(Typed("ReplicationGroup", CIMValue(group)));
        in.append(Typed("Members", RefArray(member)));
        Array<CIMParamValue> out;
        CIMObjectPath job;
        join.group = GetObjectPathString(group);
        join.member = GetObjectPathString(member);
        join.outcome = GroupJoin::MayBeAdded;  // sent; until it answers
        ForgetOutcome();
        int answer = 1;
        try {
            answer = InvokeGroupMethod(
                *this, tag, method, service, in,
                {{"ReplicationGroup", GetObjectPathString(group)}, {"Members", GetObjectPathString(member)}}, out, job);
        } catch (const Exception&) {
            // Refused (a CIM error, an HTTP error status) or never sent: nothing was added. An unread
            // outcome (the answer lost, the login refused) is settled below.
            if (!LastOutcome().unread()) join.outcome = GroupJoin::NotAdded;
            throw;
        }
        const KxMethodOutcome& o = LastOutcome();
        if (o.done()) {
            join.outcome = GroupJoin::Added;
            return 0;
        }
        if (o.unread()) return 1;  // settled below
        join.outcome = GroupJoin::NotAdded;
        RecordRefusal(*this, tag, method, answer);
        return answer;
    });
    if (join.outcome != GroupJoin::MayBeAdded || !LastOutcome().unread()) return result;
    return SettleJoin(tag, join);
}

int LSISnapshot::SettleJoin(const char* tag, GroupJoin& join) {
    // Whatever the provider did is read off the group's members: a source it lists was added.
    const std::string unsettled = LastOutcome().unsettledText("AddMembers");
    std::string read;
    const int listed = GroupListsMember(join, read);
    if (listed == 1) {
        join.outcome = GroupJoin::Added;
        DEBUG_TRACE_NORMAL(tag, "Source Device [%s]: %s; Consistency Group [%s] lists it: it counts as added",
                           m_SourceDev.c_str(), unsettled.c_str(), m_ConsistencyGroupName.c_str());
        return 0;
    }
    if (listed == 0) {
        join.outcome = GroupJoin::NotAdded;
        RecordVerdict(SMIS_ERR_CONNECTION,
                      Format("%s: Source Device [%s] is not added to Consistency Group [%s]: %s, and the group's "
                             "members do not list it",
                             tag, m_SourceDev.c_str(), m_ConsistencyGroupName.c_str(), unsettled.c_str()));
        return 1;
    }
    RecordVerdict(SMIS_ERR_CONNECTION,
                  Format("%s: Source Device [%s] may have been added to Consistency Group [%s]: %s, and whether the "
                         "group's members list it could not be read: %s",
                         tag, m_SourceDev.c_str(), m_ConsistencyGroupName.c_str(), unsettled.c_str(), read.c_str()));
    return 1;
}

int LSISnapshot::RemoveMembersFromCG() {
    static const char* const tag = "SMIS::RemoveMembersFromCG";
    if (m_SystemName.empty() || m_SourceDev.empty() || m_ConsistencyGroupName.empty()) {
        DEBUG_TRACE(tag, "%s", "Validation Failure: Insufficient Parameters");
        DEBUG_TRACE(tag, "SystemName = %s, Source Dev = %s, ConsistencyGroup = %s", m_SystemName.c_str(),
                    m_SourceDev.c_str(), m_ConsistencyGroupName.c_str());
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    const int result = RunFrame(GroupFrame(tag).ConnectFailValue(-1), 1, [&]() -> int {  // a failed connect answers -1
        CIMObjectPath service;
        if (!FindService(*this, tag, service)) return SMIS_ERR_NOT_IN_REPOSITORY;
        const CIMObjectPath group = FindConsistencyGroup();
        if (m_SourceDevPath.empty()) {
            const CIMObjectPath found = GetObjPathByPropName(m_Conn, "CIM_StorageVolume", "Name", String(m_SourceDev));
            m_SourceDevPath = GetObjectPathString(found);
        }
        const CIMObjectPath member{String(m_SourceDevPath)};
        CIMObjectPath job;
        return InvokeRemoveMembers(*this, tag, service, group, member, job);
    });
    return result;
}

int LSISnapshot::TakeBackMember(const GroupJoin& join, std::string& why) {
    static const char* const tag = "SMIS::RemoveMembersFromCG";
    why.clear();
    ForgetOutcome();
    RunFrame(GroupFrame(tag).ConnectFailValue(-1), 1, [&]() -> int {  // a failed connect answers -1
        CIMObjectPath service;
        if (!FindService(*this, tag, service)) return SMIS_ERR_NOT_IN_REPOSITORY;
        CIMObjectPath job;
        return InvokeRemoveMembers(*this, tag, service, CIMObjectPath(String(join.group)),
                                   CIMObjectPath(String(join.member)), job);
    });
    // What RemoveMembers came to, for the report only: the read below decides.
    const KxMethodOutcome& o = LastOutcome();
    const std::string met = !o.sent()        ? "RemoveMembers could not be sent"
                            : o.done()       ? "RemoveMembers answered done"
                            : o.jobUnread()  ? "the end of the RemoveMembers job could not be read"
                            : o.unread()     ? "RemoveMembers got no answer: " + o.text
                            : o.jobStarted() ? "the RemoveMembers job did not complete"
                                             : "RemoveMembers was refused: " + o.text;
    // The take-back runs only on a failed path: whatever RemoveMembers answered, a removal read of the
    // group's members settles it (an answer of done that did nothing leaves the source a member).
    std::string read;
    const int listed = GroupListsMember(join, read);
    if (listed == 0) return 1;
    why = met + (listed == 1 ? "; the group lists it" : "; whether the group lists it could not be read: " + read);
    return listed == 1 ? 0 : -1;
}

int LSISnapshot::GroupListsMember(const GroupJoin& join, std::string& why) {
    static const char* const tag = "Snapshot::GroupListsMember";
    why = "the provider could not be reached";
    return RunFrame(GroupFrame(tag).ConnectFailValue(-1), -1, [&]() -> int {
        Array<CIMObjectPath> members;
        try {
            members = m_Conn.GetAssociatorNamesForRemoval(CIMObjectPath(String(join.group)), "CIM_MemberOfCollection",
                                                          "CIM_StorageVolume");
        } catch (const Exception& e) {
            why = e.getMessage().str();
            throw;
        }
        for (Uint32 i = 0; i < members.size(); ++i)
            if (GetPropByObjPath(members[i], "DeviceID") == m_SourceDev) return 1;
        return 0;
    });
}

namespace {

const char* const kHoldingsTag = "Snapshot::GroupPiTHoldsSource";

std::string UpperId(const std::string& id) {
    std::string upper(id);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return upper;
}

KxOpFrame HoldingsFrame(const LSISnapshot& s) {
    return KxOpFrame(kHoldingsTag).Unit("LsiSnapshot").Reading("Which volumes ConsistencyGroupPiT [" + s.m_PiTName +
                                                                "] holds");
}

// On the open connection: which volumes the group PiT holds, unless read already. 1 read; -1 the group
// PiT is not on the object's array (the device's error says so under tag). A read that fails raises.
int ReadHoldings(LSISnapshot& s, const char* tag, LSISnapshot::GroupPiTHoldings& held) {
    if (held.read) return 1;
    // A copy is recorded, or a volume rolled back, only for a volume the group PiT holds: a list that
    // cannot be read is no answer.
    KxDecidingReads deciding(s.m_Conn);
    CIMObjectPath pit;
    if (!s.m_PiTPath.empty()) {
        pit = CIMObjectPath(String(s.m_PiTPath));
    } else {
        pit = s.FindOwnPiT(ClassPrefixOf(s.m_ServicePath) + "_ConsistencyGroupPiT", s);
        if (!HasClass(pit)) {
            s.setErrorMsg(SMIS_ERR_CONNECTION,
                          Format("%s: ConsistencyGroupPiT [%s] is not on the array", tag, s.m_PiTName.c_str()).c_str());
            return -1;
        }
    }
    const Array<CIMObjectPath> volumes = s.m_Conn.GetAssociatorNamesForRemoval(
        pit, String(ClassPrefix(pit) + "_ConsistencyGroupPiTMember"), "CIM_StorageVolume");
    // A set, built once: a batch of many devices looks each volume up in it.
    held.volumeIds.clear();
    for (Uint32 i = 0; i < volumes.size(); ++i) held.volumeIds.insert(UpperId(s.GetPropByObjPath(volumes[i], "DeviceID")));
    held.read = true;
    return 1;
}

bool HoldingsMembersGiven(const LSISnapshot& s) {
    if (!s.m_SystemName.empty() && !s.m_SourceDev.empty() && (!s.m_PiTPath.empty() || !s.m_PiTName.empty())) return true;
    s.TraceInvalidParameters(kHoldingsTag, "systemName = %s, sourceDev = %s, PiTName = %s", s.m_SystemName.c_str(),
                             s.m_SourceDev.c_str(), s.m_PiTName.c_str());
    return false;
}

}  // namespace

bool LSISnapshot::GroupPiTHoldings::Holds(const std::string& volumeId) const {
    return volumeIds.count(UpperId(volumeId)) != 0;
}

int LSISnapshot::ReadGroupPiTHoldings(const char* tag, GroupPiTHoldings& held) {
    if (held.read) return 1;
    if (!HoldingsMembersGiven(*this)) return -1;
    return RunFrame(HoldingsFrame(*this), -1, [&]() -> int { return ReadHoldings(*this, tag, held); });
}

int LSISnapshot::GroupPiTHoldsSource(const char* tag, GroupPiTHoldings& held) {
    if (!HoldingsMembersGiven(*this)) return -1;
    if (held.read && held.Holds(m_SourceDev)) return 1;
    return RunFrame(HoldingsFrame(*this), -1, [&]() -> int {
        if (ReadHoldings(*this, tag, held) != 1) return -1;
        if (held.Holds(m_SourceDev)) return 1;
        // The volume's name only names it: a read that fails leaves it out, and the device's error stays
        // this one.
        std::string name = m_SourceFriendlyName;
        if (name.empty() && !m_SourceDevPath.empty()) {
            KX_SMIS_SNAP::ToleratedStep quiet(*this);
            name = GetCIMProp(m_Conn, m_SourceDevPath, "ElementName");
        }
        DEBUG_TRACE(kHoldingsTag, "ConsistencyGroupPiT [%s] (path [%s]) holds no PiT of volume [%s]", m_PiTName.c_str(),
                    m_PiTPath.c_str(), m_SourceDev.c_str());
        setErrorMsg(SMIS_ERR_CONNECTION,
                    Format("%s: volume %s%s[%s] is no longer a member of consistency group [%s]; prepare the devices "
                           "again",
                           tag, name.c_str(), name.empty() ? "" : " ", m_SourceDev.c_str(),
                           m_ConsistencyGroupName.c_str())
                        .c_str());
        return 0;
    });
}

int LSISnapshot::DeleteConsistencyGroup(int checkPiTs) { return DeleteConsistencyGroupWithOutcome(checkPiTs).result; }

LSISnapshot::GroupDeletion LSISnapshot::DeleteConsistencyGroupWithOutcome(int checkPiTs) {
    static const char* const tag = "Snapshot::DeleteConsistencyGroup";
    GroupDeletion deletion;
    if (!GroupMembersGiven(*this, tag)) {
        deletion.result = -1;
        return deletion;
    }
    deletion.result = RunFrame(GroupFrame(tag).ConnectFailValue(-1), 1, [&]() -> int {  // a failed connect answers -1
        CIMObjectPath service;
        if (!FindService(*this, tag, service)) return SMIS_ERR_NOT_IN_REPOSITORY;
        // Gone only when the groups were read and none has the name; a failed read is "not removed".
        const CIMObjectPath group = FindGroupForRemoval(*this, tag);
        if (!HasClass(group)) {
            DEBUG_TRACE(tag, "Cannot find Consistency Group[%s]. It may have been already Deleted.",
                        m_ConsistencyGroupName.c_str());
            return 0;
        }
        deletion.groupPath = GetObjectPathString(group);
        const std::string prefix = ClassPrefix(service);
        if (checkPiTs != 0) {
            // Read for the removal: a failed read is no "none" (the group stays, named; result 1).
            const Array<CIMObjectPath> pits =
                ReadGroupForRemoval(*this, tag, m_ConsistencyGroupName, group, "Consistency Group PiTs",
                                    "CIM_SettingsDefineState", String(prefix + "_ConsistencyGroupPiT"));
            if (pits.size() > 0) {
                DEBUG_TRACE(tag,
                            "The Consistency Group [%s] contains %d Consistency Group PiT(s). Consistency Group cannot "
                            "be deleted.",
                            m_ConsistencyGroupName.c_str(), static_cast<int>(pits.size()));
                deletion.heldPiTs = true;
                return 1;
            }
        }
        ForgetOutcome();
        int answer = 1;
        try {
            answer = InvokeDeleteGroup(*this, tag, service, group);
        } catch (const Exception& e) {
            // The provider may have removed the group before its answer was lost.
            deletion.unread = KxIsLostAnswer(e);
            if (deletion.unread) deletion.unreadText = LastOutcome().unsettledText("removal");
            throw;
        }
        // Nothing showed the removal to its end (its job no longer found, not read, still running, or
        // never named): the caller reads whether the group is still there.
        if (LastOutcome().settledByRemovalRead()) {
            deletion.unread = true;
            deletion.unreadText = LastOutcome().unsettledText("removal");
            return 1;
        }
        return answer;
    });
    return deletion;
}

int LSISnapshot::ConsistencyGroupPresence(std::string& groupPath) {
    static const char* const tag = "Snapshot::ConsistencyGroupPresence";
    groupPath.clear();
    if (m_SystemName.empty() || m_ConsistencyGroupName.empty()) return -1;
    return RunFrame(GroupFrame(tag).ConnectFailValue(-1), -1, [&]() -> int {
        // The group picked as the removal picks it; any failed read raises and answers -1.
        const CIMObjectPath group = GetObjPathByPropNameForRemoval(m_Conn, m_SystemName, kGroupClass, "ElementName",
                                                                   String(m_ConsistencyGroupName), true);
        if (!HasClass(group)) return 0;
        groupPath = GetObjectPathString(group);
        return 1;
    });
}

int LSISnapshot::RecordedGroupOnArray(const char* tag) {
    KX_SMIS_SNAP::ToleratedStep quiet(*this);
    try {
        const CIMObjectPath group = GetObjPathByPropNameForRemoval(m_Conn, m_SystemName, kGroupClass, "ElementName",
                                                                   String(m_ConsistencyGroupName), true);
        if (!HasClass(group)) return 0;
        // The recorded path names the group the device was prepared on; one of its name made since is
        // another group.
        if (IsObjectPath(m_PiTName) && !SameObject(GetObjectPathString(group), m_PiTName)) return 0;
        return 1;
    } catch (const Exception& e) {
        DEBUG_TRACE(tag,
                    "Consistency Group [%s] this device was prepared on: whether it is still on the array could not "
                    "be read: %s",
                    m_ConsistencyGroupName.c_str(), e.getMessage().c_str());
        return -1;
    }
}

int LSISnapshot::RemoveLeftoverGroups(const std::vector<std::string>& sourceIds, const JobGroupName& names) {
    static const char* const tag = "Snapshot::RemoveLeftoverGroups";
    if (m_SystemName.empty() || sourceIds.empty()) return 0;
    const int result = RunFrame(GroupFrame(tag).ConnectFailValue(-1), -1, [&]() -> int {
        CIMObjectPath service;
        if (!FindService(*this, tag, service)) return -1;
        const std::string prefix = ClassPrefix(service);
        // Names come with the one enumeration: only groups named for this job cost further requests.
        const Array<CIMInstance> groups = GroupsWithNames(*this, GroupRead::Removal);
        int removed = 0;
        for (Uint32 g = 0; g < groups.size(); ++g) {
            const CIMObjectPath group = groups[g].getPath();
            std::string name;
            if (!StringProp(groups[g], "ElementName", name) || !names.IsOurs(name) || !OnThisArray(*this, group))
                continue;
            Uint32 members = 0;
            try {
                if (!IsEmptyLeftover(*this, tag, name, group, prefix, sourceIds, members)) continue;
            } catch (const Exception& e) {
                // Left on the array; the other groups are decided by their own reads. The failure is
                // held for the device, which says so if the batch then fails at the limit.
                NameGroupLeft(*this, tag, name, group);
                HoldFailure(tag, e);
                continue;
            }
            DEBUG_TRACE(tag,
                        "Consistency Group [%s] with %d of this batch's source volumes and no Consistency Group PiT "
                        "was left by an earlier preparation; removing it.",
                        name.c_str(), static_cast<int>(members));
            if (RemoveLeftover(*this, tag, service, name, group)) ++removed;
        }
        return removed;
    });
    if (result < 0)
        DEBUG_TRACE(tag,
                    "The list of Consistency Groups could not be read: this job's groups [1-9]%s were not looked at "
                    "and none was removed.",
                    names.JobPart().c_str());
    return result;
}

bool LSISnapshot::GetConsistencyGroup(std::vector<std::string> sourceIds, short memberCount, int& groupCount) {
    GroupLookup found;
    return GetConsistencyGroup(std::move(sourceIds), memberCount, groupCount, found);
}

bool LSISnapshot::GetConsistencyGroup(std::vector<std::string> sourceIds, short memberCount, int& groupCount,
                                      GroupLookup& found) {
    static const char* const tag = "Snapshot::GetConsistencyGroup";
    groupCount = -1;
    found = GroupLookup();
    if (m_SystemName.empty() || sourceIds.empty()) {
        DEBUG_TRACE(tag, "%s", "Invalid Parameters");
        DEBUG_TRACE(tag, "SystemName = %s, Source Volume size = %d", m_SystemName.c_str(),
                    static_cast<int>(sourceIds.size()));
        return false;
    }
    return RunFrame(GroupFrame(tag), false, [&]() -> bool {
        std::map<std::string, int> counters;
        for (const std::string& id : sourceIds) counters[id] = 0;
        // A read that fails (a refused login too) is no answer: it is not taken for "no group", which would
        // create one beside a group of the batch that is there.
        const Array<CIMObjectPath> groups = m_Conn.GetInstanceNamesForRemoval(kGroupClass);
        if (groups.size() == 0) {
            DEBUG_TRACE(tag, "Got empty Consistency Group List [size = %d].", 0);
            groupCount = 0;
            return false;
        }
        DEBUG_TRACE(tag, "Found %d instances of Consistency Group", static_cast<int>(groups.size()));
        for (Uint32 g = 0; g < groups.size(); ++g) {
            bool answered = false;
            const Array<CIMObjectPath> members = LookupMembers(*this, groups[g], answered);
            std::vector<std::string> left = sourceIds;
            for (Uint32 m = 0; m < members.size(); ++m) {
                const std::string id = GetPropByObjPath(members[m], "DeviceID");
                auto it = std::find(left.begin(), left.end(), id);
                if (it == left.end()) continue;
                ++counters[id];
                left.erase(it);
            }
            if (members.size() == 0 || members.size() != static_cast<Uint32>(memberCount) || !left.empty()) continue;
            m_ConsistencyGroupName = GetCIMProp(m_Conn, groups[g], "ElementName");
            DEBUG_TRACE(tag, "Found %s as the Consistency Group", m_ConsistencyGroupName.c_str());
            // The count of a found group is the digit its name starts with (names are made that way).
            groupCount = GroupNameCount(m_ConsistencyGroupName);
            // Joined as found only when what decides it was read: its members (by a read that
            // answered), its array and its name, under which the batch's later steps find it.
            if (answered && !m_ConsistencyGroupName.empty() && OnThisArray(*this, groups[g])) {
                CIMObjectPath group = groups[g];
                group.setNameSpace(CIMNamespaceName(m_Conn.m_Cimom.GetNameSpace()));
                found.joinPath = GetObjectPathString(group);
            }
            return true;
        }
        groupCount = counters.begin()->second;
        for (const auto& c : counters) {
            DEBUG_TRACE(tag, "sourceCount [%s] = %d", c.first.c_str(), c.second);
            if (c.second > 3) {
                DEBUG_TRACE_NORMAL(tag,
                                   "The source volume [%s] is already member of 4 Consistency Groups.Adding this "
                                   "volume to new Consistency Group will fail.",
                                   c.first.c_str());
                groupCount = -2;
                found.sourceAtLimit = c.first;
                break;
            }
            if (c.second > groupCount) groupCount = c.second;
        }
        return false;
    });
}
