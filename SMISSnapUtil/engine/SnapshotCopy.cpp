// Restore, synchronisation, detach and deletion of an existing copy.
#include "include/KXProviderVendor.h"
#include "include/KxSnapshot.h"
#include "include/KxToleratedStep.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace KX_SMIS_SNAP {

namespace {
bool Contains(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }
}  // namespace

int Snapshot::ReadRecordedTarget(const char* tag, const std::string& purpose, const std::string& gone,
                                 std::string& ref) {
    ref = GetSnapDevRef();
    if (m_TargetMadeHere && !m_TargetDevPath.empty()) return 1;
    const std::string copy = !m_TargetDev.empty() ? m_TargetDev : m_TargetDevPath;
    int exists = -1;
    {
        // Only a read that answered shows the copy there, or gone.
        KxDecidingReads deciding(m_Conn);
        if (!m_TargetDevPath.empty()) {
            std::string system = m_SystemName;
            std::string volume = m_TargetDevPath;
            exists = CheckInstanceExistence(m_Conn, system, volume, m_TargetDev);
        } else {
            try {
                const Pegasus::CIMObjectPath path = GetObjPathByPropNameForRemoval(
                    m_Conn, m_SystemName, "CIM_StorageVolume", "Name", Pegasus::String(m_TargetDev), true);
                exists = path.getClassName().isNull() ? 0 : 1;
                if (exists == 1) ref = GetObjectPathString(path);
            } catch (const Pegasus::Exception&) {
                exists = -1;
            }
        }
        if (exists < 0) {
            ReportFailedRead(tag, "Whether copy " + copy + " is still on array " + m_SystemName + " before its " + purpose,
                             deciding);
            return -1;
        }
    }
    if (exists == 0) {
        char text[1024];
        snprintf(text, sizeof text, "%s: copy %s is no longer on array %s: %s", tag, copy.c_str(), m_SystemName.c_str(),
                 gone.c_str());
        setErrorMsg(SMIS_ERR_CONNECTION, text);
        return 0;
    }
    return 1;
}

int Snapshot::SnapRestore(short /*restoreType*/) {
    static const char* const tag = "Snapshot::SnapRestore";
    if (m_SnapOperation != SNAP_OP_RESTORE || m_SystemName.empty() || m_SourceDev.empty() ||
        (m_TargetDev.empty() && m_TargetDevPath.empty())) {
        TraceInvalidParameters(tag);
        return m_SnapStatus = KXSO::SNAP_STATUS_RESTORE_FAILED;
    }
    std::vector<std::string> args{m_SystemName, "5", !m_SourceDevPath.empty() ? m_SourceDevPath : m_SourceDev,
                                  GetSnapDevRef()};
    const int result = RunFrame(KxOpFrame(tag), KXSO::SNAP_STATUS_RESTORE_FAILED, [&]() -> int {
        // The copy an earlier call recorded is named to the array only once a read shows it still there: the
        // reversion's mapping check reads it by its path and UUID just before; a copy recorded by its UUID
        // alone is looked up on its own array here (the action would look for it on any array).
        if (m_TargetDevPath.empty() &&
            ReadRecordedTarget(tag, "restore", "there is no copy to roll back from", args[3]) != 1)
            return KXSO::SNAP_STATUS_RESTORE_FAILED;
        if (!m_SourceDevPath.empty()) {
            DEBUG_TRACE_NORMAL(tag, "source Device friendly name: %s\n",
                               GetCIMProp(m_Conn, m_SourceDevPath, "ElementName").c_str());
        }
        if (!m_TargetDevPath.empty()) {
            DEBUG_TRACE_NORMAL(tag, "Target Device friendly name: %s\n",
                               GetCIMProp(m_Conn, m_TargetDevPath, "ElementName").c_str());
        }
        FaultRetryCall(
            tag, args, [](std::vector<std::string>& copy) { copy[1] = "55"; },
            [&](std::vector<std::string>& copy) { return ModifySync(m_Conn, copy, false); });
        ForgetOutcome();
        {
            // An unread restore is reported below as one that may or may not be done.
            SettlesUnread settles(*this);
            (void)ModifySync(m_Conn, args, false);
        }
        const KxMethodOutcome& o = LastOutcome();
        if (o.unread()) {
            // Nothing shows the volume restored: the restore is not reported done.
            char text[2048];
            snprintf(text, sizeof text,
                     "%s: the restore's outcome could not be read (%s): volume %s may or may not be restored from "
                     "copy %s; revert again",
                     tag, o.text.c_str(), m_SourceDev.c_str(), !m_TargetDev.empty() ? m_TargetDev.c_str()
                                                                                     : m_TargetDevPath.c_str());
            RecordVerdict(SMIS_ERR_CONNECTION, text);
            return KXSO::SNAP_STATUS_RESTORE_FAILED;
        }
        if (!o.done()) return KXSO::SNAP_STATUS_RESTORE_FAILED;
        DEBUG_TRACE_NORMAL(tag, "Success\n");
        return KXSO::SNAP_STATUS_RESTORED;
    });
    return m_SnapStatus = result;
}

