#!/usr/bin/env python3
"""The Windows program under Wine on a private Xvfb server, with simulated
drives and a scripted person: one case per run.

    windows_gui_test.py --program burnkit.exe --aspi wnaspi32.dll \\
        --probe window_probe.exe --wine WINE --prefix PREFIX --work DIR CASE

Each case copies the program and the simulated ASPI manager into a folder of
its own, starts its own X server and one persistent wineserver for the
prefix, and ends both (wineserver -k) however it ends. The Win32 controls
are no X windows: the person clicks by coordinates in the window's client
area; message boxes are X windows of their own, named by their caption, and
are answered with keys (Return for the default button, n for No; never
Escape, which Wine takes as Cancel). Waits are bounded polls of what the
screen shows; none stands for an event that can be awaited.
"""
import argparse
import fcntl
import json
import os
import re
import shutil
import subprocess
import sys
import time

import x11

TITLE = " BurnkitXR v4.7"
TITLE_RE = "^ BurnkitXR v4\\.7$"
SCREEN = (1024, 768)
CLIENT = (348, 149)
FORM_FACE = (0xF0, 0xF0, 0xF0)      # clBtnFace as the program pins it
EDIT_FACE = (0xF4, 0xF7, 0xFC)      # clInactiveBorder: the revision box

# Places in the client area, from the window's design.
COMBO = (16, 8, 320, 21)
LABEL = (16, 44, 103, 16)
PANEL1 = (16, 72, 320, 40)
PCTRL = (16, 64, 320, 49)
UPDATE = (16 + 8, 64 + 8, 105, 30)
EXIT = (16 + 208, 64 + 8, 100, 30)
EDIT = (120, 40, 217, 21)
PROGRESS = (16, 128, 320, 18)

HOLD_CONFIG = {"adapters": [{"devices": [{"target": 0, "command_delays_ms": {"program_flash": 10000}}]}]}
NO_DRIVE_CONFIG = {"adapters": [{"devices": []}]}
# The drive that stops answering the maker's identification: the program
# says so in a box with no caption of its own.
NO_VENDOR_COMMANDS_CONFIG = {"adapters": [{"devices": [{"target": 0, "faults": [
    {"command": "read_identification", "status": "SS_ERR"}]}]}]}

WAIT = 60.0  # seconds: what a loaded two-core machine keeps with room to spare


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def centre(rect):
    x, y, w, h = rect
    return x + w // 2, y + h // 2


