// The repository's address rule: an instance stays where it is until it is itself removed, whatever
// is added, removed or reordered around it (method handlers hold instances across their own adds);
// and what a saved copy brings back.
#include "sim/MethodSupport.h"
#include "sim/Repository.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

// A saved copy put back brings back what changed since: instances, id counters, a running job with
// the polls it had (not the ones it took since), classes and method handlers.
TEST(SimRepository, RestoredCopyBringsBackJobsClassesAndHandlers) {
    Repository r;
    r.addNamespace(kNs);
    r.addClass(kNs, kxsim::ClassDef{"TST_Item", "", {"InstanceID"}});
    r.addClass(kNs, kxsim::ClassDef{"CIM_ConcreteJob", "", {"InstanceID"}});
    r.setMethodHandler("TST_Item", "Touch", [](Repository&, const kxsim::MethodCall&) { return kxsim::MethodResult{}; });
    addItem(r, 1);
    kxsim::JobScript script;
    script.states = {4, 4};
    const CIMObjectPath job = r.startJob(kNs, "CIM_ConcreteJob", script);
    r.nextNumber("ids");
    const Repository saved(r);
    const std::vector<std::string> jobs = r.jobSummary();

    r.pollJob(kNs, job);
    r.pollJob(kNs, job);
    addItem(r, 2);
    r.nextNumber("ids");
    r.addClass(kNs, kxsim::ClassDef{"TST_Other", "", {"InstanceID"}});
    r.setMethodHandler("TST_Item", "Other", [](Repository&, const kxsim::MethodCall&) { return kxsim::MethodResult{}; });
    r = saved;

    EXPECT_EQ(r.jobSummary(), jobs);
    EXPECT_EQ(r.jobPolls(kNs, job), 0u);
    EXPECT_EQ(r.instancesOf(kNs, "TST_Item").size(), 1u);
    EXPECT_EQ(r.counters(), saved.counters());
    EXPECT_EQ(r.findClass(kNs, "TST_Other"), nullptr);
    EXPECT_TRUE(r.isA(kNs, "TST_Item", "TST_Item"));
    EXPECT_NE(r.findMethodHandler(kNs, "TST_Item", "Touch"), nullptr);
    EXPECT_EQ(r.findMethodHandler(kNs, "TST_Item", "Other"), nullptr);
    // The job runs its script again from its first poll.
    r.pollJob(kNs, job);
    EXPECT_EQ(r.jobPolls(kNs, job), 1u);
}

}  // namespace
