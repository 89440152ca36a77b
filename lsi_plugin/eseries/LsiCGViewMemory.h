// What one batch call has learnt about the member views of consistency-group PiT views, so that the
// devices of a large group do not ask the provider again what an earlier device of the same call
// already asked: the member views of a group view with the source volume of each, and the member
// views the masking check found mapped to no host.
//
// An entry point owns one for the length of its call and hands it to each device's step; nothing
// carries over to the next call. Only "mapped to no host" is remembered, never "mapped": a view this
// call maps or hides is forgotten (MaskingChanged), so it is asked again. Used from the calling
// thread only (map and unmap work on their devices one after another), so it holds no lock.
#pragma once

#include "cim/Pegasus.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

class LsiCGViewMemory {
public:
    struct Member {
        Pegasus::CIMObjectPath path;
        std::string id;        // the member view's DeviceID key
        std::string sourceId;  // DeviceID of its source volume; "" until one was found
    };

    // The member views of the group view (object-path text) as listed earlier in this call, in the
    // provider's order; nullptr when not listed yet.
    std::vector<Member>* Members(const std::string& system, const std::string& viewPath) {
        auto it = m_Members.find(Key(system, viewPath));
        return it == m_Members.end() ? nullptr : &it->second;
    }
    std::vector<Member>& KeepMembers(const std::string& system, const std::string& viewPath,
                                     std::vector<Member> members) {
        return m_Members[Key(system, viewPath)] = std::move(members);
    }

    // True when the masking check answered, in this call, that the member view is mapped to no host.
    bool KnownUnmapped(const std::string& system, const std::string& memberPath) const {
        return m_Unmapped.count(Key(system, memberPath)) != 0;
    }
    void KeepUnmapped(const std::string& system, const std::string& memberPath, const std::string& memberId) {
        m_Unmapped[Key(system, memberPath)] = memberId;
    }

    // This call mapped or hid the view named by its id or its path text: what was known of its
    // mapping no longer holds.
    void MaskingChanged(const std::string& system, const std::string& viewId, const std::string& viewPath) {
        for (auto it = m_Unmapped.begin(); it != m_Unmapped.end();) {
            const bool same = it->first.first == system && ((!viewId.empty() && it->second == viewId) ||
                                                            (!viewPath.empty() && it->first.second == viewPath));
            it = same ? m_Unmapped.erase(it) : std::next(it);
        }
    }

private:
    using Key = std::pair<std::string, std::string>;  // array system name, object-path text
    std::map<Key, std::vector<Member>> m_Members;
    std::map<Key, std::string> m_Unmapped;  // member view -> its DeviceID key
};
