#!/usr/bin/env python3
"""Writes the regression inputs kept beside this script: inputs that once crashed the plug-in,
exhausted its memory or stalled it. Run from anywhere; the files are written next to this script.

  host_message/deep_nesting.json   a key press whose payload nests 100,000 arrays
  rpc_frame/deep_nesting.json      an RPC event whose data nests 100,000 arrays
  picture/webp_16000x16000.webp    a lossless WebP of a few bytes that decodes to 16000 x 16000
  picture/png_20000x20000.png      a PNG of zeros, some 50 KB, that decodes to 20000 x 20000
  credential_mask/many_codes.json  2 MiB of RPC frame with a "code" member every 18 bytes
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DEPTH = 100_000


def write(relative, data):
    path = os.path.join(HERE, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def nested(depth):
    return "[" * depth + "]" * depth


class Bits:
    """Little-endian bit packing, as the lossless WebP bitstream reads it."""

    def __init__(self):
        self.value = 0
        self.count = 0

    def put(self, value, width):
        self.value |= value << self.count
        self.count += width

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


def lossless_webp(width, height):
    # Header, no transform, no colour cache, no meta codes, then five prefix codes of one symbol
    # each: every pixel costs no bits at all.
    bits = Bits()
    bits.put(width - 1, 14)
    bits.put(height - 1, 14)
    bits.put(0, 1)  # alpha hint
    bits.put(0, 3)  # version
    bits.put(0, 1)  # no transform
    bits.put(0, 1)  # no colour cache
    bits.put(0, 1)  # no meta prefix codes
    for _ in range(5):
        bits.put(1, 1)  # simple code
        bits.put(0, 1)  # one symbol
        bits.put(0, 1)  # of one bit
        bits.put(0, 1)  # symbol 0
    payload = b"\x2f" + bits.bytes() + b"\x00" * 8
    if len(payload) % 2:
        payload += b"\x00"
    chunk = b"VP8L" + struct.pack("<I", len(payload)) + payload
    return b"RIFF" + struct.pack("<I", 4 + len(chunk)) + b"WEBP" + chunk


def png_of_zeros(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    row = b"\x00" * (1 + (width + 7) // 8)  # filter byte, then one-bit grey pixels
    compressor = zlib.compressobj(9)
    idat = b"".join(compressor.compress(row) for _ in range(height)) + compressor.flush()
    header = struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def frame_with_codes(size):
    frame = '{"cmd":"DISPATCH","data":{"items":['
    item = '{"code":"abcdef"},'
    frame += item * ((size - len(frame)) // len(item))
    return frame + '{"code":"abcdef"}]},"evt":"X","nonce":null}'


if __name__ == "__main__":
    write("host_message/deep_nesting.json",
          ('{"action":"com.tavrin.discord.mute","context":"deep","event":"keyDown","payload":{"settings":'
           + nested(DEPTH) + '}}').encode())
    write("rpc_frame/deep_nesting.json",
          ('{"cmd":"DISPATCH","data":' + nested(DEPTH) + ',"evt":"VOICE_SETTINGS_UPDATE","nonce":null}').encode())
    write("picture/webp_16000x16000.webp", lossless_webp(16000, 16000))
    write("picture/png_20000x20000.png", png_of_zeros(20000, 20000))
    write("credential_mask/many_codes.json", frame_with_codes(2 << 20).encode())
