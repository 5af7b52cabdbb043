/*
 * Translates between the protocol's numbers and texts, and builds subscription bodies. toString
 * looks a value up in a number-to-text table, while toCommand and toEvent search reversed copies
 * built on first use. _command and _event read a frame's fields through those two, so a name the
 * tables lack reaches callers as DISPATCH or ERROR. The tables are function-local statics, left
 * unchanged once built, so the references toString returns stay valid until the process exits.
 */
#include "rpc/RPC.h"

#include "support/Log.h"

#include <unordered_map>

using json = nlohmann::json;

namespace {

// The alias drops Enum, so every Names is the same type and the compiler does not notice one table
// passed for another. Nor can it deduce Enum in reverse(), hence the explicit reverse<Command>.
template <typename Enum>
using Names = std::unordered_map<int, std::string>;

const Names<RPC::Command>& commandNames() {
    static const Names<RPC::Command> names = {
        {-1, "NONE"},
        {0, "DISPATCH"},
        {1, "AUTHORIZE"},
        {2, "AUTHENTICATE"},
        {3, "GET_GUILD"},
        {4, "GET_GUILDS"},
        {5, "GET_CHANNEL"},
        {6, "GET_CHANNELS"},
        {7, "SUBSCRIBE"},
        {8, "UNSUBSCRIBE"},
        {9, "SET_USER_VOICE_SETTINGS"},
        {10, "SELECT_VOICE_CHANNEL"},
        {11, "GET_SELECTED_VOICE_CHANNEL"},
        {12, "SELECT_TEXT_CHANNEL"},
        {13, "GET_VOICE_SETTINGS"},
        {14, "SET_VOICE_SETTINGS"},
        {15, "SET_CERTIFIED_DEVICES"},
        {16, "SET_ACTIVITY"},
        {17, "SEND_ACTIVITY_JOIN_INVITE"},
        {18, "CLOSE_ACTIVITY_REQUEST"},
        {19, "GET_SOUNDBOARD_SOUNDS"},
        {20, "PLAY_SOUNDBOARD_SOUND"},
        {21, "TOGGLE_VIDEO"},
        {22, "TOGGLE_SCREENSHARE"},
        {23, "PUSH_TO_TALK"},
    };
    return names;
}

// Ends at 21: the events the worker raises itself have no text here, so toString(AUTHENTICATED)
// gives "NONE".
const Names<RPC::Event>& eventNames() {
    static const Names<RPC::Event> names = {
        {-1, "NONE"},
        {0, "READY"},
        {1, "ERROR"},
        {2, "GUILD_STATUS"},
        {3, "GUILD_CREATE"},
        {4, "CHANNEL_CREATE"},
        {5, "VOICE_CHANNEL_SELECT"},
        {6, "VOICE_STATE_CREATE"},
        {7, "VOICE_STATE_UPDATE"},
        {8, "VOICE_STATE_DELETE"},
        {9, "VOICE_SETTINGS_UPDATE"},
        {10, "VOICE_CONNECTION_STATUS"},
        {11, "SPEAKING_START"},
        {12, "SPEAKING_STOP"},
        {13, "MESSAGE_CREATE"},
        {14, "MESSAGE_UPDATE"},
        {15, "MESSAGE_DELETE"},
        {16, "NOTIFICATION_CREATE"},
        {17, "ACTIVITY_JOIN"},
        {18, "ACTIVITY_SPECTATE"},
        {19, "ACTIVITY_JOIN_REQUEST"},
        {20, "VIDEO_STATE_UPDATE"},
        {21, "SCREENSHARE_STATE_UPDATE"},
    };
    return names;
}

const Names<RPC::Error>& errorNames() {
    static const Names<RPC::Error> names = {
        {1000, "Unknown error"},
        {4000, "Invalid payload"},
        {4002, "Invalid command"},
        {4003, "Invalid guild"},
        {4004, "Invalid event"},
        {4005, "Invalid channel"},
        {4006, "Invalid permission"},
        {4007, "Invalid client ID"},
        {4008, "Invalid origin"},
        {4009, "Invalid token"},
        {4010, "Invalid user"},
        {5000, "OAuth2 error"},
        {5001, "Select channel timed out"},
        {5002, "Get guild timed out"},
        {5003, "Select voice force required"},
        {5004, "Capture shortcut already taken"},
    };
    return names;
}

// Kept apart from the error texts because the numbers overlap: 4003 is "Invalid guild" as an error
// but "Token Revoked" as a close reason.
const Names<RPC::CloseReason>& closeReasonNames() {
    // "cliend" is the text this table has always carried; logs are matched against it.
    static const Names<RPC::CloseReason> names = {
        {4000, "Invalid cliend ID"},
        {4001, "Invalid origin"},
        {4002, "Rate limited"},
        {4003, "Token Revoked"},
        {4004, "Invalid version"},
        {4005, "Invalid encoding"},
    };
    return names;
}

// Keeps the values from first to last, both included. The callers start at 0, which leaves out -1:
// the text "NONE" then counts as unknown, giving DISPATCH in toCommand and ERROR in toEvent.
template <typename Enum>
std::unordered_map<std::string, Enum> reverse(const Names<Enum>& names, int first, int last) {
    std::unordered_map<std::string, Enum> result;
    for (const auto& [value, text] : names)
        if (value >= first && value <= last) result.emplace(text, static_cast<Enum>(value));
    return result;
}

// The fallback must be a key of the table, or at() throws.
const std::string& lookup(const std::unordered_map<int, std::string>& names, int value, int fallback) {
    const auto it = names.find(value);
    return it != names.end() ? it->second : names.at(fallback);
}

} // namespace

