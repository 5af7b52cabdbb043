/*
 * Keeps the layout of a simulated device as a map from slot to its action instances, and converts
 * it to and from JSON. Edits run their checks before they touch the map and return a reason, so a
 * refused edit leaves the layout as it was. fits is the shared test of slot against action: place
 * and group call it for new instances, fromJson for saved ones, and firstStart reaches it through
 * place and group. A stored slot has at least one member, which group relies on when it reads the
 * first one.
 */
#include "Profile.h"

#include <set>
#include <tuple>

using json = nlohmann::json;

namespace {

// A non-negative decimal number that fills the whole text.
std::optional<int> number(const std::string& text) {
    // Four digits at most keep the value at 9999 or below, so the sum cannot overflow and a long
    // key in a saved file is refused. Leading zeros pass: "007" gives 7.
    if (text.empty() || text.size() > 4) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::string SlotId::text() const {
    return dial ? "d" + std::to_string(column) : "k" + std::to_string(column) + "," + std::to_string(row);
}

std::optional<SlotId> SlotId::parse(const std::string& text) {
    if (text.size() < 2) return std::nullopt;
    SlotId id;
    if (text[0] == 'd') {
        const auto index = number(text.substr(1));
        if (!index) return std::nullopt;
        id.dial = true;
        id.column = *index;
        return id;
    }
    if (text[0] != 'k') return std::nullopt;
    const auto comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    // For "k4,2" the comma is at index 2, so the column is the one character after the "k" and the
    // row is what follows the comma. An empty half, as in "k,2", or a second comma fails in
    // number.
    const auto column = number(text.substr(1, comma - 1));
    const auto row = number(text.substr(comma + 1));
    if (!column || !row) return std::nullopt;
    id.column = *column;
    id.row = *row;
    return id;
}

bool SlotId::operator<(const SlotId& other) const {
    // Keys sort before dials, and keys go row by row: k4,0 comes before k0,1, and both before d0.
    // The map relies on this order to tell slots apart, so it has to compare the same three fields
    // as operator==.
    return std::tie(dial, row, column) < std::tie(other.dial, other.row, other.column);
}

bool SlotId::operator==(const SlotId& other) const {
    return dial == other.dial && column == other.column && row == other.row;
}

Profile::Profile(int columns, int rows, int dials, ContextMaker makeContext)
    : columnCount(columns), rowCount(rows), dialCount(dials), newContext(std::move(makeContext)) {}

bool Profile::exists(const SlotId& slot) const {
    // A dial with a row other than 0 would be a separate map key with the same text as the real
    // one, so it does not count as existing.
    if (slot.dial) return slot.row == 0 && slot.column >= 0 && slot.column < dialCount;
    return slot.column >= 0 && slot.column < columnCount && slot.row >= 0 && slot.row < rowCount;
}

const Profile::Slot* Profile::slot(const SlotId& id) const {
    const auto found = content.find(id);
    return found == content.end() ? nullptr : &found->second;
}

std::optional<Profile::Place> Profile::find(const std::string& context) const {
    if (context.empty()) return std::nullopt;
    for (const auto& [id, slot] : content) {
        // Only members are compared. A multi-action's own context is therefore not found here, and
        // an instance lookup for it gives null.
        for (std::size_t i = 0; i < slot.members.size(); ++i)
            if (slot.members[i].context == context) return Place{id, static_cast<int>(i), slot.multi};
    }
    return std::nullopt;
}

// The pointer goes straight into the slot's member vector. Do not keep it across group,
// removeMember, remove or a move of that slot, since these can shift, reallocate or destroy the
// members.
Profile::Instance* Profile::instance(const std::string& context) {
    const auto place = find(context);
    if (!place) return nullptr;
    // find has just returned this key, so operator[] meets an existing entry and does not insert
    // an empty slot.
    return &content[place->slot].members[static_cast<std::size_t>(place->member)];
}

const Profile::Instance* Profile::instance(const std::string& context) const {
    const auto place = find(context);
    if (!place) return nullptr;
    return &content.at(place->slot).members[static_cast<std::size_t>(place->member)];
}

std::string Profile::fits(const SlotId& slot, const Manifest::Action* action) const {
    if (!exists(slot)) return "there is no " + std::string(slot.dial ? "dial " : "key ") + slot.text();
    // The null test must come before the two lines below, which read the action. Callers also
    // count on it: after an empty reason the action pointer can be used.
    if (!action) return "the plug-in has no such action";
    if (slot.dial && !action->encoder) return action->name + " does not go on a dial";
    if (!slot.dial && !action->keypad) return action->name + " does not go on a key";
    return "";
}

std::string Profile::place(const SlotId& slot, const std::string& action, const Manifest& manifest,
                           const json& settings) {
    // A new context is requested only after both checks, so a refused placement uses none up.
    // Settings that are not a JSON object are replaced by an empty one.
    if (const std::string why = fits(slot, manifest.action(action)); !why.empty()) return why;
    if (content.count(slot)) return slot.text() + " is taken";
    Slot created;
    created.members.push_back({action, newContext(), settings.is_object() ? settings : json::object(), 0, std::nullopt, std::nullopt});
    content[slot] = std::move(created);
    return "";
}

std::string Profile::move(const SlotId& from, const SlotId& to) {
    if (!exists(from) || !exists(to)) return "no such key or dial";
    if (from.dial != to.dial) return "keys and dials do not exchange places";
    // Dropping something back on its own slot counts as done, even when that slot is empty.
    if (from == to) return "";
    const auto source = content.find(from);
    if (source == content.end()) return from.text() + " is empty";
    // The whole slot travels, so contexts, settings and states stay with their actions and only
    // the position changes.
    Slot moving = std::move(source->second);
    content.erase(source);
    const auto target = content.find(to);
    if (target != content.end()) {
        // Inserting under the old key does not invalidate the target iterator, because std::map
        // keeps its other iterators valid. When the target was empty this branch is skipped and
        // the old slot simply stays absent.
        content[from] = std::move(target->second);
        content.erase(to);
    }
    content[to] = std::move(moving);
    return "";
}

std::string Profile::remove(const SlotId& slot) {
    if (!content.erase(slot)) return slot.text() + " is empty";
    return "";
}

std::string Profile::group(const SlotId& slot, const std::string& action, const Manifest& manifest,
                           const json& settings) {
    const Manifest::Action* added = manifest.action(action);
    if (const std::string why = fits(slot, added); !why.empty()) return why;
    if (slot.dial) return "dials hold no multi-actions";
    if (!added->supportedInMultiActions) return added->name + " cannot be part of a multi-action";
    const auto found = content.find(slot);
    if (found == content.end()) return slot.text() + " is empty";
    Slot& target = found->second;
    if (!target.multi) {
        // The single action already on the key has to be allowed in a multi-action too. One that
        // the manifest does not know is let through.
        const Manifest::Action* existing = manifest.action(target.members.front().action);
        if (existing && !existing->supportedInMultiActions)
            return existing->name + " cannot be part of a multi-action";
        target.multi = true;
        // The multi-action gets a context of its own; the existing instance keeps its context and
        // becomes member 0.
        target.context = newContext();
    }
    target.members.push_back({action, newContext(), settings.is_object() ? settings : json::object(), 0, std::nullopt, std::nullopt});
    return "";
}

std::string Profile::removeMember(const SlotId& slot, int member) {
    const auto found = content.find(slot);
    if (found == content.end() || !found->second.multi) return slot.text() + " holds no multi-action";
    auto& members = found->second.members;
    if (member < 0 || member >= static_cast<int>(members.size())) return "no such member";
    // Erasing the only member would leave a slot without members, which group could not read. The
    // caller has to use remove for the whole key instead.
    if (members.size() == 1) return "the last member goes with the key";
    members.erase(members.begin() + member);
    return "";
}

json Profile::toJson() const {
    json slots = json::object();
    for (const auto& [id, slot] : content) {
        json members = json::array();
        for (const auto& m : slot.members) {
            json entry = {{"action", m.action}, {"context", m.context}, {"settings", m.settings}, {"state", m.state}};
            // Title and desired state are written only when set, so that after loading an absent
            // value is still absent and not an empty title or state 0.
            if (m.title) entry["title"] = *m.title;
            if (m.desiredState) entry["desiredState"] = *m.desiredState;
            members.push_back(entry);
        }
        json saved = {{"actions", members}};
        if (slot.multi) {
            saved["multi"] = true;
            saved["context"] = slot.context;
        }
        // The key is the slot's text form, such as "k4,2", which SlotId::parse reads back in
        // fromJson.
        slots[id.text()] = saved;
    }
    return {{"version", 1},
            {"device", {{"columns", columnCount}, {"rows", rowCount}, {"dials", dialCount}}},
            {"slots", slots}};
}

std::optional<Profile> Profile::fromJson(const json& saved, const Manifest& manifest, ContextMaker makeContext,
                                         std::string& error, std::vector<std::string>* dropped) {
    if (!saved.is_object() || saved.value("version", 0) != 1 || !saved.contains("device") ||
        !saved["device"].is_object() || !saved.contains("slots") || !saved["slots"].is_object()) {
        error = "not a saved layout of this simulator";
        return std::nullopt;
    }
    const json& device = saved["device"];
    const auto dimension = [&](const char* key) {
        const auto found = device.find(key);
        // A missing or non-integer size becomes -1, which is below the lower limit of all three
        // checks that follow.
        return found != device.end() && found->is_number_integer() ? found->get<int>() : -1;
    };
    const int columns = dimension("columns"), rows = dimension("rows"), dials = dimension("dials");
    if (columns < 1 || columns > 16 || rows < 1 || rows > 16 || dials < 0 || dials > 16) {
        error = "the saved device size is not usable";
        return std::nullopt;
    }
    Profile profile(columns, rows, dials, makeContext);
    const auto drop = [&](const std::string& what) {
        if (dropped) dropped->push_back(what);
    };
    // Holds the contexts seen so far, of members and multi-actions alike. insert reports false for
    // a repeated one, so of two slots that claim the same context the later one is dropped and a
    // lookup by context stays unambiguous.
    std::set<std::string> contexts;
    for (const auto& [key, entry] : saved["slots"].items()) {
        const auto id = SlotId::parse(key);
        if (!id || !profile.exists(*id) || !entry.is_object() || !entry.contains("actions") ||
            !entry["actions"].is_array() || entry["actions"].empty()) {
            drop(key);
            continue;
        }
        Slot slot;
        slot.multi = entry.value("multi", false);
        if (slot.multi) slot.context = entry.value("context", std::string());
        // A multi-action needs a key, not a dial, and a non-empty context that no earlier entry
        // used. A single action passes here and is judged by its member alone.
        bool usable = !slot.multi || (!id->dial && !slot.context.empty() && contexts.insert(slot.context).second);
        for (const auto& member : entry["actions"]) {
            if (!usable) break;
            Instance instance;
            instance.action = member.is_object() ? member.value("action", std::string()) : "";
            instance.context = member.is_object() ? member.value("context", std::string()) : "";
            const Manifest::Action* action = manifest.action(instance.action);
            // The order matters: fits returns a reason for an unknown action, and that stops the
            // chain before the last condition reads the action pointer.
            usable = !profile.fits(*id, action).size() && !instance.context.empty() &&
                     contexts.insert(instance.context).second &&
                     (!slot.multi || action->supportedInMultiActions);
            if (!usable) break;
            if (member.contains("settings") && member["settings"].is_object()) instance.settings = member["settings"];
            if (member.contains("state") && member["state"].is_number_integer()) instance.state = member["state"];
            if (member.contains("title") && member["title"].is_string()) instance.title = member["title"].get<std::string>();
            // A desired state must be an index into the action's states: with two states, 0 and 1
            // are kept and 2 is ignored. A bad optional field costs only that field, not the slot.
            if (slot.multi && member.contains("desiredState") && member["desiredState"].is_number_integer() &&
                member["desiredState"] >= 0 && member["desiredState"] < static_cast<int>(action->states.size()))
                instance.desiredState = member["desiredState"].get<int>();
            slot.members.push_back(std::move(instance));
        }
        // One unusable member drops the whole slot, and so does a list of several actions that is
        // not marked as a multi-action.
        if (!usable || (!slot.multi && slot.members.size() != 1)) {
            drop(key);
            continue;
        }
        // Stored directly instead of through place, which would hand out new contexts in place of
        // the saved ones.
        profile.content[*id] = std::move(slot);
    }
    return profile;
}

Profile Profile::firstStart(int columns, int rows, int dials, const json& plan, const Manifest& manifest,
                            ContextMaker makeContext) {
    Profile profile(columns, rows, dials, std::move(makeContext));
    // Actions that the plan managed to place. An action whose entry was refused is not in here, so
    // the last loop still looks for a place for it.
    std::set<std::string> used;
    const auto settingsOf = [](const json& entry) {
        return entry.is_object() && entry.contains("settings") && entry["settings"].is_object() ? entry["settings"]
                                                                                                : json::object();
    };
    if (plan.is_object()) {
        for (const auto& [key, entry] : plan.items()) {
            const auto id = SlotId::parse(key);
            if (!id || !entry.is_object()) continue;
            if (entry.contains("multi") && entry["multi"].is_array()) {
                bool first = true;
                for (const auto& member : entry["multi"]) {
                    const std::string action = member.is_object() ? member.value("action", std::string()) : "";
                    const Manifest::Action* known = manifest.action(action);
                    // Checked here because place does not ask whether an action may be in a
                    // multi-action, and the first member goes through place.
                    if (id->dial || !known || !known->supportedInMultiActions) continue;
                    const std::string why = first ? profile.place(*id, action, manifest, settingsOf(member))
                                                  : profile.group(*id, action, manifest, settingsOf(member));
                    // A refused member leaves first as it was, so the next one in the list can
                    // still open the multi-action.
                    if (!why.empty()) continue;
                    if (first) {
                        // Marked right after the first member, so a list with one usable member
                        // also becomes a multi-action, and group then finds it marked and does not
                        // request a second context.
                        Slot& created = profile.content[*id];
                        created.multi = true;
                        created.context = profile.newContext();
                    }
                    first = false;
                    used.insert(action);
                }
                continue;
            }
            const std::string action = entry.value("action", std::string());
            if (profile.place(*id, action, manifest, settingsOf(entry)).empty()) used.insert(action);
        }
    }
    // Every action the plan left out still gets a place, keys first.
    for (const auto& action : manifest.actions) {
        if (used.count(action.uuid)) continue;
        bool placed = false;
        // Tries keys from left to right, then the next row: with 5 columns, k4,0 is followed by
        // k0,1. place refuses taken keys, and its empty reason ends both loops. Dials are tried
        // only when no key was found, and an action that finds neither is left out.
        for (int r = 0; r < rows && !placed && action.keypad; ++r)
            for (int c = 0; c < columns && !placed; ++c)
                placed = profile.place({false, c, r}, action.uuid, manifest).empty();
        for (int d = 0; d < dials && !placed && action.encoder; ++d) placed = profile.place({true, d, 0}, action.uuid, manifest).empty();
    }
    return profile;
}
