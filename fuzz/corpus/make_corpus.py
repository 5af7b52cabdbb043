#!/usr/bin/env python3
"""Writes the starting corpus of each fuzz target beside this script, one folder per target: real
frames as the host and Discord send them (shaped after the unit-test fixtures and the fakes'
worlds), real pictures from the plug-in folder, and the regression inputs of ../regressions are
given to the fuzzer as a second corpus folder. Run from anywhere; files are rewritten in place.
"""
import base64
import json
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
FIXTURES = os.path.join(ROOT, "tests", "unit", "discord", "fixtures")


def fixture(name):
    with open(os.path.join(FIXTURES, name)) as f:
        return json.load(f)


def compact(value):
    return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def lines(*frames):
    return "\n".join(compact(f) if not isinstance(f, str) else f for f in frames)


def event(evt, data):
    return {"cmd": "DISPATCH", "data": data, "evt": evt, "nonce": None}


def answer(cmd, data, nonce="7"):
    return {"cmd": cmd, "data": data, "evt": None, "nonce": nonce}


ACTIONS = {
    "mute": ("com.tavrin.discord.mute", {"muteType": "toggle"}),
    "deafen": ("com.tavrin.discord.deafen", {}),
    "volume_dial": ("com.tavrin.discord.volumecontrol", {"mode": "input", "volAdjustValue": 5}),
    "volume_button": ("com.tavrin.discord.volumecontrolbutton", {"mode": "adjust", "device": "output", "volAdjustValue": -10}),
    "voice_channel": ("com.tavrin.discord.channel.voice", {"server": "500", "channel": "900", "mode": 1}),
    "user_volume": ("com.tavrin.discord.uservolumecontrolbutton", {"user_mode": "specific", "volSetValue": 80,
                                                      "user": compact({"avatar": "a_77aa", "discriminator": "0", "id": "77"})}),
    "soundboard": ("com.tavrin.discord.soundboard", {"sound_id": "1", "guild_id": "DEFAULT", "sound_name": "quack", "emoji_path": ""}),
    "server_stats": ("com.tavrin.discord.serverstats", {"server": "500", "state": 1}),
    "text_channel": ("com.tavrin.discord.channel.text", {"server": "500", "channel": "899"}),
    "set_audio_device": ("com.tavrin.discord.setaudiodevice", {"device": "usb-mic", "mode": "input"}),
    "user_volume_dial": ("com.tavrin.discord.uservolumecontroldial", {"user_mode": "any", "volAdjustValue": 10}),
    "notifications": ("com.tavrin.discord.notifications", {}),
    "push_to_mute": ("com.tavrin.discord.pushto.mute", {}),
    "push_to_talk": ("com.tavrin.discord.pushto.talk", {}),
    "ptt_toggle": ("com.tavrin.discord.pushtotalktoggle", {"userDesiredState": 1}),
}


def host_messages():
    coordinates = {"column": 1, "row": 0}
    for name, (uuid, settings) in ACTIONS.items():
        key = {"action": uuid, "context": "key-" + name, "device": "DEV1"}
        appear = dict(key, event="willAppear", payload={"settings": settings, "coordinates": coordinates,
                                                         "isInMultiAction": False})
        frames = [appear,
                  dict(key, event="keyDown", payload={"settings": settings, "coordinates": coordinates}),
                  dict(key, event="keyUp", payload={"settings": settings, "coordinates": coordinates}),
                  dict(key, event="dialRotate", payload={"settings": settings, "ticks": -2}),
                  dict(key, event="sendToPlugin", payload={"refresh": True}),
                  dict(key, event="titleParametersDidChange",
                       payload={"settings": settings, "titleParameters": {"fontFamily": "Verdana", "fontSize": 12}}),
                  dict(key, event="willDisappear", payload={"settings": settings})]
        write("host_message", name, lines(*frames))
    write("host_message", "global_settings", lines(
        {"event": "didReceiveGlobalSettings", "payload": {"settings": {"tokens": ["r1", "r2"]}}},
        {"event": "didReceiveGlobalSettings", "payload": {"settings": {"tokens": "r1"}}},
        {"event": "deviceDidConnect", "device": "DEV1", "deviceInfo": {"type": 7, "size": {"columns": 5, "rows": 3}}},
        {"event": "propertyInspectorDidAppear", "action": ACTIONS["mute"][0], "context": "key-mute", "device": "DEV1"},
        {"event": "sendToPlugin", "payload": {"grantAccess": "yes"}},
        {"event": "keyDown"}))
    write("host_message", "hold_and_vanish", lines(
        {"event": "willAppear", "action": ACTIONS["volume_button"][0], "context": "k", "payload": {"settings": {}}},
        {"event": "keyDown", "action": ACTIONS["volume_button"][0], "context": "k", "payload": {}},
        {"event": "willDisappear", "action": ACTIONS["volume_button"][0], "context": "k", "payload": {}},
        {"event": "keyDown", "context": "nobody"}))


def action_settings():
    for name, (_, settings) in ACTIONS.items():
        write("action_settings", name, compact(settings))
    write("action_settings", "title_font", compact({"fontFamily": "", "titleParameters": {"fontFamily": "Arial"}}))
    # Settings that are no object: the key is dropped as the host link drops a bad message.
    write("action_settings", "not_an_object", "1")
    write("action_settings", "odd_types", compact({"server": 500, "channel": None, "volAdjustValue": "5",
                                                   "userDesiredState": 0.0, "user": "{not json"}))


