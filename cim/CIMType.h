// CIM data types.
#ifndef KXCIM_CIMTYPE_H
#define KXCIM_CIMTYPE_H

namespace kxcim {

// The numeric value is the type's code.
enum CIMType {
    CIMTYPE_BOOLEAN = 0,
    CIMTYPE_UINT8,
    CIMTYPE_SINT8,
    CIMTYPE_UINT16,
    CIMTYPE_SINT16,
    CIMTYPE_UINT32,
    CIMTYPE_SINT32,
    CIMTYPE_UINT64,
    CIMTYPE_SINT64,
    CIMTYPE_REAL32,
    CIMTYPE_REAL64,
    CIMTYPE_CHAR16,
    CIMTYPE_STRING,
    CIMTYPE_DATETIME,
    CIMTYPE_REFERENCE,
    CIMTYPE_OBJECT,
    CIMTYPE_INSTANCE
};

// "boolean", "uint8", ... "instance"; "unknown" outside 0..16.
const char* cimTypeToString(CIMType type);

// The inverse of cimTypeToString (exact lower-case names); false when unknown.
bool cimTypeFromString(const char* name, CIMType& type);

} // namespace kxcim

#endif
