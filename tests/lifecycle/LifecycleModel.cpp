#include "lifecycle/LifecycleModel.h"

#include <algorithm>
#include <map>
#include <sstream>

namespace lifecycle {

namespace {

using Id = State::Id;

// Host error numbers the model names.
constexpr int kCimom = 60541;        // the provider's (or the plug-in's own) failure
constexpr int kInvalid = 60540;      // a copy the check did not find (revert)
constexpr int kMappings = 60551;     // another host's view, or one the copy does not record
constexpr int kMayBeLeft = 60558;    // something that may be the call's is left, or no copy was found
constexpr int kStillMapped = 60013;  // still mapped after the hide
constexpr int kRestore = 60513;      // not rolled back
constexpr int kMethodFailed = 4;     // the provider's "failed": its error-table row keeps the code's number
constexpr int kNoDevice = 60542;     // the provider does not report the copy's volume
constexpr int kAnyError = -1;

// Statuses.
enum : int {
    kNone = 0, kPrepared = 1, kPrepareFailed = 2, kUnprepared = 3, kDone = 5, kFailed = 6, kCloneNotMapped = 7,
    kMapped = 9, kOtherHost = 10, kCheckFailed = 11, kVisible = 12, kNotMapped = 14, kUnmapFailed = 15,
    kDeleted = 20, kDeleteFailed = 21, kRestored = 22, kRestoreFailed = 23, kGone = 24
};

// One call's working state: the model before and after, the call's devices and what each must show.
struct Call {
    const Model& b;
    Model& a;
    Entry entry;
    std::vector<int> idx;  // the call's devices
    bool unreachable;
    Expected x;
    State& s;
    // The devices the batch result counts (the first this many of the call): a stop leaves the later ones
    // uncounted.
    int counted = 1 << 30;

    Call(const Model& before, Model& after, Entry e, const std::vector<int>& part, bool down)
        : b(before), a(after), entry(e), unreachable(down), s(after.s) {
        a = b;
        idx = part;
        if (idx.empty())
            for (int k = 0; k < b.devices(); ++k) idx.push_back(k);
        const std::size_t n = idx.size();
        x.statuses.assign(n, 0);
        x.success.assign(n, false);
        x.errors.assign(n, 0);
        x.texts.assign(n, std::string());
        for (std::size_t p = 0; p < n; ++p) x.statuses[p] = s.dev[idx[p]].status;
    }

    bool es() const { return eseries(b.config); }
    int n() const { return static_cast<int>(idx.size()); }
    State::Dev& dev(int p) { return s.dev[idx[p]]; }

    void status(int p, int st) {
        x.statuses[p] = st;
        dev(p).status = st;
    }
    // The device fails with this error (a number; kAnyError any) and a part of its text.
    void fail(int p, int st, int error, const std::string& text = std::string()) {
        status(p, st);
        x.success[p] = false;
        x.errors[p] = error;
        x.texts[p] = text;
    }
    // The status stays as it was; the device fails with the error.
    void failKept(int p, int error, const std::string& text = std::string()) {
        x.success[p] = false;
        x.errors[p] = error;
        x.texts[p] = text;
    }
    void succeed(int p, int st) {
        status(p, st);
        x.success[p] = true;
        x.errors[p] = 0;
        x.texts[p].clear();
    }
    // A device the batch's stop left: it carries the stopping device's error, as not attempted.
    void notAttempted(int p, int stoppedAt) {
        x.success[p] = false;
        x.errors[p] = x.errors[stoppedAt];
        x.texts[p] = "Not attempted: device ";
    }

    // ---- the array ----------------------------------------------------------------------------
    State::PiT* pit(int id) {
        for (State::PiT& p : s.pits)
            if (p.id == id) return &p;
        return nullptr;
    }
    State::View* viewOfMember(int member, State::Member** m = nullptr) {
        for (State::View& v : s.views)
            for (State::Member& x : v.members)
                if (x.id == member) {
                    if (m) *m = &x;
                    return &v;
                }
        return nullptr;
    }
    std::vector<State::View*> viewsOf(int pitId) {
        std::vector<State::View*> out;
        for (State::View& v : s.views)
            if (v.pit == pitId) out.push_back(&v);
        return out;
    }
    // The consistency group of that name (the first the array lists), as the plug-in looks it up.
    State::Group* group(int name) {
        for (State::Group& g : s.groups)
            if (g.name == name) return &g;
        return nullptr;
    }
    void removeView(int id) {
        s.views.erase(std::remove_if(s.views.begin(), s.views.end(), [&](const State::View& v) { return v.id == id; }),
                      s.views.end());
    }
    void removePiT(int id) {
        s.views.erase(std::remove_if(s.views.begin(), s.views.end(), [&](const State::View& v) { return v.pit == id; }),
                      s.views.end());
        s.pits.erase(std::remove_if(s.pits.begin(), s.pits.end(), [&](const State::PiT& p) { return p.id == id; }),
                     s.pits.end());
    }
    int newId() { return a.nextId++; }

    // The PiTs the host database records (the active list), as a set of ids.
    std::set<int> active() const {
        std::set<int> out;
        for (const State::Dev& d : s.dev) out.insert(d.copies.begin(), d.copies.end());
        return out;
    }
    std::vector<State::PiT*> pitsOfContainer(int container) {
        std::vector<State::PiT*> out;
        for (State::PiT& p : s.pits)
            if (p.container == container) out.push_back(&p);
        return out;
    }
    // Deletes the container's PiTs oldest first until one the active list holds (but own) or one with a
    // view; answers how many went and whether own went.
    int sweep(int container, const std::set<int>& act, int own, bool& ownGone) {
        int count = 0;
        ownGone = false;
        for (;;) {
            std::vector<State::PiT*> pits = pitsOfContainer(container);
            if (pits.empty()) break;
            State::PiT* oldest = pits.front();
            if (oldest->id != own && act.count(oldest->id) != 0) break;
            if (!viewsOf(oldest->id).empty()) break;
            if (oldest->id == own) ownGone = true;
            removePiT(oldest->id);
            ++count;
        }
        return count;
    }
    // The consistency group of that name goes once it holds no group PiT.
    void removeGroupIfEmptied(int name) {
        const State::Group* g = group(name);
        if (g == nullptr || !pitsOfContainer(g->id).empty()) return;
        const int id = g->id;
        s.groups.erase(std::remove_if(s.groups.begin(), s.groups.end(), [&](const State::Group& x) { return x.id == id; }),
                       s.groups.end());
    }

