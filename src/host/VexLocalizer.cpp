#include "host/VexLocalizer.h"

#include "host/JuxJSONUtils.h"
#include "host/VexUtilities.h"

#include <fstream>

namespace {
std::unique_ptr<VexLocalizer>& singleton() {
    static std::unique_ptr<VexLocalizer> instance;
    return instance;
}
} // namespace

VexLocalizer::VexLocalizer(const std::string& language, const std::string& folder) {
    if (language.empty() || folder.empty()) return;
    std::ifstream file(VexUtilities::AddPathComponent(folder, language + ".json"), std::ios::binary);
    if (!file) return;
    nlohmann::json parsed = nlohmann::json::parse(file, nullptr, false);
    if (parsed.is_discarded()) return;
    document = std::move(parsed);
    JuxJSONUtils::GetObjectByName(document, "Localization", localization);
}

void VexLocalizer::Initialize(const std::string& language) {
    auto& instance = singleton();
    if (instance) return;
    instance = std::make_unique<VexLocalizer>(language, VexUtilities::GetPluginPath());
}

std::string VexLocalizer::GetLocalizedStringIntern(const std::string& key) const {
    return JuxJSONUtils::GetStringByName(localization, key, key);
}

std::string VexLocalizer::GetLocalizedString(const std::string& key) {
    const auto& instance = singleton();
    return instance ? instance->GetLocalizedStringIntern(key) : key;
}

std::string VexLocalizer::GetLocalizedStringFromPathIntern(const std::string& path, const std::string& def) const {
    try {
        const nlohmann::json::json_pointer pointer(path);
        if (!document.contains(pointer)) return def;
        const auto& value = document.at(pointer);
        return value.is_string() ? value.get<std::string>() : def;
    } catch (const nlohmann::json::exception&) {
        return def;
    }
}

std::string VexLocalizer::GetLocalizedStringFromPath(const std::string& path, const std::string& def) {
    const auto& instance = singleton();
    return instance ? instance->GetLocalizedStringFromPathIntern(path, def) : def;
}
