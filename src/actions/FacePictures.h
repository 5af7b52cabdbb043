#pragma once

#include "images/PictureLoader.h"
#include "plugin/ActionTimers.h"

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The remote pictures of one key's face, downloaded away from the threads that draw: a face whose
// pictures are not all at hand is not drawn; it is drawn again once they are in. Used, like the
// action that owns it, under the plug-in's action lock.
class FacePictures {
public:
    explicit FacePictures(ActionTimers& owner) : timers(owner) {}

    // True when every picture is at hand. Otherwise the download of those not yet asked for begins
    // and `redraw` runs for the key once they are in; a picture already awaited is asked for once.
    bool ready(const std::vector<Images::RemotePicture>& pictures, const std::function<void()>& redraw) {
        std::vector<Images::RemotePicture> missing;
        for (const auto& picture : pictures)
            if (!Images::PictureLoader::atHand(picture)) missing.push_back(picture);
        if (missing.empty()) return true;

        std::vector<Images::RemotePicture> fresh;
        std::vector<std::string> keys;
        for (const auto& picture : missing) {
            std::string key = (picture.rounded ? "round " : "plain ") + picture.url;
            if (!awaited.insert(key).second) continue;
            fresh.push_back(picture);
            keys.push_back(std::move(key));
        }
        if (fresh.empty()) return false;
        auto done = timers.whenDone([this, keys, redraw] {
            for (const auto& key : keys) awaited.erase(key);
            redraw();
        });
        if (!Images::PictureLoader::ensure(fresh, std::move(done))) return false;
        // They came in meanwhile.
        for (const auto& key : keys) awaited.erase(key);
        return fresh.size() == missing.size();
    }

private:
    ActionTimers& timers;
    std::set<std::string> awaited;
};