    // The container of a device's copy: its consistency group (none: -2), else its PiT group.
    int containerOf(int d) {
        const State::Dev& v = s.dev[d];
        if (v.group == -1) return -1 - d;
        const State::Group* g = group(v.group);
        return g != nullptr ? g->id : -2;
    }
    bool groupMode(int d) const { return s.dev[d].group != -1; }

    // ---- the mapping check --------------------------------------------------------------------
    // The check's status of a device (own: the entry point's own call, which says why a device without a
    // copy fails).
    // byStatus: a device whose status before the call says its snap did not complete (prepared, preparation
    // or snap failed) has no copy to check either, on every engine (unmap hides what it records all the same).
    bool noCopy(int p, bool byStatus) const {
        const State::Dev& v = s.dev[idx[p]];
        if (v.id == Id::None || (es() && v.id == Id::Prepared)) return true;
        if (!byStatus) return false;
        const int st = b.s.dev[idx[p]].status;
        return st == kPrepared || st == kPrepareFailed || st == kFailed;
    }
    int check(int p, bool own, bool byStatus = true) {
        State::Dev& v = dev(p);
        // (An E-Series copy that records no view is mapped nowhere: nothing is asked.)
        if (unreachable && !noCopy(p, byStatus) && !(es() && v.view == -1)) {
            if (own) failKept(p, kCimom, "Connection to CIMOM failed");
            return kNone;
        }
        if (noCopy(p, byStatus)) {
            if (own) failKept(p, kCimom, "no copy to map");
            return kCheckFailed;
        }
        if (es()) {
            if (v.view == -1 || pit(v.pit) == nullptr) return kNotMapped;
            State::Member* m = nullptr;
            if (viewOfMember(v.view, &m) == nullptr) return kNotMapped;
            if (m->hosts & kHere) return kVisible;
            if (m->hosts & kThere) return kOtherHost;
            return kNotMapped;
        }
        const State::Target* t = target(v.view);
        if (t == nullptr) {
            // The provider does not report the target: the check's own error, also in a step of another call.
            failKept(p, kNoDevice, "not found");
            return kNone;
        }
        if (t->hosts & kHere) return kVisible;
        if (t->hosts & kThere) return kOtherHost;
        return b.config.engine == Engine::Clone ? kCloneNotMapped : kNotMapped;
    }
    State::Target* target(int id) {
        for (State::Target& t : s.targets)
            if (t.id == id) return &t;
        return nullptr;
    }

    void isMapped() {
        for (int p = 0; p < n(); ++p) {
            const int st = check(p, true);
            status(p, st);
            x.success[p] = st == kCloneNotMapped || st == kMapped || st == kOtherHost || st == kVisible || st == kNotMapped;
            if (x.success[p]) x.errors[p] = 0;
        }
    }

    // ---- preparation --------------------------------------------------------------------------
    void prepare() {
        if (unreachable) {
            // No connection: nothing is prepared, and the identifier is left as it was.
            for (int p = 0; p < n(); ++p) fail(p, kPrepareFailed, kCimom, "Connection to CIMOM failed");
            return;
        }
        if (!es()) return prepareGeneric();
        const bool groupBatch = b.config.engine == Engine::Group && n() > 1;
        int name = -1;
        if (groupBatch) {
            // The group holding exactly the batch's sources is joined as found; else the batch's group is
            // named by the most groups a source is in already, and one of that name is adopted, or made.
            std::set<int> sources(idx.begin(), idx.end());
            int count = 0;
            for (int d : sources) {
                int in = 0;
                for (const State::Group& g : s.groups) in += g.members.count(d) != 0 ? 1 : 0;
                count = std::max(count, in);
            }
            for (const State::Group& g : s.groups)
                if (name < 0 && g.members == sources) name = g.name;
            if (name < 0) {
                name = count + 1;
                State::Group* g = group(name);
                if (g == nullptr) {
                    State::Group made;
                    made.id = newId();
                    made.name = name;
                    s.groups.push_back(made);
                    g = &s.groups.back();
                }
                g->members.insert(sources.begin(), sources.end());
            }
        }
        for (int p = 0; p < n(); ++p) {
            State::Dev& v = dev(p);
            v.id = Id::Prepared;
            v.pit = -1;
            v.view = -1;
            v.group = name;
            v.groupPath = groupBatch && p == 0;
            succeed(p, kPrepared);
        }
    }
    void prepareGeneric() {
        for (int p = 0; p < n(); ++p) {
            const int d = idx[p];
            bool taken = false;
            for (const State::Target& t : s.targets) taken = taken || t.dev == d;
            if (taken) {
                // The array takes one volume per name: the copy's name is taken.
                fail(p, kPrepareFailed, kAnyError);
                continue;
            }
            State::Target t;
            t.id = newId();
            t.dev = d;
            t.sync = b.config.engine == Engine::Snapshot ? 9 : 6;
            s.targets.push_back(t);
            State::Dev& v = dev(p);
            v.id = Id::Copy;
            v.view = t.id;
            succeed(p, kPrepared);
        }
    }

