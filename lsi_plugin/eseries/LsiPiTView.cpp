// E-Series PiT views, PiT modification (view, revert) and PiT status.
#include "include/LSISnapshot.h"
#include "include/KxToleratedStep.h"
#include "lsi_plugin/eseries/LsiEseriesSupport.h"

#include <utility>

using namespace Pegasus;
using namespace lsi_eseries;
using KX_SMIS_SNAP::KxOpFrame;

namespace {

const unsigned short kDetach = 19;

// The class of the object's PiT: prefix of the service path + "_PiT" or "_ConsistencyGroupPiT".
std::string PiTClass(const LSISnapshot& s) {
    return ClassPrefixOf(s.m_ServicePath) + (s.m_ConsistencyMode ? "_ConsistencyGroupPiT" : "_PiT");
}

// The object's PiT: m_PiTPath when set, else the PiT of that ElementName on the object's array (empty
// when none). Needs an open connection; raises what the lookups raise.
// The lookup traces to the tracer of `util` (the object's own: the host logger).
CIMObjectPath FindPiT(LSISnapshot& s, const KxCimUtil& util) {
    if (!s.m_PiTPath.empty()) return CIMObjectPath(String(s.m_PiTPath));
    return s.FindOwnPiT(PiTClass(s), util);
}
CIMObjectPath FindPiT(LSISnapshot& s) { return FindPiT(s, s); }

// The views based on the PiT: P_PiTView in PiT-group mode, the group view in consistency-group mode.
Array<CIMObjectPath> ViewsOf(LSISnapshot& s, const CIMObjectPath& pit) {
    const std::string p = ClassPrefix(pit);
    const std::string viewClass = p + (s.m_ConsistencyMode ? "_ConsistencyGroupPiTView" : "_PiTView");
    return s.m_Conn.GetAssociatorNames(pit, String(p + "_ViewBasedOnPiT"), String(viewClass), "", "");
}

// Whether a removal read of the view's class no longer lists the view (m_TargetDevPath); a read that
// fails shows nothing.
bool ViewShownGone(LSISnapshot& s) {
    try {
        return !s.m_TargetDevPath.empty() && s.ReconnectAfterLostAnswer(s.m_Conn) &&
               !s.ListsInstanceForRemoval(s.m_Conn, CIMObjectPath(String(s.m_TargetDevPath)));
    } catch (...) {
        return false;
    }
}

const char* ViewNamed(const LSISnapshot& s) {
    return !s.m_TargetDevPath.empty() ? s.m_TargetDevPath.c_str() : s.m_TargetDev.c_str();
}

// A detach whose outcome is unread (its answer lost, the login refused, its job no longer found, not
// read, still running when the tries were used up, or never named) or whose job was seen ending and then
// no longer found is settled by a removal read of the view's class: true when it no longer lists the
// view. Otherwise the view is named at error level, and with report the device gets 60541 with that line,
// the read's verdict.
bool DetachSettledByRead(LSISnapshot& s, const char* tag, bool report) {
    const KxMethodOutcome o = s.LastOutcome();
    if (ViewShownGone(s)) {
        s.DEBUG_TRACE_NORMAL(tag, "View [%s] is gone: its detach counts as done", s.m_TargetDevPath.c_str());
        return true;
    }
    const std::string text =
        Format("%s: View [%s] may still be attached: %s, and a read does not show the view gone", tag, ViewNamed(s),
               o.unsettledText("detach").c_str());
    if (report)
        s.RecordVerdict(SMIS_ERR_CONNECTION, text);
    else
        s.DEBUG_TRACE(tag, "%s", text.c_str());
    return false;
}

// A detach whose job ended failed (terminated, killed, an exception) may have been carried out all the
// same: true when a removal read shows the view gone. Otherwise the job's end is what failed the detach:
// with report the device gets it (a failure of the read is one the call got past, below it), else it is
// traced at error level.
bool GoneAfterFailedDetachJob(LSISnapshot& s, const char* tag, bool report) {
    const KxMethodOutcome o = s.LastOutcome();
    if (KX_SMIS_SNAP::readsGonePast(s, [&] { return ViewShownGone(s); })) {
        s.DEBUG_TRACE_NORMAL(tag, "View [%s] is gone although its detach job ended failed (%s): its detach counts as done",
                             s.m_TargetDevPath.c_str(), o.text.c_str());
        return true;
    }
    const std::string text = Format("View [%s] was not detached: ModifyReplicaSynchronization (Operation 19) failed (%s)",
                                    ViewNamed(s), o.text.c_str());
    if (report)
        s.setAnswerError(SMIS_ERR_INTERNAL, std::string(tag) + ": " + text);
    else
        s.DEBUG_TRACE(tag, "%s", text.c_str());
    return false;
}

// The id of the view an attach's answer named (PiT view: its Name; group view: its ElementName), read for
// the record: "" when the read fails or answers none, with s.m_ViewIdUnread saying what could not be read.
std::string AttachedViewId(LSISnapshot& s, const char* tag, const std::string& viewPath) {
    const char* property = s.m_ConsistencyMode ? "ElementName" : "Name";
    std::string why;
    try {
        const std::string id = s.GetCIMPropForRemoval(s.m_Conn, CIMObjectPath(String(viewPath)), property);
        if (!id.empty()) return id;
        why = "it answered no " + std::string(property);
    } catch (const CIMException& e) {
        why = std::string(cimStatusCodeToString(e.getCode())) + ": " + e.getMessage().str();
    } catch (const Exception& e) {
        why = KxIsLostAnswer(e) ? KxLostAnswerText(e) : e.getMessage().str();
    }
    s.m_ViewIdUnread = Format("its %s could not be read (%s)", property, why.c_str());
    s.DEBUG_TRACE(tag, "View [%s] that the attach made is kept by its path: %s", viewPath.c_str(),
                  s.m_ViewIdUnread.c_str());
    return std::string();
}

// In consistency-group mode the view a device names is its member view of a group view: the detach
// goes through that group view or not at all (ModifyReplicaSynchronization's last argument).
std::string MemberViewArg(const LSISnapshot& s) { return s.m_ConsistencyMode ? "1" : "0"; }

// A detach that was not sent because a read that chooses what it detaches failed, or showed nothing the
// view could be detached through: the device's error says so (its view stays).
std::string NotSentText(const LSISnapshot& s, const char* tag) {
    const KxMethodOutcome& o = s.LastOutcome();
    if (o.sent() || o.text.empty()) return std::string();
    return Format("%s: View [%s] was not detached: ModifyReplicaSynchronization was not sent: %s", tag, ViewNamed(s),
                  o.text.c_str());
}

}  // namespace

