// The plug-in's own host-side functions, linked in, against kxso-host's host objects and the
// devices it presents: what the plug-in reads is what the simulated array maps.
#include "HostDevicesSupport.h"

#include "host/objects/HostObjects.h"
#include "lsi_plugin/plugin/KxsoPlugin.h"

#include <cstdlib>

using namespace hosttest;

namespace {

// Adds the two host objects the plug-in functions take, and points the plug-in at the table
// written by this fixture's coupling.
class PluginSide : public CoupledHost {
protected:
    void SetUp() override {
        // The base fixture must run first because the table path and the simulator's port come
        // from it.
        CoupledHost::SetUp();
        KxDeviceTree::clearSimulatedDevices();
        setenv("KX_DEVICE_TABLE", devices->deviceTablePath().c_str(), 1);
        cat->putArray(kxhost::ArrayRecord{kArray, 54, "127.0.0.1", "smis", "", static_cast<int>(sim->port()), false});
        dev = cat->addDevice("job", "/dev/sdb", kArray, "s1", 0);
        si = std::make_unique<kxhost::HostSnapInfo>(*cat, dev, std::string());
        os = std::make_unique<kxhost::HostOSUtil>(*cat, *devices, std::string());
    }
    // The variable belongs to the whole process, so it is removed before another test could read a
    // table that is no longer its own.
    void TearDown() override { unsetenv("KX_DEVICE_TABLE"); }

    std::int64_t dev = 0;
    std::unique_ptr<kxhost::HostSnapInfo> si;
    std::unique_ptr<kxhost::HostOSUtil> os;
};

}  // namespace

TEST_F(PluginSide, IdentifiesTheMappedVolumeAfterTheRescanItAsksFor) {
    std::string hostId = "host";
    std::vector<std::string> inits;
    bool iscsi = true;
    // The host has an FC port and an iSCSI name; since iscsi starts as true, the result shows that
    // the FC port is chosen and the flag is set to match.
    ASSERT_TRUE(detectHbalist(si.get(), os.get(), inits, hostId, kArray, iscsi));
    EXPECT_FALSE(iscsi);
    ASSERT_EQ(inits, std::vector<std::string>{"10:00:00:90:fa:1c:2d:02"});
    EXPECT_EQ(convertHbaList(si.get(), inits, iscsi), kHost2Wwn);

    ASSERT_EQ(map(kVol2), "0");
    std::vector<std::string> list;
    EXPECT_FALSE(getDeviceList(si.get(), list, os.get(), hostId, false, "")) << "no rescan yet";
    // Mapping alone changes nothing on the host; refreshSystemBus makes it rescan, which puts the
    // device into the table.
    refreshSystemBus(si.get(), os.get(), inits, {}, hostId);
    ASSERT_TRUE(getDeviceList(si.get(), list, os.get(), hostId, false, ""));
    ASSERT_EQ(list, std::vector<std::string>{"/dev/sdb"});

    std::string vendor, product, arrayId, lunUuid;
    ASSERT_TRUE(getDevArrayInfo(os.get(), si.get(), "/dev/sdb", vendor, product, arrayId, lunUuid, false, false));
    EXPECT_EQ(vendor, "NETAPP");
    EXPECT_EQ(product, "INF-01-00");
    EXPECT_EQ(arrayId, kArray);
    EXPECT_EQ(lunUuid, kVol2);
    std::string serial;
    ASSERT_TRUE(getDeviceSerialNumber(si.get(), "/dev/sdb", serial));
    EXPECT_EQ(serial, kSerial);
    EXPECT_EQ(kxso_isSupported("/dev/sdb", 0, os.get(), nullptr, 0), 0);

    // The copy whose target is that volume is found among the host's devices.
    cat->setMetadata(dev, 1, std::string(kArray) + "*4*S*U*SP*PP*" + kVol2 + "*TP");
    std::vector<std::string> paths;
    getAllDevicePaths(si.get(), os.get(), list, hostId, paths);
    EXPECT_EQ(paths, std::vector<std::string>{"/dev/sdb"});

    ASSERT_EQ(unmap(kVol2), "0");
    refreshSystemBus(si.get(), os.get(), inits, {"/dev/sdb"}, hostId);
    EXPECT_FALSE(getDevArrayInfo(os.get(), si.get(), "/dev/sdb", vendor, product, arrayId, lunUuid, false, false));
    // The same call gave 0 while the device was there; now that the rescan has taken it away, it
    // gives 2.
    EXPECT_EQ(kxso_isSupported("/dev/sdb", 0, os.get(), nullptr, 0), 2);
}
