// Round-trip check shared by the object-model tests.
#ifndef KX_TESTS_CIM_MODEL_PATHCHECK_H
#define KX_TESTS_CIM_MODEL_PATHCHECK_H

#include "cim/CIMObjectPath.h"

#include <gtest/gtest.h>

// A path prints to a text that parses back to an equal path that prints the same.
inline void expectRoundTrip(const kxcim::CIMObjectPath& p) {
    const kxcim::String text = p.toString();
    kxcim::CIMObjectPath back;
    ASSERT_NO_THROW(back = kxcim::CIMObjectPath(text)) << text;
    EXPECT_TRUE(back == p) << text;
    EXPECT_EQ(back.toString(), text);
    EXPECT_EQ(back.makeHashCode(), p.makeHashCode()) << text;
}

#endif
