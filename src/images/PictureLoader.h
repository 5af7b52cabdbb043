#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Images {

// A remote picture a face shows: as fetched (server icons), or cut round (avatars).
struct RemotePicture {
    std::string url;
    bool rounded = false;
};

// Downloads pictures on threads of its own, so that no key waits on a picture server: a face is
// drawn once every picture it shows is in the remote-image caches.
namespace PictureLoader {

// Whether the picture is in its cache, or its URL is empty.
bool atHand(const RemotePicture& picture);

// True when every picture is at hand (an empty URL counts as at hand): drawing them will not
// touch the network. Otherwise the missing ones are queued (each URL once, however many faces
// want it) and `ready` runs, on a loader thread, once all of them are in the caches; a failed
// download counts as in (the fetchers cache what stands in for it). `ready` never runs when this
// returns true.
bool ensure(const std::vector<RemotePicture>& pictures, std::function<void()> ready);

} // namespace PictureLoader

} // namespace Images
