// Random sequences of the entry points over one job of one to three devices (a call now and then over part
// of them), with another host acting on the copy's objects and a second job on other volumes of the array,
// checked against a reference model (RapidCheck's stateful testing; a failing sequence is shrunk to its
// shortest form). After every call the statuses, the batch result, each device's host errors and what the
// host records and the array holds of the job must be the model's.
//
// Per configuration: the model property runs healthy sequences; the faulted property puts one fault in a
// sequence (a provider fault at one request of one call, a second fault at the read settling an unread
// outcome, an outage for the rest of the call or longer, a host callback that fails). The faulted call is
// checked for honesty, then the model takes what the array shows and every later call is compared with it
// as in the model property. The exhaustive property follows a fixed cycle of calls and puts every fault kind
// at every place of each call in turn, then runs the rest of the cycle against the model.
//
// KX_LIFECYCLE_RUNS sets the sequences per test; RC_PARAMS="seed=N" replays a run, KX_LIFECYCLE_TRACE=1
// writes out each call.
#include "lifecycle/LifecycleModel.h"
#include "lifecycle/LifecycleWorld.h"

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <iostream>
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

bool tracing() { return std::getenv("KX_LIFECYCLE_TRACE") != nullptr; }

std::string statusText(const std::vector<int>& statuses) {
    std::string out;
    for (int s : statuses) out += (out.empty() ? "" : " ") + std::to_string(s);
    return out;
}

std::string partText(const std::vector<int>& part) {
    if (part.empty()) return std::string();
    std::string out = " (devices";
    for (int k : part) out += " " + std::to_string(k + 1);
    return out + ")";
}

// What a call showed against what the model expects: "" when they agree, else one line per difference.
std::string compareCall(const Expected& x, const CallOutcome& o) {
    std::ostringstream bad;
    for (std::size_t k = 0; k < o.statuses.size() && k < x.statuses.size(); ++k) {
        if (o.statuses[k] != x.statuses[k])
            bad << "  device " << k + 1 << " of the call ends " << o.statuses[k] << ", the model gives " << x.statuses[k]
                << "\n";
        const std::size_t want = x.success[k] ? 0u : 1u;
        if (o.errors[k].size() != want) {
            bad << "  device " << k + 1 << " of the call carries " << o.errors[k].size() << " host error(s) where it "
                << (x.success[k] ? "succeeds" : "fails") << "\n";
        } else if (want == 1) {
            const auto& e = o.errors[k].front();
            if (x.errors[k] > 0 && e.first != x.errors[k])
                bad << "  device " << k + 1 << " of the call carries host error " << e.first << ", the model gives "
                    << x.errors[k] << "\n";
            if (!x.texts[k].empty() && e.second.find(x.texts[k]) == std::string::npos)
                bad << "  device " << k + 1 << " of the call: its error text does not say \"" << x.texts[k] << "\"\n";
        }
    }
    if (o.result != x.result) bad << "  the call answers " << o.result << ", the model gives " << x.result << "\n";
    return bad.str();
}

std::string outcomeText(Entry entry, const std::vector<int>& part, const CallOutcome& o) {
    std::ostringstream msg;
    msg << entryName(entry) << partText(part) << (o.fault.empty() ? "" : " with " + o.fault) << " -> "
        << o.result << ", statuses " << statusText(o.statuses) << "; host errors:";
    for (std::size_t k = 0; k < o.errors.size(); ++k)
        for (const auto& e : o.errors[k]) msg << "\n  device " << k + 1 << " of the call: " << e.first << " " << e.second;
    return msg.str();
}

// A faulted call against the call's healthy run from the same state: it removes nothing the healthy run
// keeps; a removal the fault met after it was carried out is settled by a read as the healthy run's.
std::string againstHealthy(const CallOutcome& o) {
    if (!o.before || !o.after || !o.healthyAfter) return std::string();
    const State& before = *o.before;
    const State& after = *o.after;
    const State& healthy = *o.healthyAfter;
    std::ostringstream bad;
    auto kept = [](const State& s) {
        std::map<int, std::string> ids;
        for (const State::PiT& p : s.pits) ids[p.id] = "a PiT";
        for (const State::View& v : s.views) {
            ids[v.id] = v.group ? "a group view" : "a view";
            for (const State::Member& m : v.members) ids[m.id] = "a member view";
        }
        for (const State::Group& g : s.groups) ids[g.id] = "a consistency group";
        for (const State::Target& t : s.targets) ids[t.id] = "a target volume";
        return ids;
    };
    const auto was = kept(before), healthyKeeps = kept(healthy), now = kept(after);
    for (const auto& [id, what] : was)
        if (healthyKeeps.count(id) != 0 && now.count(id) == 0)
            bad << "  it removed " << what << " the healthy call keeps\n";
    // (The objects removed alike: the records and the groups removed after them follow the statuses.)
    if (o.settledRemoval && same(healthy, after, kPiTs | kViews | kTargets).empty() &&
        !same(healthy, after, kStatuses).empty())
        bad << "  a removal carried out is not settled as done by the read after it, where the array shows it done:\n"
            << same(healthy, after, kStatuses);
    return bad.str();
}

