// IBM SVC port walk with its process-wide hardware-id list, and the view lookup of volumes on it.
#include "MaskingTestSupport.h"

#include <thread>

namespace masktest {
namespace {

namespace svc = kxsim::masking::svc;
const char* const kTag = "GetIBMSVCCtlrListByHwIDs";
const char* const kCacheKey = "KX_IBMSVC_CACHE_HBA_INSTANCES";

class IbmSvcTest : public MaskingTest {
protected:
    void SetUp() override {
        KxCimUtil::ResetIBMSVCHwIdCacheForTest();
        Start(kxsim::masking::loadSvcMaskingFixture, svc::kNameSpace);
    }
    void TearDown() override {
        KxCimUtil::ResetIBMSVCHwIdCacheForTest();
        MaskingTest::TearDown();
    }
    static CIMObjectPath Sys() { return System("IBMTSSVC_Cluster", svc::kSystem); }

    Ids Walk(const std::vector<std::string>& ports) {
        CIMObjectPath sys = Sys();
        Array<String> p = Strings(ports);
        return DeviceIds(util.GetIBMSVCCtlrListByHwIDs(conn, sys, p));
    }
    size_t Fetches() const { return RequestsAbout("EnumerateInstances", "CIM_StorageHardwareID"); }

    kxtest::ScopedRegistry registry;
};

// Each port is looked for under the id property of its own kind and compared as every initiator is
// (FC names by their digits, iSCSI names ignoring case); every view of every privilege of a hardware
// id holding one of the ports counts, in port order.
TEST_F(IbmSvcTest, PortsReachTheViewsOfTheirHardwareId) {
    const std::string unknownFc = "2100001B3290FFFF";
    struct Case {
        std::vector<std::string> ports;
        Ids views;
    } cases[] = {
        {{svc::kWwn1a}, {svc::kView1}},  // not the other cluster's hardware id with the same port
        {{svc::kWwn1b, svc::kWwn1a}, {svc::kView1}},
        {{svc::kIqn2}, {svc::kView2}},
        {{svc::kIqn2, svc::kWwn1a}, {svc::kView2, svc::kView1}},  // mixed kinds: each port's own property
        {{svc::kWwn1a, svc::kIqn2}, {svc::kView1, svc::kView2}},
        {{unknownFc, svc::kIqn2}, {svc::kView2}},                 // an FC port first that the array lacks
        {{"2100001b32900001"}, {svc::kView1}},                   // other letter case
        {{"21-00-00-1B-32-90-00-01"}, {svc::kView1}},            // separators
        // The array writes it with ':' in lower case; every privilege of the hardware id counts.
        {{svc::kWwn4}, {svc::kView4, svc::kView4b}},
        {{svc::kIqn4}, {svc::kView4, svc::kView4b}},              // the array writes it in upper case
        {{svc::kIqn4, svc::kWwn4}, {svc::kView4, svc::kView4b}},  // one hardware id holding both: once
        {{"2100001B3290000"}, {}},                               // part of a port name
        {{"iqn.1994-05.com.example:svc-host"}, {}},              // part of an iSCSI name
        {{svc::kWwn3}, {}},                                      // hardware id without privilege
        {{unknownFc}, {}},
    };
    for (bool reversed : {false, true}) {
        if (reversed) sim->withRepository([](kxsim::Repository& r) { r.reverseOrder(svc::kNameSpace); });
        for (const Case& c : cases) {
            SCOPED_TRACE(c.ports[0] + (reversed ? " reversed" : ""));
            // Ports in the caller's order (the provider lists host1's hardware id before host2's); one
            // hardware id's views in the provider's order.
            if (reversed)
                EXPECT_EQ(Sorted(c.views), Sorted(Walk(c.ports)));
            else
                EXPECT_EQ(c.views, Walk(c.ports));
        }
    }
}

// The view lookup of a volume (the unmapping's discovery, the mapping check's per-port walk): a volume
// mapped through an id the array writes otherwise, or through the iSCSI name of a host whose FC port
// comes first, is found mapped here.
TEST_F(IbmSvcTest, VolumesMappedThroughIdsInAnotherFormOrOfAnotherKind) {
    struct Case {
        const char* volume;
        std::vector<std::string> ports;
        Ids views;
    } cases[] = {
        {svc::kVol4, {svc::kWwn4}, {svc::kView4}},
        {svc::kVol4, {"21:00:00:1B:32:90:00:04"}, {svc::kView4}},
        {svc::kVol4, {svc::kIqn4}, {svc::kView4}},
        {svc::kVol2, {"2100001B3290FFFF", svc::kIqn2}, {svc::kView2}},
        {svc::kVol2, {svc::kWwn1a, svc::kIqn2}, {svc::kView2}},
        {svc::kVol1, {svc::kIqn2, "2100001b32900002"}, {svc::kView1}},
        {svc::kVol1, {svc::kIqn4, svc::kIqn2}, {}},  // mapped to another host
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.volume) + " " + c.ports[0]);
        Array<String> volumes = Strings({c.volume});
        EXPECT_EQ(c.views, DeviceIds(util.GetCtlrPathList(conn, Sys(), volumes, Strings(c.ports))));
    }
}

