#!/usr/bin/env python3
"""Authors the engine's own interface art, deterministically:

  PelboClone/ui/*.tga                  the 27 images of the tuning GUI (32-bit
                                       uncompressed TGA, rows bottom-up)
  src/graphics/win32/res/KvReplayCursor.bmp   bitmap resource 200: the replay
                                       cursor, 16 x 24, 24-bit, magenta background
  src/graphics/win32/res/KvEngine.ico  icon resource 100, 32 x 32 and 16 x 16

Every shape is drawn by 4 x 4 supersampling of a coverage function, so edges
are smooth. Images drawn with the GUI's repeat flags (border and shadow
edges, button pieces) have power-of-two sizes.

Usage: make_ui_art.py [repository root]   (default: two folders above this file)
"""

import math
import os
import struct

import kvart

SUPERSAMPLE = 4


def samples_inside(inside, x, y):
    """How many of the pixel's SUPERSAMPLE x SUPERSAMPLE sample points inside(px, py) holds for."""
    step = 1.0 / SUPERSAMPLE
    return sum(1 for sy in range(SUPERSAMPLE) for sx in range(SUPERSAMPLE)
               if inside(x + (sx + 0.5) * step, y + (sy + 0.5) * step))


class Image:
    """ARGB pixels, top row first."""

    def __init__(self, width, height, fill=0):
        self.width = width
        self.height = height
        self.pixels = [fill] * (width * height)

    def get(self, x, y):
        return self.pixels[y * self.width + x]

    def put(self, x, y, argb):
        self.pixels[y * self.width + x] = argb

    def over(self, x, y, argb, coverage=1.0):
        """Composites argb (its alpha scaled by coverage) over the pixel."""
        a = ((argb >> 24) & 0xFF) / 255.0 * coverage
        if a <= 0.0:
            return
        dst = self.get(x, y)
        da = ((dst >> 24) & 0xFF) / 255.0
        out_a = a + da * (1.0 - a)
        channels = []
        for shift in (16, 8, 0):
            s = (argb >> shift) & 0xFF
            d = (dst >> shift) & 0xFF
            value = (s * a + d * da * (1.0 - a)) / out_a if out_a > 0 else 0
            channels.append(int(round(value)))
        self.put(x, y, (int(round(out_a * 255)) << 24) | (channels[0] << 16) | (channels[1] << 8) | channels[2])

    def paint(self, argb, inside):
        """Composites argb wherever inside(px, py) holds, px and py in pixel
        units with pixel (x, y) covering [x, x + 1) x [y, y + 1)."""
        for y in range(self.height):
            for x in range(self.width):
                hits = samples_inside(inside, x, y)
                if hits:
                    self.over(x, y, argb, hits / float(SUPERSAMPLE * SUPERSAMPLE))

    def fill_rect(self, argb, left, top, right, bottom):
        for y in range(max(0, top), min(self.height, bottom)):
            for x in range(max(0, left), min(self.width, right)):
                self.put(x, y, argb)


def rgb(r, g, b, a=255):
    return (a << 24) | (r << 16) | (g << 8) | b


def in_polygon(points):
    def inside(px, py):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def in_circle(cx, cy, radius):
    return lambda px, py: (px - cx) ** 2 + (py - cy) ** 2 <= radius * radius


def in_ring(cx, cy, outer, inner):
    return lambda px, py: inner * inner <= (px - cx) ** 2 + (py - cy) ** 2 <= outer * outer


# ---- Window border and drop shadow ----
#
# The border is a stroke along the window's edge line; each image is centred
# on that line (8 pixels in), and the corner image is the top-left corner,
# mirrored by the GUI for the others. corner_distance measures from the edge
# line of a rounded top-left corner, so the corner meets the edge images.

EDGE = 8.0
BORDER = rgb(0x2E, 0x36, 0x48)


def corner_distance(px, py):
    dx = EDGE - px
    dy = EDGE - py
    if dx > 0 and dy > 0:
        return math.hypot(dx, dy)
    if dx > 0:
        return dx
    if dy > 0:
        return dy
    return min(-dx, -dy)


