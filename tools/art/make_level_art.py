#!/usr/bin/env python3
"""Authors the demo game's tile art, deterministically:

  PelboClone/images/tiles.tga        the playfield's tiles, 8 x 8 tiles of 16 x 16
                                     game pixels (512 x 512 texels)
  PelboClone/images/scenery.tga      the background's tiles (hills, clouds, bushes)
  PelboClone/textures/tiles.kvtexture.xml, scenery.kvtexture.xml
                                     the texture XML: the image and its
                                     transparency map, one entry per 8 x 8 game
                                     pixels ('0' where every texel is opaque)

Each tile is drawn at game-pixel resolution and written at 4 x 4 texels per
game pixel, as the renderer reads textures. Where a tile sheet position is
named below ("TILES"), the level script uses the same names.

Usage: make_level_art.py [repository root]   (default: two folders above this file)
"""

import os

import kvart

TILE = 16               # game pixels
TEXELS = 4              # texels per game pixel
SHEET = 8               # tiles per row of a sheet
CLEAR = None            # a transparent game pixel

# The level's background colour, shared with the level script.
SKY = (92, 148, 252)
CAVE = (16, 16, 40)

BLACK = (0, 0, 0)
WHITE = (252, 252, 252)
CREAM = (252, 216, 168)
DIRT = (200, 76, 12)
DIRT_DARK = (136, 20, 0)
DIRT_LIGHT = (252, 152, 56)
GRASS = (0, 168, 0)
GRASS_LIGHT = (128, 208, 16)
GRASS_DARK = (0, 88, 0)
GOLD = (252, 152, 56)
GOLD_LIGHT = (252, 216, 168)
GOLD_DARK = (200, 76, 12)
WATER = (32, 96, 232)
WATER_LIGHT = (120, 184, 252)
LAVA = (228, 40, 24)
LAVA_LIGHT = (252, 160, 68)
STONE = (188, 188, 188)
STONE_DARK = (116, 116, 116)
BLUE_BRICK = (0, 64, 136)
BLUE_LIGHT = (60, 120, 212)
BLUE_DARK = (0, 24, 72)
CLOUD_SHADE = (188, 220, 252)
MOUNTAIN = (72, 56, 120)
MOUNTAIN_DARK = (44, 32, 80)
FLOWER = (228, 40, 24)

# Sheet positions (column, row) of every tile, shared with the level script.
TILES = {
    "grass_top": (0, 0), "dirt": (1, 0), "brick": (2, 0), "hard": (3, 0),
    "question0": (4, 0), "question1": (5, 0), "question2": (6, 0), "question3": (7, 0),
    "used": (0, 1), "pipe_tl": (1, 1), "pipe_tr": (2, 1), "pipe_l": (3, 1), "pipe_r": (4, 1),
    "coin0": (5, 1), "coin1": (6, 1), "coin2": (7, 1),
    "water_top0": (0, 2), "water_top1": (1, 2), "water": (2, 2),
    "lava_top0": (3, 2), "lava_top1": (4, 2), "lava": (5, 2),
    "pole": (6, 2), "pole_top": (7, 2),
    "flag": (0, 3), "castle": (1, 3), "door_top": (2, 3), "door": (3, 3), "crenel": (4, 3),
    "blue_brick": (5, 3), "blue_top": (6, 3), "blue_dirt": (7, 3),
    "tuft": (0, 4), "flowers": (1, 4), "fence": (2, 4),
}

SCENERY = {
    "hill_l": (0, 0), "hill_top": (1, 0), "hill_r": (2, 0), "hill": (3, 0), "hill_spot": (4, 0),
    "cloud_tl": (0, 1), "cloud_tm": (1, 1), "cloud_tr": (2, 1),
    "cloud_bl": (0, 2), "cloud_bm": (1, 2), "cloud_br": (2, 2),
    "bush_l": (3, 1), "bush_m": (4, 1), "bush_r": (5, 1),
    "mount_l": (3, 2), "mount_top": (4, 2), "mount_r": (5, 2), "mount": (6, 2),
    "rock": (0, 3), "stalactite": (1, 3),
}


