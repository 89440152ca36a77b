// Records of the ETERNUS target-volume search (element replicas on FUJITSU arrays).
#pragma once

#include <string>

// One candidate target volume: the text of its object path and its UID (the volume's "Name").
// A plain value type; both texts empty when default-constructed.
struct _EternusLun {
    std::string objectPath;
    std::string uid;
};