def border_images():
    corner = Image(16, 16)
    corner.paint(BORDER, lambda px, py: corner_distance(px, py) <= 1.5)
    vertical = Image(16, 16)
    vertical.paint(BORDER, lambda px, py: abs(px - EDGE) <= 1.5)
    horizontal = Image(16, 16)
    horizontal.paint(BORDER, lambda px, py: abs(py - EDGE) <= 1.5)
    return corner, vertical, horizontal


def shadow_alpha(distance):
    return max(0.0, 1.0 - distance / EDGE) ** 1.5 * 0.45


def shadow_image(distance_of):
    image = Image(16, 16)
    for y in range(16):
        for x in range(16):
            a = shadow_alpha(distance_of(x + 0.5, y + 0.5))
            image.put(x, y, int(round(a * 255)) << 24)
    return image


def shadow_images():
    return (shadow_image(corner_distance), shadow_image(lambda px, py: abs(px - EDGE)),
            shadow_image(lambda px, py: abs(py - EDGE)))


# ---- Nine-slice button (8 x 8 pieces, raised) ----

OUTLINE = rgb(0x40, 0x40, 0x4C)
LIGHT = rgb(0xF4, 0xF4, 0xFA)
DARK = rgb(0x70, 0x70, 0x80)
FACE = rgb(0xC4, 0xC6, 0xCE)


def button_piece(top, bottom, left, right):
    image = Image(8, 8, FACE)
    if top:
        image.fill_rect(LIGHT, 0, 1, 8, 2)
    if left:
        image.fill_rect(LIGHT, 1, 0, 2, 8)
    if bottom:
        image.fill_rect(DARK, 0, 6, 8, 7)
    if right:
        image.fill_rect(DARK, 6, 0, 7, 8)
    # The bevel's corners: light wins at top-left, dark at bottom-right.
    if top and right:
        image.put(6, 1, DARK)
        image.fill_rect(FACE, 7, 1, 8, 2)
    if bottom and left:
        image.put(1, 6, DARK)
        image.fill_rect(FACE, 0, 6, 1, 7)
    if top:
        image.fill_rect(OUTLINE, 0, 0, 8, 1)
    if bottom:
        image.fill_rect(OUTLINE, 0, 7, 8, 8)
    if left:
        image.fill_rect(OUTLINE, 0, 0, 1, 8)
    if right:
        image.fill_rect(OUTLINE, 7, 0, 8, 8)
    return image


def button_images():
    return [
        button_piece(True, False, True, False),    # ul
        button_piece(True, False, False, False),   # uc
        button_piece(True, False, False, True),    # ur
        button_piece(False, False, True, False),   # cl
        button_piece(False, False, False, True),   # cr
        button_piece(False, True, True, False),    # bl
        button_piece(False, True, False, False),   # bc
        button_piece(False, True, False, True),    # br
        Image(8, 8, FACE),                         # fill
    ]


# ---- Icons ----

ICON_DARK = rgb(0x30, 0x34, 0x40)


def arrow(up):
    image = Image(16, 16)
    points = [(8, 3.5), (13.5, 10.5), (2.5, 10.5)] if up else [(8, 12.5), (13.5, 5.5), (2.5, 5.5)]
    image.paint(ICON_DARK, in_polygon(points))
    return image


def check():
    image = Image(16, 16)
    tick = [(2, 8.5), (4.5, 6.5), (7, 9.5), (12.5, 2.5), (14.5, 4.5), (7, 13.5)]
    image.paint(rgb(0x1E, 0x8C, 0x3C), in_polygon(tick))
    return image


def run_icon():
    image = Image(64, 64)
    image.paint(rgb(0x10, 0x50, 0x20, 0x60), in_circle(32, 33, 29))
    image.paint(rgb(0x2E, 0xB8, 0x4E), in_polygon([(22, 14), (50, 32), (22, 50)]))
    return image


def stop_icon():
    image = Image(64, 64)
    image.paint(rgb(0x50, 0x10, 0x10, 0x60), in_circle(32, 33, 29))
    image.paint(rgb(0xD8, 0x36, 0x2E), in_polygon([(17, 17), (47, 17), (47, 47), (17, 47)]))
    return image


def block_select():
    image = Image(40, 40)
    image.paint(rgb(0xFF, 0xD8, 0x20), lambda px, py: max(abs(px - 20), abs(py - 20)) >= 16.5)
    image.paint(rgb(0xFF, 0xFF, 0xFF, 0x90), lambda px, py: 15.5 <= max(abs(px - 20), abs(py - 20)) < 16.5)
    return image


