#!/usr/bin/python3
"""Writes the hostile inputs of this folder. Each once broke a reader (or would have); the
tests read the files kept here, this script only says how they were made. Run with
Debian's python3 (it needs python3-pil): /usr/bin/python3 make_inputs.py"""

import base64
import io
import os
import plistlib
import random
import struct
import zlib

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
UID = plistlib.UID


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


# --- keyed archives ---------------------------------------------------------------------

def keyed_archive(objects):
    return plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000,
                           "$top": {"root": UID(1)}, "$objects": objects},
                          fmt=plistlib.FMT_BINARY, sort_keys=False)


def small_png():
    out = io.BytesIO()
    Image.new("RGB", (42, 42), (200, 60, 30)).save(out, "PNG")
    return out.getvalue()


def record(fields=None, classname="KVPicLibRec", extra=None, key_override=None):
    """A KVPicLibRec archive; `fields` replace or add values (strings and bytes become
    objects of their own), `extra` objects are appended to $objects."""
    objects = ["$null"]

    def add(value):
        objects.append(value)
        return UID(len(objects) - 1)

    rec = {}
    objects.append(rec)
    values = {"dr": False, "fr": False, "tu": 0, "ln": 3, "mc": b"\xff\x80\x60\x40",
              "jd": small_png(), "sp": None, "sd": bytes(range(144)), "pn": "/pictures/a.jpg",
              "ps": "{640, 480}", "pr": "{{80, 0}, {480, 480}}"}
    values.update(fields or {})
    for key, value in values.items():
        if value is None:
            rec[key] = UID(0)
        elif isinstance(value, (str, bytes)):
            rec[key] = add(value)
        else:
            rec[key] = value
    if key_override:
        rec[key_override[1]] = rec.pop(key_override[0])
    rec["$class"] = add({"$classname": classname, "$classes": [classname, "NSObject"]})
    objects.extend(extra or [])
    return keyed_archive(objects)


def tile(fields=None):
    objects = ["$null"]
    rec = {}
    objects.append(rec)

    def add(value):
        objects.append(value)
        return UID(len(objects) - 1)

    values = {"bounds": "{{10, 20}, {100, 50}}", "midPoint": "{60, 45}",
              "meanRGBColor": b"\xff\x10\x20\x30", "backgroundMeanRGBColor": b"\xff\x40\x50\x60",
              "angle": 12.5, "isRound": False, "isNotEmpty": True,
              "originalBounds": "{{10, 20}, {100, 50}}", "originalAngle": 0.0,
              "imageSourceRect": "{{0, 0}, {100, 50}}", "imageSourceSize": "{100, 50}",
              "imageName": "/pictures/b.jpg", "imageThumbName": "", "imageLibRecNo": 7,
              "koravelScore": 1234.5}
    values.update(fields or {})
    for key, value in values.items():
        rec[key] = add(value) if isinstance(value, (str, bytes)) else value
    rec["$class"] = add({"$classname": "TSLayer", "$classes": ["TSLayer", "NSObject"]})
    return keyed_archive(objects)


def wide_integer(archive, placeholder, value):
    """plistlib writes 2^63..2^64-1 in 16 bytes; the placeholder is swapped for a value
    that needs more than 64 bits."""
    old = b"\x14" + placeholder.to_bytes(16, "big")
    assert archive.count(old) == 1
    return archive.replace(old, b"\x14" + value.to_bytes(16, "big"))


# --- pictures ---------------------------------------------------------------------------

def jpeg(image, **options):
    out = io.BytesIO()
    image.save(out, "JPEG", **options)
    return out.getvalue()


def noise(mode, size, seed):
    rnd = random.Random(seed)
    bands = len(mode)
    return Image.frombytes(mode, size, bytes(rnd.randrange(256)
                                             for _ in range(size[0] * size[1] * bands)))


def with_frame_size(data, width, height):
    for marker in (b"\xff\xc0", b"\xff\xc2"):
        i = data.find(marker)
        if i >= 0:
            return data[:i + 5] + struct.pack(">HH", height, width) + data[i + 9:]
    raise ValueError("no frame header")


def segment(marker, body):
    return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body


