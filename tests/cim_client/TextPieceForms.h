// Text of a VALUE or KEYVALUE written in pieces, and what a reader makes of it: white space between two
// pieces of data (text, references, CDATA sections with content) is data, however comments and
// processing instructions split it; raw white space before the first piece and after the last is
// trimmed, comments or not. Shared by the tests of both readers and of the requests the simulator reads.
#pragma once

#include <string>

namespace textforms {

struct Form {
    const char* xml;
    const char* text;
};

inline constexpr Form kBetweenPieces[] = {
    {"<![CDATA[a]]> <![CDATA[b]]>", "a b"},
    {"a<!--c--> <!--d-->b", "a b"},
    {"a<?p x?>\t<?q?>b", "a\tb"},
    {"<![CDATA[a]]>\n<!--c-->\r\n<![CDATA[b]]>", "a\n\nb"},
    {"&#32;<!--c--> <!--d-->b", "  b"},
    // An empty CDATA section holds no data: the white space around it here is at the edge.
    {" <!--c--> <![CDATA[]]> <?p?> <![CDATA[a]]> <!--d--> b <!--e--> ", "a  b"},
};

// Text escaped to travel inside a VALUE (an embedded instance's document).
inline std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out.push_back(c);
    }
    return out;
}

// An embedded instance of class A_In whose string property P is written as `valueXml`, escaped.
inline std::string embeddedWithValue(const std::string& valueXml) {
    return escaped("<INSTANCE CLASSNAME=\"A_In\"><PROPERTY NAME=\"P\" TYPE=\"string\"><VALUE>" + valueXml +
                   "</VALUE></PROPERTY></INSTANCE>");
}

}  // namespace textforms
