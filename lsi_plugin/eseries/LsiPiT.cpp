// E-Series preparation, PiT groups and PiT creation.
#include "include/KxToleratedStep.h"
#include "include/LSISnapshot.h"
#include "lsi_plugin/eseries/LsiEseriesSupport.h"
#include "platform/KXPlatformInfo.h"
#include "platform/KXSO.h"

using namespace Pegasus;
using namespace lsi_eseries;
using KX_SMIS_SNAP::KxCreatedObjects;
using KX_SMIS_SNAP::KxOpFrame;

namespace {

const std::size_t kMaxPiTGroupLabel = 30;
const int kDefaultRepositoryPercent = 40;

}  // namespace

bool LSISnapshot::IsSourceVolume(const CIMObjectPath& base, const CIMObjectPath& source) {
    return HasClass(base) && (SameObject(GetObjectPathString(base), GetObjectPathString(source)) ||
                              (String::equalNoCase(String(GetPropByObjPath(base, "DeviceID")),
                                                   String(GetPropByObjPath(source, "DeviceID"))) &&
                               !GetPropByObjPath(base, "DeviceID").empty() &&
                               GetPropByObjPath(base, "SystemName") == m_SystemName));
}

std::string LSISnapshot::NotMadeForSource(const CIMObjectPath& group, const CIMObjectPath& base,
                                          const CIMObjectPath& source, const std::string& prefix) {
    // The source volume the group was made for.
    if (!IsSourceVolume(base, source))
        return HasClass(base) ? "is the PiT group of volume [" + GetPropByObjPath(base, "DeviceID") + "]"
                              : "names no source volume";
    // A group the call made holds no PiT yet; the read must answer (a failure raises: no look).
    const Array<CIMObjectPath> pits =
        m_Conn.GetAssociatorNamesForRemoval(group, "CIM_OrderedMemberOfCollection", String(prefix + "_PiT"));
    if (pits.size() == 0) return std::string();
    return Format("holds [%u] PiT(s), the oldest listed [%s]", static_cast<unsigned>(pits.size()),
                  GetPropByObjPath(pits[0], "InstanceID").c_str());
}

