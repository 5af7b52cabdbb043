#pragma once

#include <nlohmann/json.hpp>

#include <string>

// The simulator's own folder of saved state: the layout, the plug-in's global settings (which
// hold its refresh tokens) and the simulated Discord's grants. The folder is the user's alone
// (mode 0700) and so is every file (0600); a file is replaced whole (written beside, then
// renamed), so a crash leaves the old or the new contents, never a mix.
class StateFolder {
public:
    // Creates the folder when missing; throws std::runtime_error when it cannot be made private.
    explicit StateFolder(std::string path);

    const std::string& path() const { return dir; }
    // The parsed file, or null when it is missing or not JSON.
    nlohmann::json read(const std::string& name) const;
    // "" when written, else why not.
    std::string write(const std::string& name, const nlohmann::json& value) const;

private:
    std::string dir;
};
