// Many clients at once: every request is answered correctly and recorded exactly once.
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using namespace kxcim;
using simtest::Sim;

TEST(SimConcurrency, ParallelClientsLoseNothing) {
    Sim sim;
    // Atomic because the handler may run for several connections at the same time.
    std::atomic<unsigned> calls{0};
    sim->withRepository([&](kxsim::Repository& r) {
        r.setMethodHandler("TST_Service", "Count", [&](kxsim::Repository&, const kxsim::MethodCall& call) {
            ++calls;
            kxsim::MethodResult res;
            Uint32 n = 0;
            // n stays 0 when the parameter is missing, so such a call would answer 1 and show up
            // as wrong.
            if (const CIMParamValue* p = call.param("N")) p->getValue().get(n);
            res.returnValue = CIMValue(Uint32(n + 1));
            return res;
        });
    });
    // 8 threads of 40 rounds make 320 method calls and 960 requests.
    const int kThreads = 8, kRounds = 40;  // 3 requests per round
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            try {
                // One client per thread, kept for all its rounds: this is why exactly 8
                // connections are expected at the end.
                CIMClient c;
                sim.connect(c);
                const CIMNamespaceName ns("root/test");
                for (int i = 0; i < kRounds; ++i) {
                    if (c.enumerateInstanceNames(ns, CIMName("CIM_StorageVolume")).size() != 2) ++wrong;
                    CIMInstance v = c.getInstance(ns, simtest::volumePath(i % 2 ? "VOL1" : "VOL2"));
                    if (v.getProperty(v.findProperty("DeviceID")).getValue().toString() != (i % 2 ? "VOL1" : "VOL2"))
                        ++wrong;
                    Array<CIMParamValue> in, out;
                    // Unique per call, since i stays below 1000: thread 3 in round 7 sends 3007
                    // and must get 3008. An answer handed to the wrong client would not fit.
                    in.append(CIMParamValue("N", CIMValue(Uint32(t * 1000 + i))));
                    if (c.invokeMethod(ns, simtest::servicePath(), CIMName("Count"), in, out).toString() !=
                        String(std::to_string(t * 1000 + i + 1)))
                        ++wrong;
                }
            } catch (const Exception& e) {
                // Caught inside the thread, because an exception leaving a thread function ends
                // the whole process.
                ADD_FAILURE() << e.getMessage();
            }
        });
    }
    for (auto& th : threads) th.join();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(calls.load(), unsigned(kThreads * kRounds));
    auto rec = sim->requests();
    ASSERT_EQ(rec.size(), std::size_t(kThreads * kRounds * 3));
    std::set<std::uint64_t> seqs, conns;
    for (std::size_t i = 0; i < rec.size(); ++i) {
        seqs.insert(rec[i].sequence);
        conns.insert(rec[i].connectionId);
        if (i > 0) {
            // Equal time stamps are allowed; only going backwards is an error.
            EXPECT_LE(rec[i - 1].time, rec[i].time) << "record order and time stamps disagree at " << i;
        }
    }
    EXPECT_EQ(seqs.size(), rec.size());
    // With numbering from 1, distinct numbers whose largest equals the record count leave no gap:
    // 1 to 960.
    EXPECT_EQ(*seqs.rbegin(), rec.size());
    EXPECT_EQ(conns.size(), std::size_t(kThreads));
    EXPECT_EQ(sim->connectionCount(), std::uint64_t(kThreads));
}