int LSISnapshot::PreparePiT() {
    static const char* const tag = "Snapshot::PreparePiT";
    if (m_SystemName.empty() || m_SnapName.empty() || m_SourceDev.empty() || m_PiTOperation != PIT_OP_CREATE) {
        TraceInvalidParameters(tag, "systemName = %s, snapName = %s, sourceDev = %s, snapOp = %d",
                               m_SystemName.c_str(), m_SnapName.c_str(), m_SourceDev.c_str(), m_PiTOperation);
        m_SnapStatus = KXSO::SNAP_STATUS_PREPARE_FAILED;
        return KXSO::SNAP_STATUS_PREPARE_FAILED;
    }
    bool settled = false;  // the body decided the status (or, for a missing service, to leave it)
    const int result = RunFrame(KxOpFrame(tag), int(KXSO::SNAP_STATUS_PREPARE_FAILED), [&]() -> int {
        const String nameSpace = m_Conn.m_Cimom.GetNameSpace();
        const std::string vendor = GetVendorName();
        DEBUG_TRACE_NORMAL(tag, "Namespace = %s, Vendor = %s", nameSpace.c_str(), vendor.c_str());

        std::string dgPath;
        if (!m_TargetDG.empty()) dgPath = GetDGByName(m_Conn, m_SystemName, m_TargetDG);
        const bool lsiFamily = vendor.find("LSI") != std::string::npos || vendor.find("DCIM") != std::string::npos ||
                               vendor.find("NETAPP") != std::string::npos;
        settled = true;
        if (lsiFamily && m_DGMandatory && dgPath.empty()) {
            m_SnapStatus = KXSO::SNAP_STATUS_PREPARE_FAILED;
            setErrorMsg(SMIS_ERR_DG_NOT_FOUND,
                        Format("%s: Can not find Disk Group [%s] for Snap/Clone operation", tag, m_TargetDG.c_str())
                            .c_str());
            return KXSO::SNAP_STATUS_PREPARE_FAILED;
        }

        {
            // The source is looked for to be prepared: a read that fails is no "not found", and the
            // device carries that read's error.
            KxDecidingReads deciding(m_Conn);
            m_SourceDevPath = GetVolObjPathByUUID(m_Conn, String(m_SourceDev), String());
            if (deciding.Failed()) {
                ReportFailedRead(tag, "Source volume " + m_SourceDev, deciding);
                m_SnapStatus = KXSO::SNAP_STATUS_PREPARE_FAILED;
                return KXSO::SNAP_STATUS_PREPARE_FAILED;
            }
        }
        if (m_SourceDevPath.empty()) {
            setErrorMsg(SMIS_ERR_VOLUME_NOT_FOUND,
                        Format("%s: Can not find source volume %s", tag, m_SourceDev.c_str()).c_str());
            m_SnapStatus = KXSO::SNAP_STATUS_PREPARE_FAILED;
            return KXSO::SNAP_STATUS_PREPARE_FAILED;
        }
        m_SourceFriendlyName = GetCIMProp(m_Conn, m_SourceDevPath, "ElementName");
        DEBUG_TRACE_NORMAL(tag, "Source Device friendly name: %s", m_SourceFriendlyName.c_str());

        std::vector<std::string> args = {m_SystemName, m_SnapName, std::to_string(m_PiTOperation), m_SourceDevPath,
                                         m_TargetSettingId.empty() ? std::string("null") : m_TargetSettingId};
        if (!m_TargetDG.empty() && !dgPath.empty()) {
            DEBUG_TRACE_NORMAL(tag, "Going to use Disk Group [%s] for PiT operation", m_TargetDG.c_str());
            args.push_back(m_TargetDG);
        } else if (!m_TargetDG.empty()) {
            DEBUG_TRACE_NORMAL(tag, "Supplied DiskGroup [%s] not found, Going to use Default Disk Group for PiT operation",
                               m_TargetDG.c_str());
            args.push_back("null");
        } else {
            DEBUG_TRACE_NORMAL(tag, "%s", "Going to use Default Disk Group for PiT operation");
            args.push_back("null");
        }
        m_PrepareOut.clear();
        const bool prepared = PrepareCreateReplica(m_Conn, args, m_PrepareOut);

        CIMObjectPath service;
        if (!ValidateSystemName(m_Conn, m_SystemName, "CIM_ReplicationService", service)) {
            DEBUG_TRACE(tag, "Class %s for system %s not found", "CIM_ReplicationService", m_SystemName.c_str());
            return KXSO::SNAP_STATUS_PREPARE_FAILED;
        }
        service.setNameSpace(CIMNamespaceName(nameSpace));
        if (!prepared) {
            DEBUG_TRACE(tag, "%s", "Failed");
            m_SnapStatus = KXSO::SNAP_STATUS_PREPARE_FAILED;
            return KXSO::SNAP_STATUS_PREPARE_FAILED;
        }
        DEBUG_TRACE_NORMAL(tag, "%s", "Success");
        m_SnapStatus = KXSO::SNAP_STATUS_PREPARED;
        m_ServicePath = service.toString().str();
        if (m_PrepareOut.size() >= 5 && m_PrepareOut[4].find("null") == std::string::npos)
            m_TargetSettingPath = m_PrepareOut[4];
        if (m_PrepareOut.size() >= 6 && m_PrepareOut[5].find("null") == std::string::npos)
            m_TargetDGPath = m_PrepareOut[5];
        return KXSO::SNAP_STATUS_PREPARED;
    });
    if (!settled) m_SnapStatus = KXSO::SNAP_STATUS_PREPARE_FAILED;
    return result;
}

