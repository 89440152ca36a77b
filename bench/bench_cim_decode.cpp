// Decoding speed of a large EnumerateInstances response: 10,000 storage volumes of 25 properties,
// from the response text to the array of instances (parse, envelope checks, instance decoding).
#include "bench/BenchVolumes.h"
#include "cim/xml/CimXmlReader.h"
#include "cim/xml/CimXmlResponse.h"
#include "cim/xml/CimXmlStream.h"
#include "cim/xml/CimXmlWriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

using namespace kxcim;

namespace {

const std::string& responseText() {
    static const std::string text = [] {
        std::string s;
        xml::CimXmlWriter w(s);
        w.beginMessage("1001");
        w.beginIMethodResponse("EnumerateInstances");
        w.beginIReturnValue();
        for (int i = 0; i < 10000; ++i) w.writeNamedInstance(kxbench::volume(i, false));
        w.endIReturnValue();
        w.endIMethodResponse();
        w.endMessage();
        return s;
    }();
    return text;
}

void BM_DecodeEnumerateInstances(benchmark::State& state) {
    const std::string& text = responseText();
    std::size_t count = 0;
    for (auto _ : state) {
        // Not measured: the copy of the text (the client decodes in place in the body it received)
        // and freeing the result.
        state.PauseTiming();
        std::string body = text;
        Array<CIMInstance> out;
        state.ResumeTiming();
        {
            xml::CimXmlDocument doc;
            doc.parseInPlace(body);
            pugi::xml_node ret = xml::firstElement(xml::openResponse(doc, "1001", "EnumerateInstances", true));
            for (pugi::xml_node c = xml::firstElement(ret); c; c = xml::nextElement(c)) out.append(xml::readNamedInstance(c));
        }
        count = out.size();
        benchmark::DoNotOptimize(out);
        state.PauseTiming();
        out.clear();
        body.clear();
        state.ResumeTiming();
    }
    if (count != 10000) state.SkipWithError("wrong instance count");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 10000);
    state.counters["response_MB"] = double(text.size()) / 1e6;
}
BENCHMARK(BM_DecodeEnumerateInstances)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same answer through the streaming decoder the client uses, fed in 64 KiB pieces as the transport
// hands them on: no tree, no copy of the text, one instance held at a time.
void BM_StreamDecodeEnumerateInstances(benchmark::State& state) {
    struct Named : xml::ResponseDecoder::Items {
        Array<CIMInstance> out;
        void item(xml::FragmentNode n) override { out.append(xml::readNamedInstance(n)); }
    };
    const std::string& text = responseText();
    const std::size_t piece = std::size_t(64) << 10;
    std::size_t count = 0;
    for (auto _ : state) {
        Named items;
        {
            xml::ResponseDecoder d("1001", "EnumerateInstances", true, items);
            for (std::size_t at = 0; at < text.size(); at += piece)
                d.feed(text.data() + at, std::min(piece, text.size() - at));
            d.finish();
        }
        count = items.out.size();
        benchmark::DoNotOptimize(items.out);
        state.PauseTiming();
        items.out.clear();
        state.ResumeTiming();
    }
    if (count != 10000) state.SkipWithError("wrong instance count");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_StreamDecodeEnumerateInstances)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The XML parse alone, for comparison.
void BM_ParseOnly(benchmark::State& state) {
    const std::string& text = responseText();
    for (auto _ : state) {
        std::string body = text;
        xml::CimXmlDocument doc;
        doc.parseInPlace(body);
        benchmark::DoNotOptimize(doc.dom());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

// The push parser over the same text, fed in pieces as the transport receives them, with a handler
// that only looks at the names: the parse cost a streaming decoder starts from (no pre-scans, no tree).
void BM_StreamParseOnly(benchmark::State& state) {
    struct Names : xml::CimXmlStreamHandler {
        std::size_t elements = 0, textBytes = 0;
        void startElement(const char* name, const char**, unsigned) override { elements += name[0] != 0; }
        void endElement(const char*, unsigned) override {}
        void text(const char*, std::size_t size) override { textBytes += size; }
    };
    const std::string& text = responseText();
    const std::size_t piece = std::size_t(state.range(0));
    for (auto _ : state) {
        Names h;
        xml::CimXmlStream s(h);
        for (std::size_t at = 0; at < text.size(); at += piece)
            s.feed(text.data() + at, std::min(piece, text.size() - at));
        s.finish();
        benchmark::DoNotOptimize(h.elements);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_StreamParseOnly)->Arg(16 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