def progressive_grey(width, height, scans):
    """A progressive grey JPEG whose every scan holds one byte of entropy data: code '0'
    (a zero difference, an end of band, a zero refinement bit) padded with ones."""
    out = b"\xff\xd8"
    out += segment(0xDB, b"\x00" + bytes([1] * 64))
    out += segment(0xC2, struct.pack(">BHHB", 8, height, width, 1) + b"\x01\x11\x00")
    one_code = bytes([1] + [0] * 15) + b"\x00"  # one code of length 1, for symbol 0
    out += segment(0xC4, b"\x00" + one_code)  # DC table 0
    out += segment(0xC4, b"\x10" + one_code)  # AC table 0
    for ss, se, ah, al in scans:
        out += segment(0xDA, bytes([1, 1, 0x00, ss, se, (ah << 4) | al])) + b"\x7f"
    return out + b"\xff\xd9"


def progressive_cmyk_padded(width, height, padding):
    """A progressive four-component JPEG, one DC scan of one byte, made long enough by a
    comment segment not to look truncated for its size."""
    out = b"\xff\xd8" + segment(0xFE, bytes(padding))
    out += segment(0xDB, b"\x00" + bytes([1] * 64))
    components = b"".join(bytes([c, 0x11, 0]) for c in range(1, 5))
    out += segment(0xC2, struct.pack(">BHHB", 8, height, width, 4) + components)
    one_code = bytes([1] + [0] * 15) + b"\x00"
    out += segment(0xC4, b"\x00" + one_code)
    scan = bytes([4]) + b"".join(bytes([c, 0x00]) for c in range(1, 5)) + bytes([0, 0, 0])
    return out + segment(0xDA, scan) + b"\x7f\xff\xd9"


def valid_scan_script():
    """Every scan successive approximation allows for one component: the DC band from
    bit 13 down, and each AC coefficient on its own from bit 13 down (896 scans)."""
    scans = [(0, 0, 0, 13)] + [(0, 0, a, a - 1) for a in range(13, 0, -1)]
    for k in range(1, 64):
        scans += [(k, k, 0, 13)] + [(k, k, a, a - 1) for a in range(13, 0, -1)]
    return scans


def shared_strip_tiff(width, height, rows_per_strip=16):
    """A grey TIFF whose strips all point at one deflated strip of zeros: a few KB on disk
    for any size."""
    strip = zlib.compress(bytes(width * rows_per_strip), 9)
    strips = (height + rows_per_strip - 1) // rows_per_strip
    entries = []
    header_size = 8
    ifd_entries = 9
    ifd_size = 2 + ifd_entries * 12 + 4
    offsets_at = header_size + ifd_size
    counts_at = offsets_at + 4 * strips
    strip_at = counts_at + 4 * strips

    def entry(tag, kind, count, value):
        return struct.pack("<HHII", tag, kind, count, value)

    entries = [entry(256, 4, 1, width), entry(257, 4, 1, height), entry(258, 3, 1, 8),
               entry(259, 3, 1, 8), entry(262, 3, 1, 1), entry(273, 4, strips, offsets_at),
               entry(277, 3, 1, 1), entry(278, 4, 1, rows_per_strip),
               entry(279, 4, strips, counts_at)]
    out = b"II*\x00" + struct.pack("<I", header_size)
    out += struct.pack("<H", ifd_entries) + b"".join(entries) + struct.pack("<I", 0)
    out += struct.pack("<I", strip_at) * strips + struct.pack("<I", len(strip)) * strips
    return out + strip


def icns_with_huge_element():
    png = small_png()
    toc = b"TOC " + struct.pack(">I", 16) + b"ic07" + struct.pack(">I", 0xFFFFFF00)
    element = b"ic07" + struct.pack(">I", 8 + len(png)) + png
    body = toc + element
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def huge_gif(width, height, transparent=False):
    out = b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80, 0, 0)
    out += b"\x00\x00\x00\xff\xff\xff"  # two colours
    if transparent:  # colour 0 transparent: decoded with straight alpha
        out += b"\x21\xf9\x04\x01\x00\x00\x00\x00"
    out += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
    return out + b"\x02\x01\x2c\x00\x3b"  # LZW: clear, end; no pixels


def j2k_claiming(width, height, mode):
    out = io.BytesIO()
    Image.new(mode, (16, 16), 90).save(out, "JPEG2000", no_jp2=True)
    data = bytearray(out.getvalue())
    siz = data.find(b"\xff\x51")
    struct.pack_into(">IIIIII", data, siz + 6, width, height, 0, 0, width, height)
    return bytes(data)


def library(records, aspect=(1, 1), grid=(6, 6)):
    out = struct.pack("<6i", 1, len(records), aspect[0], aspect[1], grid[0], grid[1])
    for r in records:
        out += struct.pack("<i", len(r)) + r
    return out


