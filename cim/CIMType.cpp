/*
 * Translates type codes and status codes to names, and type names back to codes. Both tables are
 * indexed by the numeric code, so an entry's position is its meaning, and the range checks take
 * their limits from the table sizes.
 */
#include "cim/CIMStatusCode.h"
#include "cim/CIMType.h"

#include <cstring>

namespace kxcim {

namespace {
// The order must follow enum CIMType: "uint32" is entry 5 because CIMTYPE_UINT32 is 5.
const char* const kTypeNames[] = {"boolean", "uint8",  "sint8",  "uint16",   "sint16",    "uint32",
                                  "sint32",  "uint64", "sint64", "real32",   "real64",    "char16",
                                  "string",  "datetime", "reference", "object", "instance"};
const int kTypeCount = int(sizeof(kTypeNames) / sizeof(kTypeNames[0]));

// The two "empty" entries hold places 18 and 19 and keep CIM_ERR_NAMESPACE_NOT_EMPTY at 20;
// without them the later names would shift.
const char* const kStatusNames[] = {
    "CIM_ERR_SUCCESS",
    "CIM_ERR_FAILED",
    "CIM_ERR_ACCESS_DENIED",
    "CIM_ERR_INVALID_NAMESPACE",
    "CIM_ERR_INVALID_PARAMETER",
    "CIM_ERR_INVALID_CLASS",
    "CIM_ERR_NOT_FOUND",
    "CIM_ERR_NOT_SUPPORTED",
    "CIM_ERR_CLASS_HAS_CHILDREN",
    "CIM_ERR_CLASS_HAS_INSTANCES",
    "CIM_ERR_INVALID_SUPERCLASS",
    "CIM_ERR_ALREADY_EXISTS",
    "CIM_ERR_NO_SUCH_PROPERTY",
    "CIM_ERR_TYPE_MISMATCH",
    "CIM_ERR_QUERY_LANGUAGE_NOT_SUPPORTED",
    "CIM_ERR_INVALID_QUERY",
    "CIM_ERR_METHOD_NOT_AVAILABLE",
    "CIM_ERR_METHOD_NOT_FOUND",
    "empty",
    "empty",
    "CIM_ERR_NAMESPACE_NOT_EMPTY",
    "CIM_ERR_INVALID_ENUMERATION_CONTEXT",
    "CIM_ERR_INVALID_OPERATION_TIMEOUT",
    "CIM_ERR_PULL_HAS_BEEN_ABANDONED",
    "CIM_ERR_PULL_CANNOT_BE_ABANDONED",
    "CIM_ERR_FILTERED_ENUMERATION_NOT_SUPPORTED",
    "CIM_ERR_CONTINUATION_ON_ERROR_NOT_SUPPORTED",
    "CIM_ERR_SERVER_LIMITS_EXCEEDED",
    "CIM_ERR_SERVER_IS_SHUTTING_DOWN",
};
const int kStatusCount = int(sizeof(kStatusNames) / sizeof(kStatusNames[0]));
} // namespace

const char* cimTypeToString(CIMType type) {
    int t = int(type);
    return (t >= 0 && t < kTypeCount) ? kTypeNames[t] : "unknown";
}

// The index of the matching entry is the type code. The output is written only on a match, so on
// false the caller's variable keeps its old content.
bool cimTypeFromString(const char* name, CIMType& type) {
    if (!name) return false;
    for (int i = 0; i < kTypeCount; ++i) {
        if (std::strcmp(name, kTypeNames[i]) == 0) {
            type = CIMType(i);
            return true;
        }
    }
    return false;
}

const char* cimStatusCodeToString(CIMStatusCode code) {
    int c = int(code);
    return (c >= 0 && c < kStatusCount) ? kStatusNames[c] : "Unrecognized CIM status code";
}

} // namespace kxcim
