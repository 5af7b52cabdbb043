#pragma once

#include <string>

namespace Platform {

// The absolute path of the directory that holds the running executable, without a trailing
// slash; "" when the system does not say.
std::string executableDirectory();

} // namespace Platform
