// Random sequences of the entry points over one job of one to three devices, with another host acting on
// the copy's objects and a second job on other volumes of the array, checked against a reference model
// (RapidCheck's stateful testing; a failing sequence is shrunk to its shortest form). One property per
// configuration checks every call against the model and the rules; the other puts one provider fault at
// one request of one call and checks the rules alone. KX_LIFECYCLE_RUNS sets the sequences per test;
// RC_PARAMS="seed=N" replays a run, KX_LIFECYCLE_TRACE=1 writes out each call.
#include "lifecycle/LifecycleModel.h"
#include "lifecycle/LifecycleWorld.h"

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace lifecycle {
namespace {

const Config kPiT{"PiT", Engine::PiT, false, 1};
const Config kPiTKeep{"PiTKeepView", Engine::PiT, true, 1};
const Config kGroup{"Group", Engine::Group, false, 2};
const Config kGroupKeep{"GroupKeepView", Engine::Group, true, 2};
const Config kSnapshot{"Snapshot", Engine::Snapshot, false, 1};
const Config kClone{"Clone", Engine::Clone, false, 1};

// One world at a time: each holds the process clock and registry.
World& worldFor(const Config& c) {
    static std::unique_ptr<World> world;
    if (!world || std::strcmp(world->config().name, c.name) != 0) {
        world.reset();
        world = std::make_unique<World>(c);
    }
    return *world;
}

using Cmd = rc::state::Command<Model, World>;

std::string statusText(const std::vector<int>& statuses) {
    std::string out;
    for (int s : statuses) out += (out.empty() ? "" : " ") + std::to_string(s);
    return out;
}

struct Call : Cmd {
    Entry entry;
    std::optional<FaultPick> fault;
    Call(Entry e, std::optional<FaultPick> f) : entry(e), fault(f) {}

    void checkPreconditions(const Model& m) const override {
        if (fault) RC_PRE(m.faultLeft);
    }
    void apply(Model& m) const override {
        Model next;
        predict(m, entry, next);
        if (fault) {
            next.faultLeft = false;
            next.unsure = true;
        }
        ++next.calls;
        m = next;
    }
    void run(const Model& m, World& w) const override {
        const CallOutcome o = w.call(entry, fault);
        std::ostringstream bad;
        for (const std::string& b : o.broken) bad << "  " << b << "\n";
        if (!m.faulted) {
            Model next;
            const Expected x = predict(m, entry, next);
            for (std::size_t k = 0; k < o.statuses.size() && k < x.statuses.size(); ++k) {
                if (o.statuses[k] != x.statuses[k])
                    bad << "  device " << k + 1 << " ends " << o.statuses[k] << ", the model gives " << x.statuses[k] << "\n";
                if (o.errors[k].size() != (x.success[k] ? 0u : 1u))
                    bad << "  device " << k + 1 << " carries " << o.errors[k].size() << " host error(s) where it "
                        << (x.success[k] ? "succeeds" : "fails") << "\n";
            }
            if (o.result != x.result) bad << "  the call answers " << o.result << ", the model gives " << x.result << "\n";
            const std::string array = compare(next, w.seen());
            if (!array.empty()) bad << "  on the array: " << array << "\n";
        }
        if (bad.str().empty()) return;
        std::ostringstream msg;
        msg << entryName(entry) << (o.fault.empty() ? "" : " with " + o.fault) << " -> statuses "
            << statusText(o.statuses) << "; host errors:";
        for (std::size_t k = 0; k < o.errors.size(); ++k)
            for (const auto& e : o.errors[k]) msg << "\n  device " << k + 1 << ": " << e.first << " " << e.second;
        msg << "\nmodel before: " << describe(m) << "\n" << bad.str();
        RC_FAIL(msg.str());
    }
    void show(std::ostream& os) const override {
        os << entryName(entry);
        if (fault) os << " [" << faultKindName(fault->kind) << " at " << fault->position / 10.0 << "% of its requests]";
    }
};

struct Action : Cmd {
    Act act;
    explicit Action(Act a) : act(a) {}
    void checkPreconditions(const Model& m) const override { RC_PRE(actionApplies(m, act)); }
    void apply(Model& m) const override { applyAction(m, act); }
    void run(const Model& m, World& w) const override {
        // Only the model property knows the array well enough to say that there is something to act on.
        const bool acted = w.act(act);
        if (!m.faulted && !acted) RC_FAIL(std::string(actName(act)) + ": nothing to act on, where the model has");
    }
    void show(std::ostream& os) const override { os << actName(act); }
};

struct OtherJob : Cmd {
    void run(const Model&, World& w) const override {
        const std::string failed = w.otherJobStep();
        if (!failed.empty()) RC_FAIL(failed);
    }
    void show(std::ostream& os) const override { os << "the other job's next step"; }
};

const std::vector<Entry> kEntries = {Entry::Prepare, Entry::Snap,      Entry::IsMapped, Entry::Map,      Entry::Unmap,
                                     Entry::Revert,  Entry::Reconcile, Entry::Delete,   Entry::Unprepare};
const std::vector<Act> kActs = {Act::MapsCopysView,   Act::UnmapsCopysView,  Act::AttachesOwnView,
                                Act::LeavesOwnView,   Act::RemovesOwnViews,  Act::RenamesCopysView,
                                Act::RemovesCopysView, Act::DeletesCopysPiT};

// The steps a backup host takes next from this state: half the calls follow them, so that sequences reach
// mapped, kept and deleted copies; the other half are any call.
std::vector<Entry> nextSteps(const Model& m) {
    using Id = Model::Id;
    if (m.id == Id::None) return {Entry::Prepare};
    if (m.id == Id::Prepared) return m.statuses[0] == 1 ? std::vector<Entry>{Entry::Snap} : std::vector<Entry>{Entry::Prepare};
    if (!m.copy) return {Entry::Reconcile, Entry::Delete, Entry::Prepare};
    switch (m.view) {
        case Model::View::None: return {Entry::Map, Entry::Map, Entry::Revert, Entry::Delete, Entry::IsMapped};
        case Model::View::Here: return {Entry::Unmap, Entry::Unmap, Entry::IsMapped, Entry::Delete};
        case Model::View::Kept: return {Entry::Map, Entry::Delete, Entry::Revert, Entry::IsMapped};
    }
    return kEntries;
}

rc::Gen<std::shared_ptr<const Cmd>> commandFor(const Model& m) {
    using Ptr = std::shared_ptr<const Cmd>;
    // The sequence's fault goes to the call it was drawn for (or the first after it that makes requests).
    const bool faultHere = m.faultLeft && m.calls >= m.faultAtCall;
    const auto callOf = [faultHere](const std::vector<Entry>& entries) {
        return rc::gen::apply(
            [faultHere](Entry e, int kind, int position) -> Ptr {
                std::optional<FaultPick> f;
                if (faultHere && e != Entry::Unprepare) f = FaultPick{kind, position};
                return std::make_shared<Call>(e, f);
            },
            rc::gen::elementOf(entries), rc::gen::inRange(0, faultKinds()), rc::gen::inRange(0, 1000));
    };
    rc::Gen<Ptr> action =
        rc::gen::map(rc::gen::elementOf(kActs), [](Act a) -> Ptr { return std::make_shared<Action>(a); });
    rc::Gen<Ptr> other = rc::gen::just<Ptr>(std::make_shared<OtherJob>());
    // Choices are made at full size: a smaller one would favour the first of each list.
    return rc::gen::resize(
        100, rc::gen::weightedOneOf<Ptr>({{6, callOf(kEntries)}, {6, callOf(nextSteps(m))}, {3, action}, {1, other}}));
}

// Once a sequence failed, RapidCheck shrinks it by running shorter and simpler ones. With the test's own
// budget, past this many the rest pass untried (the shortest failing one found so far fails again without
// being run), so that a failing test ends within its time; with KX_LIFECYCLE_RUNS it shrinks to the end.
constexpr int kShrinkRuns = 50;
struct Shrinking {
    int runs = 0;                 // sequences run since the first failure
    std::string failing, reason;  // the latest failing sequence (as shown) and why it failed
};
std::optional<Shrinking> shrinking;

void sequence(const Config& c, bool faulted) {
    World& w = worldFor(c);
    const int devices = *rc::gen::resize(100, rc::gen::inRange(c.minDevices, 4));
    w.start(devices);
    Model m;
    m.config = c;
    m.devices = devices;
    m.statuses.assign(devices, 0);
    m.faulted = m.faultLeft = faulted;
    // Past the first calls of a sequence of this size (a copy is taken by then, mostly) and within it.
    if (faulted)
        m.faultAtCall = *rc::gen::withSize([](int size) {
            return rc::gen::resize(100, rc::gen::inRange(size / 5, std::max(size / 5 + 1, size * 3 / 4)));
        });
    const rc::state::Commands<Cmd> commands = *rc::state::gen::commands(m, commandFor);
    std::ostringstream shown;
    shown << devices << " device(s), fault at call " << m.faultAtCall << ":";
    for (const auto& cmd : commands) {
        shown << "\n  ";
        cmd->show(shown);
    }
    if (shrinking && ++shrinking->runs > kShrinkRuns && std::getenv("KX_LIFECYCLE_RUNS") == nullptr) {
        if (shown.str() == shrinking->failing) RC_FAIL(shrinking->reason);
        return;
    }
    // As rc::state::runAll, saying which step of the sequence failed.
    Model state = m;
    std::size_t step = 0;
    try {
        for (const auto& cmd : commands) {
            ++step;
            cmd->checkPreconditions(state);
            cmd->run(state, w);
            cmd->apply(state);
        }
    } catch (const rc::detail::CaseResult& r) {
        if (r.type != rc::detail::CaseResult::Type::Failure) throw;
        if (!shrinking) shrinking.emplace();
        shrinking->failing = shown.str();
        shrinking->reason = "step " + std::to_string(step) + " of " + std::to_string(commands.size()) + ": " + r.description;
        RC_FAIL(shrinking->reason);
    }
}

// Runs a property with this test's budget (KX_LIFECYCLE_RUNS overrides it) from a fixed seed (RC_PARAMS
// may give another).
void check(const Config& c, bool faulted, int runs) {
    using namespace rc::detail;
    TestParams params = configuration().testParams;
    if (const char* env = std::getenv("KX_LIFECYCLE_RUNS")) runs = std::max(1, std::atoi(env));
    params.maxSuccess = runs;
    params.maxSize = 24;
    const char* given = std::getenv("RC_PARAMS");
    if (given == nullptr || std::strstr(given, "seed=") == nullptr)
        params.seed = std::hash<std::string>()(std::string(c.name) + (faulted ? "/faulted" : "/model"));
    shrinking.reset();
    TestMetadata metadata;
    metadata.id = std::string(c.name) + (faulted ? "/faulted" : "/model");
    metadata.description = metadata.id;
    const TestResult result =
        checkProperty(toProperty([&] { sequence(c, faulted); }), metadata, params);
    if (!result.template is<SuccessResult>()) {
        std::ostringstream ss;
        printResultMessage(result, ss);
        FAIL() << "seed " << params.seed << " (replay: RC_PARAMS=\"seed=" << params.seed
               << "\" KX_LIFECYCLE_RUNS=" << runs << ")\n"
               << ss.str();
    }
}

// The sequences per test keep each test within its share of the suite's time.
#ifndef KX_LIFECYCLE_SEQUENCES
#define KX_LIFECYCLE_SEQUENCES 40
#endif
constexpr int kRuns = KX_LIFECYCLE_SEQUENCES;

TEST(Lifecycle, PiTModel) { check(kPiT, false, kRuns); }
TEST(Lifecycle, PiTFaulted) { check(kPiT, true, kRuns); }
TEST(Lifecycle, PiTKeepViewModel) { check(kPiTKeep, false, kRuns); }
TEST(Lifecycle, PiTKeepViewFaulted) { check(kPiTKeep, true, kRuns); }
TEST(Lifecycle, GroupModel) { check(kGroup, false, kRuns); }
TEST(Lifecycle, GroupFaulted) { check(kGroup, true, kRuns); }
TEST(Lifecycle, GroupKeepViewModel) { check(kGroupKeep, false, kRuns); }
TEST(Lifecycle, GroupKeepViewFaulted) { check(kGroupKeep, true, kRuns); }
TEST(Lifecycle, SnapshotModel) { check(kSnapshot, false, kRuns); }
TEST(Lifecycle, SnapshotFaulted) { check(kSnapshot, true, kRuns); }
TEST(Lifecycle, CloneModel) { check(kClone, false, kRuns); }
TEST(Lifecycle, CloneFaulted) { check(kClone, true, kRuns); }

}  // namespace
}  // namespace lifecycle
