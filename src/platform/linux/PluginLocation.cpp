/*
 * Asks the kernel for the running executable's path through /proc/self/exe and cuts off the file
 * name.
 */
#include "platform/PluginLocation.h"

#include <unistd.h>

#include <climits>

std::string Platform::executableDirectory() {
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the length delimits the text.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    const std::string executable(buffer, static_cast<std::size_t>(length));
    const auto slash = executable.rfind('/');
    if (slash == std::string::npos) return {};
    // An executable directly under the root, such as "/tool", gives "/" instead of an empty
    // string.
    return slash == 0 ? "/" : executable.substr(0, slash);
}
