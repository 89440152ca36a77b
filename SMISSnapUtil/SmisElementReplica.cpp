// Element replicas: the ETERNUS target selection (paired volume, free volume set aside, or a new
// clone volume) and the "CreateElementReplica" method of the replication service.
#include "include/SmisAction.h"

#include "include/KXProviderVendor.h"
#include "platform/KXPlatformInfo.h"
#include "platform/KXSO.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using namespace Pegasus;

namespace {

// Picks a target volume for an ETERNUS copy and, as a separate step, invokes the replication
// service method that makes the copy. PrepareCreateElementReplica resolves the service and the
// source, then tries the ways of getting a target in a fixed order and stops at the first that
// answers; SelectEternusTargetFromPool is its helper for the unlabelled search.
// CreateElementReplica takes the service, source and target as text, adapts the copy type and
// options to the vendor, sends the request and follows a started job. Copy types 4 and 8 are
// handled as snapshots and 5 as a clone throughout the selection.
const char* const kRegSection = "Vellomarch";
const char* const kTagValidate = "SMIS::ValidateCreateElementReplica";
const char* const kTagPrepare = "SMIS::PrepareCreateElementReplica";
const char* const kTagCreate = "SMIS::CreateElementReplica";
const char* const kMethodCreate = "CreateElementReplica";
const char* const kTpvConfigKey = "SMCONFIG_NAME_USE_TPV_FOR_SNAP";

// An object path without a class name is how a failed lookup or an omitted argument shows, so this
// test separates a resolved volume or pool from a missing one.
bool HasClass(const CIMObjectPath& path) { return !path.getClassName().isNull(); }

// A path text as an object path; the empty text gives the empty path.
CIMObjectPath PathOf(const std::string& text) { return text.empty() ? CIMObjectPath() : CIMObjectPath(String(text)); }

// Appends without clearing. Both fallbacks in SelectEternusTargetFromPool call it only while the
// receiving lists are still empty, so no UID enters twice through them.
void AppendUids(std::vector<std::string>& to, const std::vector<_EternusLun>& from) {
    for (const _EternusLun& lun : from) to.push_back(lun.uid);
}

// The first UID of the first non-empty list, empty when all are empty.
std::string FirstOf(std::initializer_list<const std::vector<std::string>*> lists) {
    // The argument order is the order of preference: for the lists {}, {B, C} and {A} the result
    // is B. The lists come as pointers because an initializer list of vectors would copy each of
    // them.
    for (const auto* list : lists) {
        if (!list->empty()) return list->front();
    }
    return std::string();
}

}  // namespace

// Guards the unconditional reads of positions 0 to 3 in the caller and fills servicePath through
// the system lookup. The later positions are optional, so their absence is no error here.
bool SmisAction::ValidateCreateElementReplica(KxCimConnection& conn, std::vector<std::string>& args,
                                              CIMObjectPath& servicePath) {
    static const char* const serviceClass = "FUJITSU_ReplicationService";
    if (args.size() < 4) {
        DEBUG_TRACE(kTagValidate, "%s", "rcreate: insufficient params specified");
        DEBUG_TRACE(kTagValidate, "%s",
                    "\tneed: systemName NewElementName CopyType(6/7/32768) SourceVolume [TargetSettingId] "
                    "[TargetPoolId]");
        return false;
    }
    if (!ValidateSystemName(conn, args[0], serviceClass, servicePath)) {
        DEBUG_TRACE(kTagValidate, "Class %s for system %s not found", serviceClass, args[0].c_str());
        return false;
    }
    return true;
}

