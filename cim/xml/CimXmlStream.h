// Push parser for CIM-XML responses: the bytes are fed as they arrive and the handler sees elements
// and text at once, with no document tree and no copy of the whole body.
//
// Built on expat, which refuses malformed UTF-8 and characters XML forbids and bounds entity
// expansion. Nesting depth is bounded while parsing. Any failure (of the document or thrown by the
// handler) stops the parse; the first one is rethrown from feed() or finish().
#pragma once

#include "cim/Exception.h"

#include <cstddef>
#include <exception>
#include <string>

namespace kxcim {
namespace xml {

class CimXmlStreamHandler {
public:
    virtual ~CimXmlStreamHandler() = default;
    // `attributes` alternates names and values and ends with nullptr. `depth` is 1 for the root.
    virtual void startElement(const char* name, const char** attributes, unsigned depth) = 0;
    virtual void endElement(const char* name, unsigned depth) = 0;
    // Character data (text and CDATA) in pieces; a run of text may arrive in several calls.
    virtual void text(const char* data, std::size_t size) = 0;
};

class CimXmlStream {
public:
    explicit CimXmlStream(CimXmlStreamHandler& handler, unsigned maxDepth = 64);
    ~CimXmlStream();
    CimXmlStream(const CimXmlStream&) = delete;
    CimXmlStream& operator=(const CimXmlStream&) = delete;

    // Parses the next piece of the document. Throws CIMClientXmlException for a malformed or too
    // deeply nested document, or what the handler threw.
    void feed(const char* data, std::size_t size);
    // Ends the document: throws when it is incomplete.
    void finish();

private:
    static void onStart(void* self, const char* name, const char** attributes);
    static void onEnd(void* self, const char* name);
    static void onText(void* self, const char* data, int size);
    void parse(const char* data, std::size_t size, bool last);
    void stop(std::exception_ptr e);

    void* parser_;
    CimXmlStreamHandler& handler_;
    unsigned maxDepth_;
    unsigned depth_ = 0;
    std::exception_ptr failure_;
};

}  // namespace xml
}  // namespace kxcim
