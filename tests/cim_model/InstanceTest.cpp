/*
 * Exercises the in-memory CIM model: instances and their properties, the CIMObject wrapper,
 * parameter values, property lists, and classes with methods. The usual path is to add elements by
 * name, find an index by name regardless of case, then read the element at that index. A lookup
 * that fails returns PEG_NOT_FOUND, whereas an index out of range or a duplicate name throws. The
 * tests build their own objects, so none depends on another.
 */
#include "cim/Pegasus.h"

#include <gtest/gtest.h>

using namespace kxcim;

TEST(ModelCIMInstance, PropertiesByIndexAndName) {
    CIMInstance inst(CIMName("CIM_StorageVolume"));
    inst.addProperty(CIMProperty("DeviceID", CIMValue("0123")));
    inst.addProperty(CIMProperty("ElementName", CIMValue("vol1")));
    inst.addProperty(CIMProperty("BlockSize", CIMValue(Uint64(512))));
    EXPECT_THROW(inst.addProperty(CIMProperty("elementname", CIMValue("x"))), AlreadyExistsException);

    // The refused duplicate left nothing behind: three properties were added and three remain.
    EXPECT_EQ(inst.getPropertyCount(), 3u);
    EXPECT_EQ(inst.findProperty("ElementName"), 1u);
    EXPECT_EQ(inst.findProperty("elementNAME"), 1u);  // CIM names ignore case
    EXPECT_EQ(inst.findProperty("Missing"), PEG_NOT_FOUND);
    EXPECT_EQ(inst.getProperty(2).getValue().toString(), "512");
    EXPECT_EQ(inst.getProperty(2).getType(), CIMTYPE_UINT64);
    EXPECT_THROW(inst.getProperty(3), IndexOutOfBoundsException);

    inst.removeProperty(0);
    // Removal closes the gap, so ElementName moves from index 1 to 0 and an index saved earlier no
    // longer fits.
    EXPECT_EQ(inst.findProperty("ElementName"), 0u);
    EXPECT_THROW(inst.removeProperty(5), IndexOutOfBoundsException);

    inst.setPath(CIMObjectPath("CIM_StorageVolume.DeviceID=\"0123\""));
    const CIMInstance copy = inst.clone();
    inst.getProperty(0).setValue(CIMValue("changed"));
    EXPECT_EQ(copy.getProperty(0).getValue().toString(), "vol1");  // value semantics
    EXPECT_FALSE(copy == inst);
    EXPECT_EQ(copy.getPath().toString(), "CIM_StorageVolume.DeviceID=\"0123\"");
}

TEST(ModelCIMInstance, DefaultInstanceIsSafeToRead) {
    const CIMInstance empty;
    EXPECT_TRUE(empty.isUninitialized());
    EXPECT_TRUE(empty.getClassName().isNull());
    EXPECT_FALSE(empty.getClassName() == CIMName("CIM_StorageVolume"));
    EXPECT_EQ(empty.getPropertyCount(), 0u);
    EXPECT_EQ(empty.findProperty("Name"), PEG_NOT_FOUND);
    EXPECT_EQ(empty.getPath().toString(), "");

    const CIMObject obj;
    EXPECT_TRUE(obj.isUninitialized());
    EXPECT_FALSE(obj.isInstance());
    const CIMObject wrapped(CIMInstance(CIMName("CIM_Foo")));
    EXPECT_TRUE(wrapped.isInstance());
    EXPECT_EQ(CIMInstance(wrapped).getClassName().getString(), "CIM_Foo");
}

TEST(CIMParamValueAndPropertyList, Basics) {
    const CIMParamValue typed("Job", CIMValue(CIMObjectPath("CIM_ConcreteJob.InstanceID=\"1\"")));
    EXPECT_TRUE(typed.isTyped());
    EXPECT_FALSE(typed.isUninitialized());
    EXPECT_EQ(typed.getParameterName(), "Job");
    EXPECT_EQ(typed.getValue().getType(), CIMTYPE_REFERENCE);
    const CIMParamValue untyped("Size", CIMValue(Uint64(1)), false);
    EXPECT_FALSE(untyped.isTyped());
    EXPECT_TRUE(CIMParamValue().isUninitialized());

    CIMPropertyList all;
    EXPECT_TRUE(all.isNull());
    EXPECT_TRUE(all.contains("Anything"));
    // Parentheses here would declare a function called none; braces build a list from an empty
    // array. That list is not null and matches no name, unlike the default list above, which is
    // null and accepts a name nobody added.
    const CIMPropertyList none{Array<CIMName>()};
    EXPECT_FALSE(none.isNull());
    EXPECT_EQ(none.size(), 0u);
    EXPECT_FALSE(none.contains("Name"));
    CIMPropertyList some;
    some.append("Name");
    EXPECT_FALSE(some.isNull());
    EXPECT_TRUE(some.contains("NAME"));
    EXPECT_EQ(some[0].getString(), "Name");
    EXPECT_THROW(some[1], IndexOutOfBoundsException);
    // Clearing goes back to null rather than to an empty list, so the list turns from naming one
    // property to restricting nothing.
    some.clear();
    EXPECT_TRUE(some.isNull());
}

TEST(ModelCIMClass, MethodsAndParameters) {
    CIMMethod m("CreateReplica", CIMTYPE_UINT32);
    m.addParameter(CIMParameter("ElementName", CIMTYPE_STRING));
    m.addParameter(CIMParameter("Job", CIMTYPE_REFERENCE, false, 0, CIMName("CIM_ConcreteJob")));
    m.addParameter(CIMParameter("Sizes", CIMTYPE_UINT64, true));
    // The clash is by name alone: this parameter's type differs from that of Job.
    EXPECT_THROW(m.addParameter(CIMParameter("job", CIMTYPE_STRING)), AlreadyExistsException);
    CIMClass c(CIMName("CIM_ReplicationService"), CIMName("CIM_Service"));
    c.addMethod(m);
    // ASSERT stops the test here if the method is absent, since the next line uses the lookup
    // result straight as an index.
    ASSERT_EQ(c.getMethodCount(), 1u);
    const CIMMethod& got = c.getMethod(c.findMethod("createreplica"));
    EXPECT_EQ(got.getParameterCount(), 3u);
    EXPECT_STREQ(cimTypeToString(got.getParameter(1).getType()), "reference");
    EXPECT_TRUE(got.getParameter(got.findParameter("Sizes")).isArray());
    EXPECT_EQ(c.findMethod("Other"), PEG_NOT_FOUND);
    EXPECT_THROW(c.getMethod(1), IndexOutOfBoundsException);
}

TEST(PegasusAlias, NamesTheSameTypes) {
    Pegasus::Array<Pegasus::CIMParamValue> out;
    out.append(Pegasus::CIMParamValue("Job", Pegasus::CIMValue(Pegasus::Uint32(0))));
    EXPECT_EQ(out.size(), 1u);
    // The extra parentheses keep the comma in the template arguments from splitting the macro's
    // argument.
    EXPECT_TRUE((std::is_same<Pegasus::String, kxcim::String>::value));
}