// Reads system, element name, copy type and source from positions 0 to 3, then pool name, UIDs to
// leave out and the forced flag from 4 to 6. On success seven texts are appended to out; on each
// refusal it returns false before anything is appended, so a caller must check the result before
// indexing out.
bool SmisAction::PrepareCreateElementReplica(KxCimConnection& conn, std::vector<std::string>& args,
                                             std::vector<std::string>& out) {
    const char* tag = kTagPrepare;
    try {
        CIMObjectPath servicePath;
        if (!ValidateCreateElementReplica(conn, args, servicePath)) return false;

        CIMObjectPath source = ResolveVolumeArg(conn, tag, args[3], nullptr);
        if (!HasClass(source)) {
            DEBUG_TRACE(tag, " LUN UUID %s not found", args[3].c_str());
            return false;
        }
        const std::string sourceText = GetObjectPathString(source);
        DEBUG_TRACE_NORMAL(tag, "Source Volume [%s]", sourceText.c_str());

        // Positions 4 to 6 count as empty when the caller left them out.
        const std::string poolName = ArgAt(args, 4);
        const bool poolForced = ArgAt(args, 6) == "1";
        // Both target searches read their arguments in this order: system, source path, copy type,
        // UIDs to leave out. It is not the order of args, where the UIDs to leave out stand at
        // position 5 and the pool name at 4.
        std::vector<std::string> searchArgs{args[0], sourceText, args[2], ArgAt(args, 5)};
        const unsigned short copyType = str2num<unsigned short>(args[2]);
        // A type other than 4, 5 or 8 is not refused here. It can still get a paired target, but
        // no later step chooses or creates a volume for it, so it ends at the check for an empty
        // target path.
        const bool snapshot = copyType == 4 || copyType == 8;
        const std::string sourceElementName = GetCIMProp(conn, source, "ElementName");

        std::string targetUid;
        CIMObjectPath targetPath;
        // Records where the target came from: 4 for a volume already paired with the source, 0 for
        // a free volume and 3 for one created here. The value -1 means undecided and lets the next
        // way be tried.
        int targetMode = -1;

        // A paired target is preferred to a free one, so the later steps run only when this search
        // fails. Type 8 skips it and goes straight to the free volumes. A pair whose path comes
        // back empty still sets mode 4, and the request is then refused instead of falling back to
        // a free volume.
        if (copyType != 8) {
            DEBUG_TRACE(tag, "Going to find paired target Lun for Source Volume [%s]", sourceElementName.c_str());
            std::string pairedPath;
            if (getEligibleTargetLunsMode2(conn, searchArgs, targetUid, pairedPath) == 0) {
                targetPath = PathOf(pairedPath);
                targetMode = 4;
            } else {
                DEBUG_TRACE(tag, "No paired target Lun found for Source Volume [%s]", sourceElementName.c_str());
            }
        }

        if (targetMode < 0) {
            const std::string label = ReadEternusVolumeLabel(tag);
            const bool labelSet = !label.empty();
            uint64_t selection = 0;
            // The registry switch is read only without a label, because a label turns the
            // free-volume search on by itself. With neither of them nothing is searched: a
            // snapshot fails and a clone gets a new volume.
            if (!labelSet && KXPlatformInfo().getNumber(kRegSection, "ETERNUS_ENABLE_VOLUME_SELECTION", selection) != 0)
                DEBUG_TRACE(tag, "Reg Key ETERNUS_ENABLE_VOLUME_SELECTION [%d] ", static_cast<int>(selection));
            int useTpv = 0;
            if (m_Logger != nullptr) m_Logger->getConfigNumber(kTpvConfigKey, useTpv);
            DEBUG_TRACE_NORMAL(tag, " Array Config [%s:%d]", kTpvConfigKey, useTpv);

            std::string chosen;
            if (labelSet || selection != 0) {
                DEBUG_TRACE(tag, "Going to find target Lun for Source Volume [%s]", sourceText.c_str());
                std::vector<_EternusLun> sdvL, sdv, stdL, stdV, tpvL, tpv;
                bool sourceIsTpv = false;
                // A failed search leaves chosen empty, which below ends a snapshot with false and
                // sends a clone on to volume creation. A result of 0 says only that the search
                // ran; all six lists may still be empty.
                if (getEligibleTargetLuns(conn, searchArgs, sdvL, sdv, stdL, stdV, tpvL, tpv, sourceIsTpv) != 0) {
                    DEBUG_TRACE(tag, " Failed to find target Lun for Source Volume [%s]", sourceText.c_str());
                } else if (labelSet) {
                    // Labelled search: only labelled candidates, no pool, no new volume instead.
                    if (snapshot) {
                        printListofLuns("Eligible SDV targets", sdvL);
                        printListofLuns("Eligible TPV targets", tpvL);
                        // The configuration value selects one kind and does not fall back to the
                        // other: with useTpv at 1 an empty tpvL ends the request even when sdvL
                        // has entries. A value other than 1, including the default 0 without a
                        // logger, means SDV.
                        const std::vector<_EternusLun>& list = useTpv == 1 ? tpvL : sdvL;
                        if (list.empty()) {
                            DEBUG_TRACE(tag, " Could not find a suitable target with label [%s] for source volume [%s]",
                                        label.c_str(), sourceText.c_str());
                            return false;
                        }
                        chosen = list.front().uid;
                    } else if (copyType == 5) {
                        if (stdL.empty() && tpvL.empty()) {
                            DEBUG_TRACE(tag,
                                        " Could not find a suitable CLONE target having label [%s] for source volume [%s]",
                                        label.c_str(), sourceText.c_str());
                            return false;
                        }
                        printListofLuns("List of Eligible Clone targets (Standard) having label [" + label + "]", stdL);
                        printListofLuns("List of Eligible Clone targets (TPV) having label [" + label + "]", tpvL);
                        // The kind of the source is tried first and the other kind second. For a
                        // TPV source with tpvL empty and stdL holding A, the result is A. Reading
                        // second.front() needs no further test because the case of both lists
                        // being empty has returned above.
                        const std::vector<_EternusLun>& first = sourceIsTpv ? tpvL : stdL;
                        const std::vector<_EternusLun>& second = sourceIsTpv ? stdL : tpvL;
                        chosen = !first.empty() ? first.front().uid : second.front().uid;
                    }
                } else {
                    chosen = SelectEternusTargetFromPool(conn, args, sourceText, copyType, poolName, poolForced, sdvL,
                                                         sdv, stdL, stdV, tpvL, tpv, sourceIsTpv);
                }
            }

            if (!chosen.empty()) {
                targetUid = chosen;
                // The selection works with UIDs only, so the path is looked up here by the Name
                // property. If that lookup finds nothing, the path stays without a class and the
                // check after the selection refuses the request.
                targetPath = GetObjPathByPropName(conn, "CIM_StorageVolume", "Name", String(chosen));
                targetMode = 0;
                const std::string targetElementName = GetCIMProp(conn, targetPath, "ElementName");
                DEBUG_TRACE_NORMAL(tag, " Selected target Lun : Friendly Name [%s] UID [%s] ObjectPath [%s]",
                                   targetElementName.c_str(), chosen.c_str(), GetObjectPathString(targetPath).c_str());
            } else if (snapshot) {
                DEBUG_TRACE(tag, " Failed to find target SDV for Source Volume [%s]", sourceText.c_str());
                return false;
            } else if (copyType == 5) {
                DEBUG_TRACE(tag, "Going to create new target volume for SrcVol [%s]", sourceText.c_str());
                // The volume takes the element name requested for the replica, and a missing pool
                // name is passed on as the literal text null, so the vector has three entries in
                // either case. The source path goes along as a separate argument.
                std::vector<std::string> volArgs{args[0], args[1], poolName.empty() ? std::string("null") : poolName};
                std::vector<std::string> volParams;
                if (CreateStorageVolParams(conn, volArgs, sourceText, volParams) != 0) {
                    DEBUG_TRACE(tag, "%s", "Failed to create new storage volume parameters\n");
                    return false;
                }
                uint64_t faultRetry = 0;
                KXPlatformInfo().getNumber(kRegSection, "KX_PEGASUS_FAULT_RETRY", faultRetry);
                if (faultRetry != 0) {
                    // Throw-away creation: no name, size 0; its answer does not count.
                    std::vector<std::string> poisoned = volParams;
                    // The parameters are changed in a copy, since the real creation below needs
                    // them intact. The size tests keep the indexing valid for a shorter vector.
                    if (poisoned.size() > 1) poisoned[1].clear();
                    if (poisoned.size() > 3) poisoned[3] = "0";
                    DEBUG_TRACE(tag, "%s", "Pegasus retry in faulty environment");
                    std::string ignored;
                    CreateStorageVolume(conn, poisoned, ignored);
                }
                std::string newPath;
                if (CreateStorageVolume(conn, volParams, newPath) != 0) {
                    DEBUG_TRACE(tag, "%s", "Failed to create new storage volume\n");
                    // Nothing records a volume whose creation's outcome is unread: it is named here.
                    if (LastOutcome().unread())
                        DEBUG_TRACE(tag, "The creation of target volume [%s] for SrcVol [%s]: %s; a volume of that "
                                    "name may be left on the array",
                                    args[1].c_str(), sourceText.c_str(),
                                    LastOutcome().unsettledText("CreateOrModifyElementFromStoragePool").c_str());
                    return false;
                }
                targetPath = PathOf(newPath);
                targetMode = 3;
                // The creation gives back only a path, so the UID is read from the new volume. An
                // empty path skips the read and leaves the UID empty.
                targetUid = HasClass(targetPath) ? GetCIMProp(conn, targetPath, "Name") : std::string();
            }
        }

        // The ways of finding a target meet here: a pair without a path, a chosen UID that no
        // volume answers to, a creation that gave no path and an unsupported copy type are refused
        // by this one test.
        if (!HasClass(targetPath)) {
            DEBUG_TRACE(tag, " LUN UUID [%s] not found", targetUid.c_str());
            return false;
        }
        const std::string targetText = GetObjectPathString(targetPath);
        DEBUG_TRACE_NORMAL(tag, "TargetVol: [%s]", targetText.c_str());
        // The order is service path, element name, copy type, source path, target UID, target path
        // and mode. CreateElementReplica reads a target path at position 4, where this vector
        // holds the UID, so the vector cannot be handed over unchanged.
        out.push_back(GetObjectPathString(servicePath));
        out.push_back(args[1]);
        out.push_back(args[2]);
        out.push_back(sourceText);
        out.push_back(targetUid);
        out.push_back(targetText);
        out.push_back(std::to_string(targetMode));
        return true;
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_FILE_PLAIN_UNKNOWN, "PrepareCreateElementReplica", false)
}