int LSISnapshot::ModifyPiT(unsigned short operation) {
    static const char* const tag = "Snapshot::ModifyPiT";
    const bool revert = operation == PIT_OP_REVERT;
    const int failed = revert ? KXSO::SNAP_STATUS_RESTORE_FAILED : KXSO::SNAP_STATUS_FAILED;
    const int succeeded = revert ? KXSO::SNAP_STATUS_RESTORED : KXSO::SNAP_STATUS_DONE;
    if ((m_PiTOperation != PIT_OP_CREATE && m_PiTOperation != PIT_OP_REVERT) || m_SystemName.empty() ||
        m_SourceDev.empty() || m_PiTName.empty()) {
        TraceInvalidParameters(tag, "systemName = %s, sourceDev = %s, snapOp = %d, PiTName = %s", m_SystemName.c_str(),
                               m_SourceDev.c_str(), m_PiTOperation, m_PiTName.c_str());
        m_SnapStatus = failed;
        return failed;
    }
    const int status = RunFrame(KxOpFrame(tag), failed, [&]() -> int {
        const std::string opText = std::to_string(static_cast<unsigned>(operation));
        std::string source = m_SourceFriendlyName;
        if (source.empty()) source = GetCIMProp(m_Conn, m_SourceDevPath, "ElementName");
        if (source.empty()) return failed;

        NamedArgs args = {{"SystemName", m_SystemName},
                          {"Operation", opText},
                          {"sourceElement", m_ConsistencyMode ? m_ConsistencyGroupName : source},
                          {"targetSyncData", m_PiTName}};
        if (operation == 5) args["targetElement"] = GetSnapDevRef();
        FaultRetryCall(
            tag, args, [](NamedArgs& a) { a["Operation"] = "55"; },
            [&](NamedArgs& a) {
                Array<CIMParamValue> ignored;
                return ModifySettingDefineState(m_Conn, a, ignored);
            });
        Array<CIMParamValue> out;
        ForgetOutcome();
        int result = 0;
        {
            // An attach or a restore whose outcome is unread is settled here or by the caller.
            SettlesUnread settles(*this);
            result = ModifySettingDefineState(m_Conn, args, out);
        }
        m_PiTModification = LastOutcome();
        m_ViewIdUnread.clear();
        if (!revert && m_PiTModification.unread()) {
            // Its answer did not come, or no read of its job showed the end (a job no longer found counts
            // so too): what the attach did is the caller's to settle, from what the PiT shows.
            DEBUG_TRACE(tag, "PiT[%s]: the outcome of ModifySettingsDefineState (Operation 5) could not be read: %s",
                        m_PiTName.c_str(), m_PiTModification.text.c_str());
            return failed;
        }
        if (revert && m_PiTModification.unread()) {
            // Its answer did not come, or no read of the restore job showed its end (the provider no longer
            // had it, a read of it failed, it still ran when the tries were used up, or none was named): the
            // array does not show the volume rolled back, so the revert is not reported done.
            // That is the device's report, above the unread answer's and any lookup's the call got past.
            RecordVerdict(SMIS_ERR_CONNECTION,
                          Format("%s: the revert's outcome could not be read: volume %s [%s] may or may not be rolled "
                                 "back to PiT %s; revert again",
                                 tag, source.c_str(), m_SourceDev.c_str(), m_PiTName.c_str()));
            return failed;
        }
        const bool done = m_PiTModification.done();
        if (done && m_TargetDev.empty() && !revert) {
            std::string viewPath;
            for (Uint32 i = 0; i < out.size() && viewPath.empty(); ++i) {
                const CIMValue& v = out[i].getValue();
                if (v.getType() != CIMTYPE_REFERENCE || out[i].getParameterName() != "TargetElement") continue;
                try {
                    viewPath = CIMObjectPath(v.toString()).toString().str();
                } catch (const Exception& e) {
                    if (IsMalformed(e)) DEBUG_TRACE_NORMAL(tag, "%s", "Could not get object path of TargetElement");
                }
            }
            // An answer that names no view leaves the target empty: which view of the PiT the attach made
            // is the caller's to tell, from what it listed before the attach (another host may attach
            // views to the same PiT meanwhile).
            // A view the answer names is this call's whatever the read of its id comes to: it is kept by its
            // path, and a read that fails leaves the id empty with m_ViewIdUnread saying why.
            m_TargetDevPath = viewPath;
            m_TargetDev.clear();
            if (!viewPath.empty()) m_TargetDev = AttachedViewId(*this, tag, viewPath);
            DEBUG_TRACE_NORMAL(tag, "TargetElement [%s], TargetElementPath = %s", m_TargetDev.c_str(),
                               m_TargetDevPath.c_str());
        }
        if (done) {
            DEBUG_TRACE_NORMAL(tag, "%s", "Success");
            return succeeded;
        }
        // Through the error table; an answer without a row still says why the device failed.
        const KxMethodOutcome& o = m_PiTModification;
        if (result == 0) result = SMIS_ERR_INTERNAL;
        const std::string answer =
            !o.sent()         ? (result == SMIS_ERR_NOT_IN_REPOSITORY
                                     ? std::string("was not sent: its PiT, source or view was not found on the array")
                                     : Format("was not sent: getting it ready failed with code [%d]", result))
            : !o.jobStarted() ? Format("answered %d", result)
                              : std::string("its job ended without completing");
        const std::string what = operation == 5 ? Format("PiT[%s] was not attached to a PiT view", m_PiTName.c_str())
                                                : Format("PiT[%s] was not rolled back onto volume %s [%s]",
                                                         m_PiTName.c_str(), source.c_str(), m_SourceDev.c_str());
        // A read that chose what the method acts on failed: the device says which, as that read's error.
        if (!o.sent() && !o.text.empty()) {
            setErrorMsg(SMIS_ERR_CONNECTION, Format("%s: %s: ModifySettingsDefineState (Operation %s) was not sent: %s",
                                                    tag, what.c_str(), opText.c_str(), o.text.c_str())
                                                 .c_str());
            return failed;
        }
        setAnswerError(result, Format("%s: %s: ModifySettingsDefineState (Operation %s) %s", tag, what.c_str(),
                                      opText.c_str(), answer.c_str()));
        return failed;
    });
    m_SnapStatus = status;
    return status;
}

