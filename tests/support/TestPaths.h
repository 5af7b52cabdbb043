#pragma once

#include <string>

// Where the tests find the checkout and the plug-in folder the build writes. The paths are compiled
// into one small object only, so that no other test object depends on where the tree is checked out
// (and a fresh checkout reuses the compiler cache).
namespace testPaths {
const std::string& sourceDir();
const std::string& pluginDir();
const std::string& pluginExe();

// A path below the checkout; `relative` starts with a slash.
inline std::string source(const std::string& relative) { return sourceDir() + relative; }
} // namespace testPaths