class Tile:
    """16 x 16 game pixels, each an (r, g, b) or CLEAR."""

    def __init__(self, fill=CLEAR):
        self.px = [[fill] * TILE for _ in range(TILE)]

    def set(self, x, y, colour):
        if 0 <= x < TILE and 0 <= y < TILE:
            self.px[y][x] = colour

    def rect(self, x0, y0, x1, y1, colour):
        """Inclusive corners."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, colour)

    def disc(self, cx, cy, r, colour):
        for y in range(TILE):
            for x in range(TILE):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    self.set(x, y, colour)


# ---- The playfield's tiles ----

def bricks(face, mortar, light=None):
    """Four courses of half-offset bricks, joints in mortar, the top edge lit when light is given."""
    t = Tile(face)
    if light is not None:
        t.rect(0, 0, 15, 0, light)
    for y in (3, 7, 11, 15):
        t.rect(0, y, 15, y, mortar)
    for row, y0 in enumerate((0, 4, 8, 12)):
        for x in ((7, 15) if row % 2 == 0 else (3, 11)):
            t.rect(x, y0, x, y0 + 2, mortar)
    return t


def riveted(face, lit, shade):
    """A block with a one-pixel edge (top and left lit, bottom and right shaded) and a rivet in each corner."""
    t = Tile(face)
    t.rect(0, 0, 15, 0, lit)
    t.rect(0, 15, 15, 15, shade)
    t.rect(0, 0, 0, 15, lit)
    t.rect(15, 0, 15, 15, shade)
    for x, y in ((2, 2), (13, 2), (2, 13), (13, 13)):
        t.set(x, y, BLACK)
    return t


def grass_top():
    t = Tile(DIRT)
    t.rect(0, 0, 15, 4, GRASS)
    t.rect(0, 0, 15, 0, GRASS_LIGHT)
    for x in range(0, 16, 4):
        t.set(x + 1, 5, GRASS)
        t.set(x + 2, 5, GRASS)
        t.set(x + 2, 6, GRASS_DARK)
    t.rect(0, 4, 15, 4, GRASS_DARK)
    for x, y in ((3, 10), (11, 9), (7, 13), (14, 14)):
        t.set(x, y, DIRT_DARK)
    return t


def dirt():
    # A flat middle (4..11 x 4..11) that the end-to-end probe reads.
    t = Tile(DIRT)
    for x, y in ((1, 1), (13, 2), (2, 13), (14, 12), (8, 0), (0, 8), (15, 7), (7, 15)):
        t.set(x, y, DIRT_DARK)
    return t


def brick():
    return bricks(DIRT, BLACK, DIRT_LIGHT)


def hard_block():
    t = Tile(DIRT)
    t.rect(0, 0, 14, 0, DIRT_LIGHT)
    t.rect(0, 0, 0, 14, DIRT_LIGHT)
    t.rect(1, 15, 15, 15, DIRT_DARK)
    t.rect(15, 1, 15, 15, DIRT_DARK)
    t.rect(2, 2, 13, 13, DIRT)
    t.rect(3, 12, 13, 12, DIRT_DARK)
    t.rect(12, 3, 12, 12, DIRT_DARK)
    return t


QUESTION = ["..XXXX..", ".XX..XX.", ".XX..XX.", "....XX..", "...XX...", "...XX...", "........", "...XX..."]


def question(frame):
    # The border stays the same in every frame; the face shimmers.
    face = [GOLD, GOLD_LIGHT, GOLD, GOLD_DARK][frame]
    t = riveted(face, GOLD_DARK, BLACK)
    mark = [DIRT_DARK, DIRT_DARK, DIRT_DARK, GOLD_LIGHT][frame]
    for row, line in enumerate(QUESTION):
        for col, c in enumerate(line):
            if c == "X":
                t.set(4 + col, 4 + row, mark)
    return t


def used_block():
    return riveted(DIRT_DARK, BLACK, BLACK)


def pipe(part):
    """Left or right half of the pipe's lip (top) or body."""
    top = part in ("tl", "tr")
    left = part in ("tl", "l")
    t = Tile(CLEAR)
    x0 = 0 if top or not left else 2
    x1 = 15 if top or left else 13
    t.rect(x0, 0, x1, 15, GRASS)
    if left:
        t.rect(x0, 0, x0, 15, BLACK)
        t.rect(x0 + 2, 0, x0 + 4, 15, GRASS_LIGHT)
    else:
        t.rect(x1, 0, x1, 15, BLACK)
        t.rect(x1 - 4, 0, x1 - 2, 15, GRASS_DARK)
    if top:
        t.rect(0, 0, 15, 0, BLACK)
        t.rect(0, 15, 15, 15, BLACK)
    return t


