#include "cim/xml/CimXmlStream.h"

#include "cim/xml/CimXmlReader.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace kxcim {
namespace xml {

// ---- character check ------------------------------------------------------------------------

namespace {
[[noreturn]] void badUtf8() { throwXml("Invalid UTF-8 in XML document"); }
[[noreturn]] void badCharacter() { throwXml("Character not allowed in an XML document"); }

// True when the 8 bytes are all printable ASCII (0x20..0x7F).
inline bool printableAscii8(const unsigned char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t high = 0x8080808080808080ull;
    return (w & high) == 0 && ((w - 0x2020202020202020ull) & ~w & high) == 0;
}
}  // namespace

void XmlCharacterCheck::check(const char* data, std::size_t size) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* end = p + size;
    while (p < end) {
        if (pending_) {
            if ((*p & 0xC0) != 0x80) badUtf8();
            cp_ = (cp_ << 6) | (*p & 0x3F);
            ++p;
            // Shortest form, no surrogates, at most U+10FFFF.
            if (--pending_ == 0 && (cp_ < min_ || cp_ > 0x10FFFF || (cp_ >= 0xD800 && cp_ <= 0xDFFF))) badUtf8();
            continue;
        }
        while (end - p >= 8 && printableAscii8(p)) p += 8;
        if (p == end) break;
        const unsigned char c = *p++;
        if (c >= 0x20 && c < 0x80) continue;
        if (c < 0x20) {
            if (c != '\t' && c != '\n' && c != '\r') badCharacter();
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) { pending_ = 1; cp_ = c & 0x1F; min_ = 0x80; }
        else if (c >= 0xE0 && c <= 0xEF) { pending_ = 2; cp_ = c & 0x0F; min_ = 0x800; }
        else if (c >= 0xF0 && c <= 0xF4) { pending_ = 3; cp_ = c & 0x07; min_ = 0x10000; }
        else badUtf8();
    }
}

void XmlCharacterCheck::finish() {
    if (pending_) badUtf8();
}

// ---- parser ---------------------------------------------------------------------------------

namespace {

xmlParserCtxtPtr ctxtOf(void* p) { return static_cast<xmlParserCtxtPtr>(p); }

// A fixed text per kind of fault: the parser's own messages quote names from the document, and callers
// classify failures by words in the message ("HTTP", "401", ...), which the document must not supply.
// `atEnd`: the fault was found when the document was ended; `root`: an element was met.
const char* faultText(int code, bool atEnd, bool root) {
    if (!root && atEnd) return "No document element found";
    switch (code) {
    case XML_ERR_DOCUMENT_EMPTY: return "No document element found";
    case XML_ERR_DOCUMENT_END: return atEnd ? "Unexpected end of data" : "XML document is not well-formed";
    case XML_ERR_TAG_NAME_MISMATCH: return "Start-end tags mismatch";
    case XML_ERR_TAG_NOT_FINISHED:
    case XML_ERR_GT_REQUIRED:
    case XML_ERR_LTSLASH_REQUIRED: return "Unexpected end of data";
    case XML_ERR_INVALID_CHAR:
    case XML_ERR_INVALID_CHARREF:
    case XML_ERR_INVALID_DEC_CHARREF:
    case XML_ERR_INVALID_HEX_CHARREF: return "Character not allowed in an XML document";
    case XML_ERR_INVALID_ENCODING:
    case XML_ERR_UNKNOWN_ENCODING:
    case XML_ERR_UNSUPPORTED_ENCODING: return "Invalid UTF-8 in XML document";
    case XML_ERR_UNDECLARED_ENTITY:
    case XML_WAR_UNDECLARED_ENTITY:
    case XML_ERR_ENTITY_LOOP: return "Unknown entity in XML document";
    case XML_ERR_ATTRIBUTE_REDEFINED: return "Duplicate attribute in XML document";
    default: return "XML document is not well-formed";
    }
}

void ignoreMessage(void*, const char*, ...) {}

std::once_flag g_libxmlReady;

}  // namespace

