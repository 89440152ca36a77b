// Copy-type support check: the argument and system checks, the translation of each capabilities
// instance's SupportedSynchronizationType, and the values that end the walk.
#include "ReplicaTestSupport.h"

namespace reptest {
namespace {

const char* const kTag = "SMIS::IsCopyTypeSupported";

class CopyTypeTest : public ReplicaTest {};

// Walks a table of capabilities. Going by the rows, copy type 4 is met by a value of 6 or 7, 5 by
// 8 and 6 by 9. For "5" with {6, 7} the result is therefore 1, while {11, 8} gives 0 because 11 is
// passed over.
TEST_F(CopyTypeTest, OutcomesByCapabilities) {
    using kxcim::CIMValue;
    struct Case {
        const char* what;
        std::string system;  // "" : the array's
        std::string copyType;
        std::vector<unsigned> syncTypes;  // capabilities of the array
        std::vector<CIMValue> extra;      // further instances after those, in order
        int result;
    };
    // Null but still typed uint16, so its row exercises a missing value and not a wrong type,
    // which ends the walk instead.
    const CIMValue nullValue(kxcim::CIMTYPE_UINT16, false);
    const Case cases[] = {
        {"unknown system", "NOSUCHSYSTEM", "4", {6, 8}, {}, SMIS_ERR_NOT_IN_REPOSITORY},
        {"no capabilities", "", "4", {}, {}, 1},
        {"snapshot: second instance carries 7", "", "4", {2, 7}, {}, 0},
        {"clone needs 8", "", "5", {6, 7}, {}, 1},
        {"11 matches nothing, the walk goes on", "", "5", {11, 8}, {}, 0},
        {"null value matches nothing, the walk goes on", "", "5", {}, {nullValue, CIMValue(kxcim::Uint16(8))}, 0},
        {"copy type without digits is 0", "", "abc", {1}, {}, 0},
        {"9 is the last value translated", "", "6", {10, 9}, {}, 0},
        {"value of another type ends the walk",
         "",
         "5",
         {},
         {CIMValue(kxcim::Uint32(8)), CIMValue(kxcim::Uint16(8))},
         1},
        {"array value ends the walk", "", "4", {}, {CIMValue(kxcim::Array<kxcim::Uint16>(1, 6))}, 1},
    };
    for (const Case& c : cases) {
        StartReplicaEseries({}, c.syncTypes);
        // The extra instances go in after the syncTypes ones, and their order matters: in the
        // wrong-type row a Uint32 8 stands before a Uint16 8 that would match, so a result of 1
        // proves that the second was not used.
        WithRepo([&](kxsim::Repository& r) {
            int n = 0;
            for (const CIMValue& v : c.extra) {
                kxcim::CIMInstance caps(kxcim::CIMName("NETAPP_StorageReplicationCapabilities"));
                caps.addProperty(
                    kxcim::CIMProperty("InstanceID", CIMValue(kxcim::String("extra:" + std::to_string(++n)))));
                caps.addProperty(kxcim::CIMProperty("SupportedSynchronizationType", v));
                r.addInstance(ns, caps);
            }
        });
        ClearRecord();
        const std::string system = c.system.empty() ? systemName : c.system;
        Args args{system, c.copyType};
        EXPECT_EQ(c.result, action.IsCopyTypeSupported(conn, args)) << c.what;
        // std::stoi throws on text without digits, so the number expected in the log line for
        // "abc" is given by hand.
        const int number = c.copyType == "abc" ? 0 : std::stoi(c.copyType);
        if (c.result == 0) {
            EXPECT_TRUE(
                HasLine(kTag, "Copy type <" + std::to_string(number) + "> is supported by the system <" + system + ">"))
                << c.what;
        } else if (c.result == SMIS_ERR_NOT_IN_REPOSITORY) {
            EXPECT_TRUE(HasLine(kTag, "SystemName <NOSUCHSYSTEM> not found")) << c.what;
        } else if (c.extra.empty()) {
            // Result 1 has two causes. Rows built from syncTypes alone run to the end and log "not
            // supported"; the rows with extras that reach this point were cut short by an
            // exception, which leaves a different line.
            EXPECT_TRUE(HasLine(
                kTag, "Copy type <" + std::to_string(number) + "> is not supported by the system <" + system + ">"))
                << c.what;
        } else {
            EXPECT_TRUE(LogHas("Caught Exception")) << c.what;
        }
        // The check may read the repository but must not invoke a provider method.
        for (const auto& r : sim->requests()) EXPECT_TRUE(r.intrinsic) << c.what;
    }
}

TEST_F(CopyTypeTest, OneArgumentAsksNothing) {
    StartReplicaEseries();
    Args args{systemName};
    EXPECT_EQ(SMIS_ERR_INSUFFICIENT_PARAMS, action.IsCopyTypeSupported(conn, args));
    // The argument count is checked before the first request goes out.
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_TRUE(HasLine(kTag, "    need: SystemName CopyType"));
}

TEST_F(CopyTypeTest, CapabilitiesOfAnotherArrayCount) {
    // The array starts without capabilities of its own, so the result 0 can only come from the
    // instance added below, whose InstanceID starts with another system's id. The walk does not
    // filter by system.
    StartReplicaEseries({}, {});
    WithRepo([&](kxsim::Repository& r) {
        Inst("NETAPP_StorageReplicationCapabilities")
            .s("InstanceID", "600A0B80005AB3C0000000009999FFFF:ReplicationCaps:6")
            .u16("SupportedSynchronizationType", 6)
            .add(r, ns);
    });
    Args args{systemName, "4"};
    EXPECT_EQ(0, action.IsCopyTypeSupported(conn, args));
}

}  // namespace
}  // namespace reptest
