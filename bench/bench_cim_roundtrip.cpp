// GetInstance round trips per second through CIMClient against a loopback cpp-httplib server, next
// to a raw libcurl POST of the same request bytes on a kept-alive connection. The ratio printed at
// the end is the client's cost per round trip over the raw HTTP exchange; the two are then measured
// again in alternating rounds, which a machine under changing load disturbs less.
#include "bench/BenchVolumes.h"
#include "cim/CIMClient.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

using namespace kxcim;

namespace {

// Holds 14 properties, the count BM_CIMClientGetInstance checks for, so adding or removing one
// here means changing that check too.
const char* kInstance =
    "<INSTANCE CLASSNAME=\"NETAPP_StorageVolume\">"
    "<PROPERTY NAME=\"SystemCreationClassName\" TYPE=\"string\"><VALUE>NETAPP_StorageSystem</VALUE></PROPERTY>"
    "<PROPERTY NAME=\"SystemName\" TYPE=\"string\"><VALUE>600A098000A4B28D000000005F1A2B3C</VALUE></PROPERTY>"
    "<PROPERTY NAME=\"CreationClassName\" TYPE=\"string\"><VALUE>NETAPP_StorageVolume</VALUE></PROPERTY>"
    "<PROPERTY NAME=\"DeviceID\" TYPE=\"string\"><VALUE>60080E50001F00000000000000000001</VALUE></PROPERTY>"
    "<PROPERTY NAME=\"Name\" TYPE=\"string\"><VALUE>60080E50001F00000000000000000001</VALUE></PROPERTY>"
    "<PROPERTY NAME=\"ElementName\" TYPE=\"string\"><VALUE>vol_1</VALUE></PROPERTY>"
    "<PROPERTY NAME=\"BlockSize\" TYPE=\"uint64\"><VALUE>512</VALUE></PROPERTY>"
    "<PROPERTY NAME=\"NumberOfBlocks\" TYPE=\"uint64\"><VALUE>2097152</VALUE></PROPERTY>"
    "<PROPERTY NAME=\"ConsumableBlocks\" TYPE=\"uint64\"><VALUE>2097152</VALUE></PROPERTY>"
    "<PROPERTY.ARRAY NAME=\"OperationalStatus\" TYPE=\"uint16\"><VALUE.ARRAY><VALUE>2</VALUE></VALUE.ARRAY></PROPERTY.ARRAY>"
    "<PROPERTY NAME=\"HealthState\" TYPE=\"uint16\"><VALUE>5</VALUE></PROPERTY>"
    "<PROPERTY NAME=\"EnabledState\" TYPE=\"uint16\"><VALUE>2</VALUE></PROPERTY>"
    "<PROPERTY NAME=\"Primordial\" TYPE=\"boolean\"><VALUE>FALSE</VALUE></PROPERTY>"
    "<PROPERTY NAME=\"CurrentManager\" TYPE=\"string\"><VALUE>SX12345678:A</VALUE></PROPERTY>"
    "</INSTANCE>";

// Answers every post with the GetInstance answer and keeps what the last request carried.
struct Server {
    // Guards lastBody and lastHeaders, which the handler writes on a server thread and RawPost's
    // constructor reads on the main thread.
    std::mutex mu;
    std::string lastBody;
    std::vector<std::pair<std::string, std::string>> lastHeaders;
    // Declared after the members its handler uses, so they exist before the first request can
    // arrive and outlive the server on destruction.
    kxbench::LoopbackServer http{[this](const httplib::Request& req, httplib::Response& res) {
        {
            // The request is stored before the answer goes out, so a caller whose getInstance has
            // returned finds it here. The lock ends with this block and isn't held while the
            // answer is built.
            std::lock_guard<std::mutex> g(mu);
            lastBody = req.body;
            lastHeaders.clear();
            for (const auto& h : req.headers) lastHeaders.emplace_back(h.first, h.second);
        }
        res.set_header("CIMOperation", "MethodResponse");
        // The message id is copied from the request, so one fixed instance text answers whatever
        // id the client picked, and also the replayed raw POST.
        res.set_content(std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<CIM CIMVERSION=\"2.0\" "
                                    "DTDVERSION=\"2.0\"><MESSAGE ID=\"") +
                            kxbench::messageId(req.body) +
                            "\" PROTOCOLVERSION=\"1.0\"><SIMPLERSP><IMETHODRESPONSE NAME=\"GetInstance\"><IRETURNVALUE>" +
                            kInstance + "</IRETURNVALUE></IMETHODRESPONSE></SIMPLERSP></MESSAGE></CIM>\n",
                        "application/xml; charset=utf-8");
    }};
};

