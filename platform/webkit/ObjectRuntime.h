#pragma once

// A small stand-in for the object runtime's class registry: the classes a
// module registers, under the names the system knows them by, with their base
// class, adopted protocols and instance variables. Two modules of the same
// plug-in in one process must not register one name twice, which is why the
// registered names carry the plug-in's name and format.

#include <string>
#include <vector>

namespace tavrel::webkit {

struct ClassInfo {
    std::string name;
    std::string superclass;
    std::vector<std::string> protocols;
    std::vector<std::string> ivars;
};

// Registers a class once; a later registration of the same name keeps the
// first one (as the runtime refuses a duplicate pair). Returns the stored one.
const ClassInfo& RegisterClass(ClassInfo info);
// The registered class of that name, or none.
const ClassInfo* LookUpClass(const std::string& name);

} // namespace tavrel::webkit
