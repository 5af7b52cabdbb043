// The executable's folder on macOS, from the main bundle's executable URL.
#include "platform/PluginLocation.h"

#include <CoreFoundation/CoreFoundation.h>

namespace {

// Converts piece by piece through a fixed buffer. A null string gives "".
std::string toUtf8(CFStringRef text) {
    std::string out;
    if (!text) return out;
    const CFIndex length = CFStringGetLength(text);
    CFIndex done = 0;
    UInt8 chunk[512];
    // done counts UTF-16 units and usedBytes counts UTF-8 bytes; the two differ as soon as a
    // character is not ASCII.
    while (done < length) {
        CFIndex usedBytes = 0;
        const CFIndex converted =
            CFStringGetBytes(text, CFRangeMake(done, length - done), kCFStringEncodingUTF8, 0, false, chunk,
                             sizeof chunk, &usedBytes);
        // No progress means that the next character cannot be converted; without this exit the
        // loop would never end.
        if (converted <= 0) break;
        out.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(usedBytes));
        done += converted;
    }
    return out;
}

} // namespace

// The main bundle is only borrowed and must not be released, while the results of the Copy and
// Create calls are owned here and released once.
std::string Platform::executableDirectory() {
    CFBundleRef bundle = CFBundleGetMainBundle();
    if (!bundle) return {};
    CFURLRef executable = CFBundleCopyExecutableURL(bundle);
    if (!executable) return {};
    CFURLRef directory = CFURLCreateCopyDeletingLastPathComponent(kCFAllocatorDefault, executable);
    CFRelease(executable);
    if (!directory) return {};
    CFStringRef path = CFURLCopyFileSystemPath(directory, kCFURLPOSIXPathStyle);
    CFRelease(directory);
    std::string found = toUtf8(path);
    // toUtf8 accepts null, but CFRelease does not.
    if (path) CFRelease(path);
    return found;
}