def coin(frame):
    t = Tile(CLEAR)
    half_width = [4.5, 3, 1.2][frame]
    for y in range(2, 14):
        for x in range(TILE):
            dx = (x + 0.5 - 8) / half_width
            dy = (y + 0.5 - 8) / 6
            if dx * dx + dy * dy <= 1:
                t.set(x, y, GOLD if dx * dx + dy * dy < 0.45 else GOLD_DARK)
    if frame == 0:
        t.rect(8, 5, 8, 10, GOLD_LIGHT)
    return t


def liquid_top(frame, base, light):
    t = Tile(CLEAR)
    t.rect(0, 4, 15, 15, base)
    for x in range(TILE):
        crest = 2 + ((x + 4 * frame) % 8 < 4)
        t.rect(x, crest, x, 4, light)
    return t


def liquid(base, light):
    t = Tile(base)
    for x, y in ((3, 5), (11, 2), (7, 11), (14, 13)):
        t.set(x, y, light)
    return t


def pole():
    t = Tile(CLEAR)
    t.rect(7, 0, 8, 15, GRASS_LIGHT)
    t.rect(8, 0, 8, 15, GRASS_DARK)
    return t


def pole_top():
    t = Tile(CLEAR)
    t.rect(7, 8, 8, 15, GRASS_LIGHT)
    t.disc(8, 6, 4, GRASS)
    t.disc(7, 5, 1.5, GRASS_LIGHT)
    return t


def flag():
    t = Tile(CLEAR)
    for y in range(2, 14):
        width = 14 - abs(y - 8) * 2
        t.rect(15 - max(width, 1), y, 15, y, WHITE)
    t.disc(11, 8, 2, GRASS)
    return t


def castle_brick():
    return bricks(DIRT, BLACK)


def door_top():
    t = castle_brick()
    t.disc(8, 16, 6.5, BLACK)
    return t


def door():
    t = Tile(BLACK)
    t.rect(0, 0, 1, 15, DIRT)
    t.rect(14, 0, 15, 15, DIRT)
    return t


def crenel():
    t = Tile(CLEAR)
    t.rect(0, 8, 15, 15, DIRT)
    t.rect(0, 0, 4, 7, DIRT)
    t.rect(11, 0, 15, 7, DIRT)
    t.rect(0, 11, 15, 11, BLACK)
    t.rect(0, 15, 15, 15, BLACK)
    return t


def blue_brick():
    return bricks(BLUE_BRICK, BLUE_DARK, BLUE_LIGHT)


def blue_top():
    t = Tile(BLUE_BRICK)
    t.rect(0, 0, 15, 3, BLUE_LIGHT)
    t.rect(0, 4, 15, 4, BLUE_DARK)
    for x, y in ((3, 9), (11, 12), (7, 14)):
        t.set(x, y, BLUE_DARK)
    return t


def blue_dirt():
    # A flat middle (4..11 x 4..11) that the end-to-end probe reads.
    t = Tile(BLUE_BRICK)
    for x, y in ((1, 1), (13, 2), (2, 13), (14, 12)):
        t.set(x, y, BLUE_DARK)
    return t


def tuft():
    t = Tile(CLEAR)
    for x, h in ((3, 4), (4, 6), (5, 3), (9, 5), (10, 7), (11, 4), (12, 2)):
        t.rect(x, 15 - h, x, 15, GRASS_LIGHT if x % 2 else GRASS)
    return t


def flowers():
    t = tuft()
    for cx, cy in ((4, 8), (10, 7)):
        t.disc(cx + 0.5, cy + 0.5, 1.6, FLOWER)
        t.set(cx, cy, GOLD_LIGHT)
    return t


def fence():
    t = Tile(CLEAR)
    for x in (2, 3, 12, 13):
        t.rect(x, 3, x, 15, CREAM)
    t.rect(0, 6, 15, 7, CREAM)
    t.rect(0, 11, 15, 12, CREAM)
    return t


