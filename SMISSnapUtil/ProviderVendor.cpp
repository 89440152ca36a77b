// Vendor identification by class-name markers, and the vendor tables.
#include "include/KXProviderVendor.h"

namespace {

// One shape serves three tables: the text is a vendor prefix in vInfo, a namespace in nInfo and a
// class-name marker in kMarkers.
struct VendorRow {
    int id;
    const char* text;
};

// Same ids in the same order: one row index serves both tables.
const VendorRow vInfo[] = {
    {VENDOR_HPEVA, "HPEVA"},   {VENDOR_HPXP, "HPXP"},       {VENDOR_LSISSI, "LSISSI"},
    {VENDOR_DCIM, "DCIM"},     {VENDOR_IBMTSSVC, "IBMTSSVC"}, {VENDOR_3PAR, "3PAR"},
    {VENDOR_FUJITSU, "FUJITSU"}, {VENDOR_EMC, "EMC"},       {VENDOR_NETAPP, "NETAPP"},
};
// A new vendor needs its row at the same position here and in vInfo. RowOf searches vInfo alone:
// VENDOR_EMC is found at index 7, and that 7 then picks "root/emc" here.
const VendorRow nInfo[] = {
    {VENDOR_HPEVA, "root/eva"},
    {VENDOR_HPXP, "root/xp"},
    {VENDOR_LSISSI, "root/LsiArray13"},
    {VENDOR_DCIM, "root/DCIM/MDStorageArray13"},
    {VENDOR_IBMTSSVC, "root/ibm"},
    {VENDOR_3PAR, "root/tpd"},
    {VENDOR_FUJITSU, "root/eternus"},
    {VENDOR_EMC, "root/emc"},
    {VENDOR_NETAPP, "root/netapp/santricity"},
};
// Counted from vInfo only, so a shorter nInfo would be read past its end.
const int kRows = sizeof(vInfo) / sizeof(vInfo[0]);

// Markers in the order they are tested; the first one found decides.
const VendorRow kMarkers[] = {
    {VENDOR_HPEVA, "HPEVA_"},   {VENDOR_HPXP, "HPXP_"},   {VENDOR_LSISSI, "LSISSI_"}, {VENDOR_DCIM, "DCIM_"},
    {VENDOR_IBMTSSVC, "IBMTSSVC_"}, {VENDOR_3PAR, "3PAR_"}, {VENDOR_3PAR, "TPD_"},   {VENDOR_FUJITSU, "FUJITSU_"},
    {VENDOR_EMC, "Symm_"},      {VENDOR_EMC, "SE_"},      {VENDOR_NETAPP, "NETAPP_"},
};

// The row index of the id in vInfo, or -1.
int RowOf(KX_PROVIDER_VENDOR vendor) {
    for (int i = 0; i < kRows; ++i) {
        if (vInfo[i].id == static_cast<int>(vendor)) return i;
    }
    // VENDOR_UNKNOWN has no row and ends here, so callers test for a negative row before they
    // index a table.
    return -1;
}

}  // namespace

// The marker may stand anywhere in the text, and case counts. Table order decides, not position in
// the text: "TPD_StorageSystem" fails the first six markers and matches the seventh, giving
// VENDOR_3PAR.
KX_PROVIDER_VENDOR KXProviderVendor::GetVendorId(std::string text) {
    for (const VendorRow& marker : kMarkers) {
        if (text.find(marker.text) != std::string::npos) return static_cast<KX_PROVIDER_VENDOR>(marker.id);
    }
    return VENDOR_UNKNOWN;
}

KX_PROVIDER_VENDOR KXProviderVendor::GetVendorId(const Pegasus::String& text) { return GetVendorId(text.str()); }

KX_PROVIDER_VENDOR KXProviderVendor::GetVendorId(const char* text) {
    // Building a std::string from a null pointer is undefined, so null becomes empty text, which
    // holds no marker and yields VENDOR_UNKNOWN.
    return GetVendorId(std::string(text != nullptr ? text : ""));
}

KX_PROVIDER_VENDOR KXProviderVendor::GetVendorId(Pegasus::CIMObjectPath path) {
    // Only the class name is searched, so a marker inside a key value of the path cannot decide
    // the vendor.
    return GetVendorId(path.getClassName().getString().str());
}

std::string KXProviderVendor::GetVendorPrefix(KX_PROVIDER_VENDOR vendor) {
    int row = RowOf(vendor);
    return row < 0 ? std::string() : std::string(vInfo[row].text);
}

std::string KXProviderVendor::GetVendorPrefix(Pegasus::CIMObjectPath path) { return GetVendorPrefix(GetVendorId(path)); }

std::string KXProviderVendor::GetVendorNameSpace(KX_PROVIDER_VENDOR vendor) {
    int row = RowOf(vendor);
    // The row was found in vInfo, and the shared order makes it valid here. An unknown vendor
    // gives empty text.
    return row < 0 ? std::string() : std::string(nInfo[row].text);
}

std::string KXProviderVendor::GetVendorNameSpace(Pegasus::CIMObjectPath path) {
    return GetVendorNameSpace(GetVendorId(path));
}
