/*
 * Turns a plug-in folder's manifest and its language file into a checked `Manifest`, and later
 * into the JSON that the key-pad page gets. `load` does the file reading and passes both documents
 * to `parse`, which walks the members in order and gives up at the first unusable one. The small
 * readers share one contract: false means that `error` has been written, true means that the value
 * was read or was absent. Pictures are handled more leniently than paths: a malformed path fails
 * the whole manifest, while a picture that is not on disk becomes "". Localised texts are laid
 * over each action last, once its states exist.
 */
#include "Manifest.h"

#include <filesystem>
#include <fstream>
#include <set>

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Reads an optional string member; a member of another type is an error.
bool readString(const json& object, const char* key, std::string& out, const std::string& where, std::string& error) {
    const auto found = object.find(key);
    // Absent and null both succeed without touching `out`, so the default set in the struct
    // survives: "ShowTitle" left out keeps `showTitle` true by the same rule in `readBool`.
    if (found == object.end() || found->is_null()) return true;
    if (!found->is_string()) {
        // `where` builds up the location, so a numeric "Name" in the third action reads
        // "Actions[2].Name must be a string".
        error = where + "." + key + " must be a string";
        return false;
    }
    out = found->get<std::string>();
    return true;
}

// Follows the contract of `readString`. Only JSON true and false are accepted; 0, 1 and "true" are
// errors.
bool readBool(const json& object, const char* key, bool& out, const std::string& where, std::string& error) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    if (!found->is_boolean()) {
        error = where + "." + key + " must be true or false";
        return false;
    }
    out = found->get<bool>();
    return true;
}

// Reads first and checks afterwards, so on failure `out` already holds the rejected path and must
// not be used. An empty path passes, since it means that none was given.
bool readPath(const json& object, const char* key, std::string& out, const std::string& where, std::string& error) {
    if (!readString(object, key, out, where, error)) return false;
    if (out.empty() || Manifest::safeRelativePath(out)) return true;
    error = where + "." + key + " is not a path inside the plug-in folder: " + out;
    return false;
}

bool fileExists(const std::string& folder, const std::string& path) {
    std::error_code ec;
    // The `error_code` overload turns a failing lookup into false instead of an exception. A
    // directory of that name gives false as well.
    return fs::is_regular_file(fs::path(folder) / path, ec);
}

// An unreadable file and malformed JSON both give null, so a broken language file is treated just
// like an absent one.
json readJsonFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    json parsed = json::parse(in, nullptr, false);
    return parsed.is_discarded() ? json(nullptr) : parsed;
}

} // namespace

// Judges the text alone and never looks at the disk, so a path can pass without the file existing.
bool Manifest::safeRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/') return false;
    // `unsigned char` matters here: with a signed `char`, the bytes of UTF-8 letters would be
    // negative, fall below 0x20 and be refused.
    for (const unsigned char c : path)
        if (c < 0x20 || c == 0x7f || c == '\\') return false;
    std::size_t start = 0;
    // `<=` lets the loop see the empty part after a trailing slash. For "a/" the size is 2 and
    // `start` becomes 2, so one more round finds "" and refuses the path; with `<` it would pass.
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

std::string Manifest::resolvePicture(const std::string& folder, const std::string& path) {
    if (path.empty() || !safeRelativePath(path)) return "";
    // Only the last component is searched for a dot, so a folder such as "img.v2" in "img.v2/key"
    // does not count as an extension.
    const std::string leaf = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (leaf.find('.') != std::string::npos) return fileExists(folder, path) ? path : "";
    // The order is the preference: with both "key.svg" and "key.png" present, the SVG is used.
    for (const char* suffix : {".svg", "@2x.png", ".png"})
        if (fileExists(folder, path + suffix)) return path + suffix;
    return "";
}

std::optional<Manifest> Manifest::load(const std::string& folder, const std::string& language, std::string& error,
                                       const std::string& file) {
    const std::string manifestPath = file.empty() ? (fs::path(folder) / "manifest.json").string() : file;
    std::ifstream in(manifestPath, std::ios::binary);
    if (!in) {
        error = manifestPath + ": cannot be read";
        return std::nullopt;
    }
    // The last argument switches exceptions off; a syntax error gives a discarded value, which is
    // tested below.
    const json manifest = json::parse(in, nullptr, false);
    if (manifest.is_discarded()) {
        error = manifestPath + ": not JSON";
        return std::nullopt;
    }
    const std::string base = fs::path(manifestPath).parent_path().string();
    json texts = readJsonFile((fs::path(base) / (language + ".json")).string());
    // The fallback replaces the whole file, not single texts: a name missing from an existing
    // "de.json" stays as the manifest has it and is not looked up in "en.json".
    if (texts.is_null() && language != "en") texts = readJsonFile((fs::path(base) / "en.json").string());
    // Pictures are looked for beside the manifest actually read, which differs from `folder` when
    // `file` points elsewhere. `folder` steps in only when that path has no directory part.
    auto parsed = parse(manifest, base.empty() ? folder : base, texts, error);
    if (!parsed) error = manifestPath + ": " + error;
    return parsed;
}