// Returns the UID of the preferred free volume, or an empty text when none fits. The caller turns
// the empty answer into a failure for a snapshot and into a new volume for a clone. The lists
// ending in L hold the labelled candidates, which go before the unlabelled ones of the same kind.
std::string SmisAction::SelectEternusTargetFromPool(KxCimConnection& conn, const std::vector<std::string>& args,
                                                    const std::string& sourceText, unsigned short copyType,
                                                    const std::string& poolName, bool poolForced,
                                                    const std::vector<_EternusLun>& sdvL,
                                                    const std::vector<_EternusLun>& sdv,
                                                    const std::vector<_EternusLun>& stdL,
                                                    const std::vector<_EternusLun>& stdV,
                                                    const std::vector<_EternusLun>& tpvL,
                                                    const std::vector<_EternusLun>& tpv, bool sourceIsTpv) {
    const char* tag = kTagPrepare;
    static const char* const anyTarget =
        "Either DG is not specified or not forced, will select any eligible target available on the array";
    bool isTpp = false;
    // The name is tried as a TPP first and as a device group second, so a TPP wins if both carry
    // it. The distinction matters later: a TPP is ignored for snapshots, and for clones it decides
    // which kind of volume is filtered.
    std::string poolText = GetEternusTPPByName(conn, poolName);
    if (!poolText.empty()) {
        isTpp = true;
    } else {
        poolText = GetDGByName(conn, args[0], poolName);
    }
    const bool poolFound = !poolText.empty();
    Array<CIMInstance> allocations;
    std::string friendly;
    if (poolFound) {
        // The allocation links are fetched once and shared by the filter calls, which compare in
        // memory. Without a pool there is nothing to compare with, so the request is saved.
        allocations = conn.GetInstances("CIM_AllocatedFromStoragePool", CIMPropertyList());
        DEBUG_TRACE_NORMAL(tag, "Class [%s] got [%d] instances", "CIM_AllocatedFromStoragePool",
                           static_cast<int>(allocations.size()));
        friendly = GetCIMProp(conn, poolText, "ElementName");
    }
    std::vector<std::string> filterArgs{args[0], poolText};
    // One candidate list narrowed to the pool; a failed filter counts as an empty list.
    auto filter = [&](const std::vector<_EternusLun>& list, std::vector<std::string>& uids, const char* noneFormat,
                      const std::string& title) {
        // A failed filter may have left some UIDs behind, hence the clearing. The lambda is called
        // only where a pool was found; an empty pool text would be contained in each link and let
        // unrelated volumes through.
        if (filterLunsByDG(conn, filterArgs, allocations, list, uids) != 0) uids.clear();
        if (uids.empty()) DEBUG_TRACE_NORMAL(tag, noneFormat, friendly.c_str(), sourceText.c_str());
        printListofLuns(title + friendly, uids);
    };

    if (copyType == 4 || copyType == 8) {
        if (sdvL.empty() && sdv.empty()) {
            DEBUG_TRACE(tag, "Could not find a suitable SDV target for source volume [%s]", sourceText.c_str());
            return std::string();
        }
        printListofLuns("List of Eligible SDV targets (labelled) on the array ", sdvL);
        printListofLuns("List of Eligible SDV targets on the array", sdv);
        std::vector<std::string> fSdvL, fSdv;
        if (poolFound && !isTpp) {
            DEBUG_TRACE_NORMAL(tag, "Going to filter target luns from Device Group [%s] Friendly name[%s] ",
                               poolText.c_str(), friendly.c_str());
            filter(sdvL, fSdvL, "Device Group [%s] does not have any suitable SDV target (labelled) for source volume [%s]",
                   "List of Eligible SDV targets(labelled) in DG :");
            filter(sdv, fSdv, "Device Group [%s] does not have any suitable SDV target for source volume [%s]",
                   "List of Eligible SDV targets in DG :");
        }
        // A forced device group is binding: if it has no fitting volume, both lists stay empty and
        // so does the result. Without the flag the same case falls back to the whole array. A TPP
        // or an unknown pool name leads to the whole array even when forced.
        if (!poolFound || isTpp || (!poolForced && fSdvL.empty() && fSdv.empty())) {
            if (isTpp) {
                DEBUG_TRACE_NORMAL(tag, "Device Group [%s] is a TPP, it will be ignored as it is Snap operation",
                                   friendly.c_str());
            } else {
                DEBUG_TRACE_NORMAL(tag, "%s", anyTarget);
            }
            AppendUids(fSdv, sdv);
            AppendUids(fSdvL, sdvL);
        }
        return FirstOf({&fSdvL, &fSdv});
    }
    // Other copy types have no selection rule and get the empty answer.
    if (copyType != 5) return std::string();

    if (stdL.empty() && stdV.empty() && tpvL.empty() && tpv.empty()) {
        DEBUG_TRACE(tag, " Could not find a suitable CLONE target for source volume [%s]", sourceText.c_str());
        return std::string();
    }
    printListofLuns("List of Eligible Clone Luns (Standard- labelled) available on the array", stdL);
    printListofLuns("List of Eligible Clone Luns (Standard) available on the array", stdV);
    printListofLuns("List of Eligible Clone Luns (TPV - labelled) available on the array", tpvL);
    printListofLuns("List of Eligible Clone Luns (TPV) available on the array", tpv);
    std::vector<std::string> fStdL, fStd, fTpvL, fTpv;
    bool poolListsEmpty = true;
    if (poolFound) {
        DEBUG_TRACE_NORMAL(tag, "Going to find target luns from Device Group [%s] Friendly name[%s] ", poolText.c_str(),
                           friendly.c_str());
        // A pool is filtered for one kind only: TPV volumes for a TPP, standard volumes for a
        // device group. The lists of the other kind stay empty, so a match in the pool cannot lose
        // to a volume outside it in the final choice.
        if (isTpp) {
            filter(tpvL, fTpvL,
                   "Device Group [%s] does not have any eligible clone lun (TPV - marked deleted) for source volume [%s]",
                   "List of Eligible Clone Luns (TPV - marked deleted) in DG :");
            filter(tpv, fTpv, "Device Group [%s] does not have any eligible clone lun (TPV) for source volume [%s]",
                   "List of Eligible Clone Luns (TPV) in DG :");
            poolListsEmpty = fTpvL.empty() && fTpv.empty();
        } else {
            filter(stdL, fStdL,
                   "Device Group [%s] does not have any eligible clone lun (Standard - marked deleted) for source "
                   "volume [%s]",
                   "List of Eligible Clone Luns (Standard - marked deleted) in DG :");
            filter(stdV, fStd,
                   "Device Group [%s] does not have any eligible clone lun (Standard) for source volume [%s]",
                   "List of Eligible Clone Luns (Standard) in DG :");
            poolListsEmpty = fStdL.empty() && fStd.empty();
        }
    }
    // The array-wide lists come in when no pool was found, or when an unforced one had nothing to
    // offer. With a forced pool the result stays empty instead, and the caller then creates a new
    // volume, passing the same pool name.
    if (!poolFound || (!poolForced && poolListsEmpty)) {
        DEBUG_TRACE_NORMAL(tag, "%s", anyTarget);
        AppendUids(fTpvL, tpvL);
        AppendUids(fTpv, tpv);
        AppendUids(fStdL, stdL);
        AppendUids(fStd, stdV);
    }
    // Kind goes before label. For a TPV source with fTpv holding C and fStdL holding A the result
    // is C, although A is labelled; for a standard source the same lists give A.
    if (sourceIsTpv) return FirstOf({&fTpvL, &fTpv, &fStdL, &fStd});
    return FirstOf({&fStdL, &fStd, &fTpvL, &fTpv});
}