// One call checked against the model, the model moved on. A faulted call (fault given) is checked for
// honesty alone, and the model takes what the array shows after it. Answers what broke ("" nothing).
std::string step(Model& m, World& w, Entry entry, const std::vector<int>& part, const std::optional<FaultPick>& fault,
                 const Healthy* healthy = nullptr) {
    const bool unreachable = m.unreachableCalls > 0;
    const CallOutcome o = w.call(entry, part, fault, healthy);
    std::ostringstream bad;
    for (const std::string& b : o.broken) bad << "  " << b << "\n";
    const State before = m.s;
    if (!o.fault.empty()) {
        // The faulted call: what it cannot change is as it was; the rest the model takes from the array.
        const State seen = *o.after;
        const std::string changed = unchangedBeyond(entry, before, seen);
        if (!changed.empty()) bad << "  it changed what it cannot change:\n" << changed;
        bad << againstHealthy(o);
        m.s = seen;
        if (outageKind(fault->kind)) m.unreachableCalls = fault->extra;
    } else {
        Model next;
        const Expected x = predict(m, entry, part, unreachable, next);
        bad << compareCall(x, o);
        const State seen = w.observe();
        const std::string array = same(next.s, seen);
        if (!array.empty()) bad << "  the model and the array differ:\n" << array;
        m = next;
        if (unreachable) --m.unreachableCalls;
    }
    ++m.calls;
    if (bad.str().empty()) return std::string();
    return outcomeText(entry, part, o) + "\nbefore:\n" + describe(before) + bad.str();
}

// A command of a sequence: generated with the model's healthy predictions (a faulted call's outcome is not
// known before it runs), run against the model that follows the array.
struct Cmd : rc::state::Command<Model, World> {
    // Runs the command against the world and the model; answers what broke.
    virtual std::string exec(Model& m, World& w) const = 0;
    void run(const Model&, World&) const override {}
};

struct Call : Cmd {
    Entry entry;
    std::vector<int> part;
    std::optional<FaultPick> fault;
    Call(Entry e, std::vector<int> p, std::optional<FaultPick> f) : entry(e), part(std::move(p)), fault(f) {}

    void checkPreconditions(const Model& m) const override {
        if (fault) RC_PRE(m.faultLeft);
        for (int k : part) RC_PRE(k < m.devices());
    }
    void apply(Model& m) const override {
        Model next;
        predict(m, entry, part, m.unreachableCalls > 0, next);
        if (m.unreachableCalls > 0) --next.unreachableCalls;
        if (fault) {
            next.faultLeft = false;
            if (outageKind(fault->kind)) next.unreachableCalls = fault->extra;
        }
        ++next.calls;
        m = next;
    }
    std::string exec(Model& m, World& w) const override { return step(m, w, entry, part, fault); }
    void show(std::ostream& os) const override {
        os << entryName(entry) << partText(part);
        if (fault) {
            os << " [" << faultKindName(fault->kind) << " at " << fault->position / 10.0 << "% of its places";
            if (extrasOf(fault->kind) > 1) os << ", choice " << fault->extra;
            os << "]";
        }
    }
};

struct Action : Cmd {
    Act act;
    explicit Action(Act a) : act(a) {}
    void checkPreconditions(const Model& m) const override {
        RC_PRE(actionApplies(m, act));
        RC_PRE(m.unreachableCalls == 0);
    }
    void apply(Model& m) const override { applyAction(m, act); }
    std::string exec(Model& m, World& w) const override {
        // Against the model that follows the array, the action may find nothing to act on: it is passed over.
        if (!actionApplies(m, act) || m.unreachableCalls > 0) return std::string();
        const bool acted = w.act(act);
        applyAction(m, act);
        if (!acted) return std::string(actName(act)) + ": nothing to act on, where the model has";
        const std::string array = same(m.s, w.observe());
        if (!array.empty()) return std::string(actName(act)) + ": the model and the array differ:\n" + array;
        return std::string();
    }
    void show(std::ostream& os) const override { os << actName(act); }
};

