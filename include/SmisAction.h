// The SMI-S actions on volumes, masking and replication (SmisAction). The actions are added with
// the provisioning and replication work; this declares the process-wide action lock.
#pragma once

#include "include/KxCriticalSection.h"

class SmisAction {
public:
    // Held, for LSI-family providers only, around the method invocation (and the reading of its
    // return value) of volume creation, replica creation and replica attachment; never together with
    // another lock.
    static KxCriticalSection m_Lock;
};