int LSISnapshot::CreatePiTGroup() {
    static const char* const tag = "LSISnapshot::CreatePiTGroup";
    static const char* const method = "CreatePiTGroup";
    if (m_SystemName.empty() || m_SourceDev.empty()) {
        DEBUG_TRACE(tag, "%s", "Insufficient Parameters.");
        DEBUG_TRACE(tag, "SystemName = %s, SourceDevice =%s, SourceDevPath =%s", m_SystemName.c_str(),
                    m_SourceDev.c_str(), m_SourceDevPath.c_str());
        return -1;
    }
    // One connect: a failed one answers -1, an exception after it 1.
    const int result = RunFrame(KxOpFrame(tag).Unit("LsiSnapshot").RecordException(false).ConnectFailValue(-1), 1,
                                [&]() -> int {
        const String nameSpace = m_Conn.m_Cimom.GetNameSpace();
        CIMObjectPath service;
        if (!ValidateSystemName(m_Conn, m_SystemName, "SNIA_ReplicationService", service)) {
            DEBUG_TRACE(tag, "Class %s for system %s not found", "SNIA_ReplicationService", m_SystemName.c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        if (m_SourceFriendlyName.empty()) m_SourceFriendlyName = GetCIMProp(m_Conn, m_SourceDevPath, "ElementName");
        if (m_SourceFriendlyName.empty()) {
            // A nameless source would get the bare label "_SMIS_PG", which every other nameless
            // source would then take for its own group.
            DEBUG_SET_ERROR(HOST_ERR_INVALID_PARAMETER,
                            Format("%s: The name (ElementName) of source volume %s is empty or cannot be read", tag,
                                   m_SourceDev.c_str())
                                .c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        const std::string label = m_SourceFriendlyName + "_SMIS_PG";
        if (label.size() > kMaxPiTGroupLabel) {
            DEBUG_SET_ERROR(HOST_ERR_INVALID_PARAMETER,
                            Format("PiTGroup Name[%s] exceeds 30 characters. Rename the source volume with 22 or less "
                                   "characters.",
                                   label.c_str())
                                .c_str());
            return 5;
        }
        // Only a group of this array counts: another array behind the provider may use the label.
        const std::string groupClass = ClassPrefix(service) + "_PiTGroup";
        CIMObjectPath existingBase;
        const CIMObjectPath existing = FindPiTGroup(groupClass, label, &existingBase);
        CIMObjectPath source;
        const auto findSource = [&] {
            if (!KxParseObjectPath(m_SourceDevPath, source)) {
                DEBUG_TRACE_NORMAL(tag, "%s", "Supplied source volume is not a object path, assuming UUID(Name)");
                source = GetObjPathByPropName(m_Conn, m_SystemName, "CIM_StorageVolume", "Name", String(m_SourceDev),
                                              false);
            }
            if (HasClass(source)) return true;
            DEBUG_TRACE(tag, " LUN UUID %s not found", m_SourceDev.c_str());
            return false;
        };
        if (HasClass(existing)) {
            // A group of the label based on another volume (one this volume's name was taken from, or one
            // renamed) is that volume's: the PiTs of this source are never its. The label is taken, and
            // this source gets no PiT group. A group that names no base volume is taken as it is.
            if (HasClass(existingBase)) {
                if (!findSource()) return SMIS_ERR_NOT_IN_REPOSITORY;
                if (!IsSourceVolume(existingBase, source)) {
                    DEBUG_SET_ERROR(HOST_ERR_INVALID_PARAMETER,
                                    Format("%s: PiT group [%s] [%s] is based on volume [%s] [%s], not on source volume "
                                           "[%s]: it is that volume's PiT group, and no PiT group of its label can be "
                                           "made for this one; rename the source volume or that volume's PiT group",
                                           tag, label.c_str(), GetObjectPathString(existing).c_str(),
                                           GetPropByObjPath(existingBase, "DeviceID").c_str(),
                                           GetObjectPathString(existingBase).c_str(), m_SourceDev.c_str())
                                        .c_str());
                    return 5;
                }
            }
            DEBUG_TRACE(tag, "PiT Group [%s] already exist.", label.c_str());
            return 0;
        }

        if (!findSource()) return SMIS_ERR_NOT_IN_REPOSITORY;
        DEBUG_TRACE_NORMAL(tag, "SrcVol: %s", GetObjectPathString(source).c_str());

        const CIMInstance volume = m_Conn.GetInstance(source);
        const Uint32 bsAt = volume.findProperty(CIMName("BlockSize"));
        if (bsAt == PEG_NOT_FOUND) {
            DEBUG_TRACE(tag, " Can not get BlockSize of source volume %s", m_SourceDev.c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        const Uint32 nbAt = volume.findProperty(CIMName("NumberOfBlocks"));
        if (nbAt == PEG_NOT_FOUND) {
            DEBUG_TRACE(tag, " Can not get NumberOfBlocks source volume %s", m_SourceDev.c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        Uint64 blockSize = 0;
        Uint64 blocks = 0;
        const CIMValue& bsValue = volume.getProperty(bsAt).getValue();
        const CIMValue& nbValue = volume.getProperty(nbAt).getValue();
        // A null value is as missing as an absent property: it would size the repository 0.
        if (bsValue.isNull()) {
            DEBUG_TRACE(tag, " Can not get BlockSize of source volume %s", m_SourceDev.c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        if (nbValue.isNull()) {
            DEBUG_TRACE(tag, " Can not get NumberOfBlocks source volume %s", m_SourceDev.c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        bsValue.get(blockSize);
        nbValue.get(blocks);

        int percent = kDefaultRepositoryPercent;
        if (m_Logger != nullptr) {
            m_Logger->getConfigNumber("SMCONFIG_PITGROUP_REPOSITORY_SIZE_KEY", percent);
            DEBUG_TRACE(tag, "Array Config [%s:%d]", "PiT Group repository size(%)", percent);
        }
        int regPercent = 0;
        if (KXPlatformInfo().getRegInt("~Vellomarch", "nNetApp-E-Series-PiTGroupRepSize", regPercent)) {
            percent = regPercent;
            DEBUG_TRACE_NORMAL(tag, "The setting-[%s] is enabled, value-[%d]", "nNetApp-E-Series-PiTGroupRepSize",
                               regPercent);
        }
        if (percent < 1 || percent > 100) percent = kDefaultRepositoryPercent;
        // A volume size beyond 64 bits is no size: refused, never wrapped into a small repository.
        Uint64 bytes = 0;
        Uint64 scaled = 0;
        if (__builtin_mul_overflow(blockSize, blocks, &bytes) ||
            __builtin_mul_overflow(bytes, static_cast<Uint64>(percent), &scaled)) {
            DEBUG_TRACE(tag, " Size of source volume %s overflows: BlockSize %llu, NumberOfBlocks %llu",
                        m_SourceDev.c_str(), static_cast<unsigned long long>(blockSize),
                        static_cast<unsigned long long>(blocks));
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        const Uint64 size = scaled / 100;
        const std::string sizeText = Format("%llu", static_cast<unsigned long long>(size));

        DEBUG_TRACE_NORMAL(tag, "%s", "CreatePiTGroup method Parameters");
        DEBUG_TRACE_NORMAL(tag, "Base Volume   - %s:", m_SourceDev.c_str());
        DEBUG_TRACE_NORMAL(tag, "Label\t\t - %s:", label.c_str());
        DEBUG_TRACE_NORMAL(tag, "Size\t\t\t - %s:", sizeText.c_str());
        Array<CIMParamValue> in;
        in.append(Typed("BaseVolume", CIMValue(source)));
        in.append(Typed("Label", CIMValue(String(label))));
        in.append(Typed("RepositorySize", CIMValue(size)));
        // A group the call made whose answer was lost or named nothing is found by its label and is
        // this source's group all the same: adopted. Only a group as this call makes it counts: of this
        // source volume and holding no PiT (the lookup above found none of the label before the call).
        // One of the label that is another volume's, or that holds PiTs, was made by someone else: the
        // label is taken, this call made none, and it is never adopted. Nothing is ever deleted here.
        std::string foreign;  // a group of the label the look found that is not this call's, and why
        KxCreatedObjects groups;
        groups.what = "PiT group";
        groups.where = [label] { return "labelled [" + label + "]"; };
        groups.look = [&](KxCreatedObjects::Listing& found) {
            foreign.clear();
            CIMObjectPath base;
            const CIMObjectPath group = FindPiTGroup(groupClass, label, &base);
            if (!HasClass(group)) return true;
            const std::string path = GetObjectPathString(group);
            foreign = NotMadeForSource(group, base, source, ClassPrefix(service));
            if (foreign.empty())
                found[label] = path;
            else
                foreign = "[" + path + "] " + foreign;
            return true;
        };
        groups.adopt = [](const std::string&, const std::string&) { return true; };
        int code = 1;
        std::string unread;  // an outcome left unread without a lost answer: what was met
        const bool made = GuardCreation(tag, groups, [&](KX_SMIS_SNAP::KxCreation& creation) {
            try {
                code = InvokeCreatePiTGroup(tag, method, nameSpace, service, in, creation);
            } catch (...) {
                // Its answer lost (or the login refused): the look after it settles it, as an unread job's.
                if (creation.answer == KX_SMIS_SNAP::KxCreation::Lost && LastOutcome().unread())
                    unread = LastOutcome().unsettledText(method);
                throw;
            }
            if (creation.answer == KX_SMIS_SNAP::KxCreation::Lost) unread = LastOutcome().unsettledText(method);
        });
        // The look after an unread outcome found no group of its label, or one that is not this call's:
        // its verdict.
        if (!made && !unread.empty() && foreign.empty())
            RecordVerdict(SMIS_ERR_CONNECTION, Format("%s: PiT group [%s] is not made: %s, and a look for a group "
                                                      "of its label found none",
                                                      tag, label.c_str(), unread.c_str()));
        else if (!made && !unread.empty())
            RecordVerdict(SMIS_ERR_CONNECTION, Format("%s: PiT group [%s] is not made: %s, and the PiT group of "
                                                      "that label on the array is not this copy's: %s",
                                                      tag, label.c_str(), unread.c_str(), foreign.c_str()));
        return made ? 0 : code;
    });
    return result;
}

int LSISnapshot::InvokeCreatePiTGroup(const char* tag, const char* method, const String& nameSpace,
                                      const CIMObjectPath& service, const Array<CIMParamValue>& in,
                                      KX_SMIS_SNAP::KxCreation& creation) {
    Array<CIMParamValue> out;
    creation.answer = KX_SMIS_SNAP::KxCreation::Lost;  // sent; until it answers
    const Uint32 retVal = SendMethod(m_Conn, CIMNamespaceName(nameSpace), service, method, in, out);
    if (retVal == static_cast<Uint32>(SMIS_RET_JOB_STARTED)) {
        DEBUG_TRACE_NORMAL(tag, "%s: Job started", method);
        PrintParamSet(out, false);
        creation.answer = KX_SMIS_SNAP::KxCreation::JobFailed;  // until it is seen to complete
        (void)FollowMethodJob(m_Conn, tag, 60, 10);
        if (LastOutcome().unread()) {
            // Whether it made the group is not known (its job no longer found, not read or still running,
            // or 4096 naming no job): as after a lost answer, the group is looked for by its label.
            DEBUG_TRACE(tag, "%s: %s", method, LastOutcome().unsettledText(method).c_str());
            creation.answer = KX_SMIS_SNAP::KxCreation::Lost;
            return 1;
        }
        if (!LastOutcome().done()) return 1;
        creation.answer = KX_SMIS_SNAP::KxCreation::Made;
        return 0;
    }
    if (retVal == 0) {
        DEBUG_TRACE(tag, "%s: Method returned, retVal = %u (0x%x)", method, 0u, 0u);
        PrintParamSet(out, false);
        creation.answer = KX_SMIS_SNAP::KxCreation::Made;
        return 0;
    }
    creation.answer = KX_SMIS_SNAP::KxCreation::Refused;
    DEBUG_TRACE(tag, "%s: Method failed, retVal = %u (0x%x)", method, retVal, retVal);
    PrintParamSet(out, true);
    setAnswerError(static_cast<int>(retVal), Format("%s: The provider refused the PiT group: %s answered [%u]", tag,
                                                    method, retVal));
    return GetVendorSmisErrorCode(static_cast<int>(retVal));
}

int LSISnapshot::CreatePiT() {
    static const char* const tag = "Snapshot::CreatePiT";
    m_PiTUnnamed = false;
    if (!PiTCreationReady(tag)) {
        m_SnapStatus = KXSO::SNAP_STATUS_FAILED;
        return KXSO::SNAP_STATUS_FAILED;
    }
    DEBUG_TRACE_NORMAL(tag, "%s", "Dumping Parameters");
    DEBUG_TRACE_NORMAL(tag, "servicePath = %s, snapName = %s, sourceDevPath = %s, snapOp = %d", m_ServicePath.c_str(),
                       m_SnapName.c_str(), m_SourceDevPath.c_str(), m_PiTOperation);

    const int status = RunFrame(KxOpFrame(tag), int(KXSO::SNAP_STATUS_FAILED), [&]() -> int {
        if (!m_SourceFriendlyName.empty())
            DEBUG_TRACE_NORMAL(tag, "Source Device friendly name: %s", m_SourceFriendlyName.c_str());
        if (m_ConsistencyMode && !RecordedGroupShown(tag)) {
            if (m_ErrorCode == 0) m_ErrorCode = SMIS_ERR_CONNECTION;
            return KXSO::SNAP_STATUS_FAILED;
        }
        const NamedArgs args = PiTCreationArgs();
        // A PiT counts as taken only once the answer (or its job) names it. A PiT that a failed job
        // names is taken back; after an answer that names nothing or is lost, nothing is deleted:
        // the PiT group and the consistency group are shared, and another job's new PiT looks the same.
        const bool taken = GuardCreation(tag, CreatedPiTs(),
                                         [&](KX_SMIS_SNAP::KxCreation& made) { SendPiTCreation(tag, args, made); });
        if (!taken) {
            if (m_ErrorCode == 0) m_ErrorCode = SMIS_ERR_INTERNAL;
            DEBUG_TRACE(tag, "%s", "Failed");
            return KXSO::SNAP_STATUS_FAILED;
        }
        DEBUG_TRACE_NORMAL(tag, "Target PiT [%s], PiTPath = %s", m_PiTName.c_str(), m_PiTPath.c_str());
        m_ErrorCode = 0;
        DEBUG_TRACE_NORMAL(tag, "%s", "Success");
        return KXSO::SNAP_STATUS_DONE;
    });
    m_SnapStatus = status;
    return status;
}

bool LSISnapshot::PiTCreationReady(const char* tag) {
    if (m_SnapStatus != KXSO::SNAP_STATUS_PREPARED) {
        // No host number of its own: the connection error's, with what the device lacks.
        setErrorMsg(SMIS_ERR_INTERNAL,
                    Format("%s: Device not ready for snapshot: its status is [%d], not prepared [%d]; no PiT is taken",
                           tag, m_SnapStatus, int(KXSO::SNAP_STATUS_PREPARED))
                        .c_str());
        return false;
    }
    DEBUG_TRACE_NORMAL(tag, "%s", "Creating PiT");
    if (m_ServicePath.empty() || m_SnapName.empty() || m_SourceDevPath.empty() || m_PiTOperation != PIT_OP_CREATE) {
        TraceInvalidParameters(tag, "servicePath = %s, snapName = %s, sourceDevPath = %s, snapOp = %d",
                               m_ServicePath.c_str(), m_SnapName.c_str(), m_SourceDevPath.c_str(), m_PiTOperation);
        return false;
    }
    return true;
}

bool LSISnapshot::RecordedGroupShown(const char* tag) {
    // The group's path was recorded by an earlier call: it is sent only once a read shows that path
    // still naming the group of the recorded name on this array. A read that fails sends nothing.
    int shown = -1;
    {
        KxDecidingReads deciding(m_Conn);
        try {
            CIMObjectPath path;
            if (!KxParseObjectPath(m_PiTName, path) || !HasClass(path) || path.getKeyBindings().size() == 0) {
                shown = 0;
            } else {
                const CIMInstance group = m_Conn.GetInstanceForRemoval(path);
                std::string name;
                std::string system = GetPropByObjPath(path, "SystemName");
                if (system.empty()) system = GetPropByObjPath(path, "InstanceID");
                shown = StringProp(group, "ElementName", name) &&
                                String::equalNoCase(String(name), String(m_ConsistencyGroupName)) &&
                                system.find(m_SystemName) != std::string::npos
                            ? 1
                            : 0;
            }
        } catch (const CIMException& e) {
            // Not found by its path: gone only when the groups, read by name, do not show it.
            if (e.getCode() == CIM_ERR_NOT_FOUND) shown = RecordedGroupOnArray(tag);
        } catch (const Exception&) {
        }
        if (shown < 0) {
            ReportFailedRead(tag, "Consistency group [" + m_ConsistencyGroupName + "] this device was prepared on",
                             deciding);
            return false;
        }
    }
    if (shown == 1) return true;
    if (m_PiTName.empty() || m_PiTName == "null") {
        // Only the device that led the group's preparation records its path.
        setErrorMsg(SMIS_ERR_CONNECTION,
                    Format("%s: this device records no path of the consistency group [%s] it was prepared on: the "
                           "device that led the group's preparation records it; snap the group's devices in a batch "
                           "led by that device, or prepare the devices again",
                           tag, m_ConsistencyGroupName.c_str())
                        .c_str());
        return false;
    }
    setErrorMsg(SMIS_ERR_CONNECTION, Format("%s: the consistency group [%s] this device was prepared on is no longer on "
                                            "the array; prepare the devices again",
                                            tag, m_ConsistencyGroupName.c_str())
                                         .c_str());
    return false;
}

NamedArgs LSISnapshot::PiTCreationArgs() const {
    NamedArgs args = {{"SystemName", m_SystemName}, {"Name", m_SnapName}, {"SyncType", std::to_string(m_PiTOperation)}};
    if (m_ConsistencyMode)
        args["SourceGroup"] = m_PiTName;
    else
        args["SourceElement"] = m_SourceDevPath;
    return args;
}

void LSISnapshot::SendPiTCreation(const char* tag, const NamedArgs& args, KX_SMIS_SNAP::KxCreation& made) {
    FaultRetryCall(
        tag, args, [](NamedArgs& a) { a["SyncType"] = "15"; },
        [&](NamedArgs& a) {
            Array<CIMParamValue> ignored;
            return CreateSynchronizationAspect(m_Conn, a, ignored);
        });
    Array<CIMParamValue> out;
    m_CreationRequest = KxMethodOutcome();
    const int result = CreateSynchronizationAspect(m_Conn, args, out);
    const KxMethodOutcome request = m_CreationRequest = LastOutcome();
    CIMObjectPath job = GetJobHandle(out);
    if (result != 0) {
        PiTCreationFailed(tag, result, request, job, out, made);
        return;
    }
    if (request.unread() && !request.jobStarted()) {
        // 4096 naming no job: whether it made a PiT is not known, as after a lost answer.
        DEBUG_TRACE(tag, "%s", request.unsettledText("PiT creation").c_str());
        m_ErrorCode = SMIS_ERR_INTERNAL;
        made.answer = KX_SMIS_SNAP::KxCreation::Lost;
        return;
    }
    // A started job is waited for; the PiT counts as taken only once its path and name are known.
    if (HasClass(job) && !PiTJobCompleted(tag, job, out, made)) return;
    TakeNamedPiT(tag, job, out, made);
}

void LSISnapshot::PiTCreationFailed(const char* tag, int result, const KxMethodOutcome& request,
                                    const CIMObjectPath& job, const Array<CIMParamValue>& out,
                                    KX_SMIS_SNAP::KxCreation& made) {
    if (request.answerUnread()) {
        // No answer to translate: the guard names what the array may hold.
        m_ErrorCode = SMIS_ERR_INTERNAL;
        made.answer = KX_SMIS_SNAP::KxCreation::Lost;
        return;
    }
    if (!request.sent() && !LostAnswerWhileGuarded().empty()) {
        // Lost before the creating request went out: nothing can have been made, and there is
        // no answer to translate; the device hears of the connection.
        setErrorMsg(SMIS_ERR_CONNECTION, LostAnswerWhileGuarded().c_str());
        m_ErrorCode = SMIS_ERR_CONNECTION;
        made.answer = KX_SMIS_SNAP::KxCreation::NotSent;
        return;
    }
    if (!request.sent())
        made.answer = KX_SMIS_SNAP::KxCreation::NotSent;
    else if (HasClass(job))
        made.answer = KX_SMIS_SNAP::KxCreation::JobFailed;  // a job watched to a failed end
    else
        made.answer = KX_SMIS_SNAP::KxCreation::Refused;
    // A group refused because the array no longer has it: the device says so, and that it must be
    // prepared again; a group still there, or one that cannot be read, leaves the refusal's own error.
    if (made.answer == KX_SMIS_SNAP::KxCreation::Refused && m_ConsistencyMode && RecordedGroupOnArray(tag) == 0) {
        setErrorMsg(SMIS_ERR_CONNECTION, Format("%s: the consistency group [%s] this device was prepared on is no "
                                                "longer on the array; prepare the devices again",
                                                tag, m_ConsistencyGroupName.c_str())
                                             .c_str());
        m_ErrorCode = GetVendorSmisErrorCode(result);
        return;
    }
    // Through the error table; a code it does not know still says what failed, with the code.
    std::string text;
    if (made.answer == KX_SMIS_SNAP::KxCreation::NotSent)
        text = Format("%s: The PiT creation request was not sent: getting it ready failed with code [%d]", tag,
                      result);
    else if (made.answer == KX_SMIS_SNAP::KxCreation::JobFailed)
        text = Format("%s: The PiT creation job [%s] ended in state [%d]", tag, GetObjectPathString(job).c_str(),
                      result);
    else if (result == SMIS_ERR_INTERNAL)
        text = Format("%s: The PiT creation failed: CreateSynchronizationAspect could not be completed "
                      "(result [%d])",
                      tag, result);
    else
        text = Format("%s: The provider refused the PiT creation: CreateSynchronizationAspect answered "
                      "[%d], a code without an entry in the error table",
                      tag, result);
    setAnswerError(result, text);
    m_ErrorCode = GetVendorSmisErrorCode(result);
    if (made.answer == KX_SMIS_SNAP::KxCreation::JobFailed) NamedByJob(tag, out, job, made.named);
}

bool LSISnapshot::PiTJobCompleted(const char* tag, CIMObjectPath& job, const Array<CIMParamValue>& out,
                                  KX_SMIS_SNAP::KxCreation& made) {
    made.answer = KX_SMIS_SNAP::KxCreation::JobFailed;  // until it is seen to complete
    const int state = FollowMethodJob(m_Conn, tag, 60, 10).jobEnd;
    if (LastOutcome().done()) return true;
    // Its end unread (no longer found, not read, still running): only what it names may be taken back,
    // and a job that names nothing leaves the look.
    if (LastOutcome().unread()) {
        // Not a completed creation: the device says so (what it named is taken back or named as left).
        setErrorMsg(SMIS_ERR_INTERNAL, Format("%s: PiT creation job [%s] could not be followed: %s; no PiT is counted "
                                              "taken",
                                              tag, GetObjectPathString(job).c_str(), LastOutcome().text.c_str())
                                           .c_str());
        m_ErrorCode = SMIS_ERR_INTERNAL;
        NamedByJob(tag, out, job, made.named);
        // A job the provider no longer has runs no more: when it names nothing and the copy's container
        // is shown holding no PiT, it made none, and nothing is left to name. A job that may still run
        // (or a look that fails) leaves it to the guard, which names what the array may hold.
        const bool gone = LastOutcome().unread() && LastOutcome().why == KxMethodOutcome::JobGone;
        if (gone && made.named.empty() && ContainerShownWithoutPiT(tag)) {
            DEBUG_TRACE(tag, "PiT creation job [%s] is no longer found and made no PiT", GetObjectPathString(job).c_str());
            made.answer = KX_SMIS_SNAP::KxCreation::Refused;
        }
        return false;
    }
    DEBUG_TRACE(tag, "PiT creation job ended in state %d", state);
    // The job's end is the provider's answer: the device carries it (whatever the guard met before
    // the request went out).
    setErrorMsg(SMIS_ERR_INTERNAL,
                Format("%s: The PiT creation job [%s] ended in state %d", tag, GetObjectPathString(job).c_str(), state)
                    .c_str());
    m_ErrorCode = SMIS_ERR_INTERNAL;
    NamedByJob(tag, out, job, made.named);
    return false;
}

bool LSISnapshot::ContainerShownWithoutPiT(const char* tag) {
    // As the guard's look: a read that fails, or one an authentication failure emptied, shows nothing.
    KxCreatedObjects::Listing found;
    const bool earlier = m_Conn.m_ErrorReported;
    m_Conn.m_ErrorReported = false;
    bool looked = false;
    try {
        KX_SMIS_SNAP::ToleratedStep weak(*this);
        looked = CreatedPiTs().look(found) && !m_Conn.m_ErrorReported;
    } catch (const Exception& e) {
        DEBUG_TRACE(tag, "Could not look for a PiT the creation job may have made: %s", e.getMessage().c_str());
    } catch (const std::exception& e) {
        DEBUG_TRACE(tag, "Could not look for a PiT the creation job may have made: %s", e.what());
    }
    m_Conn.m_ErrorReported = m_Conn.m_ErrorReported || earlier;
    return looked && found.empty();
}

void LSISnapshot::TakeNamedPiT(const char* tag, const CIMObjectPath& job, const Array<CIMParamValue>& out,
                               KX_SMIS_SNAP::KxCreation& made) {
    KX_SMIS_SNAP::KxCreatedObjects::Listing named;
    NamedByJob(tag, out, job, named);
    if (named.empty()) {
        DEBUG_TRACE(tag, "The provider reported the PiT taken but named no PiT (job [%s]); not counted as a copy",
                    HasClass(job) ? GetObjectPathString(job).c_str() : "");
        m_ErrorCode = SMIS_ERR_INTERNAL;
        m_PiTUnnamed = true;
        made.answer = KX_SMIS_SNAP::KxCreation::Unnamed;
        return;
    }
    m_PiTName = named.begin()->first;
    m_PiTPath = named.begin()->second;
    made.answer = KX_SMIS_SNAP::KxCreation::Made;
}
