// Batch benchmark: a backup cycle (prepare, snap, map, isMapped, unmap, revert, delete) of 1, 16 and 64 devices through
// the test host's objects and the plug-in's entry points, against the provider simulator over
// loopback HTTP and HTTPS; per-volume PiT groups with worker threads on and off, and one consistency
// group. Prints, per step, the wall time, the CIM requests and the process CPU time per device (the
// simulator counts the requests it decodes; it runs in the process, so the CPU time is its work and the
// plug-in's together). The plug-in's own waits (view settling, rescan back-off) run on the virtual
// clock, so the figures are the plug-in's and the provider's work, not those sleeps. Measures only;
// it never fails on a figure.
//
// After the cycle, two more copies of the same sources are deleted with their view still attached: one
// unmapped with the view kept (SNAP_FLAG_KEEP_PIT_VIEW), so that the deletion detaches an unmapped view,
// and one never unmapped, so that it detaches a view mapped to this host. Only those deletions are
// printed ("delete/kept view", "delete/mapped view"); the cycle's own delete finds no view.
//
// bench_batch [--group] [--http] [--ports N] [--steps LIST] [--by-class] [sizes...]: --group runs the
// consistency-group mode only, --http leaves HTTPS out. --by-class prints after each measured step its
// requests per device by operation and target class (where a step's requests go). --steps runs only the cycle, with the steps
// listed (comma-separated, in that order, of prepare, snap, map, isMapped, unmap, revert, reconcile and
// delete): e.g. "prepare,snap,revert,delete" measures a group's snap and revert at sizes where map and
// unmap would take long. At the end, per protocol, the consistency group's map and unmap requests per
// device at the largest size against the smallest (target: at most 1.5 times).
//
// --ports N: the ports this host declares: 1 its FC port only, 2 (default) its FC port and iSCSI name
// (the array holds both in one array host), 3 those and a second iSCSI name of its own. The cycle maps
// through the FC port. Two more copies are then mapped and their views moved, one to a port the array
// holds in an array host of its own (with 3 ports this host's third port: "third port"), one to the
// array's second host ("other host"); their isMapped, unmap and delete are printed.
#include "include/KXSOLsiAPI.h"
#include "ops/OpsWorld.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Mode {
    const char* name;
    bool group;
    bool threads;
};

struct StepDef {
    const char* entry;
    opstest::BatchFn fn;
};

// A copy of the sources deleted with its view attached: the job, its snap flags, the steps before the
// deletion and the label its deletion is printed under.
struct ViewedDelete {
    const char* job;
    unsigned flags;
    std::vector<StepDef> before;
    const char* label;
};

// A copy whose views are moved after its map to the host of another port.
struct MovedView {
    const char* job;
    std::string port;
    const char* label;
};

// The volumes that present the job's copies to a host (group mode: the member views): each device's
// view, field 7 of its unique identifier.
std::vector<std::string> viewsOf(opstest::OpsWorld& w, const std::string& job) {
    std::vector<std::string> views;
    for (const auto& d : w.cat().devices(job)) views.push_back(opstest::field(w.uid(d.id), 7));
    return views;
}

// Takes the port (its hardware id, with its host membership and privileges) off the array.
void dropPort(opstest::OpsWorld& w, const std::string& port) {
    const std::string ns = w.nameSpace();
    w.sim().withRepository([&](kxsim::Repository& r) {
        std::vector<kxcim::CIMObjectPath> gone;
        for (const kxcim::CIMInstance* hw : r.instancesOf(ns, "CIM_StorageHardwareID")) {
            const kxcim::Uint32 at = hw->findProperty(kxcim::CIMName("StorageID"));
            kxcim::String id;
            if (at != kxcim::PEG_NOT_FOUND) hw->getProperty(at).getValue().get(id);
            if (id.str() != port) continue;
            for (const kxcim::CIMInstance* a : r.referencesTo(ns, hw->getPath(), "", "")) gone.push_back(a->getPath());
            gone.push_back(hw->getPath());
        }
        for (const kxcim::CIMObjectPath& path : gone) r.remove(ns, path);
    });
}

// The step's requests per device by "<operation> <target class>", most first.
void printByClass(opstest::OpsWorld& w, int devices) {
    std::vector<std::pair<std::uint64_t, std::string>> rows;
    for (const auto& kv : w.sim().requestCounts().perOperationClass) rows.push_back({kv.second, kv.first});
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& r : rows)
        std::printf("         %8.2f  %s\n", static_cast<double>(r.first) / devices, r.second.c_str());
}

