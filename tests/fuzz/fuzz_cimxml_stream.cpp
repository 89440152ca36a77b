// CIM-XML push parser: whatever the bytes and however they are split, the parse ends in a library
// exception or a complete document, the handler never sees an element deeper than the bound, and
// starts and ends stay balanced.
#include "cim/Exception.h"
#include "cim/xml/CimXmlStream.h"

#include <cstdint>
#include <cstdlib>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the piece size the document is fed in.
    const std::size_t piece = std::size_t(data[0]) + 1;
    const char* p = reinterpret_cast<const char*>(data + 1);
    std::size_t left = size - 1;
    Checker c;
    xml::CimXmlStream s(c, 16);
    try {
        while (left > 0) {
            const std::size_t n = left < piece ? left : piece;
            s.feed(p, n);
            p += n;
            left -= n;
        }
        s.finish();
        if (!c.open.empty()) std::abort();
    } catch (const Exception&) {
    }
    return 0;
}
