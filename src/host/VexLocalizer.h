#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

// The user's language file, loaded once at start-up; lookups fall back to the key or a default.
class VexLocalizer {
public:
    static void Initialize(const std::string& language);
    static std::string GetLocalizedString(const std::string& key);
    // `path` is a JSON pointer into the whole language file.
    static std::string GetLocalizedStringFromPath(const std::string& path, const std::string& def);

    std::string GetLocalizedStringIntern(const std::string& key) const;
    std::string GetLocalizedStringFromPathIntern(const std::string& path, const std::string& def) const;

    // Loads "<language>.json" from `folder`; both members stay null when anything is missing,
    // and when the language is not a language tag (the name must not lead out of the folder).
    VexLocalizer(const std::string& language, const std::string& folder);

    // A language tag such as en, de, pt-BR or zh-Hans: two to eight letters, then subtags of one
    // to eight letters or digits, each after a "-" (or the "_" of locale names).
    static bool IsLanguageTag(const std::string& language);

private:
    nlohmann::json localization;
    nlohmann::json document;
};
