#!/usr/bin/env python3
"""Authors the demo game's characters, deterministically:

  PelboClone/images/characters.tga              the sprites, 8 x 4 cells of 16 x 16 game
                                                pixels (512 x 256 texels)
  PelboClone/textures/characters.kvtexture.xml  its texture XML
  PelboClone/characters/*.kvchar.xml            the character types: the player "pelbo",
                                                the enemies "walker" and "hopper" and
                                                their kin "snorv" and "tarvik", the
                                                blocks "brick", "coinBlock" and
                                                "powerBlock" that the editor paints,
                                                and "viewporter", the camera
  PelboClone/scripts/*.kvscript.xml             their scripts

Every sprite stands on its position: a 16 x 16 chunk drawn from (-8, -16),
so that mirroring does not shift it. The blocks are the exception: their
position is their top-left corner, as the editor places them at a cell's
corner, and their bound is the whole 16 x 16 square. Every cell instance
carries its body's bound with the body's collision tag ("player", "enemy",
or "solid" for a block, so that everything that stands on solid tiles stands
on blocks too); tiles are tagged "solid" (and "hazard" for lava) by the
level script. The scripts keep the
characters out of solid tiles with the safe positions their collision
handlers get, and read the movement values the editor tunes from the
game's float globals.

Usage: make_character_art.py [repository root]   (default: two folders above this file)
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvart  # noqa: E402
import make_level_art as art  # noqa: E402

TEXTURE_UID = 3
TEXTURE_REVISION = 2    # bumped whenever the sheet's layout changes
ROWS = 4                # sheet rows: a power of two

# Uids in the game description.
PELBO, WALKER, HOPPER, VIEWPORTER = 10, 11, 12, 13
BRICK, COIN_BLOCK, POWER_BLOCK, SNORV, TARVIK = 14, 15, 16, 17, 18
BLOCK_SCRIPT = 5
# snorv and tarvik behave as walker and hopper do and share their scripts.
EDITOR_TYPES = (BRICK, COIN_BLOCK, POWER_BLOCK, SNORV, TARVIK)
SCRIPTS = {PELBO: 1, WALKER: 2, HOPPER: 3, VIEWPORTER: 4, BRICK: -1, COIN_BLOCK: BLOCK_SCRIPT,
           POWER_BLOCK: BLOCK_SCRIPT, SNORV: 2, TARVIK: 3}

# Sheet cells (column, row) of the sprites.
CELLS = {
    "pelbo_idle": (0, 0), "pelbo_run0": (1, 0), "pelbo_run1": (2, 0), "pelbo_jump": (3, 0),
    "walker0": (0, 1), "walker1": (1, 1), "walker_flat": (2, 1), "hopper_sit": (3, 1), "hopper_up": (4, 1),
    "brick": (0, 2), "question0": (1, 2), "question1": (2, 2), "question2": (3, 2), "used": (4, 2),
    "power0": (5, 2), "power1": (6, 2),
    "snorv0": (0, 3), "snorv1": (1, 3), "snorv_flat": (2, 3), "tarvik_sit": (3, 3), "tarvik_up": (4, 3),
}

PALETTE = {
    ".": None,
    "R": (216, 40, 0), "B": (0, 88, 248), "S": (252, 188, 148), "K": (0, 0, 0), "W": (252, 252, 252),
    "H": (136, 20, 0), "T": (200, 76, 12), "L": (252, 152, 56), "G": (0, 168, 0), "g": (128, 208, 16),
    "Y": (252, 216, 0),
    "N": (72, 168, 56), "n": (32, 80, 24), "P": (120, 56, 168), "p": (200, 152, 232), "Q": (32, 16, 40),
}

SPRITES = {
    "pelbo_idle": [
        "................",
        ".....RRRRR......",
        "....RRRRRRRRR...",
        "....HHHSSKS.....",
        "...HSHSSSKSSS...",
        "...HSHHSSSKSSS..",
        "...HHSSSSKKKK...",
        ".....SSSSSSS....",
        "....RRBRRR......",
        "...RRRBRRBRRR...",
        "..RRRRBBBBRRRR..",
        "..SSRBYBBYBRSS..",
        "..SSSBBBBBBSSS..",
        "..SSBBBBBBBBSS..",
        "....BBB..BBB....",
        "...HHH....HHH...",
    ],
    "pelbo_run0": [
        "................",
        ".....RRRRR......",
        "....RRRRRRRRR...",
        "....HHHSSKS.....",
        "...HSHSSSKSSS...",
        "...HSHHSSSKSSS..",
        "...HHSSSSKKKK...",
        ".....SSSSSSS....",
        "....RRRRBRR.....",
        "..SRRRRBBRRRS...",
        "..SSRRBYBBRSSS..",
        "..SSBBBBBBBSS...",
        "....BBBBBBBB....",
        "...BBBB..BBBH...",
        "..HHH......HH...",
        "..HHH...........",
    ],
    "pelbo_run1": [
        "................",
        ".....RRRRR......",
        "....RRRRRRRRR...",
        "....HHHSSKS.....",
        "...HSHSSSKSSS...",
        "...HSHHSSSKSSS..",
        "...HHSSSSKKKK...",
        ".....SSSSSSS....",
        ".....RRBRR......",
        "....RRRBBRRS....",
        "....RRBYBBSS....",
        ".....BBBBBSS....",
        ".....BBBBBB.....",
        "......BBBB......",
        "......HHHH......",
        "......HHH.......",
    ],
    "pelbo_jump": [
        "..............SS",
        ".....RRRRR...SSS",
        "....RRRRRRRRRSS.",
        "....HHHSSKS.RRR.",
        "...HSHSSSKSSRRR.",
        "...HSHHSSSKSSSR.",
        "...HHSSSSKKKKR..",
        ".....SSSSSSSRR..",
        "..RRRRRBRRRBR...",
        ".RRRRRRRBRRRB..H",
        "SSRRRRRRBBBBB..H",
        "SSS.BBRBBYBBYBHH",
        ".S.HBBBBBBBBBBHH",
        "..HHHBBBBBBBBBHH",
        ".HHHBBBBBBB.....",
        ".H..BBBB........",
    ],
    "walker0": [
        "................",
        "......TTTT......",
        ".....TTTTTT.....",
        "....TTTTTTTT....",
        "...TKKTTTTKKT...",
        "..TTTWKTTKWTTT..",
        "..TTTWKKKKWTTT..",
        ".TTTTWWTTWWTTTT.",
        ".TTTTTTTTTTTTTT.",
        ".TTTTTTTTTTTTTT.",
        "..TTTTLLLLTTTT..",
        ".....LLLLLL.....",
        "....LLLLLLLL.KK.",
        "..KKLLLLLLLLKKK.",
        "..KKKKLLLLLKKKK.",
        "...KKKK...KKKK..",
    ],
    "walker1": [
        "................",
        "......TTTT......",
        ".....TTTTTT.....",
        "....TTTTTTTT....",
        "...TKKTTTTKKT...",
        "..TTTWKTTKWTTT..",
        "..TTTWKKKKWTTT..",
        ".TTTTWWTTWWTTTT.",
        ".TTTTTTTTTTTTTT.",
        ".TTTTTTTTTTTTTT.",
        "..TTTTLLLLTTTT..",
        ".....LLLLLL.....",
        ".KK.LLLLLLLL....",
        ".KKKLLLLLLLLKK..",
        ".KKKKLLLLLKKKK..",
        "..KKKK...KKKK...",
    ],
    "walker_flat": [
        "................",
        "................",
        "................",
        "................",
        "................",
        "................",
        "................",
        "................",
        "................",
        "......TTTT......",
        "...TTTTTTTTTT...",
        ".TTKKWTTTTWKKTT.",
        "TTTTWWKTTKWWTTTT",
        ".TTTTTTTTTTTTTT.",
        "...LLLLLLLLLL...",
        ".KKKKK....KKKKK.",
    ],
    "hopper_sit": [
        "................",
        "................",
        "................",
        "................",
        "................",
        "....GGG..GGG....",
        "...GWKGGGGWKG...",
        "..GGWWGGGGWWGG..",
        "..GGGGGGGGGGGG..",
        ".GGGGgggggGGGGG.",
        ".GGGggggggggGGG.",
        ".GGgggggggggGGG.",
        "..GGggggggggGG..",
        ".GGGGGGGGGGGGGG.",
        "GG.GG......GG.GG",
        "GGGG........GGGG",
    ],
    "hopper_up": [
        "....GGG..GGG....",
        "...GWKGGGGWKG...",
        "..GGWWGGGGWWGG..",
        "..GGGGGGGGGGGG..",
        ".GGGGgggggGGGGG.",
        ".GGGggggggggGGG.",
        ".GGgggggggggGGG.",
        "..GGggggggggGG..",
        "...GGGGGGGGGG...",
        "...GG......GG...",
        "..GG........GG..",
        "..GG........GG..",
        ".GG..........GG.",
        ".GG..........GG.",
        "GGG..........GGG",
        "GG............GG",
    ],
    "snorv0": [
        "................",
        "................",
        "................",
        "................",
        "......NNNN......",
        "....NNNNNNNN....",
        "...NNNNNNNNNN...",
        "..NWWWNNNNWWWN..",
        "..NKKWNNNNKKWN..",
        ".NNKKWNNNNKKWNN.",
        ".NNNNNNNNNNNNNN.",
        ".NNNNNNNNNNNNNN.",
        ".NNNNnnnnnnNNNN.",
        "..NNNNNNNNNNNN..",
        "..nnnn....nnnn..",
        "..nnnn....nnnn..",
    ],
    "snorv1": [
        "................",
        "................",
        "................",
        "................",
        "......NNNN......",
        "....NNNNNNNN....",
        "...NNNNNNNNNN...",
        "..NWWWNNNNWWWN..",
        "..NKKWNNNNKKWN..",
        ".NNKKWNNNNKKWNN.",
        ".NNNNNNNNNNNNNN.",
        ".NNNNNNNNNNNNNN.",
        ".NNNNnnnnnnNNNN.",
        "..NNNNNNNNNNNN..",
        "...nnnn..nnnn...",
        "....nnn..nnn....",
    ],
    "snorv_flat": [
        "................",
        "................",
        "................",
        "................",
        "................",
        "................",
        "................",
        "................",
        "................",
        "................",
        "................",
        "....NNNNNNNN....",
        "..NNKKNNNNKKNN..",
        ".NNNNNNNNNNNNNN.",
        "NNNNNnnnnnnNNNNN",
        ".nnnnn....nnnnn.",
    ],
    "tarvik_sit": [
        "................",
        "................",
        "................",
        "................",
        "...P...P...P....",
        "..PP..PP..PP..P.",
        ".PPPPPPPPPPPPPP.",
        ".PWKPPPPPPPWKPP.",
        "PPWKPPPPPPPWKPPP",
        "PPPPPPPPPPPPPPPP",
        "PPPpppppppppPPPP",
        "PPppppppppppppPP",
        ".Pppppppppppppp.",
        ".PPppppppppppPP.",
        "QQQQQQQQQQQQQQQQ",
        ".QQQ........QQQ.",
    ],
    "tarvik_up": [
        "................",
        "...P...P...P....",
        "..PP..PP..PP..P.",
        ".PPPPPPPPPPPPPP.",
        ".PWKPPPPPPPWKPP.",
        "PPWKPPPPPPPWKPPP",
        "PPPPPPPPPPPPPPPP",
        "PPPpppppppppPPPP",
        "PPppppppppppppPP",
        ".Pppppppppppppp.",
        ".PPppppppppppPP.",
        "QQQQQQQQQQQQQQQQ",
        "..QQ........QQ..",
        ".QQ..........QQ.",
        ".QQ..........QQ.",
        "QQ............QQ",
    ],
}

STAR = ["...XX...", "...XX...", "XXXXXXXX", ".XXXXXX.", "..XXXX..", ".XXXXXX.", ".XX..XX.", "X......X"]


def power_block(frame):
    """The power block: the question block's riveted frame in blue with a star that twinkles."""
    t = art.riveted([art.WATER, art.BLUE_LIGHT][frame], art.BLUE_DARK, art.BLACK)
    mark = [art.GOLD_LIGHT, art.WHITE][frame]
    for row, line in enumerate(STAR):
        for col, c in enumerate(line):
            if c == "X":
                t.set(4 + col, 4 + row, mark)
    return t


