// Synchronisation-path lookups of the query class: the CIM_StorageSynchronized association (or a
// vendor subclass) between a source volume (SystemElement) and its replica (SyncedElement).
#include "include/KXProviderVendor.h"
#include "include/KxCimUtil.h"

#include <cstdlib>

using namespace Pegasus;

namespace {

// GetSyncPathFromSource and GetDelSyncPathFromSource both trace under kTagFromSource, so their
// shared steps look alike in the trace.
const char* const kTagGetSyncPath = "SMIS::GetSyncPath";
const char* const kTagFromSource = "SMIS::GetSyncPathFromSource";
const char* const kTagAllFromSource = "SMIS::GetAllSyncPathFromSource";
const char* const kTagBySyncType = "SMIS::GetSyncPathFromSourceBySyncType";
const char* const kTagFromTarget = "SMIS::GetSyncPathFromTarget";
const char* const kTagFromTargetAndSource = "SMIS::GetSyncPathFromTargetAndSource";

// Association queries ask for the base class; CIM result-class filtering also lets subclasses
// through, which is how vendor associations are found.
const char* const kSyncClass = "CIM_StorageSynchronized";
const char* const kSystemElement = "SystemElement";
const char* const kSyncedElement = "SyncedElement";
const char* const kTargetPairGone =
    "Returning empty sync path as It seems original sync path already deleted, the original target now being "
    "used as source for another synchronization operation";

// True when text is not empty and its leading decimal number (as strtol reads it) equals number.
bool LeadingNumberEquals(const std::string& text, int number) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // When no digits were read, strtol returns 0 and leaves end at the start. Without this test
    // "abc" would equal a wanted number of 0, whereas "4 x" rightly equals 4.
    if (end == text.c_str()) return false;
    return value == static_cast<long>(number);
}

// The LSI-family volume-copy association class: the source class's prefix up to its first "_".
std::string LsiVolumeCopyClass(const CIMObjectPath& source) {
    // A class "ABC_Volume" gives "ABC_VolumeCopySynchronized". Without an underscore find returns
    // npos, substr keeps the whole name, and the suffix is added to that.
    const std::string className = source.getClassName().getString().str();
    return className.substr(0, className.find('_')) + "_VolumeCopySynchronized";
}

}  // namespace

// Finds the association path in one of two ways: for some vendors it is composed from the two
// volume paths without using conn, for the rest the server is asked. An empty path means no
// reference, several references or a caught failure, so callers must test for it. A composed path
// does not prove that the association exists.
CIMObjectPath KxCimUtil::GetSyncPath(KxCimConnection& conn, const String& nameSpace, const std::string& /*systemName*/,
                                     const CIMObjectPath& sourcePath, const CIMObjectPath& targetPath) const {
    try {
        const KX_PROVIDER_VENDOR vendor = KXProviderVendor::GetVendorId(sourcePath);
        const std::string targetText = targetPath.toString().str();
        std::string builtClass;
        if (vendor == VENDOR_3PAR) {
            builtClass = "TPD_StorageSynchronized";
        } else if ((vendor == VENDOR_LSISSI || vendor == VENDOR_DCIM || vendor == VENDOR_NETAPP) &&
                   targetText.find("Snapshot") == std::string::npos) {
            builtClass = LsiVolumeCopyClass(sourcePath);
        } else if (vendor == VENDOR_IBMTSSVC) {
            builtClass = "IBMTSSVC_LocalStorageSynchronized";
        }
        if (!builtClass.empty()) {
            // The key order matters: the source goes in as SystemElement and the target as
            // SyncedElement. Swapping them would name the reverse association.
            const std::string text =
                MakeAssnPath(sourcePath.getHost(), nameSpace, String(builtClass), String(kSystemElement),
                             sourcePath.toString(), String(kSyncedElement), String(targetText));
            return CIMObjectPath(String(text));
        }
        const Array<CIMObjectPath> refs =
            conn.m_pCIMClient->referenceNames(CIMNamespaceName(nameSpace), targetPath, CIMName(kSyncClass));
        // Only a single reference is accepted. With two or more there is nothing here to choose
        // by, so the result is an empty path and not a guess.
        if (refs.size() == 1) {
            DEBUG_TRACE_NORMAL(kTagGetSyncPath, "Sync Path %s", refs[0].toString().c_str());
            return refs[0];
        }
        if (refs.size() > 1) DEBUG_TRACE(kTagGetSyncPath, "Error: Multiple sync paths reported");
        return CIMObjectPath();
    }
    KX_CATCH_TRACE_RETURN(kTagGetSyncPath, CIMObjectPath())
}