LSISnapshot::ViewSync LSISnapshot::PiTViewSync(unsigned short operation, unsigned short waitForCopyState) {
    static const char* const tag = "Snapshot::PiTViewSync";
    const bool detach = operation == kDetach;
    const int failed = detach ? KXSO::SNAP_STATUS_DELETE_FAILED : KXSO::SNAP_STATUS_FAILED;
    const int succeeded = detach ? KXSO::SNAP_STATUS_DELETED : KXSO::SNAP_STATUS_DONE;
    ViewSync sync;
    auto finish = [&](int status) {
        if (!detach) m_SnapStatus = status;
        sync.status = status;
        return sync;
    };
    if ((m_PiTOperation != PIT_OP_CREATE && m_PiTOperation != PIT_OP_UNMAP && m_PiTOperation != PIT_OP_DELETE) ||
        m_SystemName.empty() || m_SourceDev.empty() || (m_TargetDev.empty() && m_TargetDevPath.empty())) {
        DEBUG_TRACE(tag, "%s", "Invalid Parameters");
        return finish(failed);
    }
    std::vector<std::string> args = {m_SystemName,
                                     std::to_string(static_cast<unsigned>(operation)),
                                     !m_SourceDevPath.empty() ? m_SourceDevPath : m_SourceDev,
                                     GetSnapDevRef(),
                                     std::to_string(static_cast<unsigned>(waitForCopyState)),
                                     "0",
                                     MemberViewArg(*this)};
    const int status =
        RunFrame(KxOpFrame(tag).OnConnectFail(KX_SMIS_SNAP::KX_CONNECT_FAIL_TRACE), failed, [&]() -> int {
            FaultRetryCall(
                tag, args, [](std::vector<std::string>& a) { a[1] = "55"; },
                [&](std::vector<std::string>& a) { return ModifyReplicaSynchronization(m_Conn, a, false); });
            ForgetOutcome();
            int result = 0;
            {
                // A detach's unread outcome is settled below by a removal read.
                SettlesUnread settles(*this);
                result = ModifyReplicaSynchronization(m_Conn, args, false);
            }
            const KxMethodOutcome& o = LastOutcome();
            if (detach && o.settledByRemovalRead()) {
                if (DetachSettledByRead(*this, tag, true)) return succeeded;
                sync.unsettled = true;
                return failed;
            }
            if (detach && o.refused() && o.jobStarted())
                return GoneAfterFailedDetachJob(*this, tag, true) ? succeeded : failed;
            if (const std::string notSent = NotSentText(*this, tag); !notSent.empty()) {
                setErrorMsg(SMIS_ERR_CONNECTION, notSent.c_str());
                return failed;
            }
            if (!o.done()) {
                // The provider's answer through the error table, so that a device failing on it says why.
                setAnswerError(result,
                               std::string(tag) + ": ModifyReplicaSynchronization answered " + std::to_string(result));
                return failed;
            }
            DEBUG_TRACE_NORMAL(tag, "%s", "Success");
            return succeeded;
        });
    return finish(status);
}

