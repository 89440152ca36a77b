// The repository's address rule: an instance stays where it is until it is itself removed, whatever
// is added, removed or reordered around it (method handlers hold instances across their own adds).
#include "sim/MethodSupport.h"
#include "sim/Repository.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using kxcim::CIMInstance;
using kxcim::CIMObjectPath;
using kxsim::InstanceBuilder;
using kxsim::Repository;

const std::string kNs = "root/test";

CIMObjectPath addItem(Repository& r, int n) {
    return InstanceBuilder("TST_Item").s("InstanceID", "item" + std::to_string(n)).u32("N", static_cast<kxcim::Uint32>(n)).add(r, kNs);
}

struct Change {
    const char* name;
    std::function<void(Repository&, const CIMObjectPath& held)> apply;
};

TEST(SimRepository, InstanceKeepsItsAddressUntilItIsRemoved) {
    const std::vector<Change> changes = {
        {"many adds", [](Repository& r, const CIMObjectPath&) {
             for (int i = 100; i < 2100; ++i) addItem(r, i);
         }},
        {"removal of the ones before", [](Repository& r, const CIMObjectPath& held) {
             for (const CIMInstance* i : r.instancesOf(kNs, "TST_Item"))
                 if (!Repository::samePath(i->getPath(), held)) {
                     r.remove(kNs, i->getPath());
                     break;
                 }
         }},
        {"move to the front", [](Repository& r, const CIMObjectPath& held) { r.moveTo(kNs, held, 0); }},
        {"reversed order", [](Repository& r, const CIMObjectPath&) { r.reverseOrder(kNs); }},
        {"new namespaces", [](Repository& r, const CIMObjectPath&) {
             for (int i = 0; i < 100; ++i) r.addNamespace("root/ns" + std::to_string(i));
         }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        Repository r;
        r.addNamespace(kNs);
        r.addClass(kNs, kxsim::ClassDef{"TST_Item", "", {"InstanceID"}});
        CIMObjectPath held;
        for (int i = 0; i < 10; ++i) held = addItem(r, i);  // the last one is held
        const CIMInstance* before = r.find(kNs, held);
        ASSERT_NE(before, nullptr);
        const kxsim::ClassDef* cls = r.findClass(kNs, "TST_Item");
        c.apply(r, held);
        EXPECT_EQ(r.find(kNs, held), before);
        EXPECT_EQ(kxsim::keyOf(before->getPath(), "InstanceID"), "item9");
        EXPECT_EQ(r.findClass(kNs, "TST_Item"), cls);
    }
}

}  // namespace
