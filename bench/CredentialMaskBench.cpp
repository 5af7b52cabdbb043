// The credential mask over frames of the sizes the RPC socket and the web API deliver: an ordinary
// event, and a frame of megabytes with a "code" member every few bytes (the worst case for a mask
// that rewrites the text in place).
#include "auth/CredentialMask.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string frameWithCodes(std::size_t bytes) {
    std::string frame = R"({"cmd":"DISPATCH","data":{"items":[)";
    while (frame.size() < bytes) frame += R"({"code":"abcdef"},)";
    frame += R"({"code":"abcdef"}]},"evt":"X","nonce":null})";
    return frame;
}

void BM_MaskOrdinaryFrame(benchmark::State& state) {
    const std::string frame =
        R"({"cmd":"DISPATCH","data":{"channel_id":"1234567890","user":{"id":"42","username":"alice"},)"
        R"("voice_state":{"mute":false,"deaf":false,"self_mute":true}},"evt":"VOICE_STATE_UPDATE","nonce":null})";
    for (auto _ : state) benchmark::DoNotOptimize(CredentialMask::apply(frame));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_MaskOrdinaryFrame);

void BM_MaskFrameWithManyCodes(benchmark::State& state) {
    const std::string frame = frameWithCodes(static_cast<std::size_t>(state.range(0)) << 20);
    for (auto _ : state) benchmark::DoNotOptimize(CredentialMask::apply(frame));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_MaskFrameWithManyCodes)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