// Returns 0 with the first association whose CopyType matches, otherwise -1. Both outputs are
// written only on a match, so they keep their earlier contents on every other route.
int KxCimUtil::GetSyncPathFromSourceBySyncType(KxCimConnection& conn, int copyType, const std::string& sourcePath,
                                               std::string& syncPath, std::string& targetPath) const {
    try {
        const CIMObjectPath source{String(sourcePath)};
        // references brings back whole association objects, so CopyType and SyncedElement can be
        // read from each one locally, with no further request per association.
        const Array<CIMObject> objects = conn.m_pCIMClient->references(
            conn.m_Cimom.GetNameSpace(), source, CIMName(kSyncClass), String(), false, false, CIMPropertyList());
        DEBUG_TRACE_NORMAL(kTagBySyncType, "Sync objects size [%d] for source dev [%s]",
                           static_cast<int>(objects.size()), sourcePath.c_str());
        for (Uint32 i = 0; i < objects.size(); ++i) {
            const CIMInstance instance(objects[i]);
            const std::string pathText = instance.getPath().toString().str();
            const std::string copyTypeText = GetCIMProp(instance, "CopyType");
            DEBUG_TRACE_NORMAL(kTagBySyncType, "Sync Path [%s] copyType [%s]", pathText.c_str(), copyTypeText.c_str());
            // An association without a CopyType yields empty text, which matches no number, not
            // even 0.
            if (LeadingNumberEquals(copyTypeText, copyType)) {
                syncPath = pathText;
                targetPath = GetCIMProp(instance, kSyncedElement);
                return 0;
            }
        }
        // The two cases differ only in their trace line; both return -1.
        if (objects.size() == 0) {
            DEBUG_TRACE(kTagBySyncType, "No sync paths reported for source [%s]", sourcePath.c_str());
        } else {
            DEBUG_TRACE(kTagBySyncType, "No sync paths of copy type [%d] reported for source [%s]", copyType,
                        sourcePath.c_str());
        }
        return -1;
    }
    KX_CATCH_TRACE_RETURN(kTagBySyncType, -1)
}

namespace {

// What the three source-side lookups share: the source's Name (for the traces) and its reference names.
struct SourceRefs {
    // Empty when the Name could not be read. That does no harm to the lookup, because the name
    // appears only in trace lines.
    std::string name;
    Array<CIMObjectPath> refs;
};

}  // namespace

// Steps shared by the source-side lookups; false (after the error line) when there is no reference.
static bool ReadSourceRefs(const KxCimUtil& util, KxCimConnection& conn, const char* tag, const std::string& sourcePath,
                           SourceRefs& out) {
    // A failed Name read gives empty text and the lookup goes on. A failure in referenceNames is
    // not caught here; it reaches the calling method's handler, which returns -1.
    out.name = util.GetCIMProp(conn, sourcePath, "Name");
    const CIMObjectPath source{String(sourcePath)};
    out.refs = conn.m_pCIMClient->referenceNames(conn.m_Cimom.GetNameSpace(), source, CIMName(kSyncClass));
    util.DEBUG_TRACE_NORMAL(tag, "Sync paths size [%d] for source dev [%s]", static_cast<int>(out.refs.size()),
                            out.name.c_str());
    if (out.refs.size() == 0) {
        util.DEBUG_TRACE(tag, "No sync paths reported for source [%s]", out.name.c_str());
        return false;
    }
    return true;
}