int Snapshot::SnapSyncOp(unsigned short operation, bool noWait) {
    static const char* const tag = "Snapshot::SnapSyncOp";
    if ((m_SnapOperation != SNAP_OP_SNAPSHOT && m_SnapOperation != SNAP_OP_CLONE) || m_SystemName.empty() ||
        m_SourceDev.empty() || (m_TargetDev.empty() && m_TargetDevPath.empty())) {
        TraceInvalidParameters(tag);
        return m_SnapStatus = KXSO::SNAP_STATUS_FAILED;
    }
    if (!m_TargetMadeHere && m_SnapStatus != KXSO::SNAP_STATUS_PREPARED) {
        // A copy an earlier call recorded is taken only from a prepared device (as a PiT is): a device whose
        // preparation failed may still record an earlier cycle's copy, which is left as it is.
        DEBUG_TRACE(tag, "Device not ready for snapshot\n");
        char text[512];
        snprintf(text, sizeof text,
                 "%s: Device not ready for snapshot: its status is [%d], not prepared [%d]; no copy is taken and "
                 "the copy it records is left as it is",
                 tag, m_SnapStatus, static_cast<int>(KXSO::SNAP_STATUS_PREPARED));
        setErrorMsg(SMIS_ERR_CONNECTION, text);
        return m_SnapStatus = KXSO::SNAP_STATUS_FAILED;
    }
    std::vector<std::string> args{m_SystemName, std::to_string(static_cast<unsigned>(operation)),
                                  !m_SourceDevPath.empty() ? m_SourceDevPath : m_SourceDev,
                                  GetSnapDevRef()};
    // A provider that takes no connection fails the operation with the connection error, as every other
    // operation reports it: the device that fails on it says why.
    const int result = RunFrame(KxOpFrame(tag), KXSO::SNAP_STATUS_FAILED, [&]() -> int {
        // The copy an earlier call recorded is named to the array (and in the pair path some dialects build
        // from it) only once a read shows it still there: a pair of the copy read so is its own.
        if (ReadRecordedTarget(tag, "synchronisation (operation " + std::to_string(operation) + ")",
                               "no copy is taken; prepare the device again", args[3]) != 1)
            return KXSO::SNAP_STATUS_FAILED;
        if (KXProviderVendor::GetVendorId(m_SourceDevPath.c_str()) == VENDOR_3PAR) {
            args.push_back(m_SyncPath);
            DEBUG_TRACE(tag, "[3PAR Sync path] %s", m_SyncPath.c_str());
        }
        FaultRetryCall(
            tag, args, [](std::vector<std::string>& copy) { copy[1] = "55"; },
            [&](std::vector<std::string>& copy) { return ModifySync(m_Conn, copy, noWait); });
        ForgetOutcome();
        int answer = SMIS_ERR_INTERNAL;
        {
            // An unread synchronisation is settled below by a read of the pair.
            SettlesUnread settles(*this);
            answer = ModifySync(m_Conn, args, noWait);
        }
        const KxMethodOutcome& o = LastOutcome();
        // A started job the caller chose not to wait for counts as its answer (noWait).
        const bool notWaitedFor = noWait && answer == 0 && o.unread() && o.why == KxMethodOutcome::JobNotRead;
        if (o.unread() && !notWaitedFor) return SyncSettledByRead(tag, operation);
        if (answer != 0) {
            // Nothing is reported of it here; a device the call fails on it says why (held as its
            // fallback error): the provider's refusal, or what kept the request from going out.
            const std::string why =
                o.sent() ? o.text : "the request could not be sent (result " + std::to_string(answer) + ")";
            char text[1024];
            snprintf(text, sizeof text, "%s: operation %u on copy %s failed: %s", tag,
                     static_cast<unsigned>(operation),
                     !m_TargetDev.empty() ? m_TargetDev.c_str() : m_TargetDevPath.c_str(), why.c_str());
            HoldFallbackError(text, false);
            return KXSO::SNAP_STATUS_FAILED;
        }
        DEBUG_TRACE_NORMAL(tag, "Success\n");
        return KXSO::SNAP_STATUS_DONE;
    });
    return m_SnapStatus = result;
}

namespace {
// A path without its host and namespace, as the provider's listings and the stored paths compare.
Pegasus::CIMObjectPath Bare(Pegasus::CIMObjectPath path) {
    path.setHost(Pegasus::String());
    path.setNameSpace(Pegasus::CIMNamespaceName());
    return path;
}
}  // namespace

