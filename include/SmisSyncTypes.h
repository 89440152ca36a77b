// Argument records of the synchronized-set operations of SmisAction (a synchronized set is what the
// traces call a consistency group; a synchronisation is an FC mapping). Owned by the caller.
#pragma once

#include <cstdint>
#include <string>

struct CreateSynchronizedSet_PARAMS {
    std::string SystemName;      // required: the storage system
    std::string SetName;         // required: the new set's ElementName
    std::string SetPath;         // output: the new set's object-path text (written on success only)
    std::uint16_t CopyType = 0;  // the set's copy type, sent unchanged
};

struct ModifySynchronizedSet_PARAMS {
    std::string SystemName;       // required
    std::string SetName;          // required: the set's ElementName
    std::string SetPath;          // optional: the set's object-path text (empty: found by SetName)
    std::string FcMappingPath;    // object-path text of the synchronisation to add or remove
    std::uint16_t Operation = 0;  // 0 add, 1 remove; other values are sent without a synchronisation
};

struct DeleteSynchronizedSet_PARAMS {
    std::string SystemName;  // required
    std::string SetName;     // required
    std::string SetPath;     // optional, as for modification
};
