// keyloom-gallery [output folder]: draws every kind of key face and writes it as SVG and PNG, with
// sheet.png showing them all.
#include "Gallery.h"

#include <cstdio>
#include <exception>

int main(int argc, char* argv[]) {
    const std::string folder = argc > 1 ? argv[1] : "gallery";
    try {
        Gallery gallery;
        Gallery::loadAssets(KEYLOOM_PLUGIN_DIR);
        const auto faces = gallery.faces();
        Gallery::write(faces, folder);
        std::printf("%zu faces written to %s (see sheet.png)\n", faces.size(), folder.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gallery: %s\n", e.what());
        return 1;
    }
}
