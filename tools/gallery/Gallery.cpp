/*
 * Draws a fixed set of key faces and turns each into an SVG file, a PNG file and a tile on one
 * sheet. The constructor must run first: it puts the content host into the environment and serves
 * the sample pictures there, and avatar URLs are built on that host. After loadAssets, faces()
 * collects names and SVG data URLs from the add functions; write() then decodes each URL, runs
 * rsvg-convert on the file and passes the PNG paths to writeSheet. Face names double as file
 * names, so they must stay distinct.
 */
#include "Gallery.h"

#include "ChildProcess.h"
#include "FakeWebApi.h"
#include "SamplePictures.h"
#include "images/AvatarURL.h"
#include "images/ImageAssets.h"
#include "images/Renderers.h"
#include "support/Base64.h"

#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace Images;

namespace {

const char kFont[] = "sans-serif";

// Three people: one with a WebP avatar, one with a PNG avatar, one with Discord's default avatar.
struct Person {
    const char* id;
    const char* avatar;
    const char* discriminator;
};
const Person kPeople[] = {{"100", "a1b2c3", "0"}, {"200", "d4e5f6", "0"}, {"300", "", "1337"}};

// The index is not checked, so person must be 0 to 2. The constructor relies on the result
// starting with the host it has just set.
std::string avatarOf(int person) {
    const Person& p = kPeople[person];
    return DiscordAPI::GetAvatarURL(p.id, p.avatar, p.discriminator);
}

// The flags are positional: voice(2, true, false, true, true) is person 2 speaking, with
// mutedByThem and deafened set. The third member of the result is false for every face.
DrawVoiceStateArgs voice(int person, bool speaking = false, bool mutedByUs = false, bool mutedByThem = false,
                         bool deafened = false) {
    return DrawVoiceStateArgs{avatarOf(person), speaking, false, mutedByUs, mutedByThem, deafened};
}

std::string deviceName(AudioDeviceType type) {
    switch (type) {
    case AudioDeviceType::Headphones: return "headphones";
    case AudioDeviceType::Microphone: return "microphone";
    default: return "both";
    }
}

void addDevices(std::vector<Gallery::Face>& faces) {
    // The loop casts 0 to 10 to AudioDeviceAction, so these names must stand in the order of that
    // enum's values, or a face gets the name of another action. Three types times 11 actions give
    // 33 faces.
    const char* actions[] = {"plain", "vol6", "vol5", "vol4", "vol3", "vol2", "vol1",
                             "increase", "decrease", "muted", "unmuted"};
    for (auto type : {AudioDeviceType::Headphones, AudioDeviceType::Microphone, AudioDeviceType::HeadphonesAndMicrophone})
        for (int action = 0; action <= 10; ++action)
            faces.push_back({"device-" + deviceName(type) + "-" + actions[action],
                             drawAudioDevice({true, true, static_cast<AudioDeviceAction>(action), type})});
    faces.push_back({"device-microphone-inactive",
                     drawAudioDevice({false, true, AudioDeviceAction::IsMuted, AudioDeviceType::Microphone})});
}

void addFaders(std::vector<Gallery::Face>& faces) {
    const std::string color = "#5865F2";
    // Two directions, increase or decrease, and two handles give eight faces. Only the profile
    // picture handle is given a person; the others get an empty voice state.
    for (bool vertical : {true, false})
        for (bool increase : {true, false}) {
            const std::string name = std::string("fader-") + (vertical ? "vertical-" : "horizontal-") +
                                     (increase ? "increase" : "decrease");
            faces.push_back({name + "-microphone",
                             drawFader({true, 35, vertical, increase, color, FaderHandleType::Microphone, {}})});
            faces.push_back({name + "-user",
                             drawFader({true, 60, vertical, increase, color, FaderHandleType::ProfilePicture,
                                        voice(0, true)})});
        }
    // The second value is 0 for the face named full and 100 for the one named empty, so this pair
    // shows both ends of the range.
    faces.push_back({"fader-full-headphones",
                     drawFader({true, 0, true, true, "#3BA55D", FaderHandleType::Headphones, {}})});
    faces.push_back({"fader-empty-headphones",
                     drawFader({true, 100, true, false, "#ED4245", FaderHandleType::Headphones, {}})});
    faces.push_back({"fader-no-handle", drawFader({true, 50, true, true, color, FaderHandleType::None, {}})});
}

void addPeople(std::vector<Gallery::Face>& faces) {
    const struct {
        const char* name;
        UserActionBadgeType badge;
    } badges[] = {{"plain", UserActionBadgeType::None},          {"mute", UserActionBadgeType::Mute},
                  {"unmute", UserActionBadgeType::Unmute},       {"louder", UserActionBadgeType::AudioIncrease},
                  {"softer", UserActionBadgeType::AudioDecrease}, {"set", UserActionBadgeType::AudioSet},
                  {"joined", UserActionBadgeType::ChatJoined},   {"left", UserActionBadgeType::ChatLeft}};
    // These eight faces differ only in the badge. They pass -1 as the number; the Count face after
    // them passes 12.
    for (const auto& b : badges)
        faces.push_back({std::string("user-") + b.name, drawUser({true, voice(0), b.badge, -1, kFont})});
    faces.push_back({"user-count", drawUser({true, voice(1, true), UserActionBadgeType::Count, 12, kFont})});
    faces.push_back({"user-decorated", drawUser({true, voice(2, true, false, true, true), UserActionBadgeType::None, -1, kFont})});
    faces.push_back({"user-inactive", drawUser({false, voice(1, false, true), UserActionBadgeType::None, -1, kFont})});
    faces.push_back({"carousel-next", drawUserCarousel({voice(0, true), voice(1)})});
    // An empty voice state stands where there is no person, here in the second place of the
    // carousel and below in the unused places of the voice faces.
    faces.push_back({"carousel-alone", drawUserCarousel({voice(2, false, true), {}})});

    faces.push_back({"voice-one", drawVoiceActivity({true, 3, 1, voice(0, true), {}, {}, kFont})});
    faces.push_back({"voice-two", drawVoiceActivity({true, 2, 0, voice(0), voice(1, false, false, true), {}, kFont})});
    faces.push_back({"voice-three", drawVoiceActivity({true, 1, 2, voice(0, true), voice(1, true, true),
                                                       voice(2, false, false, false, true), kFont})});
    faces.push_back({"voice-many-talking", drawVoiceActivity({true, 0, 150, voice(2), voice(1), voice(0), kFont})});
    faces.push_back({"voice-empty-inactive", drawVoiceActivity({false, -1, -1, {}, {}, {}, kFont})});
}

// Counts go from -1, passed where a face has no number to show, up to 12345, so that both missing
// and long numbers can be looked at.
void addServersAndCounters(std::vector<Gallery::Face>& faces, const std::string& iconUrl) {
    faces.push_back({"server-icon-counts", drawServer({true, false, iconUrl, "KL", 3, 42, 7, kFont})});
    faces.push_back({"server-icon-many", drawServer({true, false, iconUrl, "KL", 150, 12345, 150, kFont})});
    faces.push_back({"server-acronym", drawServer({true, false, "", "KL", -1, 8, -1, kFont})});
    faces.push_back({"server-long-acronym-talking", drawServer({true, false, "", "ABCDEF", 12, -1, -1, kFont})});
    faces.push_back({"server-loading", drawServer({true, true, "", "KL", -1, -1, -1, kFont})});
    faces.push_back({"server-inactive", drawServer({false, false, iconUrl, "KL", -1, 5, 2, kFont})});
    faces.push_back({"notifications-none", drawNotifications({true, -1, kFont})});
    faces.push_back({"notifications-few", drawNotifications({true, 5, kFont})});
    faces.push_back({"notifications-many", drawNotifications({true, 1000, kFont})});

    // The escapes spell out UTF-8 bytes, so the text does not depend on the encoding of this
    // source file. One face passes ordinary words instead, to show what is drawn when the text is
    // no emoji.
    faces.push_back({"emoji-fire", drawEmoji({true, "\xF0\x9F\x94\xA5"})});
    faces.push_back({"emoji-heart", drawEmoji({true, "\xE2\x9D\xA4\xEF\xB8\x8F"})});
    faces.push_back({"emoji-flag-sequence",
                     drawEmoji({true, "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88"})});
    faces.push_back({"emoji-unknown", drawEmoji({true, "not an emoji"})});
    faces.push_back({"emoji-inactive", drawEmoji({false, "\xF0\x9F\x8E\xBA"})});
}

std::string percentDecoded(const std::string& image) {
    const std::string prefix = "data:image/svg+xml,";
    // The prefix is cut off by its length alone, so it is checked first: any other string would
    // lose 19 characters and still be written as an SVG. compare also copes with an image shorter
    // than the prefix.
    if (image.compare(0, prefix.size(), prefix) != 0) throw std::runtime_error("not an SVG data URL");
    return percentDecode(image.substr(prefix.size()));
}

// Tries full paths in this order and takes the first that exists; PATH is not searched.
std::string rsvgConvert() {
    for (const char* candidate : {"/usr/bin/rsvg-convert", "/usr/local/bin/rsvg-convert", "/opt/homebrew/bin/rsvg-convert"})
        if (fs::exists(candidate)) return candidate;
    throw std::runtime_error("rsvg-convert not found (Debian: librsvg2-bin)");
}

void convert(const std::string& svg, const std::string& png, int size) {
    ChildProcess::Options options;
    options.executable = rsvgConvert();
    // A size of 0 leaves out both options, so the picture keeps the size stated in its SVG, as the
    // sheet needs. The faces pass 144 and come out square.
    if (size > 0) options.arguments = {"-w", std::to_string(size), "-h", std::to_string(size)};
    options.arguments.insert(options.arguments.end(), {"-o", png, svg});
    ChildProcess child(options);
    const auto status = child.waitForExit(std::chrono::seconds(60));
    // An empty status has no exit code to read and counts as a failure, like a nonzero code.
    // Testing it first keeps it from being dereferenced.
    if (!status || *status != 0)
        throw std::runtime_error("rsvg-convert failed on " + svg + ": " + child.standardError());
}

// All faces side by side, each as its PNG, with its name under it.
void writeSheet(const std::vector<Gallery::Face>& faces, const std::vector<std::string>& pngs, const fs::path& folder) {
    const int columns = 8, cell = 160, height = 176;
    // Rounds up so that a part-filled last row gets its space: 77 faces give (77 + 7) / 8 = 10
    // rows, a sheet of 1280 by 1760.
    const int rows = static_cast<int>((faces.size() + columns - 1) / columns);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" +
                      std::to_string(columns * cell) + "\" height=\"" + std::to_string(rows * height) +
                      "\"><rect width=\"100%\" height=\"100%\" fill=\"#d0d0d0\"/>";
    for (std::size_t i = 0; i < faces.size(); ++i) {
        // Face 9 falls in column 1 of row 1, so x = 160 + 8 = 168 and y = 176 + 8 = 184. The 8
        // centres a picture 144 wide in its cell of 160.
        const int x = static_cast<int>(i % columns) * cell + 8, y = static_cast<int>(i / columns) * height + 8;
        // pngs[i] must be the picture of faces[i]; write() fills the list in the order of the
        // faces.
        std::ifstream in(pngs[i], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Black behind each picture makes its transparent parts look black and not grey like the
        // sheet.
        svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
               "\" width=\"144\" height=\"144\" fill=\"#000\"/>";
        // The PNG is embedded as base64, so the sheet refers to no other file.
        svg += "<image x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
               "\" width=\"144\" height=\"144\" xlink:href=\"data:image/png;base64," + base64_encode(bytes) + "\"/>";
        svg += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y + 158) +
               "\" font-family=\"sans-serif\" font-size=\"10\">" + faces[i].name + "</text>";
    }
    svg += "</svg>";
    const fs::path sheet = folder / "sheet.svg";
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before convert starts the program that reads it.
    std::ofstream(sheet, std::ios::binary) << svg;
    convert(sheet.string(), (folder / "sheet.png").string(), 0);
}

} // namespace