# The blocks look like the level's own blocks.
BLOCK_TILES = {
    "brick": art.brick, "question0": lambda: art.question(0), "question1": lambda: art.question(1),
    "question2": lambda: art.question(2), "used": art.used_block,
    "power0": lambda: power_block(0), "power1": lambda: power_block(1),
}


def sprite_sheet():
    tiles = {}
    for name, rows in SPRITES.items():
        tile = art.Tile(art.CLEAR)
        for y, row in enumerate(rows):
            for x, key in enumerate(row):
                colour = PALETTE[key]
                if colour is not None:
                    tile.set(x, y, colour)
        tiles[CELLS[name]] = tile
    for name, make in BLOCK_TILES.items():
        tiles[CELLS[name]] = make()
    return tiles


def write_sheet(game, tiles):
    side, height, texels = art.sheet_texels(tiles, ROWS)
    kvart.write(os.path.join(game, "images", "characters.tga"), kvart.tga_bytes(side, height, texels))
    xml = art.texture_xml("characters.tga", art.transparency_rows(tiles, ROWS))
    kvart.write_text(os.path.join(game, "textures", "characters.kvtexture.xml"),
                     xml.replace('revision="1"', 'revision="%d"' % TEXTURE_REVISION, 1))


# ---- Character types ----

def bound(x, y, w, h, tags):
    return ("<b><x>%d</x><y>%d</y><w>%d</w><h>%d</h><collision_tags count=\"%d\">%s</collision_tags></b>"
            % (x, y, w, h, len(tags), "".join("<t>%s</t>" % t for t in tags)))


