// Decodes one picture file the way a downloaded avatar is decoded (PNG or WebP, rounded, encoded
// as WebP) and prints the process's peak resident memory. One file per run, so that each peak is
// its own:  keyloom_picture_peak_memory <file>
#include "images/RemoteImages.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <picture file>\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    const std::string body{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto started = std::chrono::steady_clock::now();
    const std::string webp = Images::roundedWebp(body);
    const auto took = std::chrono::steady_clock::now() - started;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s: %zu bytes in, %zu bytes out, %.3f s, peak resident %.1f MiB\n", argv[1], body.size(),
                webp.size(), std::chrono::duration<double>(took).count(), usage.ru_maxrss / 1024.0);
    return 0;
}