// Created on first use and shared by both benchmarks and the interleaved rounds, so they all talk
// to the same port.
Server& server() {
    static Server s;
    return s;
}

// Nanoseconds per round trip, kept for the summary in main. Each run of the benchmark function
// overwrites the value, so the last run counts; 0 means the benchmark never got that far.
double g_clientNs = 0;
double g_rawNs = 0;

// Parsed from its text once, on the first call; later iterations get a reference and don't pay for
// the parsing.
const CIMObjectPath& volumePath() {
    static const CIMObjectPath p(
        "NETAPP_StorageVolume.CreationClassName=\"NETAPP_StorageVolume\",DeviceID=\"60080E50001F00000000000000000001\","
        "SystemCreationClassName=\"NETAPP_StorageSystem\",SystemName=\"600A098000A4B28D000000005F1A2B3C\"");
    return p;
}

void BM_CIMClientGetInstance(benchmark::State& state) {
    CIMClient c;
    c.connect("127.0.0.1", Uint32(server().http.port()), "user", "password");
    CIMNamespaceName ns("root/netapp/santricity");
    // Timed by hand as well, because main needs the figure after the library has finished its own
    // reporting.
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        CIMInstance i = c.getInstance(ns, volumePath(), false);
        if (i.getPropertyCount() != 14) state.SkipWithError("bad instance");
        benchmark::DoNotOptimize(i);
    }
    auto t1 = std::chrono::steady_clock::now();
    // Average over the whole loop: 2,000,000,000 ns for 10,000 iterations gives 200,000, which
    // main prints as 200.0 us.
    g_clientNs = double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()) / double(state.iterations());
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}
// Real time, because a round trip is largely spent waiting for the server thread, which this
// thread's CPU time would leave out.
BENCHMARK(BM_CIMClientGetInstance)->MinTime(2.0)->UseRealTime();

// libcurl write callback. It may run several times for one response, hence the append, and
// returning anything but the full byte count would make libcurl abort the transfer.
std::size_t sink(char* p, std::size_t size, std::size_t n, void* user) {
    static_cast<std::string*>(user)->append(p, size * n);
    return size * n;
}

// A raw libcurl POST of the exact request the client sends (body and CIM headers), on a kept-alive
// connection.
class RawPost {
public:
    // Learns the request by having a real client send one and copying what the server recorded. No
    // other request may reach the server between that call and the copy.
    RawPost() {
        {
            CIMClient c;
            c.connect("127.0.0.1", Uint32(server().http.port()), "user", "password");
            c.getInstance(CIMNamespaceName("root/netapp/santricity"), volumePath(), false);
            std::lock_guard<std::mutex> g(server().mu);
            body_ = server().lastBody;
            // Takes over just the headers that belong to the CIM request; libcurl produces Host,
            // Content-Length and Authorization itself from the options below.
            for (const auto& h : server().lastHeaders)
                if (h.first == "Content-Type" || h.first == "CIMOperation" || h.first == "CIMMethod" || h.first == "CIMObject")
                    list_ = curl_slist_append(list_, (h.first + ": " + h.second).c_str());
        }
        // A header name with nothing after the colon tells libcurl to leave that header out, so no
        // POST waits for a 100 Continue.
        list_ = curl_slist_append(list_, "Expect:");
        curl_ = curl_easy_init();
        url_ = "http://127.0.0.1:" + std::to_string(server().http.port()) + "/cimom";
        curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list_);
        // libcurl keeps this pointer and doesn't copy the bytes, so body_ must stay unchanged for
        // as long as the handle is used.
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body_.data());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, long(body_.size()));
        curl_easy_setopt(curl_, CURLOPT_USERPWD, "user:password");
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_PROXY, "");
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &sink);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &response_);
    }
    // The handle goes first because it still refers to the header list.
    ~RawPost() {
        curl_easy_cleanup(curl_);
        curl_slist_free_all(list_);
    }
    // A copy would free the same handle and list twice, and libcurl would still write into the
    // original's response_.
    RawPost(const RawPost&) = delete;
    RawPost& operator=(const RawPost&) = delete;
    // Reusing one handle is what keeps the connection alive between calls. Clearing first makes
    // the emptiness test speak for this response alone.
    bool perform() {
        response_.clear();
        return curl_easy_perform(curl_) == CURLE_OK && !response_.empty();
    }