def character_xml(name, script_uid, spawn, destruction, values, cells, animations, textures=True, dest=(-8, -16)):
    """cells: names of sheet sprites (or None for a cell without chunks), each drawn from dest;
    animations: (name, loop_target, [(cell, duration, script_call_uid, [bound, ...])])."""
    out = ['<character revision="1">', "  <name>%s</name>" % name]
    out.append('  <textures count="1"><t>%d</t></textures>' % TEXTURE_UID if textures
               else '  <textures count="0" />')
    out += ["  <script_uid>%d</script_uid>" % script_uid, "  <initial_state_uid>-1</initial_state_uid>",
            "  <destruction_policy>%s</destruction_policy>" % destruction,
            "  <spawn_policy>%s</spawn_policy>" % spawn,
            '  <runtime_init_values count="%d">' % len(values)]
    out += ["    <v><name>%s</name><value>%s</value></v>" % v for v in values]
    out += ["  </runtime_init_values>", '  <script_property_values count="0" />',
            '  <color_swap_defaults count="0" />', '  <cells count="%d">' % len(cells)]
    for cell in cells:
        if cell is None:
            out.append('    <c><name>empty</name><chunks count="0" /></c>')
            continue
        column, row = CELLS[cell]
        out.append('    <c><name>%s</name><chunks count="1"><k><x>%d</x><y>%d</y><width>16</width>'
                   "<height>16</height><dest_x>%d</dest_x><dest_y>%d</dest_y><flags>0</flags>"
                   "<texture>%d</texture></k></chunks></c>"
                   % (cell, column * 16, row * 16, dest[0], dest[1], TEXTURE_UID))
    out.append('  </cells>')
    out.append('  <animations count="%d">' % len(animations))
    for anim, loop, insts in animations:
        out.append("    <a><name>%s</name><loop_target>%d</loop_target>" % (anim, loop))
        out.append('      <cell_insts count="%d">' % len(insts))
        for cell, duration, call, bounds in insts:
            out.append("        <i><cell>%s</cell><duration>%d</duration><script_call_uid>%d</script_call_uid>"
                       '<bounds count="%d">%s</bounds></i>' % (cell, duration, call, len(bounds), "".join(bounds)))
        out.append("      </cell_insts></a>")
    out += ["  </animations>", "</character>", ""]
    return "\n".join(out)