def tile_sheet():
    makers = {
        "grass_top": grass_top, "dirt": dirt, "brick": brick, "hard": hard_block,
        "question0": lambda: question(0), "question1": lambda: question(1),
        "question2": lambda: question(2), "question3": lambda: question(3),
        "used": used_block, "pipe_tl": lambda: pipe("tl"), "pipe_tr": lambda: pipe("tr"),
        "pipe_l": lambda: pipe("l"), "pipe_r": lambda: pipe("r"),
        "coin0": lambda: coin(0), "coin1": lambda: coin(1), "coin2": lambda: coin(2),
        "water_top0": lambda: liquid_top(0, WATER, WATER_LIGHT), "water_top1": lambda: liquid_top(1, WATER, WATER_LIGHT),
        "water": lambda: liquid(WATER, WATER_LIGHT),
        "lava_top0": lambda: liquid_top(0, LAVA, LAVA_LIGHT), "lava_top1": lambda: liquid_top(1, LAVA, LAVA_LIGHT),
        "lava": lambda: liquid(LAVA, LAVA_LIGHT),
        "pole": pole, "pole_top": pole_top, "flag": flag, "castle": castle_brick, "door_top": door_top,
        "door": door, "crenel": crenel, "blue_brick": blue_brick, "blue_top": blue_top, "blue_dirt": blue_dirt,
        "tuft": tuft, "flowers": flowers, "fence": fence,
    }
    return {TILES[name]: make() for name, make in makers.items()}


# ---- The background's tiles ----

def hill_slope(left):
    t = Tile(CLEAR)
    for y in range(TILE):
        edge = 15 - y if left else y
        for x in range(TILE):
            inside = x >= edge if left else x <= edge
            if inside:
                t.set(x, y, GRASS)
        t.set(edge, y, GRASS_DARK)
    return t


def hill_top():
    t = Tile(CLEAR)
    for y in range(TILE):
        for x in range(TILE):
            if (x + 0.5 - 8) ** 2 + (y + 0.5 - 16) ** 2 <= 64:
                t.set(x, y, GRASS)
            elif (x + 0.5 - 8) ** 2 + (y + 0.5 - 16) ** 2 <= 81 and y >= 6:
                t.set(x, y, GRASS_DARK)
    t.rect(6, 10, 6, 12, BLACK)
    t.rect(10, 10, 10, 12, BLACK)
    return t


def hill_body(spots):
    t = Tile(GRASS)
    if spots:
        for cx, cy in ((5, 5), (11, 10)):
            t.disc(cx, cy, 2, GRASS_DARK)
    return t


def cloud(part):
    t = Tile(CLEAR)
    top = part[0] == "t"
    side = part[1]
    for y in range(TILE):
        for x in range(TILE):
            gx = x + {"l": 0, "m": 16, "r": 32}[side]
            gy = y + (0 if top else 16)
            d = min((gx - 24) ** 2 / 400.0 + (gy - 18) ** 2 / 100.0,
                    (gx - 14) ** 2 / 100.0 + (gy - 20) ** 2 / 81.0,
                    (gx - 34) ** 2 / 100.0 + (gy - 20) ** 2 / 81.0,
                    (gx - 22) ** 2 / 81.0 + (gy - 10) ** 2 / 64.0)
            if d <= 1.0:
                t.set(x, y, CLOUD_SHADE if gy > 23 else WHITE)
            elif d <= 1.25:
                t.set(x, y, (60, 100, 200))
    return t


def bush(part):
    t = Tile(CLEAR)
    for y in range(TILE):
        for x in range(TILE):
            gx = x + {"l": 0, "m": 16, "r": 32}[part]
            d = min((gx - 24) ** 2 / 300.0 + (y - 16) ** 2 / 81.0,
                    (gx - 14) ** 2 / 64.0 + (y - 14) ** 2 / 49.0,
                    (gx - 34) ** 2 / 64.0 + (y - 14) ** 2 / 49.0)
            if d <= 1.0:
                t.set(x, y, GRASS_LIGHT if y < 9 else GRASS)
            elif d <= 1.2:
                t.set(x, y, GRASS_DARK)
    return t


def mountain_slope(left):
    t = Tile(CLEAR)
    for y in range(TILE):
        edge = 15 - y if left else y
        for x in range(TILE):
            if (x >= edge) if left else (x <= edge):
                t.set(x, y, MOUNTAIN)
    return t