    // ---- the snap -----------------------------------------------------------------------------
    void snap() {
        if (!es()) return snapGeneric();
        int firstPiT = -1;        // the group PiT the batch's first device took
        bool firstCreated = false;
        for (int p = 0; p < n(); ++p) {
            const int d = idx[p];
            State::Dev& v = dev(p);
            if (v.id == Id::None) {
                // The identifier cannot be read: the batch stops here.
                fail(p, kFailed, kCimom, "Failed to get metadata");
                for (int q = p + 1; q < n(); ++q) notAttempted(q, p);
                break;
            }
            if (groupMode(d) && p > 0) {
                // The batch's first device takes the group PiT for the later ones; a first device of no
                // group, or of another one, takes none of theirs.
                if (!groupMode(idx[0]) || dev(0).group != v.group) {
                    fail(p, kFailed, kCimom);
                    continue;
                }
                if (firstCreated && v.status != kPrepared) {
                    fail(p, kFailed, kCimom, "Device not ready for snapshot: its status is [");
                    continue;
                }
                if (!firstCreated) {
                    fail(p, kFailed, x.errors[0], "Not attempted: device 1 of this call failed: ");
                    continue;
                }
                recordSnap(p, firstPiT);
                continue;
            }
            if (v.status != kPrepared) {
                fail(p, kFailed, kCimom, "Device not ready for snapshot: its status is [");
                continue;
            }
            if (groupMode(d) && !v.groupPath) {
                // Only the device that records its group in the PiT's place takes the group PiT: another
                // one first in a call over part of the batch takes none.
                fail(p, kFailed, kCimom);
                continue;
            }
            if (unreachable) {
                fail(p, kFailed, kCimom, "Connection to CIMOM failed");
                continue;
            }
            if (groupMode(d) && group(v.group) == nullptr) {
                fail(p, kFailed, kCimom, "this device was prepared on is no longer on the array");
                continue;
            }
            State::PiT t;
            t.id = newId();
            t.container = containerOf(d);
            if (groupMode(d))
                t.holds = group(v.group)->members;
            else
                t.holds = {d};
            s.pits.push_back(t);
            if (p == 0) {
                firstPiT = t.id;
                firstCreated = true;
            }
            recordSnap(p, t.id);
        }
        // A group PiT the call took that no device records is taken back.
        if (firstCreated && groupMode(idx[0])) {
            bool recorded = false;
            for (const State::Dev& v : s.dev) recorded = recorded || (v.id == Id::Copy && v.pit == firstPiT);
            if (!recorded) removePiT(firstPiT);
        }
    }
    void recordSnap(int p, int pitId) {
        const int d = idx[p];
        State::PiT* t = pit(pitId);
        if (t == nullptr || t->holds.count(d) == 0) {
            fail(p, kFailed, kCimom, "is no longer a member of consistency group [");
            return;
        }
        State::Dev& v = dev(p);
        v.id = Id::Copy;
        v.pit = pitId;
        v.view = -1;
        v.groupPath = false;
        succeed(p, kDone);
    }
    void snapGeneric() {
        for (int p = 0; p < n(); ++p) {
            State::Dev& v = dev(p);
            if (v.id == Id::None) {
                fail(p, kFailed, kCimom, "Failed to get metadata");
                for (int q = p + 1; q < n(); ++q) notAttempted(q, p);
                break;
            }
            State::Target* t = target(v.view);
            // A copy is taken of a prepared device only: one whose preparation failed may record an earlier
            // copy.
            if (v.status != kPrepared) {
                fail(p, kFailed, kCimom);
                continue;
            }
            if (unreachable) {
                fail(p, kFailed, kCimom, "Connection to CIMOM failed");
                continue;
            }
            if (t == nullptr || t->sync == 0) {
                fail(p, kFailed, kCimom);
                continue;
            }
            // The snapshot is synchronised; the clone's synchronisation ends with its copy.
            t->sync = b.config.engine == Engine::Snapshot ? 6 : 0;
            succeed(p, kDone);
        }
    }