def pelbo():
    body = [bound(-6, -15, 12, 15, ["player"])]
    return character_xml(
        "pelbo", SCRIPTS[PELBO], "Level Loads", "Never",
        [("Acceleration", "0.0, 1400.0"), ("Max Speed", "150.0, 400.0"), ("Friction", "400.0, 0.0"),
         ("Animation", "idle")],
        ["pelbo_idle", "pelbo_run0", "pelbo_run1", "pelbo_jump"],
        [("idle", -1, [("pelbo_idle", 15, -1, body)]),
         ("run", 0, [("pelbo_run0", 6, -1, body), ("pelbo_run1", 6, -1, body)]),
         ("jump", -1, [("pelbo_jump", 15, -1, body)])])


def walking_enemy(name, script, body_box, flat_box):
    """Walks on "<name>0" and "<name>1", lies flat on "<name>_flat"; spawned in the player's area."""
    body = [bound(*body_box, ["enemy"])]
    flat = [bound(*flat_box, [])]
    return character_xml(
        name, SCRIPTS[script], "Enter Player Area", "Leave Player Area",
        [("Acceleration", "0.0, 1400.0"), ("Max Speed", "60.0, 400.0"), ("Animation", "walk")],
        [name + "0", name + "1", name + "_flat"],
        [("walk", 0, [(name + "0", 10, -1, body), (name + "1", 10, -1, body)]),
         ("flat", -2, [(name + "_flat", 30, -1, flat)])])