def rpc_frames():
    channel = fixture("selected_voice_channel.json")
    bob = fixture("voice_state_bob.json")
    write("rpc_frame", "voice_events", lines(
        event("VOICE_STATE_CREATE", bob),
        event("SPEAKING_START", {"channel_id": "900", "user_id": "77"}),
        event("SPEAKING_STOP", {"channel_id": "900", "user_id": "77"}),
        event("VOICE_STATE_DELETE", bob)))
    write("rpc_frame", "answers", lines(
        answer("GET_SELECTED_VOICE_CHANNEL", channel),
        answer("GET_VOICE_SETTINGS", fixture("voice_settings.json")),
        answer("GET_GUILDS", fixture("guilds.json")),
        answer("SUBSCRIBE", {"evt": "VOICE_SETTINGS_UPDATE"})))
    write("rpc_frame", "errors", lines(
        {"cmd": "SELECT_VOICE_CHANNEL", "data": {"code": 5003, "message": "Force required"}, "evt": "ERROR", "nonce": "3"},
        {"cmd": "PLAY_SOUNDBOARD_SOUND", "data": {"code": 1000, "message": "no"}, "evt": "ERROR", "nonce": "4"},
        {"cmd": "AUTHORIZE", "data": {"code": "abc"}, "nonce": "not ours"}))
    write("rpc_frame", "message_and_notification", lines(
        event("MESSAGE_CREATE", fixture("message_create.json")),
        event("NOTIFICATION_CREATE", fixture("notification_create.json"))))
    # A name with a lone surrogate escape: the frame is repaired, not dropped.
    write("rpc_frame", "lone_surrogate",
          '{"cmd":"DISPATCH","data":{"channel_id":"900","user_id":"77","nick":"a\\ud83dz"},"evt":"SPEAKING_START","nonce":null}')


def voice_state_frames():
    channel = fixture("selected_voice_channel.json")
    bob = fixture("voice_state_bob.json")
    settings = fixture("voice_settings.json")
    muted = json.loads(json.dumps(bob))
    muted["voice_state"]["self_mute"] = True
    write("voice_state", "channel_session", lines(
        answer("GET_SELECTED_VOICE_CHANNEL", channel),
        event("VOICE_STATE_CREATE", bob),
        event("VOICE_STATE_UPDATE", muted),
        event("SPEAKING_START", {"channel_id": "900", "user_id": "77"}),
        event("SPEAKING_STOP", {"channel_id": "900", "user_id": "77"}),
        event("VOICE_STATE_DELETE", bob),
        event("VOICE_CHANNEL_SELECT", {"channel_id": None, "guild_id": None})))
    write("voice_state", "settings", lines(
        answer("GET_VOICE_SETTINGS", settings),
        event("VOICE_SETTINGS_UPDATE", dict(settings, mute=True, deaf=True)),
        event("VOICE_CONNECTION_STATUS", {"state": "VOICE_CONNECTED", "hostname": "x", "pings": [], "average_ping": 20})))
    write("voice_state", "message", lines(event("MESSAGE_CREATE", fixture("message_create.json"))))


def svgs():
    images = os.path.join(ROOT, "plugin", "images")
    count = 0
    for folder, _, files in sorted(os.walk(images)):
        for name in sorted(files):
            if name.endswith(".svg") and count < 12:
                with open(os.path.join(folder, name), "rb") as f:
                    write("svg", name, f.read())
                count += 1
    write("svg", "nested_roots", '<?xml version="1.0"?><svg a="1"><svg><g/></svg></svg >')


def picture_files():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    def png(width, height, colour_type, depth, row):
        header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
        idat = zlib.compress(b"".join(b"\x00" + row for _ in range(height)))
        return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")

    write("picture", "rgba_8x8.png", png(8, 8, 6, 8, b"\x10\x20\x30\xff" * 8))
    write("picture", "grey_4x4.png", png(4, 4, 0, 8, b"\x80" * 4))
    write("picture", "palette_less_rgb_3x2.png", png(3, 2, 2, 8, b"\xff\x00\x00" * 3))
    write("picture", "grey16_2x2.png", png(2, 2, 0, 16, b"\x12\x34" * 2))
    # Lossless WebPs of one colour, written the way the regression script writes its bomb.
    sys.path.insert(0, os.path.join(HERE, "..", "regressions"))
    from make_regressions import lossless_webp
    write("picture", "lossless_16x16.webp", lossless_webp(16, 16))
    write("picture", "lossless_128x96.webp", lossless_webp(128, 96))


def base64_texts():
    write("base64", "standard", base64.b64encode(b"\x89PNG\r\n\x1a\n and more bytes"))
    write("base64", "url", base64.urlsafe_b64encode(b"\xfb\xff\xfe plus").replace(b"=", b"."))
    write("base64", "mime", base64.encodebytes(bytes(range(120))))
    write("base64", "unpadded", b"aGVsbG8")


if __name__ == "__main__":
    host_messages()
    action_settings()
    rpc_frames()
    voice_state_frames()
    svgs()
    picture_files()
    base64_texts()