    // ---- mapping ------------------------------------------------------------------------------
    struct GroupChoice {
        enum { Unknown, Chosen, Gone } state = Unknown;
        int view = -1;
        bool attached = false;  // the call attached it
    };
    void map() {
        std::vector<int> checked(n());
        for (int p = 0; p < n(); ++p) {
            checked[p] = check(p, false);
            status(p, checked[p]);
        }
        std::map<int, GroupChoice> groups;  // by group PiT
        for (int p = 0; p < n(); ++p) {
            const int d = idx[p];
            State::Dev& v = dev(p);
            const int st = checked[p];
            if (st == kNone && !unreachable) {
                // The batch stops: the later devices are not looked at (one the check found mapped here stays
                // so, uncounted), and no rescan counts them.
                fail(p, kNone, kMayBeLeft, "could not find snap device");
                for (int q = p + 1; q < n(); ++q) {
                    if (checked[q] == kMapped || checked[q] == kVisible)
                        succeed(q, checked[q]);
                    else
                        notAttempted(q, p);
                }
                counted = p;
                break;
            }
            if (st == kMapped || st == kVisible) {
                succeed(p, st);
                continue;
            }
            if (noCopy(p, true)) {
                fail(p, kCheckFailed, kCimom, "no copy to map");
                continue;
            }
            if (unreachable) {
                // The check reached nothing: the copy is mapped as one it could not tell of, whose first read
                // fails.
                fail(p, kCheckFailed, kCimom, "Connection to CIMOM failed");
                continue;
            }
            if (!es()) {
                State::Target* t = target(v.view);
                if (t == nullptr) {
                    fail(p, kNone, kAnyError);
                    continue;
                }
                if (st == kOtherHost) {
                    // The generic engines try the exposure, which the array refuses.
                    fail(p, kOtherHost, kCimom, "mapping failed");
                    continue;
                }
                t->hosts |= kHere;
                succeed(p, kVisible);
                continue;
            }
            if (st == kOtherHost) {
                fail(p, kOtherHost, kMappings);
                continue;
            }
            if (pit(v.pit) == nullptr) {
                fail(p, kCheckFailed, kCimom, "is no longer on array");
                continue;
            }
            State::Member* chosen = nullptr;
            if (groupMode(d)) {
                GroupChoice& g = groups[v.pit];
                if (g.state == GroupChoice::Unknown) chooseGroupView(p, g);
                State::View* view = nullptr;
                for (State::View& w : s.views)
                    if (w.id == g.view) view = &w;
                State::Member* m = nullptr;
                if (view != nullptr)
                    for (State::Member& x : view->members)
                        if (x.dev == d) m = &x;
                if (m == nullptr) {
                    fail(p, st, kCimom);
                    continue;
                }
                const bool recorded = m->id == v.view;
                if (!(m->hosts == 0 || (recorded && m->hosts == kHere))) {
                    if (m->hosts & kThere)
                        fail(p, kOtherHost, kMappings);
                    else
                        failKept(p, kMappings);
                    continue;
                }
                if (view->others && m->hosts == 0) view->others = false;
                chosen = m;
            } else {
                // The recorded view first, then the others in the array's order.
                std::vector<State::View*> views = viewsOf(v.pit);
                std::stable_partition(views.begin(), views.end(),
                                      [&](State::View* w) { return w->members.front().id == v.view; });
                State::View* refused = nullptr;
                int weight = -1;
                for (State::View* w : views) {
                    State::Member& m = w->members.front();
                    const bool named = m.id == v.view;
                    if (m.hosts == 0 || (named && m.hosts == kHere)) {
                        chosen = &m;
                        w->others = false;
                        break;
                    }
                    const int wgt = (m.hosts & kThere) ? 2 : 0;
                    if (refused == nullptr || wgt > weight) {
                        refused = w;
                        weight = wgt;
                    }
                    if (named) break;
                }
                if (chosen == nullptr && refused != nullptr) {
                    if (refused->members.front().hosts & kThere)
                        fail(p, kOtherHost, kMappings);
                    else
                        failKept(p, kMappings);
                    continue;
                }
                if (chosen == nullptr) {
                    State::View w;
                    w.id = newId();
                    w.pit = v.pit;
                    State::Member m;
                    m.dev = d;
                    m.id = w.id;
                    w.members.push_back(m);
                    s.views.push_back(w);
                    chosen = &s.views.back().members.front();
                }
            }
            v.view = chosen->id;
            chosen->hosts |= kHere;
            succeed(p, kVisible);
        }
        // A group view the call attached whose member views no device records is taken back.
        for (const auto& [pitId, g] : groups) {
            if (!g.attached) continue;
            bool recorded = false;
            for (const State::View& w : s.views)
                if (w.id == g.view)
                    for (const State::Member& m : w.members)
                        for (const State::Dev& v : s.dev) recorded = recorded || (v.view != -1 && v.view == m.id);
            if (!recorded) removeView(g.view);
        }
    }
    // The copy's group view, decided once for the call's devices of the group PiT by the first of them.
    void chooseGroupView(int p, GroupChoice& g) {
        const int d = idx[p];
        State::Dev& v = dev(p);
        State::PiT* t = pit(v.pit);
        if (t == nullptr) {
            g.state = GroupChoice::Gone;
            return;
        }
        std::vector<State::View*> views = viewsOf(v.pit);
        g.state = GroupChoice::Chosen;
        if (views.empty()) {
            State::View w;
            w.id = newId();
            w.pit = v.pit;
            w.group = true;
            for (int h : t->holds) {
                State::Member m;
                m.dev = h;
                m.id = newId();
                w.members.push_back(m);
            }
            s.views.push_back(w);
            g.view = w.id;
            g.attached = true;
            return;
        }
        if (views.size() == 1) {
            g.view = views.front()->id;
            return;
        }
        for (State::View* w : views)
            for (const State::Member& m : w->members)
                if (g.view < 0 && v.view != -1 && m.id == v.view) g.view = w->id;
        for (State::View* w : views)
            for (const State::Member& m : w->members)
                if (g.view < 0 && m.dev == d && m.hosts == 0) g.view = w->id;
        if (g.view < 0) g.view = views.front()->id;
    }

    // ---- unmapping ----------------------------------------------------------------------------
    void unmap() {
        std::vector<int> checked(n());
        for (int p = 0; p < n(); ++p) {
            checked[p] = check(p, false, false);
            status(p, checked[p]);
        }
        std::set<int> keptGroupPiTs;  // group PiTs whose group view another host was shown to map
        for (int p = 0; p < n(); ++p) {
            const int d = idx[p];
            State::Dev& v = dev(p);
            const int st = checked[p];
            if (v.id == Id::None) {
                fail(p, kUnmapFailed, kCimom, "no copy to unmap");
                continue;
            }
            if (st == kNone && !unreachable) {
                // A copy the check did not find: unmapped when it is gone.
                if (target(v.view) == nullptr)
                    succeed(p, kNotMapped);
                else
                    fail(p, kUnmapFailed, kStillMapped);
                continue;
            }
            if (st == kNotMapped || st == kCloneNotMapped || (es() && v.id == Id::Prepared)) {
                succeed(p, kNotMapped);
                continue;
            }
            if (unreachable) {
                fail(p, kUnmapFailed, kCimom, "Connection to CIMOM failed");
                continue;
            }
            if (!es()) {
                State::Target* t = target(v.view);
                if (t != nullptr) t->hosts &= ~kHere;
                succeed(p, kNotMapped);
                continue;
            }
            State::Member* m = nullptr;
            State::View* view = viewOfMember(v.view, &m);
            if (view == nullptr) {
                succeed(p, kNotMapped);
                continue;
            }
            m->hosts &= ~kHere;
            succeed(p, kNotMapped);
            const bool keep = b.config.keepView;
            if (!groupMode(d)) {
                if (pit(view->pit) == nullptr || keep || (m->hosts & kThere)) continue;
                removeView(view->id);
                continue;
            }
            if (keep || keptGroupPiTs.count(view->pit) != 0) continue;
            if (m->hosts & kThere) {
                keptGroupPiTs.insert(view->pit);
                continue;
            }
            // Decided by the last of the call's devices of the group PiT that the check did not find unmapped.
            bool later = false;
            for (int q = p + 1; q < n(); ++q)
                if (dev(q).id == Id::Copy && dev(q).pit == v.pit && dev(q).group != -1 && checked[q] != kNotMapped &&
                    checked[q] != kCloneNotMapped)
                    later = true;
            if (later) continue;
            bool mapped = false;
            for (const State::Member& x : view->members) {
                mapped = mapped || x.hosts != 0;
                if (x.hosts & kThere) keptGroupPiTs.insert(view->pit);
            }
            if (!mapped) removeView(view->id);
        }
    }

