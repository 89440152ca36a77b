// How well a name read from the provider matches the name a lookup asks for. Lookups that accept a
// name containing the wanted text take an equal name first, wherever it stands among the candidates,
// so that ARRAY1 does not pick ARRAY10 (or Pool1 pick Pool10) while the equal one exists; containment
// serves only when no candidate is equal.
#pragma once

#include <string>

namespace kxsmis_match {

enum Level { kNone = 0, kContained = 1, kEqual = 2 };

// A system name: equal also when the found text goes on with ':' right after the wanted name (the
// "cluster:0" SystemName of IBM SVC, the "system:id" InstanceID of pools). Case-sensitive; an empty
// wanted name passes every text as equal.
inline Level SystemLevel(const std::string& found, const std::string& wanted) {
    if (wanted.empty()) return kEqual;
    if (found.compare(0, wanted.size(), wanted) == 0 &&
        (found.size() == wanted.size() || found[wanted.size()] == ':'))
        return kEqual;
    return found.find(wanted) != std::string::npos ? kContained : kNone;
}

}  // namespace kxsmis_match
