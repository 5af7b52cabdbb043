#!/usr/bin/env python3
"""Checks that the subsystems under src/ include only the layers below them.

Each layer may include only what its row of the table allows; nothing includes upward, and no
two subsystems include each other. Prints every include that breaks the table and exits 1.
"""
import pathlib
import re
import sys

# Which subsystems each subsystem's sources may include (its own included). The top-level files
# (the entry point and the table of built-in actions) may include everything.
ALLOWED = {
    "actions": {"plugin", "discord", "images", "support"},
    "plugin": {"host", "discord", "support", "platform"},
    "discord": {"rpc", "auth", "images", "support"},
    "rpc": {"auth", "support", "platform"},
    "images": {"auth", "support", "platform"},
    "host": {"support", "platform"},
    "auth": {"support", "platform"},
    "support": {"platform"},
    "platform": {"support"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/[^"]+"', re.MULTILINE)


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "src")
    broken = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".h", ".cpp", ".mm"}:
            continue
        parts = path.relative_to(src).parts
        if len(parts) < 2:
            continue  # top level: everything allowed
        layer = parts[0]
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if included == layer or included not in ALLOWED:
                continue
            if included not in ALLOWED.get(layer, set()):
                broken.append(f"{path.relative_to(src)}: {layer}/ includes {included}/")
    for line in broken:
        print(line)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