    // ---- reversion ----------------------------------------------------------------------------
    void revert() {
        std::vector<int> checked(n());
        for (int p = 0; p < n(); ++p) {
            checked[p] = check(p, false);
            status(p, checked[p]);
        }
        std::map<int, int> groupRestore;  // group PiT -> the restoring device (position), or -1 refused
        for (int p = 0; p < n(); ++p) {
            const int d = idx[p];
            State::Dev& v = dev(p);
            const int st = checked[p];
            if (noCopy(p, true)) {
                fail(p, kRestoreFailed, kCimom, "no copy to roll back");
                continue;
            }
            if (st == kNone) {
                // The check's own error stands.
                if (x.errors[p] == 0) failKept(p, unreachable ? kCimom : kInvalid);
                continue;
            }
            if (st == kCheckFailed) {
                fail(p, kRestoreFailed, kRestore);
                continue;
            }
            if (st == kVisible) {
                failKept(p, kMappings);
                continue;
            }
            if (unreachable && !(!es() && b.config.engine == Engine::Clone)) {
                // A check that asked nothing (a copy that records no view) lets the restore go, which reaches
                // no provider.
                fail(p, kRestoreFailed, kCimom, "Connection to CIMOM failed");
                continue;
            }
            if (!es()) {
                if (b.config.engine == Engine::Clone) {
                    fail(p, kRestoreFailed, kRestore, "Can not perform hardware revert from LSI clone");
                    continue;
                }
                State::Target* t = target(v.view);
                if (t != nullptr && t->sync != 0) {
                    // The restore leaves the pair synchronised.
                    t->sync = 6;
                    succeed(p, kRestored);
                }
                else
                    fail(p, kRestoreFailed, kAnyError);
                continue;
            }
            State::PiT* t = pit(v.pit);
            if (!groupMode(d)) {
                // The array restores only a PiT without a view: it refuses one with a view (4: its error-table
                // row keeps the code's own number and the row's text).
                if (t != nullptr && viewsOf(t->id).empty())
                    succeed(p, kRestored);
                else if (t != nullptr)
                    fail(p, kRestoreFailed, kMethodFailed, "SMIS method failed");
                else
                    fail(p, kRestoreFailed, kAnyError);
                continue;
            }
            if (t == nullptr) {
                fail(p, kRestoreFailed, kAnyError);
                continue;
            }
            bool mapped = false;
            for (State::View* w : viewsOf(t->id))
                for (const State::Member& m : w->members) mapped = mapped || m.hosts != 0;
            if (mapped) {
                fail(p, kRestoreFailed, kMappings);
                continue;
            }
            if (t->holds.count(d) == 0) {
                fail(p, kRestoreFailed, kCimom, "is no longer a member of consistency group [");
                continue;
            }
            auto r = groupRestore.find(t->id);
            if (r == groupRestore.end()) {
                const bool restored = viewsOf(t->id).empty();
                groupRestore[t->id] = restored ? p : -1 - p;
                if (restored)
                    succeed(p, kRestored);
                else
                    fail(p, kRestoreFailed, kMethodFailed, "SMIS method failed");
                continue;
            }
            if (r->second >= 0)
                succeed(p, kRestored);
            else
                fail(p, kRestoreFailed, x.errors[-1 - r->second]);
        }
    }

    // ---- reconciliation -----------------------------------------------------------------------
    void reconcile() {
        std::set<int> act = active();
        for (int p = 0; p < n(); ++p) {
            const int d = idx[p];
            State::Dev& v = dev(p);
            x.success[p] = true;
            if (v.id == Id::None) {
                failKept(p, kCimom, "Failed to get metadata");
                continue;
            }
            if (unreachable && (!es() || v.id == Id::Copy || v.groupPath)) {
                // Whether the copy is still there cannot be read: the status stays, the device fails.
                failKept(p, kCimom, "Connection to CIMOM failed");
                continue;
            }
            if (!es()) {
                if (target(v.view) == nullptr) succeed(p, kGone);
                continue;
            }
            if (v.id == Id::Prepared) {
                // A prepared group's first device records its group in the PiT's place.
                if (v.groupPath && group(v.group) == nullptr) succeed(p, kGone);
                continue;
            }
            if (pit(v.pit) != nullptr) continue;
            bool ownGone = false;
            sweep(containerOf(d), act, v.pit, ownGone);
            if (groupMode(d)) removeGroupIfEmptied(v.group);
            succeed(p, kGone);
        }
    }

