// EnumerateInstances of a large answer from a loopback canned server: the client's call next to a
// bare libcurl receive of the same bytes, in the same process.
//
// For each size (10,000 and 100,000 storage volumes of 28 properties by default; give other counts
// as arguments) every measurement runs in a freshly forked child, so the first call touches new
// memory as it does in a real process and the peak resident size belongs to that measurement alone:
//   wall      first call and best of the warm calls, client vs bare receive (ratio printed)
//   cpu       CPU of the calling process per call; the decode's share is client minus bare receive
//   memory    peak resident growth during one call vs the size of the result objects it returns, and
//             the heap those objects hold per instance
//   process   peak resident size of a new process (this program run again, nothing else in it) that
//             connects, enumerates once and keeps the result: the memory an enumeration costs a caller
// It prints figures; it never passes or fails on them.
#include "bench/BenchVolumes.h"
#include "cim/CIMClient.h"
#include "cim/xml/CimXmlReader.h"
#include "cim/xml/CimXmlWriter.h"

#include <curl/curl.h>
#include <httplib.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kxcim;

namespace {

constexpr unsigned kPropertyCount = kxbench::volumePropertyCount(true);

// The answer split around the message id, which the server fills in per request.
struct Canned {
    std::string head;  // up to the message id
    std::string tail;  // after it
};

Canned cannedAnswer(int volumes) {
    const std::string marker = "@@ID@@";
    std::string s;
    xml::CimXmlWriter w(s);
    w.beginMessage(String(marker));
    w.beginIMethodResponse("EnumerateInstances");
    w.beginIReturnValue();
    for (int i = 0; i < volumes; ++i) w.writeNamedInstance(kxbench::volume(i, true));
    w.endIReturnValue();
    w.endIMethodResponse();
    w.endMessage();
    std::size_t at = s.find(marker);
    Canned c;
    c.head = s.substr(0, at);
    c.tail = s.substr(at + marker.size());
    return c;
}

// Answers every post with the current canned answer.
struct Server {
    std::shared_ptr<const Canned> answer;
    kxbench::LoopbackServer http{[this](const httplib::Request& req, httplib::Response& res) {
        std::shared_ptr<const Canned> a = answer;
        auto head = std::make_shared<std::string>(a->head + kxbench::messageId(req.body));
        res.set_header("CIMOperation", "MethodResponse");
        // Streamed from the canned text: no 31 MB copy per request on the server side.
        res.set_content_provider(head->size() + a->tail.size(), "application/xml; charset=utf-8",
                                 [head, a](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     const std::size_t piece = std::size_t(1) << 20;
                                     std::size_t n = std::min(length, piece);
                                     if (offset < head->size()) {
                                         n = std::min(n, head->size() - offset);
                                         return sink.write(head->data() + offset, n);
                                     }
                                     return sink.write(a->tail.data() + (offset - head->size()), n);
                                 });
    }};
};

double nowMs() {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count()) /
           1e6;
}

double cpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

long statusKb(const char* field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(f, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
    return -1;
}

// Resets the peak resident size to the current one (Linux 4.0 and later).
bool resetPeak() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
    f.flush();
    return bool(f);
}

std::size_t heapInUse() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// What a child sends back to the parent.
struct Figures {
    double firstWallMs = 0;
    double warmWallMs = 0;  // best of the warm calls
    double firstCpuMs = 0;
    double warmCpuMs = 0;   // best of the warm calls
    double peakMiB = 0;     // resident growth during the first call
    double resultMiB = 0;   // heap held by what the call returned
    std::size_t items = 0;  // instances (client) or bytes (bare receive)
    bool ok = false;
};

constexpr int kWarmCalls = 5;

// What one call returns: instances (client) or bytes (bare receive), and whether it went right.
struct Outcome {
    std::size_t items = 0;
    bool ok = false;
};

