/*
 * Keeps named JSON files in one private folder. The constructor creates the folder or tightens its
 * rights and throws if that fails, so read and write can assume it was usable at the start. write
 * fills a ".new" file beside the target and renames it only once the data is synced.
 */
#include "StateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

using json = nlohmann::json;
namespace fs = std::filesystem;

StateFolder::StateFolder(std::string path) : dir(std::move(path)) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    struct stat info {};
    // The result of create_directories is not looked at; stat decides, which also covers a folder
    // that was already there.
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw std::runtime_error(dir + ": cannot be made a folder");
    if (info.st_uid != ::getuid()) throw std::runtime_error(dir + ": belongs to another user");
    // 077 picks the group and other bits: 0755 leaves 055 and is changed, 0700 leaves 0 and is
    // kept.
    if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        throw std::runtime_error(dir + ": cannot be made private: " + std::strerror(errno));
}

json StateFolder::read(const std::string& name) const {
    std::ifstream in(fs::path(dir) / name, std::ios::binary);
    if (!in) return nullptr;
    json value = json::parse(in, nullptr, false);
    return value.is_discarded() ? json(nullptr) : value;
}

std::string StateFolder::write(const std::string& name, const json& value) const {
    const std::string target = (fs::path(dir) / name).string();
    const std::string temporary = target + ".new";
    const std::string text = value.dump(2) + "\n";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return temporary + ": " + std::strerror(errno);
    // A file left from before with wider rights keeps them through O_TRUNC.
    ::fchmod(fd, 0600);
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved first, because close and remove can overwrite errno.
            const std::string why = std::strerror(errno);
            ::close(fd);
            std::remove(temporary.c_str());
            return temporary + ": " + why;
        }
        written += static_cast<std::size_t>(n);
    }
    // Synced before the rename, so the final name does not point at data that never reached the
    // disk. close runs even when fsync failed.
    const bool synced = ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!synced || !closed) {
        std::remove(temporary.c_str());
        return temporary + ": cannot be written";
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        std::remove(temporary.c_str());
        return target + ": " + why;
    }
    return "";
}