// Process CPU time since c0 in ms: the plug-in's and the in-process simulator's work together.
double cpuMs(std::clock_t c0) { return 1000.0 * static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC; }

}  // namespace

// Consistency-group requests per device of one step at the smallest and the largest size measured.
void printGroupGrowth(const char* proto, const char* entry, const std::map<int, double>& perDevice) {
    if (perDevice.size() < 2) return;
    const auto& small = *perDevice.begin();
    const auto& large = *perDevice.rbegin();
    const double ratio = small.second > 0 ? large.second / small.second : 0;
    std::printf("%-6s consistency group %-6s requests/dev: %d devices %.1f, %d devices %.1f: %.2fx (target <= 1.5x)\n",
                proto, entry, small.first, small.second, large.first, large.second, ratio);
}

int main(int argc, char** argv) {
    std::vector<int> sizes;
    bool groupOnly = false;
    bool httpOnly = false;
    bool byClass = false;
    int ports = 2;
    std::string stepList;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--group") == 0) groupOnly = true;
        else if (std::strcmp(argv[i], "--http") == 0) httpOnly = true;
        else if (std::strcmp(argv[i], "--by-class") == 0) byClass = true;
        else if (std::strcmp(argv[i], "--ports") == 0 && i + 1 < argc) ports = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--steps") == 0 && i + 1 < argc) stepList = argv[++i];
        else sizes.push_back(std::atoi(argv[i]));
    }
    if (ports < 1 || ports > 3) {
        std::fprintf(stderr, "bench_batch: --ports takes 1, 2 or 3\n");
        return 2;
    }
    const std::string thirdPort = "iqn.1994-05.com.example:backup-host-01-b";
    if (sizes.empty()) sizes = {1, 16, 64};
    const Mode modes[] = {{"PiT groups, threads on", false, true},
                          {"PiT groups, threads off", false, false},
                          {"consistency group", true, false}};
    const StepDef steps[] = {{"prepare", kxso_prepareDevices},
                             {"snap", kxso_snapDevices},
                             {"map", kxso_mapSnaps},
                             {"isMapped", kxso_isMapped},
                             {"unmap", kxso_unmapSnaps},
                             {"revert", kxso_revertSnaps},
                             {"delete", kxso_deleteSnaps}};
    const StepDef known[] = {steps[0], steps[1], steps[2], steps[3], steps[4],
                             steps[5], {"reconcile", kxso_reconcileSnaps}, steps[6]};
    std::vector<StepDef> cycle(std::begin(steps), std::end(steps));
    if (!stepList.empty()) {
        cycle.clear();
        std::size_t at = 0;
        while (at <= stepList.size()) {
            const std::size_t end = std::min(stepList.find(',', at), stepList.size());
            const std::string name = stepList.substr(at, end - at);
            at = end + 1;
            bool found = false;
            for (const StepDef& k : known)
                if (name == k.entry) {
                    cycle.push_back(k);
                    found = true;
                }
            if (!found) {
                std::fprintf(stderr, "bench_batch: unknown step [%s]\n", name.c_str());
                return 2;
            }
        }
    }
    const StepDef isMappedStep{"isMapped", kxso_isMapped};
    const StepDef unmapStep{"unmap", kxso_unmapSnaps};
    const StepDef deleteStep{"delete", kxso_deleteSnaps};
    std::printf("%-6s %-24s %7s %-18s %6s %12s %14s %14s\n", "proto", "mode", "devices", "step", "result", "ms/device",
                "requests/dev", "cpu ms/device");
    for (bool https : {false, true}) {
        if (https && httpOnly) continue;
        std::map<std::string, std::map<int, double>> groupRequests;  // step -> devices -> requests/dev
        for (const Mode& m : modes) {
            if (groupOnly && !m.group) continue;
            for (int n : sizes) {
                if (n < 1) continue;
                opstest::WorldOptions o;
                o.https = https;
                o.extraVolumes = n > 8 ? n - 8 : 0;
                opstest::OpsWorld w(o);
                const std::string fcPort = w.fixture().initiators[0];
                std::vector<kxhost::Initiator> declared{kxhost::Initiator{fcPort, 0}};
                if (ports >= 2) declared.push_back(kxhost::Initiator{w.fixture().initiators[1], 1});
                if (ports >= 3) declared.push_back(kxhost::Initiator{thirdPort, 1});
                w.cat().setInitiators(declared);
                // One port: this host's array host holds only its FC port.
                if (ports == 1) dropPort(w, w.fixture().initiators[1]);
                if (!m.threads) w.registry().set("~Vellomarch", "LSI_SNAP_NO_PARALLEL", "1");
                if (m.group) w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
                std::vector<std::string> sources(w.volumes().begin(), w.volumes().begin() + n);
                w.addSources(sources);
                for (const StepDef& s : cycle) {
                    w.sim().reset();
                    const auto t0 = std::chrono::steady_clock::now();
                    const std::clock_t c0 = std::clock();
                    const int rc = w.run(s.fn, s.entry);
                    const double ms =
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                    const double requests = static_cast<double>(w.sim().requests().size());
                    std::printf("%-6s %-24s %7d %-18s %6d %12.2f %14.1f %14.2f\n", https ? "https" : "http", m.name, n,
                                s.entry, rc, ms / n, requests / n, cpuMs(c0) / n);
                    if (byClass) printByClass(w, n);
                    std::fflush(stdout);
                    if (m.group) groupRequests[s.entry][n] = requests / n;
                }
                if (!stepList.empty()) continue;
                const ViewedDelete viewed[] = {
                    {"kept", 0x1000u, {steps[0], steps[1], steps[2], unmapStep}, "delete/kept view"},
                    {"mapped", 0u, {steps[0], steps[1], steps[2]}, "delete/mapped view"}};
                for (const ViewedDelete& v : viewed) {
                    w.addSources(sources, v.job, v.flags);
                    bool ready = true;
                    for (const StepDef& s : v.before) ready = ready && w.run(s.fn, s.entry, v.job) == 0;
                    if (!ready) {
                        std::printf("%-6s %-24s %7d %-18s: the steps before it did not all succeed\n",
                                    https ? "https" : "http", m.name, n, v.label);
                        continue;
                    }
                    w.sim().reset();
                    const auto t0 = std::chrono::steady_clock::now();
                    const std::clock_t c0 = std::clock();
                    const int rc = w.run(kxso_deleteSnaps, "delete", v.job);
                    const double ms =
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                    const double requests = static_cast<double>(w.sim().requests().size());
                    std::printf("%-6s %-24s %7d %-18s %6d %12.2f %14.1f %14.2f\n", https ? "https" : "http", m.name, n,
                                v.label, rc, ms / n, requests / n, cpuMs(c0) / n);
                    if (byClass) printByClass(w, n);
                    std::fflush(stdout);
                }
                // Copies whose views are moved, after their map, to a port of an array host of its own or
                // to the array's second host.
                const MovedView moved[] = {{"moved-port", thirdPort, "third port"},
                                           {"moved-host", w.fixture().initiators[2], "other host"}};
                for (const MovedView& v : moved) {
                    w.addSources(sources, v.job);
                    bool ready = true;
                    for (const StepDef& s : {steps[0], steps[1], steps[2]}) ready = ready && w.run(s.fn, s.entry, v.job) == 0;
                    for (const std::string& view : viewsOf(w, v.job))
                        ready = ready && w.unmapFromHost(view, fcPort) == 0 && w.mapToHost(view, v.port) == 0;
                    if (!ready) {
                        std::printf("%-6s %-24s %7d %-18s: the steps before it did not all succeed\n",
                                    https ? "https" : "http", m.name, n, v.label);
                        continue;
                    }
                    for (const StepDef& s : {isMappedStep, unmapStep, deleteStep}) {
                        w.sim().reset();
                        const auto t0 = std::chrono::steady_clock::now();
                        const std::clock_t c0 = std::clock();
                        const int rc = w.run(s.fn, s.entry, v.job);
                        const double ms =
                            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                        const double requests = static_cast<double>(w.sim().requests().size());
                        const std::string label = std::string(s.entry) + "/" + v.label;
                        std::printf("%-6s %-24s %7d %-18s %6d %12.2f %14.1f %14.2f\n", https ? "https" : "http", m.name, n,
                                    label.c_str(), rc, ms / n, requests / n, cpuMs(c0) / n);
                        if (byClass) printByClass(w, n);
                        std::fflush(stdout);
                    }
                }
            }
        }
        for (const char* entry : {"map", "unmap", "snap", "revert"})
            printGroupGrowth(https ? "https" : "http", entry, groupRequests[entry]);
    }
    return 0;
}
