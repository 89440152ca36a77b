// The streaming response decoder the client uses: whatever the bytes and however they are split, the
// decode ends in a library exception or in results, never in a crash, a hang or a foreign exception;
// the push parser below it never hands on an element deeper than its bound, and starts and ends stay
// balanced.
#include "cim/Exception.h"
#include "cim/xml/CimXmlResponse.h"
#include "cim/xml/CimXmlStream.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace kxcim;

struct Checker : xml::CimXmlStreamHandler {
    std::vector<std::string> open;
    void startElement(const char* name, const char**, unsigned depth) override {
        open.emplace_back(name);
        if (depth != open.size() || depth > 16) std::abort();
    }
    void endElement(const char* name, unsigned depth) override {
        if (open.empty() || depth != open.size() || open.back() != name) std::abort();
        open.pop_back();
    }
    void text(const char*, std::size_t) override {}
};

// Decodes each item with the reader its name calls for, as the client's operations do.
struct AnyItems : xml::ResponseDecoder::Items {
    std::size_t decoded = 0;
    void item(xml::FragmentNode n) override {
        const char* e = n.name();
        if (!std::strcmp(e, "VALUE.NAMEDINSTANCE")) xml::readNamedInstance(n);
        else if (!std::strcmp(e, "VALUE.OBJECTWITHPATH")) xml::readObjectWithPath(n);
        else if (!std::strcmp(e, "VALUE.OBJECTWITHLOCALPATH")) xml::readObjectWithLocalPath(n);
        else if (!std::strcmp(e, "INSTANCE")) xml::readInstance(n);
        else if (!std::strcmp(e, "INSTANCENAME")) xml::readInstanceName(n);
        else if (!std::strcmp(e, "OBJECTPATH")) xml::readObjectPath(n);
        else if (!std::strcmp(e, "PARAMVALUE")) xml::readParamValue(n);
        else if (!std::strcmp(e, "RETURNVALUE")) xml::readReturnValue(n);
        ++decoded;
    }
};

template <class Feed>
void inPieces(const char* p, std::size_t left, std::size_t piece, Feed feed) {
    while (left > 0) {
        const std::size_t n = left < piece ? left : piece;
        feed(p, n);
        p += n;
        left -= n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the piece size the document is fed in.
    const std::size_t piece = std::size_t(data[0]) + 1;
    const char* p = reinterpret_cast<const char*>(data + 1);
    const std::size_t left = size - 1;

    Checker c;
    xml::CimXmlStream s(c, 16);
    try {
        inPieces(p, left, piece, [&](const char* d, std::size_t n) { s.feed(d, n); });
        s.finish();
        if (!c.open.empty()) std::abort();
    } catch (const Exception&) {
    }

    for (bool intrinsic : {true, false}) {
        AnyItems items;
        xml::ResponseDecoder d("1", intrinsic ? "EnumerateInstances" : "DoIt", intrinsic, items);
        inPieces(p, left, piece, [&](const char* b, std::size_t n) { d.feed(b, n); });
        try {
            d.finish();
        } catch (const Exception&) {
        }
    }
    return 0;
}