private:
    std::string body_;
    std::string url_;
    std::string response_;
    curl_slist* list_ = nullptr;
    CURL* curl_ = nullptr;
};

void BM_RawCurlPost(benchmark::State& state) {
    // Built before the clock starts, so the client call that captures the request isn't counted.
    RawPost raw;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (!raw.perform()) state.SkipWithError("raw POST failed");
    auto t1 = std::chrono::steady_clock::now();
    g_rawNs = double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()) / double(state.iterations());
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_RawCurlPost)->MinTime(2.0)->UseRealTime();

// The client and the raw POST in alternating rounds of 200 round trips each: on a shared machine whose
// load changes from one second to the next, two rounds close in time see about the same load. Prints
// the ratio of the fastest rounds and the median of the rounds' ratios.
void interleaved(int rounds) {
    // Client and raw handle are both made once, ahead of the rounds, so neither side sets itself
    // up anew in each round.
    CIMClient c;
    c.connect("127.0.0.1", Uint32(server().http.port()), "user", "password");
    const CIMNamespaceName ns("root/netapp/santricity");
    RawPost raw;
    const int n = 200;
    auto perCall = [n](std::chrono::steady_clock::time_point t0) {
        return double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count()) / n;
    };
    std::vector<double> ratios;
    // Larger than any real timing, so the first round replaces both.
    double bestClient = 1e300, bestRaw = 1e300;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(c.getInstance(ns, volumePath(), false));
        const double client = perCall(t0);
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i)
            if (!raw.perform()) std::printf("raw POST failed\n");
        const double rawNs = perCall(t0);
        // Dividing within a round cancels load that hits both sides: 300 us over 200 us and 600 us
        // over 400 us both give 1.5.
        ratios.push_back(client / rawNs);
        bestClient = std::min(bestClient, client);
        bestRaw = std::min(bestRaw, rawNs);
    }
    // Sorted to pick the median: with 20 rounds index 10 is the upper of the two middle values. At
    // least one round is needed, or there is no element to read.
    std::sort(ratios.begin(), ratios.end());
    std::printf("Interleaved, %d rounds of %d: fastest CIMClient %.1f us, fastest raw libcurl %.1f us, ratio %.3f; "
                "median ratio %.3f\n",
                rounds, n, bestClient / 1000, bestRaw / 1000, bestClient / bestRaw, ratios[ratios.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A benchmark filter can leave either figure at 0; the line is then skipped, which also avoids
    // dividing by zero. With 300,000 and 200,000 ns it shows ratio 1.500 and overhead 50.0%.
    if (g_clientNs > 0 && g_rawNs > 0)
        std::printf("GetInstance round trip: CIMClient %.1f us, raw libcurl %.1f us, ratio %.3f (overhead %.1f%%)\n",
                    g_clientNs / 1000, g_rawNs / 1000, g_clientNs / g_rawNs, (g_clientNs / g_rawNs - 1) * 100);
    // Runs whatever the filter selected: 20 rounds of 200 calls per side, 8,000 timed round trips.
    interleaved(20);
    return 0;
}
