// Push parser for CIM-XML responses: the bytes are fed as they arrive and the handler sees elements
// and text at once, with no document tree and no copy of the whole body.
//
// Built on libxml2's push parser (no namespace processing: names are seen as written, prefixes
// included). The bytes are checked before the parser sees them: characters XML 1.0 forbids raw and
// anything that is not UTF-8 are refused, whatever the document declares; an encoding declaration is
// ignored. No DTD is loaded and no entity other than the predefined ones and character references is
// known, so nothing expands. Nesting depth is bounded while parsing. Any failure (of the document or
// thrown by the handler) stops the parse; the first one is rethrown from feed() or finish().
#pragma once

#include "cim/Config.h"
#include "cim/Exception.h"

#include <cstddef>
#include <exception>
#include <string>

namespace kxcim {
namespace xml {

// Checks text for what XML 1.0 refuses raw (controls other than tab, newline and carriage return) and
// for invalid UTF-8 (overlong forms, surrogates, beyond U+10FFFF), piece by piece: a sequence may be
// split between two pieces. Throws CIMClientXmlException.
class XmlCharacterCheck {
public:
    void check(const char* data, std::size_t size);
    // The text ended: throws when it ends inside a sequence.
    void finish();

private:
    unsigned pending_ = 0;  // continuation bytes still expected
    Uint32 cp_ = 0;
    Uint32 min_ = 0;
};

class CimXmlStreamHandler {
public:
    virtual ~CimXmlStreamHandler() = default;
    // `attributes` alternates names and values and ends with nullptr. `depth` is 1 for the root.
    virtual void startElement(const char* name, const char** attributes, unsigned depth) = 0;
    virtual void endElement(const char* name, unsigned depth) = 0;
    // Character data in pieces; a run of text may arrive in several calls.
    virtual void text(const char* data, std::size_t size) = 0;
    // A white-space character the document wrote as a character reference (`&#32;`), where white space
    // written raw would come as text (by default passed on as text).
    virtual void reference(const char* data, std::size_t size) { text(data, size); }
    // A CDATA section's content, carriage returns made line feeds (by default passed on as text).
    virtual void cdata(const char* data, std::size_t size) { text(data, size); }
    // A comment or a processing instruction sits between two runs of text.
    virtual void textBreak() {}
};

// A parser context kept from one document to the next, so that a caller parsing many small documents
// sets it up once. Each stream resets it for its own document, whatever the last one left (a fault, a
// document abandoned halfway); once its table of names has grown large, a stream starts a new one.
class CimXmlParser {
public:
    CimXmlParser() = default;
    ~CimXmlParser();
    CimXmlParser(const CimXmlParser&) = delete;
    CimXmlParser& operator=(const CimXmlParser&) = delete;
    // Element and attribute names the context holds (0 before the first document).
    std::size_t names() const;

private:
    friend class CimXmlStream;
    void discard();
    void* context_ = nullptr;
};

class CimXmlStream {
public:
    explicit CimXmlStream(CimXmlStreamHandler& handler, unsigned maxDepth = 64);
    // Parses with `parser`'s context, reset for this document; `parser` must outlive the stream.
    CimXmlStream(CimXmlStreamHandler& handler, CimXmlParser& parser, unsigned maxDepth = 64);
    ~CimXmlStream();
    CimXmlStream(const CimXmlStream&) = delete;
    CimXmlStream& operator=(const CimXmlStream&) = delete;

    // Parses the next piece of the document. Throws CIMClientXmlException for a malformed or too
    // deeply nested document, or what the handler threw.
    void feed(const char* data, std::size_t size);
    // Ends the document: throws when it is incomplete.
    void finish();

    // Used by the parser's callbacks.
    struct Callbacks;

private:
    static void* newContext(CimXmlStream* stream);
    void parse(const char* data, std::size_t size, bool last);
    void stop(std::exception_ptr e);
    // Keeps the parser's failure; atEnd: found when the document was ended.
    void parserFailed(bool atEnd);

    void* parser_;
    CimXmlParser* shared_ = nullptr;  // the context's keeper when it is not this stream's own
    CimXmlStreamHandler& handler_;
    unsigned maxDepth_;
    unsigned depth_ = 0;
    int errorCode_ = 0;   // the parser's code for the first error it reported (0: none)
    bool root_ = false;   // an element was met
    bool cdataCr_ = false;  // the last CDATA piece ended in a carriage return
    XmlCharacterCheck characters_;
    std::exception_ptr failure_;
};

}  // namespace xml
}  // namespace kxcim