// Runs `call` once cold and kWarmCalls times warm: wall and CPU of each call, and for the first one the
// peak resident growth and the heap still held afterwards. `release` runs after each call's figures
// are taken, outside the measurement, to let go of what the call returned.
template <typename Call, typename Release>
Figures measureCalls(Call call, Release release) {
    Figures f;
    f.warmWallMs = f.warmCpuMs = 1e300;
    f.ok = true;
    for (int n = 0; n <= kWarmCalls; ++n) {
        const bool first = n == 0;
        std::size_t heap0 = 0;
        long rss0 = 0;
        if (first) {
            resetPeak();
            rss0 = statusKb("VmRSS:");
            heap0 = heapInUse();
        }
        const double w0 = nowMs(), c0 = cpuMs();
        const Outcome r = call();
        const double w = nowMs() - w0, c = cpuMs() - c0;
        if (!r.ok) f.ok = false;
        if (first) {
            f.firstWallMs = w;
            f.firstCpuMs = c;
            f.peakMiB = double(statusKb("VmHWM:") - rss0) / 1024.0;
            f.resultMiB = double(heapInUse() - heap0) / 1048576.0;
        } else {
            f.warmWallMs = std::min(f.warmWallMs, w);
            f.warmCpuMs = std::min(f.warmCpuMs, c);
        }
        f.items = r.items;
        release();
    }
    return f;
}

std::size_t sink(char* p, std::size_t size, std::size_t n, void* user) {
    static_cast<std::string*>(user)->append(p, size * n);
    return size * n;
}

// The request the client sends, for the bare receive.
std::string requestBody() {
    std::string s;
    xml::CimXmlWriter w(s);
    w.beginMessage(String("1000"));
    w.beginIMethodCall("EnumerateInstances", CIMNamespaceName("root/netapp/santricity"));
    w.writeIParamClassName("ClassName", CIMName("NETAPP_StorageVolume"));
    w.endIMethodCall();
    w.endMessage();
    return s;
}

// The pre-streaming way, for comparison: the whole body, then a pugixml tree of it, then the instances.
std::size_t treeDecode(std::string& body) {
    xml::CimXmlDocument doc;
    doc.parseInPlace(body);
    Array<CIMInstance> out;
    pugi::xml_node ret = xml::firstElement(xml::openResponse(doc, "1000", "EnumerateInstances", true));
    for (pugi::xml_node c = xml::firstElement(ret); c; c = xml::nextElement(c)) out.append(xml::readNamedInstance(c));
    return out.size();
}

// A bare receive; with `thenTreeDecode`, each received body is then decoded by the tree reader.
Figures measureBareReceive(int port, bool thenTreeDecode = false) {
    const std::string body = requestBody();
    curl_slist* list = nullptr;
    list = curl_slist_append(list, "Content-Type: application/xml; charset=utf-8");
    list = curl_slist_append(list, "CIMOperation: MethodCall");
    list = curl_slist_append(list, "CIMMethod: EnumerateInstances");
    list = curl_slist_append(list, "CIMObject: root%2Fnetapp%2Fsantricity");
    list = curl_slist_append(list, "Expect:");
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/cimom";
    std::string response;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
    curl_easy_setopt(curl, CURLOPT_USERPWD, "user:password");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &sink);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    const Figures f = measureCalls(
        [&] {
            bool ok = curl_easy_perform(curl) == CURLE_OK && !response.empty();
            if (thenTreeDecode && ok && treeDecode(response) == 0) ok = false;
            return Outcome{response.size(), ok};
        },
        [&] { response.clear(); });  // warm calls receive into the memory of the last one: the floor
    curl_easy_cleanup(curl);
    curl_slist_free_all(list);
    return f;
}

Figures measureClient(int port) {
    CIMClient c;
    c.setTimeout(600000);
    c.connect("127.0.0.1", Uint32(port), "user", "password");
    const CIMNamespaceName ns("root/netapp/santricity");
    const CIMName cls("NETAPP_StorageVolume");
    Array<CIMInstance> out;
    return measureCalls(
        [&] {
            out = c.enumerateInstances(ns, cls, true, false);
            return Outcome{out.size(), out.size() != 0 && out[0].getPropertyCount() == kPropertyCount};
        },
        [&] { Array<CIMInstance>().swap(out); });
}

// The process figures: one enumeration in a process of its own (see main's --enumerate-once).
struct ProcessFigures {
    double startMiB = 0;  // resident before the call (program and libraries)
    double peakMiB = 0;   // peak resident size of the process
    bool ok = false;
};

int enumerateOnce(int port, long expected) {
    const long start = statusKb("VmRSS:");
    CIMClient c;
    c.setTimeout(600000);
    c.connect("127.0.0.1", Uint32(port), "user", "password");
    Array<CIMInstance> out = c.enumerateInstances(CIMNamespaceName("root/netapp/santricity"),
                                                  CIMName("NETAPP_StorageVolume"), true, false);
    const long peak = statusKb("VmHWM:");
    if (long(out.size()) != expected) return 1;
    std::printf("%ld %ld\n", start, peak);
    return 0;
}

