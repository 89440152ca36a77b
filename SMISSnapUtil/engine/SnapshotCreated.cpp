// Copies the plug-in made but cannot keep. A creating call whose outcome is not a copy the host will
// record must not leave its object on the array unseen, and must never take away someone else's:
// the containers it creates in are shared by every job and host that copies the same volumes, and
// their new objects look alike. So only an object the answer or its job names is taken back; after
// an answer that names nothing, or one lost with the connection, the copy the array may hold is
// named at error level and reported to the host, and left there.
#include "include/KxSnapshot.h"
#include "include/KxToleratedStep.h"
#include "SMISSnapUtil/KxNameMatch.h"

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace KX_SMIS_SNAP {

namespace {

// Looks once; false (traced) when a read failed or came back empty because of an authentication
// failure that the read layer answered with an empty result. retried: a look follows when this one
// fails, so what this one meets is held as a weak report (a tolerated step).
bool TryLook(Snapshot& s, const char* tag, const KxCreatedObjects& objects, KxCreatedObjects::Listing& found,
             bool retried) {
    found.clear();
    const bool earlier = s.m_Conn.m_ErrorReported;
    s.m_Conn.m_ErrorReported = false;
    bool looked = false;
    try {
        std::unique_ptr<ToleratedStep> weak(retried ? new ToleratedStep(s) : nullptr);
        looked = objects.look(found);
        if (s.m_Conn.m_ErrorReported) looked = false;
    } catch (const Pegasus::Exception& e) {
        s.DEBUG_TRACE(tag, "Could not look for the %s the creation may have made: %s", objects.what,
                      e.getMessage().c_str());
    } catch (const std::exception& e) {
        s.DEBUG_TRACE(tag, "Could not look for the %s the creation may have made: %s", objects.what, e.what());
    }
    s.m_Conn.m_ErrorReported = s.m_Conn.m_ErrorReported || earlier;
    if (!looked) found.clear();
    return looked;
}

// Named at error level and reported to the host (traced only when there is no host).
void Report(Snapshot& s, const char* tag, const char* text) {
    if (s.m_Logger != nullptr)
        s.DEBUG_SET_ERROR(Snapshot::kCreatedNotRecordedError, text);
    else
        s.DEBUG_TRACE(tag, "%s", text);
}

// An answer that names nothing, a lost answer, or a failed job that names nothing: what the call
// made, if anything, cannot be told from another job's object, so nothing is deleted. A group found
// by the call's own name is adopted (not after a failed job: a group of that name may be another
// batch's); otherwise the copy the array may hold is reported with its container. The container's
// newest object, once the provider answers again, is named only as one to compare with the host's
// records: another job's copy, even one the host records, may be the newest there.
bool SettleUnknown(Snapshot& s, const char* tag, const KxCreatedObjects& objects, KxCreation::Answer answer) {
    const bool mayAdopt = static_cast<bool>(objects.adopt) && answer != KxCreation::JobFailed;
    KxCreatedObjects::Listing found;
    bool looked = false;
    const bool tried = objects.look && (mayAdopt || !objects.adopt);
    if (tried) {
        looked = TryLook(s, tag, objects, found, true);
        if (!looked) {
            // The connection may have been lost with the answer: one reconnect, then look again.
            s.m_Conn.DisconnectCimom();
            if (s.m_Conn.ConnectCimom() == 0) looked = TryLook(s, tag, objects, found, false);
        }
    }
    const std::string where = objects.where ? objects.where() : std::string("on the array");
    char text[2048];
    if (mayAdopt && looked) {
        for (const auto& entry : found) {
            if (objects.adopt(entry.first, entry.second)) {
                // Found by its own name: this call's or another's of the same name, which look alike.
                s.DEBUG_TRACE(tag, "Recorded the %s [%s] that may have been made by this call", objects.what,
                              entry.first.c_str());
                return true;
            }
        }
        if (found.empty() && answer != KxCreation::Unnamed && answer != KxCreation::Pending) {
            // Looked for by its own name and not there: the call made none. (An answer of success that
            // named nothing is reported below: the provider says it made one.)
            s.DEBUG_TRACE(tag, "The creation made no %s %s", objects.what, where.c_str());
            return false;
        }
    }
    if (tried && !looked) {
        std::snprintf(text, sizeof text,
                      "%s: The creation may have made a %s that could not be looked for (%s); it is left on the "
                      "array: what is there must be compared with the host's records before anything is removed",
                      tag, objects.what, where.c_str());
    } else if (!found.empty()) {
        const auto& newest = *found.begin();
        std::snprintf(text, sizeof text,
                      "%s: The creation may have made a %s that is not recorded (%s); it is left on the array. The "
                      "newest %s there is [%s] (path [%s]): it may be this call's or another job's and must be "
                      "compared with the host's records before anything is removed",
                      tag, objects.what, where.c_str(), objects.what, newest.first.c_str(), newest.second.c_str());
    } else {
        std::snprintf(text, sizeof text, "%s: The creation may have made a %s that is not recorded (%s); it is left "
                                         "on the array",
                      tag, objects.what, where.c_str());
    }
    Report(s, tag, text);
    return false;
}

bool Settle(Snapshot& s, const char* tag, const KxCreatedObjects& objects, const KxCreation& creation) {
    switch (creation.answer) {
        case KxCreation::Made: return true;
        case KxCreation::NotSent:
        case KxCreation::Refused: return false;
        case KxCreation::JobFailed:
            if (!creation.named.empty()) {
                (void)s.TakeBackNamed(tag, objects, creation.named);
                return false;
            }
            return SettleUnknown(s, tag, objects, creation.answer);
        case KxCreation::Unnamed:
        case KxCreation::Lost:
        case KxCreation::Pending: return SettleUnknown(s, tag, objects, creation.answer);
    }
    return false;
}

}  // namespace

bool Snapshot::GuardCreation(const char* tag, const KxCreatedObjects& objects,
                             const std::function<void(KxCreation& creation)>& create) {
    // A lost answer met inside is settled here (and reported as a copy that may be left), not held.
    struct Guarded {
        int& depth;
        explicit Guarded(int& d) : depth(d) { ++depth; }
        ~Guarded() { --depth; }
        Guarded(const Guarded&) = delete;
        Guarded& operator=(const Guarded&) = delete;
    } guarded(m_GuardedCreations);
    if (m_GuardedCreations == 1) m_GuardedLostAnswer.clear();
    KxCreation creation;
    try {
        create(creation);
    } catch (const Pegasus::CIMException&) {
        // The provider answered, with an error: a refusal of the creating request makes nothing; an
        // error after a started job leaves what the job named to settle.
        if (creation.answer == KxCreation::Lost) creation.answer = KxCreation::Refused;
        (void)Settle(*this, tag, objects, creation);
        throw;
    } catch (const Pegasus::Exception& e) {
        if (creation.answer == KxCreation::NotSent) throw;
        // The provider may have acted before its answer was lost.
        DEBUG_TRACE(tag, "The creation call failed: %s", e.getMessage().c_str());
        if (creation.answer == KxCreation::Made) creation.answer = KxCreation::Unnamed;
        const bool stands = Settle(*this, tag, objects, creation);
        // Whatever the look found, the creation failed on its request: a device that fails on it says
        // why (after a report of a copy that may be left, which comes first).
        if (!stands) {
            const std::string text =
                std::string(tag) + ": " + (KxIsLostAnswer(e) ? KxLostAnswerText(e) : e.getMessage().str());
            if (KxIsAuthFailure(e)) {
                if (!m_Conn.m_ErrorReported) DEBUG_SET_ERROR(KxCimConnection::kAuthFailureError, text.c_str());
            } else {
                HoldLostAnswer(text);
            }
        }
        return stands;
    } catch (...) {
        if (creation.answer == KxCreation::Made) creation.answer = KxCreation::Unnamed;
        (void)Settle(*this, tag, objects, creation);
        throw;
    }
    return Settle(*this, tag, objects, creation);
}

namespace {
// A take-back the removal read does not show gone: its verdict, the copy left, is the device's report,
// told at once (held first above what was held for the take-back's answer, so that it is what is told).
void ReportLeft(Snapshot& s, const char* tag, const char* text) {
    KxHeldErrors* held = dynamic_cast<KxHeldErrors*>(s.m_Logger);
    if (held == nullptr) {
        Report(s, tag, text);
        return;
    }
    s.m_Logger->logMessage(2, text);
    held->HoldLeft(Snapshot::kCreatedNotRecordedError, text, true);
    s.m_Logger->reportError(Snapshot::kCreatedNotRecordedError, text);
}
}  // namespace

bool Snapshot::TakeBackNamed(const char* tag, const KxCreatedObjects& objects, const KxCreatedObjects::Listing& named) {
    bool all = true;
    char text[2048];
    for (const auto& entry : named) {
        bool gone = false;
        if (objects.takeBack) {
            try {
                gone = objects.takeBack(entry.first, entry.second);
            } catch (const Pegasus::Exception& e) {
                DEBUG_TRACE(tag, "Could not take back the %s [%s]: %s", objects.what, entry.first.c_str(),
                            e.getMessage().c_str());
            }
        }
        if (gone) {
            DEBUG_TRACE(tag, "Took back the unrecorded %s [%s]", objects.what, entry.first.c_str());
            continue;
        }
        all = false;
        std::snprintf(text, sizeof text,
                      "%s: %s [%s] (path [%s]) was created but could not be recorded nor taken back; it is left on the "
                      "array",
                      tag, objects.what, entry.first.c_str(), entry.second.c_str());
        ReportLeft(*this, tag, text);
    }
    return all;
}

bool Snapshot::ReturnTargetToPool(const std::string& path) {
    // The take-back is a removal: whatever its deletion answered, it counts only once a read shows the
    // target gone.
    std::vector<std::string> target{m_SystemName, path};
    ForgetOutcome();
    {
        SettlesUnread settles(*this);
        (void)DeleteVol(m_Conn, target);
    }
    if (!ReconnectAfterLostAnswer(m_Conn)) return false;
    return !ListsInstanceForRemoval(m_Conn, Pegasus::CIMObjectPath(Pegasus::String(path)));
}

bool Snapshot::TakeBackTarget(const char* tag) {
    if (m_TargetDevPath.empty()) return false;
    KxCreatedObjects targets;
    targets.what = "target volume";
    targets.takeBack = [&](const std::string&, const std::string& path) { return ReturnTargetToPool(path); };
    KxCreatedObjects::Listing named;
    named[!m_TargetDev.empty() ? m_TargetDev : m_TargetDevPath] = m_TargetDevPath;
    return TakeBackNamed(tag, targets, named);
}

bool Snapshot::TakeBackCopy() {
    static const char* const tag = "Snapshot::TakeBackCopy";
    if (m_TargetDevPath.empty()) return false;
    bool attempted = false;
    const bool gone = RunFrame(KxOpFrame(tag).OnConnectFail(KX_CONNECT_FAIL_SILENT), false, [&]() -> bool {
        attempted = true;
        return TakeBackTarget(tag);
    });
    if (!attempted) {
        // No connection: the copy stays, and is named.
        KxCreatedObjects targets;
        targets.what = "target volume";
        KxCreatedObjects::Listing named;
        named[!m_TargetDev.empty() ? m_TargetDev : m_TargetDevPath] = m_TargetDevPath;
        (void)TakeBackNamed(tag, targets, named);
    }
    return gone;
}

bool Snapshot::NameNewTarget(const char* tag) {
    {
        // The UUID the host records: a target whose Name cannot be read cannot be recorded.
        KxDecidingReads deciding(m_Conn);
        try {
            m_TargetDev = GetCIMProp(m_Conn, m_TargetDevPath, "Name");
        } catch (const Pegasus::Exception&) {
            m_TargetDev.clear();
        }
        DEBUG_TRACE_NORMAL(tag, "Target Device UUID %s\n", m_TargetDev.c_str());
        if (!m_TargetDev.empty()) return true;
        ReportFailedRead(tag, "The UUID (Name) of the new target volume [" + m_TargetDevPath + "]", deciding, true);
    }
    // Nothing records it: it is returned to its pool (on a new connection: the failed read may have
    // taken the old one along), or named as left.
    m_Conn.DisconnectCimom();
    (void)m_Conn.ConnectCimom();
    if (TakeBackTarget(tag)) DEBUG_TRACE(tag, "The new target volume [%s] was taken back", m_TargetDevPath.c_str());
    return false;
}

namespace {

// A path without its host and namespace, as the provider's listings and the stored paths compare.
std::string BareText(const Snapshot& s, Pegasus::CIMObjectPath path) {
    path.setHost(Pegasus::String());
    path.setNameSpace(Pegasus::CIMNamespaceName());
    return s.GetObjectPathString(path);
}

// The volumes of this array named name (ignoring case), by their bare path texts, read as a removal
// read: every failure raises.
KxCreatedObjects::Listing VolumesNamed(Snapshot& s, const std::string& name) {
    Pegasus::Array<Pegasus::CIMName> wanted;
    wanted.append(Pegasus::CIMName("ElementName"));
    const Pegasus::Array<Pegasus::CIMInstance> volumes =
        s.m_Conn.GetInstancesForRemoval("CIM_StorageVolume", Pegasus::CIMPropertyList(wanted));
    KxCreatedObjects::Listing out;
    for (Pegasus::Uint32 i = 0; i < volumes.size(); ++i) {
        const Pegasus::CIMObjectPath& path = volumes[i].getPath();
        if (kxsmis_match::SystemLevel(s.GetPropByObjPath(path, "SystemName"), s.m_SystemName) == kxsmis_match::kNone)
            continue;
        const Pegasus::Uint32 at = volumes[i].findProperty(Pegasus::CIMName("ElementName"));
        if (at == Pegasus::PEG_NOT_FOUND) continue;
        const Pegasus::CIMValue value = volumes[i].getProperty(at).getValue();
        if (value.isNull() || value.getType() != Pegasus::CIMTYPE_STRING || value.isArray()) continue;
        Pegasus::String text;
        value.get(text);
        if (!Pegasus::String::equalNoCase(text, Pegasus::String(name))) continue;
        const std::string bare = BareText(s, path);
        out[bare] = bare;
    }
    return out;
}

// Of the volumes (bare path texts), those paired with another volume: as either end of a pair, except
// a replica's pair with this copy's source (replicaOfSource). Read as a removal read: every failure raises.
std::set<std::string> PairedElsewhere(Snapshot& s, const KxCreatedObjects::Listing& volumes, bool replicaOfSource) {
    std::string source;
    if (replicaOfSource && !s.m_SourceDevPath.empty())
        source = BareText(s, Pegasus::CIMObjectPath(Pegasus::String(s.m_SourceDevPath)));
    const Pegasus::Array<Pegasus::CIMInstance> pairs =
        s.m_Conn.GetInstancesForRemoval("CIM_StorageSynchronized", Pegasus::CIMPropertyList());
    const auto end = [&](const Pegasus::CIMInstance& pair, const char* role) {
        const Pegasus::Uint32 at = pair.findProperty(Pegasus::CIMName(role));
        if (at == Pegasus::PEG_NOT_FOUND) return std::string();
        const Pegasus::CIMValue value = pair.getProperty(at).getValue();
        if (value.isNull() || value.getType() != Pegasus::CIMTYPE_REFERENCE || value.isArray()) return std::string();
        Pegasus::CIMObjectPath ref;
        value.get(ref);
        return BareText(s, ref);
    };
    std::set<std::string> paired;
    for (Pegasus::Uint32 i = 0; i < pairs.size(); ++i) {
        const std::string system = end(pairs[i], "SystemElement");
        const std::string synced = end(pairs[i], "SyncedElement");
        if (!source.empty() && system == source && volumes.count(synced) != 0) continue;
        if (volumes.count(system) != 0) paired.insert(system);
        if (volumes.count(synced) != 0) paired.insert(synced);
    }
    return paired;
}

}  // namespace

bool Snapshot::GuardTarget(const char* tag, const std::function<int()>& create, bool& reported,
                           bool replicaOfSource) {
    reported = false;
    // A target the call named but that does not count as created (its job did not finish) is
    // returned to its pool, as after a failed synchronisation: nothing records it. A call that named
    // no new target leaves nothing to settle.
    KxCreatedObjects targets;
    targets.what = "target volume";
    targets.takeBack = [&](const std::string&, const std::string& path) { return ReturnTargetToPool(path); };
    // The volumes of the copy's name on the array before the creation: only a volume that is not among
    // them can be the one the creation made (names need not be unique, and another job's clone, which
    // has no pair once taken, looks like a new one). Read before the request; what it answers matters
    // only when the creation's outcome is unread, so its failure fails nothing: the look then cannot
    // tell a new volume from an old one.
    KxCreatedObjects::Listing before;
    bool beforeKnown = false;
    {
        ToleratedStep quiet(*this);
        try {
            before = VolumesNamed(*this, m_SnapName);
            beforeKnown = true;
        } catch (const Pegasus::Exception& e) {
            DEBUG_TRACE(tag, "Could not read which volumes named [%s] are on the array before the creation: %s",
                        m_SnapName.c_str(), e.getMessage().c_str());
        }
    }
    if (!beforeKnown) {
        // The read may have taken the connection along: the creation goes out on a new one.
        m_Conn.DisconnectCimom();
        (void)m_Conn.ConnectCimom();
    }
    // What an unread answer named, for the report of a target it may leave.
    std::string named;
    // The look's volumes of the copy's name that are not this copy's, each with why; and whether the
    // look found new volumes it cannot tell apart (or tell from old ones).
    std::vector<std::string> others;
    bool untold = false;
    targets.where = [&] {
        std::string where = "a new volume named [" + m_SnapName + "] for source " + m_SourceDev +
                            (named.empty() ? std::string() : ", named [" + named + "] by the answer");
        if (!beforeKnown) where += "; which volumes of that name were on the array before could not be read";
        for (const std::string& other : others) where += "; volume [" + other + "] of that name is not this copy's";
        return where;
    };
    // After an unread outcome, or a done one naming no target: the volumes of the copy's name on this
    // array, read as removal reads (a read that fails is no answer). One there before the call, or
    // paired with another volume than this copy's source (a replica) or with any (a new clone volume),
    // is not this copy's: it is never adopted, nor named as the copy the call may have made.
    bool lookedFoundNone = false;
    targets.look = [&](KxCreatedObjects::Listing& found) {
        KxDecidingReads deciding(m_Conn);
        others.clear();
        untold = false;
        KxCreatedObjects::Listing fresh;
        for (const auto& entry : VolumesNamed(*this, m_SnapName)) {
            if (beforeKnown && before.count(entry.first) != 0)
                others.push_back(entry.first + " (on the array before this call)");
            else
                fresh[entry.first] = entry.second;
        }
        if (!fresh.empty()) {
            const std::set<std::string> paired = PairedElsewhere(*this, fresh, replicaOfSource);
            for (const auto& entry : fresh) {
                if (paired.count(entry.first) != 0)
                    others.push_back(entry.first + " (paired with another volume)");
                else
                    found[entry.first] = entry.second;
            }
        }
        // More than one new volume of the name, or volumes not known new: which one (if any) the
        // creation made cannot be told; they are named, and none is adopted.
        untold = !found.empty() && (!beforeKnown || found.size() > 1);
        lookedFoundNone = found.empty();
        return true;
    };
    // The one new volume of the copy's name, told apart: the creation made it, and the copy goes on with it.
    targets.adopt = [&](const std::string&, const std::string& path) {
        if (untold) return false;
        // Named in the namespace, as the creation's answer names a target.
        Pegasus::CIMObjectPath adopted{Pegasus::String(path)};
        adopted.setNameSpace(Pegasus::CIMNamespaceName(m_Conn.m_Cimom.GetNameSpace()));
        m_TargetDevPath = GetObjectPathString(adopted);
        return true;
    };
    const std::string prior = m_TargetDevPath;
    KxCreation::Answer answer = KxCreation::NotSent;
    KxMethodOutcome outcome;
    const bool made = GuardCreation(tag, targets, [&](KxCreation& creation) {
        ForgetOutcome();
        {
            // An unread outcome is settled by the look: the unread answer is a read the call gets past.
            SettlesUnread settles(*this);
            (void)create();
        }
        outcome = LastOutcome();
        const bool isNamed = !m_TargetDevPath.empty() && m_TargetDevPath != prior;
        if (!outcome.sent()) {
            creation.answer = KxCreation::NotSent;
        } else if (outcome.done()) {
            creation.answer = isNamed ? KxCreation::Made : KxCreation::Unnamed;
        } else if (outcome.refused()) {
            // A failed job's target is taken back; a refusal made nothing. A failed job that named
            // nothing leaves a target it may have made to be named.
            creation.answer = isNamed || outcome.jobStarted() ? KxCreation::JobFailed : KxCreation::Refused;
            if (isNamed) creation.named[m_TargetDevPath] = m_TargetDevPath;
        } else {
            // Unread: whatever the answer named, only the look says whether it was made.
            if (isNamed) named = m_TargetDevPath;
            m_TargetDevPath = prior;
            creation.answer = outcome.mayStillRun() ? KxCreation::Pending : KxCreation::Lost;
        }
        answer = creation.answer;
    });
    if (made) {
        m_TargetMadeHere = true;
        return true;
    }
    reported = answer == KxCreation::Lost || answer == KxCreation::Pending || answer == KxCreation::Unnamed;
    if (answer == KxCreation::Lost && lookedFoundNone) {
        // Looked for by its own name and not there (only volumes that are not this copy's, if any): the
        // creation made none, and the device says so.
        std::string shown = "a look found no volume named [" + m_SnapName + "] on the array";
        if (!others.empty()) {
            shown = "a look found only volumes named [" + m_SnapName + "] that are not this copy's (";
            for (std::size_t i = 0; i < others.size(); ++i) shown += (i == 0 ? "[" : ", [") + others[i] + "]";
            shown += ")";
        }
        char text[2048];
        std::snprintf(text, sizeof text, "%s: %s, and %s: no target volume was made", tag,
                      outcome.unsettledText("creation").c_str(), shown.c_str());
        RecordVerdict(SMIS_ERR_CONNECTION, text);
    }
    return false;
}

}  // namespace KX_SMIS_SNAP
