// The host-callback sweep: each callback of the host's objects that the plug-in relies on (selecting
// the array, the array record, the snap name, the unique identifier and capability read and written,
// the initiators detected) fails at the first, second or last device of batches of 1, 3 and 16, at
// every batch entry point, in PiT-group and consistency-group mode. OpsWorld's per-call check judges
// each run: every device the call fails carries exactly one host error, the one that failed it, and
// every device it succeeds carries none.
//
// One test per mode, batch size and entry point, four for batches of 16 (each its own ctest entry, so
// that none runs long, also under the sanitizers): a world is brought to the entry point's starting state
// once and restored before each run.
#include "ops/OpsWorld.h"

#include <gtest/gtest.h>

#include <string>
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

struct Param {
    bool group;
    int batch;
    int entry;
    int shard;   // this test's share of the callbacks: those whose index % shards == shard
    int shards;
};

// Batches of 16 share their callbacks between four tests.
std::vector<Param> params() {
    std::vector<Param> out;
    for (const bool group : {false, true})
        for (const int batch : {1, 3, 16})
            for (int entry = 0; entry < int(sizeof kEntries / sizeof kEntries[0]); ++entry) {
                const int shards = batch > 3 ? 4 : 1;
                for (int shard = 0; shard < shards; ++shard) out.push_back({group, batch, entry, shard, shards});
            }
    return out;
}

class HostSweep : public ::testing::TestWithParam<Param> {};

TEST_P(HostSweep, EveryFailedDeviceSaysWhy) {
    const auto [group, batch, entryAt, shard, shards] = GetParam();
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
    for (std::size_t k = 0; k < sizeof kCallbacks / sizeof kCallbacks[0]; ++k) {
        if (int(k) % shards != shard) continue;
        const Callback& c = kCallbacks[k];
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
    const Param& p = info.param;
    return std::string(p.group ? "Group" : "PiT") + "_" + std::to_string(p.batch) + "_" + kEntries[p.entry].name +
           (p.shards > 1 ? "_" + std::to_string(p.shard + 1) : std::string());
}

INSTANTIATE_TEST_SUITE_P(Batches, HostSweep, ::testing::ValuesIn(params()), paramName);

}  // namespace
