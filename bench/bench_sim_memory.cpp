// Memory of the provider simulator over a long run: the simulator (E-Series fixture with its PiT
// methods) runs in a child process; this process sends it backup-like request cycles over loopback
// HTTP (enumerate and read the volumes, take a PiT, present it, detach and delete it, so the array
// ends each cycle as it began) and prints the child's resident memory as the requests add up. Once
// the request record (SimulatorOptions::maxRecorded) is full, memory must stay flat. Measures only;
// it never fails on a figure.
//
//     bench_sim_memory [requests] [record]     defaults: 200000 requests; record 0 (as smis-sim) and
//                                              then 20000 (a capped record, to show the plateau)
#include "cim/CIMClient.h"
#include "sim/AspectMethods.h"
#include "sim/EseriesFixture.h"
#include "sim/SettingsStateMethods.h"
#include "sim/Simulator.h"
#include "sim/eseries/EseriesGroups.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace kxcim;

// Resident set of a process in MiB (/proc/<pid>/statm).
double rssMiB(pid_t pid) {
    // The second field of statm is the resident set in pages, so it is scaled by the page size:
    // 25600 pages of 4096 bytes give 100.0 MiB. If the file can't be opened, both numbers stay 0
    // and the result is 0.0.
    std::ifstream f("/proc/" + std::to_string(pid) + "/statm");
    unsigned long size = 0, resident = 0;
    f >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Runs the simulator until killed; writes its port to the pipe.
[[noreturn]] void serve(int fd, std::size_t record) {
    kxsim::SimulatorOptions o;
    o.maxRecorded = record;
    kxsim::Simulator sim(o);
    // The installers get the same namespace and prefix that the fixture was loaded with. Change
    // them in `fx` rather than at one call, or the methods and the fixture's classes would no
    // longer agree.
    sim.loadFixture([](kxsim::Repository& r) {
        kxsim::EseriesFixtureOptions fx;
        kxsim::loadEseriesFixture(r, fx);
        kxsim::aspects::installAspectMethods(r);
        kxsim::settings::installSettingsStateMethods(r, fx.nameSpace, fx.prefix);
        kxsim::eseries::installEseriesGroupMethods(r, fx.nameSpace, fx.prefix);
    });
    sim.start();
    const std::uint16_t port = sim.port();
    // _Exit ends the child without flushing stdio buffers copied from the parent by fork, which
    // would otherwise print the parent's pending output twice.
    if (::write(fd, &port, sizeof port) != static_cast<ssize_t>(sizeof port)) std::_Exit(1);
    ::close(fd);
    // pause() returns after a handled signal, hence the loop. The function must not return,
    // because the caller would then run the parent's part of run() in the child.
    for (;;) ::pause();
}

CIMParamValue param(const char* name, const CIMValue& v) { return CIMParamValue(String(name), v, true); }

// Looks the parameter up by name, so the order in which the provider returns them does not matter.
// A missing one throws, which main reports before ending the program.
CIMObjectPath refOut(const Array<CIMParamValue>& out, const char* name) {
    for (Uint32 i = 0; i < out.size(); ++i)
        if (out[i].getParameterName() == String(name)) {
            CIMObjectPath p;
            out[i].getValue().get(p);
            return p;
        }
    throw std::runtime_error(std::string("no ") + name);
}

// Starts at 1 so that a value get() leaves unread counts as a refusal: callers go on only with 0.
Uint32 code(const CIMValue& v) {
    Uint32 c = 1;
    v.get(c);
    return c;
}

// Each call forks its own simulator, so the second record size is measured in a new process and
// not on top of the memory used by the first.
void run(std::uint64_t requests, std::size_t record) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        serve(fds[1], record);
    }
    ::close(fds[1]);
    std::uint16_t port = 0;
    // Waits until the child has started its simulator and sent the port, so the connect below
    // needs no retry. The write end must already be closed here: if the child dies first, the read
    // then sees end of file and run() returns instead of blocking.
    if (::read(fds[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) return;
    ::close(fds[0]);

    const CIMNamespaceName ns("root/netapp/santricity");
    CIMClient c;
    c.connect("127.0.0.1", port, kxsim::kDefaultUser, kxsim::kDefaultPassword);
    const Array<CIMObjectPath> services = c.enumerateInstanceNames(ns, CIMName("NETAPP_ReplicationService"));
    const Array<CIMObjectPath> volumes = c.enumerateInstanceNames(ns, CIMName("NETAPP_StorageVolume"));
    const CIMObjectPath service = services[0];
    Array<CIMParamValue> out;
    // This setup runs before the clock starts and is not added to `sent`, so it does not affect
    // the printed rate. The repository size, 1 << 30, is 1073741824 bytes.
    for (Uint32 i = 0; i < volumes.size(); ++i) {
        Array<CIMParamValue> in;
        in.append(param("BaseVolume", CIMValue(volumes[i])));
        in.append(param("Label", CIMValue(String("bench_" + std::to_string(i)))));
        in.append(param("RepositorySize", CIMValue(Uint64(1) << 30)));
        c.invokeMethod(ns, service, CIMName("CreatePiTGroup"), in, out);
    }

    std::printf("record %zu: %12s %10s %10s\n", record, "requests", "RSS MiB", "req/s");
    std::uint64_t sent = 0, nextReport = 0;
    const auto start = std::chrono::steady_clock::now();
    for (Uint32 cycle = 0; sent < requests; ++cycle) {
        // `sent` grows by 8 per cycle, so a report comes at the first cycle boundary at or past
        // the mark. With 200000 requests the marks are 20000 apart, which is 2500 cycles; below 10
        // requests the step is 0 and each cycle reports.
        if (sent >= nextReport) {
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("record %zu: %12llu %10.1f %10.0f\n", record, static_cast<unsigned long long>(sent),
                        rssMiB(child), s > 0 ? static_cast<double>(sent) / s : 0.0);
            std::fflush(stdout);
            nextReport += requests / 10;
        }
        const CIMObjectPath vol = volumes[cycle % volumes.size()];
        c.enumerateInstanceNames(ns, CIMName("CIM_StorageVolume"));
        c.getInstance(ns, vol);
        c.associatorNames(ns, vol, CIMName("CIM_SystemDevice"));
        Array<CIMParamValue> in;
        in.append(param("SyncType", CIMValue(Uint16(7))));
        in.append(param("SourceElement", CIMValue(vol)));
        if (code(c.invokeMethod(ns, service, CIMName("CreateSynchronizationAspect"), in, out)) != 0)
            throw std::runtime_error("PiT refused");
        // Must be read before the next call, since invokeMethod replaces the whole of `out`. The
        // view and the deletion below both refer to this state.
        const CIMObjectPath state = refOut(out, "SettingsState");
        Array<CIMParamValue> view;
        view.append(param("Operation", CIMValue(Uint16(5))));
        view.append(param("SettingsState", CIMValue(state)));
        if (code(c.invokeMethod(ns, service, CIMName("ModifySettingsDefineState"), view, out)) != 0)
            throw std::runtime_error("view refused");
        // TargetElement comes from the answer to the view call just made. The association found
        // here is what the detach needs; with no result, syncs[0] throws and ends the run.
        const Array<CIMObjectPath> syncs =
            c.referenceNames(ns, refOut(out, "TargetElement"), CIMName("NETAPP_PiTViewSynchronized"));
        Array<CIMParamValue> detach;
        detach.append(param("Operation", CIMValue(Uint16(19))));
        detach.append(param("Synchronization", CIMValue(syncs[0])));
        c.invokeMethod(ns, service, CIMName("ModifyReplicaSynchronization"), detach, out);
        Array<CIMParamValue> del;
        del.append(param("Operation", CIMValue(Uint16(4))));
        del.append(param("SettingsState", CIMValue(state)));
        if (code(c.invokeMethod(ns, service, CIMName("ModifySettingsDefineState"), del, out)) != 0)
            throw std::runtime_error("deletion refused");
        // One cycle is eight requests: three reads, the creation, the view, the reference lookup,
        // the detach and the deletion. Keep this number in step with the calls above, or the
        // report marks and the rate go wrong.
        sent += 8;
    }
    // Read while the child is still running, as its memory figures are gone once it has been
    // killed.
    std::printf("record %zu: %12llu %10.1f\n", record, static_cast<unsigned long long>(sent), rssMiB(child));
    c.disconnect();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0: the cycle loop is then skipped and just the header and
    // the closing figure are printed.
    const std::uint64_t requests = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
    std::vector<std::size_t> records{0, 20000};
    if (argc > 2) records = {static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10))};
    try {
        for (std::size_t r : records) run(requests, r);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_sim_memory: %s\n", e.what());
        return 1;
    } catch (const kxcim::Exception& e) {
        std::fprintf(stderr, "bench_sim_memory: %s\n", e.getMessage().c_str());
        return 1;
    }
    return 0;
}
