#include "cim/xml/CimXmlStream.h"

#include "cim/xml/CimXmlReader.h"

#include <expat.h>

#include <limits>

namespace kxcim {
namespace xml {

CimXmlStream::CimXmlStream(CimXmlStreamHandler& handler, unsigned maxDepth)
    : parser_(XML_ParserCreate("UTF-8")), handler_(handler), maxDepth_(maxDepth) {
    if (!parser_) throw std::bad_alloc();
    XML_Parser p = static_cast<XML_Parser>(parser_);
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, &CimXmlStream::onStart, &CimXmlStream::onEnd);
    XML_SetCharacterDataHandler(p, &CimXmlStream::onText);
}

CimXmlStream::~CimXmlStream() { XML_ParserFree(static_cast<XML_Parser>(parser_)); }

void CimXmlStream::stop(std::exception_ptr e) {
    if (!failure_) failure_ = e;
    XML_StopParser(static_cast<XML_Parser>(parser_), XML_FALSE);
}

void CimXmlStream::onStart(void* self, const char* name, const char** attributes) {
    CimXmlStream& s = *static_cast<CimXmlStream*>(self);
    if (s.failure_) return;  // expat may still report the event in hand after a stop
    try {
        if (++s.depth_ > s.maxDepth_)
            throwXml("XML document nested deeper than " + std::to_string(s.maxDepth_) + " elements");
        s.handler_.startElement(name, attributes, s.depth_);
    } catch (...) {
        s.stop(std::current_exception());
    }
}

void CimXmlStream::onEnd(void* self, const char* name) {
    CimXmlStream& s = *static_cast<CimXmlStream*>(self);
    if (s.failure_) return;  // expat may still report the event in hand after a stop
    try {
        s.handler_.endElement(name, s.depth_);
        --s.depth_;
    } catch (...) {
        s.stop(std::current_exception());
    }
}

void CimXmlStream::onText(void* self, const char* data, int size) {
    CimXmlStream& s = *static_cast<CimXmlStream*>(self);
    if (s.failure_) return;  // expat may still report the event in hand after a stop
    try {
        s.handler_.text(data, std::size_t(size));
    } catch (...) {
        s.stop(std::current_exception());
    }
}

void CimXmlStream::parse(const char* data, std::size_t size, bool last) {
    if (failure_) std::rethrow_exception(failure_);
    XML_Parser p = static_cast<XML_Parser>(parser_);
    const std::size_t maxPiece = std::size_t(std::numeric_limits<int>::max());
    do {
        const std::size_t n = size < maxPiece ? size : maxPiece;
        size -= n;
        const bool end = last && size == 0;
        if (XML_Parse(p, data, int(n), end ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            if (failure_) std::rethrow_exception(failure_);
            // The parser's own message, without a position (see the reader).
            try {
                throwXml(XML_ErrorString(XML_GetErrorCode(p)));
            } catch (...) {
                failure_ = std::current_exception();
                throw;
            }
        }
        data += n;
    } while (size > 0);
}

void CimXmlStream::feed(const char* data, std::size_t size) { parse(data, size, false); }

void CimXmlStream::finish() { parse("", 0, true); }

}  // namespace xml
}  // namespace kxcim
