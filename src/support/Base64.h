#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Standard alphabet with '=' padding, or with url set the '-' '_' alphabet padded with '.'.
std::string base64_encode(const unsigned char* bytes, std::size_t length, bool url = false);
std::string base64_encode(const std::string& data, bool url = false);
std::string base64_encode(std::string_view data, bool url = false);

// Standard encoding broken into lines of 64 (pem) or 76 (mime) characters, no trailing line feed.
std::string base64_encode_pem(const std::string& data);
std::string base64_encode_pem(std::string_view data);
std::string base64_encode_mime(const std::string& data);
std::string base64_encode_mime(std::string_view data);

// Accepts both alphabets; throws std::runtime_error("Input is not valid base64-encoded data.").
std::string base64_decode(const std::string& text, bool stripLineFeeds = false);
std::string base64_decode(std::string_view text, bool stripLineFeeds = false);