TEST_F(IbmSvcTest, SystemNameIsCutAtItsColon) {
    Walk({svc::kWwn1a});
    EXPECT_TRUE(HasLine(kTag, "Got system name-[" + std::string(svc::kSystemId) + "] from system path-[" +
                                  Sys().toString().str() + "]"));
    EXPECT_TRUE(HasLine(kTag, "HBA port 1 - [" + std::string(svc::kWwn1a) + "]"));

    // The view lookup of volumes searches the volumes under the cut name too.
    Array<String> volumes = Strings({svc::kVol1});
    EXPECT_EQ(Ids{svc::kView1}, DeviceIds(util.GetCtlrPathList(conn, Sys(), volumes, Strings({svc::kWwn1a}))));
    Array<String> other = Strings({svc::kVol2});
    EXPECT_EQ(Ids{}, DeviceIds(util.GetCtlrPathList(conn, Sys(), other, Strings({svc::kWwn1a}))));
}

TEST_F(IbmSvcTest, NoPortsTouchesNothing) {
    registry.set("Vellomarch", kCacheKey, "0");
    Walk({svc::kWwn1a});  // fetched and emptied
    registry.set("Vellomarch", kCacheKey, "1");
    Walk({svc::kWwn1a});  // fetched and kept
    ClearRecord();
    registry.set("Vellomarch", kCacheKey, "0");
    EXPECT_EQ(Ids{}, Walk({}));
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_EQ((std::vector<std::string>{
                  "The initiator port list provided is empty. The view controllers cannot be fetched without it."}),
              Lines(kTag));
    // The kept list survived the call: the next cached walk does not fetch.
    registry.set("Vellomarch", kCacheKey, "1");
    Walk({svc::kWwn1a});
    EXPECT_EQ(0u, Fetches());
}

// Without the tunable (or with 0, or with a value whose low 32 bits are 0) every walk fetches.
TEST_F(IbmSvcTest, WithoutCachingEveryWalkFetches) {
    struct Case {
        const char* value;  // nullptr: key absent
        const char* enabledLine;
    } cases[] = {
        {nullptr, nullptr},
        {"0", "The setting-[KX_IBMSVC_CACHE_HBA_INSTANCES] to cache storage hardware instances is enabled. Value-[0]"},
        {"4294967296",
         "The setting-[KX_IBMSVC_CACHE_HBA_INSTANCES] to cache storage hardware instances is enabled. Value-[0]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "absent");
        if (c.value)
            registry.set("Vellomarch", kCacheKey, c.value);
        else
            registry.clear("Vellomarch", kCacheKey);
        ClearRecord();
        EXPECT_EQ(Ids{svc::kView1}, Walk({svc::kWwn1a}));
        EXPECT_EQ(Ids{svc::kView2}, Walk({svc::kIqn2}));
        EXPECT_EQ(2u, Fetches());
        auto lines = Lines(kTag);
        size_t enabled = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("The setting-[", 0) == 0;
        });
        EXPECT_EQ(c.enabledLine ? 2u : 0u, enabled);
        if (c.enabledLine) {
            EXPECT_TRUE(HasLine(kTag, c.enabledLine));
        }
    }
}

TEST_F(IbmSvcTest, KeptListServesRepeatedWalks) {
    registry.set("Vellomarch", kCacheKey, "1");
    EXPECT_EQ(Ids{svc::kView1}, Walk({svc::kWwn1a}));
    EXPECT_EQ(1u, Fetches());
    ClearRecord();
    EXPECT_EQ(Ids{svc::kView1}, Walk({svc::kWwn1a}));
    EXPECT_EQ(Ids{svc::kView2}, Walk({svc::kIqn2}));
    EXPECT_EQ(0u, Fetches());
    const auto all = log.logLines();
    EXPECT_TRUE(std::any_of(all.begin() + logStart, all.end(), [](const kxtest::RecordingSnapInfo::LogLine& l) {
        return l.level == 2 &&
               l.text == std::string(kTag) + ": Found [CIM_StorageHardwareID] cache with [5] instances. Trying to "
                                              "search the initiators within the cache";
    }));
}

