// The plug-in folder on macOS, found from the main bundle's executable URL.
#include "host/VexUtilities.h"

#include <CoreFoundation/CoreFoundation.h>

namespace {

std::string toUtf8(CFStringRef text) {
    std::string out;
    if (!text) return out;
    const CFIndex length = CFStringGetLength(text);
    CFIndex done = 0;
    UInt8 chunk[512];
    while (done < length) {
        CFIndex usedBytes = 0;
        const CFIndex converted =
            CFStringGetBytes(text, CFRangeMake(done, length - done), kCFStringEncodingUTF8, 0, false, chunk,
                             sizeof chunk, &usedBytes);
        if (converted <= 0) break;
        out.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(usedBytes));
        done += converted;
    }
    return out;
}

bool lastComponentEnds(CFURLRef url) {
    CFStringRef last = CFURLCopyLastPathComponent(url);
    if (!last) return true;
    const bool ends = CFStringCompare(last, CFSTR("/"), 0) == kCFCompareEqualTo ||
                      CFStringCompare(last, CFSTR(".."), 0) == kCFCompareEqualTo;
    CFRelease(last);
    return ends;
}

bool hasPluginExtension(CFURLRef url) {
    CFStringRef extension = CFURLCopyPathExtension(url);
    if (!extension) return false;
    const bool match = CFStringCompare(extension, CFSTR("keyloomPlugin"), 0) == kCFCompareEqualTo;
    CFRelease(extension);
    return match;
}

} // namespace

std::string VexUtilities::LocatePluginPath() {
    CFBundleRef bundle = CFBundleGetMainBundle();
    if (!bundle) return {};
    CFURLRef executable = CFBundleCopyExecutableURL(bundle);
    if (!executable) return {};
    CFURLRef directory = CFURLCreateCopyDeletingLastPathComponent(kCFAllocatorDefault, executable);
    CFRelease(executable);

    std::string found;
    while (directory && found.empty() && !lastComponentEnds(directory)) {
        if (hasPluginExtension(directory)) {
            CFStringRef path = CFURLCopyFileSystemPath(directory, kCFURLPOSIXPathStyle);
            found = toUtf8(path);
            if (path) CFRelease(path);
        }
        CFURLRef parent = CFURLCreateCopyDeletingLastPathComponent(kCFAllocatorDefault, directory);
        CFRelease(directory);
        directory = parent;
    }
    if (directory) CFRelease(directory);
    return found;
}
