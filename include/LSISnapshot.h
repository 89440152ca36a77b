// The E-Series snapshot object (LSISnapshot): the generic snapshot object plus the E-Series state of
// one device's step (PiT operation, PiT name and path, consistency-group mode and name) and the
// E-Series query object. Every LSISnapshot translates its errors with LsiSmisKxErrorMap.
#pragma once

#include "include/KxSnapshot.h"
#include "include/LSICimUtil.h"

#include <string>

// The E-Series error table (sixteen rows, the last the end row).
extern const KX_SMIS_SNAP::KX_SMIS_ERROR_MAP LsiSmisKxErrorMap[16];

// PiT operations of a step (LSISnapshot::m_PiTOperation).
constexpr int PIT_OP_CREATE = 7;
constexpr int PIT_OP_UNMAP = 14;
constexpr int PIT_OP_DELETE = 98;
constexpr int PIT_OP_REVERT = 32768;
constexpr int PIT_OP_UNSET = 99;

class LSISnapshot : public KX_SMIS_SNAP::Snapshot {
public:
    LSISnapshot();
    LSISnapshot(const LSISnapshot&) = default;
    LSISnapshot& operator=(const LSISnapshot&) = default;
    ~LSISnapshot() = default;

    // Installs the error table (not copied; it must outlive the object).
    void SetLSIErrorTable(const KX_SMIS_SNAP::KX_SMIS_ERROR_MAP* table) { m_pErrorMap = table; }

    // Engine capability bits: 1 snapshot, 2 clone.
    int GetCapability() const { return m_Capability; }
    void SetCapability(int capability) { m_Capability = capability; }

    // E-Series operations (PiT groups, PiTs, views, deletion, consistency groups, namespace,
    // shared secret, controller paths)

    // (end of E-Series operations)

    int m_Capability;
    LSICimUtil m_LSICimUtil;
    int m_PiTOperation;
    std::string m_PiTName;
    std::string m_PiTPath;
    bool m_ConsistencyMode;
    bool m_ConsistencyGroupCreated;
    std::string m_ConsistencyGroupName;
};
