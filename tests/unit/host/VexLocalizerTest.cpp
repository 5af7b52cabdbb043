/*
 * Tests the lookup of translated strings in per-language JSON files, by key or by a path into the
 * file, and the check on language tags that guards which file is opened. Tests write their own
 * files to a temporary folder, except the last, which reads the shipped ones. A lookup that fails
 * answers with the key itself or with the caller's default.
 */
#include "host/VexLocalizer.h"

#include "ChildProcess.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

class VexLocalizerTest : public ::testing::Test {
protected:
    void write(const std::string& name, const std::string& text) {
        // The stream is a temporary, so the file is complete and closed when write returns. A
        // localizer must be created after this call to find it.
        std::ofstream(temp.path() + "/" + name) << text;
    }
    TemporaryDirectory temp;
};

TEST_F(VexLocalizerTest, LooksUpStringsAndPaths) {
    write("de.json", R"({"Localization":{"Mute":"Stumm","Count":3},)"
                     R"("com.tavrin.discord.uservolumecontroldial":{"Name":"Benutzerlautstärke"}})");
    const VexLocalizer localizer("de", temp.path());
    EXPECT_EQ(localizer.GetLocalizedStringIntern("Mute"), "Stumm");
    EXPECT_EQ(localizer.GetLocalizedStringIntern("Count"), "Count") << "a number is no translation";
    EXPECT_EQ(localizer.GetLocalizedStringIntern("Unknown"), "Unknown");

    // A path starts at the root of the file, not inside Localization, and follows JSON pointer
    // syntax. It needs the leading slash, and "~" may be followed only by 0 or 1, so "~2" is
    // malformed and gives the default.
    const struct {
        const char* path;
        const char* expected;
    } paths[] = {
        {"/com.tavrin.discord.uservolumecontroldial/Name", "Benutzerlautstärke"},
        {"com.tavrin.discord.uservolumecontroldial/Name", "fallback"},  // no leading "/"
        {"/com.tavrin.discord.uservolumecontroldial/Missing", "fallback"},
        {"/Localization/Count", "fallback"},
        {"/Localization/Mute/deeper", "fallback"},
        {"/Localization/~2", "fallback"},  // malformed escape
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(p.path);
        EXPECT_EQ(localizer.GetLocalizedStringFromPathIntern(p.path, "fallback"), p.expected);
    }
}

TEST_F(VexLocalizerTest, MissingOrMalformedFilesAnswerKeysAndDefaults) {
    write("xx.json", "{ not json");
    write("ar.json", R"({"Localization":["not","an","object"]})");
    // In turn: text that is no JSON, a Localization of the wrong type, a language without a file,
    // and an empty language.
    for (const char* language : {"xx", "ar", "fr", ""}) {
        SCOPED_TRACE(language);
        const VexLocalizer localizer(language, temp.path());
        EXPECT_EQ(localizer.GetLocalizedStringIntern("Mute"), "Mute");
        EXPECT_EQ(localizer.GetLocalizedStringFromPathIntern("/Localization/Mute", "d"), "d");
    }
    const VexLocalizer noFolder("de", "");
    EXPECT_EQ(noFolder.GetLocalizedStringIntern("Mute"), "Mute");
}

TEST(VexLocalizer, LanguageTags) {
    for (const char* tag : {"en", "de", "pt-BR", "zh-Hans", "zh_TW", "es-419", "sr-Latn-RS", "haw"}) {
        SCOPED_TRACE(tag);
        EXPECT_TRUE(VexLocalizer::IsLanguageTag(tag));
    }
    // A part is limited to eight characters, so the nine of "abcdefghi" fail in first or later
    // position. Digits are refused at the start, as in "1a", but accepted in a later part, as in
    // es-419. The "de\n" row catches a check that overlooks a trailing line break.
    for (const char* other : {"", "e", "../en", "en/../../x", "/en", "en.json", "en-", "-en", "en--US", "1a",
                              "abcdefghi", "en-abcdefghi", "en US", "de\n", "..", "%2e%2e"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(VexLocalizer::IsLanguageTag(other));
    }
}

// A language that is not a tag must not reach a file outside the plug-in folder.
TEST_F(VexLocalizerTest, ALanguageThatIsNoTagReadsNoFile) {
    TemporaryDirectory pluginFolder;
    write("outside.json", R"({"Localization":{"Mute":"read from outside"}})");
    // Climbs out of the plug-in folder and into the other temporary folder by its last path
    // component, which works only if both folders have the same parent.
    const std::string escape = "../" + temp.path().substr(temp.path().find_last_of('/') + 1) + "/outside";
    // Without this check the test would also pass if the path simply led nowhere.
    ASSERT_TRUE(std::ifstream(pluginFolder.path() + "/" + escape + ".json")) << "the path does lead out";
    const VexLocalizer localizer(escape, pluginFolder.path());
    EXPECT_EQ(localizer.GetLocalizedStringIntern("Mute"), "Mute");
}

TEST(VexLocalizer, StaticLookupsBeforeInitialize) {
    // Holds only while nothing earlier in the same process has initialised the shared localizer.
    EXPECT_EQ(VexLocalizer::GetLocalizedString("Mute"), "Mute");
    EXPECT_EQ(VexLocalizer::GetLocalizedStringFromPath("/a/b", "d"), "d");
}

// The shipped language files must be valid and translate the same keys.
TEST(VexLocalizer, ShippedLanguagesCoverTheEnglishKeys) {
    const auto load = [](const char* name) {
        std::ifstream file(testPaths::source("/plugin/") + name);
        // A missing or malformed file makes parse throw, which fails the test.
        return nlohmann::json::parse(file);
    };
    const auto english = load("en.json");
    const auto german = load("de.json");
    ASSERT_TRUE(english["Localization"].is_object());
    ASSERT_FALSE(english["Localization"].empty());
    // The comparison runs one way: an English key must exist in German, but an extra German key
    // goes unnoticed.
    for (const auto& [key, value] : english["Localization"].items()) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(value.is_string());
        EXPECT_TRUE(german["Localization"].contains(key)) << "missing German translation";
    }
}

} // namespace
