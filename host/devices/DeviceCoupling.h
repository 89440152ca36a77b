// Simulated host devices coupled to the simulated arrays. At each bus rescan the host asks its
// mapping source which volumes the arrays map to which initiator ports; a volume mapped to one of
// this host's initiators becomes a host device (after `rescan_delay` rescans that saw the mapping
// without showing it, 0 by default), a device whose volume is no longer mapped to the host is gone
// at the next rescan. Device names are /dev/sdb, /dev/sdc, ... in order of first appearance and
// stay with their volume (array id, LUN UUID) for the life of the catalogue.
//
// After every rescan the present devices are written to the device-table file that the plug-in's
// device tree reads (KX_DEVICE_TABLE, platform/KxDeviceTree.h), answering INQUIRY with:
//   standard data   vendor (8 bytes) and product (16 bytes) of the array family, blank-padded;
//   VPD page 0xC8   LUN UUID in bytes 12..27 and array id in bytes 90..105 (16 bytes each, the
//                   32 hex digits of the simulator's names);
//   VPD page 0x80   the serial (the controller serial of the volume's current owner).
// A volume or array name that is not 32 hex digits cannot be presented this way; such a mapping
// is skipped and named in the rescan's result.
//
// A device can be told to show otherwise than its volume would (setDeviceQuirk): catalogue settings
// "device:<LUN UUID or device path>:<what>", the device path's before the LUN UUID's, what being
//   vendor, product   its standard INQUIRY identity (another vendor or product line);
//   serial            its VPD 0x80 serial (e.g. a path through the controller that does not own it);
//   fail              "std" or "c8": that INQUIRY fails (CHECK CONDITION);
//   paths             by LUN UUID only: the number of host devices showing the volume (default 1).
#pragma once

#include "host/catalogue/Catalogue.h"
#include "platform/KxDeviceTree.h"
#include "sim/hoststate/HostState.h"

#include <memory>
#include <string>
#include <vector>

namespace kxsim {
class Simulator;
}

namespace kxhost {

// Where the host learns what the arrays map.
class MappingSource {
public:
    virtual ~MappingSource() = default;
    // false with the reason when the mappings cannot be had (the devices then stay as they are).
    virtual bool mappings(std::vector<kxsim::hoststate::MappedVolume>& out, std::string& error) = 0;
};

// The state file written by smis-sim --state-file.
class StateFileSource : public MappingSource {
public:
    explicit StateFileSource(std::string path) : m_Path(std::move(path)) {}
    bool mappings(std::vector<kxsim::hoststate::MappedVolume>& out, std::string& error) override;

private:
    std::string m_Path;
};

// An in-process simulator (tests).
class SimulatorSource : public MappingSource {
public:
    explicit SimulatorSource(kxsim::Simulator& sim) : m_Sim(sim) {}
    bool mappings(std::vector<kxsim::hoststate::MappedVolume>& out, std::string& error) override;

private:
    kxsim::Simulator& m_Sim;
};

// Inquiry answers of one host device.
KxSimulatedDevice inquiryOf(const HostDevice& d);
// Sets (an empty value: removes) a device quirk (see above); effective at the next rescan.
void setDeviceQuirk(Catalogue& cat, const std::string& lunOrPath, const std::string& what, const std::string& value);
// 32 hex digits to 16 bytes; false when the text is not exactly that.
bool hexToBytes16(const std::string& hex, unsigned char out[16]);
// Initiator names compared as the array compares them: upper-case, FC colons dropped.
std::string normalizeInitiator(const std::string& name);

class DeviceCoupling {
public:
    struct RescanResult {
        bool ok = true;
        std::string error;                 // why the mappings could not be had
        std::vector<std::string> appeared;  // device paths
        std::vector<std::string> gone;
        std::vector<std::string> skipped;   // mappings that cannot be presented
    };

    // source may be null: no array is coupled, a rescan changes nothing.
    DeviceCoupling(Catalogue& catalogue, std::shared_ptr<MappingSource> source, std::string deviceTablePath);

    RescanResult rescan();
    // Writes the device table from the catalogue's present devices; false when it cannot be written.
    bool writeDeviceTable();
    const std::string& deviceTablePath() const { return m_TablePath; }
    unsigned rescanCount() const { return m_Rescans; }

private:
    Catalogue& m_Cat;
    std::shared_ptr<MappingSource> m_Source;
    std::string m_TablePath;
    unsigned m_Rescans = 0;
};

}  // namespace kxhost