bool Snapshot::ReadSyncPair(int& state, std::string& pairPath) {
    const auto volume = [&](const std::string& path, const std::string& uuid) {
        return Bare(VolumeByPathOrUuid(path, uuid));
    };
    const Pegasus::CIMObjectPath source = volume(m_SourceDevPath, m_SourceDev);
    const Pegasus::CIMObjectPath target = volume(m_TargetDevPath, m_TargetDev);
    state = 0;
    // A copy known by its UUID alone that the array does not list has no pair: -1 says so.
    if (target.getClassName().isNull() || source.getClassName().isNull()) {
        state = -1;
        return false;
    }
    const Pegasus::Array<Pegasus::CIMInstance> pairs =
        m_Conn.GetInstancesForRemoval("CIM_StorageSynchronized", Pegasus::CIMPropertyList());
    for (Pegasus::Uint32 i = 0; i < pairs.size(); ++i) {
        const Pegasus::Uint32 s = pairs[i].findProperty("SystemElement");
        const Pegasus::Uint32 t = pairs[i].findProperty("SyncedElement");
        if (s == Pegasus::PEG_NOT_FOUND || t == Pegasus::PEG_NOT_FOUND) continue;
        const Pegasus::CIMValue sv = pairs[i].getProperty(s).getValue();
        const Pegasus::CIMValue tv = pairs[i].getProperty(t).getValue();
        if (sv.isNull() || tv.isNull() || sv.getType() != Pegasus::CIMTYPE_REFERENCE ||
            tv.getType() != Pegasus::CIMTYPE_REFERENCE)
            continue;
        Pegasus::CIMObjectPath system, synced;
        sv.get(system);
        tv.get(synced);
        if (!(Bare(synced) == target) || !(Bare(system) == source)) continue;
        state = str2num<int>(GetCIMProp(pairs[i], "SyncState"));
        pairPath = GetObjectPathString(pairs[i].getPath());
        return true;
    }
    return false;
}

int Snapshot::SyncSettledByRead(const char* tag, unsigned short operation) {
    const KxMethodOutcome o = LastOutcome();
    const std::string why = o.unsettledText("ModifySynchronization (operation " + std::to_string(operation) + ")");
    const std::string copy = !m_TargetDev.empty() ? m_TargetDev : m_TargetDevPath;
    // What the operation leaves the pair in: a detach takes the pair away.
    const bool removesPair = operation == 2;
    int wanted = 0;
    if (operation == 3) wanted = 13;
    if (operation == 4 || operation == 5) wanted = 6;
    if (operation == 8) wanted = 9;
    char text[2048];
    if (!removesPair && wanted == 0) {
        snprintf(text, sizeof text, "%s: %s: operation %u on copy %s may or may not be done; it is not counted done",
                 tag, why.c_str(), static_cast<unsigned>(operation), copy.c_str());
        RecordVerdict(SMIS_ERR_CONNECTION, text);
        return KXSO::SNAP_STATUS_FAILED;
    }
    if (!ReconnectAfterLostAnswer(m_Conn)) {
        snprintf(text, sizeof text,
                 "%s: %s, and no new connection could be opened to read the pair: operation %u on copy %s may or "
                 "may not be done; it is not counted done",
                 tag, why.c_str(), static_cast<unsigned>(operation), copy.c_str());
        RecordVerdict(SMIS_ERR_CONNECTION, text);
        return KXSO::SNAP_STATUS_FAILED;
    }
    bool listed = false;
    int state = 0;
    {
        KxDecidingReads deciding(m_Conn);
        try {
            std::string pairPath;
            listed = ReadSyncPair(state, pairPath);
        } catch (const Pegasus::Exception&) {
            ReportFailedRead(tag, "The pair of copy " + copy + " after its synchronisation (" + why + ")", deciding,
                             true);
            return KXSO::SNAP_STATUS_FAILED;
        }
        if (removesPair && !listed && state != -1) {
            // A pair gone shows the copy detached only while the copy itself is still on the array (a copy
            // removed before has no pair either).
            std::string system = m_SystemName;
            std::string target = GetSnapDevRef();
            const int exists = CheckInstanceExistence(m_Conn, system, target, m_TargetDev);
            if (exists < 0) {
                ReportFailedRead(tag, "Whether copy " + copy + " is on the array after its synchronisation (" + why + ")",
                                 deciding, true);
                return KXSO::SNAP_STATUS_FAILED;
            }
            if (exists == 0) state = -1;
        }
    }
    if (removesPair ? !listed && state != -1 : listed && state == wanted) {
        DEBUG_TRACE_NORMAL(tag, "Copy %s: %s; a read shows the pair %s: the operation counts as done\n", copy.c_str(),
                           why.c_str(), removesPair ? "gone" : ("in state " + std::to_string(state)).c_str());
        DEBUG_TRACE_NORMAL(tag, "Success\n");
        return KXSO::SNAP_STATUS_DONE;
    }
    const std::string shown = state == -1  ? std::string("not there: the copy or its source is not on the array")
                              : !listed    ? std::string("no longer there")
                              : removesPair ? std::string("still there")
                                            : "in state " + std::to_string(state) + ", not " + std::to_string(wanted);
    snprintf(text, sizeof text, "%s: %s, and a read shows the pair of copy %s %s: operation %u is not counted done%s",
             tag, why.c_str(), copy.c_str(), shown.c_str(), static_cast<unsigned>(operation),
             o.mayStillRun() ? " (it may still be carried out)" : "");
    RecordVerdict(SMIS_ERR_CONNECTION, text);
    return KXSO::SNAP_STATUS_FAILED;
}

