#!/usr/bin/env python3
"""Writes the plug-in's pictures (plugin/images/**) from a few shared glyphs, so that every key face
keeps one style: white line glyphs 8 units wide with round ends on a 144 x 144 canvas, red for
anything muted or off, green for speaking and on, the accent blue for actions.

Run from the repository root after changing a glyph: python3 tools/gallery/make_pictures.py
"""
import os

WHITE = "#FFFFFF"
RED = "#ED4245"
GREEN = "#3BA55D"
ACCENT = "#5865F2"
DARK = "#1E1F22"
KEY = "#2B2D31"
GREY = "#80848E"
STROKE = 'fill="none" stroke-linecap="round" stroke-linejoin="round"'

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "plugin", "images")


def svg(size, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
            f'width="{size}" height="{size}" viewBox="0 0 {size} {size}">{body}</svg>\n')


def place(x, y, scale, body):
    return f'<g transform="translate({x:g} {y:g}) scale({scale:g})">{body}</g>'


# Glyphs are drawn in a 100 x 100 box centred on the origin.
def microphone(color=WHITE, width=8):
    return (f'<g {STROKE} stroke="{color}" stroke-width="{width}">'
            f'<rect x="-15" y="-44" width="30" height="56" rx="15"/>'
            f'<path d="M-30 -6v4a30 30 0 0 0 60 0v-4M0 28v14M-16 42h32"/></g>')


def headphones(color=WHITE, width=8):
    return (f'<g {STROKE} stroke="{color}" stroke-width="{width}">'
            f'<path d="M-40 24v-18a40 40 0 0 1 80 0v18"/>'
            f'<rect x="-44" y="8" width="18" height="34" rx="7" fill="{color}"/>'
            f'<rect x="26" y="8" width="18" height="34" rx="7" fill="{color}"/></g>')


def headset(color=WHITE, width=8):
    return (headphones(color, width) +
            f'<path {STROKE} stroke="{color}" stroke-width="{width * 0.75:g}" d="M35 42q0 10-18 10h-6"/>'
            f'<circle cx="6" cy="52" r="6" fill="{color}"/>')


def slash(color=RED, behind=KEY):
    return (f'<path {STROKE} stroke="{behind}" stroke-width="20" d="M-42 -42L42 42"/>'
            f'<path {STROKE} stroke="{color}" stroke-width="9" d="M-42 -42L42 42"/>')


def speaker(color=WHITE, width=8):
    return (f'<path stroke-linecap="round" stroke-linejoin="round" stroke="{color}" stroke-width="{width}" '
            f'fill="{color}" d="M-40 -14h16l24 -22v72l-24 -22h-16z"/>')


def waves(count, color=WHITE, width=8):
    arcs = ["M12 -14a20 20 0 0 1 0 28", "M24 -28a38 38 0 0 1 0 56", "M36 -42a56 56 0 0 1 0 84"]
    return "".join(f'<path {STROKE} stroke="{color}" stroke-width="{width}" d="{a}"/>' for a in arcs[:count])


def person(color=WHITE):
    return (f'<circle cx="0" cy="-18" r="20" fill="{color}"/>'
            f'<path fill="{color}" d="M-38 42a38 34 0 0 1 76 0z"/>')


def bell(color=WHITE, width=8):
    return (f'<g {STROKE} stroke="{color}" stroke-width="{width}">'
            f'<path d="M-32 22v-22a32 32 0 0 1 64 0v22l8 10h-80z" fill="{color}"/>'
            f'<path d="M-10 42a10 10 0 0 0 20 0"/><path d="M0 -32v-8"/></g>')


def text_channel(color=WHITE, width=8):
    """A speech bubble holding a hash sign."""
    return (f'<g {STROKE} stroke="{color}" stroke-width="{width}">'
            f'<path d="M-30 -38h60a14 14 0 0 1 14 14v34a14 14 0 0 1 -14 14h-32l-20 16v-16h-8'
            f'a14 14 0 0 1 -14 -14v-34a14 14 0 0 1 14 -14z"/>'
            f'<path stroke-width="{width * 0.8:g}" d="M-8 -26l-6 38M12 -26l-6 38M-22 -14h40M-26 2h40"/></g>')


def voice_channel(color=WHITE):
    return place(-18, 0, 0.7, speaker(color)) + place(20, -4, 0.7, person(color))


def note(color=WHITE):
    return (f'<g fill="{color}"><ellipse cx="-14" cy="30" rx="16" ry="12"/>'
            f'<path d="M-2 30v-66l34 10v16l-26 -8v48z"/></g>')


def plus_minus(sign, color=ACCENT):
    cross = "M-14 0h28" + ("M0 -14v28" if sign == "+" else "")
    return (f'<circle r="26" fill="{color}" stroke="{KEY}" stroke-width="5"/>'
            f'<path {STROKE} stroke="{WHITE}" stroke-width="8" d="{cross}"/>')


