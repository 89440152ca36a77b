// smis-walk: reads an SMI-S provider with kxcim::CIMClient and prints its storage systems, pools,
// volumes with sizes, and which volumes each host sees, as tables.
//
//   smis-walk --host H --port N [--namespace NS] [--user U] [--password P]
//             [--https [--cacert FILE]]
//
// Credentials default to the environment variables SMIS_SIM_USER / SMIS_SIM_PASSWORD. The namespace
// defaults to the first non-system namespace the provider lists in "interop".
#include "cim/CIMClient.h"
#include "cim/Pegasus.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace kxcim;

namespace {

// A property the provider did not return reads as an empty text, so an incomplete instance still
// gets its table row.
std::string prop(const CIMInstance& inst, const char* name) {
    Uint32 i = inst.findProperty(CIMName(name));
    return i == PEG_NOT_FOUND ? std::string() : inst.getProperty(i).getValue().toString().str();
}

// Anything but a single, non-null 64-bit unsigned value counts as 0. The type is tested before
// get(), which is asked for a Uint64.
Uint64 propU64(const CIMInstance& inst, const char* name) {
    Uint32 i = inst.findProperty(CIMName(name));
    if (i == PEG_NOT_FOUND) return 0;
    const CIMValue& v = inst.getProperty(i).getValue();
    if (v.isNull() || v.isArray() || v.getType() != CIMTYPE_UINT64) return 0;
    Uint64 x = 0;
    v.get(x);
    return x;
}

// Reads a value out of the object path itself, which saves fetching the instance from the
// provider.
std::string key(const CIMObjectPath& p, const char* name) {
    for (const CIMKeyBinding& k : p.getKeyBindings())
        if (k.getName() == CIMName(name)) return k.getValue().str();
    return std::string();
}

// Divides by 1024 until the value drops below it, so 1536 gives "1.5 KiB". The limit on u keeps
// the index inside units; larger sizes stay in PiB.
std::string human(Uint64 bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double v = static_cast<double>(bytes);
    int u = 0;
    while (v >= 1024 && u < 5) {
        v /= 1024;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
    return buf;
}

// Prints rows as a table with a header line and a rule.
void table(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> w(head.size());
    for (std::size_t c = 0; c < head.size(); ++c) w[c] = head[c].size();
    // Each column becomes as wide as its longest cell or heading. Cells beyond the last heading
    // are ignored, and a short row is filled with empty cells when printed.
    for (const auto& r : rows)
        for (std::size_t c = 0; c < r.size() && c < w.size(); ++c) w[c] = std::max(w[c], r[c].size());
    auto line = [&](const std::vector<std::string>& r) {
        std::string out;
        for (std::size_t c = 0; c < w.size(); ++c) {
            std::string cell = c < r.size() ? r[c] : "";
            // The subtraction cannot go below zero because w[c] is the maximum over these same
            // cells. A cell "ab" in a column of width 6 is followed by 4 spaces of padding and 2
            // of gap.
            out += cell + std::string(w[c] - cell.size() + 2, ' ');
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        std::cout << "  " << out << "\n";
    };
    line(head);
    std::vector<std::string> rule;
    for (std::size_t c = 0; c < w.size(); ++c) rule.push_back(std::string(w[c], '-'));
    line(rule);
    for (const auto& r : rows) line(r);
    std::cout << "\n";
}

int usage() {
    std::cerr << "usage: smis-walk --host H --port N [--namespace NS] [--user U] [--password P] "
                 "[--https [--cacert FILE]]\n";
    return 2;
}

}  // namespace

// Exit codes are 0 for a complete walk, 1 for a provider error or no usable namespace, and 2 for
// wrong arguments.
int main(int argc, char** argv) {
    std::string host = "127.0.0.1", ns, cacert;
    // The variable is tested first because getenv returns null when it is unset, and a std::string
    // must not be built from null.
    std::string user = std::getenv("SMIS_SIM_USER") ? std::getenv("SMIS_SIM_USER") : "";
    std::string password = std::getenv("SMIS_SIM_PASSWORD") ? std::getenv("SMIS_SIM_PASSWORD") : "";
    long port = 0;
    bool https = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option given last without its value matches none of the value branches and ends in
        // the usage message.
        bool hasValue = i + 1 < argc;
        if (a == "--host" && hasValue) host = argv[++i];
        else if (a == "--port" && hasValue) port = std::strtol(argv[++i], nullptr, 10);
        else if (a == "--namespace" && hasValue) ns = argv[++i];
        else if (a == "--user" && hasValue) user = argv[++i];
        else if (a == "--password" && hasValue) password = argv[++i];
        else if (a == "--cacert" && hasValue) cacert = argv[++i];
        else if (a == "--https") https = true;
        else return usage();
    }
    // This also makes --port mandatory, as port starts at 0, and it rejects text that is not a
    // number, for which strtol returns 0.
    if (port <= 0 || port > 65535) return usage();

    try {
        CIMClient client;
        if (https) {
            SSLContext ctx(String(cacert), nullptr);
            client.connect(String(host), static_cast<Uint32>(port), ctx, String(user), String(password));
        } else {
            client.connect(String(host), static_cast<Uint32>(port), String(user), String(password));
        }

        if (ns.empty()) {
            const std::set<std::string> system = {"interop", "root", "root/cim", "root/cimv2", "root/PG_Internal"};
            for (const CIMObjectPath& p : client.enumerateInstanceNames(CIMNamespaceName("interop"), CIMName("CIM_Namespace"))) {
                std::string n = key(p, "Name");
                // Takes the first match in the provider's order, so with several array namespaces
                // the others are reached only through --namespace.
                if (!n.empty() && !system.count(n)) {
                    ns = n;
                    break;
                }
            }
            if (ns.empty()) {
                std::cerr << "smis-walk: no array namespace listed in interop\n";
                return 1;
            }
        }
        // The braces matter: with parentheses the line would declare a function taking a String
        // parameter named ns.
        const CIMNamespaceName nsName{String(ns)};
        std::cout << "Provider " << host << ":" << port << ", namespace " << ns << "\n\n";

        std::cout << "Storage systems\n";
        std::vector<std::vector<std::string>> rows;
        Array<CIMInstance> systems = client.enumerateInstances(nsName, CIMName("CIM_ComputerSystem"));
        for (const CIMInstance& s : systems)
            rows.push_back({prop(s, "ElementName"), prop(s, "Name"), s.getClassName().getString().str()});
        table({"Name", "Id", "Class"}, rows);

        std::cout << "Pools\n";
        rows.clear();
        for (const CIMInstance& p : client.enumerateInstances(nsName, CIMName("CIM_StoragePool")))
            rows.push_back({prop(p, "ElementName"), prop(p, "InstanceID"), human(propU64(p, "TotalManagedSpace")),
                            human(propU64(p, "RemainingManagedSpace"))});
        table({"Pool", "InstanceID", "Total", "Free"}, rows);

        std::cout << "Volumes\n";
        rows.clear();
        // Filled while listing volumes and used for the host table further down, so the volumes
        // have to be read first.
        std::map<std::string, std::string> volumeNames;
        for (const CIMInstance& v : client.enumerateInstances(nsName, CIMName("CIM_StorageVolume"))) {
            // The size is a product of two properties: 512-byte blocks times 2097152 blocks is
            // 1073741824 bytes, shown as "1.0 GiB". If either is missing the size shows as "0.0
            // B".
            Uint64 size = propU64(v, "BlockSize") * propU64(v, "NumberOfBlocks");
            std::string pool;
            // Asks the provider once per volume, plus one more request for the pool's name, so the
            // time grows with the number of volumes. Only the first pool is shown, and none leaves
            // the cell empty.
            Array<CIMObjectPath> pools = client.associatorNames(nsName, v.getPath(), CIMName("CIM_AllocatedFromStoragePool"),
                                                                CIMName("CIM_StoragePool"));
            if (pools.size() > 0) {
                CIMInstance pi = client.getInstance(nsName, pools[0]);
                pool = prop(pi, "ElementName");
            }
            volumeNames[prop(v, "DeviceID")] = prop(v, "ElementName");
            rows.push_back({prop(v, "ElementName"), prop(v, "DeviceID"), human(size), pool});
        }
        table({"Volume", "UUID", "Size", "Pool"}, rows);

        std::cout << "Host access\n";
        rows.clear();
        for (const CIMObjectPath& view : client.enumerateInstanceNames(nsName, CIMName("CIM_SCSIProtocolController"))) {
            CIMInstance vi = client.getInstance(nsName, view);
            std::string hostName = prop(vi, "ElementName");
            Array<CIMObject> units = client.references(nsName, view, CIMName("CIM_ProtocolControllerForUnit"));
            // A host without volumes still gets a row, so that it does not vanish from the table.
            if (units.size() == 0) rows.push_back({hostName, "(none)", "", ""});
            for (const CIMObject& u : units) {
                CIMInstance ui(u);
                Uint32 d = ui.findProperty(CIMName("Dependent"));
                // An association that names no volume has nothing to show and is skipped.
                if (d == PEG_NOT_FOUND) continue;
                CIMObjectPath vol;
                ui.getProperty(d).getValue().get(vol);
                std::string uuid = key(vol, "DeviceID");
                // The LUN comes from the association, not the volume, because it belongs to the
                // pairing of host and volume. A volume absent from the earlier list gets an empty
                // name, but its UUID is still printed.
                rows.push_back({hostName, volumeNames[uuid], uuid, prop(ui, "DeviceNumber")});
            }
        }
        table({"Host", "Volume", "UUID", "LUN"}, rows);
    } catch (const Exception& e) {
        // Tables printed before the failure remain on standard output; the message goes to
        // standard error, so the two can be separated.
        std::cerr << "smis-walk: " << e.getMessage() << "\n";
        return 1;
    }
    return 0;
}
