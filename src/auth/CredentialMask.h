#pragma once

#include <string>

// Hides credentials in text about to be logged: the string values of the JSON members
// "access_token", "refresh_token", "code" and "client_secret" (numbers are left alone, so an
// error's "code" stays readable), and the token Discord quotes back in "Invalid access token: ".
// Works on any text, so a frame that is not valid JSON is masked too.
namespace CredentialMask {

inline constexpr const char* kMask = "***";

std::string apply(const std::string& text);

} // namespace CredentialMask
