#include "lifecycle/LifecycleModel.h"

#include <sstream>

namespace lifecycle {

namespace {

using Id = Model::Id;
using View = Model::View;
using Theirs = Model::Theirs;

bool groupMode(const Model& m) { return m.config.engine == Engine::Group; }

Expected all(const Model& m, int status, bool success) {
    Expected x;
    x.statuses.assign(m.devices, status);
    x.success.assign(m.devices, success);
    return x;
}

// A snapshot or clone whose device's status says its snap did not complete (prepared, preparation or
// snap failed): the target its identifier names (this cycle's, or an earlier one's) is no copy to map,
// check or roll back.
bool snapIncomplete(const Model& m) {
    const int s = m.statuses.empty() ? 0 : m.statuses[0];
    return !eseries(m.config) && (s == 1 || s == 2 || s == 6);
}

// The mapping check's status (the first step of map and revert too).
int mappingCheck(const Model& m) {
    if (m.id == Id::None) return 11;  // no identifier: "no copy to map"
    if (snapIncomplete(m)) return 11;  // "no copy to map"
    if (eseries(m.config)) {
        if (m.id == Id::Prepared) return 11;  // no PiT recorded: "no copy to map"
        if (!m.copy) return 14;               // a PiT gone is mapped to no host
        if (m.view == View::Here) return 12;
        if (m.view == View::Kept && m.otherMapsCopy) return 10;
        return 14;  // a copy that records no view is not asked about others' views
    }
    if (!m.target) return 0;  // a target the array no longer has: no answer
    if (m.view == View::Here) return 12;
    if (m.otherMapsCopy) return 10;
    return m.config.engine == Engine::Clone ? 7 : 14;
}

bool checkSucceeded(int s) { return s == 7 || s == 9 || s == 10 || s == 12 || s == 14; }

// The copy's objects go with the other host's stake in them (a new copy is another object).
void forgetCopy(Model& m) {
    m.copy = false;
    m.view = View::None;
    m.recordsView = false;
    m.otherMapsCopy = false;
    m.theirs = Theirs::None;
}

}  // namespace

Expected predict(const Model& b, Entry entry, Model& a) {
    a = b;
    const bool es = eseries(b.config);
    Expected x;
    switch (entry) {
        case Entry::Prepare:
            if (!es && b.target) {
                // The array takes one volume per name: the copy's name is taken.
                x = all(b, 2, false);
                break;
            }
            forgetCopy(a);
            a.id = Id::Prepared;
            if (groupMode(b)) a.group = true;
            if (!es) a.copy = a.target = true, a.detached = false;
            x = all(b, 1, true);
            break;
        case Entry::Snap:
            if (b.id == Id::None) {
                // The first device's identifier cannot be read: the batch stops there.
                x = all(b, 0, false);
                x.statuses = b.statuses;
                x.statuses[0] = 6;
                break;
            }
            // A PiT is taken of a prepared device only (in group mode the first device takes it for all);
            // so is a snapshot or clone: a device whose preparation failed may record an earlier copy.
            if (es ? (b.statuses[0] != 1 || b.id != Id::Prepared) : (!b.copy || b.statuses[0] != 1)) {
                x = all(b, 6, false);
                break;
            }
            a.id = Id::Copy;
            if (es) {
                forgetCopy(a);
                a.copy = true;
                ++a.pits;
            }
            // The clone's synchronisation ends with its copy: the target is a volume of its own then.
            if (b.config.engine == Engine::Clone) a.copy = false;
            x = all(b, 5, true);
            break;
        case Entry::IsMapped: {
            const int s = mappingCheck(b);
            x = all(b, s, checkSucceeded(s));
            break;
        }
        case Entry::Map: {
            const int s = mappingCheck(b);
            if (s == 0 || s == 11 || (es && !b.copy)) {
                x = all(b, s == 0 ? 0 : 11, false);
                break;
            }
            if (s == 10 || (es && b.view == View::None && b.theirs == Theirs::Mapped)) {
                // Mapping never writes to a view another host maps, nor attaches one beside it.
                x = all(b, 10, false);
                break;
            }
            // Its own view, else one of the PiT mapped to no host, else a new one.
            if (es && b.view == View::None && b.theirs == Theirs::Unmapped) a.theirs = Theirs::None;
            a.view = View::Here;
            a.recordsView = es;
            x = all(b, 12, true);
            break;
        }
        case Entry::Unmap:
            if (b.id == Id::None) {
                x = all(b, 15, false);  // "no copy to unmap"
                break;
            }
            if (b.view == View::Here) {
                // The view stays attached when it is kept, or when another host maps it too.
                const bool detach = es ? !b.config.keepView && !b.otherMapsCopy : true;
                a.view = detach || !es ? View::None : View::Kept;
            }
            x = all(b, 14, true);
            break;
        case Entry::Revert: {
            const int s = mappingCheck(b);
            if (s == 0 || s == 12) {
                x = all(b, s, false);  // not found; visible on this host
                break;
            }
            bool restores;
            if (es)  // the array restores only a PiT without a view
                restores = b.id == Id::Copy && b.copy && b.view == View::None && b.theirs == Theirs::None;
            else  // the LSI clone engine's copies are never rolled back; nor is a copy not taken
                restores = b.config.engine == Engine::Snapshot && b.id != Id::None && b.copy && !snapIncomplete(b);
            x = all(b, restores ? 22 : 23, restores);
            break;
        }
        case Entry::Reconcile:
            if (b.id == Id::None) {
                x = all(b, 0, false);  // the identifier cannot be read: the status stays
                x.statuses = b.statuses;
                break;
            }
            if (es ? (b.id == Id::Prepared || b.copy) : b.target) {
                x = all(b, 0, true);  // still there: the status stays
                x.statuses = b.statuses;
                // A prepared group's first device records the consistency group in the PiT's place: it is
                // looked for by that path, and gone once the group is.
                if (groupMode(b) && b.id == Id::Prepared && !b.group) x.statuses[0] = 24;
                break;
            }
            if (groupMode(b) && b.pits == 0) a.group = false;
            x = all(b, 24, true);
            break;
        case Entry::Delete:
            x = all(b, 20, true);
            if (b.id == Id::None) break;
            if (es) {
                if (b.id == Id::Prepared || !b.copy) {
                    // Nothing made, or gone: the emptied consistency group goes.
                    if (groupMode(b) && b.pits == 0) a.group = false;
                    break;
                }
                // Another host's mapping, or a view the copy does not record where it records one (gone or
                // not), blocks it; a group PiT is not deleted while a member view is mapped to any host, this
                // one too. A copy that records no view may take the one view found for its own.
                const bool blocked = b.otherMapsCopy || b.theirs == Theirs::Mapped ||
                                     (b.theirs == Theirs::Unmapped && b.recordsView) ||
                                     (groupMode(b) && b.view == View::Here);
                if (blocked) {
                    x = all(b, 21, false);
                    break;
                }
                a.view = View::None;
                a.theirs = Theirs::None;
                if (b.pits > 1) break;  // not the oldest of its container: deleted virtually, it stays
                a.copy = false;
                a.pits = b.pits - 1;
                if (groupMode(b) && a.pits == 0) a.group = false;
                break;
            }
            if (b.config.engine == Engine::Clone) {
                if (!b.target) break;
                if (b.view == View::Here || b.otherMapsCopy) {
                    x = all(b, 21, false);  // a mapped volume is not deleted
                    break;
                }
                forgetCopy(a);
                a.target = false;
                break;
            }
            // The snapshot engine detaches its target from the source (one detached already has nothing to
            // detach) and returns the volume the detach leaves to its pool; a mapped copy is neither detached
            // nor removed (21).
            if (!b.target) break;
            if (b.view == View::Here || b.otherMapsCopy) {
                x = all(b, 21, false);
                break;
            }
            forgetCopy(a);
            a.target = false;
            a.detached = false;
            break;
        case Entry::Unprepare:
            // The identifier is cleared: the copy stays on the array, recorded by the host database alone.
            forgetCopy(a);
            a.id = Id::None;
            x = all(b, 3, true);
            break;
    }
    a.statuses = x.statuses;
    // The batch result counts the devices done (the mapping check and mapping: visible on the host;
    // reconciliation: the failed ones), 0 all, 1 none, 2 some.
    int counted = 0;
    for (std::size_t k = 0; k < x.statuses.size(); ++k) {
        const bool visible = x.statuses[k] == 12;
        counted += entry == Entry::IsMapped || entry == Entry::Map ? visible
                   : entry == Entry::Reconcile                     ? !x.success[k]
                                                                   : x.success[k];
    }
    if (entry == Entry::Reconcile) counted = b.devices - counted;
    x.result = entry == Entry::Unprepare || counted == b.devices ? 0 : counted == 0 ? 1 : 2;
    return x;
}

bool actionApplies(const Model& m, Act act) {
    const bool es = eseries(m.config);
    const bool copy = m.id == Id::Copy && m.copy;
    switch (act) {
        case Act::MapsCopysView: return !m.otherMapsCopy && m.id != Id::None && (es ? m.view != View::None : m.target);
        case Act::UnmapsCopysView: return m.otherMapsCopy;
        case Act::AttachesOwnView:
        case Act::LeavesOwnView: return es && copy && m.theirs == Theirs::None;
        case Act::RemovesOwnViews: return m.theirs != Theirs::None;
        case Act::RenamesCopysView: return es && m.view != View::None;
        case Act::RemovesCopysView: return es && m.view == View::Kept && !m.otherMapsCopy;
        case Act::DeletesCopysPiT: return es && copy && m.view == View::None && m.theirs == Theirs::None;
    }
    return false;
}

void applyAction(Model& m, Act act) {
    switch (act) {
        case Act::MapsCopysView: m.otherMapsCopy = true; break;
        case Act::UnmapsCopysView: m.otherMapsCopy = false; break;
        case Act::AttachesOwnView: m.theirs = Theirs::Mapped; break;
        case Act::LeavesOwnView: m.theirs = Theirs::Unmapped; break;
        case Act::RemovesOwnViews: m.theirs = Theirs::None; break;
        case Act::RenamesCopysView: break;
        case Act::RemovesCopysView: m.view = View::None; break;
        case Act::DeletesCopysPiT:
            m.copy = false;
            --m.pits;
            break;
    }
}

std::string compare(const Model& m, const CopySeen& s) {
    std::ostringstream o;
    if (m.id == Id::None) return std::string();
    if (eseries(m.config)) {
        const bool copy = m.id == Id::Copy && m.copy;
        if (s.pit != copy) o << "its PiT " << (copy ? "is not" : "is") << " on the array; ";
        if (copy) {
            if (s.pits != m.pits) o << s.pits << " PiTs in its container, not " << m.pits << "; ";
            const int views = (m.view != View::None ? 1 : 0) + (m.theirs != Theirs::None ? 1 : 0);
            if (s.views != views) o << s.views << " views of its PiT, not " << views << "; ";
            if (s.viewExists != (m.view != View::None)) o << "its view " << (s.viewExists ? "is" : "is not") << " there; ";
        }
        if (groupMode(m) && s.group != m.group)
            o << "its consistency group " << (s.group ? "is" : "is not") << " on the array; ";
    } else if (s.pit != m.target) {
        o << "its target volume " << (s.pit ? "is" : "is not") << " on the array; ";
    }
    if (s.mappedHere != (m.view == View::Here)) o << "it " << (s.mappedHere ? "is" : "is not") << " mapped to this host; ";
    return o.str();
}

std::string describe(const Model& m) {
    static const char* const ids[] = {"no identifier", "prepared", "copy"};
    static const char* const views[] = {"no view", "mapped here", "view kept"};
    static const char* const theirs[] = {"", ", another host's view mapped", ", another host's view unmapped"};
    std::ostringstream o;
    o << "statuses";
    for (int st : m.statuses) o << " " << st;
    o << ", " << ids[static_cast<int>(m.id)] << (m.copy ? " on the array" : "")
      << (m.detached ? ", detached" : "") << (m.target ? ", target there" : "") << ", "
      << views[static_cast<int>(m.view)] << (m.recordsView ? " recorded" : "") << ", " << m.pits << " PiTs" << (m.group ? ", group there" : "")
      << (m.otherMapsCopy ? ", another host maps it" : "") << theirs[static_cast<int>(m.theirs)];
    return o.str();
}

}  // namespace lifecycle