def hopping_enemy(name, script, spawn, leave):
    """Sits on "<name>_sit", hops on "<name>_up". One body for both cells: a bound
    that moved with the cell would put its feet into the floor when it lands and sits."""
    body = [bound(-7, -12, 14, 12, ["enemy"])]
    return character_xml(
        name, SCRIPTS[script], spawn, leave,
        [("Acceleration", "0.0, 900.0"), ("Max Speed", "80.0, 400.0"), ("Animation", "sit")],
        [name + "_sit", name + "_up"],
        [("sit", -1, [(name + "_sit", 15, -1, body)]),
         ("hop", -1, [(name + "_up", 15, -1, body)])])


def walker():
    return walking_enemy("walker", WALKER, (-7, -14, 14, 14), (-7, -4, 14, 4))


def hopper():
    return hopping_enemy("hopper", HOPPER, "Enter Player View", "Leave Player View")


def snorv():
    return walking_enemy("snorv", SNORV, (-7, -12, 14, 12), (-7, -5, 14, 5))


def tarvik():
    # Spawned as soon as it is placed, like snorv, so that a painted one shows at once.
    return hopping_enemy("tarvik", TARVIK, "Enter Player Area", "Leave Player Area")


def block(name, cells, shine):
    """A block that never moves: still, drawn at its top-left corner and solid all over. shine:
    its cells' frames; a block of more than one frame turns to "used" when hit from below."""
    square = [bound(0, 0, 16, 16, ["solid"])]
    animations = [("shine", 0, [(cell, duration, -1, square) for cell, duration in shine])]
    if "used" in cells:
        animations.append(("used", -1, [("used", 15, -1, square)]))
    uid = {"brick": BRICK, "coinBlock": COIN_BLOCK, "powerBlock": POWER_BLOCK}[name]
    return character_xml(
        name, SCRIPTS[uid], "Level Loads", "Never",
        [("Physical", "false"), ("Animation", "shine")],
        cells, animations, dest=(0, 0))


def brick_block():
    return block("brick", ["brick"], [("brick", 15)])


def coin_block():
    return block("coinBlock", ["question0", "question1", "question2", "used"],
                 [("question0", 8), ("question1", 8), ("question2", 8), ("question1", 8)])


def power_block_type():
    return block("powerBlock", ["power0", "power1", "used"], [("power0", 16), ("power1", 16)])


def viewporter():
    return character_xml(
        "viewporter", SCRIPTS[VIEWPORTER], "Level Loads", "Never",
        [("Tangible", "false"), ("Physical", "false"), ("Visible", "false")],
        [None], [("still", -1, [("empty", 15, -1, [])])], textures=False)


# ---- Scripts ----

def code(source):
    """A body's source as element text: line breaks as &br;, markup escaped."""
    text = source.strip("\n").replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    return text.replace("\n", "&br;")