std::optional<Manifest> Manifest::parse(const json& in, const std::string& folder, const json& texts,
                                        std::string& error) {
    if (!in.is_object()) {
        error = "the manifest must be a JSON object";
        return std::nullopt;
    }
    Manifest m;
    const std::string top = "manifest";
    // `||` stops at the first reader that fails, so `error` describes that member and is not
    // overwritten by a later one.
    if (!readString(in, "Name", m.name, top, error) || !readString(in, "Version", m.version, top, error) ||
        !readString(in, "Author", m.author, top, error) || !readString(in, "Description", m.description, top, error) ||
        !readString(in, "Category", m.category, top, error) || !readPath(in, "CodePath", m.codePath, top, error) ||
        !readPath(in, "PropertyInspectorPath", m.inspector, top, error))
        return std::nullopt;
    std::string icon, categoryIcon;
    if (!readPath(in, "Icon", icon, top, error) || !readPath(in, "CategoryIcon", categoryIcon, top, error))
        return std::nullopt;
    m.icon = resolvePicture(folder, icon);
    m.categoryIcon = resolvePicture(folder, categoryIcon);

    const auto actions = in.find("Actions");
    if (actions == in.end() || !actions->is_array() || actions->empty()) {
        error = "\"Actions\" must be a non-empty array";
        return std::nullopt;
    }
    // UUIDs must be unique because `action()` returns the first match; a second entry with the
    // same one could never be found.
    std::set<std::string> seen;
    for (std::size_t i = 0; i < actions->size(); ++i) {
        const json& entry = (*actions)[i];
        const std::string where = "Actions[" + std::to_string(i) + "]";
        if (!entry.is_object()) {
            error = where + " must be an object";
            return std::nullopt;
        }
        Action action;
        if (!readString(entry, "UUID", action.uuid, where, error) || !readString(entry, "Name", action.name, where, error) ||
            !readString(entry, "Tooltip", action.tooltip, where, error) ||
            !readPath(entry, "PropertyInspectorPath", action.inspector, where, error) ||
            !readBool(entry, "SupportedInMultiActions", action.supportedInMultiActions, where, error) ||
            !readBool(entry, "VisibleInActionsList", action.visible, where, error) ||
            !readBool(entry, "UserTitleEnabled", action.userTitle, where, error))
            return std::nullopt;
        if (action.uuid.empty()) {
            error = where + ".UUID is missing";
            return std::nullopt;
        }
        if (!seen.insert(action.uuid).second) {
            error = where + ".UUID repeats " + action.uuid;
            return std::nullopt;
        }
        // Relies on the plug-in-wide page having been read above. An action that gives "" inherits
        // it too, as empty and absent are not told apart.
        if (action.inspector.empty()) action.inspector = m.inspector;
        std::string actionIcon;
        if (!readPath(entry, "Icon", actionIcon, where, error)) return std::nullopt;
        action.icon = resolvePicture(folder, actionIcon);

        const auto controllers = entry.find("Controllers");
        // Without "Controllers" an action is for keys. Once the array is there only its entries
        // count, so ["Encoder"] leaves `keypad` false.
        if (controllers == entry.end() || controllers->is_null()) {
            action.keypad = true;
        } else if (!controllers->is_array()) {
            error = where + ".Controllers must be an array";
            return std::nullopt;
        } else {
            for (const auto& controller : *controllers) {
                if (controller == "Keypad") action.keypad = true;
                else if (controller == "Encoder") action.encoder = true;
                else {
                    error = where + ".Controllers holds " + controller.dump() + " (\"Keypad\" or \"Encoder\")";
                    return std::nullopt;
                }
            }
        }

        const auto states = entry.find("States");
        if (states != entry.end() && !states->is_null()) {
            if (!states->is_array()) {
                error = where + ".States must be an array";
                return std::nullopt;
            }
            for (std::size_t s = 0; s < states->size(); ++s) {
                const json& stateEntry = (*states)[s];
                const std::string stateWhere = where + ".States[" + std::to_string(s) + "]";
                if (!stateEntry.is_object()) {
                    error = stateWhere + " must be an object";
                    return std::nullopt;
                }
                State state;
                std::string image;
                if (!readPath(stateEntry, "Image", image, stateWhere, error) ||
                    !readString(stateEntry, "Title", state.title, stateWhere, error) ||
                    !readString(stateEntry, "Name", state.name, stateWhere, error) ||
                    !readBool(stateEntry, "ShowTitle", state.showTitle, stateWhere, error))
                    return std::nullopt;
                state.image = resolvePicture(folder, image);
                action.states.push_back(state);
            }
        }
        // Guarantees at least one state for every action, whether "States" was absent, null or an
        // empty array. It needs `action.icon`, which is resolved above.
        if (action.states.empty()) {
            State fallback;
            fallback.image = action.icon;
            action.states.push_back(fallback);
        }
        bool noAutomaticStates = false;
        if (!readBool(entry, "DisableAutomaticStates", noAutomaticStates, where, error)) return std::nullopt;
        // Comes after the fallback so that the count is final: two states give true unless
        // disabled, a single state gives false whatever the manifest says.
        action.automaticStates = action.states.size() > 1 && !noAutomaticStates;

        const auto encoder = entry.find("Encoder");
        // An "Encoder" that is not an object is skipped, not reported, unlike "Controllers" and
        // "States".
        if (encoder != entry.end() && encoder->is_object()) {
            std::string layout;
            if (!readString(*encoder, "layout", layout, where + ".Encoder", error)) return std::nullopt;
            // A name starting with "$" is built in and skips the path check. The empty test has to
            // come first, as `front()` on an empty string is undefined.
            if (!layout.empty() && layout.front() != '$' && !safeRelativePath(layout)) {
                error = where + ".Encoder.layout is not a path inside the plug-in folder: " + layout;
                return std::nullopt;
            }
            action.layout = layout;
            std::string encoderIcon;
            if (!readPath(*encoder, "Icon", encoderIcon, where + ".Encoder", error)) return std::nullopt;
            action.encoderIcon = resolvePicture(folder, encoderIcon);
            // `contains` has to precede `[]`: on a const JSON object, `[]` with a missing key is
            // undefined behaviour.
            if (encoder->contains("TriggerDescription") && (*encoder)["TriggerDescription"].is_object())
                action.triggerDescription = (*encoder)["TriggerDescription"];
        }
        if (action.encoder && action.layout.empty()) action.layout = "$X1";

        // Localised texts: the action's object in the language file.
        if (texts.is_object()) {
            const auto local = texts.find(action.uuid);
            if (local != texts.end() && local->is_object()) {
                if (local->contains("Name") && (*local)["Name"].is_string()) action.name = (*local)["Name"];
                if (local->contains("Tooltip") && (*local)["Tooltip"].is_string()) action.tooltip = (*local)["Tooltip"];
                const auto localStates = local->find("States");
                // State names are matched by position and bounded by both arrays: three translated
                // names for two states use the first two.
                if (localStates != local->end() && localStates->is_array())
                    for (std::size_t s = 0; s < localStates->size() && s < action.states.size(); ++s)
                        if ((*localStates)[s].is_object() && (*localStates)[s].contains("Name") &&
                            (*localStates)[s]["Name"].is_string())
                            action.states[s].name = (*localStates)[s]["Name"];
                const auto encoderTexts = local->find("Encoder");
                // Gestures are merged one by one, so those without a translation keep the
                // manifest's text.
                if (encoderTexts != local->end() && encoderTexts->is_object() &&
                    encoderTexts->contains("TriggerDescription") && (*encoderTexts)["TriggerDescription"].is_object())
                    for (const auto& [gesture, text] : (*encoderTexts)["TriggerDescription"].items())
                        if (text.is_string()) action.triggerDescription[gesture] = text;
            }
        }
        // Runs after localisation, so the UUID shows only when neither file supplies a name.
        if (action.name.empty()) action.name = action.uuid;
        m.actions.push_back(std::move(action));
    }
    return m;
}

