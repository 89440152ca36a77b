// smis-sim: the provider simulator as a process, for the demo and end-to-end tests.
//
//   smis-sim [--port N] [--https --cert FILE --key FILE] [--user U] [--password P]
//            [--fixture eseries|empty] [--namespace NS] [--prefix P] [--log-requests]
//            [--state-file PATH]
//
// Prints "port <n>" on stdout once it listens (n is the bound port, useful with --port 0) and runs
// until SIGTERM or SIGINT. Credentials: --user/--password, else the environment variables
// SMIS_SIM_USER / SMIS_SIM_PASSWORD, else the defaults kxsim::kDefaultUser / kDefaultPassword.
// --state-file: after each masking or volume-removal method the volumes mapped to hosts are written
// to PATH (format in sim/hoststate/HostState.h), so that a test host can present them as devices.
#include "sim/EseriesFixture.h"
#include "sim/AspectMethods.h"
#include "sim/ElementReplicaMethods.h"
#include "sim/MaskingMethods.h"
#include "sim/ProvisioningMethods.h"
#include "sim/ReplicationMethods.h"
#include "sim/generic/SnapshotReplicas.h"
#include "sim/SettingsStateMethods.h"
#include "sim/SyncMethods.h"
#include "sim/eseries/EseriesGroups.h"
#include "sim/hoststate/HostState.h"
#include "sim/Simulator.h"

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

int usage(const char* why) {
    if (why) std::cerr << "smis-sim: " << why << "\n";
    std::cerr << "usage: smis-sim [--port N] [--https --cert FILE --key FILE] [--user U] [--password P]\n"
                 "                [--fixture eseries|empty] [--namespace NS] [--prefix P] [--log-requests]\n"
                 "                [--state-file PATH]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    kxsim::SimulatorOptions opt;
    if (const char* u = std::getenv("SMIS_SIM_USER")) opt.user = u;
    if (const char* p = std::getenv("SMIS_SIM_PASSWORD")) opt.password = p;
    std::string fixture = "eseries";
    kxsim::EseriesFixtureOptions fx;
    bool logRequests = false;
    std::string stateFile;  // --state-file: what the array maps to hosts, for the test host

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--port") {
            if (!value(v)) return usage("--port needs a value");
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || n < 0 || n > 65535) return usage("bad port");
            opt.port = static_cast<std::uint16_t>(n);
        } else if (a == "--https") {
            opt.https = true;
        } else if (a == "--cert") {
            if (!value(opt.certFile)) return usage("--cert needs a file");
        } else if (a == "--key") {
            if (!value(opt.keyFile)) return usage("--key needs a file");
        } else if (a == "--user") {
            if (!value(opt.user)) return usage("--user needs a value");
        } else if (a == "--password") {
            if (!value(opt.password)) return usage("--password needs a value");
        } else if (a == "--fixture") {
            if (!value(fixture) || (fixture != "eseries" && fixture != "empty")) return usage("unknown fixture");
        } else if (a == "--namespace") {
            if (!value(fx.nameSpace)) return usage("--namespace needs a value");
        } else if (a == "--prefix") {
            if (!value(fx.prefix)) return usage("--prefix needs a value");
        } else if (a == "--state-file") {
            if (!value(stateFile)) return usage("--state-file needs a path");
        } else if (a == "--log-requests") {
            logRequests = true;
        } else if (a == "-h" || a == "--help") {
            usage(nullptr);
            return 0;
        } else {
            return usage(("unknown option " + a).c_str());
        }
    }
    if (opt.https && (opt.certFile.empty() || opt.keyFile.empty())) return usage("--https needs --cert and --key");
    if (logRequests) opt.requestLog = &std::cerr;

    // Signals are taken by sigwait below; block them before any thread starts.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    try {
        kxsim::Simulator sim(opt);
        if (fixture == "eseries")
            sim.loadFixture([&fx](kxsim::Repository& r) {
                kxsim::loadEseriesFixture(r, fx);
                // The array's provider methods: masking, provisioning and replication.
                kxsim::masking::installMaskingMethods(r);
                kxsim::provisioning::addProvisioningModel(r, fx.nameSpace, fx.prefix, fx.systemName);
                kxsim::provisioning::installProvisioningMethods(r);
                kxsim::replication::installReplicationMethods(r);
                kxsim::generic::installSnapshotReplicas(r, fx.nameSpace, fx.prefix);
                kxsim::sync::installSyncMethods(r);
                kxsim::elementreplica::installElementReplicaMethods(r);
                kxsim::aspects::installAspectMethods(r);
                kxsim::settings::installSettingsStateMethods(r, fx.nameSpace, fx.prefix);
                kxsim::eseries::installEseriesGroupMethods(r, fx.nameSpace, fx.prefix);
            });
        if (!stateFile.empty())
            sim.withRepository([&stateFile](kxsim::Repository& r) { kxsim::hoststate::installStateFile(r, stateFile); });
        sim.start();
        std::cout << "port " << sim.port() << std::endl;
        int sig = 0;
        sigwait(&set, &sig);
        sim.stop();
    } catch (const std::exception& e) {
        std::cerr << "smis-sim: " << e.what() << "\n";
        return 1;
    } catch (const kxcim::Exception& e) {
        std::cerr << "smis-sim: " << e.getMessage() << "\n";
        return 1;
    }
    return 0;
}
