// The SVG text helpers on any text: the root element's content cut out of a document, and a
// document escaped into a data: URL.
#include "images/SvgWriter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string svg(reinterpret_cast<const char*>(data), size);

    const std::string content = Images::trimSvg(svg);
    // The content is a piece of the document, never more.
    if (content.size() > svg.size() || svg.find(content) == std::string::npos) std::abort();

    const std::string url = Images::encodeSVG(svg);
    static const std::string prefix = "data:image/svg+xml,";
    if (url.compare(0, prefix.size(), prefix) != 0) std::abort();
    // Only printable ASCII leaves the escaper, and no byte is lost.
    std::size_t bytes = 0;
    for (std::size_t i = prefix.size(); i < url.size(); ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (c < 0x20 || c > 0x7e) std::abort();
        if (c == '%') i += 2;
        ++bytes;
    }
    if (bytes != svg.size()) std::abort();
    return 0;
}
