#!/usr/bin/python3
"""Draws the canvas's four cursors and its background pattern tile into resources/.

The cursors are 16 x 16 pictures centred on the pixel (7, 7), their hot spot: black shapes
with a white rim, so that they show on light and dark pictures alike. Run with Debian's
python3 (it has Pillow) from the repository root; the pictures it writes are committed.
"""

import math
import os
import sys

from PIL import Image, ImageDraw, ImageFilter

SCALE = 4  # drawn four times larger, then reduced, for smooth edges
SIZE = 16
CENTRE = 7.5 * SCALE  # the middle of pixel (7, 7)


def rotated(points, degrees):
    a = math.radians(degrees)
    c, s = math.cos(a), math.sin(a)
    return [(CENTRE + x * c - y * s, CENTRE + x * s + y * c) for x, y in points]


def double_arrow(length=26, head=11, half_head=10, half_shaft=3.5):
    """A double-headed arrow along x, centred on the origin."""
    l, h, w, t = length, head, half_head, half_shaft
    return [(-l, 0), (-l + h, -w), (-l + h, -t), (l - h, -t), (l - h, -w), (l, 0), (l - h, w),
            (l - h, t), (-l + h, t), (-l + h, w)]


def finish(shape, path):
    """Black shape, white rim one pixel wide, reduced to the cursor size."""
    rim = shape.filter(ImageFilter.MaxFilter(2 * SCALE + 1))
    big = Image.new("RGBA", shape.size, (0, 0, 0, 0))
    big.paste((255, 255, 255, 255), mask=rim)
    big.paste((0, 0, 0, 255), mask=shape)
    big.resize((SIZE, SIZE), Image.LANCZOS).save(path)


def canvas():
    return Image.new("L", (SIZE * SCALE, SIZE * SCALE), 0)


def arrow_cursor(angles, path):
    shape = canvas()
    draw = ImageDraw.Draw(shape)
    for angle in angles:
        draw.polygon(rotated(double_arrow(), angle), fill=255)
    finish(shape, path)


def rotation_cursor(path):
    shape = canvas()
    draw = ImageDraw.Draw(shape)
    radius, width = 18, 7
    box = [CENTRE - radius, CENTRE - radius, CENTRE + radius, CENTRE + radius]
    # Three quarters of a ring, clockwise from three o'clock to twelve, where an
    # arrowhead carries on the turn.
    draw.arc(box, start=0, end=270, fill=255, width=width)
    mid = radius - width / 2
    ex, ey = CENTRE, CENTRE - mid
    tip = (ex + 13, ey)
    draw.polygon([tip, (ex, ey - 11), (ex, ey + 11)], fill=255)
    finish(shape, path)


def blank_image(path):
    """The pattern behind the tiles when the main image is hidden: the quiet white and
    light grey check that stands for "no picture here"."""
    tile = Image.new("RGBA", (SIZE, SIZE), (255, 255, 255, 255))
    draw = ImageDraw.Draw(tile)
    draw.rectangle([8, 0, 15, 7], fill=(230, 230, 230, 255))
    draw.rectangle([0, 8, 7, 15], fill=(230, 230, 230, 255))
    tile.save(path)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "resources"
    cursors = os.path.join(root, "cursors")
    os.makedirs(cursors, exist_ok=True)
    arrow_cursor([45], os.path.join(cursors, "nwse.png"))
    arrow_cursor([-45], os.path.join(cursors, "swne.png"))
    arrow_cursor([0, 90], os.path.join(cursors, "move.png"))
    rotation_cursor(os.path.join(cursors, "rota.png"))
    blank_image(os.path.join(root, "BlankImage.png"))


if __name__ == "__main__":
    main()
