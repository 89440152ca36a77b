// An in-process E-Series simulator with its masking methods, a CIM client on it over loopback, and
// a host catalogue whose devices are coupled to it.
#pragma once

#include "cim/CIMClient.h"
#include "cim/CIMParamValue.h"
#include "host/catalogue/Catalogue.h"
#include "host/devices/DeviceCoupling.h"
#include "sim/EseriesFixture.h"
#include "sim/MaskingMethods.h"
#include "sim/Simulator.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace hosttest {

using namespace kxcim;

constexpr const char* kNs = "root/netapp/santricity";
constexpr const char* kArray = "600A0B80005AB3C0000000005F1E2D3C";
constexpr const char* kMappedVol = "60080E50001F2A1B000012345E8A0001";  // LUN 0 of backup-host-01
constexpr const char* kVol2 = "60080E50001F2A1B000012345E8A0002";
constexpr const char* kVol3 = "60080E50001F2A1B000012345E8A0003";
constexpr const char* kHost1Wwn = "10000090FA1C2D01";
// Port names are written here without colons; the catalogue gets this same port with colons and in
// lower case, so matching depends on normalisation.
constexpr const char* kHost2Wwn = "10000090FA1C2D02";
constexpr const char* kHost2Iqn = "iqn.1994-05.com.example:backup-host-02";
constexpr const char* kSerial = "021540000123";

// Gives a test one running simulator, a client connected to it and a host catalogue. map and unmap
// change the array over the wire, while the host sees the result only after devices->rescan(),
// which the tests call themselves. The simulator and the catalogue are declared before the
// coupling, so they are destroyed after it.
class CoupledHost : public ::testing::Test {
protected:
    void SetUp() override {
        sim = std::make_unique<kxsim::Simulator>();
        // The masking methods are installed together with the fixture before the simulator starts,
        // so the first client call already finds them.
        sim->loadFixture([](kxsim::Repository& r) {
            kxsim::loadEseriesFixture(r, kxsim::EseriesFixtureOptions());
            kxsim::masking::installMaskingMethods(r);
        });
        sim->start();
        client.connect("127.0.0.1", sim->port(), sim->options().user, sim->options().password);
        auto services = client.enumerateInstanceNames(kNs, CIMName("CIM_ControllerConfigurationService"));
        // services[0] below depends on this check; ASSERT leaves SetUp unless there is exactly one
        // service.
        ASSERT_EQ(services.size(), 1u);
        service = services[0];
        cat = std::make_unique<kxhost::Catalogue>(dir.file("cat.db"));
        // This host is backup-host-02 of the fixture, its FC port given as the host shows it.
        cat->setInitiators({{"10:00:00:90:fa:1c:2d:02", 0}, {kHost2Iqn, 1}});
        source = std::make_shared<kxhost::SimulatorSource>(*sim);
        devices = std::make_unique<kxhost::DeviceCoupling>(*cat, source, dir.file("devices.table"));
    }

    // ExposePaths / HidePaths of one volume for one port over the wire; the method's answer.
    std::string mask(const char* method, const std::string& volume, const std::string& port) {
        Array<CIMParamValue> in, out;
        Array<String> names, ports;
        names.append(String(volume.c_str()));
        ports.append(String(port.c_str()));
        in.append(CIMParamValue("LUNames", CIMValue(names)));
        in.append(CIMParamValue("InitiatorPortIDs", CIMValue(ports)));
        // DeviceAccesses goes along only when exposing, with one entry for the one volume.
        if (std::string(method) == "ExposePaths") {
            Array<Uint16> access;
            access.append(2);
            in.append(CIMParamValue("DeviceAccesses", CIMValue(access)));
        }
        // The answer is the method's return value as text, which is why the tests compare it with
        // the string "0".
        return client.invokeMethod(kNs, service, CIMName(method), in, out).toString().str();
    }
    std::string map(const std::string& volume, const std::string& port = kHost2Wwn) {
        return mask("ExposePaths", volume, port);
    }
    std::string unmap(const std::string& volume, const std::string& port = kHost2Wwn) {
        return mask("HidePaths", volume, port);
    }
    // Present host devices by path.
    std::map<std::string, kxhost::HostDevice> present() {
        // The catalogue can hold devices whose present flag is false, so they are filtered out.
        // The map is a fresh copy: indexing it with a missing path adds an entry to that copy, not
        // to the catalogue.
        std::map<std::string, kxhost::HostDevice> out;
        for (const auto& d : cat->hostDevices())
            if (d.present) out[d.path] = d;
        return out;
    }

    kxtest::TempDir dir;
    std::unique_ptr<kxsim::Simulator> sim;
    CIMClient client;
    CIMObjectPath service;
    std::unique_ptr<kxhost::Catalogue> cat;
    std::shared_ptr<kxhost::MappingSource> source;
    std::unique_ptr<kxhost::DeviceCoupling> devices;
};

}  // namespace hosttest