TEST_F(IbmSvcTest, MissInKeptListRefreshesOnce) {
    registry.set("Vellomarch", kCacheKey, "1");
    Walk({svc::kWwn1a});

    // A host port added on the array after the list was kept.
    const std::string added = std::string(svc::kSystemId) + ":host9:0";
    sim->withRepository([&](kxsim::Repository& r) {
        kxsim::masking::addSvcHost(r, added, "2100001B32900009", std::string(svc::kSystemId) + ":host9");
    });
    ClearRecord();
    EXPECT_EQ(Ids{std::string(svc::kSystemId) + ":host9"}, Walk({"2100001B32900009"}));
    EXPECT_EQ(1u, Fetches());
    EXPECT_TRUE(HasLine(kTag, "HBA not found in the old list. Refreshed the cached storage hardware id list and "
                              "going to check in the new list."));
    auto lines = Lines(kTag);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.rfind("Found storage hardware id path-[", 0) == 0 && l.find(added) != std::string::npos;
    }));

    // A port on no hardware id: exactly one refresh, and the refreshed list stays kept.
    ClearRecord();
    EXPECT_EQ(Ids{}, Walk({"2100001B3290FFFF"}));
    EXPECT_EQ(1u, Fetches());
    ClearRecord();
    EXPECT_EQ(Ids{svc::kView2}, Walk({svc::kIqn2}));
    EXPECT_EQ(0u, Fetches());
}

TEST_F(IbmSvcTest, ErrorEmptiesTheListAndIsRethrown) {
    registry.set("Vellomarch", kCacheKey, "1");
    Walk({svc::kWwn1a});
    kxsim::Fault f = smistest::MakeFault(kxsim::FaultKind::CimError, "AssociatorNames", 1);
    f.cimCode = Pegasus::CIM_ERR_FAILED;
    f.description = "node offline";
    sim->inject(f);
    ClearRecord();
    EXPECT_THROW(Walk({svc::kWwn1a}), Pegasus::CIMException);
    EXPECT_EQ(0u, Fetches());  // the kept list was used ...
    auto lines = Lines(kTag);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find(": Caught CIMException: CIM_ERR_FAILED: node offline") != std::string::npos;
    }));
    ClearRecord();
    EXPECT_EQ(Ids{svc::kView1}, Walk({svc::kWwn1a}));
    EXPECT_EQ(1u, Fetches());  // ... and emptied by the error

    // Tunable back at 0: the left-over list is used once without a fetch, then emptied.
    registry.set("Vellomarch", kCacheKey, "0");
    ClearRecord();
    EXPECT_EQ(Ids{svc::kView2}, Walk({svc::kIqn2}));
    EXPECT_EQ(0u, Fetches());

    // A failed fetch: rethrown, and the next walk fetches again.
    kxsim::Fault g = smistest::MakeFault(kxsim::FaultKind::CimError, "EnumerateInstances", 1);
    g.cimCode = Pegasus::CIM_ERR_FAILED;
    sim->inject(g);
    EXPECT_THROW(Walk({svc::kWwn1a}), Pegasus::CIMException);
    ClearRecord();
    EXPECT_EQ(Ids{svc::kView1}, Walk({svc::kWwn1a}));
    EXPECT_EQ(1u, Fetches());
}

// Walks from several threads, each on its own connection, share the kept list under the query lock.
TEST_F(IbmSvcTest, ConcurrentWalksShareTheList) {
    registry.set("Vellomarch", kCacheKey, "1");
    const int kThreads = 4;
    const int kWalks = 5;
    std::vector<std::vector<Ids>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            KxCimConnection c;
            smistest::FillConnection(c, *sim, nullptr);
            c.m_Cimom.SetNameSpace(svc::kNameSpace);
            if (c.ConnectCimom() != 0) return;
            KxCimUtil u;
            for (int i = 0; i < kWalks; ++i) {
                CIMObjectPath sys = Sys();
                Array<String> ports = Strings({(t + i) % 2 ? svc::kIqn2 : svc::kWwn1a});
                Ids ids;
                for (const auto& p : u.GetIBMSVCCtlrListByHwIDs(c, sys, ports))
                    ids.push_back(u.GetPropByObjPath(p, "DeviceID"));
                results[t].push_back(ids);
            }
            c.DisconnectCimom();
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(static_cast<size_t>(kWalks), results[t].size());
        for (int i = 0; i < kWalks; ++i)
            EXPECT_EQ(Ids{(t + i) % 2 ? svc::kView2 : svc::kView1}, results[t][i]);
    }
    EXPECT_EQ(1u, Fetches());
}

}  // namespace
}  // namespace masktest
