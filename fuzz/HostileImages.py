#!/usr/bin/env python3
"""Writes flash images of hostile shapes for Ffs insert (seeds of the ffs_insert target, and the
regression cases of the tools' input table): a volume with one volume-image file whose sections
nest deep.

  HostileImages.py lzma LEVELS BYTES OUT   LZMA sections nested LEVELS deep, each unpacking to BYTES
  HostileImages.py guid LEVELS OUT         GUID-defined sections nested LEVELS deep
  A first argument --seed writes the ffs_insert fuzz target's flags byte first.
"""
import lzma
import struct
import sys
import uuid

FFS2 = uuid.UUID("8C8CE578-8A3D-4F1C-9935-896185C32DD3").bytes_le
LZMA = uuid.UUID("EE4E5898-3914-4259-9D6E-DC7BD79403CF").bytes_le
OTHER = uuid.UUID("3D532050-5CDA-4FD0-879E-0F7F630D5AFB").bytes_le  # no processing required
FILE = uuid.UUID("9E21FD93-9C72-4C15-8C4B-E77F1DB2D792").bytes_le


def section(kind, body):
    size = 4 + len(body)
    if size < 0xFFFFFF:
        return struct.pack("<I", size | kind << 24)[:3] + bytes([kind]) + body
    return b"\xff\xff\xff" + bytes([kind]) + struct.pack("<I", size + 4) + body


def guided(guid, attributes, data):
    return section(0x02, guid + struct.pack("<HH", 0x18, attributes) + data)


def compressed(plain):
    stream = lzma.compress(plain, format=lzma.FORMAT_RAW,
                           filters=[{"id": lzma.FILTER_LZMA1, "preset": 0, "dict_size": 1 << 20, "lc": 3, "lp": 0, "pb": 2}])
    return guided(LZMA, 1, bytes([0x5D]) + struct.pack("<IQ", 1 << 20, len(plain)) + stream)


def ffs_file(data):
    size = 24 + len(data)
    header = bytearray(FILE + b"\x00\xaa" + bytes([0x0B, 0]) + struct.pack("<I", size)[:3] + b"\xf8")
    header[0x10] = (-(sum(header) - 0xAA - 0xF8)) & 0xFF
    return bytes(header) + data


def volume(files, size):
    header = bytearray(b"\x00" * 16 + FFS2 + struct.pack("<Q", size) + b"_FVH" +
                       struct.pack("<IHHHBB", 0x0004FEFF, 0x48, 0, 0, 0, 2) + struct.pack("<IIII", size // 0x1000, 0x1000, 0, 0))
    checksum = (-sum(struct.unpack("<36H", header))) & 0xFFFF
    header[0x32:0x34] = struct.pack("<H", checksum)
    body = bytes(header)
    for f in files:
        body += f + b"\xff" * (-len(f) % 8)
    assert len(body) <= size
    return body + b"\xff" * (size - len(body))


def main(args):
    seed = args[:1] == ["--seed"]
    if seed:
        args = args[1:]
    if args[0] == "lzma":
        levels, unpacked, out = int(args[1]), int(args[2], 0), args[3]
        inner = b""
        for _ in range(levels):
            inner += bytes(-len(inner) % 4)
            pad = unpacked - len(inner)
            plain = inner + (section(0x19, bytes(pad - 4)) if pad - 4 < 0xFFFFFF - 4 else section(0x19, bytes(pad - 8)))
            assert len(plain) == unpacked, (len(plain), unpacked)
            inner = compressed(plain)
        data = inner
    else:
        levels, out = int(args[1]), args[2]
        data = section(0x19, b"\x00" * 4)
        for _ in range(levels):
            data = guided(OTHER, 0, data)
    image = volume([ffs_file(data)], (len(data) + 0x48 + 24 + 0x1FFF) // 0x1000 * 0x1000)
    with open(out, "wb") as f:
        f.write((b"\x01" if seed else b"") + image)


main(sys.argv[1:])