    // ---- deletion -----------------------------------------------------------------------------
    void remove() {
        if (!es()) return removeGeneric();
        std::set<int> act = active();
        std::set<int> keptGroupPiTs;
        for (int p = 0; p < n(); ++p) {
            const int d = idx[p];
            State::Dev& v = dev(p);
            if (v.id == Id::None) {
                succeed(p, kDeleted);
                continue;
            }
            if (v.id == Id::Prepared) {
                // A copy never snapped: its group (recorded in the PiT's place) goes when it holds no group PiT.
                if (v.groupPath && !unreachable) removeGroupIfEmptied(v.group);
                succeed(p, kDeleted);
                continue;
            }
            if (unreachable) {
                fail(p, kDeleteFailed, kCimom, "Connection to CIMOM failed");
                continue;
            }
            State::PiT* t = pit(v.pit);
            if (t == nullptr) {
                bool ownGone = false;
                sweep(containerOf(d), act, v.pit, ownGone);
                if (groupMode(d)) removeGroupIfEmptied(v.group);
                act.erase(v.pit);
                succeed(p, kDeleted);
                continue;
            }
            // The view step.
            if (!groupMode(d)) {
                std::vector<State::View*> views = viewsOf(t->id);
                const bool recorded = v.view != -1;
                State::View* candidate = nullptr;
                int others = 0;
                for (State::View* w : views) {
                    if (recorded ? w->members.front().id == v.view : views.size() == 1)
                        candidate = w;
                    else
                        ++others;
                }
                if (others > 0) {
                    fail(p, kDeleteFailed, kMappings);
                    continue;
                }
                if (candidate != nullptr) {
                    if (candidate->members.front().hosts & kThere) {
                        fail(p, kDeleteFailed, kMappings);
                        continue;
                    }
                    removeView(candidate->id);
                }
            } else {
                if (keptGroupPiTs.count(t->id) != 0) {
                    fail(p, kDeleteFailed, kMappings);
                    continue;
                }
                std::vector<State::View*> views = viewsOf(t->id);
                const bool recorded = v.view != -1;
                State::View* own = nullptr;
                int others = 0;
                for (State::View* w : views) {
                    bool holds = !recorded && views.size() == 1;
                    for (const State::Member& m : w->members) holds = holds || (recorded && m.id == v.view);
                    if (holds && own == nullptr)
                        own = w;
                    else
                        ++others;
                }
                if (others > 0) {
                    keptGroupPiTs.insert(t->id);
                    fail(p, kDeleteFailed, kMappings);
                    continue;
                }
                if (own != nullptr) {
                    bool mapped = false, member = false;
                    for (const State::Member& m : own->members) {
                        mapped = mapped || m.hosts != 0;
                        member = member || m.dev == d;
                    }
                    if (mapped) {
                        keptGroupPiTs.insert(t->id);
                        fail(p, kDeleteFailed, kMappings);
                        continue;
                    }
                    // A copy that records no view detaches the one found through its own member view.
                    if (!recorded && !member) {
                        fail(p, kDeleteFailed, kCimom, "holds no PiT view of source volume");
                        continue;
                    }
                    removeView(own->id);
                }
            }
            // The PiT: deleted when it is the oldest of its container (and the younger ones no one records
            // or views after it), else virtually.
            const int container = t->container;
            const int own = t->id;
            if (pitsOfContainer(container).front()->id != own) {
                act.erase(own);
                succeed(p, kDeleted);
                continue;
            }
            bool ownGone = false;
            sweep(container, act, own, ownGone);
            if (!ownGone) {
                fail(p, kDeleteFailed, kAnyError);
                continue;
            }
            if (groupMode(d)) removeGroupIfEmptied(v.group);
            act.erase(own);
            succeed(p, kDeleted);
        }
        // The devices of one group PiT are one copy: deleted by one of them, deleted for all (but one shown
        // mapped).
        for (int p = 0; p < n(); ++p) {
            if (x.statuses[p] != kDeleteFailed || !groupMode(idx[p]) || x.errors[p] == kMappings) continue;
            for (int q = 0; q < n(); ++q)
                if (x.statuses[q] == kDeleted && dev(q).id == Id::Copy && dev(q).pit == dev(p).pit) succeed(p, kDeleted);
        }
        // The host database forgets the copies deleted.
        for (int p = 0; p < n(); ++p)
            if (x.statuses[p] == kDeleted && dev(p).id == Id::Copy) {
                std::vector<int>& c = dev(p).copies;
                c.erase(std::remove(c.begin(), c.end(), dev(p).pit), c.end());
            }
    }
    void removeGeneric() {
        for (int p = 0; p < n(); ++p) {
            State::Dev& v = dev(p);
            if (v.id == Id::None) {
                succeed(p, kDeleted);
                continue;
            }
            if (unreachable) {
                fail(p, kDeleteFailed, kCimom, "Connection to CIMOM failed");
                continue;
            }
            State::Target* t = target(v.view);
            if (b.config.engine == Engine::Clone) {
                if (t == nullptr) {
                    succeed(p, kDeleted);
                    continue;
                }
                if (t->hosts != 0) {
                    fail(p, kDeleteFailed, kAnyError);
                    continue;
                }
                const int id = t->id;
                s.targets.erase(std::remove_if(s.targets.begin(), s.targets.end(),
                                               [&](const State::Target& x) { return x.id == id; }),
                                s.targets.end());
                succeed(p, kDeleted);
                continue;
            }
            // The snapshot engine detaches its target from the source and returns it to its pool: a deletion
            // leaves nothing of the copy. A target the array no longer has is deleted already.
            if (t == nullptr) {
                succeed(p, kDeleted);
                continue;
            }
            if (t->hosts != 0) {
                // A snapshot mapped to any host is in use: its mappings, read before the detach, keep it
                // attached and on the array (60551 naming the hosts).
                fail(p, kDeleteFailed, kMappings, "Host mappings found");
                continue;
            }
            const int id = t->id;
            s.targets.erase(std::remove_if(s.targets.begin(), s.targets.end(),
                                           [&](const State::Target& x) { return x.id == id; }),
                            s.targets.end());
            succeed(p, kDeleted);
        }
    }

    void unprepare() {
        for (int p = 0; p < n(); ++p) {
            State::Dev& v = dev(p);
            v.id = Id::None;
            v.pit = -1;
            v.view = -1;
            v.group = -1;
            v.groupPath = false;
            succeed(p, kUnprepared);
        }
    }