def mountain_top():
    t = Tile(CLEAR)
    for y in range(TILE):
        for x in range(TILE):
            if abs(x + 0.5 - 8) <= y * 0.5 + 0.5:
                t.set(x, y, MOUNTAIN if y > 4 else (200, 200, 232))
    return t


def rock():
    t = Tile(MOUNTAIN_DARK)
    t.disc(5, 6, 2.5, MOUNTAIN)
    t.disc(11, 11, 2, MOUNTAIN)
    return t


def stalactite():
    t = Tile(CLEAR)
    for y in range(TILE):
        half = (16 - y) * 0.3
        t.rect(int(8 - half), y, int(8 + half), y, MOUNTAIN_DARK)
    return t


def scenery_sheet():
    makers = {
        "hill_l": lambda: hill_slope(True), "hill_top": hill_top, "hill_r": lambda: hill_slope(False),
        "hill": lambda: hill_body(False), "hill_spot": lambda: hill_body(True),
        "cloud_tl": lambda: cloud("tl"), "cloud_tm": lambda: cloud("tm"), "cloud_tr": lambda: cloud("tr"),
        "cloud_bl": lambda: cloud("bl"), "cloud_bm": lambda: cloud("bm"), "cloud_br": lambda: cloud("br"),
        "bush_l": lambda: bush("l"), "bush_m": lambda: bush("m"), "bush_r": lambda: bush("r"),
        "mount_l": lambda: mountain_slope(True), "mount_top": mountain_top, "mount_r": lambda: mountain_slope(False),
        "mount": lambda: Tile(MOUNTAIN), "rock": rock, "stalactite": stalactite,
    }
    return {SCENERY[name]: make() for name, make in makers.items()}


# ---- Files ----

def sheet_texels(tiles, rows):
    """ARGB texels, top row first, of a SHEET x rows sheet at TEXELS per game pixel."""
    side = SHEET * TILE * TEXELS
    height = rows * TILE * TEXELS
    texels = [0] * (side * height)
    for (col, row), tile in tiles.items():
        for y in range(TILE):
            for x in range(TILE):
                colour = tile.px[y][x]
                if colour is None:
                    continue
                argb = 0xFF000000 | colour[0] << 16 | colour[1] << 8 | colour[2]
                for ty in range(TEXELS):
                    base = ((row * TILE + y) * TEXELS + ty) * side + (col * TILE + x) * TEXELS
                    for tx in range(TEXELS):
                        texels[base + tx] = argb
    return side, height, texels


def transparency_rows(tiles, sheet_rows):
    """One character per 8 x 8 game pixels: '0' where all of them are opaque."""
    columns = SHEET * TILE // 8
    rows = []
    for ey in range(sheet_rows * TILE // 8):
        line = ""
        for ex in range(columns):
            tile = tiles.get((ex // 2, ey // 2))
            opaque = tile is not None and all(
                tile.px[(ey % 2) * 8 + y][(ex % 2) * 8 + x] is not None for y in range(8) for x in range(8))
            line += "0" if opaque else "1"
        rows.append(line)
    return rows


def texture_xml(image_name, rows):
    lines = ['<texture revision="1">',
             "  <use_custom_trans>0</use_custom_trans>",
             '  <trans_tile_map rows="%d" cols="%d">' % (len(rows), len(rows[0]))]
    lines += ["    <r>%s</r>" % row for row in rows]
    lines += ["  </trans_tile_map>", "  <file>.\\images\\%s</file>" % image_name, "</texture>", ""]
    return "\n".join(lines)


def write_sheet(game, name, tiles, rows):
    """The sheet as images/<name>.tga and its texture textures/<name>.kvtexture.xml in the game folder."""
    side, height, texels = sheet_texels(tiles, rows)
    kvart.write(os.path.join(game, "images", name + ".tga"), kvart.tga_bytes(side, height, texels))
    kvart.write_text(os.path.join(game, "textures", name + ".kvtexture.xml"),
                     texture_xml(name + ".tga", transparency_rows(tiles, rows)))


def main():
    game = os.path.join(kvart.repository_root(), "PelboClone")
    # Power-of-two sizes: 512 x 512 and 512 x 256 texels.
    for name, tiles, rows in (("tiles", tile_sheet(), 8), ("scenery", scenery_sheet(), 4)):
        write_sheet(game, name, tiles, rows)


if __name__ == "__main__":
    main()