const std::string& RPC::toString(Command command) { return lookup(commandNames(), command, -1); }
const std::string& RPC::toString(Event event) { return lookup(eventNames(), event, -1); }
const std::string& RPC::toString(Error error) { return lookup(errorNames(), error, 1000); }
const std::string& RPC::toString(CloseReason reason) { return lookup(closeReasonNames(), reason, 4000); }

RPC::Command RPC::toCommand(const std::string& text) {
    static const auto commands = reverse<Command>(commandNames(), DISPATCH, PUSH_TO_TALK);
    const auto it = commands.find(text);
    return it != commands.end() ? it->second : DISPATCH;
}

RPC::Event RPC::toEvent(const std::string& text) {
    static const auto events = reverse<Event>(eventNames(), READY, SCREENSHARE_STATE_UPDATE);
    const auto it = events.find(text);
    return it != events.end() ? it->second : ERROR;
}

// Looking in the table first keeps a gap from being cast to a value without an enumerator: 4001
// gives 1000.
RPC::Error RPC::toError(int code) {
    return errorNames().count(code) ? static_cast<Error>(code) : UNKNOWN_ERROR;
}

// A missing "cmd" and an unknown one differ: the first gives -1, the second DISPATCH through
// toCommand.
RPC::Command RPC::_command(const json& frame) {
    if (!frame.is_object()) return NONE_COMMAND;
    const auto it = frame.find("cmd");
    if (it == frame.end() || !it->is_string()) return NONE_COMMAND;
    return toCommand(it->get<std::string>());
}

RPC::Event RPC::_event(const json& frame) {
    if (!frame.is_object()) return NONE;
    const auto it = frame.find("evt");
    if (it == frame.end() || it->is_null()) return NONE;
    // A value that is neither null nor text is looked up as an empty string, which matches no
    // name, so a number in "evt" reads as ERROR, not NONE.
    return toEvent(it->is_string() ? it->get<std::string>() : std::string());
}

json RPC::subscriptionPayload(Event event, const std::string& extraInfo) {
    json body = {{"evt", toString(event)}};
    switch (event) {
    case NONE:
    case READY:
    case ERROR:
        return body;
    case GUILD_STATUS:
        if (extraInfo.empty()) {
            Logger.log(Log::Error, "subscriptionPayload missing extraInfo (" + toString(GUILD_STATUS) + ")");
            // Converts to a JSON null, which a caller can tell apart from a body.
            return nullptr;
        }
        body["args"] = {{"guild_id", extraInfo}};
        return body;
    case VOICE_STATE_CREATE:
    case VOICE_STATE_UPDATE:
    case VOICE_STATE_DELETE:
    case SPEAKING_START:
    case SPEAKING_STOP:
    case MESSAGE_CREATE:
    case MESSAGE_UPDATE:
    case MESSAGE_DELETE:
        body["args"] = {{"channel_id", extraInfo}};
        return body;
    case GUILD_CREATE:
    case CHANNEL_CREATE:
    case VOICE_CHANNEL_SELECT:
    case VOICE_SETTINGS_UPDATE:
    case VOICE_CONNECTION_STATUS:
    case NOTIFICATION_CREATE:
    case ACTIVITY_JOIN:
    case ACTIVITY_SPECTATE:
    case ACTIVITY_JOIN_REQUEST:
    case VIDEO_STATE_UPDATE:
    case SCREENSHARE_STATE_UPDATE:
        // extraInfo is ignored for these events, and "args" stays present as null:
        // {"args":null,"evt":"GUILD_CREATE"}.
        body["args"] = nullptr;
        return body;
    // Events 22 to 24 end here; without a text of their own they are logged as 'NONE', and the
    // body carries that name too.
    default:
        Logger.log(Log::Warn, "Payload for '" + toString(event) + "' event not implemented");
        return body;
    }
}