struct OtherJob : Cmd {
    void checkPreconditions(const Model& m) const override { RC_PRE(m.unreachableCalls == 0); }
    std::string exec(Model& m, World& w) const override {
        if (m.unreachableCalls > 0) return std::string();
        return w.otherJobStep();
    }
    void show(std::ostream& os) const override { os << "the other job's next step"; }
};

const std::vector<Entry> kEntries = {Entry::Prepare, Entry::Snap,      Entry::IsMapped, Entry::Map,      Entry::Unmap,
                                     Entry::Revert,  Entry::Reconcile, Entry::Delete,   Entry::Unprepare};
const std::vector<Act> kActs = {Act::MapsCopysView,   Act::UnmapsCopysView,  Act::AttachesOwnView,
                                Act::LeavesOwnView,   Act::RemovesOwnViews,  Act::RenamesCopysView,
                                Act::RemovesCopysView, Act::DeletesCopysPiT, Act::TakesMemberOut};

// The steps a backup host takes next from this state: half the calls follow them, so that sequences reach
// mapped, kept and deleted copies; the other half are any call.
std::vector<Entry> nextSteps(const Model& m) {
    const State::Dev& d = m.s.dev.front();
    if (d.id == State::Id::None) return {Entry::Prepare};
    if (d.status == 1) return {Entry::Snap};
    if (d.status == 2 || d.status == 6 || d.status == 3) return {Entry::Prepare, Entry::Delete};
    if (d.status == 12 || d.status == 9) return {Entry::Unmap, Entry::Unmap, Entry::IsMapped, Entry::Delete};
    if (d.status == 20 || d.status == 24) return {Entry::Prepare, Entry::Reconcile};
    return {Entry::Map, Entry::Map, Entry::Revert, Entry::Delete, Entry::IsMapped, Entry::Prepare};
}

// A part of the job's devices, in order (empty: all of them).
rc::Gen<std::vector<int>> partOf(int devices) {
    if (devices < 2) return rc::gen::just(std::vector<int>());
    return rc::gen::map(rc::gen::inRange(0, 12), [devices](int pick) {
        std::vector<int> part;
        // Mostly the whole job; else one device, or (of three) two of them.
        if (pick < 9) return part;
        if (pick == 9 || devices == 2) {
            part.push_back(pick % devices);
            return part;
        }
        for (int k = 0; k < devices; ++k)
            if (k != pick % devices) part.push_back(k);
        return part;
    });
}

using Base = rc::state::Command<Model, World>;

rc::Gen<std::shared_ptr<const Base>> commandFor(const Model& m) {
    using Ptr = std::shared_ptr<const Base>;
    // The sequence's fault goes to the call it was drawn for (or the first after it).
    const bool faultHere = m.faultLeft && m.calls >= m.faultAtCall;
    const auto callOf = [&](const std::vector<Entry>& entries) {
        return rc::gen::apply(
            [faultHere](Entry e, std::vector<int> part, int kind, int position, int extra) -> Ptr {
                std::optional<FaultPick> f;
                if (faultHere && e != Entry::Unprepare) {
                    FaultPick p;
                    p.kind = kind;
                    p.position = position;
                    p.extra = extra % extrasOf(kind);
                    f = p;
                }
                return std::make_shared<Call>(e, std::move(part), f);
            },
            rc::gen::elementOf(entries), partOf(m.devices()), rc::gen::inRange(0, faultKinds()),
            rc::gen::inRange(0, 1000), rc::gen::inRange(0, 12));
    };
    rc::Gen<Ptr> action =
        rc::gen::map(rc::gen::elementOf(kActs), [](Act a) -> Ptr { return std::make_shared<Action>(a); });
    rc::Gen<Ptr> other = rc::gen::just<Ptr>(std::make_shared<OtherJob>());
    // Choices are made at full size: a smaller one would favour the first of each list.
    return rc::gen::resize(
        100, rc::gen::weightedOneOf<Ptr>({{6, callOf(kEntries)}, {6, callOf(nextSteps(m))}, {3, action}, {1, other}}));
}

