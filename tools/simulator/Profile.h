#pragma once

#include "Manifest.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A key or dial of the simulated device: "k<column>,<row>" or "d<index>".
struct SlotId {
    bool dial = false;
    int column = 0;
    int row = 0;  // always 0 for a dial

    std::string text() const;
    static std::optional<SlotId> parse(const std::string& text);
    bool operator<(const SlotId& other) const;
    bool operator==(const SlotId& other) const;
};

// What the user placed on the device: for each key or dial an action instance (its context,
// settings, state and the user's title), or for a key a multi-action holding several of them.
// This is the host's half of the layout; the plug-in only ever sees contexts. Every change is
// checked against the manifest (a dial action on a key, a multi-action of an action that is
// not allowed in one) and reported as a reason, "" meaning done.
class Profile {
public:
    struct Instance {
        std::string action;
        std::string context;
        nlohmann::json settings = nlohmann::json::object();
        int state = 0;
        std::optional<std::string> title;  // the user's own title; none: the manifest's
        // In a multi-action, the state the user wants an action of several states to reach;
        // none: the next one.
        std::optional<int> desiredState;
    };

    struct Slot {
        bool multi = false;
        std::string context;  // of the multi-action itself (host-owned), "" for a single action
        std::vector<Instance> members;
    };

    // Where a context lives.
    struct Place {
        SlotId slot;
        int member = 0;  // index among the multi-action's members; 0 for a single action
        bool multi = false;
    };

    using ContextMaker = std::function<std::string()>;

    Profile(int columns, int rows, int dials, ContextMaker makeContext);

    int columns() const { return columnCount; }
    int rows() const { return rowCount; }
    int dials() const { return dialCount; }
    bool exists(const SlotId& slot) const;
    const Slot* slot(const SlotId& id) const;
    const std::map<SlotId, Slot>& slots() const { return content; }

    std::optional<Place> find(const std::string& context) const;
    Instance* instance(const std::string& context);
    const Instance* instance(const std::string& context) const;

    // Puts a new instance of the action on an empty key or dial.
    std::string place(const SlotId& slot, const std::string& action, const Manifest& manifest,
                      const nlohmann::json& settings = nlohmann::json::object());
    // Exchanges the contents of two slots of the same kind (an empty one included).
    std::string move(const SlotId& from, const SlotId& to);
    std::string remove(const SlotId& slot);
    // Adds an action to the key's multi-action; a key holding a single action becomes a
    // multi-action of that action and the new one.
    std::string group(const SlotId& slot, const std::string& action, const Manifest& manifest,
                      const nlohmann::json& settings = nlohmann::json::object());
    // Removes one member of a multi-action; the last one left stays as a multi-action of one.
    std::string removeMember(const SlotId& slot, int member);

    nlohmann::json toJson() const;
    // Restores a saved profile; slots that no longer fit the device or the manifest are dropped
    // and named in `dropped`.
    static std::optional<Profile> fromJson(const nlohmann::json& saved, const Manifest& manifest, ContextMaker makeContext,
                                           std::string& error, std::vector<std::string>* dropped = nullptr);
    // The first-start layout: the entries of `plan` ({"k0,0": {"action", "settings"}, "k4,2":
    // {"multi": [...]}, "d0": ...}) whose actions the manifest has, then every other action of the
    // manifest on the first free key or dial it fits.
    static Profile firstStart(int columns, int rows, int dials, const nlohmann::json& plan, const Manifest& manifest,
                              ContextMaker makeContext);

private:
    std::string fits(const SlotId& slot, const Manifest::Action* action) const;

    int columnCount;
    int rowCount;
    int dialCount;
    ContextMaker newContext;
    std::map<SlotId, Slot> content;
};
