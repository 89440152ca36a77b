// The host-callback sweep: each callback of the host's objects that the plug-in relies on (selecting
// the array, the array record, the snap name, the unique identifier and capability read and written,
// the initiators detected) fails at the first, second or last device of batches of 1, 3 and 16, at
// every batch entry point, in PiT-group and consistency-group mode. OpsWorld's per-call check judges
// each run: every device the call fails carries exactly one host error, the one that failed it, and
// every device it succeeds carries none.
//
// One test per mode, batch size and entry point (each its own ctest entry, so that none runs long): a
// world is brought to the entry point's starting state once and restored before each run.
#include "ops/OpsWorld.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using opstest::BatchFn;
using opstest::OpsWorld;

enum class Start { Fresh, Prepared, Snapped, Mapped };

struct EntryPoint {
    const char* name;
    BatchFn fn;
    Start start;
};
const EntryPoint kEntries[] = {
    {"prepare", kxso_prepareDevices, Start::Fresh},       {"snap", kxso_snapDevices, Start::Prepared},
    {"isMapped", kxso_isMapped, Start::Snapped},          {"map", kxso_mapSnaps, Start::Snapped},
    {"unmap", kxso_unmapSnaps, Start::Mapped},            {"revert", kxso_revertSnaps, Start::Snapped},
    {"delete", kxso_deleteSnaps, Start::Mapped},          {"reconcile", kxso_reconcileSnaps, Start::Snapped},
    {"unprepare", kxso_unprepareDevices, Start::Snapped},
};

// A host callback failing at the device of that index (the initiator detection: from the call of that
// number on, counted from 1 as the OS utility is asked; the initiator list: for the whole call, tried
// once).
struct Callback {
    const char* what;
    void (*refuse)(OpsWorld::Refusals& r, int device);
    bool perDevice = true;
};
const Callback kCallbacks[] = {
    {"selectArray fails", [](OpsWorld::Refusals& r, int d) { r.devices[d].selectArray = true; }},
    {"getArrayInfo fails", [](OpsWorld::Refusals& r, int d) { r.devices[d].arrayInfo = true; }},
    {"getSnapName throws", [](OpsWorld::Refusals& r, int d) { r.throwingDevice = d; }},
    {"the unique identifier cannot be read", [](OpsWorld::Refusals& r, int d) { r.devices[d].getMetadataIds = {1}; }},
    {"the capability cannot be read", [](OpsWorld::Refusals& r, int d) { r.devices[d].getMetadataIds = {102}; }},
    {"the unique identifier cannot be written", [](OpsWorld::Refusals& r, int d) { r.devices[d].setMetadataIds = {1}; }},
    {"the capability cannot be written", [](OpsWorld::Refusals& r, int d) { r.devices[d].setMetadataIds = {102}; }},
    {"detectInitiator fails", [](OpsWorld::Refusals& r, int d) { r.failInitiatorFromCall = d + 1; }},
    {"detectInitiatorList fails", [](OpsWorld::Refusals& r, int) { r.failInitiatorList = true; }, false},
};

// The first, second and last device of a batch (each once).
std::vector<int> positionsIn(int batch) {
    std::vector<int> at{0};
    if (batch > 1) at.push_back(1);
    if (batch > 2) at.push_back(batch - 1);
    return at;
}

using Param = std::tuple<bool /*group*/, int /*batch*/, int /*entry*/>;

class HostSweep : public ::testing::TestWithParam<Param> {};

TEST_P(HostSweep, EveryFailedDeviceSaysWhy) {
    const auto [group, batch, entryAt] = GetParam();
    const EntryPoint& entry = kEntries[entryAt];
    opstest::WorldOptions options;
    options.extraVolumes = batch > 3 ? batch : 0;
    options.memoryFiles = true;
    options.keptLogLevel = 2;
    OpsWorld w(options);
    if (group) w.setArrayConfig("SMCONFIG_NAME_USE_CONSISTENCY_GROUP", "1");
    std::vector<std::string> sources;
    for (int k = 0; k < batch; ++k) sources.push_back(w.volumes()[batch > 3 ? 8 + k : 1 + k]);
    w.addSources(sources);
    const std::pair<Start, std::pair<BatchFn, const char*>> steps[] = {
        {Start::Prepared, {kxso_prepareDevices, "prepare"}},
        {Start::Snapped, {kxso_snapDevices, "snap"}},
        {Start::Mapped, {kxso_mapSnaps, "map"}}};
    for (const auto& [from, step] : steps) {
        if (entry.start < from) break;
        ASSERT_EQ(w.run(step.first, step.second), 0) << step.second;
    }
    const auto start = w.save();
    for (const Callback& c : kCallbacks) {
        for (const int at : c.perDevice ? positionsIn(batch) : std::vector<int>{0}) {
            SCOPED_TRACE(std::string(entry.name) + ": " + c.what + " at device " + std::to_string(at + 1) + " of " +
                         std::to_string(batch));
            w.restore(*start);
            OpsWorld::Refusals r;
            c.refuse(r, at);
            w.runWith(entry.fn, r);
        }
    }
}

std::string paramName(const ::testing::TestParamInfo<Param>& info) {
    const auto [group, batch, entryAt] = info.param;
    return std::string(group ? "Group" : "PiT") + "_" + std::to_string(batch) + "_" + kEntries[entryAt].name;
}

INSTANTIATE_TEST_SUITE_P(Batches, HostSweep,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(1, 3, 16),
                                            ::testing::Range(0, int(sizeof kEntries / sizeof kEntries[0]))),
                         paramName);

}  // namespace