struct CimXmlStream::Callbacks {
    static void start(void* self, const xmlChar* name, const xmlChar** attributes) {
        CimXmlStream& s = *static_cast<CimXmlStream*>(self);
        s.cdataCr_ = false;
        if (s.failure_) return;
        s.root_ = true;
        try {
            if (++s.depth_ > s.maxDepth_)
                throwXml("XML document nested deeper than " + std::to_string(s.maxDepth_) + " elements");
            static const char* const none[] = {nullptr};
            const char** a = attributes ? reinterpret_cast<const char**>(attributes) : const_cast<const char**>(none);
            s.handler_.startElement(reinterpret_cast<const char*>(name), a, s.depth_);
        } catch (...) {
            s.stop(std::current_exception());
        }
    }
    static void end(void* self, const xmlChar* name) {
        CimXmlStream& s = *static_cast<CimXmlStream*>(self);
        s.cdataCr_ = false;
        if (s.failure_) return;
        try {
            s.handler_.endElement(reinterpret_cast<const char*>(name), s.depth_);
            --s.depth_;
        } catch (...) {
            s.stop(std::current_exception());
        }
    }
    // True when the parser hands on a character reference it has just read: it does so from a buffer
    // of its own, one character at a time, right after the reference's `;`. Raw text comes from the
    // input itself, or (when the parser has to copy it) ends with the character just read.
    static bool fromReference(CimXmlStream& s, const xmlChar* data, int size) {
        const xmlParserInputPtr in = ctxtOf(s.parser_)->input;
        if (!in || !in->cur || !in->base || in->cur - in->base < 4 || in->cur[-1] != ';') return false;
        const auto at = reinterpret_cast<std::uintptr_t>(data);
        if (at >= reinterpret_cast<std::uintptr_t>(in->base) && at < reinterpret_cast<std::uintptr_t>(in->end))
            return false;
        const xmlChar* p = in->cur - 2;
        while (p > in->base && p[-1] != '&' && in->cur - p < 12) --p;
        return size > 0 && p > in->base && p[-1] == '&' && p[0] == '#';
    }
    static void characters(void* self, const xmlChar* data, int size) {
        CimXmlStream& s = *static_cast<CimXmlStream*>(self);
        s.cdataCr_ = false;
        if (s.failure_ || size <= 0) return;
        try {
            const char* text = reinterpret_cast<const char*>(data);
            if (size == 1 && (text[0] == ' ' || text[0] == '\t' || text[0] == '\n' || text[0] == '\r') &&
                fromReference(s, data, size))
                s.handler_.reference(text, 1);
            else
                s.handler_.text(text, std::size_t(size));
        } catch (...) {
            s.stop(std::current_exception());
        }
    }
    // The parser passes a CDATA section on as written: its carriage returns (CR LF, or CR alone) become
    // line feeds here, as everywhere else in the document, also where a CR LF is split between pieces.
    static void cdata(void* self, const xmlChar* data, int size) {
        CimXmlStream& s = *static_cast<CimXmlStream*>(self);
        if (s.failure_) return;
        try {
            const char* p = reinterpret_cast<const char*>(data);
            std::size_t n = size > 0 ? std::size_t(size) : 0;
            if (s.cdataCr_ && n > 0 && p[0] == '\n') {
                ++p;
                --n;
            }
            // The section's last piece is followed by its "]]>" in the parser's input.
            const xmlParserInputPtr in = ctxtOf(s.parser_)->input;
            const auto after = reinterpret_cast<std::uintptr_t>(data) + std::uintptr_t(size > 0 ? size : 0);
            const bool last = !in || !in->base || !in->end || after < reinterpret_cast<std::uintptr_t>(in->base) ||
                              after + 3 > reinterpret_cast<std::uintptr_t>(in->end) ||
                              std::memcmp(data + size, "]]>", 3) == 0;
            s.cdataCr_ = !last && n > 0 && p[n - 1] == '\r';
            const char* cr = n ? static_cast<const char*>(std::memchr(p, '\r', n)) : nullptr;
            if (!cr) {
                s.handler_.cdata(p, n);
                return;
            }
            std::string normal(p, std::size_t(cr - p));
            for (const char* q = cr; q < p + n; ++q) {
                if (*q != '\r') {
                    normal.push_back(*q);
                    continue;
                }
                normal.push_back('\n');
                if (q + 1 < p + n && q[1] == '\n') ++q;
            }
            s.handler_.cdata(normal.data(), normal.size());
        } catch (...) {
            s.stop(std::current_exception());
        }
    }
    static void textBreak(CimXmlStream& s) {
        s.cdataCr_ = false;
        if (s.failure_) return;
        try {
            s.handler_.textBreak();
        } catch (...) {
            s.stop(std::current_exception());
        }
    }
    static void comment(void* self, const xmlChar*) { textBreak(*static_cast<CimXmlStream*>(self)); }
    static void instruction(void* self, const xmlChar*, const xmlChar*) { textBreak(*static_cast<CimXmlStream*>(self)); }
    // A response has no use for entities of its own: a declaration ends the parse.
    static void entityDecl(void* self, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
        CimXmlStream& s = *static_cast<CimXmlStream*>(self);
        if (s.failure_) return;
        try {
            throwXml("Entity declaration in XML document");
        } catch (...) {
            s.stop(std::current_exception());
        }
    }
    // Every error the parser reports ends the parse, fatal or not (an unknown entity, for one, is
    // reported as a plain error and would otherwise be dropped from the text).
    static void error(void* self, const char*, ...) {
        CimXmlStream& s = *static_cast<CimXmlStream*>(self);
        if (!s.errorCode_) {
            const int code = ctxtOf(s.parser_)->errNo;  // read before the stop replaces it
            s.errorCode_ = code ? code : XML_ERR_INTERNAL_ERROR;
        }
        xmlStopParser(ctxtOf(s.parser_));
    }
};