Gallery::Gallery() : web(std::make_unique<FakeWebApi>()) {
    // Must come before the loop, where avatarOf builds URLs on this host and the length of cdnBase
    // is cut from them.
    setenv("KEYLOOM_DISCORD_CDN_BASE", web->cdnBase().c_str(), 1);
    for (int person = 0; person < 3; ++person) {
        // Removing cdnBase and putting "/cdn" back leaves the path as the server receives it. The
        // query is dropped next because routes are matched without it.
        const std::string path = "/cdn" + avatarOf(person).substr(web->cdnBase().size());
        const std::string file = path.substr(0, path.find('?'));
        const SamplePictures::Rgba picture = SamplePictures::avatar(128, 128, static_cast<std::uint32_t>(person + 3));
        if (person == 0)
            web->serve(file, {200, SamplePictures::webp(picture), "image/webp"});
        else
            web->serve(file, {200, SamplePictures::png(picture, PNG_COLOR_TYPE_RGB, 8), "image/png"});
    }
    // This path and iconUrl below must agree, or the icon request finds no route.
    web->serve("/cdn/icons/1/server.png",
               {200, SamplePictures::png(SamplePictures::avatar(128, 128, 9), PNG_COLOR_TYPE_RGB_ALPHA, 8), "image/png"});
    iconUrl = web->cdnBase() + "/icons/1/server.png";
}

