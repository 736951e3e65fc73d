#!/usr/bin/python3
"""Prints the "Screen" text a picture made by ansi_to_png.py keeps (nothing when it has none).

Usage: png_text.py PNG   (the standard library only: no imaging package needed)
"""
import struct
import sys
import zlib


def screen_text(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{path}: not a PNG")
    at = 8
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"iTXt":
            key, rest = body.split(b"\0", 1)
            compressed, _method = rest[0], rest[1]
            _language, _translated, text = rest[2:].split(b"\0", 2)
            if key == b"Screen":
                return (zlib.decompress(text) if compressed else text).decode("utf-8")
        elif kind == b"tEXt":
            key, text = body.split(b"\0", 1)
            if key == b"Screen":
                return text.decode("latin-1")
    return ""


if __name__ == "__main__":
    sys.stdout.write(screen_text(sys.argv[1]))