# ---- Palette items (32 x 32) ----

def ground_block():
    image = Image(32, 32, rgb(0xB0, 0x6A, 0x30))
    image.fill_rect(rgb(0x5C, 0xB8, 0x3A), 0, 0, 32, 7)
    image.fill_rect(rgb(0x3E, 0x8A, 0x26), 0, 7, 32, 9)
    for (x, y) in [(5, 14), (20, 12), (12, 22), (26, 24), (4, 27)]:
        image.paint(rgb(0x86, 0x4C, 0x1E), in_circle(x, y, 2.2))
    return image


def brick_block():
    mortar = rgb(0xE8, 0xD8, 0xC0)
    image = Image(32, 32, mortar)
    brick = rgb(0xB4, 0x44, 0x2C)
    for row in range(4):
        top = row * 8 + 1
        offset = 0 if row % 2 == 0 else 8
        for column in range(-1, 3):
            left = column * 16 + offset + 1
            image.fill_rect(brick, left, top, left + 15, top + 7)
    return image


def framed_block(face, edge):
    """A 32 x 32 block of face with a two-pixel edge."""
    image = Image(32, 32, face)
    image.fill_rect(edge, 0, 0, 32, 2)
    image.fill_rect(edge, 0, 30, 32, 32)
    image.fill_rect(edge, 0, 0, 2, 32)
    image.fill_rect(edge, 30, 0, 32, 32)
    return image


def coin_block():
    image = framed_block(rgb(0xE8, 0xA8, 0x20), rgb(0x8A, 0x58, 0x10))
    image.paint(rgb(0xFF, 0xE8, 0x50), in_circle(16, 16, 8.5))
    image.paint(rgb(0xC8, 0x88, 0x10), lambda px, py: abs(px - 16) <= 1.6 and abs(py - 16) <= 5)
    return image


def power_block():
    image = framed_block(rgb(0x38, 0x5C, 0xC8), rgb(0x1C, 0x2C, 0x70))
    star = []
    for i in range(10):
        angle = -math.pi / 2 + i * math.pi / 5
        radius = 11 if i % 2 == 0 else 4.5
        star.append((16 + radius * math.cos(angle), 17 + radius * math.sin(angle)))
    image.paint(rgb(0xFF, 0xF4, 0x70), in_polygon(star))
    return image


def snorv():
    image = Image(32, 32)
    image.paint(rgb(0x48, 0xA8, 0x38), lambda px, py: ((px - 16) / 13) ** 2 + ((py - 19) / 11) ** 2 <= 1)
    for x in (11, 21):
        image.paint(rgb(0xFF, 0xFF, 0xFF), in_circle(x, 16, 3.5))
        image.paint(rgb(0x10, 0x10, 0x10), in_circle(x + 1, 17, 1.6))
    image.paint(rgb(0x20, 0x50, 0x18), lambda px, py: 8 <= px <= 24 and 29 <= py <= 31)
    return image


def tarvik():
    image = Image(32, 32)
    spikes = []
    for i in range(16):
        angle = math.pi + i * math.pi / 15
        radius = 14 if i % 2 == 0 else 10
        spikes.append((16 + radius * math.cos(angle), 24 + radius * math.sin(angle)))
    image.paint(rgb(0x78, 0x38, 0xA8), in_polygon(spikes))
    image.paint(rgb(0xC8, 0x98, 0xE8), lambda px, py: ((px - 16) / 9) ** 2 + ((py - 24) / 5) ** 2 <= 1)
    image.paint(rgb(0x20, 0x10, 0x28), lambda px, py: 4 <= px <= 28 and 28 <= py <= 30)
    return image


# ---- File formats ----

MAGENTA = 0xFF00FF