int LSISnapshot::GetPiTStatus() {
    bool undecided = false;
    return GetPiTStatus(undecided);
}

int LSISnapshot::GetPiTStatus(bool& undecided) {
    static const char* const tag = "Snapshot::CheckPiTExistence";
    undecided = true;
    if (m_SystemName.empty() || m_PiTName.empty()) {
        DEBUG_TRACE(tag, "%s", "Invalid Parameters");
        return 0;
    }
    std::string pitClass;
    try {
        pitClass = PiTClass(*this);
    } catch (const Exception& e) {
        DEBUG_TRACE(tag, "%s: %d: Caught Exception: %s", "LsiSnapshot", __LINE__, e.getMessage().c_str());
        return 0;
    }
    return RunFrame(KxOpFrame(tag).Unit("LsiSnapshot").RecordException(false), 0, [&]() -> int {
        const int exists = m_LSICimUtil.CheckPiTExistence(m_Conn, m_SystemName, m_PiTName, pitClass);
        undecided = exists < 0;
        // The query object holds nothing for the device: a device that fails on it says why here.
        if (undecided)
            HoldFallbackError(std::string(tag) + ": whether PiT/CGPiT [" + m_PiTName + "] exists could not be read",
                              false);
        if (exists == 1 && m_PiTPath.empty()) {
            const CIMObjectPath pit = FindOwnPiT(pitClass, *this);
            m_PiTPath = HasClass(pit) ? GetObjectPathString(pit) : std::string();
        }
        // Only a PiT the provider reports gone counts as gone; an unanswered check keeps it.
        return exists == 0 ? int(KXSO::SNAP_STATUS_GONE) : 0;
    });
}

