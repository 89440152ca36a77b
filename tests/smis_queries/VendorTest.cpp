// Vendor identification: markers in texts and paths, the prefix and namespace tables, and the vendor
// of each dialect's system names as a provider reports them.
#include "QueryTestSupport.h"

#include "include/KXProviderVendor.h"

#include <map>

using namespace Pegasus;

namespace {

// A marker counts wherever it stands in the text, the first one in the fixed test order wins, and
// case and the trailing underscore matter: "lsissi_StorageSystem" and a bare "HPEVA" both give 14.
// In "root/x:NETAPP_StorageSystem.Name=\"SE_1\"" both NETAPP_ and SE_ occur, and SE_ is tried
// earlier, hence 7.
TEST(Vendor, TextFormFindsTheFirstMarkerInOrder) {
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"HPEVA_ViewProtocolController", 1},
        {"HPXP_StorageSystem", 2},
        {"LSISSI_StorageSystem", 8},
        {"DCIM_StorageSystem", 9},
        {"IBMTSSVC_Cluster", 10},
        {"3PAR_Anything", 11},
        {"TPD_StorageSynchronized", 11},
        {"FUJITSU_StorageComputerSystem", 12},
        {"Symm_StorageSystem", 7},
        {"SE_Anything", 7},
        {"NETAPP_StorageSystem", 13},
        {"lsissi_StorageSystem", 14},
        {"", 14},
        {"CIM_StorageVolume", 14},
        {"HPEVA", 14},
        {"x LSISSI_a HPXP_b", 2},  // order of the markers, not of the text
        {"root/x:NETAPP_StorageSystem.Name=\"SE_1\"", 7},
        {"LSISSI_SE_Thing", 8},
        {"CIM_X.Name=\"DCIM_\"", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(KXProviderVendor::GetVendorId(std::string(c.text)), c.expected);
        // A CIM string or a C text takes the text form too (never the path form, which would parse it).
        EXPECT_EQ(KXProviderVendor::GetVendorId(String(c.text)), c.expected);
        EXPECT_EQ(KXProviderVendor::GetVendorId(c.text), c.expected);
    }
}

// The path holds SE_ in its namespace and in its key value but NETAPP_ in its class name, so the
// two forms must disagree about it.
TEST(Vendor, PathFormLooksAtTheClassNameOnly) {
    const CIMObjectPath netapp("//host/root/SE_ns:NETAPP_StorageSystem.Name=\"SE_1\"");
    EXPECT_EQ(KXProviderVendor::GetVendorId(netapp), VENDOR_NETAPP);
    EXPECT_EQ(KXProviderVendor::GetVendorId(netapp.toString().str()), VENDOR_EMC);
    // A default path has no class name at all, and must give the unknown vendor rather than fail.
    EXPECT_EQ(KXProviderVendor::GetVendorId(CIMObjectPath()), VENDOR_UNKNOWN);
    EXPECT_EQ(KXProviderVendor::GetVendorPrefix(netapp), "NETAPP");
    EXPECT_EQ(KXProviderVendor::GetVendorNameSpace(netapp), "root/netapp/santricity");
    // Here the marker sits only in the key value, so the path form finds no vendor and the prefix
    // is empty.
    EXPECT_EQ(KXProviderVendor::GetVendorPrefix(CIMObjectPath("CIM_ComputerSystem.Name=\"LSISSI_\"")), "");
}

// Ids without a vendor, negative ones included, must give empty strings from both lookups.
TEST(Vendor, PrefixAndNamespaceTables) {
    const struct {
        int id;
        const char* prefix;
        const char* nameSpace;
    } cases[] = {
        {1, "HPEVA", "root/eva"},
        {2, "HPXP", "root/xp"},
        {7, "EMC", "root/emc"},
        {8, "LSISSI", "root/LsiArray13"},
        {9, "DCIM", "root/DCIM/MDStorageArray13"},
        {10, "IBMTSSVC", "root/ibm"},
        {11, "3PAR", "root/tpd"},
        {12, "FUJITSU", "root/eternus"},
        {13, "NETAPP", "root/netapp/santricity"},
        {0, "", ""},
        {3, "", ""},
        {6, "", ""},
        {14, "", ""},
        {-1, "", ""},
    };
    for (const auto& c : cases) {
        // The cast selects the overloads that take an id, since the table keeps plain numbers to
        // pin the numeric values too.
        auto id = static_cast<KX_PROVIDER_VENDOR>(c.id);
        EXPECT_EQ(KXProviderVendor::GetVendorPrefix(id), c.prefix) << c.id;
        EXPECT_EQ(KXProviderVendor::GetVendorNameSpace(id), c.nameSpace) << c.id;
    }
}

class VendorOverProvider : public querytest::QueryTest {};

TEST_F(VendorOverProvider, SystemNamesOfEachDialect) {
    Start(kxsim::query::LoadVendorFixture);
    // One entry for each class: the fixture is expected to report eleven systems, no two of the
    // same class.
    const std::map<std::string, int> expected = {
        {"HPEVA_StorageSystem", 1}, {"HPXP_StorageSystem", 2},  {"LSISSI_StorageSystem", 8},
        {"DCIM_StorageSystem", 9},  {"IBMTSSVC_Cluster", 10},   {"TPD_StorageSystem", 11},
        {"FUJITSU_StorageComputerSystem", 12}, {"Symm_StorageSystem", 7}, {"SE_StorageSystem", 7},
        {"NETAPP_StorageSystem", 13}, {"CIM_ComputerSystem", 14},
    };
    Array<CIMObjectPath> names = conn.GetInstanceNames("CIM_ComputerSystem");
    // A missing or additional system ends the test here, before single names are compared.
    ASSERT_EQ(names.size(), expected.size());
    for (Uint32 i = 0; i < names.size(); ++i) {
        const std::string cls = names[i].getClassName().getString().str();
        // This has to be an assertion that stops the test, because at() below throws for a class
        // that is not in the map.
        ASSERT_EQ(expected.count(cls), 1u) << cls;
        EXPECT_EQ(KXProviderVendor::GetVendorId(names[i]), expected.at(cls)) << cls;
        // The key of the NETAPP system holds "SE_": only the text form of its path sees it.
        const int textForm = cls == "NETAPP_StorageSystem" ? 7 : expected.at(cls);
        EXPECT_EQ(KXProviderVendor::GetVendorId(names[i].toString().str()), textForm) << cls;
    }
}

}  // namespace