def cursor_bmp():
    """A 16 x 24 arrow, white with a black outline, on magenta (transparent)."""
    image = Image(16, 24, 0xFF000000 | MAGENTA)
    outline = [(0, 0), (0, 18), (4.6, 14.2), (7.6, 21.5), (10.6, 20.2), (7.8, 13.2), (13.6, 13.2)]
    inner = [(1.3, 3.0), (1.3, 15.2), (4.9, 12.2), (8.2, 19.7), (9.3, 19.2), (6.0, 11.9), (10.4, 11.9)]
    # A hard-edged mask: a cursor has no partial alpha, and its colours must
    # never blend with the magenta key.
    outside = in_polygon(outline)
    face = in_polygon(inner)
    for y in range(24):
        for x in range(16):
            covered = samples_inside(outside, x, y)
            white = samples_inside(face, x, y)
            if covered * 2 >= SUPERSAMPLE * SUPERSAMPLE:
                image.put(x, y, 0xFFFFFFFF if white * 2 >= SUPERSAMPLE * SUPERSAMPLE else 0xFF000000)
    # 16 pixels of 3 bytes: the rows need no padding.
    data = kvart.bottom_up(16, 24, image.pixels, alpha=False)
    assert len(data) == 16 * 3 * 24
    info = struct.pack("<IiiHHIIiiII", 40, 16, 24, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(data), 0, 0, 14 + len(info))
    return header + info + bytes(data)


def icon_image(size):
    image = Image(size, size)
    s = size / 32.0
    r = 6 * s

    def rounded(px, py):
        qx = min(max(px, r + 1 * s), size - r - 1 * s)
        qy = min(max(py, r + 1 * s), size - r - 1 * s)
        return (px - qx) ** 2 + (py - qy) ** 2 <= r * r

    image.paint(rgb(0x24, 0x3C, 0x78), rounded)
    image.paint(rgb(0x5C, 0xB8, 0x3A), lambda px, py: rounded(px, py) and py >= 22 * s)
    image.paint(rgb(0xFF, 0xFF, 0xFF), in_polygon([(9 * s, 6 * s), (13 * s, 6 * s), (13 * s, 20 * s),
                                                   (9 * s, 20 * s)]))
    image.paint(rgb(0xFF, 0xFF, 0xFF), in_polygon([(13 * s, 13 * s), (21 * s, 6 * s), (25 * s, 6 * s),
                                                   (16 * s, 14 * s), (25 * s, 20 * s), (20 * s, 20 * s)]))
    return image


def ico_bytes(images):
    entries = b""
    blobs = b""
    offset = 6 + 16 * len(images)
    for image in images:
        w, h = image.width, image.height
        xor = kvart.bottom_up(w, h, image.pixels)
        mask_stride = ((w + 31) // 32) * 4
        mask = bytearray(mask_stride * h)
        for y in range(h - 1, -1, -1):
            row = h - 1 - y
            for x in range(w):
                if (image.get(x, y) >> 24) == 0:
                    mask[row * mask_stride + x // 8] |= 0x80 >> (x % 8)
        info = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
        blob = info + bytes(xor) + bytes(mask)
        entries += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(blob), offset)
        blobs += blob
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(images)) + entries + blobs


# ---- The set ----

def ui_images():
    corner, vertical, horizontal = border_images()
    shadow_corner, shadow_vertical, shadow_horizontal = shadow_images()
    button = button_images()
    names = ["border_corner", "border_vert", "border_horz", "border_shadow_corner", "border_shadow_vert",
             "border_shadow_horz", "button_ul", "button_uc", "button_ur", "button_cl", "button_cr", "button_bl",
             "button_bc", "button_br", "button_fill", "arrow_up", "arrow_down", "check", "run", "stop",
             "block_select", "block1", "block6", "block2", "block3", "block4", "block5"]
    images = [corner, vertical, horizontal, shadow_corner, shadow_vertical, shadow_horizontal] + button + [
        arrow(True), arrow(False), check(), run_icon(), stop_icon(), block_select(), ground_block(), brick_block(),
        coin_block(), power_block(), snorv(), tarvik()]
    assert len(names) == len(images) == 27
    return list(zip(names, images))


def main():
    root = kvart.repository_root()
    ui = os.path.join(root, "PelboClone", "ui")
    for name, image in ui_images():
        kvart.write(os.path.join(ui, name + ".tga"), kvart.tga_bytes(image.width, image.height, image.pixels))
    res = os.path.join(root, "src", "graphics", "win32", "res")
    kvart.write(os.path.join(res, "KvReplayCursor.bmp"), cursor_bmp())
    kvart.write(os.path.join(res, "KvEngine.ico"), ico_bytes([icon_image(32), icon_image(16)]))


if __name__ == "__main__":
    main()