// The pointer leads into `actions`: it holds only while this manifest lives and the vector is
// unchanged. An unknown UUID gives null.
const Manifest::Action* Manifest::action(const std::string& uuid) const {
    for (const auto& a : actions)
        if (a.uuid == uuid) return &a;
    return nullptr;
}

json Manifest::toPage() const {
    json list = json::array();
    for (const auto& a : actions) {
        json states = json::array();
        for (const auto& s : a.states)
            states.push_back({{"image", s.image}, {"name", s.name}, {"title", s.title}, {"showTitle", s.showTitle}});
        // Each inner pair starts with a string, which is what makes the JSON library build an
        // object; one element of another shape would turn the entry into an array.
        list.push_back({{"uuid", a.uuid},
                        {"name", a.name},
                        {"tooltip", a.tooltip},
                        {"icon", a.icon},
                        {"states", states},
                        {"keypad", a.keypad},
                        {"encoder", a.encoder},
                        {"inspector", a.inspector},
                        {"multi", a.supportedInMultiActions},
                        {"visible", a.visible},
                        {"userTitle", a.userTitle},
                        {"layout", a.layout},
                        {"encoderIcon", a.encoderIcon},
                        {"triggers", a.triggerDescription}});
    }
    return {{"name", name}, {"version", version}, {"icon", icon}, {"category", category},
            {"categoryIcon", categoryIcon}, {"actions", list}};
}