// Defined here because the header only declares FakeWebApi, and unique_ptr needs the complete type
// to delete it.
Gallery::~Gallery() = default;

std::string Gallery::avatarUrl(int person) { return avatarOf(person); }

void Gallery::loadAssets(const std::string& pluginFolder) {
    const fs::path previous = fs::current_path();
    // loadImages takes no folder, so the plug-in folder is made the working directory while it
    // runs. That setting belongs to the whole process, so no other thread should use relative
    // paths meanwhile.
    fs::current_path(pluginFolder);
    loadImages();
    fs::current_path(previous);
}

// The order here is the order of the tiles on the sheet.
std::vector<Gallery::Face> Gallery::faces() const {
    std::vector<Face> faces;
    addPeople(faces);
    addFaders(faces);
    addDevices(faces);
    addServersAndCounters(faces, iconUrl);
    return faces;
}

std::vector<std::string> Gallery::write(const std::vector<Face>& faces, const std::string& folder) {
    fs::create_directories(folder);
    std::vector<std::string> pngs;
    for (const Face& face : faces) {
        const fs::path svg = fs::path(folder) / (face.name + ".svg");
        const fs::path png = fs::path(folder) / (face.name + ".png");
        std::ofstream(svg, std::ios::binary) << percentDecoded(face.image);
        convert(svg.string(), png.string(), 144);
        pngs.push_back(png.string());
    }
    // Comes last because it reads back the PNG files made in the loop.
    writeSheet(faces, pngs, folder);
    return pngs;
}