// A push parser context whose callbacks report to `stream`.
void* CimXmlStream::newContext(CimXmlStream* stream) {
    std::call_once(g_libxmlReady, [] { xmlInitParser(); });
    // A SAX1 handler: element names as written, attributes as NUL-terminated pairs, no namespaces.
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = 1;
    sax.startElement = &Callbacks::start;
    sax.endElement = &Callbacks::end;
    sax.characters = &Callbacks::characters;
    sax.ignorableWhitespace = &Callbacks::characters;
    sax.cdataBlock = &Callbacks::cdata;
    sax.comment = &Callbacks::comment;
    sax.processingInstruction = &Callbacks::instruction;
    sax.entityDecl = &Callbacks::entityDecl;
    sax.warning = &ignoreMessage;
    sax.error = &Callbacks::error;
    sax.fatalError = &Callbacks::error;
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, stream, nullptr, 0, nullptr);
    if (!ctxt) throw std::bad_alloc();
    // Entities are replaced as they are read (attribute values included); none can be declared, since
    // declarations reach no handler, so only the predefined ones and character references exist.
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_IGNORE_ENC | XML_PARSE_NOENT);
    return ctxt;
}

namespace {

void freeContext(void* p) {
    xmlParserCtxtPtr ctxt = ctxtOf(p);
    if (!ctxt) return;
    if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);  // the parser may start one for a DTD
    xmlFreeParserCtxt(ctxt);
}

// Names (of elements and attributes) a kept context may hold before it is started anew: a provider
// uses a few dozen, and one that keeps inventing names must not make the table grow for good.
constexpr int kMaxKeptNames = 4096;

}  // namespace

CimXmlParser::~CimXmlParser() { freeContext(context_); }

std::size_t CimXmlParser::names() const {
    const xmlParserCtxtPtr ctxt = ctxtOf(context_);
    return ctxt && ctxt->dict ? std::size_t(xmlDictSize(ctxt->dict)) : 0;
}

void CimXmlParser::discard() {
    freeContext(context_);
    context_ = nullptr;
}

CimXmlStream::CimXmlStream(CimXmlStreamHandler& handler, unsigned maxDepth)
    : parser_(newContext(this)), handler_(handler), maxDepth_(maxDepth) {}

CimXmlStream::CimXmlStream(CimXmlStreamHandler& handler, CimXmlParser& parser, unsigned maxDepth)
    : parser_(nullptr), shared_(&parser), handler_(handler), maxDepth_(maxDepth) {
    xmlParserCtxtPtr ctxt = ctxtOf(parser.context_);
    if (ctxt && (xmlDictSize(ctxt->dict) > kMaxKeptNames || xmlCtxtResetPush(ctxt, nullptr, 0, nullptr, nullptr) != 0)) {
        parser.discard();
        ctxt = nullptr;
    }
    if (ctxt) {
        ctxt->userData = this;
        // As in a new context: the document's first bytes are looked at again, so that a byte-order
        // mark is taken for one (the reset leaves the context set for UTF-8, where it would be text).
        ctxt->charset = XML_CHAR_ENCODING_NONE;
    } else {
        parser.context_ = ctxt = ctxtOf(newContext(this));
    }
    parser_ = ctxt;
}

CimXmlStream::~CimXmlStream() {
    if (!shared_) freeContext(parser_);
}

void CimXmlStream::stop(std::exception_ptr e) {
    if (!failure_) failure_ = e;
    xmlStopParser(ctxtOf(parser_));
}

void CimXmlStream::parserFailed(bool atEnd) {
    const int code = errorCode_ ? errorCode_ : ctxtOf(parser_)->errNo;
    try {
        throwXml(faultText(code, atEnd, root_));
    } catch (...) {
        failure_ = std::current_exception();
    }
}

void CimXmlStream::parse(const char* data, std::size_t size, bool last) {
    if (failure_) std::rethrow_exception(failure_);
    try {
        characters_.check(data, size);
        if (last) characters_.finish();
    } catch (...) {
        stop(std::current_exception());
        throw;
    }
    xmlParserCtxtPtr ctxt = ctxtOf(parser_);
    // The parser is given at most 64 KiB at a time, as the transport hands the body on: it refuses
    // to look ahead over more than 10 MB in one piece.
    const std::size_t maxPiece = std::size_t(64) << 10;
    do {
        const std::size_t n = size < maxPiece ? size : maxPiece;
        size -= n;
        const bool end = last && size == 0;
        const int rc = xmlParseChunk(ctxt, data, int(n), end ? 1 : 0);
        if (failure_) std::rethrow_exception(failure_);
        if (rc != 0 || errorCode_ || (end && !ctxt->wellFormed)) {
            parserFailed(end);
            std::rethrow_exception(failure_);
        }
        data += n;
    } while (size > 0);
}

void CimXmlStream::feed(const char* data, std::size_t size) { parse(data, size, false); }

void CimXmlStream::finish() { parse(nullptr, 0, true); }

}  // namespace xml
}  // namespace kxcim
