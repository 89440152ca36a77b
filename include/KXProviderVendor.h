// Vendor identification of an SMI-S provider by the class-name markers it reports, and each
// vendor's class-name prefix and default namespace.
#pragma once

#include "cim/Pegasus.h"

#include <string>

// Passed and returned as a plain int. 3 to 6 are never given.
enum KX_PROVIDER_VENDOR {
    VENDOR_HPEVA = 1,
    VENDOR_HPXP = 2,
    VENDOR_EMC = 7,
    VENDOR_LSISSI = 8,
    VENDOR_DCIM = 9,
    VENDOR_IBMTSSVC = 10,
    VENDOR_3PAR = 11,
    VENDOR_FUJITSU = 12,
    VENDOR_NETAPP = 13,
    VENDOR_UNKNOWN = 14,
};

class KXProviderVendor {
public:
    // The first marker found anywhere in the text (case-sensitive), in this order: "HPEVA_",
    // "HPXP_", "LSISSI_", "DCIM_", "IBMTSSVC_", "3PAR_", "TPD_", "FUJITSU_", "Symm_" or "SE_",
    // "NETAPP_"; VENDOR_UNKNOWN when none is there.
    static KX_PROVIDER_VENDOR GetVendorId(std::string text);
    // The text form for a CIM string (a path text, say): without it a String would convert to a
    // CIMObjectPath and silently take the path form, which ignores key values and throws on a text
    // that is not a path.
    static KX_PROVIDER_VENDOR GetVendorId(const Pegasus::String& text);
    static KX_PROVIDER_VENDOR GetVendorId(const char* text);  // null reads as the empty text
    // The text form applied to the path's class name alone.
    static KX_PROVIDER_VENDOR GetVendorId(Pegasus::CIMObjectPath path);

    // Class-name prefix without the trailing "_" ("3PAR", "EMC" ...); empty for an id without a row.
    static std::string GetVendorPrefix(KX_PROVIDER_VENDOR vendor);
    static std::string GetVendorPrefix(Pegasus::CIMObjectPath path);

    // Default namespace ("root/netapp/santricity" ...); empty for an id without a row.
    static std::string GetVendorNameSpace(KX_PROVIDER_VENDOR vendor);
    static std::string GetVendorNameSpace(Pegasus::CIMObjectPath path);
};
