#!/usr/bin/env python3
"""End-to-end tests of the runtime under Wine, driven from Linux.

Each case lays out a fixture game in a fresh folder, runs the fake IDE
(tools/fakeide, a Windows program) under the project's Wine prefix, which
starts KvEngine.exe, and asserts on the fake IDE's JSON lines: the messages
the runtime sent, the message boxes it showed, its window and its exit code.
Cases run one after another: runtimes in one Wine prefix share the
single-instance mutex.

    run_e2e.py --bin BUILD/bin [--wine-run tools/wine-run] [-k NAME] [--keep]
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


# ---- Fixtures ----

def game_xml(name="Fixture Game", view=(256, 240), total_mem_kib=4096, heaps=(32, 64, 16),
             levels=(("start", 10),), first_level_uid=10, extra=""):
    level_items = "".join(
        '    <level><name>%s</name><file>.\\levels\\%s.kvlevel.xml</file><uid>%d</uid></level>\n'
        % (level, level, uid) for level, uid in levels)
    mem = "" if total_mem_kib is None else "  <total_mem_size>%d</total_mem_size>\n" % total_mem_kib
    return ('<game revision="1">\n'
            '  <name>%s</name>\n'
            '  <first_level_uid>%d</first_level_uid>\n'
            '  <view_width>%d</view_width>\n  <view_height>%d</view_height>\n'
            '  <stack_size>%d</stack_size>\n  <dyn_heap_size>%d</dyn_heap_size>\n  <glb_heap_size>%d</glb_heap_size>\n'
            '%s%s'
            '  <levels count="%d">\n%s  </levels>\n'
            '</game>\n') % (name, first_level_uid, view[0], view[1], heaps[0], heaps[1], heaps[2], mem, extra,
                            len(levels), level_items)


# The smallest level a game can start: one empty layer "base".
EMPTY_LEVEL = '<level revision="1"><tile_size>16</tile_size><layers count="1"><l>base</l></layers></level>\n'


def write_game(folder, text, encoding="utf-16", level=EMPTY_LEVEL):
    """A game folder with its description (UTF-16LE with a byte-order mark,
    or 8-bit text) and, for each level file it names, that level."""
    os.makedirs(os.path.join(folder, "intermediate"), exist_ok=True)
    # The tuning GUI's images, which the runtime opens at the end of start-up.
    if not os.path.isdir(os.path.join(folder, "ui")):
        shutil.copytree(os.path.join(ROOT, "PelboClone", "ui"), os.path.join(folder, "ui"))
    path = os.path.join(folder, "game.kvgame.xml")
    data = b"\xff\xfe" + text.encode("utf-16-le") if encoding == "utf-16" else text.encode("ascii")
    with open(path, "wb") as f:
        f.write(data)
    for name in re.findall(r"<file>\.\\levels\\([^<]+)</file>", text):
        os.makedirs(os.path.join(folder, "levels"), exist_ok=True)
        with open(os.path.join(folder, "levels", name), "w") as f:
            f.write(level)
    return path


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# ---- Running ----

class Run:
    def __init__(self, events, seconds):
        self.events = events
        self.seconds = seconds

    def of(self, event, **match):
        return [e for e in self.events if e.get("event") == event and all(e.get(k) == v for k, v in match.items())]

    def messages(self, type_=None):
        return [e for e in self.of("message") if type_ is None or e["type"] == type_]

    def exit_code(self, instance="first"):
        exits = self.of("exit", instance=instance)
        return exits[0]["code"] if exits else None

    def boxes(self, instance="first"):
        return self.of("box", instance=instance)


class Harness:
    def __init__(self, args):
        self.bin = os.path.abspath(args.bin)
        self.wine_run = os.path.abspath(args.wine_run)
        self.keep = args.keep
        self.scratch = tempfile.mkdtemp(prefix="kv-e2e-")
        self.xvfb = None
        self.shared = {}            # what one case leaves for a later one

    def start_display(self):
        if os.environ.get("DISPLAY"):
            return
        for n in range(130, 170):
            if not os.path.exists("/tmp/.X%d-lock" % n) and not os.path.exists("/tmp/.X11-unix/X%d" % n):
                break
        self.xvfb = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists("/tmp/.X11-unix/X%d" % n):
                break
            time.sleep(0.05)
        os.environ["DISPLAY"] = ":%d" % n

    def prepare_prefix(self):
        # Without a window manager, Wine waits two seconds for every managed
        # window it hides or destroys; unmanaged windows close at once.
        subprocess.run([self.wine_run, "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed",
                        "/d", "N", "/f"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    def warm_up(self):
        # The first GDI text in a prefix makes Wine and fontconfig build their
        # font caches, which can stall a frame for seconds; one untimed run
        # of the demo keeps that out of the timed cases.
        exe = demo_layout(self, "warm-up")
        self.run("warm-up", ["--close-after-seconds", "1"], [], runtime=exe, cwd=os.path.dirname(exe))

    def close(self):
        if self.xvfb is not None:
            self.xvfb.terminate()
            self.xvfb.wait()
        if not self.keep:
            shutil.rmtree(self.scratch, ignore_errors=True)

    def folder(self, name):
        path = os.path.join(self.scratch, name)
        os.makedirs(path, exist_ok=True)
        return path

    def run(self, case, ide_options, runtime_args, runtime=None, cwd=None, timeout=25):
        """Runs the fake IDE with the runtime and returns its events."""
        out = os.path.join(self.scratch, case + ".jsonl")
        runtime = runtime or os.path.join(self.bin, "KvEngine.exe")
        command = ([self.wine_run, os.path.join(self.bin, "fakeide.exe"), "--out", wine_path(out),
                    "--timeout", str(timeout)] + ide_options + ["--", wine_path(runtime)] + runtime_args)
        started = time.time()
        process = subprocess.Popen(command, cwd=cwd or self.bin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        try:
            output, _ = process.communicate(timeout=timeout + 30)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            output, _ = process.communicate()
            raise AssertionError("the fake IDE itself did not end")
        return Run(read_events(out, output), time.time() - started)

    def run_pictured(self, case, ide_options, runtime_args, runtime=None, cwd=None, settle=1.5, timeout=25):
        """As run, on an X display of its own (no other program's window can
        cover the runtime's), with a picture of the display taken settle
        seconds after the fake IDE recorded the runtime's window (the
        --window actions must start with "client"). Returns the events and
        the picture (None when no window was recorded)."""
        out = os.path.join(self.scratch, case + ".jsonl")
        log = os.path.join(self.scratch, case + ".out")
        runtime = runtime or os.path.join(self.bin, "KvEngine.exe")
        command = ([self.wine_run, os.path.join(self.bin, "fakeide.exe"), "--out", wine_path(out),
                    "--timeout", str(timeout)] + ide_options + ["--", wine_path(runtime)] + runtime_args)
        display = free_display()
        xvfb = subprocess.Popen(["Xvfb", ":%d" % display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        picture = None
        started = time.time()
        try:
            wait_for_display(display)
            env = dict(os.environ, DISPLAY=":%d" % display)
            with open(log, "wb") as output:
                process = subprocess.Popen(command, cwd=cwd or self.bin, stdout=output, stderr=subprocess.STDOUT,
                                           start_new_session=True, env=env)
                deadline = time.time() + timeout + 30
                while process.poll() is None and time.time() < deadline:
                    if os.path.exists(out) and '"event":"window"' in open(out, encoding="utf-8").read():
                        time.sleep(settle)
                        picture = Picture.of_display(display)
                        break
                    time.sleep(0.1)
                try:
                    process.wait(timeout=max(1, deadline - time.time()))
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
                    raise AssertionError("the fake IDE itself did not end")
        finally:
            xvfb.terminate()
            xvfb.wait()
        with open(log, "rb") as f:
            return Run(read_events(out, f.read()), time.time() - started), picture


def read_events(out, output):
    """The fake IDE's JSON lines; it must have finished."""
    events = []
    if os.path.exists(out):
        with open(out, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line:
                    events.append(json.loads(line))
    if not any(e.get("event") == "done" for e in events):
        raise AssertionError("the fake IDE did not finish: %s" % output.decode(errors="replace")[-2000:])
    return events


def free_display():
    for n in range(170, 230):
        if not os.path.exists("/tmp/.X%d-lock" % n) and not os.path.exists("/tmp/.X11-unix/X%d" % n):
            return n
    raise AssertionError("no free X display number")


def wait_for_display(n):
    for _ in range(100):
        if os.path.exists("/tmp/.X11-unix/X%d" % n):
            return
        time.sleep(0.05)
    raise AssertionError("the X display :%d did not start" % n)


class Picture:
    """A screenshot of a whole X display as RGB pixels."""

    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb

    @staticmethod
    def of_display(display):
        shot = subprocess.run("xwd -root -display :%d | convert xwd:- ppm:-" % display, shell=True,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60).stdout
        # P6, width, height and maximum value, each ended by one blank, with
        # comment lines ("#...") between them; then the pixels.
        fields = []
        at = 0
        while len(fields) < 4 and at < len(shot):
            if shot[at:at + 1] == b"#":
                at = shot.index(b"\n", at) + 1
                continue
            end = at
            while end < len(shot) and shot[end] not in b" \t\r\n":
                end += 1
            fields.append(shot[at:end])
            at = end + 1
        check(len(fields) == 4 and fields[0] == b"P6" and fields[3] == b"255", "not a screenshot: %r" % shot[:20])
        width, height = int(fields[1]), int(fields[2])
        check(len(shot) - at >= width * height * 3, "a short screenshot")
        return Picture(width, height, shot[at:at + width * height * 3])

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def check_sizes(run):
    bad = [m for m in run.messages() if not m["size_ok"]]
    check(not bad, "messages with a wrong size: %s" % bad)


# ---- Cases ----

def case_tool_session(h):
    """A whole session: log line, level handshake, reports once a second, memory sizes, message 11, exit 0."""
    for encoding in ("utf-16", "ansi"):
        game = write_game(h.folder("session-" + encoding), game_xml(total_mem_kib=4096), encoding)
        run = h.run("session-" + encoding, ["--close-after-seconds", "5"], ["-game", wine_path(game)])
        check(run.exit_code() == 0, "%s: exit code %s" % (encoding, run.exit_code()))
        check(not run.of("box"), "%s: boxes %s" % (encoding, run.of("box")))
        check_sizes(run)
        logs = run.messages(3)
        check([m["text"] for m in logs] == ["INFO:Change to level: 'start'"], "%s: log %s" % (encoding, logs))
        types = [m["type"] for m in run.messages()]
        check(types[:2] == [3, 2], "%s: the level change logs, then message 2: %s" % (encoding, types[:4]))
        sent = [s["what"] for s in run.of("sent")]
        check(sent[:1] == ["type 8"], "%s: the go-ahead answers message 2: %s" % (encoding, sent))
        stats = run.messages(0)
        check(len(stats) >= 2, "%s: %d statistics in 5 s" % (encoding, len(stats)))
        gaps = [b["t"] - a["t"] for a, b in zip(stats, stats[1:])]
        # Once a second of frames; a loaded machine stretches a gap by a slow frame or two.
        check(all(600 <= g <= 2500 for g in gaps), "%s: statistics about once a second: %s" % (encoding, gaps))
        check(all(s["frames"] > 0 and s["fps"] > 0 for s in stats), "%s: frames counted" % encoding)
        memory = run.messages(1)
        check(len(memory) == len(stats), "%s: a memory report after each statistics" % encoding)
        for m in memory:
            check(m["pool_size"] == 4096 * 1024, "%s: pool size %d" % (encoding, m["pool_size"]))
            check(m["pool_in_use"] > 0 and m["pool_peak"] >= m["pool_in_use"], "%s: pool use %s" % (encoding, m))
            check(m["reserved_zero"], "%s: reserved words" % encoding)
        check(types[-1] != 7, "%s: an IDE that closes gets no exit message" % encoding)
        cache = os.path.join(os.path.dirname(game), "intermediate", "game.kvgame.xmlbin")
        check(os.path.isfile(cache), "%s: the description's cache file %s" % (encoding, cache))


def case_demo_game_by_default(h):
    """No -game: the default path "..\\PelboClone\\pelbo.kvgame.xml" from the runtime's folder."""
    layout = h.folder("default-path")
    bin_folder = os.path.join(layout, "bin")
    os.makedirs(bin_folder, exist_ok=True)
    shutil.copy(os.path.join(h.bin, "KvEngine.exe"), bin_folder)
    link = os.path.join(layout, "PelboClone")
    if not os.path.exists(link):
        os.symlink(os.path.join(ROOT, "PelboClone"), link)
    # The window actions take their time after the go-ahead; the frames after them still report.
    run = h.run("default-path", ["--window", "client,resize-parent,fit,client,wait:1200",
                                 "--close-after-seconds", "5"], [],
                runtime=os.path.join(bin_folder, "KvEngine.exe"), cwd=bin_folder)
    check(run.exit_code() == 0, "exit code %s" % run.exit_code())
    check(not run.of("box"), "boxes %s" % run.of("box"))
    logs = [m["text"] for m in run.messages(3)]
    check(logs == ["INFO:Change to level: 'lv1-1'"], "log %s" % logs)
    memory = run.messages(1)
    check(memory and memory[0]["pool_size"] == 32768 * 1024, "pool %s" % memory[:1])
    # The start level's song is loaded (not started in edit mode): its whole Ogg file is held under tag 6.
    song = os.path.getsize(os.path.join(ROOT, "PelboClone", "sounds", "lv1-1.ogg"))
    check(memory and memory[0]["sound"] > song, "sound memory %s, song %d bytes" % (memory[:1], song))
    windows = run.of("window")
    check(windows and windows[0]["child"] and windows[0]["parent_is_ide"], "tool window %s" % windows)
    check(windows[0]["client"] == [800, 700], "child fills the IDE's client area: %s" % windows[0]["client"])
    parent = [p for p in run.of("parent") if "window" not in p]
    check(parent and len(windows) == 2 and windows[1]["client"] == parent[0]["client"],
          "message 15 refits the window to the resized parent: %s, %s" % (windows, parent))


def case_no_start_level(h):
    """An empty level list: "Startup level not found", message 7, exit 1 once the IDE closes."""
    game = write_game(h.folder("no-level"), game_xml(levels=(), first_level_uid=0))
    run = h.run("no-level", [], ["-game", wine_path(game)])
    boxes = run.boxes()
    check([(b["caption"], b["text"]) for b in boxes] == [("KvEngine", "Startup level not found")],
          "boxes %s" % boxes)
    check(boxes[0]["owned"], "the box is owned by the main window")
    check([m["type"] for m in run.messages()] == [7], "messages %s" % [m["type"] for m in run.messages()])
    check(run.exit_code() == 1, "exit code %s" % run.exit_code())


def case_missing_start_level_uid(h):
    """-level with a uid the list does not hold."""
    game = write_game(h.folder("bad-level"), game_xml())
    run = h.run("bad-level", ["--no-tool"], ["-game", wine_path(game), "-level", "77"])
    check([b["text"] for b in run.boxes()] == ["Startup level not found"], "boxes %s" % run.boxes())
    check(run.exit_code() == 1, "exit code %s" % run.exit_code())


def case_tiny_pool(h):
    """A 1 KiB General Pool exhausts while the description loads: its box, message 7, exit 1."""
    game = write_game(h.folder("tiny-pool"), game_xml(total_mem_kib=1))
    run = h.run("tiny-pool", [], ["-game", wine_path(game)])
    boxes = run.boxes()
    check([(b["caption"], b["text"]) for b in boxes] == [("KvEngine", "Memory Allocation Failure - General Pool")],
          "boxes %s" % boxes)
    check(not boxes[0]["owned"], "no window exists yet")
    check([m["type"] for m in run.messages()] == [7], "messages %s" % [m["type"] for m in run.messages()])
    check(run.exit_code() == 1, "exit code %s" % run.exit_code())


def case_window_follows_the_size_menu(h):
    """A pop-up window: (W x s + 80) x (H x s + 80), 2x at first, then 3x and 1x from the Size menu."""
    for view in ((256, 240), (320, 240)):
        name = "window-%dx%d" % view
        game = write_game(h.folder(name), game_xml(view=view))
        run = h.run(name, ["--no-tool", "--window", "client,syscmd:E070,client,syscmd:E050,client,syscmd:E040,close"],
                    ["-game", wine_path(game)])
        clients = [w["client"] for w in run.of("window")]
        expected = [[view[0] * s + 80, view[1] * s + 80] for s in (2, 3, 1)]
        check(clients == expected, "%s: client areas %s, expected %s" % (name, clients, expected))
        windows = run.of("window")
        check(all(not w["child"] for w in windows), "%s: a pop-up window" % name)
        check(windows[0]["title"] == "Fixture Game", "%s: title %r" % (name, windows[0]["title"]))
        check(run.exit_code() == 0, "%s: exit code %s" % (name, run.exit_code()))
        check(not run.of("box"), "%s: boxes %s" % (name, run.of("box")))


def case_second_instance(h):
    """A second runtime while one runs: "An instance is already running." (caption "Error"), exit 0."""
    game = write_game(h.folder("second"), game_xml())
    run = h.run("second", ["--second-instance", "--close-after-seconds", "1"], ["-game", wine_path(game)])
    boxes = run.boxes("second")
    check([(b["caption"], b["text"]) for b in boxes] == [("Error", "An instance is already running.")],
          "second instance's boxes %s" % boxes)
    check(not boxes[0]["owned"], "no owner window")
    check(run.exit_code("second") == 0, "second exit code %s" % run.exit_code("second"))
    check(not run.boxes("first"), "first instance's boxes %s" % run.boxes("first"))
    check(run.exit_code("first") == 0, "first exit code %s" % run.exit_code("first"))


def case_ide_closes_mid_run(h):
    """The IDE closes its pipes: mid-run, at the level start and while the level start waits; no hang."""
    game = write_game(h.folder("ide-gone"), game_xml())
    variants = [
        ("after-stats", ["--fault", "close@stats"]),
        ("at-level-start", ["--fault", "close@level"]),
        ("withheld-go-ahead", ["--ack-level", "never", "--close-after-seconds", "1.5"]),
        ("size-4", ["--fault", "size4@stats"]),
        ("size-huge", ["--fault", "sizehuge@connect"]),
    ]
    for name, options in variants:
        run = h.run("ide-gone-" + name, options, ["-game", wine_path(game)], timeout=20)
        check(run.exit_code() == 0, "%s: exit code %s" % (name, run.exit_code()))
        check(not run.of("exit", timeout=True), "%s: the runtime hung" % name)
        check(not run.of("box"), "%s: boxes %s" % (name, run.of("box")))
        check(run.seconds < 15, "%s: took %.1f s" % (name, run.seconds))
    # The go-ahead withheld: no frame runs while the level start waits.
    run = h.run("ide-gone-withheld-check", ["--ack-level", "never", "--close-after-seconds", "2.5"],
                ["-game", wine_path(game)])
    check(not run.messages(0), "statistics while the level start waits: %s" % run.messages(0))


def case_unknown_messages_are_skipped(h):
    """Unknown types and a reply without its word are dropped; the session goes on."""
    game = write_game(h.folder("unknown"), game_xml())
    run = h.run("unknown", ["--fault", "unknown@connect", "--fault", "short10@connect", "--send", "14:1@level",
                            "--send", "15@level", "--close-after-seconds", "2.5"], ["-game", wine_path(game)])
    check(run.exit_code() == 0, "exit code %s" % run.exit_code())
    check(len(run.messages(0)) >= 1, "statistics after the unknown messages")
    check(run.messages(2), "the level start")


def case_foreign_window(h):
    """Pipes served by a process that does not own the -tool window: the link stays disabled."""
    game = write_game(h.folder("foreign"), game_xml())
    run = h.run("foreign", ["--foreign-window", "--window", "wait:1500,client,close"], ["-game", wine_path(game)])
    check(not run.messages(), "messages over a link that must stay disabled: %s" % run.messages()[:3])
    check(run.of("window"), "the runtime ran")
    check(run.exit_code() == 0, "exit code %s" % run.exit_code())


def case_switches_are_whole_arguments(h):
    """Switch names inside the program's path turn nothing on."""
    layout = h.folder("path -tool 7 -level 9")
    shutil.copy(os.path.join(h.bin, "KvEngine.exe"), layout)
    game = write_game(h.folder("switch-game"), game_xml())
    run = h.run("switches", ["--no-tool", "--window", "client,close"], ["-game", wine_path(game)],
                runtime=os.path.join(layout, "KvEngine.exe"))
    windows = run.of("window")
    check(windows and not windows[0]["child"], "a pop-up window, not tool mode: %s" % windows)
    check(not run.of("box"), "boxes %s" % run.of("box"))
    check(run.exit_code() == 0, "exit code %s" % run.exit_code())


def case_game_path_too_long(h):
    """A game path longer than 259 characters is refused with a message, exit 1."""
    run = h.run("long-path", ["--no-tool"], ["-game", "C:\\" + "a" * 300 + ".kvgame.xml"])
    check([(b["caption"], b["text"]) for b in run.boxes()] ==
          [("KvEngine", "The game path is longer than 259 characters.")], "boxes %s" % run.boxes())
    check(run.exit_code() == 1, "exit code %s" % run.exit_code())


def case_packed_game_ignores_its_command_line(h):
    """A copy of the runtime with the game packed into its resources starts from them, away from any game
    folder, and ignores -game, -level and -tool."""
    folder = h.folder("packed")
    game = write_game(os.path.join(folder, "source"), game_xml(name="Packed Game"))
    exe = os.path.join(folder, "run", "KvEngine.exe")
    os.makedirs(os.path.dirname(exe), exist_ok=True)
    shutil.copy(os.path.join(h.bin, "KvEngine.exe"), exe)
    pack = subprocess.run([h.wine_run, os.path.join(h.bin, "kvpack.exe"), "-game", wine_path(game),
                           "-out", wine_path(os.path.join(folder, "pack")), "-exe", wine_path(exe)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    check(pack.returncode == 0, "kvpack: %s" % pack.stdout.decode(errors="replace")[-1000:])
    shutil.rmtree(os.path.join(folder, "source"))
    run = h.run("packed", ["--no-tool", "--window", "client,close"],
                ["-game", "Z:\\nowhere\\none.kvgame.xml", "-level", "77", "-tool", "65538"],
                runtime=exe, cwd=os.path.dirname(exe))
    windows = run.of("window")
    check(windows and windows[0]["title"] == "Packed Game", "the packed description's window: %s" % windows)
    check(not windows[0]["child"], "-tool is ignored: %s" % windows)
    check(not run.of("box"), "boxes %s" % run.of("box"))
    check(run.exit_code() == 0, "exit code %s" % run.exit_code())


# ---- The demo game's levels ----

# Colours of the demo's tile art (tools/art/make_level_art.py).
SKY = (92, 148, 252)
CAVE = (16, 16, 40)
DIRT = (200, 76, 12)
GRASS = (0, 168, 0)
GRASS_LIGHT = (128, 208, 16)
BLACK = (0, 0, 0)
WHITE = (252, 252, 252)
BLUE_BRICK = (0, 64, 136)
BLUE_LIGHT = (60, 120, 212)
MOUNTAIN = (72, 56, 120)
DESKTOP = (0x89, 0xC4, 0xFE)

# Game pixels of the first view and what each shows. Layer "base" is viewed
# at (0, 240), so its tile (c, r) is at (16c, 16(r - 15)); "front" is viewed
# at (0, 0). The editor's palette (game pixels x up to 73, y 47-158) and its
# settings panel (x from 131, y 14-206) cover parts of the view.
LV1_1_PROBES = [
    (40, 40, SKY, "empty sky"),
    (136, 216, DIRT, "the middle of a dirt tile, base (8, 28)"),
    (104, 194, GRASS, "the grass of base (6, 27), between the editor's palette and settings panel"),
    (101, 143, BLACK, "the bottom edge of the question block, base (6, 23)"),
    (40, 184, GRASS, "a hill behind the playfield, base (2, 26)"),
    (161, 131, DESKTOP, "the editor's settings panel over the bricks of base (10, 23)"),
    (33, 54, DESKTOP, "the editor's palette window, between its items"),
    (51, 189, GRASS_LIGHT, "a tuft of front (3, 11), drawn over the hill behind it"),
]
LV1_2_PROBES = [
    (100, 100, CAVE, "the cave's background"),
    (136, 216, BLUE_BRICK, "the middle of the cave floor, base (8, 28)"),
    (104, 193, BLUE_LIGHT, "the floor's top edge, base (6, 27), between the editor's palette and settings panel"),
    (129, 1, BLUE_BRICK, "the ceiling, base (8, 15)"),
    (56, 184, MOUNTAIN, "a mountain behind the playfield, base (3, 26)"),
]
# The animated question blocks of lv1-1's first view, as game-pixel rectangles.
LV1_1_ANIMATED = [(16 * c, 16 * (r - 15), 16, 16) for c, r in ((6, 23), (11, 23), (13, 23), (12, 19))]


def demo_layout(h, name, runtime=None):
    """A bin folder with a copy of the runtime beside the demo game, as the default game path expects it."""
    layout = h.folder(name)
    bin_folder = os.path.join(layout, "bin")
    os.makedirs(bin_folder, exist_ok=True)
    shutil.copy(runtime or os.path.join(h.bin, "KvEngine.exe"), bin_folder)
    link = os.path.join(layout, "PelboClone")
    if not os.path.exists(link):
        os.symlink(os.path.join(ROOT, "PelboClone"), link)
    return os.path.join(bin_folder, "KvEngine.exe")


def game_view(run, picture):
    """The game view's top-left window pixel on the display, from the
    recorded window: the client area lies inside equal side and bottom
    borders, and the view 40 pixels inside the client area."""
    window = run.of("window")[0]
    left, top, width, height = window["outer"]
    client_width, client_height = window["client"]
    border = (width - client_width) // 2
    return left + border + 40, top + height - client_height - border + 40


def probe(picture, origin, scale, x, y):
    """The colour at the middle of game pixel (x, y)."""
    return picture.at(origin[0] + scale * x + scale // 2, origin[1] + scale * y + scale // 2)


def check_probes(picture, origin, probes, what):
    wrong = []
    for x, y, colour, meaning in probes:
        seen = probe(picture, origin, 2, x, y)
        if any(abs(a - b) > 8 for a, b in zip(seen, colour)):
            wrong.append("%s at (%d, %d): %s, not %s" % (meaning, x, y, seen, colour))
    check(not wrong, "%s: %s" % (what, "; ".join(wrong)))


def view_pixels(picture, origin, skip):
    """The game view at scale 2 (256 x 240 game pixels), without the game-pixel rectangles in skip."""
    pixels = {}
    for y in range(240):
        for x in range(256):
            if not any(sx <= x < sx + sw and sy <= y < sy + sh for sx, sy, sw, sh in skip):
                pixels[(x, y)] = probe(picture, origin, 2, x, y)
    return pixels


def demo_picture(h, name, exe, args):
    run, picture = h.run_pictured(name, ["--no-tool", "--window", "client,wait:4000,close"], args,
                                  runtime=exe, cwd=os.path.dirname(exe))
    check(picture is not None, "%s: no window to look at" % name)
    check(not run.of("box"), "%s: boxes %s" % (name, run.of("box")))
    check(run.exit_code() == 0, "%s: exit code %s" % (name, run.exit_code()))
    check(run.of("window")[0]["client"] == [256 * 2 + 80, 240 * 2 + 80], "%s: the view at scale 2" % name)
    return run, picture


def case_demo_level_picture(h):
    """The demo game's first level in the window at scale 2 with the editor's panels over it: sky, ground,
    a question block, the background scenery and the front layer's where the level puts them; the second
    level with -level 2."""
    exe = demo_layout(h, "demo-picture")
    run, picture = demo_picture(h, "demo-picture", exe, [])
    check_probes(picture, game_view(run, picture), LV1_1_PROBES, "lv1-1")
    # The tuning GUI's desktop fills the margin around the game view.
    view_x, view_y = game_view(run, picture)
    for x, y in ((5, 5), (586, 554), (10, 300)):
        seen = picture.at(view_x - 40 + x, view_y - 40 + y)
        check(all(abs(a - b) <= 8 for a, b in zip(seen, DESKTOP)), "the desktop at (%d, %d): %s" % (x, y, seen))
    h.shared["lv1-1"] = view_pixels(picture, game_view(run, picture), LV1_1_ANIMATED)
    run, picture = demo_picture(h, "demo-picture-2", exe, ["-level", "2"])
    check_probes(picture, game_view(run, picture), LV1_2_PROBES, "lv1-2")


def case_packed_demo_shows_the_same_picture(h):
    """The demo game packed into a copy of the runtime: the same first view, pixel for pixel (the animated
    question blocks aside), with no game folder beside it."""
    if "lv1-1" not in h.shared:
        run, picture = demo_picture(h, "demo-unpacked", demo_layout(h, "demo-unpacked"), [])
        h.shared["lv1-1"] = view_pixels(picture, game_view(run, picture), LV1_1_ANIMATED)
    folder = h.folder("demo-packed")
    exe = os.path.join(folder, "run", "KvEngine.exe")
    os.makedirs(os.path.dirname(exe), exist_ok=True)
    shutil.copy(os.path.join(h.bin, "KvEngine.exe"), exe)
    pack = subprocess.run([h.wine_run, os.path.join(h.bin, "kvpack.exe"), "-game",
                           wine_path(os.path.join(ROOT, "PelboClone", "pelbo.kvgame.xml")),
                           "-out", wine_path(os.path.join(folder, "pack")), "-exe", wine_path(exe)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    check(pack.returncode == 0, "kvpack: %s" % pack.stdout.decode(errors="replace")[-1000:])
    run, picture = demo_picture(h, "demo-packed", exe, [])
    packed = view_pixels(picture, game_view(run, picture), LV1_1_ANIMATED)
    differing = [p for p in packed if packed[p] != h.shared["lv1-1"][p]]
    check(not differing, "%d game pixels differ, the first at %s: %s against %s" %
          (len(differing), differing[:1], [packed[p] for p in differing[:1]],
           [h.shared["lv1-1"][p] for p in differing[:1]]))


def case_level_change_completes_the_handshake(h):
    """A level change through the pending index (-level 2 picks the second level): its log line, then
    message 2 answered by the go-ahead, then the frames run."""
    exe = demo_layout(h, "demo-change")
    run = h.run("demo-change", ["--close-after-seconds", "2.5"], ["-level", "2"], runtime=exe,
                cwd=os.path.dirname(exe))
    check(run.exit_code() == 0, "exit code %s" % run.exit_code())
    check(not run.of("box"), "boxes %s" % run.of("box"))
    check_sizes(run)
    check([m["text"] for m in run.messages(3)] == ["INFO:Change to level: 'lv1-2'"], "log %s" % run.messages(3))
    types = [m["type"] for m in run.messages()]
    check(types[:2] == [3, 2], "the change's log line, then message 2: %s" % types[:4])
    check([s["what"] for s in run.of("sent")][:1] == ["type 8"], "the go-ahead answers message 2")
    check(any(s["frames"] > 0 for s in run.messages(0)), "frames run after the handshake")


def case_level_with_a_bad_tile_size_is_fatal(h):
    """A level whose tile_size is not a power of two ends the run with the engine's error naming the file."""
    game = write_game(h.folder("bad-tile-size"), game_xml(),
                      level='<level revision="1"><tile_size>12</tile_size></level>\n')
    run = h.run("bad-tile-size", [], ["-game", wine_path(game)])
    boxes = run.boxes()
    check([(b["caption"], b["text"]) for b in boxes] ==
          [("KvEngine", "Bad tile_size 12 in level file '.\\levels\\start.kvlevel.xml'")], "boxes %s" % boxes)
    check([m["type"] for m in run.messages()] == [3, 7], "the change's log line, then message 7: %s" %
          [m["type"] for m in run.messages()])
    check(run.exit_code() == 1, "exit code %s" % run.exit_code())


def write_script_game(h, name, type_name, script_name, code):
    """A game whose one level places one character of type type_name (uid 20) at (8, 8), whose script
    script_name (uid 5) has one state "idle" with a Think event of the given code (lines joined by &br;)."""
    folder = h.folder(name)
    extra = ('  <characters count="1"><character><name>%s</name><file>.\\characters\\%s.xml</file>'
             '<uid>20</uid></character></characters>\n'
             '  <scripts count="1"><script><name>%s</name><file>.\\scripts\\%s.xml</file>'
             '<uid>5</uid></script></scripts>\n') % (type_name, type_name, script_name, script_name)
    level = ('<level revision="1"><tile_size>16</tile_size><layers count="1"><l>base</l></layers>'
             '<character_insts count="1"><c><uid>20</uid><x>8</x><y>8</y><flags>0</flags><layer>0</layer>'
             '<instance_tag /><runtime_prop_overrides count="0" /><script_var_overrides count="0" />'
             '<color_swap_overrides count="0" /></c></character_insts></level>\n')
    game = write_game(folder, game_xml(extra=extra), level=level)
    files = {
        ("characters", type_name):
            '<character revision="1"><name>%s</name><textures count="0" />'
            '<script_uid>5</script_uid><initial_state_uid>-1</initial_state_uid>'
            '<spawn_policy>Level Loads</spawn_policy><cells count="1"><c><name>c</name>'
            '<chunks count="0" /></c></cells><animations count="1"><a><name>a</name>'
            '<loop_target>-1</loop_target><cell_insts count="0" /></a></animations></character>\n' % type_name,
        ("scripts", script_name):
            '<script revision="1"><name>%s</name><variables count="0" /><states count="1">'
            '<state><uid>1</uid><name>idle</name><initial>1</initial><events count="1"><event>'
            '<name>Think</name><code>%s</code></event></events></state></states>'
            '<collision_handlers count="0" /><functions count="0" /><dependencies count="0" /></script>\n'
            % (script_name, code),
    }
    for (kind, file_name), text in files.items():
        os.makedirs(os.path.join(folder, kind), exist_ok=True)
        with open(os.path.join(folder, kind, file_name + ".xml"), "w") as f:
            f.write(text)
    return game


def case_script_does_not_compile(h):
    """A level whose placed character's script has a compile error: the level start compiles it and ends the
    run with the script host's error naming the script, state and event, then the compiler's line."""
    game = write_script_game(h, "bad-script", "broken", "broken", "int a = 1;&br;a = a + ;")
    run = h.run("bad-script", [], ["-game", wine_path(game)])
    boxes = run.boxes()
    check([(b["caption"], b["text"]) for b in boxes] ==
          [("KvEngine", "Script Error:\r\nScript='broken', State='idle', Event='Think'\r\n"
                        "(Ln 2) Error: No identifier to operate on for addition")], "boxes %s" % boxes)
    # The level start runs to its end (message 2) before the main loop shows the error.
    check([m["type"] for m in run.messages()] == [3, 2, 7], "the change's log line, message 2, then message 7: %s"
          % [m["type"] for m in run.messages()])
    check(run.exit_code() == 1, "exit code %s" % run.exit_code())


def case_runaway_recursion_is_fatal(h):
    """A script function that calls itself without end, and EnterState events that change the state back and
    forth, on a Script Stack of 24 MiB: deeper than the main thread's native stack holds, so the nesting ends
    on the script host's guard with the Script Stack's fatal message and exit code 1, never a crash."""
    def state(uid, name, initial, code):
        return ('<state><uid>%d</uid><name>%s</name><initial>%d</initial><events count="1"><event>'
                '<name>EnterState</name><code>%s</code></event></events></state>' % (uid, name, initial, code))
    scripts = {
        "recursion": ([state(1, "idle", 1, "deep();")],
                      '<functions count="1"><function><uid>1</uid><name>deep</name><return_type>int</return_type>'
                      '<global>1</global><states count="0" /><params count="0" /><code>return deep() + 1;</code>'
                      '</function></functions>'),
        "ping-pong": ([state(1, "ping", 1, 'ChangeState("pong", me);'),
                       state(2, "pong", 0, 'ChangeState("ping", me);')], '<functions count="0" />'),
    }
    extra = ('  <characters count="1"><character><name>nest</name><file>.\\characters\\nest.xml</file>'
             '<uid>20</uid></character></characters>\n'
             '  <scripts count="1"><script><name>nest</name><file>.\\scripts\\nest.xml</file>'
             '<uid>5</uid></script></scripts>\n')
    for name, (states, functions) in scripts.items():
        game = write_script_game(h, "runaway-" + name, "nest", "nest", "")
        folder = os.path.dirname(game)
        with open(game, "wb") as f:
            f.write(b"\xff\xfe" + game_xml(extra=extra, heaps=(24576, 64, 16), total_mem_kib=32768)
                    .encode("utf-16-le"))
        with open(os.path.join(folder, "scripts", "nest.xml"), "w") as f:
            f.write('<script revision="1"><name>nest</name><variables count="0" /><states count="%d">%s</states>'
                    '<collision_handlers count="0" />%s<dependencies count="0" /></script>\n'
                    % (len(states), "".join(states), functions))
        run = h.run("runaway-" + name, [], ["-game", wine_path(game)])
        boxes = run.boxes()
        check([(b["caption"], b["text"]) for b in boxes] == [("KvEngine", "Memory Allocation Failure - Script Stack")],
              "%s: boxes %s" % (name, boxes))
        check(run.exit_code() == 1, "%s: exit code %s" % (name, run.exit_code()))


def case_debugger_breakpoint_step_and_watches(h):
    """The IDE plants a breakpoint on a comment line before the go-ahead (it moves to the next line with
    code), the viewporter's Think stops there with its locals, a step over stops on the next line with the
    value changed, the next frame stops again, and the IDE then removes the breakpoint and lists none."""
    # Lines from 0: the declaration, a comment, the addition, the log line.
    game = write_script_game(h, "debugger", "viewporter", "probe",
                             'int a = 1;&br;// look here&br;a = a + 41;&br;PrintInfo("ran");')
    run = h.run("debugger", ["--set-breakpoints", "5:1", "--on-break", "step,run,clear",
                             "--close-after-seconds", "4"], ["-game", wine_path(game)])
    check(run.exit_code() == 0, "exit code %s" % run.exit_code())
    check(not run.of("box"), "boxes %s" % run.of("box"))
    check_sizes(run)
    check([m["words"] for m in run.messages(4)] == [[5, 2, 1, 2, -1]], "message 4 %s" % run.messages(4))
    breaks = run.messages(5)
    seen = [(b["line"], b["flags"], b["state_index"], b["event_index"], b["handler_index"], b["function_index"],
             [(w["name"], w["value"]) for w in b["watch"] if w["depth"] == 0 and w["name"] == "a"]) for b in breaks]
    check(seen == [(2, 0, 0, 0, -1, -1, [("a", "1")]), (3, 0, 0, 0, -1, -1, [("a", "42")]),
                   (2, 0, 0, 0, -1, -1, [("a", "1")])], "breaks %s" % seen)
    me = [w for w in breaks[0]["watch"] if w["depth"] == 0 and w["name"] == "me"]
    check([w["value"] for w in me] == ["{ 'viewporter' instance }"], "me %s" % me)
    check([m["words"] for m in run.messages(6)] == [[5, 1, -1]], "message 6 %s" % run.messages(6))
    ran = [m for m in run.messages(3) if m["text"] == "INFO:ran"]
    check(len(ran) > 3, "Think runs on after the breakpoint is gone: %d log lines" % len(ran))


# ---- DirectSound ----

def runtime_copy(h, folder, name, dll_override, extra_files=()):
    """A copy of the runtime under its own file name, with a per-program DLL
    override for dsound in the prefix (keyed by that name, so no other
    program is affected), and the extra files beside it."""
    exe = os.path.join(folder, name)
    shutil.copy(os.path.join(h.bin, "KvEngine.exe"), exe)
    for path in extra_files:
        shutil.copy(path, folder)
    key = "HKCU\\Software\\Wine\\AppDefaults\\%s\\DllOverrides" % name
    subprocess.run([h.wine_run, "reg", "add", key, "/v", "dsound", "/d", dll_override, "/f"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120, check=True)
    return exe


def case_missing_dsound_is_fatal(h):
    """Without dsound.dll: "Failed to load dsound.dll.  Do you have DirectX installed?" (caption "KvEngine",
    owned by the main window), exit 1."""
    folder = h.folder("no-dsound")
    game = write_game(os.path.join(folder, "game"), game_xml())
    exe = runtime_copy(h, folder, "KvNoSound.exe", "")
    run = h.run("no-dsound", ["--no-tool"], ["-game", wine_path(game)], runtime=exe, cwd=folder)
    boxes = run.boxes()
    check([(b["caption"], b["text"]) for b in boxes] ==
          [("KvEngine", "Failed to load dsound.dll.  Do you have DirectX installed?")], "boxes %s" % boxes)
    check(boxes[0]["owned"], "the box is owned by the main window")
    check(run.exit_code() == 1, "exit code %s" % run.exit_code())


def case_dsound_without_its_entry_point_is_fatal(h):
    """A dsound.dll without DirectSoundCreate: "Failed to locate 'DirectSoundCreate' in dsound.dll.  Do you
    have DirectX installed?", exit 1."""
    folder = h.folder("no-entry-dsound")
    game = write_game(os.path.join(folder, "game"), game_xml())
    exe = runtime_copy(h, folder, "KvNoEntrySound.exe", "native",
                       [os.path.join(h.bin, "no-entry-dsound", "dsound.dll")])
    run = h.run("no-entry-dsound", ["--no-tool"], ["-game", wine_path(game)], runtime=exe, cwd=folder)
    check([(b["caption"], b["text"]) for b in run.boxes()] ==
          [("KvEngine", "Failed to locate 'DirectSoundCreate' in dsound.dll.  Do you have DirectX installed?")],
          "boxes %s" % run.boxes())
    check(run.exit_code() == 1, "exit code %s" % run.exit_code())


CASES = [
    case_tool_session,
    case_demo_game_by_default,
    case_no_start_level,
    case_missing_start_level_uid,
    case_tiny_pool,
    case_window_follows_the_size_menu,
    case_second_instance,
    case_ide_closes_mid_run,
    case_unknown_messages_are_skipped,
    case_foreign_window,
    case_switches_are_whole_arguments,
    case_game_path_too_long,
    case_packed_game_ignores_its_command_line,
    case_demo_level_picture,
    case_packed_demo_shows_the_same_picture,
    case_level_change_completes_the_handshake,
    case_level_with_a_bad_tile_size_is_fatal,
    case_script_does_not_compile,
    case_runaway_recursion_is_fatal,
    case_debugger_breakpoint_step_and_watches,
    case_missing_dsound_is_fatal,
    case_dsound_without_its_entry_point_is_fatal,
]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True, help="the win32 tree's bin folder (KvEngine.exe, fakeide.exe)")
    parser.add_argument("--wine-run", default=os.path.join(ROOT, "tools", "wine-run"))
    parser.add_argument("-k", dest="filter", default="", help="run only cases whose name contains this")
    parser.add_argument("--keep", action="store_true", help="keep the fixtures and JSON logs")
    args = parser.parse_args()

    harness = Harness(args)
    failures = []
    try:
        harness.start_display()
        harness.prepare_prefix()
        harness.warm_up()
        for case in CASES:
            name = case.__name__[len("case_"):]
            if args.filter not in name:
                continue
            started = time.time()
            try:
                case(harness)
                print("PASS %-40s %5.1f s" % (name, time.time() - started), flush=True)
            except AssertionError as error:
                failures.append(name)
                print("FAIL %-40s %5.1f s: %s" % (name, time.time() - started, error), flush=True)
    finally:
        if harness.keep:
            print("fixtures and logs kept in", harness.scratch)
        harness.close()
    if failures:
        print("%d case(s) failed: %s" % (len(failures), ", ".join(failures)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