int Snapshot::DetachSnap() {
    static const char* const tag = "Snapshot::DetachSnap";
    if (m_SystemName.empty() || (m_SourceDev.empty() && m_SourceDevPath.empty()) ||
        (m_TargetDev.empty() && m_TargetDevPath.empty())) {
        TraceInvalidParameters(tag, "m_SystemName = %s, m_TargetDev = %s, m_TargetDevPath = %s, m_SourceDev = %s",
                               m_SystemName.c_str(), m_TargetDev.c_str(), m_TargetDevPath.c_str(),
                               m_SourceDev.c_str());
        return KXSO::SNAP_STATUS_DELETE_FAILED;
    }
    return RunFrame(KxOpFrame(tag), KXSO::SNAP_STATUS_DELETE_FAILED, [&]() -> int {
        if (!m_TargetDevPath.empty() && m_TargetDev.empty()) {
            m_TargetDev = GetCIMProp(m_Conn, m_TargetDevPath, "Name");
            DEBUG_TRACE_NORMAL(tag, "Target Device UUID %s\n", m_TargetDev.c_str());
        }
        std::vector<std::string> args{m_SystemName};
        if (!m_SourceDevPath.empty()) {
            args.push_back(m_SourceDevPath);
        } else {
            args.push_back(m_SourceDev);
            DEBUG_TRACE_NORMAL(tag, "Source Device UUID %s\n", m_SourceDev.c_str());
        }
        args.push_back(GetSnapDevRef());
        DEBUG_TRACE_NORMAL(tag, "Target Device UUID %s\n", m_TargetDev.c_str());
        std::string friendly;
        if (!m_TargetDevPath.empty()) {
            friendly = GetCIMProp(m_Conn, m_TargetDevPath, "ElementName");
            DEBUG_TRACE_NORMAL(tag, "Target Device friendly name: %s\n", friendly.c_str());
        }
        const char* name = !friendly.empty() ? friendly.c_str() : m_TargetDev.c_str();
        ForgetOutcome();
        int result = 0;
        {
            // An unread detach is reported below as one that may or may not be done.
            SettlesUnread settles(*this);
            result = DetachVol(m_Conn, args);
        }
        if (LastOutcome().unread()) return DeletionUnread(tag, name, "detached", false);
        if (result == 0 && LastOutcome().done()) {
            DEBUG_TRACE_NORMAL(tag, "Device %s detached\n", name);
            return KXSO::SNAP_STATUS_DELETED;
        }
        DEBUG_TRACE(tag, "Device %s delete failed\n", name);
        return KXSO::SNAP_STATUS_DELETE_FAILED;
    });
}

int Snapshot::DeletionUnread(const char* tag, const std::string& name, const char* what, bool gonePossible) {
    const KxMethodOutcome& o = LastOutcome();
    const std::string why = o.text;
    if (gonePossible && ReconnectAfterLostAnswer(m_Conn)) {
        // Only a read that answered shows the copy gone.
        std::string system = m_SystemName;
        std::string target = GetSnapDevRef();
        KxDecidingReads deciding(m_Conn);
        const int exists = CheckInstanceExistence(m_Conn, system, target, m_TargetDev);
        if (exists == 0) {
            DEBUG_TRACE_NORMAL(tag, "Device %s: its deletion's outcome was unread (%s); a read shows it gone\n",
                               name.c_str(), why.c_str());
            return KXSO::SNAP_STATUS_DELETED;
        }
        if (exists < 0) {
            ReportFailedRead(tag, "Whether device " + name + " is still on the array after its deletion", deciding,
                             true);
            return KXSO::SNAP_STATUS_DELETE_FAILED;
        }
    }
    char text[2048];
    snprintf(text, sizeof text, "%s: the outcome of the request could not be read (%s): device %s may or may not be %s; delete again",
             tag, why.c_str(), name.c_str(), what);
    RecordVerdict(SMIS_ERR_CONNECTION, text);
    return KXSO::SNAP_STATUS_DELETE_FAILED;
}