// Takes the first reference, however many there are, and follows it to the replica and then to the
// replica's Name. A result of 0 says that a reference exists; the target path or name can still be
// empty if its own read failed.
int KxCimUtil::GetSyncPathFromSource(KxCimConnection& conn, const std::string& sourcePath, std::string& syncPath,
                                     std::string& targetPath, std::string& targetName) const {
    try {
        SourceRefs src;
        // No reference counts as -1 here, while the target-side lookups return 1 for that case.
        if (!ReadSourceRefs(*this, conn, kTagFromSource, sourcePath, src)) return -1;
        syncPath = src.refs[0].toString().str();
        targetPath = GetCIMProp(conn, syncPath, kSyncedElement);
        targetName = GetCIMProp(conn, targetPath, "Name");
        DEBUG_TRACE_NORMAL(kTagFromSource, "Sync Path [%s]", syncPath.c_str());
        return 0;
    }
    KX_CATCH_TRACE_RETURN(kTagFromSource, -1)
}

// Walks the references until a replica's ElementName contains label, and stops at the first hit.
// The test is a case-sensitive substring search, so an empty label accepts the first reference.
int KxCimUtil::GetDelSyncPathFromSource(KxCimConnection& conn, const std::string& sourcePath, std::string& syncPath,
                                        std::string& targetPath, std::string& targetName,
                                        const std::string& label) const {
    try {
        SourceRefs src;
        if (!ReadSourceRefs(*this, conn, kTagFromSource, sourcePath, src)) return -1;
        for (Uint32 i = 0; i < src.refs.size(); ++i) {
            // syncPath and targetPath are overwritten on each pass. After a -1 they may hold the
            // last replica examined, not a match, so callers must check the result before using
            // them.
            syncPath = src.refs[i].toString().str();
            targetPath = GetCIMProp(conn, syncPath, kSyncedElement);
            const std::string elementName = GetCIMProp(conn, targetPath, "ElementName");
            if (elementName.find(label) != std::string::npos) {
                DEBUG_TRACE_NORMAL(kTagFromSource, "Match found, target device name [%s]", elementName.c_str());
                // Name is read only for the matching replica, which spares a lookup for each one
                // passed over.
                targetName = GetCIMProp(conn, targetPath, "Name");
                DEBUG_TRACE_NORMAL(kTagFromSource, "Sync Path [%s]", syncPath.c_str());
                return 0;
            }
            DEBUG_TRACE_NORMAL(kTagFromSource, "Target Device Name [%s]", elementName.c_str());
        }
        DEBUG_TRACE(kTagFromSource, "No deleted state sync paths reported for source [%s]", src.name.c_str());
        return -1;
    }
    KX_CATCH_TRACE_RETURN(kTagFromSource, -1)
}

// Collects all replicas whose ElementName contains label, as Name to path text. The map is added
// to, not cleared, and 0 is returned even when nothing matched, so callers judge by the map's
// contents.
int KxCimUtil::GetAllSyncPathFromSource(KxCimConnection& conn, const std::string& sourcePath, const std::string& label,
                                        std::map<std::string, std::string>& targets) const {
    try {
        SourceRefs src;
        if (!ReadSourceRefs(*this, conn, kTagAllFromSource, sourcePath, src)) return -1;
        for (Uint32 i = 0; i < src.refs.size(); ++i) {
            const std::string target = GetCIMProp(conn, src.refs[i].toString().str(), kSyncedElement);
            const std::string elementName = GetCIMProp(conn, target, "ElementName");
            if (elementName.find(label) != std::string::npos) {
                // Replicas that share a Name share one entry, and the later path replaces the
                // earlier one.
                targets[GetCIMProp(conn, target, "Name")] = target;
            }
        }
        // The count is the size of the whole map, so entries the caller had put there beforehand
        // are included.
        DEBUG_TRACE(kTagAllFromSource, "%d targets found with label [%s]", static_cast<int>(targets.size()),
                    label.c_str());
        return 0;
    }
    KX_CATCH_TRACE_RETURN(kTagAllFromSource, -1)
}