class Session:
    def __init__(self, args, case):
        self.args = args
        self.case = case
        self.work = os.path.abspath(args.work)
        shutil.rmtree(self.work, ignore_errors=True)
        self.app = os.path.join(self.work, "app")
        os.makedirs(self.app)
        shutil.copy(args.program, os.path.join(self.app, "burnkit.exe"))
        shutil.copy(args.aspi, os.path.join(self.app, "wnaspi32.dll"))
        self.prefix = os.path.abspath(args.prefix)
        self.wine = args.wine
        self.wineserver = self._wineserver()
        self.processes = []
        self.xvfb = None
        self.display = None
        self.x = None

    # ---- set-up and tear-down -------------------------------------------

    def _wineserver(self):
        loader = os.path.realpath(shutil.which(self.wine) or self.wine)
        beside = os.path.join(os.path.dirname(loader), "wineserver")
        for candidate in (beside, beside + ("64" if loader.endswith("64") else "32")):
            if os.access(candidate, os.X_OK):
                return candidate
        return "wineserver"

    def env(self, extra=None):
        env = dict(os.environ)
        env.update({
            "WINEPREFIX": self.prefix,
            "WINEDEBUG": "-all",
            # Wine's own wnaspi32 is a stub: the simulator beside the program.
            "WINEDLLOVERRIDES": "wnaspi32=n;mscoree=;mshtml=",
            "DISPLAY": self.display or "",
        })
        if not self.wine.endswith("64"):
            env["WINEARCH"] = "win32"
        env.update(extra or {})
        return env

    def __enter__(self):
        # -displayfd: the server picks a free display and names it.
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % SCREEN,
                                      "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        check(number, "Xvfb did not start")
        self.display = ":" + number
        self.x = x11.Display(self.display)
        self._make_prefix()
        subprocess.run([self.wineserver, "-p"], env=self.env(), check=False)
        return self

    def _make_prefix(self):
        os.makedirs(os.path.dirname(self.prefix), exist_ok=True)
        with open(self.prefix + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not os.path.exists(os.path.join(self.prefix, "system.reg")):
                subprocess.run([self.wine, "wineboot", "-i"], env=self.env(), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, check=False)
                subprocess.run([self.wineserver, "-w"], env=self.env(), check=False)

    def __exit__(self, *exc):
        subprocess.run([self.wineserver, "-k"], env=self.env(), check=False)
        for process in self.processes:
            if process.poll() is None:
                process.kill()
            process.wait()
        if self.x:
            self.x.close()
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()
        return False

    # ---- the program ----------------------------------------------------

    def start(self, config=None, trace_name="trace.jsonl"):
        extra = {}
        if config is not None:
            path = os.path.join(self.work, "config-%d.json" % len(self.processes))
            with open(path, "w") as f:
                json.dump(config, f)
            extra["BURNKIT_SIM_CONFIG"] = windows_path(path)
        trace = os.path.join(self.work, trace_name)
        extra["BURNKIT_SIM_TRACE"] = windows_path(trace)
        process = subprocess.Popen([self.wine, "burnkit.exe"], cwd=self.app, env=self.env(extra),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        process.trace = trace
        self.processes.append(process)
        return process

    def exit_code(self, process, limit=WAIT):
        try:
            return process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            shown = [self.name(w) for w in self.visible(".")]
            raise Failure("the program did not end within %.0f s; on the screen: %s" % (limit, shown))

    # ---- what the screen shows ------------------------------------------

    def tool(self, *argv):
        result = subprocess.run(list(argv), env=self.env(), capture_output=True, text=True, timeout=WAIT)
        return result.stdout

    def visible(self, name_re):
        out = self.tool("xdotool", "search", "--onlyvisible", "--name", name_re)
        return [int(line) for line in out.split()]

    def await_window(self, name_re, what, limit=WAIT, exclude=()):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            found = [w for w in self.visible(name_re) if w not in exclude]
            if found:
                return found[0]
            time.sleep(0.1)
        raise Failure("%s (a window named /%s/) did not appear within %.0f s" % (what, name_re, limit))

    def is_viewable(self, window):
        return "IsViewable" in self.tool("xwininfo", "-id", str(window))

    def await_gone(self, window, what, limit=WAIT):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if not self.is_viewable(window):
                return
            time.sleep(0.1)
        raise Failure("%s stayed on the screen" % what)

    def geometry(self, window):
        info = self.tool("xwininfo", "-id", str(window))
        def value(label):
            return int(re.search(label + r":\s+(-?\d+)", info).group(1))
        return (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"))

    def prop(self, window, name):
        return self.tool("xprop", "-id", str(window), name)

    def name(self, window):
        return self.tool("xdotool", "getwindowname", str(window)).rstrip("\n")

    def click(self, window, rect):
        x, y = centre(rect)
        self.tool("xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1")

    def press(self, window, key):
        self.tool("xdotool", "windowfocus", "--sync", str(window))
        self.tool("xdotool", "key", key)

    def answer(self, box, key):
        self.tool("xdotool", "windowfocus", "--sync", str(box))
        self.tool("xdotool", "key", key)
        self.await_gone(box, "the box answered with %s" % key)

    def screenshot(self, window, png=None):
        """The window's pixels as the screen shows them: (width, height, rgb)."""
        x, y, w, h = self.geometry(window)
        raw = os.path.join(self.work, "shot.rgb")
        self.tool("import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "-depth", "8", "rgb:" + raw)
        if png:
            self.tool("import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), png)
        with open(raw, "rb") as f:
            data = f.read()
        check(len(data) == w * h * 3, "screenshot of %d bytes for %dx%d" % (len(data), w, h))
        return Pixels(w, h, data)

    def probe(self, *argv):
        """window_probe's answer: the Windows side of the desktop."""
        # Into a file, not a pipe: Wine services started with a program
        # inherit its output and would hold a pipe open.
        path = os.path.join(self.work, "probe.txt")
        with open(path, "w") as out:
            subprocess.run([self.wine, self.args.probe, *argv], env=self.env(), stdout=out,
                           stderr=subprocess.DEVNULL, timeout=WAIT)
        with open(path) as f:
            return f.read().strip()

    def hold_foreground(self):
        """Another program's window in front, until the case ends."""
        holder = subprocess.Popen([self.wine, self.args.probe, "hold"], env=self.env(), stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        self.processes.append(holder)
        check(holder.stdout.readline().strip() == "holding", "window_probe did not hold the foreground")

    def box(self, name_re, what, exclude=()):
        """A message box of the program: waited for; its caption exactly."""
        return self.await_window(name_re, what, exclude=exclude)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Pixels:
    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def stray(self, x0, y0, x1, y1):
        """The first few pixels of the rectangle [x0, x1] x [y0, y1] that are
        not the form's face; empty when the band is blank."""
        odd = [(x, y) for y in range(y0, y1 + 1) for x in range(x0, x1 + 1) if self.at(x, y) != FORM_FACE]
        return odd[:3]

    def outline_drawn(self, rect):
        """The share of the rectangle's outline that is not the form's face."""
        x, y, w, h = rect
        edge = [(i, y) for i in range(x, x + w)] + [(i, y + h - 1) for i in range(x, x + w)]
        edge += [(x, j) for j in range(y, y + h)] + [(x + w - 1, j) for j in range(y, y + h)]
        return sum(1 for p in edge if self.at(*p) != FORM_FACE) / len(edge)

    def stray_around(self, rect):
        """Pixels of the one-pixel ring just outside the rectangle that are not
        the form's face: a control drawn larger or elsewhere shows here."""
        x, y, w, h = rect
        ring = [(i, y - 1) for i in range(x - 1, x + w + 1)] + [(i, y + h) for i in range(x - 1, x + w + 1)]
        ring += [(x - 1, j) for j in range(y, y + h)] + [(x + w, j) for j in range(y, y + h)]
        return [p for p in ring if self.at(*p) != FORM_FACE][:3]

    def region(self, rect):
        x, y, w, h = rect
        return [self.at(i, j) for j in range(y, y + h) for i in range(x, x + w)]

    def drawn_inside(self, rect):
        x, y, w, h = rect
        return sum(1 for j in range(y + 2, y + h - 2) for i in range(x + 2, x + w - 2) if self.at(i, j) != FORM_FACE)


def trace_commands(path):
    """The commands the drive received, in order: what each one was, what it
    carried and how it ended."""
    commands = []
    with open(path) as f:
        for text in f:
            try:
                line = json.loads(text)
            except ValueError:
                break  # the last line may still be being written
            if line["kind"] == "exec":
                commands.append((line["command"], line["cdb"], line["flags"], line["buf_len"],
                                 line["data_out_fnv1a64"], line["data_in_fnv1a64"], line["status"], line["sense"]))
    return commands


def motif_functions(session, window):
    text = session.prop(window, "_MOTIF_WM_HINTS")
    numbers = [int(n, 16) for n in re.findall(r"0x[0-9a-f]+", text)]
    check(len(numbers) >= 3, "no _MOTIF_WM_HINTS on the window: %r" % text)
    return numbers[1], numbers[2]


MWM_FUNC_RESIZE, MWM_FUNC_MINIMIZE, MWM_FUNC_MAXIMIZE, MWM_FUNC_CLOSE = 0x2, 0x8, 0x10, 0x20
# The window menu in the caption bar: Wine offers it exactly when the window
# has its system menu (it keeps the close function either way).
MWM_DECOR_MENU = 0x10


def start_ready(session, config=None):
    """The program up to its ready state: the administrator question answered
    Yes (its default button), the window shown."""
    process = session.start(config)
    question = session.box("^Burnkit$", "the administrator question")
    session.answer(question, "Return")
    return process, session.await_window(TITLE_RE, "the window")


# ---- the cases ----------------------------------------------------------------


def case_design(session):
    process, window = start_ready(session)
    x, y, w, h = session.geometry(window)
    check((w, h) == CLIENT, "client area %dx%d, designed 348x149" % (w, h))
    # Centred: the window with its frame in the middle of the screen; the
    # frame (drawn by no window manager here) puts the client area a caption
    # lower than the frame's own middle.
    check(abs(x + w // 2 - SCREEN[0] // 2) <= 1, "not centred across: client at x %d" % x)
    below = y - (SCREEN[1] - h) // 2
    check(0 <= below <= 30, "not centred down: client at y %d" % y)
    check("_NET_WM_STATE_ABOVE" in session.prop(window, "_NET_WM_STATE"), "not always on top")
    hints = session.prop(window, "WM_NORMAL_HINTS")
    check("minimum size: 348 by 149" in hints and "maximum size: 348 by 149" in hints,
          "the size can change: %s" % hints)
    functions, _ = motif_functions(session, window)
    check(functions & MWM_FUNC_CLOSE and functions & MWM_FUNC_MINIMIZE, "no close box or minimise: %#x" % functions)
    check(not functions & MWM_FUNC_MAXIMIZE and not functions & MWM_FUNC_RESIZE,
          "it can be maximised or resized: %#x" % functions)

    shot = session.screenshot(window, os.path.join(session.work, "window.png"))
    # Nothing where the design has nothing: the margins and the gaps between
    # the rows of controls are the form's face.
    for band in [(0, 0, 347, 6), (0, 0, 14, 148), (338, 0, 347, 148), (0, 31, 347, 38), (0, 115, 347, 126),
                 (0, 147, 347, 148), (16, 30, 119, 38), (120, 62, 347, 63)]:
        stray = shot.stray(*band)
        check(not stray, "something drawn at %s: %s" % (band, stray))
    # Each framed control draws its outline where the design puts it.
    for name, rect in [("cbDrv", COMBO), ("eUpdate", EDIT), ("pCtrl", PCTRL), ("bbFlash", UPDATE),
                       ("btnExit", EXIT), ("ProgressBar1", PROGRESS)]:
        share = shot.outline_drawn(rect)
        check(share >= 0.9, "%s: only %.0f%% of its outline at %s is drawn" % (name, share * 100, rect))
        stray = shot.stray_around(rect)
        check(not stray, "%s reaches beyond %s: %s" % (name, rect, stray))
    check(shot.drawn_inside(LABEL) > 20, "Label2 shows no text")
    # The revision box in its own colour, right of its text.
    check(shot.at(EDIT[0] + EDIT[2] - 20, EDIT[1] + EDIT[3] // 2) == EDIT_FACE,
          "eUpdate's colour is %s" % (shot.at(EDIT[0] + EDIT[2] - 20, EDIT[1] + 10),))

    # The keyboard: the list has the focus first; Tab goes by the tab order
    # through the panel's buttons and round, Shift+Tab back.
    check(session.probe("focus") == 'ComboBox ""', "the list does not have the focus: %s" % session.probe("focus"))
    for key, expected in [("Tab", 'Button "Update"'), ("Tab", 'Button "Exit"'), ("Tab", 'ComboBox ""'),
                          ("shift+Tab", 'Button "Exit"'), ("shift+Tab", 'Button "Update"')]:
        session.press(window, key)
        focus = session.probe("focus")
        check(focus == expected, "%s put the focus on %s, not %s" % (key, focus, expected))

    session.click(window, EXIT)
    check(session.exit_code(process) == 0, "Exit did not end the program with 0")


def case_design_no_drive(session):
    """Without a drive: the message first, then a window with only Panel1's
    text: no list, no buttons."""
    process = session.start(NO_DRIVE_CONFIG)
    message = session.await_window("^(Burnkit|Error)$", "the no-device message")
    session.answer(message, "Return")
    window = session.await_window(TITLE_RE, "the window")
    shot = session.screenshot(window, os.path.join(session.work, "window.png"))
    check(not shot.stray(COMBO[0], COMBO[1], COMBO[0] + COMBO[2] - 1, COMBO[1] + COMBO[3] - 1),
          "the drive list is shown")
    check(not shot.stray(16, 64, 335, 71), "pCtrl's frame is shown above Panel1")
    check(shot.outline_drawn(PANEL1) >= 0.9, "Panel1 is not drawn at %s" % (PANEL1,))
    check(shot.drawn_inside((100, 80, 150, 24)) > 50, "Panel1 shows no text in its middle")
    # The close box is the way out.
    session.x.request_close(window)
    check(session.exit_code(process) == 0, "the close box did not end the program with 0")


def case_update(session):
    """A whole update as a person does it: Yes to the administrator question,
    Update, No to the reboot. The drive is programmed once and ends with
    another identity; the boxes carry their exact captions."""
    process, window = start_ready(session)
    session.click(window, UPDATE)
    completion = session.box("^Burnkit $", "the completion question")
    check(session.name(completion) == "Burnkit ", "the completion question's caption lost its trailing blank")
    session.answer(completion, "n")
    check(session.exit_code(process) == 0, "the program did not end with 0 after the update")
    check(not session.visible(TITLE_RE), "the window stayed")
    commands = trace_commands(process.trace)
    names = [c[0] for c in commands]
    check(names.count("program_flash") == 1, "PROGRAM FLASH sent %d times" % names.count("program_flash"))
    check(names.count("write_memory") > 0, "no image sent")
    check(all(c[6] == 1 for c in commands if c[0] in ("write_memory", "program_flash", "finish_download")),
          "a command of the download failed")
    inquiries = [c for c in commands if c[0] == "inquiry"]
    check(len(inquiries) >= 2 and inquiries[0][5] != inquiries[-1][5],
          "the drive answers as before the update (no new identity)")


def case_error_box(session):
    """A box the program shows with no caption is titled Error, and OK goes on."""
    process = session.start(NO_VENDOR_COMMANDS_CONFIG)
    seen = []
    deadline = time.monotonic() + WAIT
    while process.poll() is None and time.monotonic() < deadline:
        boxes = session.visible("^(Burnkit|Error|Burnkit )$")
        if boxes:
            box = boxes[0]
            caption = session.name(box)
            seen.append(caption)
            session.answer(box, "Return")
            continue
        main = session.visible(TITLE_RE)
        if main and "Error" in seen:
            session.click(main[0], EXIT)
            break
        time.sleep(0.1)
    check("Error" in seen, "no box titled Error; captions seen: %s" % seen)
    check(session.exit_code(process) == 0, "the program did not end with 0")
    print("boxes: %s" % seen)


def case_single_instance(session):
    """A second copy hands the foreground to the first and ends with 0: to the
    box the first shows, else to its window, restored first when it was
    minimised. It opens no window of its own and addresses no drive. Another
    program's window is in front before each start, so that the hand-over
    shows as a change."""
    first = session.start()
    question = session.box("^Burnkit$", "the first copy's administrator question")

    def second_start(expected, what):
        session.hold_foreground()
        check(session.probe("foreground") == '"Window probe"', "the probe's window did not come to the front")
        before = set(session.visible("."))
        second = session.start(trace_name="trace-second.jsonl")
        check(session.exit_code(second) == 0, "the second copy did not end with 0")
        foreground = session.probe("foreground")
        check(foreground == '"%s"' % expected, "%s did not come forward: %s is in front" % (what, foreground))
        new = set(session.visible(".")) - before
        check(not new, "the second copy showed windows: %s" % [session.name(w) for w in new])
        check(not os.path.exists(second.trace) or not trace_commands(second.trace),
              "the second copy addressed a drive")

    second_start("Burnkit", "the first copy's open box")
    session.answer(question, "Return")
    window = session.await_window(TITLE_RE, "the window")
    # The control that had the focus has it again when the window comes back.
    session.press(window, "Tab")
    session.press(window, "Tab")
    check(session.probe("focus") == 'Button "Exit"', "Tab did not reach Exit: %s" % session.probe("focus"))
    second_start(TITLE, "the first copy's window")
    check(session.probe("focus") == 'Button "Exit"', "the focus moved to %s" % session.probe("focus"))
    check(session.probe("minimize", TITLE) == "1", "the window could not be minimised")
    second_start(TITLE, "the first copy's minimised window")
    check(session.probe("iconic", TITLE) == "0", "the minimised window was not restored")
    session.click(window, EXIT)
    check(session.exit_code(first) == 0, "the first copy did not end with 0")


def case_ping(session):
    """While the drive holds PROGRAM FLASH for 10 s the window answers every
    ping within a second; a click on Exit and a close request change nothing,
    the caption bar offers no system menu and the progress bar runs as a busy
    bar during the run. The drive
    receives what it receives in an update without the hold."""
    process, window = start_ready(session)
    session.click(window, UPDATE)
    session.box("^Burnkit $", "the completion question (update without hold)")
    plain = trace_commands(process.trace)
    session.answer(session.visible("^Burnkit $")[0], "n")
    check(session.exit_code(process) == 0, "the update without hold did not end with 0")

    process, window = start_ready(session, HOLD_CONFIG)
    _, decorations = motif_functions(session, window)
    check(decorations & MWM_DECOR_MENU, "the ready window has no system menu")
    session.click(window, UPDATE)
    clicked = time.monotonic()
    answers, refused_close, saw_no_menu, moving = [], False, False, False
    while not session.visible("^Burnkit $"):
        waited = session.x.ping(window, 1.0)
        check(waited is not None, "a ping went unanswered for 1 s, %.1f s after Update" % (time.monotonic() - clicked))
        answers.append(waited)
        held = time.monotonic() - clicked
        if 3.0 < held < 8.0 and not refused_close:
            _, decorations = motif_functions(session, window)
            saw_no_menu = not decorations & MWM_DECOR_MENU
            session.click(window, EXIT)
            session.x.request_close(window)
            refused_close = True
            # The program shows it is busy: the progress bar runs as a busy
            # bar, its picture changing although the position stands still.
            first = session.screenshot(window).region(PROGRESS)
            deadline = time.monotonic() + 2.0
            while not moving and time.monotonic() < deadline:
                moving = session.screenshot(window).region(PROGRESS) != first
        check(held < WAIT + 10, "the run did not end")
        time.sleep(0.05)
    held = time.monotonic() - clicked
    check(held >= 10.0, "the run took %.1f s: the drive's hold was not waited for" % held)
    check(refused_close, "the hold ended before Exit and the close request could be tried")
    check(saw_no_menu, "the caption bar offered the system menu during the run")
    check(moving, "the progress bar stood still during the hold")
    check(len(answers) >= 20, "only %d pings during the hold" % len(answers))
    held_trace = trace_commands(process.trace)
    check(held_trace == plain, "the drive received other commands with the hold (%d against %d)"
          % (len(held_trace), len(plain)))
    session.answer(session.visible("^Burnkit $")[0], "n")
    check(session.exit_code(process) == 0, "the held update did not end with 0")
    print("pings: %d, slowest answer %.0f ms, run %.1f s" % (len(answers), max(answers) * 1000, held))


def case_version(session):
    """--version and --help answer on standard output without a display,
    starting nothing; the version is the project's."""
    env = session.env({"DISPLAY": ""})
    for argv, expected in [(["--version"], "burnkit %s\n" % session.args.version),
                           (["--help"], "Usage: burnkit\n")]:
        # Into a file, not a pipe: the Wine services that the first program
        # of a prefix starts inherit its output and would hold a pipe open.
        path = os.path.join(session.work, "out.txt")
        with open(path, "w") as out_file:
            code = subprocess.run([session.wine, "burnkit.exe", *argv], cwd=session.app, env=env, stdout=out_file,
                                  stderr=subprocess.DEVNULL, timeout=WAIT).returncode
        check(code == 0, "%s ended with %d" % (argv, code))
        with open(path) as f:
            out = f.read().replace("\r\n", "\n")
        check(out.startswith(expected), "%s printed %r" % (argv, out[:80]))
    check(not os.path.exists(os.path.join(session.work, "trace.jsonl")), "the manager was loaded")


CASES = {name[5:]: value for name, value in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--aspi", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--probe", required=True, help="window_probe.exe")
    parser.add_argument("--version", default="", help="the project's version, for the version case")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    for tool in ("Xvfb", "xdotool", "xwininfo", "xprop", "import"):
        if shutil.which(tool) is None:
            print("needs %s (Xvfb, xdotool, x11-utils, imagemagick)" % tool)
            return 1
    started = time.monotonic()
    try:
        with Session(args, args.case) as session:
            CASES[args.case](session)
    except Failure as failure:
        print("FAILED %s: %s" % (args.case, failure))
        return 1
    print("passed %s in %.1f s" % (args.case, time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
