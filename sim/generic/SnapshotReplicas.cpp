/*
 * Wraps the installed "CreateReplica" handler so that a replica made with copy type 4 changes
 * class once the base handler has made it. The wrapper runs the base handler first, then replaces
 * each non-null "TargetElement" of its answer by the path of the moved volume. A move takes the
 * volume and its associations out of the repository and adds them again, because the new class
 * gives the volume a new path. Installing needs a "CreateReplica" handler to be present already,
 * since the wrapper keeps and calls a copy of it.
 */
#include "sim/generic/SnapshotReplicas.h"

#include "cim/CIMProperty.h"
#include "sim/MethodSupport.h"

#include <utility>
#include <vector>

namespace kxsim {
namespace generic {

using kxcim::CIMInstance;
using kxcim::CIMName;
using kxcim::CIMObjectPath;
using kxcim::CIMParamValue;
using kxcim::CIMProperty;
using kxcim::CIMValue;

namespace {

// The instance with its class (and CreationClassName) replaced.
CIMInstance Reclassed(const CIMInstance& from, const std::string& cls) {
    CIMInstance to{CIMName(cls.c_str())};
    for (kxcim::Uint32 i = 0; i < from.getPropertyCount(); ++i) {
        const CIMProperty& p = from.getProperty(i);
        if (str(p.getName().getString()) == "CreationClassName") {
            // The property is rewritten along with the class so that the two agree. A source
            // without a CreationClassName does not gain one here.
            to.addProperty(CIMProperty(p.getName(), CIMValue(kxcim::String(cls))));
        } else {
            to.addProperty(p);
        }
    }
    return to;
}

// Moves the volume at oldPath into class cls: the volume and every association that refers to it
// are written again with the new path. Answers the new path.
CIMObjectPath MoveToClass(Repository& repo, const std::string& ns, const CIMObjectPath& oldPath,
                          const std::string& cls) {
    const CIMInstance* volume = repo.find(ns, oldPath);
    if (volume == nullptr) return oldPath;
    // The repository's own path is kept as a copy, because it is still compared with the
    // association ends after the volume has been removed.
    const CIMObjectPath stored = volume->getPath();
    CIMInstance moved = Reclassed(*volume, cls);
    std::vector<CIMInstance> assocs;
    // Whole instances are copied, as the pointers refer to what the repository holds and the next
    // loop removes exactly those instances.
    for (const CIMInstance* a : repo.referencesTo(ns, stored, "", "")) assocs.push_back(*a);
    for (const CIMInstance& a : assocs) repo.remove(ns, a.getPath());
    repo.remove(ns, stored);
    const CIMObjectPath newPath = repo.addInstance(ns, moved);
    for (const CIMInstance& a : assocs) {
        CIMInstance copy{a.getClassName()};
        for (kxcim::Uint32 i = 0; i < a.getPropertyCount(); ++i) {
            const CIMProperty& p = a.getProperty(i);
            const CIMValue& v = p.getValue();
            // Only a single, non-null reference can be an end to redirect. The other end and the
            // plain properties are copied as they are.
            if (v.getType() == kxcim::CIMTYPE_REFERENCE && !v.isArray() && !v.isNull()) {
                CIMObjectPath ref;
                v.get(ref);
                if (Repository::samePath(ref, stored)) {
                    copy.addProperty(CIMProperty(p.getName(), CIMValue(newPath)));
                    continue;
                }
            }
            copy.addProperty(p);
        }
        repo.addInstance(ns, copy);
    }
    return newPath;
}

}  // namespace

void installSnapshotReplicas(Repository& repo, const std::string& ns, const std::string& prefix) {
    const std::string volumeClass = prefix + "_StorageVolume";
    const std::string snapshotClass = prefix + "_SnapshotVolume";
    if (repo.findClass(ns, snapshotClass) == nullptr) repo.addClass(ns, ClassDef{snapshotClass, volumeClass, {}});
    const std::string serviceClass = prefix + "_StorageConfigurationService";
    const MethodHandler* current = repo.findMethodHandler(ns, serviceClass, "CreateReplica");
    if (current == nullptr) return;
    // Copied because setMethodHandler() below puts the wrapper in place of the handler this
    // pointer was looked up as.
    MethodHandler base = *current;
    repo.setMethodHandler(serviceClass, "CreateReplica",
                          [base, snapshotClass](Repository& r, const MethodCall& call) -> MethodResult {
                              MethodResult result = base(r, call);
                              kxcim::Uint16 copyType = 0;
                              if (!u16Param(call, "CopyType", copyType) || copyType != 4) return result;
                              for (CIMParamValue& p : result.out) {
                                  if (str(p.getParameterName()) != "TargetElement") continue;
                                  CIMObjectPath replica;
                                  if (p.getValue().isNull()) continue;
                                  p.getValue().get(replica);
                                  const CIMObjectPath moved = MoveToClass(r, call.nameSpace, replica, snapshotClass);
                                  // After a move the old path names nothing, so the caller must
                                  // get the new one. If no volume was found, MoveToClass answers
                                  // the path it was given.
                                  p = CIMParamValue("TargetElement", CIMValue(moved));
                              }
                              return result;
                          });
}

}  // namespace generic
}  // namespace kxsim