    Expected run() {
        switch (entry) {
            case Entry::Prepare: prepare(); break;
            case Entry::Snap: snap(); break;
            case Entry::IsMapped: isMapped(); break;
            case Entry::Map: map(); break;
            case Entry::Unmap: unmap(); break;
            case Entry::Revert: revert(); break;
            case Entry::Reconcile: reconcile(); break;
            case Entry::Delete: remove(); break;
            case Entry::Unprepare: unprepare(); break;
        }
        // The host database records each copy a snap leaves the device at 5 with (whatever call set it).
        if (entry == Entry::Snap && es())
            for (int p = 0; p < n(); ++p)
                if (x.statuses[p] == kDone && dev(p).id == Id::Copy) dev(p).copies.push_back(dev(p).pit);
        // The batch result counts the devices done (the mapping check and mapping: visible on the host;
        // the snap and deletion: by their status; reconciliation: the failed ones), 0 all, 1 none, 2 some.
        int counted = 0;
        for (int p = 0; p < n(); ++p) {
            const bool visible = x.statuses[p] == kVisible && p < this->counted;
            counted += entry == Entry::IsMapped || entry == Entry::Map ? visible
                       : entry == Entry::Snap                          ? x.statuses[p] == kDone
                       : entry == Entry::Delete                        ? x.statuses[p] == kDeleted
                       : entry == Entry::Reconcile                     ? !x.success[p]
                                                                       : x.success[p];
        }
        if (entry == Entry::Reconcile) counted = n() - counted;
        x.result = entry == Entry::Unprepare || counted == n() ? 0 : counted == 0 ? 1 : 2;
        return x;
    }
};

}  // namespace

Expected predict(const Model& before, Entry entry, const std::vector<int>& part, bool unreachable, Model& after) {
    Call c(before, after, entry, part, unreachable);
    return c.run();
}

bool actionApplies(const Model& m, Act act) {
    const State& s = m.s;
    const bool es = eseries(m.config);
    auto copyPiTs = [&] {
        std::set<int> out;
        for (const State::Dev& d : s.dev)
            if (d.id == Id::Copy)
                for (const State::PiT& p : s.pits)
                    if (p.id == d.pit) out.insert(p.id);
        return out;
    };
    auto recordedMembers = [&](auto&& fn) {
        for (const State::Dev& d : s.dev)
            if (d.id != Id::None && d.view != -1)
                for (const State::View& v : s.views)
                    for (const State::Member& x : v.members)
                        if (x.id == d.view) fn(v, x);
    };
    switch (act) {
        case Act::MapsCopysView: {
            bool any = false;
            if (es) recordedMembers([&](const State::View&, const State::Member& x) { any = any || !(x.hosts & kThere); });
            for (const State::Dev& d : s.dev)
                if (!es && d.id != Id::None)
                    for (const State::Target& t : s.targets) any = any || (t.id == d.view && !(t.hosts & kThere));
            return any;
        }
        case Act::UnmapsCopysView: {
            // Only what it mapped as the copy's.
            bool any = false;
            for (const State::View& v : s.views)
                for (const State::Member& x : v.members) any = any || (!v.others && (x.hosts & kThere));
            for (const State::Target& t : s.targets) any = any || (t.hosts & kThere);
            return any;
        }
        case Act::AttachesOwnView:
        case Act::LeavesOwnView: {
            if (!es) return false;
            for (int p : copyPiTs()) {
                bool theirs = false;
                for (const State::View& v : s.views) theirs = theirs || (v.pit == p && v.others);
                if (!theirs) return true;
            }
            return false;
        }
        case Act::RemovesOwnViews:
            for (const State::View& v : s.views)
                if (v.others) return true;
            return false;
        case Act::RenamesCopysView: {
            bool any = false;
            if (es) recordedMembers([&](const State::View&, const State::Member&) { any = true; });
            return any;
        }
        case Act::RemovesCopysView: {
            bool any = false;
            if (es)
                recordedMembers([&](const State::View& v, const State::Member&) {
                    bool mapped = false;
                    for (const State::Member& x : v.members) mapped = mapped || x.hosts != 0;
                    any = any || !mapped;
                });
            return any;
        }
        case Act::DeletesCopysPiT:
            if (!es) return false;
            for (int p : copyPiTs()) {
                bool viewed = false;
                for (const State::View& v : s.views) viewed = viewed || v.pit == p;
                if (!viewed) return true;
            }
            return false;
        case Act::TakesMemberOut:
            for (const State::Group& g : s.groups)
                if (g.members.count(0) != 0) return true;
            return false;
    }
    return false;
}

void applyAction(Model& m, Act act) {
    State& s = m.s;
    const bool es = eseries(m.config);
    std::set<int> recorded;
    for (const State::Dev& d : s.dev)
        if (d.id != Id::None && d.view != -1) recorded.insert(d.view);
    switch (act) {
        case Act::MapsCopysView:
            for (State::View& v : s.views)
                for (State::Member& x : v.members)
                    if (recorded.count(x.id) != 0) x.hosts |= kThere;
            for (State::Target& t : s.targets)
                if (recorded.count(t.id) != 0) t.hosts |= kThere;
            break;
        case Act::UnmapsCopysView:
            for (State::View& v : s.views)
                if (!v.others)
                    for (State::Member& x : v.members) x.hosts &= ~kThere;
            for (State::Target& t : s.targets) t.hosts &= ~kThere;
            break;
        case Act::AttachesOwnView:
        case Act::LeavesOwnView: {
            if (!es) break;
            std::set<int> pits;
            for (const State::Dev& d : s.dev)
                if (d.id == Id::Copy)
                    for (const State::PiT& p : s.pits)
                        if (p.id == d.pit) pits.insert(p.id);
            for (const State::PiT& p : s.pits) {
                if (pits.count(p.id) == 0) continue;
                State::View v;
                v.id = m.nextId++;
                v.pit = p.id;
                v.group = p.container >= 0;
                v.others = true;
                for (int h : v.group ? p.holds : std::set<int>{-1 - p.container}) {
                    State::Member x;
                    x.dev = h;
                    x.id = v.group ? m.nextId++ : v.id;
                    x.hosts = act == Act::AttachesOwnView ? static_cast<unsigned>(kThere) : 0u;
                    v.members.push_back(x);
                }
                s.views.push_back(v);
            }
            break;
        }
        case Act::RemovesOwnViews:
            s.views.erase(std::remove_if(s.views.begin(), s.views.end(), [](const State::View& v) { return v.others; }),
                          s.views.end());
            break;
        case Act::RenamesCopysView: break;
        case Act::RemovesCopysView:
            s.views.erase(std::remove_if(s.views.begin(), s.views.end(),
                                         [&](const State::View& v) {
                                             bool mine = false, mapped = false;
                                             for (const State::Member& x : v.members) {
                                                 mine = mine || recorded.count(x.id) != 0;
                                                 mapped = mapped || x.hosts != 0;
                                             }
                                             return mine && !mapped;
                                         }),
                          s.views.end());
            break;
        case Act::DeletesCopysPiT: {
            std::set<int> gone;
            for (const State::Dev& d : s.dev)
                if (d.id == Id::Copy) {
                    bool viewed = false;
                    for (const State::View& v : s.views) viewed = viewed || v.pit == d.pit;
                    if (!viewed) gone.insert(d.pit);
                }
            s.pits.erase(std::remove_if(s.pits.begin(), s.pits.end(), [&](const State::PiT& p) { return gone.count(p.id) != 0; }),
                         s.pits.end());
            break;
        }
        case Act::TakesMemberOut:
            for (State::Group& g : s.groups) {
                if (g.members.count(0) == 0) continue;
                g.members.erase(0);
                for (State::PiT& p : s.pits)
                    if (p.container == g.id) p.holds.erase(0);
            }
            break;
    }
}

namespace {

// Places of the objects of a state, so that two states compare whatever ids they give them: a PiT by its
// container and its rank there, a view by its PiT's place and its rank among its views, a member view by
// its view's place and its device, a group by its rank, a target by its device and rank.
struct Places {
    std::map<int, std::string> of;
    std::string name(int id, const char* gone) {
        auto it = of.find(id);
        if (it != of.end()) return it->second;
        const std::string n = std::string(gone) + std::to_string(goneCount++);
        of[id] = n;
        return n;
    }
    int goneCount = 1;
};

std::string text(const State& s, unsigned aspects = kAll) {
    Places pl;
    std::ostringstream o;
    int g = 0;
    for (const State::Group& x : s.groups) pl.of[x.id] = "group" + std::to_string(++g) + " named " + std::to_string(x.name);
    auto containerName = [&](int c) { return c < 0 ? "device " + std::to_string(-c) + "'s PiT group" : pl.name(c, "group gone#"); };
    std::map<int, int> rank;
    for (const State::PiT& p : s.pits) pl.of[p.id] = "PiT " + std::to_string(++rank[p.container]) + " of " + containerName(p.container);
    std::map<int, int> vrank;
    for (const State::View& v : s.views) {
        pl.of[v.id] = (v.group ? "group view " : "view ") + std::to_string(++vrank[v.pit]) + " of " + pl.name(v.pit, "PiT gone#");
        for (const State::Member& m : v.members)
            if (m.id != v.id) pl.of[m.id] = "member view of device " + std::to_string(m.dev + 1) + " in " + pl.of[v.id];
    }
    std::map<int, int> trank;
    for (const State::Target& t : s.targets)
        pl.of[t.id] = "target " + std::to_string(++trank[t.dev]) + " of device " + std::to_string(t.dev + 1);
    static const char* const ids[] = {"no identifier", "prepared", "copy"};
    auto hosts = [](unsigned h) {
        std::string out;
        if (h & kHere) out += " here";
        if (h & kThere) out += " there";
        return out.empty() ? std::string(" nowhere") : out;
    };
    for (std::size_t k = 0; k < s.dev.size() && (aspects & (kStatuses | kRecords)) != 0; ++k) {
        const State::Dev& d = s.dev[k];
        o << "device " << k + 1 << ":";
        if (aspects & kStatuses) o << " status " << d.status;
        if ((aspects & kRecords) == 0) {
            o << "\n";
            continue;
        }
        o << " " << ids[static_cast<int>(d.id)];
        if (d.pit != -1) o << ", PiT " << pl.name(d.pit, "gone PiT #");
        if (d.group != -1) {
            bool there = false;
            for (const State::Group& x : s.groups) there = there || x.name == d.group;
            o << ", group named " << d.group << (there ? "" : " (none on the array)");
        }
        if (d.groupPath) o << " (its path in the PiT's place)";
        if (d.view != -1) o << ", view " << pl.name(d.view, "gone view #");
        if (!d.copies.empty()) {
            o << ", the host database records";
            for (int c : d.copies) o << " [" << pl.name(c, "gone PiT #") << "]";
        }
        o << "\n";
    }
    for (const State::Group& x : s.groups) {
        if ((aspects & kGroups) == 0) break;
        o << pl.of[x.id] << ":";
        for (int m : x.members) o << " device " << m + 1;
        o << "\n";
    }
    for (const State::PiT& p : s.pits) {
        if ((aspects & kPiTs) == 0) break;
        o << pl.of[p.id] << " holds";
        for (int h : p.holds) o << " device " << h + 1;
        o << "\n";
    }
    for (const State::View& v : s.views) {
        if ((aspects & kViews) == 0) break;
        o << pl.of[v.id] << (v.others ? " (another host's)" : "") << ":";
        for (const State::Member& m : v.members) o << " device " << m.dev + 1 << " mapped" << hosts(m.hosts) << ";";
        o << "\n";
    }
    for (const State::Target& t : s.targets)
        if (aspects & kTargets) o << pl.of[t.id] << ": pair " << t.sync << ", mapped" << hosts(t.hosts) << "\n";
    return o.str();
}

}  // namespace

std::string describe(const State& s) { return text(s); }

std::string unchangedBeyond(Entry entry, const State& before, const State& after) {
    unsigned may = kStatuses;
    switch (entry) {
        case Entry::Prepare: may |= kRecords | kGroups | kTargets; break;
        case Entry::Snap: may |= kRecords | kPiTs | kTargets; break;
        case Entry::IsMapped: break;
        case Entry::Map: may |= kRecords | kViews | kTargets; break;
        case Entry::Unmap: may |= kRecords | kViews | kTargets; break;
        case Entry::Revert: may |= kTargets; break;  // a restore leaves the snapshot's pair synchronised
        case Entry::Reconcile: may |= kPiTs | kGroups | kViews; break;
        case Entry::Delete: may |= kRecords | kPiTs | kViews | kGroups | kTargets; break;
        case Entry::Unprepare: may |= kRecords; break;
    }
    const unsigned kept = kAll & ~may;
    return same(before, after, kept);
}

std::string same(const State& model, const State& array, unsigned aspects) {
    const std::string m = text(model, aspects), a = text(array, aspects);
    if (m == a) return std::string();
    // The lines that differ.
    std::istringstream mi(m), ai(a);
    std::vector<std::string> ml, al;
    for (std::string l; std::getline(mi, l);) ml.push_back(l);
    for (std::string l; std::getline(ai, l);) al.push_back(l);
    std::ostringstream o;
    for (const std::string& l : ml)
        if (std::find(al.begin(), al.end(), l) == al.end()) o << "    model only: " << l << "\n";
    for (const std::string& l : al)
        if (std::find(ml.begin(), ml.end(), l) == ml.end()) o << "    array only: " << l << "\n";
    return o.str();
}

}  // namespace lifecycle