def script_xml(name, variables, states, handlers, dependencies=(), revision=1):
    """variables: (uid, name, type, default); states: (uid, name, [(event, source)]), the first
    initial; handlers: (name, [tag, ...], source), all global; dependencies: uids of what the
    script needs loaded with it."""
    out = ['<script revision="%d">' % revision, "  <name>%s</name>" % name,
           '  <variables count="%d">' % len(variables)]
    for uid, var, kind, default in variables:
        out.append("    <var><uid>%d</uid><name>%s</name><type>%s</type><sub_type /><default_value>%s"
                   "</default_value></var>" % (uid, var, kind, default))
    out.append("  </variables>")
    out.append('  <states count="%d">' % len(states))
    for index, (uid, state, events) in enumerate(states):
        out.append("    <state><uid>%d</uid><name>%s</name><initial>%d</initial><events count=\"%d\">"
                   % (uid, state, 1 if index == 0 else 0, len(events)))
        for event, source in events:
            out.append("      <event><name>%s</name><code>%s</code></event>" % (event, code(source)))
        out.append("    </events></state>")
    out.append("  </states>")
    out.append('  <collision_handlers count="%d">' % len(handlers))
    for handler, tags, source in handlers:
        out.append('    <handler><name>%s</name><global>1</global><states count="0" /><tags count="%d">%s</tags>'
                   "<code>%s</code></handler>" % (handler, len(tags), "".join("<n>%s</n>" % t for t in tags),
                                                  code(source)))
    out += ["  </collision_handlers>", '  <functions count="0" />']
    if dependencies:
        out.append('  <dependencies count="%d">%s</dependencies>'
                   % (len(dependencies), "".join("<d>%d</d>" % uid for uid in dependencies)))
    else:
        out.append('  <dependencies count="0" />')
    out += ["</script>", ""]
    return "\n".join(out)


# Stops on solid tiles: the safe position of the contact, the speed on its axis 0.
LAND = """
if (info.direction == "down") {
    me.position = info.safePosition;
    me.velocity.y = 0.0;
    me.air = 0;
} else if (info.direction == "up") {
    me.position = info.safePosition;
    me.velocity.y = 0.0;
} else {
    me.position = info.safePosition;
    me.velocity.x = 0.0;
    me.blocked = 1;
}
"""

PELBO_THINK = """
me.air = me.air + 1;
float acc = GameGetPropF("walkAcc");
if (IsKeyDown("run") != 0) {
    acc = GameGetPropF("runAcc");
}
if (IsKeyDown("left") != 0) {
    me.acceleration.x = 0.0 - acc;
    me.friction.x = 0.0;
    me.mirror = 1;
} else if (IsKeyDown("right") != 0) {
    me.acceleration.x = acc;
    me.friction.x = 0.0;
    me.mirror = 0;
} else {
    me.acceleration.x = 0.0;
    me.friction.x = GameGetPropF("decel");
}
if (IsKeyDown("run") != 0) {
    me.terminalVelocity.x = 150.0;
} else {
    me.terminalVelocity.x = 90.0;
}
if (me.air < 4 && IsKeyPressed("jump") != 0) {
    me.velocity.y = GameGetPropF("jumpBurst");
    me.air = 4;
    PlaySound("jump");
}
if (me.velocity.y < 0.0 && IsKeyDown("jump") != 0) {
    me.acceleration.y = GameGetPropF("jumpGrav");
} else {
    me.acceleration.y = GameGetPropF("fallGrav");
}
string wanted = "idle";
if (me.air > 3) {
    wanted = "jump";
} else if (MathAbs(me.velocity.x) > 8.0) {
    wanted = "run";
}
if (GetCurrentAnimationName(me) != wanted) {
    PlayAnimation(wanted, me);
}
if (me.position.y > 520.0) {
    me.position = me.start;
    me.velocity = vector(0.0, 0.0);
}
"""

PELBO_ENEMY = """
if (info.direction == "down" && info.initialCollision == 1) {
    me.velocity.y = 0.0 - 220.0;
    me.air = 4;
} else if (info.initialCollision == 1 && me.velocity.y >= 0.0) {
    me.position = me.start;
    me.velocity = vector(0.0, 0.0);
}
"""

PELBO_HAZARD = """
me.position = me.start;
me.velocity = vector(0.0, 0.0);
"""

# The walking speed comes from the enemies table; 30.0 stays when the query finds nothing.
WALKER_ENTER = """
TableQueryBegin("enemies");
TableQueryIntersect("enemies", "name", "==", "walker");
list speeds = TableQueryReturnF("enemies", "walk_speed");
if (speeds.size > 0) {
    me.speed = speeds[0];
}
"""

WALKER_THINK = """
if (me.blocked == 1) {
    me.direction = 0.0 - me.direction;
    me.blocked = 0;
}
me.velocity.x = me.direction * me.speed;
if (me.direction > 0.0) {
    me.mirror = 1;
} else {
    me.mirror = 0;
}
"""

