// ETERNUS target-volume search for element replicas: a target already paired with the source, the
// free volumes of the source's size sorted by kind and label, the free-volume test, the pool filter
// and the list trace.
#include "include/SmisAction.h"

#include "platform/KXPlatformInfo.h"
#include "platform/KXSO.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Pegasus;

namespace {

// Finds volumes that can receive a copy of a given source. One search walks the source's existing
// pairs and returns a single target; the other reads the array's volumes once, keeps those of
// equal byte size and suitable kind that IsLunAvailable reports as free, and sorts them into six
// lists that the caller passes in. Both read the same configured label, by which a volume's name
// marks it as preferred. filterLunsByDG then narrows such a list to one pool by comparing path
// texts, and needs the object paths the second search stored with its candidates.
const char* const kRegSection = "Vellomarch";
const char* const kLabelConfigKey = "SMCONFIG_NAME_VOLUME_LABEL_PREFIX";
// Longer labels are cut to this length before they are compared with volume names.
const size_t kMaxLabelLength = 10;

const char* const kTagMode2 = "SMIS::getEligibleLunsMode2";
const char* const kTagLuns = "SMIS::getEligibleTargetLuns";
const char* const kTagAvailable = "SMIS::IsLunAvailable";
const char* const kTagFilter = "SMIS::filterLunsByDG";
const char* const kTagPrint = "SMIS::printListofLuns";

bool HasClass(const CIMObjectPath& path) { return !path.getClassName().isNull(); }

// A text shorter than the prefix compares unequal, so no length test is needed. An empty prefix
// would match each name, which is why the two searches replace an empty label with a default
// before they call this.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The property's value text; false when the instance lacks it or it is null.
bool PropText(const CIMInstance& instance, const char* name, std::string& text) {
    // A missing property and a null value are reported alike and leave text unchanged, so a caller
    // can treat both as not known.
    Uint32 index = instance.findProperty(CIMName(name));
    if (index == PEG_NOT_FOUND) return false;
    const CIMValue& value = instance.getProperty(index).getValue();
    if (value.isNull()) return false;
    text = value.toString().str();
    return true;
}

// The leading decimal digits of a text as an unsigned 64-bit number, saturating; 0 without one.
Uint64 ParseU64(const std::string& text) {
    Uint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        unsigned digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, so value itself cannot wrap. With value at 1844674407370955161
        // a next digit 5 still gives exactly the 64-bit maximum, while a 6 lowers the bound to
        // 1844674407370955160 and the maximum is returned instead.
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

// A number read as atoi reads it, without overflow.
int AtoiLike(const std::string& text) {
    // A text without a number gives 0. For the pair properties read below that matches none of the
    // required types or states, so an unreadable pair is passed over for copy types 4 and 5.
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int>(value);
}

// Size in bytes, false when BlockSize x NumberOfBlocks does not fit 64 bits.
bool VolumeSize(const std::string& blockSize, const std::string& blocks, Uint64& size) {
    // The builtin reports true on overflow, hence the negation. For 512 and 2097152 the size is
    // 1073741824.
    return !__builtin_mul_overflow(ParseU64(blockSize), ParseU64(blocks), &size);
}

enum class LunKind { None, Std, Sdv, Tpv };

// The code is looked for anywhere in the text, and the order of the tests decides when several
// occur: a purpose with both +0x00 and +0x06 counts as Std. The kind of the source is judged by
// the same precedence in getEligibleTargetLuns.
LunKind KindOf(const std::string& purpose) {
    if (purpose.find("+0x00") != std::string::npos) return LunKind::Std;
    if (purpose.find("+0x03") != std::string::npos) return LunKind::Sdv;
    if (purpose.find("+0x06") != std::string::npos) return LunKind::Tpv;
    return LunKind::None;
}

}  // namespace

// An empty result means that no label is configured. PrepareCreateElementReplica uses this to
// decide between a labelled and an unlabelled selection, whereas the searches put in their own
// defaults. Because an existing registry key wins even with an empty value, such a key switches
// off the label from the array configuration.
std::string SmisAction::ReadEternusVolumeLabel(const char* tag) {
    std::string label;
    if (m_Logger != nullptr) {
        char value[1024] = {0};
        int len = static_cast<int>(sizeof value);
        m_Logger->getConfigString(kLabelConfigKey, value, len);
        // Ends the text inside the buffer even if the call filled it to the last byte.
        value[sizeof value - 1] = '\0';
        if (value[0] != '\0') {
            label = value;
            DEBUG_TRACE_NORMAL(tag, "Array Config [%s:%s]", kLabelConfigKey, label.c_str());
        }
    }
    // The registry value replaces the host value whenever the key exists.
    std::string registry;
    if (KXPlatformInfo().getString(kRegSection, "ETERNUS_USE_VOLUME_LABEL", registry) != 0) {
        label = registry;
        DEBUG_TRACE_NORMAL(tag, "Volume label [%s] read from registry key ETERNUS_USE_VOLUME_LABEL", label.c_str());
    }
    if (label.size() > kMaxLabelLength) {
        DEBUG_TRACE_NORMAL(tag,
                           "Volume label size [%d] exceeded the max limit size 10 chars, trimming the volume label",
                           static_cast<int>(label.size()));
        // The label is a name prefix, so the cut loosens the match: SnapTarget01 becomes
        // SnapTarget and then also fits a volume called SnapTarget77.
        label.resize(kMaxLabelLength);
    }
    return label;
}

// Returns 0 with both outputs set, 1 when the source has no usable pair, or an error code for bad
// arguments. The outputs are written only just before the successful return, so the caller's
// values survive a failed search.
int SmisAction::getEligibleTargetLunsMode2(KxCimConnection& conn, std::vector<std::string>& args,
                                           std::string& targetUid, std::string& targetPath) {
    const char* tag = kTagMode2;
    if (args.size() < 4) {
        DEBUG_TRACE(tag, "%s", "Invalid Parameters");
        return SMIS_ERR_INVALID_PARAM;
    }
    try {
        CIMObjectPath source = ResolveVolumeArg(conn, tag, args[1], nullptr);
        if (!HasClass(source)) {
            DEBUG_TRACE(tag, " LUN UUID %s not found", args[1].c_str());
            return SMIS_ERR_INVALID_PARAM;
        }
        const unsigned short copyType = str2num<unsigned short>(args[2]);
        const std::string& excluded = args[3];
        std::string label = ReadEternusVolumeLabel(tag);
        // This default belongs to the paired search; the free-volume search uses a different one.
        // It affects only the preference, since unlabelled targets are accepted as well.
        if (label.empty()) label = "ZeplaR_";
        const std::string sourceElementName = GetCIMProp(conn, source, "ElementName");

        CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());
        Array<CIMObjectPath> syncs =
            conn.m_pCIMClient->referenceNames(nameSpace, source, CIMName("CIM_StorageSynchronized"), String());
        // The source is named by its ElementName in the lines of the search.
        DEBUG_TRACE_NORMAL(tag, "Sync paths size [%d] for source dev [%s]", static_cast<int>(syncs.size()),
                           sourceElementName.c_str());
        if (syncs.size() == 0) {
            DEBUG_TRACE(tag, "No sync paths reported for source [%s]", sourceElementName.c_str());
            return 1;
        }
        const std::string sourceName = GetCIMProp(conn, source, "Name");
        std::string lastSync;
        std::string chosenUid;
        std::string chosenPath;
        std::vector<std::string> unlabelled;
        for (Uint32 i = 0; i < syncs.size(); ++i) {
            std::string syncText = syncs[i].toString().str();
            // The class name in the returned path is changed to the vendor's before the pair's
            // properties are read through it: CIM_StorageSynchronized becomes
            // FUJITSU_StorageSynchronized. Only the first occurrence is replaced.
            std::string::size_type at = syncText.find("CIM_");
            if (at != std::string::npos) syncText.replace(at, 4, "FUJITSU_");
            lastSync = syncText;
            DEBUG_TRACE(tag, "Modified Sync path [%s]", syncText.c_str());

            const std::string syncedText = GetCIMProp(conn, syncText, "SyncedElement");
            const std::string targetName = GetCIMProp(conn, syncedText, "Name");
            const std::string targetElementName = GetCIMProp(conn, syncedText, "ElementName");
            // The source can stand at either end of a pair. Where it is itself the synced element,
            // the pair would offer the source as its own target and is skipped.
            if (targetName == sourceName) {
                DEBUG_TRACE_NORMAL(tag,
                                   "Source Device [%s] is target, possible reason(s) could be Remote Replication "
                                   "Target/Revert failure/cascading.. Skipping",
                                   sourceElementName.c_str());
                continue;
            }
            const int syncType = AtoiLike(GetCIMProp(conn, syncText, "SyncType"));
            const int syncState = AtoiLike(GetCIMProp(conn, syncText, "SyncState"));
            DEBUG_TRACE_NORMAL(tag, "Sync Path [%s] SyncType[%d]  SyncState[%d]", syncText.c_str(), syncType,
                               syncState);
            // The UIDs to leave out arrive as one text, and a target is skipped when its name
            // occurs in it. An empty name is contained in any text, so a target whose name could
            // not be read is dropped here too.
            if (excluded.find(targetName) != std::string::npos) {
                DEBUG_TRACE_NORMAL(tag, "Target name [%s] path [%s] already in the DB", targetName.c_str(),
                                   syncedText.c_str());
                continue;
            }
            DEBUG_TRACE(tag, "Match found, target device name [%s]", targetName.c_str());
            // An existing pair must be of the kind the new copy asks for: type 4 needs sync type 7
            // and a state other than 12, type 5 needs sync type 6 and state 5 or 6. These are the
            // same pairings CreateElementReplica uses when it turns 4 into 7 and 5 into 6. Other
            // copy types accept a pair without these tests.
            if (copyType == 4) {
                if (syncType != 7) {
                    DEBUG_TRACE(tag, "Skipping Target [%s] not paired for SnapOPC", targetName.c_str());
                    continue;
                }
                if (syncState == 12) {
                    DEBUG_TRACE(tag, "Skipping Target [%s] as pair sync state in SYNC_STATE_BROKEN ",
                                targetName.c_str());
                    continue;
                }
            } else if (copyType == 5) {
                if (syncType != 6) {
                    DEBUG_TRACE(tag, "Skipping Target [%s] not paired for EC", targetName.c_str());
                    continue;
                }
                if (syncState != 5 && syncState != 6) {
                    DEBUG_TRACE(tag,
                                "Skipping Target [%s] as pair sync state not RESYNC_IN_PROGRESS or SYNCHRONIZED",
                                targetName.c_str());
                    continue;
                }
            }
            // The first labelled target ends the loop, and unlabelled ones are only remembered.
            // With the default label and targets named Vol1 and ZeplaR_2 in that order, the second
            // is chosen; with Vol1 and Vol2 it is Vol1.
            if (StartsWith(targetElementName, label)) {
                chosenUid = targetName;
                chosenPath = syncedText;
                break;
            }
            unlabelled.push_back(targetName);
        }
        if (chosenUid.empty() && !unlabelled.empty()) {
            chosenUid = unlabelled.front();
            // Only the UIDs of unlabelled targets were kept, so the path is looked up again. It
            // may come back empty while the search still returns 0; the caller checks the path
            // itself.
            chosenPath = GetObjectPathString(GetObjPathByPropName(conn, "CIM_StorageVolume", "Name", String(chosenUid)));
        }
        if (chosenUid.empty()) {
            DEBUG_TRACE_NORMAL(tag, " No paired target device found for source dev [%s]", sourceElementName.c_str());
            return 1;
        }
        DEBUG_TRACE_NORMAL(tag, "Sync Path [%s]", lastSync.c_str());
        targetUid = chosenUid;
        targetPath = chosenPath;
        return 0;
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_FILE_PLAIN_UNKNOWN, "getEligibleTargetLunsMode2", 1)
}

