#pragma once

#include <memory>
#include <string>
#include <vector>

class FakeWebApi;

// Every kind of key face drawn with sample data (real avatars and a server icon served by a
// loopback content host, real emoji from the plug-in folder), written as SVG and as PNG through
// rsvg-convert so that a person, or a test, can look at them.
class Gallery {
public:
    struct Face {
        std::string name;   // file name without extension
        std::string image;  // what the plug-in would send: data:image/svg+xml,...
    };

    // Starts the content host and points the avatar host at it; call before anything else in the
    // process asks for the configuration.
    Gallery();
    ~Gallery();

    // Reads the assets and the emoji table from a built plug-in folder.
    static void loadAssets(const std::string& pluginFolder);
    std::vector<Face> faces() const;
    // The sample pictures: avatars of people 0 to 2 (WebP, PNG, Discord's default) and a server icon.
    static std::string avatarUrl(int person);
    const std::string& serverIconUrl() const { return iconUrl; }

    // Writes <name>.svg and <name>.png for each face, and sheet.png with all of them; returns the
    // PNG paths of the faces. Throws std::runtime_error when rsvg-convert fails.
    static std::vector<std::string> write(const std::vector<Face>& faces, const std::string& folder);

private:
    std::unique_ptr<FakeWebApi> web;
    std::string iconUrl;
};
