/*
 * Tells picture formats apart by their leading bytes.
 */
#include "images/PictureType.h"

std::string Images::pictureType(const std::string& body) {
    if (body.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return "png";
    if (body.compare(0, 3, "\xFF\xD8\xFF") == 0) return "jpeg";
    if (body.compare(0, 6, "GIF87a") == 0 || body.compare(0, 6, "GIF89a") == 0) return "gif";
    // compare throws when its start lies past the end, so the size test comes first.
    if (body.size() >= 12 && body.compare(0, 4, "RIFF") == 0 && body.compare(8, 4, "WEBP") == 0) return "webp";
    return "";
}