def main():
    huge_tiff = shared_strip_tiff(16384, 16384)
    write("tiff-16384-shared-strips.tif", huge_tiff)

    # Archives.
    write("record-shared-data.bplist",
          record({"sp": None}, extra=[bytes(16384)] * 8000))
    write("record-nul-path.bplist", record({"pn": "a.jpg\0/elsewhere"}))
    write("record-nul-size.bplist", record({"ps": "{64, 48}\0junk"}))
    write("record-nul-class.bplist", record(classname="KVPicLibRec\0x"))
    write("record-nul-key.bplist", record(key_override=("pn", "pn\0x")))
    write("record-wide-integer.bplist",
          wide_integer(record({"tu": 2**63 + 12345}), 2**63 + 12345, 2**64 + 5))
    write("record-nil-size.bplist", record({"ps": None, "pr": None}))
    write("record-icns-thumbnail.bplist", record({"jd": icns_with_huge_element()}))
    write("record-huge-held-thumbnail.bplist", record({"idtp": huge_tiff}))
    write("record-thin-geometry.bplist",
          record({"ps": "{268435456, 1}", "pr": "{{0, 0}, {1, 1}}", "pn": "thin-1x5000.jpg"}))
    write("record-far-geometry.bplist",
          record({"pr": "{{1e300, 1e300}, {1e300, 1e300}}", "pn": "thin-1x5000.jpg"}))
    write("tile-wide-record-number.bplist",
          wide_integer(tile({"imageLibRecNo": 2**63 + 54321}), 2**63 + 54321, 2**64 + 7))
    write("tile-huge-angle.bplist", tile({"angle": 1e300}))
    write("tile-huge-picture.bplist", tile({"layerImage": huge_tiff}))
    write("library-wrong-grid-signature.tslib",
          library([record({"pn": "/pictures/%d.jpg" % i, "sd": bytes(120) if i == 1 else
                           bytes(range(144))}) for i in range(3)]))
    write("library-huge-held-thumbnails.tslib",
          library([record({"idtp": huge_tiff, "jd": None})] * 3))

    # Pictures.
    write("icns-huge-element.icns", icns_with_huge_element())
    write("gif-16000-no-pixels.gif", huge_gif(16000, 16000))
    write("gif-16000-transparent.gif", huge_gif(16000, 16000, transparent=True))
    write("jpeg-progressive-16384-1000-scans.jpg",
          progressive_grey(16384, 16384, [(0, 0, 0, 0)] + [(1, 63, 1, 0)] * 999))
    write("jpeg-progressive-896-scans.jpg", progressive_grey(8, 8, valid_scan_script()))
    write("jpeg-progressive-cmyk-11600-padded.jpg",
          progressive_cmyk_padded(11600, 11600, 11600 * 11600 // 8192 + 64))
    whole = jpeg(noise("RGB", (240, 180), 1), quality=95)
    write("jpeg-cut-then-eoi.jpg", whole[: len(whole) * 2 // 5] + b"\xff\xd9")
    small = jpeg(noise("L", (36, 36), 2), quality=75)
    write("jpeg-16384-claimed-small-file.jpg", with_frame_size(small, 16384, 16384))
    cmyk = jpeg(noise("CMYK", (120, 90), 3), quality=90)
    write("jpeg-cmyk-cut-then-eoi.jpg", cmyk[: len(cmyk) // 2] + b"\xff\xd9")
    cmyk_small = jpeg(noise("CMYK", (24, 24), 4), quality=60)
    write("jpeg-cmyk-16000x12000-claimed.jpg", with_frame_size(cmyk_small, 16000, 12000))
    write("jpeg2000-16384-claimed.j2k", j2k_claiming(16384, 16384, "RGB"))
    write("jpeg2000-64x2097214-claimed.j2k", j2k_claiming(64, 2097214, "L"))
    thin = Image.linear_gradient("L").resize((1, 5000))
    write("thin-1x5000.jpg", jpeg(thin, quality=90))

    # Found by fuzz_property_list and kept as found: a binary list whose one key is a
    # UTF-16 string holding a NUL.
    write("plist-utf16-key-with-nul.bplist", base64.b64decode(
        "YnBsaXN0MDDRAQRhAAAASAUGEAEzQAQAAAAAAABBeAkICw0SFBQdHwAAAAAAAAEBAAAAAAAAAAcAAAAAAAAA"
        "AAAAAAAAAAAg"))


if __name__ == "__main__":
    main()