def check(color=GREEN):
    return (f'<circle r="26" fill="{color}" stroke="{KEY}" stroke-width="5"/>'
            f'<path {STROKE} stroke="{WHITE}" stroke-width="8" d="M-12 0l8 9l16 -17"/>')


def level_meter(level, color=WHITE):
    """Six bars under the glyph, the first `level` lit."""
    bars = []
    for i in range(6):
        x = 22 + i * 17
        lit = i < level
        fill = color if lit else "none"
        stroke = color if lit else GREY
        bars.append(f'<rect x="{x}" y="116" width="11" height="16" rx="3" fill="{fill}" stroke="{stroke}" '
                    f'stroke-width="2"/>')
    return "".join(bars)


def background(color=KEY):
    return f'<rect width="144" height="144" rx="0" fill="{color}"/>'


def corner(body, x=112, y=112):
    return f'<g transform="translate({x} {y})">{body}</g>'


def write(path, size, body):
    full = os.path.join(ROOT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(svg(size, body))


def device_set(name, glyph):
    """Plain, handle, louder, softer, muted, unmuted and six levels for one device."""
    big = place(72, 66, 0.9, glyph())
    write(f"simple/{name}.svg", 144, place(72, 72, 1.0, glyph()))
    # The handle sits on the fader's disc: a white disc filling the canvas with the glyph in the key colour.
    write(f"simple/{name}Handle.svg", 144,
          f'<circle cx="72" cy="72" r="72" fill="{WHITE}"/>' + place(72, 74, 0.9, glyph(DARK, 10)))
    write(f"simple/{name}IncreaseVolume.svg", 144, place(66, 66, 0.9, glyph()) + corner(plus_minus("+")))
    write(f"simple/{name}DecreaseVolume.svg", 144, place(66, 66, 0.9, glyph()) + corner(plus_minus("-")))
    write(f"simple/{name}IsMuted.svg", 144, place(72, 72, 1.0, glyph(RED) + slash()))
    write(f"simple/{name}IsUnmuted.svg", 144, place(66, 66, 0.9, glyph()) + corner(check()))
    for level in range(1, 7):
        write(f"simple/{name}Vol{level}.svg", 144, place(72, 58, 0.8, glyph()) + level_meter(level))
    return big


def badge_disc(color, body, ring=KEY):
    return (f'<circle cx="24" cy="24" r="22" fill="{color}" stroke="{ring}" stroke-width="3"/>'
            + place(24, 25, 0.24, body))


def main():
    # Badges on avatars: 48 units, bottom right of the round picture.
    write("badges/mutedByUs.svg", 48, badge_disc(RED, microphone(WHITE, 10) + slash(WHITE, RED)))
    write("badges/mutedByThem.svg", 48, badge_disc(DARK, microphone(RED, 10) + slash(RED, DARK), RED))
    write("badges/deafened.svg", 48, badge_disc(RED, headphones(WHITE, 10) + slash(WHITE, RED)))
    # Count pills: 36 units at the pill's left end.
    write("badges/userCount.svg", 36, place(18, 19, 0.26, person()))
    write("badges/usersTalking.svg", 36,
          place(13, 19, 0.24, person(GREEN)) + place(20, 18, 0.24, waves(2, GREEN, 8)))
    write("badges/microphone.svg", 144, place(72, 72, 1.0, microphone()))
    write("badges/headphones.svg", 144, place(72, 72, 1.0, headphones()))

    # Overlays pasted over a round user picture (144 units).
    def action_disc(color, body):
        return corner(f'<circle r="30" fill="{color}" stroke="{KEY}" stroke-width="5"/>' + place(0, 0, 0.38, body),
                      110, 110)

    write("overlays/actionUserMute.svg", 144, action_disc(RED, microphone(WHITE, 10) + slash(WHITE, RED)))
    write("overlays/actionUserUnmute.svg", 144, action_disc(GREEN, microphone(WHITE, 10)))
    write("overlays/actionUserAudioIncrease.svg", 144,
          action_disc(ACCENT, place(-14, 0, 1, speaker()) + f'<path {STROKE} stroke="{WHITE}" stroke-width="10" '
                      f'd="M18 0h32M34 -16v32"/>'))
    write("overlays/actionUserAudioDecrease.svg", 144,
          action_disc(ACCENT, place(-14, 0, 1, speaker()) + f'<path {STROKE} stroke="{WHITE}" stroke-width="10" '
                      f'd="M18 0h32"/>'))
    write("overlays/actionUserAudioSet.svg", 144, action_disc(ACCENT, place(-12, 0, 1, speaker() + waves(2))))
    # Chat joined: the picture moves right, the arrow enters from the left; left: the reverse.
    arrow = f'<path {STROKE} stroke="{WHITE}" stroke-width="9" d="M-22 0h40M4 -16l16 16l-16 16"/>'
    write("overlays/actionUserChatJoined.svg", 144,
          f'<g transform="translate(24 72)"><circle r="24" fill="{GREEN}" stroke="{KEY}" stroke-width="4"/>'
          f'{place(0, 0, 0.75, arrow)}</g>')
    write("overlays/actionUserChatLeft.svg", 144,
          f'<g transform="translate(120 72)"><circle r="24" fill="{RED}" stroke="{KEY}" stroke-width="4"/>'
          f'{place(0, 0, 0.75, arrow)}</g>')
    write("overlays/notifications.svg", 144, background() + place(66, 76, 1.0, bell()))
    spinner = (f'<circle cx="72" cy="72" r="30" fill="none" stroke="{GREY}" stroke-width="10" opacity="0.5"/>'
               f'<path {STROKE} stroke="{WHITE}" stroke-width="10" d="M72 42a30 30 0 0 1 30 30">'
               f'<animateTransform attributeName="transform" type="rotate" from="0 72 72" to="360 72 72" '
               f'dur="1s" repeatCount="indefinite"/></path>')
    write("overlays/loading.svg", 144, f'<rect width="144" height="144" fill="#000000" fill-opacity="0.55"/>' + spinner)
    write("backgroundInactive.svg", 144, background())
    write("backgroundActive.svg", 144, background(ACCENT))

    big_mic = device_set("microphone", microphone)
    big_phones = device_set("headphones", headphones)
    write("simple/headphonesAndMicrophone.svg", 144, place(72, 70, 1.0, headset()))
    # Soundboard: a speaker on the left, a pad on the right where the emoji (57.6 units at 54.2, 43.2) sits.
    pad = f'<circle cx="83" cy="72" r="40" fill="{DARK}" stroke="{ACCENT}" stroke-width="6"/>'
    horn = place(26, 72, 0.5, speaker())
    write("simple/soundboard.svg", 144, horn + pad)
    write("simple/soundboardNote.svg", 144, horn + pad + place(83, 72, 0.55, note()))

    # Dial icons, shown by the host beside the dial's value.
    write("overlays/microphoneBig.svg", 144, big_mic)
    write("overlays/microphoneBigMuted.svg", 144, place(72, 66, 0.9, microphone(RED) + slash()))
    write("overlays/headphonesBig.svg", 144, big_phones)
    write("overlays/headphonesBigMuted.svg", 144, place(72, 66, 0.9, headphones(RED) + slash()))
    write("icons/userVolumeControl.svg", 144,
          place(58, 72, 0.9, person()) + place(108, 72, 0.5, speaker() + waves(2)))

    # What the host shows for each action: the list icon, and the key's default images.
    on_off = {
        "mute": (microphone(), microphone(RED) + slash()),
        "deafen": (headphones(), headphones(RED) + slash()),
        "pushToTalk": (microphone(GREY), microphone(GREEN)),
        "pushToMute": (microphone(), microphone(RED) + slash()),
        "pushToTalkToggle": (microphone(GREY), microphone(GREEN)),
        "voiceChannel": (voice_channel(), voice_channel(GREEN)),
    }
    for name, (off, on) in on_off.items():
        write(f"actions/{name}.svg", 144, place(72, 72, 1.0, off))
        write(f"actions/{name}Off.svg", 144, background() + place(72, 72, 0.9, off))
        write(f"actions/{name}On.svg", 144, background() + place(72, 72, 0.9, on))
    # The audio device key: state 0 while the chosen devices are in use, state 1 while they are not.
    write("actions/setAudioDevice.svg", 144, place(72, 72, 1.0, headset()))
    write("actions/setAudioDeviceActive.svg", 144, background() + place(72, 72, 0.9, headset()))
    write("actions/setAudioDeviceInactive.svg", 144, background() + place(72, 72, 0.9, headset(GREY)))
    singles = {
        "soundboard": speaker() + waves(3),
        "volumeControl": speaker() + waves(2),
        "volumeControlButton": speaker() + waves(1),
        "userVolumeControlButton": place(-10, 0, 0.9, person()) + place(34, 10, 0.5, speaker()),
        "userVolumeControlDial": place(-10, 0, 0.9, person()) + place(34, 10, 0.5, waves(3)),
        "textChannel": text_channel(),
        "notifications": bell(),
        "serverStats": (f'<g fill="{WHITE}"><rect x="-40" y="6" width="18" height="34" rx="4"/>'
                        f'<rect x="-9" y="-18" width="18" height="58" rx="4"/>'
                        f'<rect x="22" y="-40" width="18" height="80" rx="4"/></g>'),
    }
    for name, glyph in singles.items():
        write(f"actions/{name}.svg", 144, place(72, 72, 1.0, glyph))
        write(f"actions/{name}Key.svg", 144, background() + place(72, 72, 0.9, glyph))
    write("pluginIcon.svg", 144, f'<rect width="144" height="144" rx="28" fill="{ACCENT}"/>' +
          place(72, 72, 0.95, headset()))
    write("categoryIcon.svg", 144, place(72, 72, 1.0, headset()))


if __name__ == "__main__":
    main()