int Snapshot::SnapDelete() {
    static const char* const tag = "Snapshot::SnapDelete";
    if (m_SystemName.empty() || (m_TargetDev.empty() && m_TargetDevPath.empty())) {
        TraceInvalidParameters(tag, "m_SystemName = %s, m_TargetDev = %s, m_TargetDevPath = %s\n",
                               m_SystemName.c_str(), m_TargetDev.c_str(), m_TargetDevPath.c_str());
        return KXSO::SNAP_STATUS_DELETE_FAILED;
    }
    return RunFrame(KxOpFrame(tag), KXSO::SNAP_STATUS_DELETE_FAILED, [&]() -> int {
        // The vendor decides between a detach and a deletion: a read of it that fails decides neither.
        std::string vendor;
        {
            KxDecidingReads deciding(m_Conn);
            try {
                vendor = KxLookup(m_Conn, [&] { return GetVendorName(); });
            } catch (const Pegasus::Exception&) {
                ReportFailedRead(tag, "The vendor of array " + m_SystemName, deciding);
                return KXSO::SNAP_STATUS_DELETE_FAILED;
            }
        }
        if (!m_TargetDevPath.empty() && m_TargetDev.empty()) {
            m_TargetDev = GetCIMProp(m_Conn, m_TargetDevPath, "Name");
            DEBUG_TRACE_NORMAL(tag, "Target Device UUID %s\n", m_TargetDev.c_str());
        }
        const bool detachMode =
            (Contains(vendor, "LSI") || Contains(vendor, "DCIM") || Contains(vendor, "NETAPP")) &&
            m_SnapOperation == SNAP_OP_SNAPSHOT;
        const bool faultRetry = FaultRetryEnabled();

        std::vector<std::string> args{m_SystemName};
        if (detachMode) {
            if (!m_SourceDev.empty()) {
                args.push_back(m_SourceDev);
                DEBUG_TRACE_NORMAL(tag, "Source Device UUID %s\n", m_SourceDev.c_str());
            } else {
                DEBUG_TRACE_NORMAL(tag, "Can not perform delete Source Device UUID is empty\n");
            }
        }
        args.push_back(!m_TargetDevPath.empty() && !faultRetry ? m_TargetDevPath : m_TargetDev);

        if (m_TargetDev.empty()) {
            DEBUG_TRACE(tag, "Invalid Parameter\n");
            return KXSO::SNAP_STATUS_DELETE_FAILED;
        }
        std::string friendly;
        if (!m_TargetDevPath.empty()) {
            DEBUG_TRACE_NORMAL(tag, "Target Device UUID %s\n", m_TargetDev.c_str());
            friendly = GetCIMProp(m_Conn, m_TargetDevPath, "ElementName");
            DEBUG_TRACE_NORMAL(tag, "Target Device friendly name: %s\n", friendly.c_str());
        }
        const char* name = !friendly.empty() ? friendly.c_str() : m_TargetDev.c_str();

        int result;
        if (detachMode) {
            // A copy a host maps is in use: it is neither detached nor removed. (The pool return would be
            // refused for its mappings after the detach had already undone the copy.)
            if (TargetMappedBeforeDeletion(tag, name) != 0) return KXSO::SNAP_STATUS_DELETE_FAILED;
            // A detach is not idempotent: a throw-away detach would already remove the pair and make
            // the real detach fail. In fault-retry mode the connection is exercised with a read of
            // the target instead.
            if (faultRetry) {
                std::string system = m_SystemName;
                std::string target = m_TargetDev;
                (void)CheckInstanceExistence(m_Conn, system, target, m_TargetDev);
            }
            ForgetOutcome();
            {
                // An unread detach is settled below.
                SettlesUnread settles(*this);
                result = DetachVol(m_Conn, args);
            }
            return AfterDetach(tag, name, result, !m_SourceDev.empty());
        }
        FaultRetryCall(
            tag, args, [](std::vector<std::string>&) {},
            [&](std::vector<std::string>& copy) { return DeleteVol(m_Conn, copy); });
        ForgetOutcome();
        {
            // An unread removal is settled below by a read of the copy.
            SettlesUnread settles(*this);
            result = DeleteVol(m_Conn, args);
        }
        const KxMethodOutcome& o = LastOutcome();
        if (o.unread()) return DeletionUnread(tag, name, "deleted", true);
        if (result == 0 && o.done()) {
            DEBUG_TRACE_NORMAL(tag, "Device %s deleted\n", name);
            return KXSO::SNAP_STATUS_DELETED;
        }
        // Only the action's own lookups, before anything is sent, say "not found" or "mapped": a provider's
        // answer of the same number is a refusal like any other.
        if (!o.sent() && result == SMIS_ERR_VOLUME_NOT_FOUND) return KXSO::SNAP_STATUS_DELETED;
        if (!o.sent() && result == SMIS_ERR_HOST_MAPPINGS_FOUND) {
            // Who maps it, for the report (the removal's own read decided; a failure of this one leaves the
            // report without the names).
            const std::string hosts = TargetHostsText();
            char text[2048];
            snprintf(text, sizeof text, "%s Device %s delete failed, Host mappings found%s\n", tag, name,
                     hosts.empty() ? "" : (": it is mapped to " + hosts).c_str());
            setErrorMsg(SMIS_ERR_HOST_MAPPINGS_FOUND, text);
            return KXSO::SNAP_STATUS_DELETE_FAILED;
        }
        // A deletion whose job ended failed may still have removed the copy: a read of it decides.
        if (o.refused() && o.jobStarted()) return DeletionJobFailed(tag, name);
        return DeletionRefused(tag, name, result);
    });
}

