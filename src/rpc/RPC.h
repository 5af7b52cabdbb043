#pragma once

#include <nlohmann/json.hpp>

#include <string>

// The vocabulary of the Discord client's local RPC protocol: commands, events, error codes and
// close codes with their wire strings, and the bodies of SUBSCRIBE and UNSUBSCRIBE frames.
//
// Frames are JSON objects, one per WebSocket text message, serialised compactly with their keys in
// byte order. We send {"args", "cmd", ["evt",] "nonce"}; Discord sends {"cmd", "data", "evt",
// "nonce"}, with "evt" "ERROR" and "data" {"code", "message"} for a failed request.
namespace RPC {

enum Command : int {
    NONE_COMMAND = -1,
    DISPATCH = 0,
    AUTHORIZE = 1,
    AUTHENTICATE = 2,
    GET_GUILD = 3,
    GET_GUILDS = 4,
    GET_CHANNEL = 5,
    GET_CHANNELS = 6,
    SUBSCRIBE = 7,
    UNSUBSCRIBE = 8,
    SET_USER_VOICE_SETTINGS = 9,
    SELECT_VOICE_CHANNEL = 10,
    GET_SELECTED_VOICE_CHANNEL = 11,
    SELECT_TEXT_CHANNEL = 12,
    GET_VOICE_SETTINGS = 13,
    SET_VOICE_SETTINGS = 14,
    SET_CERTIFIED_DEVICES = 15,
    SET_ACTIVITY = 16,
    SEND_ACTIVITY_JOIN_INVITE = 17,
    CLOSE_ACTIVITY_REQUEST = 18,
    GET_SOUNDBOARD_SOUNDS = 19,
    PLAY_SOUNDBOARD_SOUND = 20,
    TOGGLE_VIDEO = 21,
    TOGGLE_SCREENSHARE = 22,
    PUSH_TO_TALK = 23,
};

enum Event : int {
    NONE = -1,
    READY = 0,
    ERROR = 1,
    GUILD_STATUS = 2,
    GUILD_CREATE = 3,
    CHANNEL_CREATE = 4,
    VOICE_CHANNEL_SELECT = 5,
    VOICE_STATE_CREATE = 6,
    VOICE_STATE_UPDATE = 7,
    VOICE_STATE_DELETE = 8,
    VOICE_SETTINGS_UPDATE = 9,
    VOICE_CONNECTION_STATUS = 10,
    SPEAKING_START = 11,
    SPEAKING_STOP = 12,
    MESSAGE_CREATE = 13,
    MESSAGE_UPDATE = 14,
    MESSAGE_DELETE = 15,
    NOTIFICATION_CREATE = 16,
    ACTIVITY_JOIN = 17,
    ACTIVITY_SPECTATE = 18,
    ACTIVITY_JOIN_REQUEST = 19,
    VIDEO_STATE_UPDATE = 20,
    SCREENSHARE_STATE_UPDATE = 21,
    // Raised by the communication worker itself; never on the wire.
    AUTHENTICATED = 22,
    DISCONNECTED = 23,
    UNAUTHORIZED = 24,
};

enum Error : int {
    UNKNOWN_ERROR = 1000,
    INVALID_PAYLOAD = 4000,
    INVALID_COMMAND = 4002,
    INVALID_GUILD = 4003,
    INVALID_EVENT = 4004,
    INVALID_CHANNEL = 4005,
    INVALID_PERMISSIONS = 4006,
    INVALID_CLIENTID = 4007,
    INVALID_ORIGIN = 4008,
    INVALID_TOKEN = 4009,
    INVALID_USER = 4010,
    OAUTH2_ERROR = 5000,
    SELECT_CHANNEL_TIMED_OUT = 5001,
    GET_GUILD_TIMED_OUT = 5002,
    SELECT_VOICE_FORCE_REQUIRED = 5003,
    CAPTURE_SHORTCUT_ALREADY_LISTENING = 5004,
};

enum CloseReason : int {
    CLOSE_INVALID_CLIENTID = 4000,
    CLOSE_INVALID_ORIGIN = 4001,
    CLOSE_RATELIMITED = 4002,
    CLOSE_TOKEN_REVOKED = 4003,
    CLOSE_INVALID_VERSION = 4004,
    CLOSE_INVALID_ENCODING = 4005,
};

// Values outside the tables fall back: commands and events to "NONE", errors to "Unknown error",
// close reasons to the text of 4000.
const std::string& toString(Command command);
const std::string& toString(Event event);
const std::string& toString(Error error);
const std::string& toString(CloseReason reason);

// Exact, case-sensitive; an unknown command reads as DISPATCH, an unknown event as ERROR.
Command toCommand(const std::string& text);
Event toEvent(const std::string& text);
// The code itself when Discord's table has it, otherwise UNKNOWN_ERROR.
Error toError(int code);

// The body of a SUBSCRIBE or UNSUBSCRIBE frame; "cmd" and "nonce" are added when it is sent.
// Null when the event needs an id that `extraInfo` does not give.
nlohmann::json subscriptionPayload(Event event, const std::string& extraInfo);

// "cmd" and "evt" of an incoming frame: a frame without a string "cmd" counts as command -1,
// one without a string "evt" as NONE.
Command _command(const nlohmann::json& frame);
Event _event(const nlohmann::json& frame);

} // namespace RPC