// Steps shared by the target-side lookups: the single reference of the target, its SystemElement and
// that element's Name. 0 one reference, 1 none, -1 several (each after its line).
static int ReadTargetRef(const KxCimUtil& util, KxCimConnection& conn, const char* tag, const std::string& targetPath,
                         const std::string& targetName, std::string& refText, std::string& element,
                         std::string& elementName) {
    // There is no try block here, so a malformed path or a failed query is handled by the calling
    // method. The three output texts are written only when the result is 0.
    const CIMObjectPath target{String(targetPath)};
    const Array<CIMObjectPath> refs =
        conn.m_pCIMClient->referenceNames(conn.m_Cimom.GetNameSpace(), target, CIMName(kSyncClass));
    util.DEBUG_TRACE_NORMAL(tag, "Sync paths size [%d] for target dev [%s]", static_cast<int>(refs.size()),
                            targetName.c_str());
    if (refs.size() > 1) {
        util.DEBUG_TRACE(tag, "More than one sync path reported for target [%s]", targetName.c_str());
        return -1;
    }
    if (refs.size() == 0) {
        util.DEBUG_TRACE(tag, "No sync paths [%s]", targetName.c_str());
        return 1;
    }
    refText = refs[0].toString().str();
    // The walk goes from the association back to its source end, the mirror of the source-side
    // lookups, which read SyncedElement.
    element = util.GetCIMProp(conn, refText, kSystemElement);
    elementName = util.GetCIMProp(conn, element, "Name");
    return 0;
}

// Passes on the codes of ReadTargetRef, so 1 means no association and -1 several, a reversed one
// or a failure. The findings are held in locals and copied to the outputs only after the check
// below, so the outputs stay untouched unless 0 is returned.
int KxCimUtil::GetSyncPathFromTarget(KxCimConnection& conn, const std::string& targetPath, std::string& syncPath,
                                     std::string& sourcePath, std::string& sourceName) const {
    try {
        const std::string targetName = GetCIMProp(conn, targetPath, "Name");
        std::string refText, element, elementName;
        const int rc =
            ReadTargetRef(*this, conn, kTagFromTarget, targetPath, targetName, refText, element, elementName);
        if (rc != 0) return rc;
        // The query returns associations with the volume at either end. If A to B is gone and B
        // now feeds C, asking about B yields B to C, whose SystemElement is B itself; that must
        // not be reported as B's source. Two unreadable names are both empty, compare equal and
        // also end here.
        if (elementName == targetName) {
            DEBUG_TRACE(kTagFromTarget, "%s", kTargetPairGone);
            return -1;
        }
        syncPath = refText;
        sourcePath = element;
        sourceName = elementName;
        DEBUG_TRACE_NORMAL(kTagFromTarget, "Sync Path [%s]", syncPath.c_str());
        return 0;
    }
    KX_CATCH_TRACE_RETURN(kTagFromTarget, -1)
}

// Confirms that the target's single association really starts at the given source, and returns its
// path only then. Volumes are compared by their Name property, so differently written path texts
// for one volume do not matter.
int KxCimUtil::GetSyncPathFromTargetAndSource(KxCimConnection& conn, const std::string& targetPath,
                                              const std::string& sourcePath, std::string& syncPath) const {
    try {
        const std::string targetName = GetCIMProp(conn, targetPath, "Name");
        const std::string sourceName = GetCIMProp(conn, sourcePath, "Name");
        std::string refText, element, elementName;
        const int rc =
            ReadTargetRef(*this, conn, kTagFromTargetAndSource, targetPath, targetName, refText, element, elementName);
        if (rc != 0) return rc;
        // A Name that could not be read matches nothing.
        if (!sourceName.empty() && elementName == sourceName) {
            syncPath = refText;
            DEBUG_TRACE_NORMAL(kTagFromTargetAndSource, "Sync Path [%s]", syncPath.c_str());
            return 0;
        }
        // This test only picks the trace line. A different source and a reversed association both
        // return -1 with syncPath unchanged.
        if (elementName == targetName) DEBUG_TRACE(kTagFromTargetAndSource, "%s", kTargetPairGone);
        return -1;
    }
    KX_CATCH_TRACE_RETURN(kTagFromTargetAndSource, -1)
}
