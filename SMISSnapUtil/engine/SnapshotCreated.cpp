// Copies the plug-in made but cannot keep: a creating call whose outcome is not a copy the host will
// record (a failed or unfinished job, an answer that names nothing, an answer lost with the
// connection, a host that refuses the record) must not leave its object on the array unseen. The
// objects that could be the new one are listed before and after the call; what appeared is adopted
// or taken back, and what stays is named at error level and reported to the host.
#include "include/KxSnapshot.h"

#include <cstdio>
#include <string>
#include <vector>

namespace KX_SMIS_SNAP {

namespace {

// Lists the candidates; false (traced) when the provider cannot answer.
bool TryList(Snapshot& s, const char* tag, const KxCreatedObjects& objects, KxCreatedObjects::Listing& listing) {
    listing.clear();
    try {
        objects.list(listing);
        return true;
    } catch (const Pegasus::Exception& e) {
        s.DEBUG_TRACE(tag, "Could not list the %ss the creation may have made: %s", objects.what,
                      e.getMessage().c_str());
    } catch (const std::exception& e) {
        s.DEBUG_TRACE(tag, "Could not list the %ss the creation may have made: %s", objects.what, e.what());
    }
    listing.clear();
    return false;
}

}  // namespace

bool Snapshot::GuardCreation(const char* tag, const KxCreatedObjects& objects,
                             const std::function<bool(std::string& name, std::string& path)>& create,
                             const KxCreatedObjects::Listing* listedBefore) {
    KxCreatedObjects::Listing before;
    const KxCreatedObjects::Listing* prior = listedBefore;
    if (prior == nullptr && objects.list && TryList(*this, tag, objects, before)) prior = &before;
    std::string name;
    std::string path;
    try {
        if (create(name, path)) return true;
    } catch (const Pegasus::CIMException&) {
        // The provider answered, with an error: settled, and handled by the caller as before.
        (void)SettleCreation(tag, objects, prior, name, path);
        throw;
    } catch (const Pegasus::Exception& e) {
        // The provider may have acted before its answer was lost.
        DEBUG_TRACE(tag, "The creation call failed: %s", e.getMessage().c_str());
        return SettleCreation(tag, objects, prior, name, path, true);
    } catch (...) {
        (void)SettleCreation(tag, objects, prior, name, path, true);
        throw;
    }
    return SettleCreation(tag, objects, prior, name, path);
}

void Snapshot::GuardTarget(const char* tag, const std::function<int()>& create) {
    // A target the call named but that does not count as created (its job did not finish) is
    // returned to its pool, as after a failed synchronisation: nothing records it.
    KxCreatedObjects targets;
    targets.what = "target volume";
    targets.takeBack = [&](const std::string&, const std::string& path) {
        std::vector<std::string> target{m_SystemName, path};
        return DeleteVol(m_Conn, target) == 0;
    };
    const std::string prior = m_TargetDevPath;
    (void)GuardCreation(tag, targets, [&](std::string& name, std::string& path) {
        // Nothing to settle when the call succeeded or named no new target.
        if (create() == 0 || m_TargetDevPath.empty() || m_TargetDevPath == prior) return true;
        name = path = m_TargetDevPath;
        return false;
    });
}

bool Snapshot::SettleCreation(const char* tag, const KxCreatedObjects& objects,
                              const KxCreatedObjects::Listing* before, const std::string& name,
                              const std::string& path, bool answerLost) {
    KxCreatedObjects::Listing after;
    bool listed = false;
    if (objects.list) {
        listed = TryList(*this, tag, objects, after);
        if (!listed) {
            // The connection may have been lost with the answer: one reconnect, then look again.
            m_Conn.DisconnectCimom();
            if (m_Conn.ConnectCimom() == 0) listed = TryList(*this, tag, objects, after);
        }
    }

    // What the call made: the object it named (when still there) and, with both listings, every
    // object that appeared.
    KxCreatedObjects::Listing made;
    if (!name.empty() && (!listed || after.count(name) != 0)) made[name] = !path.empty() ? path : after[name];
    if (listed && before != nullptr)
        for (const auto& entry : after)
            if (before->count(entry.first) == 0) made.insert(entry);

    char text[2048];
    // Named at error level and reported to the host (traced only when there is no host).
    auto report = [&]() {
        if (m_Logger != nullptr)
            DEBUG_SET_ERROR(kCreatedNotRecordedError, text);
        else
            DEBUG_TRACE(tag, "%s", text);
    };
    if (objects.list && (!listed || before == nullptr) && name.empty()) {
        std::snprintf(text, sizeof text,
                      "%s: The creation may have made a %s that could not be looked for; check the array for it",
                      tag, objects.what);
        report();
    }
    bool adopted = false;
    for (const auto& entry : made) {
        if (answerLost && !adopted && objects.adopt && objects.adopt(entry.first, entry.second)) {
            DEBUG_TRACE(tag, "Recorded the %s [%s] that the creation made", objects.what, entry.first.c_str());
            adopted = true;
            continue;
        }
        if (!objects.takeBack) {
            DEBUG_TRACE(tag, "The %s [%s] stays, to be found again by its name", objects.what, entry.first.c_str());
            continue;
        }
        bool gone = false;
        try {
            gone = objects.takeBack(entry.first, entry.second);
        } catch (const Pegasus::Exception& e) {
            DEBUG_TRACE(tag, "Could not take back the %s [%s]: %s", objects.what, entry.first.c_str(),
                        e.getMessage().c_str());
        }
        if (gone) {
            DEBUG_TRACE(tag, "Took back the unrecorded %s [%s]", objects.what, entry.first.c_str());
            continue;
        }
        std::snprintf(text, sizeof text, "%s: %s [%s] (path [%s]) was created but could not be recorded nor taken back",
                      tag, objects.what, entry.first.c_str(), entry.second.c_str());
        report();
    }
    return adopted;
}

}  // namespace KX_SMIS_SNAP
