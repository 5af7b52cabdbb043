/*
 * Checks how a plug-in's manifest JSON becomes a Manifest: which fields are read, how a picture
 * name turns into a file of the folder, how a language file replaces texts and how a refusal is
 * worded. The cases start from the two-action document of twoActions(), whole or with one value
 * replaced. Manifest::parse works on JSON already in memory, while Manifest::load reads
 * manifest.json and the language file from a folder, so those files have to be written first. Both
 * report failure as a result that tests false, with the reason in the caller's error string.
 */
#include "ChildProcess.h"
#include "Manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// An output stream does not create directories, so the parents are made first. The stream is a
// temporary that closes at the end of its statement, so the file is complete on disk when this
// returns.
void touch(const std::string& folder, const std::string& path) {
    fs::create_directories(fs::path(folder + "/" + path).parent_path());
    std::ofstream(folder + "/" + path) << "x";
}

// Gives back a fresh document, so a caller may change it freely. The order counts: a.mute is
// action 0 and a.dial is action 1, and the JSON pointers and messages of the refusal cases use
// these indexes. Picture names carry no extension here; parse adds it from what the folder holds.
json twoActions() {
    return json::parse(R"({
      "Name": "Discord", "Version": "1.0.0", "CodePath": "KeyloomDiscord", "Icon": "images/plugin",
      "Actions": [
        {"UUID": "a.mute", "Name": "Mute", "Tooltip": "Mutes", "Icon": "images/mute",
         "States": [{"Image": "images/muteOff", "Title": "off"}, {"Image": "images/muteOn", "ShowTitle": false}],
         "Controllers": ["Keypad"], "PropertyInspectorPath": "inspectors/mute.html", "SupportedInMultiActions": true},
        {"UUID": "a.dial", "Name": "Dial", "Icon": "images/dial", "States": [{"Image": "images/dialKey"}],
         "Controllers": ["Encoder", "Keypad"], "Encoder": {"layout": "layouts/dial.json", "Icon": "images/dialKey",
         "TriggerDescription": {"Rotate": "Turn it"}}, "DisableAutomaticStates": true}
      ]})");
}

} // namespace

// The folder gets only some of the pictures the document names, so found, preferred and absent
// files are all seen in one parse. For "images/muteOff" both .svg and .png exist and .svg is
// chosen; for "images/muteOn" both @2x.png and .png exist and @2x.png is chosen.
TEST(Manifest, ReadsActionsAndResolvesEachPictureToTheFileTheFolderHolds) {
    TemporaryDirectory folder;
    touch(folder.path(), "images/muteOff.svg");
    touch(folder.path(), "images/muteOff.png");  // the drawing wins over the bitmap
    touch(folder.path(), "images/muteOn@2x.png");
    touch(folder.path(), "images/muteOn.png");  // the sharper bitmap wins
    touch(folder.path(), "images/dialKey.png");
    std::string error;
    const auto manifest = Manifest::parse(twoActions(), folder.path(), nullptr, error);
    ASSERT_TRUE(manifest) << error;
    EXPECT_EQ(manifest->codePath, "KeyloomDiscord");
    ASSERT_EQ(manifest->actions.size(), 2u);

    const auto& mute = manifest->actions[0];
    // These two flags come from the "Controllers" list, here just "Keypad". The dial lists
    // "Encoder" and "Keypad" and so has both set.
    EXPECT_TRUE(mute.keypad);
    EXPECT_FALSE(mute.encoder);
    EXPECT_TRUE(mute.supportedInMultiActions);
    EXPECT_TRUE(mute.automaticStates);  // two states, not disabled
    ASSERT_EQ(mute.states.size(), 2u);
    EXPECT_EQ(mute.states[0].image, "images/muteOff.svg");
    EXPECT_EQ(mute.states[1].image, "images/muteOn@2x.png");
    EXPECT_FALSE(mute.states[1].showTitle);
    EXPECT_EQ(mute.icon, "");  // named, but not in the folder

    const auto& dial = manifest->actions[1];
    EXPECT_TRUE(dial.encoder && dial.keypad);
    EXPECT_FALSE(dial.supportedInMultiActions);  // absent means no
    // DisableAutomaticStates is true for this action, and it has a single state as well.
    EXPECT_FALSE(dial.automaticStates);
    EXPECT_EQ(dial.layout, "layouts/dial.json");
    // Comes from the "Icon" inside "Encoder", not from the action's own "Icon", which names
    // images/dial and has no file in this folder.
    EXPECT_EQ(dial.encoderIcon, "images/dialKey.png");
    EXPECT_EQ(dial.inspector, "");
    // Compares addresses: action() points at the element inside the manifest's own actions vector
    // rather than at a copy. Such a pointer is good only while that manifest lives and its vector
    // is left as it is.
    EXPECT_EQ(manifest->action("a.dial"), &dial);
    EXPECT_EQ(manifest->action("a.none"), nullptr);
}

