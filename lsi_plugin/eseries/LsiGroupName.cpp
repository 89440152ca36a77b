/*
 * Composes consistency group names from a job part fixed at construction and a leading count, and
 * reads both back from names found on the array.
 */
#include "lsi_plugin/eseries/LsiGroupName.h"

#include <cstdint>
#include <cstdio>

namespace lsi_eseries {

namespace {

std::string UpperHex(unsigned long long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llX", v);
    return buf;
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The casts set the width of negatives: -1 for both values gives "FFFFFFFFFFFFFFFF_FFFFFFFF".
JobGroupName::JobGroupName(int value18, int value1)
    : m_JobPart(UpperHex(static_cast<unsigned long long>(static_cast<std::int64_t>(value18))) + "_" +
                UpperHex(static_cast<unsigned>(value1))) {}

std::string JobGroupName::Make(int groupCount) const {
    // Counts 0 to 8 give the single digit 1 to 9 that IsOurs accepts.
    return UpperHex(static_cast<unsigned>(groupCount + 1)) + m_JobPart;
}

bool JobGroupName::IsOurs(const std::string& name) const {
    // The size test comes first, so name[0] exists when it is read.
    return name.size() == m_JobPart.size() + 1 && IsDecimalDigit(name[0]) && name[0] != '0' &&
           name.compare(1, std::string::npos, m_JobPart) == 0;
}

int GroupNameCount(const std::string& name) {
    if (name.empty()) return 0;
    return IsDecimalDigit(name[0]) ? name[0] - '0' : -1;
}

std::string GroupLeftText(const std::string& name, const std::string& path) {
    return "Consistency Group [" + name + "] could not be removed and is left on the array: [" +
           (path.empty() ? name : path) + "]";
}

}  // namespace lsi_eseries