// The starting model of a sequence over this many devices.
Model startModel(const Config& c, int devices) {
    Model m;
    m.config = c;
    m.s.dev.assign(devices, State::Dev());
    return m;
}

// Once a sequence failed, RapidCheck shrinks it by running shorter and simpler ones. Within the test's
// own budget it shrinks for at most this many runs and this much time (the shortest failing sequence
// found so far is then failed again without being run, and the rest pass untried), so that a failing
// test ends within its time; with KX_LIFECYCLE_RUNS it shrinks to the end.
constexpr int kShrinkRuns = 400;
constexpr double kShrinkSeconds = 8.0;
struct Shrinking {
    int runs = 0;                 // sequences run since the first failure
    std::clock_t started = 0;     // CPU time at the first failure
    std::string failing, reason;  // the latest failing sequence (as shown) and why it failed
};
std::optional<Shrinking> shrinking;

bool shrinkingOver() {
    if (!shrinking || std::getenv("KX_LIFECYCLE_RUNS") != nullptr) return false;
    const double spent = static_cast<double>(std::clock() - shrinking->started) / CLOCKS_PER_SEC;
    return ++shrinking->runs > kShrinkRuns || spent > kShrinkSeconds;
}

void sequence(const Config& c, bool faulted) {
    World& w = worldFor(c);
    const int devices = *rc::gen::resize(100, rc::gen::inRange(c.minDevices, 4));
    w.start(devices);
    Model m = startModel(c, devices);
    m.faultLeft = faulted;
    // Past the first calls of a sequence of this size (a copy is taken by then, mostly) and within it.
    if (faulted)
        m.faultAtCall = *rc::gen::withSize([](int size) {
            return rc::gen::resize(100, rc::gen::inRange(size / 5, std::max(size / 5 + 1, size * 3 / 4)));
        });
    const rc::state::Commands<Base> commands = *rc::state::gen::commands(m, commandFor);
    std::ostringstream shown;
    shown << devices << " device(s), fault at call " << m.faultAtCall << ":";
    for (const auto& cmd : commands) {
        shown << "\n  ";
        cmd->show(shown);
    }
    if (shrinkingOver()) {
        if (shown.str() == shrinking->failing) RC_FAIL(shrinking->reason);
        return;
    }
    Model state = m;
    std::size_t at = 0;
    for (const auto& cmd : commands) {
        ++at;
        const std::string failed = static_cast<const Cmd&>(*cmd).exec(state, w);
        if (failed.empty()) continue;
        if (!shrinking) {
            shrinking.emplace();
            shrinking->started = std::clock();
        }
        shrinking->failing = shown.str();
        shrinking->reason = "step " + std::to_string(at) + " of " + std::to_string(commands.size()) + ": " + failed;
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
    const TestResult result = checkProperty(toProperty([&] { sequence(c, faulted); }), metadata, params);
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

// ---- the exhaustive property ------------------------------------------------------------------

// The cycle each configuration follows.
const std::vector<Entry> kCycle = {Entry::Prepare, Entry::Snap,   Entry::Map,     Entry::Unmap,  Entry::Map,
                                   Entry::Unmap,   Entry::Revert, Entry::Delete,  Entry::Prepare, Entry::Snap,
                                   Entry::Map,     Entry::Unmap,  Entry::Delete};

// Under the sanitizers every this-many-th place of a kind is tried (from a place that moves with the kind),
// and the first of a kind's second choices only.
#ifndef KX_LIFECYCLE_EXHAUSTIVE_STRIDE
#define KX_LIFECYCLE_EXHAUSTIVE_STRIDE 1
#endif
constexpr int kStride = KX_LIFECYCLE_EXHAUSTIVE_STRIDE;

// One shard of the exhaustive property: the calls of the cycle from..to (exclusive), the fault kinds
// whose index is kinds-th modulo kindShards.
struct Shard {
    const Config* config;
    int from, to;
    int kindShard, kindShards;
};

std::string shardName(const ::testing::TestParamInfo<Shard>& info) {
    const Shard& s = info.param;
    std::string name = std::string(s.config->name) + (s.to == s.from + 1 ? "_Call" + std::to_string(s.to)
                                                                          : "_Calls" + std::to_string(s.from + 1) + "to" +
                                                                                std::to_string(s.to));
    if (s.kindShards > 1) name += "_Kinds" + std::to_string(s.kindShard + 1) + "of" + std::to_string(s.kindShards);
    return name;
}

class LifecycleExhaustive : public ::testing::TestWithParam<Shard> {};

// KX_LIFECYCLE_ONLY="call,kind,place" (from 1, as a failure names them; the kind by its number in
// faultKindName's list from 1) runs that one fault alone.
bool wanted(int call, int kind, int at) {
    const char* only = std::getenv("KX_LIFECYCLE_ONLY");
    if (only == nullptr) return true;
    int c = 0, k = 0, a = 0;
    if (std::sscanf(only, "%d,%d,%d", &c, &k, &a) != 3) return true;
    return c == call + 1 && k == kind + 1 && a == at + 1;
}

TEST_P(LifecycleExhaustive, EveryFaultAtEveryPlaceThenTheRestOfTheCycle) {
    const Shard& shard = GetParam();
    const Config& c = *shard.config;
    World& w = worldFor(c);
    const int devices = c.minDevices;
    w.start(devices);
    Model m = startModel(c, devices);
    // The cycle healthy: the state before each call, the array's and the model's.
    std::vector<std::shared_ptr<const World::Mark>> marks;
    std::vector<Model> models;
    for (Entry e : kCycle) {
        marks.push_back(w.mark());
        models.push_back(m);
        const std::string failed = step(m, w, e, {}, std::nullopt);
        ASSERT_EQ(failed, "") << "the cycle without a fault, " << entryName(e);
    }
    std::map<std::string, std::pair<std::string, int>> failures;  // by signature: the first, and how many
    int runs = 0, skipped = 0;
    for (int i = shard.from; i < shard.to; ++i) {
        w.back(*marks[i]);
        const Healthy healthy = w.healthyRun(kCycle[i]);
        // The worlds before each later call already followed from there to the end (the healthy cycle's
        // among them): the rest of the cycle from one of them goes as it went.
        std::map<std::size_t, std::set<std::string>> followed;
        for (std::size_t j = i + 1; j < kCycle.size(); ++j) {
            w.back(*marks[j]);
            followed[j].insert(w.fingerprint() + "0");
        }
        for (int kind = shard.kindShard; kind < faultKinds(); kind += shard.kindShards) {
            const int places = placeCount(kind, healthy.requests, devices);
            // An outage's call goes alike however long it lasts: it is made once and followed with the
            // provider back at once, and unreachable for one and for two calls more.
            const bool outage = outageKind(kind);
            const int extras = kStride > 1 || outage ? 1 : extrasOf(kind);
            for (int at = (kind + i) % kStride; at < places; at += kStride)
                for (int extra = 0; extra < extras; ++extra) {
                    if (!wanted(i, kind, at)) continue;
                    w.back(*marks[i]);
                    Model faulted = models[i];
                    FaultPick f;
                    f.kind = kind;
                    f.at = at;
                    f.extra = extra;
                    ++runs;
                    std::ostringstream trail;
                    trail << c.name << ", " << devices << " device(s): the cycle's call " << i + 1 << " ("
                          << entryName(kCycle[i]) << ") with " << faultKindName(kind) << " (kind " << kind + 1 << ") at place "
                          << at + 1 << " of "
                          << places << (extras > 1 ? ", choice " + std::to_string(extra) : std::string());
                    if (tracing()) std::cerr << "== " << trail.str() << "\n";
                    const std::string failedHere = step(faulted, w, kCycle[i], {}, f, &healthy);
                    const int lengths = !outage ? 1 : kStride > 1 ? 1 : 3;
                    std::shared_ptr<const World::Mark> after;
                    if (lengths > 1) after = w.mark();
                    for (int more = 0; more < lengths; ++more) {
                        const int lasting = kStride > 1 && outage ? at % 3 : more;
                        Model m2 = faulted;
                        if (more > 0) w.back(*after);
                        if (outage && lasting > 0) {
                            w.beginOutage(lasting);
                            m2.unreachableCalls = lasting;
                        }
                        std::string failed = failedHere;
                        for (std::size_t j = i + 1; j < kCycle.size() && failed.empty(); ++j) {
                            if (!followed[j].insert(w.fingerprint() + std::to_string(m2.unreachableCalls)).second) {
                                ++skipped;
                                break;
                            }
                            failed = step(m2, w, kCycle[j], {}, std::nullopt);
                            if (!failed.empty()) failed = "call " + std::to_string(j + 1) + ": " + failed;
                        }
                        if (failed.empty()) continue;
                        // Failures alike (the same lines of what differs, after the same call) are told once.
                        std::string signature = failed.substr(0, failed.find(' '));
                        std::istringstream lines(failed);
                        for (std::string l; std::getline(lines, l);)
                            if (l.rfind("  ", 0) == 0 && l.rfind("  device 1 of the call: ", 0) != 0) signature += l;
                        for (char& ch : signature)
                            if (ch >= '0' && ch <= '9') ch = '#';
                        auto& kept = failures[signature];
                        if (kept.second++ == 0)
                            kept.first = trail.str() +
                                         (outage ? ", the provider back after " + std::to_string(lasting) + " call(s) more"
                                                 : std::string()) +
                                         "\n" + failed;
                        if (!failedHere.empty()) break;
                    }
                }
        }
    }
    if (tracing()) std::cerr << runs << " runs, " << skipped << " followed as an earlier one from a later call\n";
    for (const auto& [signature, f] : failures)
        ADD_FAILURE() << f.first << (f.second > 1 ? "\n(and " + std::to_string(f.second - 1) + " more runs alike)" : "");
}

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

// Each configuration's cycle in shards of about equal cost: the CPU seconds each call's faults took in
// the normal test tree (measured; scaled for the sanitizers' tree), consecutive calls taken together up
// to about kShardSeconds, a call above it split by its fault kinds.
#ifndef KX_LIFECYCLE_SHARD_SECONDS
#define KX_LIFECYCLE_SHARD_SECONDS 6
#endif
constexpr double kShardSeconds = KX_LIFECYCLE_SHARD_SECONDS;
// Under the sanitizers a place costs about five times as much, and one of kStride places is tried.
constexpr double kCostScale = kStride > 1 ? 5.0 / kStride : 1.0;
std::vector<Shard> shards() {
    struct Costs {
        const Config* config;
        double seconds[13];
    };
    static const Costs kCosts[] = {
        {&kPiT, {1.5, 0.7, 3.7, 5.2, 4.0, 4.8, 1.3, 1.5, 0.8, 0.5, 3.3, 4.5, 1.2}},
        {&kPiTKeep, {1.3, 0.7, 3.4, 3.4, 2.7, 3.6, 1.4, 2.4, 0.8, 0.5, 3.0, 3.1, 1.8}},
        {&kGroup, {4.6, 1.2, 9.0, 15.5, 11.4, 15.4, 3.3, 4.0, 4.2, 0.8, 8.3, 12.9, 3.2}},
        {&kGroupKeep, {4.4, 1.2, 8.7, 12.7, 9.1, 13.0, 4.6, 6.9, 4.3, 0.9, 8.7, 11.9, 5.9}},
        {&kSnapshot, {8.2, 0.7, 1.7, 3.2, 1.7, 3.0, 1.1, 1.4, 3.7, 0.5, 1.6, 2.5, 1.1}},
        {&kClone, {12.2, 0.7, 1.8, 3.5, 1.8, 3.5, 0.5, 0.9, 6.6, 0.7, 1.7, 3.0, 0.6}},
    };
    std::vector<Shard> out;
    for (const Costs& c : kCosts) {
        int from = 0;
        double taken = 0;
        for (int i = 0; i < static_cast<int>(kCycle.size()); ++i) {
            const double cost = c.seconds[i] * kCostScale;
            if (cost > kShardSeconds) {
                if (from < i) out.push_back(Shard{c.config, from, i, 0, 1});
                const int parts = static_cast<int>(cost / kShardSeconds + 0.999);
                for (int k = 0; k < parts; ++k) out.push_back(Shard{c.config, i, i + 1, k, parts});
                from = i + 1;
                taken = 0;
                continue;
            }
            if (taken + cost > kShardSeconds && from < i) {
                out.push_back(Shard{c.config, from, i, 0, 1});
                from = i;
                taken = 0;
            }
            taken += cost;
        }
        if (from < static_cast<int>(kCycle.size())) out.push_back(Shard{c.config, from, static_cast<int>(kCycle.size()), 0, 1});
    }
    return out;
}
INSTANTIATE_TEST_SUITE_P(Lifecycle, LifecycleExhaustive, ::testing::ValuesIn(shards()), shardName);

}  // namespace
}  // namespace lifecycle