ProcessFigures measureProcess(int port, int volumes) {
    ProcessFigures f;
    int fds[2];
    if (pipe(fds) != 0) return f;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        const std::string p = std::to_string(port), n = std::to_string(volumes);
        execl("/proc/self/exe", "bench_cim_stream", "--enumerate-once", p.c_str(), n.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buf[128] = {0};
    ssize_t got = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    long start = 0, peak = 0;
    if (got > 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0 && std::sscanf(buf, "%ld %ld", &start, &peak) == 2) {
        f.startMiB = double(start) / 1024.0;
        f.peakMiB = double(peak) / 1024.0;
        f.ok = true;
    }
    return f;
}

// Runs `measure` in a forked child and returns its figures.
template <typename F>
Figures inChild(F measure) {
    int fds[2];
    if (pipe(fds) != 0) return Figures();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Figures f = measure();
        ssize_t wr = write(fds[1], &f, sizeof f);
        _exit(wr == ssize_t(sizeof f) ? 0 : 1);
    }
    close(fds[1]);
    Figures f;
    ssize_t got = read(fds[0], &f, sizeof f);
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (got != ssize_t(sizeof f) || !WIFEXITED(st) || WEXITSTATUS(st) != 0) f.ok = false;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--enumerate-once") == 0)
        return enumerateOnce(std::atoi(argv[2]), std::atol(argv[3]));
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000};
    curl_global_init(CURL_GLOBAL_ALL);
    Server server;
    std::printf("EnumerateInstances from a loopback canned server, %u properties per instance; %d warm calls\n",
                kPropertyCount, kWarmCalls);
    for (int volumes : sizes) {
        server.answer = std::make_shared<const Canned>(cannedAnswer(volumes));
        const double mb = double(server.answer->head.size() + server.answer->tail.size()) / 1e6;
        Figures bare = inChild([&] { return measureBareReceive(server.http.port()); });
        Figures client = inChild([&] { return measureClient(server.http.port()); });
        Figures tree = inChild([&] { return measureBareReceive(server.http.port(), true); });
        const ProcessFigures process = measureProcess(server.http.port(), volumes);
        if (!bare.ok || !client.ok || !tree.ok || client.items != std::size_t(volumes)) {
            std::printf("%d volumes: measurement failed\n", volumes);
            continue;
        }
        std::printf("\n%d volumes, answer %.1f MB\n", volumes, mb);
        std::printf("  wall first  client %8.1f ms  bare receive %8.1f ms  ratio %.2f\n", client.firstWallMs,
                    bare.firstWallMs, client.firstWallMs / bare.firstWallMs);
        std::printf("  wall warm   client %8.1f ms  bare receive %8.1f ms  ratio %.2f\n", client.warmWallMs,
                    bare.warmWallMs, client.warmWallMs / bare.warmWallMs);
        std::printf("  cpu warm    client %8.1f ms  bare receive %8.1f ms  decode %.1f ms\n", client.warmCpuMs,
                    bare.warmCpuMs, client.warmCpuMs - bare.warmCpuMs);
        std::printf("  cpu warm    decode %.1f ms  tree reader on the same bytes %.1f ms  ratio %.2f\n",
                    client.warmCpuMs - bare.warmCpuMs, tree.warmCpuMs - bare.warmCpuMs,
                    (client.warmCpuMs - bare.warmCpuMs) / (tree.warmCpuMs - bare.warmCpuMs));
        std::printf("  memory      peak %8.1f MiB  result objects %8.1f MiB  ratio %.2f (bare receive peak %.1f MiB)\n",
                    client.peakMiB, client.resultMiB, client.peakMiB / client.resultMiB, bare.peakMiB);
        std::printf("  memory      result objects per instance %.0f bytes\n",
                    client.resultMiB * 1048576.0 / double(client.items));
        if (process.ok)
            std::printf("  process     peak resident %8.1f MiB (%.1f MiB before the call)\n", process.peakMiB,
                        process.startMiB);
        else
            std::printf("  process     measurement failed\n");
    }
    curl_global_cleanup();
    return 0;
}