WALKER_PLAYER = """
if (info.direction == "up" && info.initialCollision == 1) {
    me.tangible = 0;
    me.physical = 0;
    me.thinking = 0;
    PlayAnimation("flat", me);
}
"""

WALKER_ENEMY = """
if (info.direction == "left" || info.direction == "right") {
    me.blocked = 1;
}
"""

HOPPER_THINK = """
me.air = me.air + 1;
me.wait = me.wait - timeStep;
list near = FindClosestCharacters("pelbo", 1);
if (near.size > 0) {
    character p = near[0];
    if (p.position.x < me.position.x) {
        me.mirror = 0;
    } else {
        me.mirror = 1;
    }
}
if (me.air < 2) {
    me.velocity.x = 0.0;
    if (me.wait <= 0.0) {
        vector hop = GetFlippedVector(vector(0.0 - 40.0, 0.0 - 260.0), me);
        me.velocity = vector(hop.x, 0.0 - 260.0);
        me.wait = 1.5;
        me.air = 2;
        PlayAnimation("hop", me);
    } else if (GetCurrentAnimationName(me) != "sit") {
        PlayAnimation("sit", me);
    }
}
"""

# The camera: base and front follow pelbo; each layer keeps its y.
VIEWPORTER_THINK = """
list near = FindClosestCharactersEx("pelbo", 1, me.position, "");
if (near.size > 0) {
    character p = near[0];
    float x = p.position.x - 112.0;
    if (x < 0.0) {
        x = 0.0;
    }
    vector base = GetViewportPosition("base");
    SetViewportPosition(vector(x, base.y), "base");
    vector front = GetViewportPosition("front");
    SetViewportPosition(vector(x, front.y), "front");
}
"""


# A block hit from below by the player (the block's lower side made contact) shows its used look.
BLOCK_HIT = """
if (info.direction == "down" && info.initialCollision == 1) {
    if (GetCurrentAnimationName(me) != "used") {
        PlayAnimation("used", me);
    }
}
"""


def scripts():
    return {
        "pelbo": script_xml(
            "pelbo",
            [(1, "air", "int", "9"), (2, "blocked", "int", "0"), (3, "start", "vector", "0.0, 0.0")],
            [(1, "play", [("EnterState", "me.start = me.position;"), ("Think", PELBO_THINK)])],
            [("land", ["solid"], LAND), ("enemy", ["enemy"], PELBO_ENEMY), ("hazard", ["hazard"], PELBO_HAZARD)],
            # A level loads only the types placed in it and those its scripts need: the player
            # brings the types the editor paints, so that a painted one has its type loaded.
            dependencies=EDITOR_TYPES, revision=2),
        "walker": script_xml(
            "walker",
            [(1, "air", "int", "0"), (2, "blocked", "int", "0"), (3, "direction", "float", "-1.0"),
             (4, "speed", "float", "30.0")],
            [(1, "walk", [("EnterState", WALKER_ENTER), ("Think", WALKER_THINK)])],
            [("land", ["solid"], LAND), ("player", ["player"], WALKER_PLAYER), ("enemy", ["enemy"], WALKER_ENEMY)]),
        "hopper": script_xml(
            "hopper",
            [(1, "air", "int", "0"), (2, "blocked", "int", "0"), (3, "wait", "float", "1.0")],
            [(1, "hop", [("Think", HOPPER_THINK)])],
            [("land", ["solid"], LAND)]),
        "viewporter": script_xml(
            "viewporter", [], [(1, "follow", [("Think", VIEWPORTER_THINK)])], []),
        "block": script_xml(
            "block", [], [(1, "still", [])], [("hit", ["player"], BLOCK_HIT)]),
    }


def main():
    game = os.path.join(kvart.repository_root(), "PelboClone")
    write_sheet(game, sprite_sheet())
    for name, text in (("pelbo", pelbo()), ("walker", walker()), ("hopper", hopper()),
                       ("viewporter", viewporter()), ("brick", brick_block()), ("coinBlock", coin_block()),
                       ("powerBlock", power_block_type()), ("snorv", snorv()), ("tarvik", tarvik())):
        kvart.write_text(os.path.join(game, "characters", name + ".kvchar.xml"), text)
    for name, text in scripts().items():
        kvart.write_text(os.path.join(game, "scripts", name + ".kvscript.xml"), text)


if __name__ == "__main__":
    main()