// Appends to the six lists without clearing them and changes sourceIsTpv only to true, so the
// caller must pass empty lists and false. The method has no handler of its own: an exception
// travels to the caller, and PrepareCreateElementReplica calls it inside its try block.
int SmisAction::getEligibleTargetLuns(KxCimConnection& conn, std::vector<std::string>& args,
                                      std::vector<_EternusLun>& sdvLabelled, std::vector<_EternusLun>& sdv,
                                      std::vector<_EternusLun>& stdLabelled, std::vector<_EternusLun>& standard,
                                      std::vector<_EternusLun>& tpvLabelled, std::vector<_EternusLun>& tpv,
                                      bool& sourceIsTpv) {
    const char* tag = kTagLuns;
    if (args.size() < 4) {
        DEBUG_TRACE(tag, "%s", "Invalid Parameters");
        return SMIS_ERR_INVALID_PARAM;
    }
    CIMObjectPath source = ResolveVolumeArg(conn, tag, args[1], nullptr);
    if (!HasClass(source)) {
        DEBUG_TRACE(tag, " LUN UUID %s not found", args[1].c_str());
        return SMIS_ERR_INVALID_PARAM;
    }
    const std::string sourceText = GetObjectPathString(source);
    const unsigned short copyType = str2num<unsigned short>(args[2]);
    const std::string& excluded = args[3];

    CIMInstance sourceInstance = conn.GetInstance(source);
    std::string blockSize, blocks, elementName, purpose;
    const struct {
        const char* name;
        std::string* text;
    } sourceProps[] = {{"BlockSize", &blockSize}, {"NumberOfBlocks", &blocks}, {"ElementName", &elementName},
                       {"Purpose", &purpose}};
    // All four properties of the source are required, since size and kind cannot be judged without
    // them. The first one missing ends the search.
    for (const auto& prop : sourceProps) {
        if (!PropText(sourceInstance, prop.name, *prop.text)) {
            DEBUG_TRACE(tag, " Can not get property [%s] of source volume %s", prop.name, sourceText.c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
    }
    Uint64 sourceSize = 0;
    if (!VolumeSize(blockSize, blocks, sourceSize)) {
        // A size that does not fit 64 bits cannot be matched: refused like a missing size.
        DEBUG_TRACE(tag, " Can not get property [%s] of source volume %s", "NumberOfBlocks", sourceText.c_str());
        return SMIS_ERR_NOT_IN_REPOSITORY;
    }
    if (purpose.find("+0x00") == std::string::npos && purpose.find("+0x06") != std::string::npos) sourceIsTpv = true;
    std::string sourceUid;
    PropText(sourceInstance, "Name", sourceUid);

    // Limits the answer to the five properties the loop reads, which keeps the transfer small for
    // an array with many volumes. A further property used in the loop has to be added here, or it
    // will be missing.
    Array<CIMName> names;
    for (const char* name : {"ElementName", "Name", "BlockSize", "NumberOfBlocks", "Purpose"}) names.append(CIMName(name));
    Array<CIMInstance> volumes = conn.GetInstances("CIM_StorageVolume", CIMPropertyList(names));
    DEBUG_TRACE_NORMAL(tag, "Class [%s] got [%d] instances", "CIM_StorageVolume", static_cast<int>(volumes.size()));

    std::string label = ReadEternusVolumeLabel(tag);
    if (label.empty()) label = "ZeplaD_";

    for (Uint32 i = 0; i < volumes.size(); ++i) {
        const CIMInstance& volume = volumes[i];
        std::string uid;
        if (!PropText(volume, "Name", uid)) {
            DEBUG_TRACE(tag, "%s", " Can not get UID of volume");
            continue;
        }
        std::string volumeLabel;
        if (!PropText(volume, "ElementName", volumeLabel)) {
            // A volume without a label cannot be told set aside or not: it is no candidate.
            DEBUG_TRACE(tag, " Can not get property [ElementName] of volume [%s]", uid.c_str());
            continue;
        }
        std::string volumePurpose;
        // Unlike the other properties, a missing purpose ends the whole search. The lists may hold
        // candidates by then, but the nonzero result makes PrepareCreateElementReplica pass over
        // them.
        if (!PropText(volume, "Purpose", volumePurpose)) {
            DEBUG_TRACE(tag, " Can not get property [Purpose] of volume [%s]", uid.c_str());
            return SMIS_ERR_NOT_IN_REPOSITORY;
        }
        const LunKind kind = KindOf(volumePurpose);
        DEBUG_TRACE_NORMAL(tag, "Volume Properties Name[%s] Purpose[%s] UID [%s] ", volumeLabel.c_str(),
                           volumePurpose.c_str(), uid.c_str());
        // Snapshots take SDV and TPV volumes, clones standard and TPV ones. The comparisons on
        // data already fetched come before IsLunAvailable, which sends requests for each volume
        // that gets that far.
        if ((copyType == 4 || copyType == 8) && kind != LunKind::Sdv && kind != LunKind::Tpv) continue;
        if (copyType == 5 && kind != LunKind::Std && kind != LunKind::Tpv) continue;

        std::string volumeBlockSize, volumeBlocks;
        if (!PropText(volume, "BlockSize", volumeBlockSize)) {
            DEBUG_TRACE(tag, "Can not get property [BlockSize] of volume [%s]", uid.c_str());
            continue;
        }
        if (!PropText(volume, "NumberOfBlocks", volumeBlocks)) {
            DEBUG_TRACE(tag, " Can not get property [NumberOfBlocks] of volume [%s] UID [%s] ", volumeLabel.c_str(),
                        uid.c_str());
            continue;
        }
        Uint64 size = 0;
        // Sizes are compared in bytes, so different block sizes can match: 2048 blocks of 512 and
        // 256 blocks of 4096 are both 1048576. A larger volume is no candidate either; only
        // equality counts.
        if (!VolumeSize(volumeBlockSize, volumeBlocks, size) || size != sourceSize) continue;
        if (excluded.find(uid) != std::string::npos) continue;
        // The source is of its own size and kind, but can never be its own replica's target.
        if (uid == sourceUid) continue;

        DEBUG_TRACE_NORMAL(tag, "Found same size lun [%s] UID [%s] ", volumeLabel.c_str(), uid.c_str());
        std::vector<std::string> availableArgs{args[0], uid, volumeLabel};
        if (!IsLunAvailable(conn, availableArgs)) continue;

        _EternusLun candidate;
        candidate.uid = uid;
        // The path may be empty when the lookup finds nothing. The candidate is kept nevertheless,
        // but the pool filter skips it, so it can be chosen only when no pool restricts the
        // selection.
        candidate.objectPath = GetObjectPathString(GetObjPathByPropName(conn, "CIM_StorageVolume", "Name", String(uid)));
        // Names beginning with SP_ are left out whatever their kind or label, even when the volume
        // is free and of the right size.
        if (StartsWith(volumeLabel, "SP_")) continue;
        DEBUG_TRACE_NORMAL(tag, "Found eligible target volume [%s] UID [%s] ", volumeLabel.c_str(), uid.c_str());
        const bool labelled = StartsWith(volumeLabel, label);
        switch (kind) {
            case LunKind::Sdv:
                (labelled ? sdvLabelled : sdv).push_back(candidate);
                break;
            case LunKind::Std:
                (labelled ? stdLabelled : standard).push_back(candidate);
                break;
            case LunKind::Tpv:
                (labelled ? tpvLabelled : tpv).push_back(candidate);
                break;
            // Reached only for a copy type other than 4, 5 or 8, because those have already
            // dropped volumes of unknown kind. Such a volume enters no list.
            case LunKind::None:
                break;
        }
    }
    return 0;
}

// A volume counts as free when it takes part in no copy pair and no controller view is found for
// it. The pair test comes first, so a paired volume is refused without looking up the system and
// its views.
bool SmisAction::IsLunAvailable(KxCimConnection& conn, std::vector<std::string>& args) {
    const char* tag = kTagAvailable;
    try {
        const std::string systemName = ArgAt(args, 0);
        const std::string uid = ArgAt(args, 1);
        CIMObjectPath volume = GetObjPathByPropName(conn, "CIM_StorageVolume", "Name", String(uid));
        const std::string volumeText = GetObjectPathString(volume);
        CIMNamespaceName nameSpace(conn.m_Cimom.GetNameSpace());
        Array<CIMObjectPath> syncs =
            conn.m_pCIMClient->referenceNames(nameSpace, volume, CIMName("CIM_StorageSynchronized"), String());
        DEBUG_TRACE(tag, "Sync paths size [%d] for target dev [%s]", static_cast<int>(syncs.size()),
                    volumeText.c_str());
        // One pair is enough to refuse the volume, whichever end of it the volume stands at.
        if (syncs.size() != 0) {
            DEBUG_TRACE_NORMAL(tag, "Storage Volume [%s] is a target of another copy operation ", volumeText.c_str());
            return false;
        }
        CIMObjectPath system = GetSystemObjPathByNameProp(conn, systemName);
        // Without the system the mapping cannot be checked, so the volume is treated as taken, not
        // as free.
        if (!HasClass(system)) return false;
        Array<CIMObjectPath> volumes;
        volumes.append(volume);
        Array<String> ports;
        Array<CIMObjectPath> views = GetctlrPathListByAssn(conn, system, volumes, ports);
        if (views.size() != 0) {
            DEBUG_TRACE_NORMAL(tag, "Storage Volume [%s] mapped to another host", volumeText.c_str());
            return false;
        }
        return true;
    }
    KX_ACTION_CATCH(tag, KX_HANDLERS_FILE_PLAIN_UNKNOWN, "IsLunAvailable", false)
}

// Keeps the candidates that an allocation link ties to the pool: Antecedent must contain the pool
// path and Dependent the candidate's path. The UIDs come out in the order of the links, not of the
// candidates, and the caller takes the first, so the link order decides the choice. A result of 0
// with no UIDs means that nothing matched.
int SmisAction::filterLunsByDG(KxCimConnection& /*conn*/, std::vector<std::string>& args,
                               const Array<CIMInstance>& assocs, const std::vector<_EternusLun>& candidates,
                               std::vector<std::string>& uids) {
    if (args.size() < 2) {
        DEBUG_TRACE(kTagFilter, "%s", "filterLunsByDG: Insufficient params specified");
        DEBUG_TRACE(kTagFilter, "%s", "    need: SystemName DiskGroupName");
        return SMIS_ERR_INSUFFICIENT_PARAMS;
    }
    const std::string& poolText = args[1];
    for (Uint32 i = 0; i < assocs.size(); ++i) {
        // Containment instead of equality lets a reference carry more text around the path. The
        // pool text must not be empty, or each link would pass.
        if (GetCIMProp(assocs[i], "Antecedent").find(poolText) == std::string::npos) continue;
        const std::string dependent = GetCIMProp(assocs[i], "Dependent");
        for (const _EternusLun& candidate : candidates) {
            // A candidate whose path was not found names no volume: the empty text would match anything.
            if (candidate.objectPath.empty()) continue;
            if (dependent.find(candidate.objectPath) != std::string::npos) uids.push_back(candidate.uid);
        }
    }
    return 0;
}

void SmisAction::printListofLuns(const std::string& title, const std::vector<std::string>& list) {
    // Nothing is traced for an empty list; the callers report that case in their own words.
    if (list.empty()) return;
    std::string text = title + " (";
    for (const std::string& uid : list) text += uid + ", ";
    text += ")";
    DEBUG_TRACE_NORMAL(kTagPrint, "%s", text.c_str());
}

void SmisAction::printListofLuns(const std::string& title, const std::vector<_EternusLun>& list) {
    if (list.empty()) return;
    std::string text = title + " (";
    for (const _EternusLun& lun : list) text += lun.uid + ", ";
    text += ")";
    DEBUG_TRACE_NORMAL(kTagPrint, "%s", text.c_str());
}