namespace {
// The array hosts of a volume as a report names them.
std::string HostsOf(std::vector<KxVolumeHost> hosts) {
    KxViewMapping mapping;
    mapping.hosts = std::move(hosts);
    return mapping.HostsText();
}
}  // namespace

Pegasus::CIMObjectPath Snapshot::VolumeByPathOrUuid(const std::string& path, const std::string& uuid) {
    if (!path.empty()) return Pegasus::CIMObjectPath(Pegasus::String(path));
    return GetObjPathByPropNameForRemoval(m_Conn, m_SystemName, "CIM_StorageVolume", "Name", Pegasus::String(uuid),
                                          true);
}

int Snapshot::TargetMappedBeforeDeletion(const char* tag, const std::string& name) {
    std::vector<KxVolumeHost> hosts;
    std::string volumeText = GetSnapDevRef();
    {
        // Only a read that answered shows the copy mapped to no host.
        KxDecidingReads deciding(m_Conn);
        try {
            const Pegasus::CIMObjectPath volume = VolumeByPathOrUuid(m_TargetDevPath, m_TargetDev);
            // A copy known by its UUID alone that the array does not list has no mapping; what follows
            // reads it again.
            if (volume.getClassName().isNull()) return 0;
            volumeText = GetObjectPathString(volume);
            hosts = GetVolumeHosts(m_Conn, volume);
        } catch (const Pegasus::Exception&) {
            ReportFailedRead(tag, "Whom device " + name + " [" + volumeText + "] is mapped to (it is not deleted)",
                             deciding);
            return -1;
        }
    }
    if (hosts.empty()) return 0;
    DEBUG_TRACE(tag, "Device %s delete failed\n", name.c_str());
    char text[2048];
    snprintf(text, sizeof text,
             "%s Device %s delete failed, Host mappings found: its volume [%s] is mapped to %s; it is neither "
             "detached nor removed",
             tag, name.c_str(), volumeText.c_str(), HostsOf(std::move(hosts)).c_str());
    setErrorMsg(SMIS_ERR_HOST_MAPPINGS_FOUND, text);
    return 1;
}

std::string Snapshot::TargetHostsText() {
    ToleratedStep past(*this, ToleratedStep::ReadFailures);
    KxDecidingReads deciding(m_Conn);
    try {
        const Pegasus::CIMObjectPath volume = VolumeByPathOrUuid(m_TargetDevPath, m_TargetDev);
        if (volume.getClassName().isNull()) return std::string();
        return HostsOf(GetVolumeHosts(m_Conn, volume));
    } catch (const Pegasus::Exception&) {
        return std::string();
    }
}

int Snapshot::DeletionRefused(const char* tag, const std::string& name, int result) {
    const KxMethodOutcome& o = LastOutcome();
    DEBUG_TRACE(tag, "Device %s delete failed\n", name.c_str());
    // Nothing is reported of it here; a device the call fails on it says why (held as its fallback
    // error): the provider's refusal, or what kept the request from going out.
    const std::string why = o.sent() ? o.text : "the deletion could not be sent (result " + std::to_string(result) + ")";
    char text[1024];
    snprintf(text, sizeof text, "%s: Device %s delete failed: %s", tag, name.c_str(), why.c_str());
    HoldFallbackError(text, false);
    return KXSO::SNAP_STATUS_DELETE_FAILED;
}

