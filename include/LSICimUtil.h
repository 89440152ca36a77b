// The E-Series query class (LSICimUtil): the queries of the E-Series engine that are not generic
// SMI-S queries (PiT existence, controller paths, ...). No fields of its own; the LSICimUtil held by an
// LSISnapshot never gets a host logger, so its traces go to the platform debug log.
#pragma once

#include "cim/Pegasus.h"
#include "include/KxCimConnection.h"
#include "include/KxCimUtil.h"

#include <string>

class LSICimUtil : public KxCimUtil {
public:
    LSICimUtil() = default;
    LSICimUtil(const LSICimUtil&) = default;
    LSICimUtil& operator=(const LSICimUtil&) = default;

    // E-Series queries
};
