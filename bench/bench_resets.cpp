// Connection attempts against a provider that resets every connection: each entry point over two
// devices, in both E-Series modes, from the state the step starts from (prepare from nothing, snap
// from prepared, map, revert, delete and reconcile from snapped, isMapped and unmap from mapped).
// The steps before it run against the working provider; then the step runs once while
//   refused:  the provider listens no more (each connection refused by the system),
//   accepted: each new connection is reset as soon as the provider accepts it,
//   reset:    every request's connection is reset unanswered (nothing carried out),
//   lost:     every request is carried out and its answer lost with the connection.
// Prints, per step, the call's result, each device's status and error, the plug-in's connection
// attempts (its "Trying connection" lines), the connections the provider accepted and the requests it
// decoded. Under "accepted" whether the client sees the reset at its connect or at its first request
// depends on timing: the step runs --runs times (default 5) and the lowest, middle and highest figures
// are printed. Measures only; it never fails on a figure.
//
// bench_resets [--threads] [--https] [--runs N]: with --threads the devices of a PiT-group call run in
// parallel (default: one after the other, so that the figures do not depend on the order); --https
// talks to the provider over HTTPS.
#include "include/KXSOLsiAPI.h"
#include "ops/OpsWorld.h"

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Step {
    const char* entry;
    opstest::BatchFn fn;
};

const Step kPrepare{"prepare", kxso_prepareDevices};
const Step kUnprepare{"unprepare", kxso_unprepareDevices};
const Step kSnap{"snap", kxso_snapDevices};
const Step kMap{"map", kxso_mapSnaps};
const Step kIsMapped{"isMapped", kxso_isMapped};
const Step kUnmap{"unmap", kxso_unmapSnaps};
const Step kRevert{"revert", kxso_revertSnaps};
const Step kDelete{"delete", kxso_deleteSnaps};
const Step kReconcile{"reconcile", kxso_reconcileSnaps};

struct Case {
    Step step;
    std::vector<Step> before;
};

}  // namespace

int main(int argc, char** argv) {
    bool threads = false;
    bool https = false;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0) threads = true;
        else if (std::strcmp(argv[i], "--https") == 0) https = true;
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    }

    const Case cases[] = {
        {kPrepare, {}},
        {kUnprepare, {kPrepare}},
        {kSnap, {kPrepare}},
        {kMap, {kPrepare, kSnap}},
        {kIsMapped, {kPrepare, kSnap, kMap}},
        {kUnmap, {kPrepare, kSnap, kMap}},
        {kRevert, {kPrepare, kSnap}},
        {kDelete, {kPrepare, kSnap}},
        {kReconcile, {kPrepare, kSnap}},
    };
    std::printf("%-6s %-8s %-10s %6s %-20s %14s %14s %9s\n", "mode", "fault", "step", "result", "statuses/errors",
                "attempts", "connections", "requests");
    const char* const faults[] = {"refused", "accepted", "reset", "lost"};
    for (bool group : {false, true}) {
        for (const char* fault : faults) {
            const bool accepted = std::strcmp(fault, "accepted") == 0;
            for (const Case& c : cases) {
                std::vector<std::size_t> attempts;
                std::vector<unsigned long long> connections;
                std::size_t requests = 0;
                int rc = 0;
                std::string outcome;
                bool ready = true;
                for (int run = 0; run < (accepted ? runs : 1) && ready; ++run) {
                    opstest::WorldOptions o;
                    o.https = https;
                    opstest::OpsWorld w(o);
                    if (!threads) w.registry().set("~Vellomarch", "LSI_SNAP_NO_PARALLEL", "1");
                    if (group) w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
                    const std::vector<std::int64_t> devices = w.addSources({w.volumes()[1], w.volumes()[2]});
                    for (const Step& s : c.before) ready = ready && w.run(s.fn, s.entry) == 0;
                    if (!ready) break;
                    const auto tried = [&] {
                        std::size_t n = 0;
                        for (std::int64_t d : devices) n += w.logCount(d, "Trying connection over");
                        return n;
                    };
                    const std::size_t triedBefore = tried();
                    w.sim().reset();
                    if (std::strcmp(fault, "refused") == 0) {
                        w.sim().suspendListening();
                    } else {
                        kxsim::Fault f;
                        f.kind = accepted                          ? kxsim::FaultKind::RefuseConnection
                                 : std::strcmp(fault, "reset") == 0 ? kxsim::FaultKind::Reset
                                                                    : kxsim::FaultKind::ResetMidResponse;
                        f.times = -1;
                        w.sim().inject(f);
                    }
                    rc = w.run(c.step.fn, c.step.entry);
                    w.sim().resumeListening();
                    outcome.clear();
                    for (const auto& d : w.outcomes())
                        outcome += (outcome.empty() ? "" : " ") + std::to_string(d.status) + "/" + std::to_string(d.error);
                    attempts.push_back(tried() - triedBefore);
                    connections.push_back(w.sim().connectionCount());
                    requests = w.sim().requests().size();
                }
                if (!ready) {
                    std::printf("%-6s %-8s %-10s: the steps before it did not all succeed\n", group ? "group" : "PiT",
                                fault, c.step.entry);
                    continue;
                }
                // One figure, or the lowest, middle and highest of the runs.
                const auto figure = [](auto values) {
                    std::sort(values.begin(), values.end());
                    if (values.size() == 1) return std::to_string(values[0]);
                    return std::to_string(values.front()) + "/" + std::to_string(values[values.size() / 2]) + "/" +
                           std::to_string(values.back());
                };
                std::printf("%-6s %-8s %-10s %6d %-20s %14s %14s %9zu\n", group ? "group" : "PiT", fault, c.step.entry,
                            rc, outcome.c_str(), figure(attempts).c_str(), figure(connections).c_str(), requests);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
