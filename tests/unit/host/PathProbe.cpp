// Prints the plug-in folder found from this program's own location.
#include "host/VexUtilities.h"

#include <cstdio>

int main() {
    std::printf("%s\n", VexUtilities::GetPluginPath().c_str());
    return 0;
}