int Snapshot::AfterDetach(const char* tag, const std::string& name, int result, bool sourceKnown) {
    const KxMethodOutcome o = LastOutcome();
    if (o.done() && result == 0) {
        DEBUG_TRACE_NORMAL(tag, "Device %s detached\n", name.c_str());
        return RemoveDetachedVolume(tag, name);
    }
    // Without its source nothing names the pair.
    if (!sourceKnown) return DeletionRefused(tag, name, result);
    // Not done (unread, refused, or not sent because the action's lookups found no pair, which they also
    // answer when a read fails): a read of the pair decides. Gone (the detach carried out all the same,
    // an earlier detach, or the copy removed), the deletion goes on with the copy's volume; still there,
    // the copy is not detached; unreadable, nothing is decided.
    const std::string why = o.unread() ? o.unsettledText("detach") : std::string();
    if (o.unread() && !ReconnectAfterLostAnswer(m_Conn)) {
        char text[2048];
        snprintf(text, sizeof text,
                 "%s: %s, and no new connection could be opened to read the pair: device %s may or may not be "
                 "detached; delete again",
                 tag, why.c_str(), name.c_str());
        RecordVerdict(SMIS_ERR_CONNECTION, text);
        return KXSO::SNAP_STATUS_DELETE_FAILED;
    }
    int state = 0;
    std::string pairPath;
    bool listed = false;
    bool unreadable = false;
    {
        // After a refusal, a failure of the read is one the call got past: the refusal stays the report.
        std::unique_ptr<ToleratedStep> past(o.refused() ? new ToleratedStep(*this, ToleratedStep::ReadFailures)
                                                        : nullptr);
        KxDecidingReads deciding(m_Conn);
        try {
            listed = ReadSyncPair(state, pairPath);
        } catch (const Pegasus::Exception&) {
            if (!o.refused()) {
                ReportFailedRead(tag,
                                 "The pair of device " + name + " and its source" +
                                     (o.unread() ? " after its detach (" + why + ")" : std::string()) +
                                     " (it is not deleted)",
                                 deciding, o.unread());
                return KXSO::SNAP_STATUS_DELETE_FAILED;
            }
            unreadable = true;
        }
    }
    if (unreadable) {
        DEBUG_TRACE(tag, "Whether the pair of device %s and its source is still there could not be read", name.c_str());
        char text[1024];
        snprintf(text, sizeof text,
                 "%s: Device %s delete failed: %s, and whether its pair with its source is still there could not be "
                 "read; delete again",
                 tag, name.c_str(), o.text.c_str());
        RecordVerdict(SMIS_ERR_CONNECTION, text);
        return KXSO::SNAP_STATUS_DELETE_FAILED;
    }
    if (listed) {
        if (!o.unread()) return DeletionRefused(tag, name, result);
        char text[2048];
        snprintf(text, sizeof text,
                 "%s: %s, and a read shows the pair of device %s with its source still there [%s]: it is not "
                 "detached%s; delete again",
                 tag, why.c_str(), name.c_str(), pairPath.c_str(), o.mayStillRun() ? " (it may still be)" : "");
        RecordVerdict(SMIS_ERR_CONNECTION, text);
        return KXSO::SNAP_STATUS_DELETE_FAILED;
    }
    DEBUG_TRACE_NORMAL(tag, "Device %s: its detach %s, and a read shows no pair with its source: it is detached\n",
                       name.c_str(),
                       o.unread() ? ("was not read (" + o.text + ")").c_str()
                       : o.sent() ? ("was refused (" + o.text + ")").c_str()
                                  : "was not sent");
    return RemoveDetachedVolume(tag, name);
}

