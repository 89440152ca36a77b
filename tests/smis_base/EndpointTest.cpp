// The provider endpoint and its parameter record.
#include "include/KxCimom.h"

#include "support/ScopedRegistry.h"

#include <gtest/gtest.h>

using kxtest::ScopedRegistry;

namespace {

// The endpoint holds its port as text and the record holds it as a number, so the shared defaults
// are checked on both types separately.
TEST(Endpoint, DefaultsWithoutRegistryKeys) {
    KxCimom e;
    EXPECT_EQ(e.GetPort(), "5988");
    EXPECT_EQ(e.GetTimeoutSecs(), 300);
    EXPECT_EQ(e.GetMaxRetries(), 5);
    EXPECT_EQ(e.GetConnState(), CIM_DISCONNECTED);
    EXPECT_FALSE(e.GetUseSSL());
    EXPECT_TRUE(e.GetAddress().empty() && e.GetNameSpace().empty() && e.GetUserName().empty() &&
                e.GetPassword().empty());

    KxCimomParams p;
    EXPECT_EQ(p.port, 5988);
    EXPECT_EQ(p.timeoutSecs, 300);
    EXPECT_EQ(p.maxRetries, 5);
    EXPECT_FALSE(p.useSSL);
}

// The timeout is clamped to 300..32767 because the getter's result is compared as a short. 299
// rises to 300, 32768 stops at 32767 instead of wrapping negative, and the largest 64-bit value
// saturates too. Text that is not a number gives 300.
TEST(Endpoint, ClientTimeoutFromRegistryIsAtLeast300AndFitsSixteenBits) {
    const struct {
        const char* value;
        short expected;
    } cases[] = {{"100", 300}, {"299", 300}, {"300", 300}, {"600", 600}, {"32767", 32767},
                 {"32768", 32767}, {"70000", 32767}, {"18446744073709551615", 32767}, {"junk", 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ScopedRegistry reg;
        // The value must be in place before the objects below are built, since the record's
        // timeoutSecs is a plain field filled at construction.
        reg.set("Vellomarch", "KX_SMIS_CLIENT_TIMEOUT_IN_SEC", c.value);
        EXPECT_EQ(KxCimom().GetTimeoutSecs(), c.expected);
        EXPECT_EQ(KxCimomParams().timeoutSecs, c.expected);
    }
}

TEST(Endpoint, FaultRetryModeRaisesTheLimitUntilFilledFromARecord) {
    ScopedRegistry reg;
    reg.set("Vellomarch", "KX_PEGASUS_FAULT_RETRY", "1");
    KxCimom e;
    EXPECT_EQ(e.GetMaxRetries(), 15);
    // The registry value is still set here, yet the default record's limit of 5 replaces the
    // raised 15.
    e.SetCimom(KxCimomParams());
    EXPECT_EQ(e.GetMaxRetries(), 5);
}

TEST(Endpoint, SetCimomCopiesTheRecordButKeepsPortTextForNonPositivePortAndTheState) {
    const struct {
        int port;
        const char* expected;
    } cases[] = {{5989, "5989"}, {0, "5988"}, {-1, "5988"}, {40000, "40000"}};
    // Ports 0 and -1 leave the constructor's "5988" standing. 40000 is above the signed 16-bit
    // range, so narrowing it to a short would make it negative and wrongly keep the old text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        KxCimom e;
        // Namespace and state start at non-default values, so that overwriting the one and
        // preserving the other are both visible.
        e.SetNameSpace("root/old");
        e.SetConnState(CIM_RECONNECTING);
        KxCimomParams p;
        p.address = "array.example";
        p.port = c.port;
        p.userName = "u";
        p.password = "p";
        p.timeoutSecs = 900;
        p.maxRetries = 2;
        p.useSSL = true;
        e.SetCimom(p);
        EXPECT_EQ(e.GetPort(), c.expected);
        EXPECT_EQ(e.GetAddress(), "array.example");
        EXPECT_EQ(e.GetNameSpace(), "");  // an empty record namespace empties the endpoint's
        EXPECT_EQ(e.GetUserName(), "u");
        EXPECT_EQ(e.GetPassword(), "p");
        EXPECT_EQ(e.GetTimeoutSecs(), 900);
        EXPECT_EQ(e.GetMaxRetries(), 2);
        EXPECT_TRUE(e.GetUseSSL());
        EXPECT_EQ(e.GetConnState(), CIM_RECONNECTING);
    }
}

TEST(Endpoint, SetCimomWithPositivePortReplacesAnEarlierPort) {
    KxCimom e;
    KxCimomParams p;
    p.port = 5989;
    e.SetCimom(p);
    // The second record must keep "5989"; falling back to the default "5988" would mean a reset,
    // not a skipped port.
    p.port = 0;
    e.SetCimom(p);
    EXPECT_EQ(e.GetPort(), "5989");
}

}  // namespace
