// Key faces with warm caches (every remote picture already fetched), the change keys the actions
// compare before drawing, and the one-time cost of rounding an avatar.
#include "Gallery.h"
#include "SamplePictures.h"
#include "images/ImageAssets.h"
#include "images/ImageHash.h"
#include "images/RemoteImages.h"
#include "images/Renderers.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <memory>

using namespace Images;

namespace {

const char kFont[] = "sans-serif";

// The static is initialised by the lambda on the first call, and later calls return the same
// instance. Any benchmark that may run first, or alone under a filter, must come through here
// before its timed loop, or the set-up is missing or gets timed.
Gallery& gallery() {
    static std::unique_ptr<Gallery> instance = [] {
        auto g = std::make_unique<Gallery>();
        Gallery::loadAssets(KEYLOOM_PLUGIN_DIR);
        for (const auto& face : g->faces()) benchmark::DoNotOptimize(face.image);  // fetches every picture once
        return g;
    }();
    return *instance;
}

// The two flags fixed at false are the same in every scene here; only speaking, mutedByThem and
// deafened vary.
DrawVoiceStateArgs person(int index, bool speaking, bool mutedByThem = false, bool deafened = false) {
    gallery();  // the avatar host is read once, and must be the gallery's
    return DrawVoiceStateArgs{Gallery::avatarUrl(index), speaking, false, false, mutedByThem, deafened};
}

// Three avatars, two speaking, badges, a talking count and the signal bars: the busiest face.
DrawVoiceActivityArgs busiestFace() {
    return {true, 2, 2, person(0, true), person(1, true, true), person(2, false, false, true), kFont};
}

// Times draw alone: callers build the arguments beforehand and the lambda holds them by reference,
// so no argument set-up enters the loop.
template <typename Draw>
void renderLoop(benchmark::State& state, Draw draw) {
    // Needed even though person() calls it too: scenes without a person, such as the notifications
    // or the microphone fader, would otherwise start with no assets loaded when run alone.
    gallery();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string image = draw();
        // Overwritten on each pass, so face_bytes reports the size of the last image, not a sum or
        // an average.
        bytes = image.size();
        benchmark::DoNotOptimize(image);
    }
    state.counters["face_bytes"] = static_cast<double>(bytes);
}

void BM_drawVoiceActivity_threeAvatars(benchmark::State& state) {
    const auto args = busiestFace();
    renderLoop(state, [&] { return drawVoiceActivity(args); });
}
void BM_drawUser_countBadge(benchmark::State& state) {
    const DrawUserArgs args{true, person(0, true), UserActionBadgeType::Count, 12, kFont};
    renderLoop(state, [&] { return drawUser(args); });
}
void BM_drawUserCarousel_withNext(benchmark::State& state) {
    const DrawUserCarouselArgs args{person(0, true), person(1, false)};
    renderLoop(state, [&] { return drawUserCarousel(args); });
}
void BM_drawFader_profilePicture(benchmark::State& state) {
    const DrawFaderArgs args{true, 40, true, true, "#5865F2", FaderHandleType::ProfilePicture, person(1, true)};
    renderLoop(state, [&] { return drawFader(args); });
}
void BM_drawFader_microphone(benchmark::State& state) {
    const DrawFaderArgs args{true, 40, false, true, "#5865F2", FaderHandleType::Microphone, {}};
    renderLoop(state, [&] { return drawFader(args); });
}
void BM_drawAudioDevice_both(benchmark::State& state) {
    const DrawAudioDeviceArgs args{false, true, AudioDeviceAction::Vol3, AudioDeviceType::HeadphonesAndMicrophone};
    renderLoop(state, [&] { return drawAudioDevice(args); });
}
void BM_drawServer_iconAndCounts(benchmark::State& state) {
    // gallery() is called while the arguments are built, so the icon address comes from the same
    // instance that fetched the pictures.
    const DrawServerArgs args{true, false, gallery().serverIconUrl(), "KL", 3, 42, 7, kFont};
    renderLoop(state, [&] { return drawServer(args); });
}
void BM_drawServer_acronym(benchmark::State& state) {
    const DrawServerArgs args{true, true, "", "KL", -1, 1500, -1, kFont};
    renderLoop(state, [&] { return drawServer(args); });
}
void BM_drawNotifications(benchmark::State& state) {
    const DrawNotificationsArgs args{true, 25, kFont};
    renderLoop(state, [&] { return drawNotifications(args); });
}
void BM_drawEmoji_table(benchmark::State& state) {
    const DrawEmojiArgs args{true, "\xF0\x9F\x94\xA5"};
    renderLoop(state, [&] { return drawEmoji(args); });
}
void BM_drawEmoji_unknown(benchmark::State& state) {
    const DrawEmojiArgs args{true, "?"};
    renderLoop(state, [&] { return drawEmoji(args); });
}
// busiestFace() reaches gallery() through person(), so that set-up is over before the loop, which
// then computes only the hash of one unchanging set of arguments.
void BM_hash_voiceActivity(benchmark::State& state) {
    const auto args = busiestFace();
    for (auto _ : state) benchmark::DoNotOptimize(Hash(args));
}

// The encoded body arrives ready-made, so producing the PNG or WebP is not timed. These benchmarks
// never call gallery() and run without its set-up.
void roundOnce(benchmark::State& state, const std::string& body) {
    for (auto _ : state) benchmark::DoNotOptimize(roundedWebp(body));
}
void BM_roundAvatar_png128(benchmark::State& state) {
    roundOnce(state, SamplePictures::png(SamplePictures::avatar(128, 128, 7), PNG_COLOR_TYPE_RGB, 8));
}
// Same source picture as the PNG case, so the difference between the two comes from the input
// format.
void BM_roundAvatar_webp128(benchmark::State& state) {
    roundOnce(state, SamplePictures::webp(SamplePictures::avatar(128, 128, 7)));
}
void BM_roundAlpha_128(benchmark::State& state) {
    const SamplePictures::Rgba source = SamplePictures::avatar(128, 128, 7);
    std::vector<std::uint8_t> pixels = source.pixels;
    for (auto _ : state) {
        // roundAlpha gets a mutable buffer, so the pixels are restored before each pass; otherwise
        // later passes would start from already rounded ones. The copy is kept out of the timing,
        // and being of equal size it reuses the vector's storage.
        state.PauseTiming();
        pixels = source.pixels;
        state.ResumeTiming();
        // The width and height must match those given to avatar() above, since only a bare pointer
        // is passed.
        roundAlpha(pixels.data(), 128, 128);
        benchmark::DoNotOptimize(pixels.data());
    }
}

} // namespace

// Each function's name becomes its name in the report and in --benchmark_filter, so renaming one
// breaks comparison with saved results.
BENCHMARK(BM_drawVoiceActivity_threeAvatars);
BENCHMARK(BM_drawUser_countBadge);
BENCHMARK(BM_drawUserCarousel_withNext);
BENCHMARK(BM_drawFader_profilePicture);
BENCHMARK(BM_drawFader_microphone);
BENCHMARK(BM_drawAudioDevice_both);
BENCHMARK(BM_drawServer_iconAndCounts);
BENCHMARK(BM_drawServer_acronym);
BENCHMARK(BM_drawNotifications);
BENCHMARK(BM_drawEmoji_table);
BENCHMARK(BM_drawEmoji_unknown);
BENCHMARK(BM_hash_voiceActivity);
BENCHMARK(BM_roundAvatar_png128);
BENCHMARK(BM_roundAvatar_webp128);
BENCHMARK(BM_roundAlpha_128);

BENCHMARK_MAIN();