int Snapshot::RemoveDetachedVolume(const char* tag, const std::string& name) {
    // A detached copy's volume is still the copy: the deletion is done only once no read shows it on the
    // array. Where the array removed it with the detach, nothing more is sent.
    const std::string target = GetSnapDevRef();
    int exists = -1;
    {
        std::string system = m_SystemName;
        std::string volume = target;
        KxDecidingReads deciding(m_Conn);
        exists = CheckInstanceExistence(m_Conn, system, volume, m_TargetDev);
        if (exists < 0) {
            ReportFailedRead(tag, "Whether the volume of detached device " + name + " [" + target +
                                      "] is still on the array (it is not deleted)",
                             deciding);
            return KXSO::SNAP_STATUS_DELETE_FAILED;
        }
    }
    if (exists == 0) {
        DEBUG_TRACE_NORMAL(tag, "Device %s deleted: the array removed its volume with the detach\n", name.c_str());
        return KXSO::SNAP_STATUS_DELETED;
    }
    std::vector<std::string> args{m_SystemName, target};
    ForgetOutcome();
    int result = SMIS_ERR_INTERNAL;
    {
        // Whatever the removal answered, a read of the volume decides.
        SettlesUnread settles(*this);
        result = DeleteVol(m_Conn, args);
    }
    const KxMethodOutcome o = LastOutcome();
    if (!o.sent() && result == SMIS_ERR_HOST_MAPPINGS_FOUND) {
        char text[1024];
        snprintf(text, sizeof text,
                 "%s Device %s delete failed, Host mappings found: it is detached from its source, and its volume "
                 "[%s] stays on the array\n",
                 tag, name.c_str(), target.c_str());
        setErrorMsg(SMIS_ERR_HOST_MAPPINGS_FOUND, text);
        return KXSO::SNAP_STATUS_DELETE_FAILED;
    }
    if (!o.sent() && result != SMIS_ERR_VOLUME_NOT_FOUND) {
        // The removal's own reads (the volume, its mappings) decided nothing: what they met is the report.
        char text[1024];
        snprintf(text, sizeof text,
                 "%s: Device %s is detached from its source, but its volume [%s] could not be returned to its pool "
                 "(result %d); it stays on the array: delete again",
                 tag, name.c_str(), target.c_str(), result);
        HoldFallbackError(text, false);
        return KXSO::SNAP_STATUS_DELETE_FAILED;
    }
    const std::string why = o.sent() ? (o.done() ? std::string("answered done") : o.text) : std::string("not found");
    if (o.unread() && !ReconnectAfterLostAnswer(m_Conn)) {
        char text[2048];
        snprintf(text, sizeof text,
                 "%s: the outcome of the removal of detached device %s's volume [%s] could not be read (%s), and no "
                 "new connection could be opened to read it: it may be left on the array; delete again",
                 tag, name.c_str(), target.c_str(), o.text.c_str());
        RecordVerdict(SMIS_ERR_CONNECTION, text);
        return KXSO::SNAP_STATUS_DELETE_FAILED;
    }
    {
        // After a refusal (its job ended failed), a failure of the read is one the call got past: the
        // refusal stays the report.
        std::unique_ptr<ToleratedStep> past(o.refused() ? new ToleratedStep(*this, ToleratedStep::ReadFailures)
                                                        : nullptr);
        std::string system = m_SystemName;
        std::string volume = target;
        KxDecidingReads deciding(m_Conn);
        exists = CheckInstanceExistence(m_Conn, system, volume, m_TargetDev);
        if (exists < 0 && !o.refused()) {
            ReportFailedRead(tag, "Whether the volume [" + target + "] of detached device " + name +
                                      " is still on the array after its removal (" + why + ")",
                             deciding, o.unread());
            return KXSO::SNAP_STATUS_DELETE_FAILED;
        }
    }
    if (exists < 0) {
        DEBUG_TRACE(tag, "Whether the volume [%s] of detached device %s is still on the array could not be read",
                    target.c_str(), name.c_str());
        char text[1024];
        snprintf(text, sizeof text,
                 "%s: Device %s is detached from its source, but the removal of its volume [%s] failed: %s, and "
                 "whether it is still on the array could not be read; delete again",
                 tag, name.c_str(), target.c_str(), why.c_str());
        RecordVerdict(SMIS_ERR_CONNECTION, text);
        return KXSO::SNAP_STATUS_DELETE_FAILED;
    }
    if (exists == 0) {
        DEBUG_TRACE_NORMAL(tag, "Device %s deleted: its volume [%s] was returned to its pool\n", name.c_str(),
                           target.c_str());
        return KXSO::SNAP_STATUS_DELETED;
    }
    char text[2048];
    snprintf(text, sizeof text,
             "%s: Device %s is detached from its source, but its volume [%s] is still on the array after its "
             "removal (ReturnToStoragePool: %s): it is not deleted; delete again",
             tag, name.c_str(), target.c_str(), why.c_str());
    if (o.unread())
        RecordVerdict(SMIS_ERR_CONNECTION, text);
    else
        HoldFallbackError(text, false);
    return KXSO::SNAP_STATUS_DELETE_FAILED;
}

int Snapshot::DeletionJobFailed(const char* tag, const std::string& name) {
    const std::string ended = LastOutcome().text;
    std::string system = m_SystemName;
    std::string target = GetSnapDevRef();
    KxDecidingReads deciding(m_Conn);
    const int exists = CheckInstanceExistence(m_Conn, system, target, m_TargetDev);
    if (exists == 0) {
        DEBUG_TRACE_NORMAL(tag, "Device %s: %s, yet a read shows it gone: it is deleted\n", name.c_str(),
                           ended.c_str());
        return KXSO::SNAP_STATUS_DELETED;
    }
    DEBUG_TRACE(tag, "Device %s delete failed\n", name.c_str());
    char text[1024];
    if (exists < 0) {
        // The job's end stays the device's error; what the read met is logged beside it.
        DEBUG_TRACE(tag, "Whether device %s is still on the array could not be read", name.c_str());
        snprintf(text, sizeof text,
                 "%s: Device %s delete failed: %s, and whether it is still on the array could not be read; delete "
                 "again",
                 tag, name.c_str(), ended.c_str());
    } else {
        snprintf(text, sizeof text, "%s: Device %s delete failed: %s, and a read shows it still on the array", tag,
                 name.c_str(), ended.c_str());
    }
    RecordVerdict(SMIS_ERR_CONNECTION, text);
    return KXSO::SNAP_STATUS_DELETE_FAILED;
}

}  // namespace KX_SMIS_SNAP