namespace {

// Whether a PiT view is based on the object's PiT: 1 yes, 0 no, -1 not told. A lookup answers 0
// when the PiT or its views are not found; a removal's test fails closed and answers -1 then, and
// for any read that fails. viewPaths, when given, receives every view's path on 1.
int PiTAttachment(LSISnapshot& s, bool forRemoval, std::vector<std::string>* viewPaths = nullptr) {
    static const char* const tag = "Snapshot::IsPiTAttached";
    const int unknown = forRemoval ? -1 : 0;
    if (s.m_SystemName.empty() || s.m_PiTName.empty()) {
        s.DEBUG_TRACE(tag, "%s", "Invalid Parameters");
        return unknown;
    }
    KxOpFrame frame = KxOpFrame(tag).Handlers(KX_SMIS_SNAP::KX_FRAME_HANDLERS_SHORT).RecordException(false);
    // A removal's test that fails keeps the PiT: its words say so.
    if (forRemoval) frame.Reading("The views of PiT " + s.m_PiTName + ", which is not deleted and stays on the array,");
    return s.RunFrame(frame, unknown, [&]() -> int {
        (void)PiTClass(s);  // an unparsable service path fails the test, also with a stored PiT path
        // Looked up through the query object, whose traces go to the platform's debug log.
        const CIMObjectPath pit = FindPiT(s, s.m_LSICimUtil);
        if (!HasClass(pit)) {
            if (forRemoval)
                s.DEBUG_TRACE(tag, "PiT [%s] not found: whether a view is based on it cannot be told",
                              s.m_PiTName.c_str());
            return unknown;
        }
        const std::string p = ClassPrefix(pit);
        const String assoc(p + "_ViewBasedOnPiT");
        const String viewClass(p + "_PiTView");
        const Array<CIMObjectPath> views = forRemoval ? s.m_Conn.GetAssociatorNamesForRemoval(pit, assoc, viewClass)
                                                      : s.m_Conn.GetAssociatorNames(pit, assoc, viewClass, "", "");
        if (views.size() == 0) return 0;
        if (viewPaths != nullptr)
            for (Uint32 i = 0; i < views.size(); ++i) viewPaths->push_back(s.GetObjectPathString(views[i]));
        return 1;
    });
}

}  // namespace

bool LSISnapshot::IsPiTAttached() { return PiTAttachment(*this, false) == 1; }

int LSISnapshot::IsPiTAttachedForRemoval(std::vector<std::string>& viewPaths) {
    viewPaths.clear();
    return PiTAttachment(*this, true, &viewPaths);
}

KxViewMapping LSISnapshot::ReadViewMapping(const std::string& viewPath,
                                           const std::function<std::vector<std::string>()>& thisHostsPorts,
                                           bool settling) {
    static const char* const tag = "LSISnapshot::ReadViewMapping";
    if (viewPath.empty()) {
        DEBUG_TRACE(tag, "%s", "Invalid Parameters");
        const std::string text = std::string(tag) + ": Whom a view is mapped to could not be read: no view path is known";
        if (settling)
            RecordVerdict(SMIS_ERR_CONNECTION, text);
        else
            HoldFallbackError(text, false);
        return KxViewMapping();
    }
    std::vector<KxVolumeHost> hosts;
    const KxOpFrame frame = KxOpFrame(tag)
                                .Unit("LsiSnapshot")
                                .RecordException(false)
                                .Reading("Whom view [" + viewPath + "] is mapped to")
                                .Settling(settling);
    const int read = RunFrame(frame, -1, [&]() -> int {
        hosts = GetVolumeHosts(m_Conn, CIMObjectPath(String(viewPath)));
        return 0;
    });
    if (read != 0) return KxViewMapping();
    return KxViewMapping::Of(std::move(hosts), thisHostsPorts);
}

int LSISnapshot::GetPiTView(std::string& viewId, std::string& viewPath) {
    std::vector<PiTViewFound> views;
    const int read = GetPiTViews(views);
    if (read < 0) return -1;
    if (views.empty()) return 1;  // none, or the PiT is not on the array
    viewId = views.front().id;
    viewPath = views.front().path;
    return 0;
}

