#pragma once

#include <string>

namespace Images {

// The media type of a downloaded picture by its signature ("png", "jpeg", "gif" or "webp"), or ""
// when the body is none of these (an error page, for instance). The declared type of a download is
// not trusted: server icons and custom emoji come in all four formats whatever their URL says.
std::string pictureType(const std::string& body);

} // namespace Images
