/*
 * Turns the masking associations of a repository into a flat list of mapped volumes and keeps a
 * text file of that list up to date. Collecting walks from each volume to its controllers, on to
 * their privileges and then to the hardware IDs; formatting makes tab-separated lines of the
 * result, and parsing reads them back. Wrapped method handlers run the earlier handler first and
 * then collect, format and compare with the text last written, so an unchanged state costs no
 * write. The wrappers share that last text, which changes only after a successful write, so a
 * failed one is tried again on a later call.
 */
#include "sim/hoststate/HostState.h"

#include "sim/MethodSupport.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <unistd.h>

namespace kxsim {
namespace hoststate {

using kxcim::CIMInstance;
using kxcim::CIMObjectPath;

namespace {

const char kHeader[] = "# smis-sim host state 1";

// Inquiry identity of the array family a class prefix stands for.
void identityOf(const std::string& prefix, std::string& vendor, std::string& product) {
    // Case does not matter: "LSISSI" and "lsissi" give the same pair. A prefix other than the two
    // tested here gets the last pair.
    const std::string p = lower(prefix);
    if (p == "lsissi") {
        vendor = "LSI";
        product = "INF-01-00";
    } else if (p == "dcim") {
        vendor = "DELL";
        product = "MD36xxf";
    } else {
        vendor = "NETAPP";
        product = "INF-01-00";
    }
}

// "Controller A, serial 021540000123" gives "021540000123"; empty when there is no serial.
std::string serialOf(const std::string& manager) {
    const std::string marker = "serial ";
    // The last marker counts, and the value ends at the first space, comma or tab after it:
    // "serial 0215, spare" gives "0215".
    std::size_t at = manager.rfind(marker);
    if (at == std::string::npos) return std::string();
    std::string s = manager.substr(at + marker.size());
    std::size_t end = s.find_first_of(" ,\t");
    return end == std::string::npos ? s : s.substr(0, end);
}

// A tab inside a field would shift the columns, and a line break would cut the line in two, when
// parse() reads it back.
bool clean(const std::string& s) { return s.find_first_of("\t\r\n") == std::string::npos; }

// Empty pieces are kept, so n separators give n + 1 pieces: "a,,b" gives "a", "" and "b", and an
// empty string gives one empty piece. parse() relies on this to count columns.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return out;
}

}  // namespace

std::vector<MappedVolume> collect(const Repository& repo) {
    std::vector<MappedVolume> out;
    for (const std::string& ns : repo.namespaces()) {
        if (repo.findClass(ns, "CIM_StorageVolume") == nullptr) continue;
        for (const CIMInstance* vol : repo.instancesOf(ns, "CIM_StorageVolume")) {
            const CIMObjectPath volPath = vol->getPath();
            for (const CIMInstance* m : repo.referencesTo(ns, volPath, "CIM_ProtocolControllerForUnit", "Dependent")) {
                const CIMObjectPath view = Repository::localPath(refProp(*m, "Antecedent"));
                MappedVolume mv;
                mv.arrayId = stringProp(*vol, "SystemName");
                mv.lunUuid = stringProp(*vol, "Name");
                mv.lun = stringProp(*m, "DeviceNumber");
                identityOf(prefixOf(volPath), mv.vendor, mv.product);
                mv.serial = serialOf(stringProp(*vol, "CurrentManager"));
                // The same ID may be reached through several privileges of one view. The set lets
                // only the first one through, so the initiators are unique and stay in the order
                // found.
                std::set<std::string> seen;
                for (const auto& priv : repo.associatorNames(ns, view, "CIM_AuthorizedTarget", "CIM_AuthorizedPrivilege",
                                                             "TargetElement", "Privilege"))
                    for (const auto& hw : repo.associatorNames(ns, Repository::localPath(priv), "CIM_AuthorizedSubject",
                                                               "CIM_StorageHardwareID", "Privilege",
                                                               "PrivilegedElement")) {
                        const CIMInstance* h = repo.find(ns, Repository::localPath(hw));
                        // A subject that resolves to no instance, or has no StorageID, adds no
                        // initiator. The mapping is still listed, with an empty list if nothing
                        // else is found.
                        if (h == nullptr) continue;
                        std::string id = stringProp(*h, "StorageID");
                        if (!id.empty() && seen.insert(id).second) mv.initiators.push_back(id);
                    }
                out.push_back(std::move(mv));
            }
        }
    }
    return out;
}

std::string format(const std::vector<MappedVolume>& volumes) {
    std::ostringstream os;
    os << kHeader << '\n';
    for (const MappedVolume& v : volumes) {
        std::string inits;
        bool ok = clean(v.arrayId) && clean(v.lunUuid) && clean(v.lun) && clean(v.vendor) && clean(v.product) &&
                  clean(v.serial) && !v.arrayId.empty() && !v.lunUuid.empty();
        for (std::size_t i = 0; i < v.initiators.size(); ++i) {
            // The comma separates initiators within the last column, so a name holding one would
            // read back as two names. One bad name drops the whole volume line.
            if (!clean(v.initiators[i]) || v.initiators[i].find(',') != std::string::npos) ok = false;
            inits += (i ? "," : "") + v.initiators[i];
        }
        if (!ok) continue;  // a field that would break the line format is never written
        os << "volume\t" << v.arrayId << '\t' << v.lunUuid << '\t' << v.lun << '\t' << v.vendor << '\t' << v.product
           << '\t' << v.serial << '\t' << inits << '\n';
    }
    return os.str();
}

std::vector<MappedVolume> parse(const std::string& text) {
    std::vector<MappedVolume> out;
    std::istringstream is(text);
    std::string line;
    while (std::getline(is, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f = split(line, '\t');
        // format() writes the word "volume" and seven fields, which makes eight pieces. A volume
        // without initiators still ends in a tab, so its eighth piece is there but empty.
        if (f.size() != 8 || f[0] != "volume" || f[1].empty() || f[2].empty()) continue;
        MappedVolume v{f[1], f[2], f[3], f[4], f[5], f[6], {}};
        // split() of an empty string would give one initiator with an empty name, so the list is
        // left empty instead.
        if (!f[7].empty()) v.initiators = split(f[7], ',');
        out.push_back(std::move(v));
    }
    return out;
}

bool writeStateFile(const std::string& path, const std::vector<MappedVolume>& volumes) {
    // The temporary file lies beside the target because rename() works only within one filesystem.
    // The process id keeps two processes writing the same path from sharing a temporary file.
    const std::string tmp = path + ".tmp." + std::to_string(::getpid());
    {
        // The surrounding block closes the stream before the rename, so the file is complete when
        // it takes its final name.
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        f << format(volumes);
        f.flush();
        if (!f) {
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

bool readStateFile(const std::string& path, std::vector<MappedVolume>& volumes) {
    // Cleared first, so that old entries do not outlive a failed open. An empty file opens and
    // gives true with no volumes.
    volumes.clear();
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream os;
    os << f.rdbuf();
    volumes = parse(os.str());
    return true;
}

void installStateFile(Repository& repo, const std::string& path) {
    // Methods after which hosts may see something else: masking, and the removal of volumes, PiT
    // views and groups (a removed volume loses its mappings).
    static const char* const kMethods[] = {"ExposePaths",
                                           "HidePaths",
                                           "ExposeLUsToStorageHardwareIDCollection",
                                           "HideLUsFromStorageHardwareIDCollection",
                                           "ReturnToStoragePool",
                                           "ReturnElementsToStoragePool",
                                           "ModifyReplicaSynchronization",
                                           "ModifySynchronization",
                                           "ModifySettingsDefineState",
                                           "ModifyListSettingsDefineState",
                                           "ModifyListSynchronization",
                                           "DeleteSynchronizedSet",
                                           "DeleteGroup",
                                           "RemoveMembers"};
    // Shared, as each wrapper holds its own copy of the lambda. It starts empty while format()
    // gives at least the header line, so the first refresh goes on to write.
    auto last = std::make_shared<std::string>();
    // It runs from a destructor, perhaps while another exception is unwinding, where a second one
    // would end the process.
    auto refresh = [path, last](const Repository& r) noexcept {
        try {
            std::vector<MappedVolume> now = collect(r);
            std::string text = format(now);
            if (text == *last) return;
            if (writeStateFile(path, now)) *last = text;
        } catch (...) {
            // The state file is a courtesy to the test host; a failed write never fails the method.
        }
    };
    std::set<std::string> wrapped;
    for (const std::string& ns : repo.namespaces()) {
        if (repo.findClass(ns, "CIM_Service") == nullptr) continue;
        for (const CIMInstance* svc : repo.instancesOf(ns, "CIM_Service")) {
            const std::string cls = svc->getClassName().getString().str();
            for (const char* method : kMethods) {
                // Handlers are set by class and method without a namespace, so a class met again
                // through another service instance or namespace must not be wrapped twice.
                if (!wrapped.insert(lower(cls) + "." + lower(method)).second) continue;
                const MethodHandler* h = repo.findMethodHandler(ns, cls, method);
                if (h == nullptr) continue;
                MethodHandler inner = *h;
                repo.setMethodHandler(cls, method, [inner, refresh](Repository& r, const MethodCall& call) {
                    // The destructor runs after inner() has made its result, and also when inner()
                    // throws, so changes made before a failure reach the file too.
                    struct After {
                        Repository& r;
                        const decltype(refresh)& fn;
                        ~After() { fn(r); }
                    } after{r, refresh};
                    return inner(r, call);
                });
            }
        }
    }
    refresh(repo);
}

}  // namespace hoststate
}  // namespace kxsim
