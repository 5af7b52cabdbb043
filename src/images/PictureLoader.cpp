#include "images/PictureLoader.h"

#include "auth/Http.h"
#include "images/RemoteImages.h"
#include "platform/Allocator.h"

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace Images {

namespace {

using Key = std::pair<std::string, bool>;  // URL, rounded

// Two downloads at a time: one picture server that hangs holds up one of them, not every face.
constexpr int kThreads = 2;

struct Waiter {
    std::set<Key> missing;
    std::function<void()> ready;
};

struct Loader {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Key> queue;
    std::set<Key> pending;  // queued or being fetched
    std::list<Waiter> waiters;
    int threads = 0;
};

// Never destroyed: its threads are detached and may still be fetching while the process exits.
Loader& loader() {
    static Loader& instance = *new Loader;
    return instance;
}

bool keyAtHand(const Key& key) { return key.second ? hasRoundedBase64Image(key.first) : hasBase64Image(key.first); }

void fetch(const Key& key) {
    if (key.second)
        queryRoundedBase64Image(key.first);
    else
        queryBase64Image(key.first);
}

void work() {
    Loader& l = loader();
    for (;;) {
        Key next;
        {
            std::unique_lock<std::mutex> lock(l.mutex);
            l.wake.wait(lock, [&] { return !l.queue.empty(); });
            next = std::move(l.queue.front());
            l.queue.pop_front();
        }
        fetch(next);
        std::vector<std::function<void()>> done;
        bool drained = false;
        {
            std::lock_guard<std::mutex> guard(l.mutex);
            l.pending.erase(next);
            drained = l.pending.empty();
            for (auto it = l.waiters.begin(); it != l.waiters.end();) {
                it->missing.erase(next);
                if (!it->missing.empty()) {
                    ++it;
                    continue;
                }
                done.push_back(std::move(it->ready));
                it = l.waiters.erase(it);
            }
        }
        // Outside the lock: a face drawn from here may ask for more pictures.
        for (auto& ready : done)
            if (ready) ready();
        // A batch of pictures leaves the heap full of freed download and decoding buffers:
        // give those pages back now rather than at the next settled redraw.
        if (drained) Platform::returnFreeMemory();
    }
}

} // namespace

bool PictureLoader::atHand(const RemotePicture& picture) { return keyAtHand({picture.url, picture.rounded}); }

bool PictureLoader::ensure(const std::vector<RemotePicture>& pictures, std::function<void()> ready) {
    std::set<Key> missing;
    for (const auto& picture : pictures) {
        Key key{picture.url, picture.rounded};
        if (!keyAtHand(key)) missing.insert(std::move(key));
    }
    if (missing.empty()) return true;

    Loader& l = loader();
    std::lock_guard<std::mutex> guard(l.mutex);
    // A picture fetched between the look above and here is fetched again, from the cache: the
    // waiter below is never left waiting for a download that already ended.
    for (const auto& key : missing)
        if (l.pending.insert(key).second) l.queue.push_back(key);
    l.waiters.push_back({std::move(missing), std::move(ready)});
    if (l.threads < kThreads) Http::initialise();
    for (; l.threads < kThreads; ++l.threads) std::thread(work).detach();
    l.wake.notify_all();
    return false;
}

} // namespace Images
