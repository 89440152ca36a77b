// What the simulated arrays present to hosts: every volume mapped through a masking view
// (CIM_ProtocolControllerForUnit), with the initiator ports (CIM_StorageHardwareID StorageIDs) that
// the view's privileges admit. A test host turns these into host devices after a bus rescan.
//
// In process, collect() reads a Repository (Simulator::withRepository). For smis-sim running as a
// process, installStateFile() wraps the masking and volume-removal method handlers so that, after
// each such call, the mapping state is written to a file (a temporary file renamed over the old
// one, so a reader never sees half a file). Format, one line a mapped volume, fields separated by a
// tab:
//
//     # smis-sim host state 1
//     volume <array id> <LUN UUID> <LUN> <vendor> <product> <serial> <initiator>[,<initiator>...]
//
// The array id is the storage system's Name, the LUN UUID the volume's Name, the serial the
// controller serial of the volume's CurrentManager ("Controller A, serial <serial>"), vendor and
// product the inquiry identity of the array family (by class prefix). No field holds a tab or a
// newline; initiator names hold no comma.
#pragma once

#include "sim/Repository.h"

#include <string>
#include <vector>

namespace kxsim {
namespace hoststate {

struct MappedVolume {
    std::string arrayId;
    std::string lunUuid;
    std::string lun;
    std::string vendor;
    std::string product;
    std::string serial;
    std::vector<std::string> initiators;

    bool operator==(const MappedVolume& o) const {
        return arrayId == o.arrayId && lunUuid == o.lunUuid && lun == o.lun && vendor == o.vendor &&
               product == o.product && serial == o.serial && initiators == o.initiators;
    }
};

// Every mapped volume of every namespace, in repository order (one entry per mapping).
std::vector<MappedVolume> collect(const Repository& repo);

// The state file text of these volumes, and back. Lines that do not parse are skipped.
std::string format(const std::vector<MappedVolume>& volumes);
std::vector<MappedVolume> parse(const std::string& text);

// Writes the state atomically; false when the file could not be written.
bool writeStateFile(const std::string& path, const std::vector<MappedVolume>& volumes);
// Reads a state file; false when it cannot be read (volumes then empty).
bool readStateFile(const std::string& path, std::vector<MappedVolume>& volumes);

// Wraps the installed handlers of the methods that change what hosts see (masking and volume
// removal) so that each call rewrites the state file from the repository, and writes it once now.
// Install after every method handler is set.
void installStateFile(Repository& repo, const std::string& path);

}  // namespace hoststate
}  // namespace kxsim