int LSISnapshot::GetPiTViews(std::vector<PiTViewFound>& views) {
    static const char* const tag = "LSISnapshot::GetPiTView";
    views.clear();
    if (m_SystemName.empty() || m_PiTName.empty() || (m_ServicePath.empty() && m_PiTPath.empty())) {
        TraceInvalidParameters(tag, "SystemName = %s, PiT name = %s, servicePath = %s", m_SystemName.c_str(),
                               m_PiTName.c_str(), m_ServicePath.c_str());
        return -1;
    }
    const int read = RunFrame(KxOpFrame(tag).Unit("LsiSnapshot").RecordException(false), -1, [&]() -> int {
        // "No view" lets mapping attach one, and a view's id tells the copy's own view from another
        // one: a read that fails is no such answer (a second view would be attached to the PiT, or
        // another host's view taken for the copy's).
        KxDecidingReads deciding(m_Conn);
        const CIMObjectPath pit = FindPiT(*this);
        if (!HasClass(pit)) {
            DEBUG_TRACE(tag, "PiT [%s] not found", m_PiTName.c_str());
            return 1;
        }
        const Array<CIMObjectPath> found = ViewsOf(*this, pit);
        for (Uint32 i = 0; i < found.size(); ++i) {
            PiTViewFound view;
            view.path = GetObjectPathString(found[i]);
            view.id = GetCIMProp(m_Conn, found[i], m_ConsistencyMode ? "ElementName" : "Name");
            // A view recorded by its path alone (its id could not be read when its attach made it) is the
            // one at that path.
            view.named = !view.id.empty() && (view.id == m_TargetDev || m_TargetDev.empty()) &&
                         SameObject(view.path, m_TargetDevPath);
            DEBUG_TRACE_NORMAL(tag, "PiT [%s] has the view [%s], path %s", m_PiTName.c_str(), view.id.c_str(),
                               view.path.c_str());
            views.push_back(view);
        }
        if (views.empty()) DEBUG_TRACE_NORMAL(tag, "PiT [%s] has no view", m_PiTName.c_str());
        return 0;
    });
    if (read < 0) views.clear();
    return read;
}

int LSISnapshot::RemovePiTView() {
    static const char* const tag = "LSISnapshot::RemovePiTView";
    if (m_SystemName.empty() || m_SourceDev.empty() || (m_TargetDev.empty() && m_TargetDevPath.empty())) {
        TraceInvalidParameters(tag, "SystemName = %s, SourceDev = %s, view = %s", m_SystemName.c_str(),
                               m_SourceDev.c_str(), GetSnapDevRef().c_str());
        return KXSO::SNAP_STATUS_DELETE_FAILED;
    }
    std::vector<std::string> args = {m_SystemName,
                                     std::to_string(kDetach),
                                     !m_SourceDevPath.empty() ? m_SourceDevPath : m_SourceDev,
                                     GetSnapDevRef(),
                                     "0",
                                     "0",
                                     MemberViewArg(*this)};
    return RunFrame(KxOpFrame(tag).RecordException(false), int(KXSO::SNAP_STATUS_DELETE_FAILED), [&]() -> int {
        FaultRetryCall(
            tag, args, [](std::vector<std::string>& a) { a[1] = "55"; },
            [&](std::vector<std::string>& a) { return ModifyReplicaSynchronization(m_Conn, a, false); });
        ForgetOutcome();
        int result = 0;
        {
            // An unread outcome is settled below by a removal read.
            SettlesUnread settles(*this);
            result = ModifyReplicaSynchronization(m_Conn, args, false);
        }
        // The caller names a view that stays and reports it.
        if (LastOutcome().settledByRemovalRead())
            return DetachSettledByRead(*this, tag, false) ? int(KXSO::SNAP_STATUS_DELETED)
                                                          : int(KXSO::SNAP_STATUS_DELETE_FAILED);
        if (LastOutcome().refused() && LastOutcome().jobStarted())
            return GoneAfterFailedDetachJob(*this, tag, false) ? int(KXSO::SNAP_STATUS_DELETED)
                                                               : int(KXSO::SNAP_STATUS_DELETE_FAILED);
        if (const std::string notSent = NotSentText(*this, tag); !notSent.empty()) {
            DEBUG_TRACE(tag, "%s", notSent.c_str());
            return KXSO::SNAP_STATUS_DELETE_FAILED;
        }
        if (!LastOutcome().done()) {
            DEBUG_TRACE(tag, "Could not remove the view [%s]: %d",
                        GetSnapDevRef().c_str(), result);
            return KXSO::SNAP_STATUS_DELETE_FAILED;
        }
        DEBUG_TRACE_NORMAL(tag, "%s", "Success");
        return KXSO::SNAP_STATUS_DELETED;
    });
}