// The language file is keyed by action UUID at its top level, and its "States" match the
// manifest's states by position: "Leise" is the second entry and lands on states[1].
TEST(Manifest, TakesNamesTooltipsAndStateNamesFromTheLanguageFile) {
    TemporaryDirectory folder;
    std::ofstream(folder.path() + "/manifest.json") << twoActions().dump();
    std::ofstream(folder.path() + "/de.json") << R"({"a.mute": {"Name": "Stumm", "Tooltip": "Schaltet stumm",
        "States": [{"Name": "Laut"}, {"Name": "Leise"}]}, "a.dial": {"Encoder": {"TriggerDescription": {"Rotate": "Drehen"}}}})";
    std::string error;
    const auto german = Manifest::load(folder.path(), "de", error);
    ASSERT_TRUE(german) << error;
    EXPECT_EQ(german->actions[0].name, "Stumm");
    EXPECT_EQ(german->actions[0].tooltip, "Schaltet stumm");
    EXPECT_EQ(german->actions[0].states[1].name, "Leise");
    // The German entry for a.dial holds no "Name", so the manifest's own name stays. The fallback
    // works text by text, not for a whole action.
    EXPECT_EQ(german->actions[1].name, "Dial");
    EXPECT_EQ(german->actions[1].triggerDescription["Rotate"], "Drehen");
    // A language the folder does not ship falls back to the manifest's own texts.
    const auto other = Manifest::load(folder.path(), "xx", error);
    ASSERT_TRUE(other) << error;
    EXPECT_EQ(other->actions[0].name, "Mute");
}

// Each row breaks one value of an otherwise valid document, so the error can only come from that
// value. The messages name the place by path, such as Actions[0].States[0].Image, and a repeated
// UUID is reported at the later action: Actions[1] when it takes the a.mute of Actions[0].
TEST(Manifest, RefusesAManifestThatCannotBeTrustedWithTheReason) {
    // pointer is a JSON pointer into twoActions(), value is what goes there, and error is a piece
    // the message has to contain, not the full message.
    struct Case {
        const char* pointer;
        json value;
        const char* error;
    };
    const Case cases[] = {
        {"/Actions", json::array(), "\"Actions\" must be a non-empty array"},
        {"/Actions/0/UUID", "", "Actions[0].UUID is missing"},
        {"/Actions/1/UUID", "a.mute", "Actions[1].UUID repeats a.mute"},
        {"/Actions/0/States/0/Image", "../../etc/passwd", "Actions[0].States[0].Image is not a path inside"},
        {"/Actions/0/PropertyInspectorPath", "/tmp/page.html", "Actions[0].PropertyInspectorPath is not a path inside"},
        {"/CodePath", "bin\\KeyloomDiscord", "manifest.CodePath is not a path inside"},
        {"/Actions/1/Encoder/layout", "layouts/../../x.json", "Actions[1].Encoder.layout is not a path inside"},
        {"/Actions/0/Controllers", json::array({"Pedal"}), "Actions[0].Controllers holds \"Pedal\""},
        {"/Actions/0/SupportedInMultiActions", "yes", "Actions[0].SupportedInMultiActions must be true or false"},
        {"/Actions/0/Name", 7, "Actions[0].Name must be a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointer);
        // A new copy for each row, so that the damage of one row does not carry over into the
        // next.
        json manifest = twoActions();
        manifest[json::json_pointer(c.pointer)] = c.value;
        std::string error;
        // The folder does not exist, yet these messages still come out, so a missing folder does
        // not stop parse before it checks the fields. It is load that fails for want of a folder.
        EXPECT_FALSE(Manifest::parse(manifest, "/nonexistent", nullptr, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(Manifest::load("/nonexistent-folder", "en", error));
    EXPECT_NE(error.find("manifest.json: cannot be read"), std::string::npos) << error;
}

// The check takes only the text and no folder, so it judges the spelling of a path and not what is
// on disk. "a/../b" would end up inside the folder but is still refused: a dot segment is
// rejected, not worked out. Empty segments, as in "a//b" and "a/", backslashes and line feeds are
// refused too.
TEST(Manifest, APathInsideTheFolderIsRelativeAndNeverClimbsOut) {
    const std::pair<const char*, bool> cases[] = {
        {"images/a.svg", true},  {"a", true},          {"", false},         {"/abs", false},
        {"../a", false},         {"a/../b", false},    {"a/./b", false},    {"a//b", false},
        {"a/", false},           {"a\\b", false},      {"a\nb", false},     {"..", false},
    };
    for (const auto& [path, safe] : cases) EXPECT_EQ(Manifest::safeRelativePath(path), safe) << path;
}