// Reads service path, element name, copy type, source and target path from positions 0 to 4, then
// the optional system name and pool path. Returns 0 on success, an SMIS_ERR code for its own
// refusals, or the provider's return value when the method fails.
int SmisAction::CreateElementReplica(KxCimConnection& conn, std::vector<std::string>& args, std::string& replicaPath) {
    const char* tag = kTagCreate;
    const char* method = kMethodCreate;
    // Positions 1 to 4 are read unconditionally: a shorter vector is refused like an empty one.
    if (args.size() < 5) {
        DEBUG_TRACE(tag, "%s: Validation Failed: Invalid Parameters", method);
        return SMIS_ERR_INVALID_PARAM;
    }
    try {
        const std::string systemName = args.size() > 5 ? args[5] : std::string();
        const CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());

        CIMObjectPath servicePath;
        bool lookUpService = false;
        // Position 0 may be something other than an object path. Only a parse error whose message
        // contains "malformed" leads to a lookup by system name; other exceptions travel on.
        // CIMException derives from Exception, so its handler has to come first or the general one
        // would catch it.
        try {
            servicePath = CIMObjectPath(String(args[0]));
        } catch (const CIMException&) {
            throw;
        } catch (const Exception& e) {
            if (std::string(e.getMessage().c_str()).find("malformed") == std::string::npos) throw;
            lookUpService = true;
        }
        if (lookUpService) {
            DEBUG_TRACE_NORMAL(tag, "%s", "Supplied ServicePath is not a object path.");
            // The result is not looked at because the test below covers this case too: a lookup
            // without success leaves servicePath empty.
            ValidateSystemName(conn, systemName, "CIM_ReplicationService", servicePath);
        }
        if (GetObjectPathString(servicePath).empty()) {
            DEBUG_TRACE(tag, "Class %s for system %s not found", "CIM_ReplicationService", systemName.c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }

        CIMObjectPath source = ResolveVolumeArg(conn, tag, args[3], &systemName);
        if (!HasClass(source)) {
            DEBUG_TRACE(tag, " LUN UUID %s not found", args[3].c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        CIMObjectPath target;
        // An empty target is allowed and is sent as a null reference. A text that is not an object
        // path throws here and ends the request before anything is sent.
        if (!args[4].empty()) target = CIMObjectPath(String(args[4]));

        const unsigned int vendor = KXProviderVendor::GetVendorId(servicePath);
        Uint16 syncType = str2num<Uint16>(args[2]);
        Uint16 mode = 2;
        Uint16 waitState = 2;
        if (vendor == VENDOR_FUJITSU) {
            // For this vendor the caller's codes become the service's own: 4 is sent as 7, 5 as 6
            // and 8 as 32768, which still fits the unsigned 16-bit type. Other values are refused,
            // including 6 and 7 themselves, so the caller must not translate beforehand. For other
            // vendors the number goes out as received.
            if (syncType == 4) {
                syncType = 7;
            } else if (syncType == 5) {
                syncType = 6;
            } else if (syncType == 8) {
                syncType = 32768;
            } else {
                DEBUG_TRACE(tag, "%s: Validation Failed: Invalid Parameters", method);
                return SMIS_ERR_INVALID_PARAM;
            }
        }
        CIMObjectPath pool;
        std::string classPrefix;
        // The test needs the final syncType and therefore stands after the translation. Only this
        // case changes mode and waitState from 2 and reads a pool; elsewhere position 6 is ignored
        // and TargetPool is null.
        const bool lsiSnapshot = IsLsiFamilyVendor(vendor) && syncType == 7;
        if (lsiSnapshot) {
            mode = 3;
            waitState = 4;
            const std::string poolText = ArgAt(args, 6);
            if (!poolText.empty()) pool = CIMObjectPath(String(poolText));
            const std::string targetClass = target.getClassName().getString().str();
            // Takes the part of the class name before the first underscore, so ABC_StorageVolume
            // gives ABC. It is used after the job to build two class names. Without a target
            // volume the prefix is empty.
            classPrefix = targetClass.substr(0, targetClass.find('_'));
        }

        const std::string sourceText = GetObjectPathString(source);
        const std::string targetText = HasClass(target) ? GetObjectPathString(target) : std::string();
        const std::string poolText = HasClass(pool) ? GetObjectPathString(pool) : std::string();
        DEBUG_TRACE_NORMAL(tag, "%s", "CreateElementReplica Parameters");
        DEBUG_TRACE_NORMAL(tag, "ElementName   - %s:", args[1].c_str());
        DEBUG_TRACE_NORMAL(tag, "CopyType     - %d:", static_cast<int>(syncType));
        DEBUG_TRACE_NORMAL(tag, "Source Volume - %s:", sourceText.c_str());
        DEBUG_TRACE_NORMAL(tag, "Target Volume - %s:", targetText.c_str());
        DEBUG_TRACE_NORMAL(tag, "Target Pool - %s:", poolText.c_str());
        DEBUG_TRACE_NORMAL(tag, "WaitForCopyState - %d:", static_cast<int>(waitState));
        DEBUG_TRACE_NORMAL(tag, "Mode\t     - %d:", static_cast<int>(mode));

        // Optional parameters are sent as nulls of the right type instead of being left out, so
        // the request has the same eight parameters for each vendor. TargetSettingGoal is null in
        // each request.
        const CIMValue nullRef = MakeCimNullVal(CIMTYPE_REFERENCE, false);
        Array<CIMParamValue> in;
        in.append(CIMParamValue("ElementName",
                                args[1].empty() ? MakeCimNullVal(CIMTYPE_STRING, false) : CIMValue(String(args[1]))));
        in.append(CIMParamValue("SyncType", CIMValue(syncType)));
        in.append(CIMParamValue("SourceElement", CIMValue(source)));
        in.append(CIMParamValue("TargetElement", HasClass(target) ? CIMValue(target) : nullRef));
        in.append(CIMParamValue("WaitForCopyState", CIMValue(waitState)));
        in.append(CIMParamValue("Mode", CIMValue(mode)));
        in.append(CIMParamValue("TargetSettingGoal", nullRef));
        in.append(CIMParamValue("TargetPool", HasClass(pool) ? CIMValue(pool) : nullRef));

        // The connection number identifies the client object; the password is never traced.
        DEBUG_TRACE_NORMAL(tag, "host = %s, userName = %s , conn = %u", conn.m_Cimom.GetAddress().str().c_str(),
                           conn.m_Cimom.GetUserName().str().c_str(),
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(conn.m_pCIMClient.get())));
        Array<CIMParamValue> outParams;
        const Uint32 retVal = SendMethod(conn, nameSpace, servicePath, method, in, outParams);

        // Two return values are no failure: 0 for a finished copy and the job-started code for one
        // still running. Anything else is handed back as it came, after the output parameters have
        // been traced for diagnosis.
        if (retVal != 0 && retVal != static_cast<Uint32>(SMIS_RET_JOB_STARTED)) {
            DEBUG_TRACE(tag, "%s: Method failed, retVal = %u (0x%x)", method, retVal, retVal);
            if (vendor == VENDOR_IBMTSSVC) ReportIBMSVCError(tag, retVal);
            PrintParamSet(outParams, true);
            return static_cast<int>(retVal);
        }
        if (retVal == static_cast<Uint32>(SMIS_RET_JOB_STARTED))
            DEBUG_TRACE_NORMAL(tag, "%s: Job started, RETvAL = %u", method, retVal);
        PrintParamSet(outParams, false);
        // Read before the job is followed, so replicaPath can already be filled when the method
        // later returns SMIS_ERR_INTERNAL. The return value decides, not the path.
        replicaPath = GetObjectPathString(GetTargetElementHandle(outParams));
        if (retVal == 0) return 0;

        // Taken from the output parameters for the association query below; following the job does
        // not use this variable.
        CIMObjectPath job = GetJobHandle(outParams);
        // Only a job read to its completion made the replica; an unread one is the caller's to settle.
        if (!FollowMethodJob(conn, tag, 60, 10).done()) return SMIS_ERR_INTERNAL;
        if (IsLsiFamilyVendor(vendor)) {
            // Without a class prefix (no target volume) there is no class to ask through.
            if (replicaPath.empty() && !classPrefix.empty()) {
                // When the answer named no target, the replica is looked for among the elements
                // the job affected. With the prefix ABC the query goes through
                // ABC_AffectedJobElement to ABC_PiTView, and the first hit is taken. No hit leaves
                // replicaPath empty while the method still returns 0, so a caller must expect
                // success without a path.
                Array<CIMObjectPath> views = conn.GetAssociatorNames(job, String(classPrefix + "_AffectedJobElement"),
                                                                     String(classPrefix + "_PiTView"), String(),
                                                                     String());
                if (views.size() > 0) replicaPath = GetObjectPathString(views[0]);
            }
            DEBUG_TRACE(tag, "resultPath = %s", replicaPath.c_str());
        }
        return 0;
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_FILE, method, SMIS_ERR_INTERNAL)
}
