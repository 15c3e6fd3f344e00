#!/usr/bin/env python3
"""Authors the demo game's levels, deterministically:

  PelboClone/levels/lv1-1.kvlevel.xml   an overground level, 176 tiles wide
  PelboClone/levels/lv1-2.kvlevel.xml   an underground level, 128 tiles wide

Each places the player "pelbo" and the camera "viewporter" on its first
screen and its enemies further on (make_character_art.py makes the types).

Both are 30 rows of 16-pixel tiles. A level starts with its layer "base"
viewed at (0, 240), so the playfield is rows 15-29 of "base", the ground
rows 27-29. "base" is the first layer: the in-game editor paints into the
first layer and takes its view from it. Layers are drawn in their order, so
the background scenery (hills, clouds, bushes) lies in "base" itself, put
before the playfield's blocks so that these are stamped over it; it has no
collision tags. The layer "front" keeps its view at (0, 0): its scenery is
laid out in rows 0-14 and again in rows 15-29, so that it stands before the
playfield whether it is viewed at y 0 or at y 240.

Block names are the tile names of make_level_art.py; "solid" tags what a
character stands on.

Usage: make_demo_levels.py [repository root]   (default: two folders above this file)
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvart  # noqa: E402
import make_level_art as art  # noqa: E402

TILES_UID = 1
SCENERY_UID = 2
LV1_1_SONG_UID = 1      # the music of make_sounds.py
LV1_2_SONG_UID = 2
ROWS = 30
PLAYFIELD = 15          # the first row of "base" in view at level start
BASE, FRONT = 0, 1
# Character type uids (make_character_art.py).
PELBO, WALKER, HOPPER, VIEWPORTER = 10, 11, 12, 13


class Level:
    def __init__(self, colour, song_uid):
        self.colour = colour
        self.song_uid = song_uid    # the level's music, a sound of pelbo.kvgame.xml
        self.blocks = []        # (name, width, height, frame_rate, tags, frames)
        self.index = {}
        self.instances = []     # (block, x, y, flags, layer)
        self.characters = []    # (type uid, x, y, flags, layer, instance tag)

    def block(self, name, rows, tags=(), frame_rate=1, uid=TILES_UID, frames=None):
        """A block from rows of tile names (None: empty); frames replaces
        rows with several such patterns, one per animation frame."""
        if name in self.index:
            return self.index[name]
        patterns = frames if frames is not None else [rows]
        sheet = art.TILES if uid == TILES_UID else art.SCENERY
        frame_tiles = []
        for pattern in patterns:
            tiles = []
            for y, row in enumerate(pattern):
                for x, tile in enumerate(row):
                    if tile is not None:
                        column, sheet_row = sheet[tile]
                        tiles.append((x, y, column, sheet_row, 0, uid))
            frame_tiles.append(tiles)
        self.index[name] = len(self.blocks)
        self.blocks.append((name, len(patterns[0][0]), len(patterns[0]), frame_rate, list(tags), frame_tiles))
        return self.index[name]

    def put(self, name, x, y, layer=BASE, flags=0):
        self.instances.append((self.index[name], x, y, flags, layer))

    def place(self, uid, x, y, layer=BASE, tag="", flags=0):
        """A character of the type uid standing at pixel (x, y)."""
        self.characters.append((uid, x, y, flags, layer, tag))

    def scenery(self, name, x, y, layer=BASE):
        """A background piece at row y of the view, behind the playfield of
        "base"; a foreground piece goes in both halves of "front"."""
        if layer == BASE:
            self.put(name, x, y + PLAYFIELD, BASE)
            return
        self.put(name, x, y, layer)
        self.put(name, x, y + PLAYFIELD, layer)

    def xml(self):
        out = ['<level revision="2">', "  <tile_size>16</tile_size>", "  <song_uid>%d</song_uid>" % self.song_uid,
               "  <bg_color><r>%d</r><g>%d</g><b>%d</b></bg_color>" % self.colour,
               '  <textures count="2"><t>%d</t><t>%d</t></textures>' % (TILES_UID, SCENERY_UID),
               '  <layers count="2"><l>base</l><l>front</l></layers>',
               '  <blocks count="%d">' % len(self.blocks)]
        for name, width, height, frame_rate, tags, frames in self.blocks:
            out.append("    <b><width>%d</width><height>%d</height><frame_rate>%d</frame_rate>"
                       % (width, height, frame_rate))
            out.append('      <collision_tags count="%d">%s</collision_tags>'
                       % (len(tags), "".join("<t>%s</t>" % t for t in tags)))
            out.append('      <frames count="%d">' % len(frames))
            for tiles in frames:
                out.append('        <f><tiles count="%d">' % len(tiles))
                for x, y, column, row, flags, uid in tiles:
                    out.append("          <t><xPos>%d</xPos><yPos>%d</yPos><xTile>%d</xTile><yTile>%d</yTile>"
                               "<flags>%d</flags><texture_uid>%d</texture_uid></t>" % (x, y, column, row, flags, uid))
                out.append("        </tiles></f>")
            out.append("      </frames></b>")
        out.append("  </blocks>")
        out.append('  <block_insts count="%d">' % len(self.instances))
        for block, x, y, flags, layer in self.instances:
            out.append("    <i><block>%d</block><x>%d</x><y>%d</y><flags>%d</flags><layer>%d</layer></i>"
                       % (block, x, y, flags, layer))
        out.append("  </block_insts>")
        out.append('  <character_insts count="%d">' % len(self.characters))
        for uid, x, y, flags, layer, tag in self.characters:
            out.append("    <c><uid>%d</uid><x>%d</x><y>%d</y><flags>%d</flags><layer>%d</layer>"
                       "<instance_tag>%s</instance_tag><runtime_prop_overrides count=\"0\" />"
                       "<script_var_overrides count=\"0\" /><color_swap_overrides count=\"0\" /></c>"
                       % (uid, x, y, flags, layer, tag))
        out.append("  </character_insts>")
        out.append("</level>")
        out.append("")
        return "\n".join(out)


def common_blocks(level):
    # Nothing to draw: it holds tile (0, 0) so that level start shifts nothing.
    level.block("anchor", [[None]])
    level.block("brick", [["brick"]], ["solid"])
    level.block("hard", [["hard"]], ["solid"])
    level.block("question", None, ["solid"], 8,
                frames=[[["question0"]], [["question1"]], [["question2"]], [["question1"]]])
    level.block("coin", None, ["coin"], 8, frames=[[["coin0"]], [["coin1"]], [["coin2"]], [["coin1"]]])
    level.block("pipe_top", [["pipe_tl", "pipe_tr"]], ["solid"])
    level.block("pipe", [["pipe_l", "pipe_r"]], ["solid"])
    level.block("cloud", [["cloud_tl", "cloud_tm", "cloud_tr"], ["cloud_bl", "cloud_bm", "cloud_br"]],
                uid=SCENERY_UID)
    level.block("tuft", [["tuft"]])
    level.block("flowers", [["flowers"]])


def pipe(level, x, height):
    """A pipe standing on the ground (row 27), height tiles tall."""
    top = 27 - height
    level.put("pipe_top", x, top)
    for y in range(top + 1, 27):
        level.put("pipe", x, y)


def ground(level, name, x0, x1):
    """Ground from column x0 to x1 inclusive, in blocks of 8 and of 1 column."""
    x = x0
    while x <= x1:
        if x + 7 <= x1:
            level.put(name + "8", x, 27)
            x += 8
        else:
            level.put(name + "1", x, 27)
            x += 1


def overground():
    level = Level(art.SKY, LV1_1_SONG_UID)
    # Block 0 is what the editor's first palette item paints (its first tile only).
    level.block("ground1", [["grass_top"], ["dirt"], ["dirt"]], ["solid"])
    common_blocks(level)
    level.block("ground8", [["grass_top"] * 8, ["dirt"] * 8, ["dirt"] * 8], ["solid"])
    level.block("hill_big", [[None, None, "hill_top", None, None], [None, "hill_l", "hill_spot", "hill_r", None],
                             ["hill_l", "hill_spot", "hill", "hill_spot", "hill_r"]], uid=SCENERY_UID)
    level.block("hill_small", [[None, "hill_top", None], ["hill_l", "hill_spot", "hill_r"]], uid=SCENERY_UID)
    level.block("bush", [["bush_l", "bush_m", "bush_r"]], uid=SCENERY_UID)
    level.block("fence", [["fence", "fence", "fence"]])
    level.block("pole", [["pole_top"]] + [["pole"]] * 9, ["goal"])
    level.block("flag", [["flag"]])
    level.block("castle", [["crenel"] * 5, ["castle"] * 5, ["castle", "castle", "door_top", "castle", "castle"],
                           ["castle", "castle", "door", "castle", "castle"]], ["goal"])

    level.put("anchor", 0, 0)
    # Background: hills on the ground line, clouds in the sky, bushes.
    for x in range(0, 176, 48):
        level.scenery("hill_big", x, 9)
        level.scenery("hill_small", x + 16, 10)
        level.scenery("cloud", x + 8, 2)
        level.scenery("cloud", x + 19, 1)
        level.scenery("cloud", x + 36, 2)
        level.scenery("bush", x + 11, 11)
        level.scenery("bush", x + 41, 11)
    for x0, x1 in ((0, 68), (71, 86), (90, 152), (155, 175)):
        ground(level, "ground", x0, x1)
    # Foreground tufts and flowers stand in front of the ground's edge.
    for x in (3, 9, 25, 33, 52, 61, 77, 96, 104, 120, 131, 147, 160):
        level.scenery("tuft" if x % 2 else "flowers", x, 11, FRONT)
    level.scenery("fence", 98, 11, FRONT)

    # The playfield; its first screen holds a question block, a row of bricks and a pipe.
    level.put("question", 6, 23)
    for x in range(10, 15):
        level.put("question" if x in (11, 13) else "brick", x, 23)
    level.put("question", 12, 19)
    for x, height in ((20, 2), (30, 3), (38, 4), (49, 4)):
        pipe(level, x, height)
    for x in range(56, 60):
        level.put("coin", x, 22)
    for x in range(77, 80):
        level.put("brick", x, 23)
    level.put("question", 78, 23)
    for x in range(80, 88):
        level.put("brick", x, 19)
    for x in range(91, 94):
        level.put("brick", x, 19)
    level.put("question", 94, 19)
    level.put("brick", 94, 23)
    for x in (100, 103, 106):
        level.put("question", x, 23)
    level.put("question", 103, 19)
    for x in range(109, 113):
        level.put("coin", x, 25)
    for step in range(4):                   # up four steps, a gap, down four steps
        for h in range(step + 1):
            level.put("hard", 128 + step, 26 - h)
            level.put("hard", 137 - step, 26 - h)
    for step in range(8):                   # the last staircase, up to the pole
        for h in range(step + 1):
            level.put("hard", 141 + step, 26 - h)
    level.put("hard", 150, 26)
    level.put("pole", 150, 16)
    level.put("flag", 149, 17)
    level.put("castle", 158, 23)

    # The player and the camera start on the first screen, the enemies further on.
    level.place(PELBO, 24, 432, tag="player")
    level.place(VIEWPORTER, 24, 432)
    for x in (22, 45, 62, 84, 118):
        level.place(WALKER, 16 * x + 8, 432)
    for x in (100, 140):
        level.place(HOPPER, 16 * x + 8, 432)
    return level


def underground():
    level = Level(art.CAVE, LV1_2_SONG_UID)
    level.block("ground1", [["blue_top"], ["blue_dirt"], ["blue_dirt"]], ["solid"])
    common_blocks(level)
    level.block("ground8", [["blue_top"] * 8, ["blue_dirt"] * 8, ["blue_dirt"] * 8], ["solid"])
    level.block("blue_brick", [["blue_brick"]], ["solid"])
    level.block("ceiling", [["blue_brick"] * 8], ["solid"])
    level.block("lava", None, ["hazard"], 20, frames=[[["lava_top0"], ["lava"]], [["lava_top1"], ["lava"]]])
    level.block("mountain", [[None, "mount_top", None], ["mount_l", "mount", "mount_r"]], uid=SCENERY_UID)
    level.block("stalactite", [["stalactite"]], uid=SCENERY_UID)
    level.block("rocks", [["rock", "rock"]], uid=SCENERY_UID)

    level.put("anchor", 0, 0)
    # Background mountains and stalactites (the ceiling covers most of
    # these), rocks in front.
    for x in range(2, 128, 12):
        level.scenery("mountain", x, 10)
        level.scenery("stalactite", x + 5, 0)
        level.scenery("stalactite", x + 9, 0)
        level.scenery("rocks", x + 7, 11, FRONT)
    for x0, x1 in ((0, 39), (44, 79), (84, 127)):
        ground(level, "ground", x0, x1)
    for x in list(range(40, 44)) + list(range(80, 84)):
        level.put("lava", x, 28)
    for x in range(8, 120, 8):
        level.put("ceiling", x, 15)
    for y in range(16, 27):
        level.put("blue_brick", 0, y)

    for x in range(12, 17):
        level.put("question" if x == 14 else "blue_brick", x, 23)
    for x in range(20, 24):
        level.put("coin", x, 21)
    for y in range(22, 27):
        level.put("blue_brick", 27, y)
        level.put("blue_brick", 33, y)
    for x in range(28, 33):
        level.put("coin", x, 24)
    for x in range(46, 60):
        level.put("blue_brick", x, 21)
    for x in range(50, 56):
        level.put("coin", x, 19)
    for x, height in ((66, 3), (74, 2)):
        pipe(level, x, height)
    for step in range(5):
        for h in range(step + 1):
            level.put("blue_brick", 96 + step, 26 - h)
    for x in range(104, 112):
        level.put("coin", x, 23)
    pipe(level, 120, 4)

    level.place(PELBO, 40, 432, tag="player")
    level.place(VIEWPORTER, 40, 432)
    for x in (24, 52, 90, 110):
        level.place(WALKER, 16 * x + 8, 432)
    level.place(HOPPER, 16 * 70 + 8, 432)
    return level


def main():
    folder = os.path.join(kvart.repository_root(), "PelboClone", "levels")
    for name, level in (("lv1-1", overground()), ("lv1-2", underground())):
        kvart.write_text(os.path.join(folder, name + ".kvlevel.xml"), level.xml())


if __name__ == "__main__":
    main()
