#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

// The host's reading of a plug-in folder's manifest.json (docs/manifest.md): the actions it
// offers, where their pictures, settings pages and dial layouts are, and the executable to launch.
// Every path is relative to the plug-in folder; pictures are named without extension and resolved
// here to the file the folder holds ("<path>.svg", "<path>@2x.png" or "<path>.png"). Localised
// names, tooltips and state names come from "<language>.json" beside the manifest when it has them.
class Manifest {
public:
    struct State {
        std::string image;  // resolved picture path, "" when the folder has none
        std::string name;
        std::string title;
        bool showTitle = true;
    };

    struct Action {
        std::string uuid;
        std::string name;
        std::string tooltip;
        std::string icon;  // resolved picture path or ""
        std::vector<State> states;
        bool keypad = false;
        bool encoder = false;
        std::string inspector;  // settings page path or ""
        bool supportedInMultiActions = false;
        bool visible = true;       // listed among the actions to place
        bool userTitle = true;     // the user may give it a title of their own
        // The host moves a key with several states on to the next one when it is released,
        // unless the manifest asks it not to ("DisableAutomaticStates").
        bool automaticStates = false;
        std::string layout;  // dial layout: a built-in "$..." name or a path to a layout file
        std::string encoderIcon;  // resolved picture of the dial
        nlohmann::json triggerDescription = nlohmann::json::object();
    };

    std::string name;
    std::string version;
    std::string author;
    std::string description;
    std::string icon;
    std::string category;
    std::string categoryIcon;
    std::string codePath;  // the executable, relative to the folder
    std::string inspector;  // the plug-in-wide settings page, if any
    std::vector<Action> actions;

    // Reads "<folder>/manifest.json" (or `file` when given) and the language file beside it;
    // nothing, with the reason in `error`, when the manifest is missing or unusable.
    static std::optional<Manifest> load(const std::string& folder, const std::string& language, std::string& error,
                                        const std::string& file = "");
    // The same from parsed JSON; `folder` is where pictures are looked for, `texts` the language
    // file's contents (null when there is none).
    static std::optional<Manifest> parse(const nlohmann::json& manifest, const std::string& folder,
                                         const nlohmann::json& texts, std::string& error);

    const Action* action(const std::string& uuid) const;

    // What the key-pad page shows and needs: the actions with their names, pictures, states,
    // controllers, pages and layouts.
    nlohmann::json toPage() const;

    // A relative path inside the folder: no root, no "..", no empty or "." components, no
    // backslashes or control characters.
    static bool safeRelativePath(const std::string& path);
    // The file that a picture path names ("" when none): the path itself when it has an
    // extension, else the first of "<path>.svg", "<path>@2x.png", "<path>.png" that exists.
    static std::string resolvePicture(const std::string& folder, const std::string& path);
};
