// The push parser: the same events however the bytes are split, depth refused as it is reached,
// malformed documents and handler failures stop the parse for good.
#include "cim/xml/CimXmlStream.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace kxcim;
using kxcim::xml::CimXmlStream;

namespace {

// Records the events as text: <NAME a="v"> ... </NAME>, text pieces joined.
struct Recorder : xml::CimXmlStreamHandler {
    std::string events;
    unsigned deepest = 0;
    std::string throwAt;  // element name whose start throws
    void startElement(const char* name, const char** attributes, unsigned depth) override {
        if (throwAt == name) throw std::runtime_error("handler refused " + throwAt);
        deepest = depth > deepest ? depth : deepest;
        events += "<" + std::string(name);
        for (const char** a = attributes; *a; a += 2) events += " " + std::string(a[0]) + "=\"" + a[1] + "\"";
        events += ">";
    }
    void endElement(const char* name, unsigned depth) override {
        events += "</" + std::string(name) + ":" + std::to_string(depth) + ">";
    }
    void text(const char* data, std::size_t size) override { events.append(data, size); }
};

std::string parseWhole(const std::string& doc, unsigned maxDepth = 64) {
    Recorder r;
    CimXmlStream s(r, maxDepth);
    s.feed(doc.data(), doc.size());
    s.finish();
    return r.events;
}

std::string nested(unsigned depth) {
    std::string open, close;
    for (unsigned i = 0; i < depth; ++i) {
        open += "<E>";
        close += "</E>";
    }
    return open + close;
}

std::string failureOf(const std::string& doc, unsigned maxDepth = 64) {
    try {
        parseWhole(doc, maxDepth);
    } catch (const CIMClientXmlException& e) {
        return e.getMessage().c_str();
    }
    return "(parsed)";
}

TEST(CimXmlStream, SameEventsHoweverTheBytesAreSplit) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CIM A=\"1\"><V>x &amp; y</V></CIM>",
         "<CIM A=\"1\"><V>x & y</V:2></CIM:1>"},
        {"<A><![CDATA[<raw>]]>t\xC3\xA9</A>", "<A><raw>t\xC3\xA9</A:1>"},
        {"<A b='&lt;&#65;'><!-- c --><B/></A>", "<A b=\"<A\"><B></B:2></A:1>"},
        // White space alone between CDATA sections, comments and processing instructions is handed on.
        {"<A><![CDATA[a]]> <!-- c --><?p x?>\t<![CDATA[b]]></A>", "<A>a \tb</A:1>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseWhole(c.first), c.second) << c.first;
        for (std::size_t cut = 0; cut <= c.first.size(); ++cut) {
            Recorder r;
            CimXmlStream s(r);
            s.feed(c.first.data(), cut);
            s.feed(c.first.data() + cut, c.first.size() - cut);
            s.finish();
            EXPECT_EQ(r.events, c.second) << "cut at " << cut;
        }
        Recorder r;
        CimXmlStream s(r);
        for (char ch : c.first) s.feed(&ch, 1);
        s.finish();
        EXPECT_EQ(r.events, c.second) << "byte by byte";
    }
}

TEST(CimXmlStream, DepthIsBoundedWhileParsing) {
    EXPECT_EQ(failureOf(nested(64)), "(parsed)");
    EXPECT_EQ(failureOf(nested(65)), "XML document nested deeper than 64 elements");
    EXPECT_EQ(failureOf(nested(3), 3), "(parsed)");
    EXPECT_EQ(failureOf(nested(4), 3), "XML document nested deeper than 3 elements");
    // Refused as the element opens: the handler never sees it, even when the document is never finished.
    Recorder r;
    CimXmlStream s(r, 3);
    const std::string open = "<E><E><E><E>";
    EXPECT_THROW(s.feed(open.data(), open.size()), CIMClientXmlException);
    EXPECT_EQ(r.deepest, 3u);
}

TEST(CimXmlStream, MalformedDocumentsAreRefused) {
    const std::vector<std::string> docs = {
        "<A>\x01</A>",              // a control character
        "<A>\xC3\x28</A>",          // invalid UTF-8
        "<A>\xED\xA0\x80</A>",      // an encoded surrogate
        "<A></B>",                  // mismatched tags
        "<A>&undefined;</A>",       // an undefined entity
        "<!DOCTYPE A [<!ENTITY e \"x\">]><A>&e;</A>",  // a declared one
        "<!DOCTYPE A [<!ENTITY e \"x\">]><A/>",        // a declaration alone
        "<A/><B/>",                 // two roots
        "",                         // no element
    };
    for (const auto& d : docs) EXPECT_NE(failureOf(d), "(parsed)") << d;
}

TEST(CimXmlStream, AnIncompleteDocumentFailsOnlyAtTheEnd) {
    Recorder r;
    CimXmlStream s(r);
    const std::string part = "<CIM><V>ab";
    EXPECT_NO_THROW(s.feed(part.data(), part.size()));
    EXPECT_THROW(s.finish(), CIMClientXmlException);
}

TEST(CimXmlStream, AFailureStopsTheParseForGood) {
    // A handler failure is passed on as it was thrown; later input is not parsed.
    Recorder r;
    r.throwAt = "B";
    CimXmlStream s(r);
    const std::string doc = "<A><B/><C/></A>";
    try {
        s.feed(doc.data(), doc.size());
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "handler refused B");
    }
    EXPECT_EQ(r.events, "<A>");
    EXPECT_THROW(s.feed("<D/>", 4), std::runtime_error);
    EXPECT_THROW(s.finish(), std::runtime_error);
    EXPECT_EQ(r.events, "<A>");

    // A malformed document: the same failure again on the next feed.
    Recorder r2;
    CimXmlStream s2(r2);
    EXPECT_THROW(s2.feed("<A></B>", 7), CIMClientXmlException);
    EXPECT_THROW(s2.feed("<C/>", 4), CIMClientXmlException);
    EXPECT_EQ(r2.events, "<A>");
}

}  // namespace
