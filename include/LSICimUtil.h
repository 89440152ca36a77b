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

    // E-Series queries. Each works on the caller's connection, which must be connected; each traces
    // under its own tag to this object's tracer and catches every exception (traced; the failure
    // value). The boolean lookups answer false when they found what they look for.

    // The volume's CurrentManager (empty when the property is missing or unreadable) into controller;
    // volume is an object-path text or a Name (UUID, any system, ignoring case). True: the volume was
    // not found, or an exception was caught; controller untouched. systemName is not read.
    bool GetLSICurrentControllerPath(KxCimConnection& conn, std::string systemName, std::string volume,
                                     std::string& controller);
    // The preferred controller of an LSI-family source volume (object-path text) into controller.
    // True: another vendor, no preferred controller derived, or an exception. A source text that is
    // no object path raises to the caller. systemName is not read.
    bool GetLSIPreferredControllerPath(KxCimConnection& conn, std::string systemName, std::string sourcePath,
                                       std::string& controller);
    // The PiT behind a PiT view (object-path text) when its source volume's Name equals sourceName:
    // the PiT's ElementName and path text. True otherwise; outputs untouched.
    bool GetPiTElmtNameFromTarget(KxCimConnection& conn, std::string sourceName, std::string viewPath,
                                  std::string& pitName, std::string& pitPath);
    // 1 the PiT (object-path text, or a name searched in pitClass on the system) exists, 0 it does
    // not, -1 a provider error. A name matches an ElementName only as a whole (ignoring case); a
    // provider answering CIM_ERR_NOT_FOUND for a PiT path means the PiT is gone (0).
    int CheckPiTExistence(KxCimConnection& conn, std::string systemName, std::string pitText, std::string pitClass);
};
