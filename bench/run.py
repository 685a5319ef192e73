"""The benchmarks of bench/run on the private desktop it started (DISPLAY).

Every benchmark runs several times, Twinpane and its peer or reference in
turn within each run, and one table reports medians, ranges and ratios.
"""

import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HZ = os.sysconf("SC_CLK_TCK")
MONITOR2 = (1920, 0)
# The desktop as scripts/desktop.sh sets it up: name, size, size in mm, left.
DESKTOP_MONITORS = [("LEFT", 1920, 1080, 508, 286, 0), ("RIGHT", 1920, 1080, 508, 286, 1920)]
SCALE = 1.5  # 1280 x 720 fitted onto 1920 x 1080
TITLE = "Kestrelon Twinpane"


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


def stat_fields(pid):
    with open(f"/proc/{pid}/stat") as f:
        line = f.read()
    return line[line.rfind(")") + 2:].split()


def cpu_ticks(pid):
    fields = stat_fields(pid)
    return int(fields[11]) + int(fields[12])



def cpu_seconds(pid):
    """CPU seconds the process used so far: the scheduler's count per thread
    where the kernel gives it (the ticks of /proc/PID/stat are 10 ms steps)."""
    total, found = 0.0, False
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/sched") as f:
                for line in f:
                    if line.startswith("se.sum_exec_runtime"):
                        total += float(line.split(":")[1]) / 1000
                        found = True
                        break
        except OSError:
            pass
    return total if found else cpu_ticks(pid) / HZ


def status_kb(pid, name):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return -1


def switches(pid):
    """Context switches of every thread of the process, by thread."""
    result = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                text = f.read()
            name = re.search(r"^Name:\s*(.*)$", text, re.M).group(1)
            n = sum(int(v) for v in re.findall(r"^(?:non)?voluntary_ctxt_switches:\s*(\d+)", text, re.M))
            result[f"{tid}:{name}"] = n
        except OSError:
            pass
    return result


def sh(*args, check=False):
    return subprocess.run(args, capture_output=True, text=True, check=check).stdout


def wait_for(test, limit=20.0, step=0.05):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = test()
        if value:
            return value
        time.sleep(step)
    return None


def search(*args):
    return [int(w) for w in sh("xdotool", "search", *args).split()]


def geometry(window):
    info = sh("xwininfo", "-id", str(window))

    def field(name):
        return int(re.search(name + r"\s*(-?\d+)", info).group(1))

    return field("Absolute upper-left X:"), field("Absolute upper-left Y:")


def stop(proc):
    if proc and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Twinpane:
    """The program, started and driven as a user would; whole=True makes its
    X11 mirrors redraw the whole image on every change, as they used to."""

    def __init__(self, build, whole=False, pointer=True):
        self.config = tempfile.mkdtemp(prefix="twinpane-bench-")
        if not pointer:
            folder = os.path.join(self.config, "Kestrelon", "Twinpane")
            os.makedirs(folder)
            with open(os.path.join(folder, "autoclone.ini"), "wb") as ini:
                ini.write(b"[Settings]\r\nAppCount=0\r\nShowPointer=0\r\n")
        env = dict(os.environ, XDG_CONFIG_HOME=self.config, LANG="C.UTF-8")
        env.pop("LC_ALL", None)
        if whole:
            env["TWINPANE_X11_WHOLE_REDRAW"] = "1"
        self.proc = subprocess.Popen([f"{build}/src/twinpane"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        found = wait_for(lambda: search("--onlyvisible", "--name", f"^{TITLE}$"))
        if not found:
            raise RuntimeError("Twinpane's main window did not show")
        self.main = found[0]
        time.sleep(0.5)

    @property
    def pid(self):
        return self.proc.pid

    def clone(self, row, monitor):
        """Clicks the row's toggle for monitor (0-based) and waits for the clone."""
        before = len(search("--onlyvisible", "--class", "TCloneForm"))
        sh("xdotool", "windowactivate", "--sync", str(self.main))
        left, top = geometry(self.main)
        x = left + 6 + 1 + 6 + 39 * monitor + 16
        y = top + 64 + 1 + 6 + 28 * row - 5 + 12
        sh("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")
        if not wait_for(lambda: len(search("--onlyvisible", "--class", "TCloneForm")) > before):
            raise RuntimeError(f"no clone after clicking row {row}")

    def close(self):
        stop(self.proc)
        shutil.rmtree(self.config, ignore_errors=True)


class Source:
    def __init__(self, build, fps, extra=()):
        self.proc = subprocess.Popen([f"{build}/bench/bench_mirror", "--fps", str(fps),
                                      "--title", f"Bench source {fps}", *extra],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        words = self.proc.stdout.readline().split()
        if not words or words[0] != "ready":
            raise RuntimeError("the source did not start")
        self.x, self.y, self.window = int(words[1]), int(words[2]), int(words[3])

    def probe(self, warmup, seconds, pids, targets=((MONITOR2[0], MONITOR2[1], SCALE),)):
        where = ";".join(",".join(map(str, t)) for t in targets)
        line = f"probe {warmup} {seconds} {where} " + " ".join(map(str, pids))
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        result = self.proc.stdout.readline().split()
        return {k: float(v) for k, v in (w.split("=") for w in result[1:])}

    def cpu(self, seconds, pids):
        """Frames drawn and CPU used in seconds, with no probe reading the screen."""
        self.proc.stdin.write(f"cpu {seconds} " + " ".join(map(str, pids)) + "\n")
        self.proc.stdin.flush()
        result = self.proc.stdout.readline().split()
        return {k: float(v) for k, v in (w.split("=") for w in result[1:])}

    def redraw(self):
        self.proc.stdin.write("redraw\n")
        self.proc.stdin.flush()

    def point(self):
        """Raises the source above Twinpane's window and puts the pointer over
        it, below its frame stamp."""
        sh("xdotool", "windowactivate", "--sync", str(self.window))
        sh("xdotool", "mousemove", "--sync", str(self.x + 640), str(self.y + 400))

    def move_pointer(self, seconds, rate, pids):
        """Moves the pointer over the source rate times a second."""
        self.proc.stdin.write(f"pointer {seconds} {rate} " + " ".join(map(str, pids)) + "\n")
        self.proc.stdin.flush()
        result = self.proc.stdout.readline().split()
        return {k: float(v) for k, v in (w.split("=") for w in result[1:])}

    def close(self):
        self.proc.stdin.close()
        stop(self.proc)


def ffplay(source, fps):
    display = os.environ["DISPLAY"]
    return subprocess.Popen(
        ["ffplay", "-hide_banner", "-loglevel", "error", "-f", "x11grab", "-framerate", str(fps),
         "-video_size", "1280x720", "-draw_mouse", "0", "-fflags", "nobuffer",
         "-i", f"{display}+{source.x},{source.y}", "-an", "-noborder",
         "-left", str(MONITOR2[0]), "-top", str(MONITOR2[1]), "-x", "1920", "-y", "1080",
         "-window_title", "ffplay mirror"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def bare_mirror(build, source):
    proc = subprocess.Popen([f"{build}/bench/bench_bare_mirror", str(source.window), str(MONITOR2[0]),
                             str(MONITOR2[1]), "1920", "1080"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    if proc.stdout.readline().strip() != "mirroring":
        raise RuntimeError("the bare mirror did not start")
    return proc


def mirror_run(args, kind, fps, xorg):
    """One mirror measurement: kind is twinpane, bare (the technique alone),
    ffplay or none (the source alone); pointer and pointer-off are Twinpane
    with the pointer still over the source, drawn in the clone or not."""
    source = Source(args.build, fps)
    mirror = None
    app = None
    out = {}
    try:
        pids = [xorg]
        if kind in ("twinpane", "pointer", "pointer-off"):
            app = Twinpane(args.build, pointer=kind != "pointer-off")
            rss_before = status_kb(app.pid, "VmRSS")
            app.clone(0, 1)
            if kind != "twinpane":
                source.point()
            pids.append(app.pid)
        elif kind == "ffplay":
            mirror = ffplay(source, fps)
            pids.append(mirror.pid)
        elif kind == "bare":
            mirror = bare_mirror(args.build, source)
            pids.append(mirror.pid)
        r = source.probe(args.warmup, args.seconds, pids)
        span = r["seconds"]
        out["xorg"] = r[f"cpu_{xorg}"] / span
        out["drawn"] = r["drawn"] / span
        out["shown"] = r["shown"] / span
        out["fraction"] = r["shown"] / r["drawn"] if r["drawn"] else 0
        out["lat_med"] = r["latency_median_ms"]
        out["lat_p90"] = r["latency_p90_ms"]
        if kind != "none":
            pid = pids[1]
            out["proc"] = r[f"cpu_{pid}"] / span
            out["hwm_mb"] = status_kb(pid, "VmHWM") / 1024
            if app:
                out["per_clone_mb"] = (status_kb(pid, "VmRSS") - rss_before) / 1024
    finally:
        stop(mirror)
        if app:
            app.close()
        source.close()
    time.sleep(0.5)
    return out


def moving_pointer_run(args, kind, xorg):
    """A pointer moved over a still 1280 x 720 window at 125 events a second:
    kind is twinpane (a clone draws it), off (a clone with the box
    unchecked), floor or floor-qt (bench_pointer_floor reads the same input
    events of the window and does nothing else, in a loop of its own or in
    Qt's) or none (no clone)."""
    source = Source(args.build, 0)
    app = None
    try:
        pids = [xorg]
        if kind in ("floor", "floor-qt"):
            qt = ["--qt"] if kind == "floor-qt" else []
            app = subprocess.Popen([f"{args.build}/bench/bench_pointer_floor", *qt,
                                    str(source.window)],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
            if app.stdout.readline().strip() != "listening":
                raise RuntimeError("the pointer floor did not start")
            pids.append(app.pid)
        elif kind != "none":
            app = Twinpane(args.build, pointer=kind == "twinpane")
            app.clone(0, 1)
            source.redraw()
            pids.append(app.pid)
        source.point()
        time.sleep(args.warmup)
        r = source.move_pointer(args.seconds, 125, pids)
        return {"moves": r["moves"], "xorg": r[f"cpu_{xorg}"],
                "proc": r[f"cpu_{app.pid}"] if app else 0.0}
    finally:
        if isinstance(app, subprocess.Popen):
            stop(app)
        elif app:
            app.close()
        source.close()
        time.sleep(0.5)


def still_run(args):
    crowd = subprocess.Popen([f"{args.build}/bench/bench_windows", "197", "Still window"],
                             stdout=subprocess.PIPE, text=True)
    crowd.stdout.readline()
    # Created last, so listed first: the rows clicked below.
    cloned = subprocess.Popen([f"{args.build}/bench/bench_windows", "3", "Still cloned"],
                              stdout=subprocess.PIPE, text=True)
    cloned.stdout.readline()
    app = None
    try:
        app = Twinpane(args.build)
        time.sleep(1)
        for row in range(3):
            app.clone(row, 1)
        # The pointer stays where it is; nothing moves from here on.
        time.sleep(2)
        ticks, ctx = cpu_ticks(app.pid), switches(app.pid)
        time.sleep(args.still)
        ticks2, ctx2 = cpu_ticks(app.pid), switches(app.pid)
        woke = {t: ctx2[t] - ctx.get(t, 0) for t in ctx2 if ctx2[t] != ctx.get(t, 0)}
        if woke:
            log("  still desktop: wake-ups by thread", woke)
        return {"ticks": ticks2 - ticks, "wakeups": sum(woke.values()),
                "rss_mb": status_kb(app.pid, "VmRSS") / 1024}
    finally:
        if app:
            app.close()
        stop(cloned)
        stop(crowd)


def refresh_run(args):
    out = sh(f"{args.build}/bench/bench_refresh", "--benchmark_format=json")
    data = json.loads(out)
    result = {}
    for b in data["benchmarks"]:
        name = b["name"].split("/")[0].replace("BM_", "")
        scale = {"ms": 1.0, "us": 1e-3, "ns": 1e-6}[b["time_unit"]]
        result[name] = {"ms": b["real_time"] * scale, "trips": b.get("round_trips", -1),
                        "all_trips": b.get("all_round_trips", -1),
                        "requests": b.get("requests", -1)}
    return result


def startup_run(args, which):
    if which == "twinpane":
        config = tempfile.mkdtemp(prefix="twinpane-bench-")
        env = dict(os.environ, XDG_CONFIG_HOME=config, LANG="C.UTF-8")
        cmd = [f"{args.build}/bench/bench_startup", TITLE, "1000", f"{args.build}/src/twinpane"]
    else:
        config = None
        env = dict(os.environ)
        cmd = [f"{args.build}/bench/bench_startup", "Minimal Qt", "1000",
               f"{args.build}/bench/bench_minimal_qt"] + (["--text"] if which == "text" else [])
    out = subprocess.run(cmd, env=env, capture_output=True, text=True).stdout
    if config:
        shutil.rmtree(config, ignore_errors=True)
    r = dict(w.split("=") for w in out.split())
    time.sleep(0.3)
    return {"ms": float(r["startup_ms"]), "map_ms": float(r["map_ms"]),
            "rss_mb": float(r["rss_kb"]) / 1024}


# The partial-update benchmark's desktop: the source's monitor, then a
# 1920 x 1080 and a 1280 x 1024 monitor for its two clones.
PARTIAL_MONITORS = [("LEFT", 1920, 1080, 508, 286, 0), ("MID", 1920, 1080, 508, 286, 1920),
                    ("SMALL", 1280, 1024, 338, 271, 3840)]
# Where each clone shows the 1920 x 1080 source, fitted: left, top, scale.
PARTIAL_TARGETS = ((1920, 0, 1.0), (3840, (1024 - 720) // 2, 1280 / 1920))


def set_monitors(monitors):
    for name in ("LEFT", "RIGHT", "MID", "SMALL"):
        sh("xrandr", "--delmonitor", name)
    width = max(x + w for _, w, _, _, _, x in monitors)
    sh("xrandr", "--fb", f"{width}x1080", "--output", "DUMMY0", "--mode", "1920x1080")
    for i, (name, w, h, mw, mh, x) in enumerate(monitors):
        sh("xrandr", "--setmonitor", name, f"{w}/{mw}x{h}/{mh}+{x}+0",
           "DUMMY0" if i == 0 else "none")
    time.sleep(0.5)


def partial_run(args, kind, fps, xorg):
    """A 1920 x 1080 source of which only a 200 x 200 square and the stamp
    change, cloned fitted onto MID and SMALL: kind is twinpane (what changed
    is redrawn), whole (the whole image on each change), rows (the square
    drawn as 200 one-row pieces), or none and none-rows (no clone). Two
    readings: "quiet", with nothing reading the screen, and "read", while
    the probe reads both clones back every frame."""
    extra = ["--size", "1920x1080", "--at", "0,0", "--square", "200"]
    if kind in ("rows", "none-rows"):
        extra += ["--rows", "1"]
    source = Source(args.build, fps, extra)
    app = None
    out = {}
    try:
        size = sh("xdotool", "getwindowgeometry", str(source.window))
        if "1920x1080" not in size:
            raise RuntimeError(f"the source is not 1920x1080: {size}")
        pids = [xorg]
        if not kind.startswith("none"):
            app = Twinpane(args.build, whole=kind == "whole")
            app.clone(0, 1)
            app.clone(0, 2)
            source.redraw()
            pids.append(app.pid)
        r = source.probe(args.warmup, args.seconds, pids, PARTIAL_TARGETS)
        span = r["seconds"]
        out["shown"] = r["shown"] / span
        out["fraction"] = r["shown"] / r["drawn"] if r["drawn"] else 0
        out["lat_med"] = r["latency_median_ms"]
        out["lat_p90"] = r["latency_p90_ms"]
        out["read_xorg"] = r[f"cpu_{xorg}"] / span
        out["read_drawn"] = r["drawn"] / span
        out["read_proc"] = r[f"cpu_{app.pid}"] / span if app else 0.0
        c = source.cpu(args.seconds, pids)
        out["cpu_xorg"] = c[f"cpu_{xorg}"] / c["seconds"]
        out["cpu_drawn"] = c["drawn"] / c["seconds"]
        out["cpu_proc"] = c[f"cpu_{app.pid}"] / c["seconds"] if app else 0.0
    finally:
        if app:
            app.close()
        source.close()
    time.sleep(0.5)
    return out


# The shaped clone: the left 400 x 720 of the 1280 x 720 source (which holds
# its frame stamp, drawn in 12-pixel blocks to fit), turned 90 degrees and
# filling the second monitor: 2.7 times, 12 pixels cut on each side. The
# probe reads the turned stamp down a column from where the source's top left
# shows.
SHAPE_FPS = 60
SHAPE_BLOCK = 12
SHAPE = ["--region", "0,0,400,720", "--rotation", "90", "--fill"]
SHAPE_SCALE = max(1920 / 720, 1080 / 400)
def shape_target(left):
    return (left + int((1920 - round(720 * SHAPE_SCALE)) / 2) + round(720 * SHAPE_SCALE), 0,
            SHAPE_SCALE, 90)


SHAPE_TARGET = shape_target(MONITOR2[0])
PLAIN_TARGET = (MONITOR2[0], MONITOR2[1], SCALE)


def start_clone(command, kind):
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    if proc.stdout.readline().strip() != "mirroring":
        stop(proc)
        raise RuntimeError(f"the {kind} clone did not start")
    return proc


def shape_command(args, kind, source, left=MONITOR2[0]):
    where = [str(source.window), str(left), "0", "1920", "1080"]
    if kind == "bare":
        return [f"{args.build}/bench/bench_bare_mirror", *where, *SHAPE]
    if kind == "redirected":
        return [f"{args.build}/bench/bench_bare_mirror", *where, "--redirect-only"]
    extra = {"plain": [], "shaped": SHAPE, "frozen": ["--state", "frozen"],
             "blank": ["--state", "blank"]}[kind]
    return [f"{args.build}/bench/bench_layer_mirror", *where, *extra]


def shape_run(args, kind, xorg):
    """A clone of a 60 fps source read back by the probe: at the layer's level
    (bench_layer_mirror) plain (fitted) or shaped (SHAPE); bare, the
    technique alone with the same shape; none, the source alone."""
    source = Source(args.build, SHAPE_FPS, ["--block", str(SHAPE_BLOCK)])
    mirror = None
    try:
        pids = [xorg]
        if kind != "none":
            mirror = start_clone(shape_command(args, kind, source), kind)
            pids.append(mirror.pid)
        target = PLAIN_TARGET if kind == "plain" else SHAPE_TARGET
        before = switches(mirror.pid) if mirror else {}
        r = source.probe(args.warmup, args.seconds, pids, (target,))
        after = switches(mirror.pid) if mirror else {}
        span = r["seconds"]
        return {"span": span, "shown": r["shown"],
                "fraction": r["shown"] / r["drawn"] if r["drawn"] else 0,
                "lat_med": r["latency_median_ms"], "xorg": r[f"cpu_{xorg}"] / span,
                "proc": r[f"cpu_{mirror.pid}"] if mirror else 0.0,
                "wakeups": sum(n - before.get(t, 0) for t, n in after.items())}
    finally:
        stop(mirror)
        source.close()
        time.sleep(0.5)


def side_by_side_run(args, xorg, samples=6):
    """The plain and the shaped clone at once, one on each monitor (the
    source under the left one; it is redirected, and draws there all the
    same), sides swapped from one sample to the next: the two show the same
    frames under the same load of the X server, and differ in their shape
    alone. Each sample: the two clones' CPU seconds and the frames shown on
    both."""
    source = Source(args.build, SHAPE_FPS, ["--block", str(SHAPE_BLOCK)])
    out = []
    try:
        for sample in range(samples):
            plain_left = sample % 2 == 0
            lefts = {"plain": 0 if plain_left else 1920, "shaped": 1920 if plain_left else 0}
            clones = {}
            try:
                for kind, left in lefts.items():
                    clones[kind] = start_clone(shape_command(args, kind, source, left), kind)
                targets = ((lefts["plain"], 0, SCALE), shape_target(lefts["shaped"]))
                r = source.probe(1, args.seconds / 2, [xorg, *(c.pid for c in clones.values())],
                                 targets)
            finally:
                for c in clones.values():
                    stop(c)
            out.append({"plain": r[f"cpu_{clones['plain'].pid}"],
                        "shaped": r[f"cpu_{clones['shaped'].pid}"], "shown": r["shown"],
                        "fraction": r["shown"] / r["drawn"] if r["drawn"] else 0})
            time.sleep(0.5)
    finally:
        source.close()
        time.sleep(0.5)
    return out


def still_clone_run(args, kind, xorg, pairs=6):
    """A clone that takes nothing of a 60 fps source (frozen, blank) or the
    source redirected and nothing more, with nothing read back: the X server's
    CPU with the clone and without, next to each other (in turns, which first)
    within one life of the source, so that the two share the machine's load;
    and the clone's wake-ups."""
    source = Source(args.build, SHAPE_FPS, ["--block", str(SHAPE_BLOCK)])
    out = []
    try:
        time.sleep(args.warmup)
        seconds = args.seconds / 4
        for pair in range(pairs):
            if pair % 2 == 0:
                alone = source.cpu(seconds, [xorg])
            mirror = start_clone(shape_command(args, kind, source), kind)
            try:
                time.sleep(1)
                before = switches(mirror.pid)
                r = source.cpu(seconds, [xorg, mirror.pid])
                after = switches(mirror.pid)
            finally:
                stop(mirror)
            time.sleep(0.5)
            if pair % 2 == 1:
                alone = source.cpu(seconds, [xorg])
            out.append({"none": alone[f"cpu_{xorg}"] / alone["seconds"],
                        "xorg": r[f"cpu_{xorg}"] / r["seconds"],
                        "wakeups": sum(n - before.get(t, 0) for t, n in after.items()),
                        "span": r["seconds"]})
    finally:
        source.close()
        time.sleep(0.5)
    return out


def terminal_run(args, whole, xorg):
    """CPU seconds a minute of Twinpane and the X server while a clone shows
    a terminal running top -d 0.5."""
    term = subprocess.Popen(["xterm", "-geometry", "100x30+0+0", "-T", "top terminal", "-e",
                             "top", "-d", "0.5"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    app = None
    try:
        if not wait_for(lambda: search("--onlyvisible", "--name", "^top terminal$")):
            raise RuntimeError("the terminal did not show")
        app = Twinpane(args.build, whole=whole)
        app.clone(0, 1)
        time.sleep(args.warmup)
        before = (cpu_seconds(app.pid), cpu_seconds(xorg))
        time.sleep(args.seconds)
        after = (cpu_seconds(app.pid), cpu_seconds(xorg))
        per_minute = 60 / args.seconds
        return {"proc": (after[0] - before[0]) * per_minute,
                "xorg": (after[1] - before[1]) * per_minute}
    finally:
        if app:
            app.close()
        stop(term)


def fmt(values, digits):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    m = statistics.median(values)
    if len(values) == 1:
        return f"{m:.{digits}f}"
    return f"{m:.{digits}f} [{min(values):.{digits}f}-{max(values):.{digits}f}]"


def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--seconds", type=float, default=8)
    p.add_argument("--warmup", type=float, default=2)
    p.add_argument("--still", type=float, default=10)
    p.add_argument("--launches", type=int, default=3, help="start-up launches per run")
    p.add_argument("--fps", default="30,60,120")
    p.add_argument("--only",
                   default="mirror,shape,partial,pointer,still,refresh,startup,wayland,sway")
    args = p.parse_args()
    xorg = int(os.environ["BENCH_XORG_PID"])
    only = args.only.split(",")
    fpss = [int(f) for f in args.fps.split(",")]

    mirror = {}  # (kind, fps) -> list of results
    partial = {}  # kind -> list of results
    pointer = {}  # kind -> list of results
    terminal = {"whole": [], "twinpane": []}
    shape = {}  # kind -> list of results
    still, refresh, startup = [], [], {"twinpane": [], "minimal": [], "text": []}
    for run in range(args.runs):
        log(f"run {run + 1} of {args.runs}, load {os.getloadavg()[0]:.2f}")
        if "startup" in only:
            # Start-up times scatter widely on a shared machine: several
            # launches per run, the programs in turn.
            order = ["twinpane", "minimal", "text"]
            for launch in range(args.launches):
                for which in (order if (run + launch) % 2 == 0 else reversed(order)):
                    startup[which].append(startup_run(args, which))
                log("  startup", {k: v[-1] for k, v in startup.items()})
        if "refresh" in only:
            refresh.append(refresh_run(args))
            log("  refresh", refresh[-1])
        if "still" in only:
            still.append(still_run(args))
            log("  still", still[-1])
        if "mirror" in only:
            for fps in fpss:
                kinds = ["twinpane", "bare", "ffplay", "none"]
                if run % 2:
                    kinds.reverse()
                for kind in kinds:
                    r = mirror_run(args, kind, fps, xorg)
                    mirror.setdefault((kind, fps), []).append(r)
                    log(f"  mirror {kind} {fps} fps", {k: round(v, 3) for k, v in r.items()})
        if "shape" in only:
            kinds = ["plain", "shaped", "bare", "none"]
            for kind in (kinds if run % 2 == 0 else reversed(kinds)):
                r = shape_run(args, kind, xorg)
                shape.setdefault(kind, []).append(r)
                log(f"  shape {kind}", {k: round(v, 4) for k, v in r.items()})
            r = side_by_side_run(args, xorg)
            shape.setdefault("side by side", []).extend(r)
            log("  shape side by side", [{k: round(v, 4) for k, v in p.items()} for p in r])
            kinds = ["frozen", "blank", "redirected"]
            for kind in (kinds if run % 2 == 0 else reversed(kinds)):
                r = still_clone_run(args, kind, xorg)
                shape.setdefault(kind, []).extend(r)
                log(f"  still clone {kind}", [{k: round(v, 4) for k, v in p.items()} for p in r])
        if "pointer" in only:
            kinds = ["pointer", "pointer-off"]
            for kind in (kinds if run % 2 == 0 else reversed(kinds)):
                r = mirror_run(args, kind, 60, xorg)
                pointer.setdefault(kind, []).append(r)
                log(f"  pointer mirror {kind}", {k: round(v, 3) for k, v in r.items()})
            kinds = ["moving", "moving-off", "moving-floor", "moving-floor-qt", "moving-none"]
            for kind in (kinds if run % 2 == 0 else reversed(kinds)):
                r = moving_pointer_run(args, {"moving": "twinpane", "moving-off": "off",
                                              "moving-floor": "floor",
                                              "moving-floor-qt": "floor-qt",
                                              "moving-none": "none"}[kind], xorg)
                pointer.setdefault(kind, []).append(r)
                log(f"  {kind} pointer", {k: round(v, 3) for k, v in r.items()})
        if "partial" in only:
            set_monitors(PARTIAL_MONITORS)
            try:
                kinds = ["twinpane", "whole", "none", "rows", "none-rows"]
                for kind in (kinds if run % 2 == 0 else reversed(kinds)):
                    r = partial_run(args, kind, 60, xorg)
                    partial.setdefault(kind, []).append(r)
                    log(f"  partial {kind}", {k: round(v, 3) for k, v in r.items()})
                for whole in ((False, True) if run % 2 == 0 else (True, False)):
                    r = terminal_run(args, whole, xorg)
                    terminal["whole" if whole else "twinpane"].append(r)
                    log(f"  terminal {'whole' if whole else 'partial'}", r)
            finally:
                set_monitors(DESKTOP_MONITORS)

    rows = []

    def row(figure, ours, peer, ratio, goal, met):
        rows.append((figure, ours, peer, ratio, goal, "yes" if met else ("NO" if met is False else "")))

    if "mirror" in only:
        for fps in fpss:
            t, f, n = mirror[("twinpane", fps)], mirror[("ffplay", fps)], mirror[("none", fps)]
            b = mirror[("bare", fps)]
            base = med([r["xorg"] for r in n])

            def per_frame(r):
                shown = r["shown"]
                return (r["proc"] + max(0.0, r["xorg"] - base)) / shown * 1000 if shown else None

            # A run that shows no frame has no latency (the probe reports -1)
            # and no cost per frame: it is a failed run, never a met goal.
            blank = [r for r in t + f + b if r["shown"] <= 0 or r["lat_med"] < 0]
            if blank:
                row(f"{fps} fps: FAILED runs that showed no frame", str(len(blank)), "", "", "0",
                    False)
                continue
            tpf = [per_frame(r) for r in t]
            fpf = [per_frame(r) for r in f]
            ratio = med(fpf) / med(tpf) if med(tpf) else float("nan")
            # A peer that shows fewer frames than the goal (a wrong area, a
            # stall) has a cost per frame that flatters ours: no ratio then.
            ours_frac = min(r["fraction"] for r in t) * 100
            peer_frac = min(r["fraction"] for r in f) * 100
            shown_enough = ours_frac >= 99 and peer_frac >= 99
            row(f"{fps} fps: mirroring process CPU s/s", fmt([r["proc"] for r in t], 3),
                fmt([r["proc"] for r in f], 3), "", "", None)
            row(f"{fps} fps: X server CPU s/s (source+probe alone {base:.3f})",
                fmt([r["xorg"] for r in t], 3), fmt([r["xorg"] for r in f], 3), "", "", None)
            row(f"{fps} fps: CPU ms per frame shown (process + X beyond source+probe)",
                fmt(tpf, 2), fmt(fpf, 2),
                f"peer/ours {ratio:.1f}x" if shown_enough else
                f"FAILED run: shown {ours_frac:.0f} % / peer {peer_frac:.0f} %",
                ">= 6x, both >= 99 % shown", shown_enough and ratio >= 6)
            frac = [r["fraction"] * 100 for r in t]
            row(f"{fps} fps: frames shown per s (of {med([r['drawn'] for r in t]):.1f} drawn)",
                fmt([r["shown"] for r in t], 1), fmt([r["shown"] for r in f], 1), "", "", None)
            row(f"{fps} fps: % of source frames shown", fmt(frac, 1),
                fmt([r["fraction"] * 100 for r in f], 1), "", ">= 99 %", med(frac) >= 99)
            lm, lp = med([r["lat_med"] for r in t]), med([r["lat_p90"] for r in t])
            row(f"{fps} fps: latency median ms", fmt([r["lat_med"] for r in t], 2),
                fmt([r["lat_med"] for r in f], 2), "", "< 2 ms", lm < 2)
            row(f"{fps} fps: latency 90th percentile ms", fmt([r["lat_p90"] for r in t], 2),
                fmt([r["lat_p90"] for r in f], 2), "", "< 5 ms", lp < 5)
            # The floor: the same technique with no program around it.
            bpf = [per_frame(r) for r in b]
            row(f"{fps} fps: bare technique: CPU ms per frame shown", fmt(tpf, 2), fmt(bpf, 2),
                f"ours/bare {med(tpf) / med(bpf):.2f}x", "", None)
            row(f"{fps} fps: bare technique: latency median ms", fmt([r["lat_med"] for r in t], 2),
                fmt([r["lat_med"] for r in b], 2),
                f"ours/bare {lm / med([r['lat_med'] for r in b]):.2f}x", "", None)
            row(f"{fps} fps: bare technique: latency 90th percentile ms",
                fmt([r["lat_p90"] for r in t], 2), fmt([r["lat_p90"] for r in b], 2),
                f"ours/bare {lp / med([r['lat_p90'] for r in b]):.2f}x", "", None)
            row(f"{fps} fps: peak memory MB (VmHWM)", fmt([r["hwm_mb"] for r in t], 1),
                fmt([r["hwm_mb"] for r in f], 1), "", "", None)
            pc = [r["per_clone_mb"] for r in t]
            row(f"{fps} fps: Twinpane RSS added by the clone MB", fmt(pc, 2), "", "", "< 1 MB",
                med(pc) < 1)
    if "shape" in only:
        plain, shaped, bare = shape["plain"], shape["shaped"], shape["bare"]
        base = med([r["xorg"] for r in shape["none"]])

        def own(r):
            return r["proc"] / r["shown"] * 1000 if r["shown"] else None

        def server(r):
            frames = r["shown"] / r["span"]
            return max(0.0, r["xorg"] - base) / frames * 1000 if frames else None

        title = f"shape, {SHAPE_FPS} fps: region 400x720 turned 90, Fill"
        both = shape["side by side"]
        ratios = [r["shaped"] / r["plain"] for r in both if r["plain"] > 0]
        # Each clone alone keeps up with the source; side by side, the X
        # server is nearly full, and a sample counts the frames that both
        # showed, the same for the two.
        frac = min(r["fraction"] for r in shaped + plain + bare) * 100
        both_frac = min(r["fraction"] for r in both) * 100
        row(f"{title}: the clone's own CPU ms per frame shown, shaped vs plain fitted, side by "
            f"side ({len(both)} samples, >= {both_frac:.0f} % of frames shown on both)",
            fmt([r["shaped"] / r["shown"] * 1000 for r in both if r["shown"]], 3),
            fmt([r["plain"] / r["shown"] * 1000 for r in both if r["shown"]], 3),
            f"shaped/plain {med(ratios):.3f}x [{min(ratios):.2f}-{max(ratios):.2f}]",
            "<= 1.05x, >= 95 % shown", med(ratios) <= 1.05 and both_frac >= 95)
        sp = [own(r) for r in shaped]
        pp = [own(r) for r in plain]
        row(f"{title}: the same, each clone alone (the X server busier with the shaped one)",
            fmt(sp, 3), fmt(pp, 3), f"shaped/plain {med(sp) / med(pp):.3f}x", "", None)
        sx, bx = [server(r) for r in shaped], [server(r) for r in bare]
        ratio = med(sx) / med(bx)
        row(f"{title}: X server CPU ms per frame shown beyond source+probe "
            f"({base:.3f} s/s), vs the bare technique with the same shape", fmt(sx, 2), fmt(bx, 2),
            f"ours/bare {ratio:.3f}x", "<= 1.1x", ratio <= 1.1)
        row(f"{title}: X server CPU ms per frame shown, plain fitted clone",
            fmt([server(r) for r in plain], 2), "", "", "", None)
        row(f"{title}: % of source frames shown, each alone (shaped, bare)",
            fmt([r["fraction"] * 100 for r in shaped], 1),
            fmt([r["fraction"] * 100 for r in bare], 1), "", ">= 99 %", frac >= 99)
        row(f"{title}: latency median ms (shaped, bare)", fmt([r["lat_med"] for r in shaped], 2),
            fmt([r["lat_med"] for r in bare], 2), "", "", None)
        row(f"{title}: the clone's wake-ups per frame shown, shaped vs plain fitted",
            fmt([r["wakeups"] / r["shown"] for r in shaped if r["shown"]], 2),
            fmt([r["wakeups"] / r["shown"] for r in plain if r["shown"]], 2), "", "", None)
        for kind, label in (("frozen", "frozen clone"), ("blank", "blank clone"),
                            ("redirected", "the source redirected and nothing more")):
            pairs = shape[kind]
            ratios = [p["xorg"] / p["none"] for p in pairs if p["none"] > 0]
            if kind != "redirected":
                wake = [p["wakeups"] for p in pairs]
                row(f"{label} of a {SHAPE_FPS} fps source, {args.seconds / 4:.0f} s: the "
                    f"clone's wake-ups (context switches)", fmt(wake, 0), "", "", "0",
                    max(wake) == 0)
            goal = kind == "frozen"
            row(f"{label}: X server CPU s/s, with it vs just before without "
                f"({len(pairs)} pairs)", fmt([p["xorg"] for p in pairs], 4),
                fmt([p["none"] for p in pairs], 4), f"with/without {med(ratios):.2f}x",
                "<= 1.1x" if goal else "", med(ratios) <= 1.1 if goal else None)
    if "pointer" in only:
        on, off = pointer["pointer"], pointer["pointer-off"]
        # Both runs have the source and the probe; the X server's CPU is
        # compared whole, with Twinpane's.
        def total(r):
            return (r["proc"] + r["xorg"]) / r["shown"] * 1000 if r["shown"] else None

        ratio = med([total(r) for r in on]) / med([total(r) for r in off])
        frac = min(r["fraction"] for r in on + off) * 100
        row("pointer: 60 fps mirror, Twinpane + X CPU ms per frame, pointer drawn vs box off",
            fmt([total(r) for r in on], 3), fmt([total(r) for r in off], 3),
            f"drawn/off {ratio:.3f}x", "<= 1.05x, >= 99 % shown", ratio <= 1.05 and frac >= 99)
        none = med([r["xorg"] / r["moves"] for r in pointer["moving-none"]])

        def per_move(r):
            return (r["proc"] + r["xorg"] - none * r["moves"]) / r["moves"] * 1000

        moving, moving_off = pointer["moving"], pointer["moving-off"]
        cost = med([per_move(r) for r in moving])
        row("pointer: moving over a still window, Twinpane + X ms per event beyond no clone",
            fmt([per_move(r) for r in moving], 4), "", "", "< 0.1 ms", cost < 0.1)
        row("pointer: the same with the box unchecked", fmt([per_move(r) for r in moving_off], 4),
            "", "", "", None)
        row("pointer: the floor, a client that only reads the window's motion events",
            fmt([per_move(r) for r in pointer["moving-floor"]], 4), "", "", "", None)
        row("pointer: the same client reading them in Qt's event loop",
            fmt([per_move(r) for r in pointer["moving-floor-qt"]], 4), "", "", "", None)
        row("pointer: Twinpane's own ms per event, drawn / box off",
            fmt([r["proc"] / r["moves"] * 1000 for r in moving], 4),
            fmt([r["proc"] / r["moves"] * 1000 for r in moving_off], 4), "", "", None)
    if "partial" in only:
        t, w, rw = partial["twinpane"], partial["whole"], partial["rows"]
        title = "partial, 1920x1080 source, 200x200 square at 60 fps, fitted on 1920x1080 + 1280x1024"
        blank = [r for r in t + w + rw if r["shown"] <= 0 or r["lat_med"] < 0]
        if blank:
            row("partial: FAILED runs that showed no frame", str(len(blank)), "", "", "0", False)
        # Two readings of the cost: with nothing reading the screen, and
        # while the probe reads both clones back every frame. Each is the X
        # server's CPU beyond the same source (and reader) with no clone,
        # plus Twinpane's, per frame shown.
        for reading, label in (("cpu", "quiet"), ("read", "read back")):
            if blank:
                break
            base = {k: med([r[f"{reading}_xorg"] for r in partial[k]]) for k in ("none", "none-rows")}

            def per_frame(r, none="none"):
                shown = r[f"{reading}_drawn"] * r["fraction"]
                extra = max(0.0, r[f"{reading}_xorg"] - base[none])
                return (r[f"{reading}_proc"] + extra) / shown * 1000 if shown else None

            def own(r):
                shown = r[f"{reading}_drawn"] * r["fraction"]
                return r[f"{reading}_proc"] / shown * 1000 if shown else None

            tpf, wpf = [per_frame(r) for r in t], [per_frame(r) for r in w]
            ratio = med(wpf) / med(tpf) if med(tpf) else float("nan")
            row(f"{title}, {label}: CPU ms per frame shown (Twinpane + X beyond no clone)",
                fmt(tpf, 3), fmt(wpf, 3), f"whole/ours {ratio:.1f}x", ">= 10x", ratio >= 10)
            to, wo, ro = [own(r) for r in t], [own(r) for r in w], [own(r) for r in rw]
            row(f"partial, {label}: Twinpane's own CPU ms per frame, small change vs whole redraw",
                fmt(to, 3), fmt(wo, 3), f"ours/whole {med(to) / med(wo):.2f}x", "<= 1x",
                med(to) <= med(wo))
            rr = med(ro) / med(to) if med(to) else float("nan")
            row(f"partial, {label}: Twinpane's own CPU ms per frame, square as 200 rows vs one",
                fmt(ro, 3), fmt(to, 3), f"rows/one {rr:.2f}x", "<= 2x", rr <= 2)
            row(f"partial, {label}: X server CPU s/s (no clone {base['none']:.4f}, "
                f"rows {base['none-rows']:.4f})",
                fmt([r[f"{reading}_xorg"] for r in t], 4), fmt([r[f"{reading}_xorg"] for r in w], 4),
                f"rows {fmt([r[f'{reading}_xorg'] for r in rw], 4)}", "", None)
        if not blank:
            frac = [r["fraction"] * 100 for r in t + rw]
            row("partial: % of source frames shown on both clones (one square, rows)", fmt(frac, 1),
                fmt([r["fraction"] * 100 for r in w], 1), "", ">= 99 %", min(frac) >= 99)
            lt, lw = med([r["lat_med"] for r in t]), med([r["lat_med"] for r in w])
            row("partial: latency median ms (until both clones show it)",
                fmt([r["lat_med"] for r in t], 2), fmt([r["lat_med"] for r in w], 2),
                f"ours/whole {lt / lw:.2f}x", "<= whole + 10 %", lt <= lw * 1.1)
            pt, pw = med([r["lat_p90"] for r in t]), med([r["lat_p90"] for r in w])
            row("partial: latency 90th percentile ms", fmt([r["lat_p90"] for r in t], 2),
                fmt([r["lat_p90"] for r in w], 2), f"ours/whole {pt / pw:.2f}x",
                "<= whole + 10 %", pt <= pw * 1.1)
        tt, tw = terminal["twinpane"], terminal["whole"]
        row("terminal clone (top -d 0.5), fitted on 1920x1080: Twinpane CPU s/min",
            fmt([r["proc"] for r in tt], 2), fmt([r["proc"] for r in tw], 2), "", "", None)
        row("terminal clone: X server CPU s/min", fmt([r["xorg"] for r in tt], 2),
            fmt([r["xorg"] for r in tw], 2), "", "", None)
        both_t = med([r["proc"] + r["xorg"] for r in tt])
        both_w = med([r["proc"] + r["xorg"] for r in tw])
        row("terminal clone: Twinpane + X server CPU s/min", f"{both_t:.2f}", f"{both_w:.2f}",
            f"whole/ours {both_w / both_t:.1f}x" if both_t else "", "", None)
    if "still" in only:
        ticks = [r["ticks"] for r in still]
        wake = [r["wakeups"] for r in still]
        row(f"still desktop, {args.still:.0f} s: CPU ticks", fmt(ticks, 0), "", "", "0",
            max(ticks) == 0)
        row(f"still desktop, {args.still:.0f} s: wake-ups (context switches)", fmt(wake, 0), "",
            "", "0", max(wake) == 0)
        row("still desktop: Twinpane RSS MB", fmt([r["rss_mb"] for r in still], 1), "", "", "",
            None)
    if "refresh" in only:
        # A refresh with no change sends nothing by design, so it is no match
        # for a cold enumeration: each is held to its own goal.
        requests = [r["RefreshNoChange"]["requests"] for r in refresh]
        row("refresh, no change: ms", fmt([r["RefreshNoChange"]["ms"] for r in refresh], 4), "",
            "", "", None)
        row("refresh, no change: requests sent", fmt(requests, 1), "", "", "0",
            min(requests) >= 0 and max(requests) == 0)
        naive = [r["NaiveEnumeration"]["ms"] for r in refresh]
        cold = [r["RefreshCold"]["ms"] for r in refresh]
        ratios = [n / c for n, c in zip(naive, cold)]
        row("refresh, cold (every fact fetched): ms, against the naive loop", fmt(cold, 2),
            fmt(naive, 2), f"naive/ours {med(ratios):.1f}x", ">= 5x", med(ratios) >= 5)
        row("refresh, cold: X round trips, against the naive loop",
            fmt([r["RefreshCold"]["trips"] for r in refresh], 0),
            fmt([r["NaiveEnumeration"]["trips"] for r in refresh], 0), "", "", None)
        for name, label in (("RefreshWindowAdded", "one window added"),
                            ("RefreshTitleChanged", "title changed")):
            ms = [r[name]["ms"] for r in refresh]
            trips = [r[name]["trips"] for r in refresh]
            row(f"refresh, {label}: ms", fmt(ms, 3), "", "", "", None)
            row(f"refresh, {label}: X round trips (all connections)",
                f"{fmt(trips, 1)} ({fmt([r[name]['all_trips'] for r in refresh], 1)})", "", "",
                "<= 2", max(trips) <= 2)
    if "startup" in only:
        t, m = startup["twinpane"], startup["minimal"]
        r1 = med([r["ms"] for r in t]) / med([r["ms"] for r in m])
        r2 = med([r["rss_mb"] for r in t]) / med([r["rss_mb"] for r in m])
        row("start-up: process start to main window mapped ms", fmt([r["map_ms"] for r in t], 0),
            fmt([r["map_ms"] for r in m], 0), "", "", None)
        row("start-up: process start to first frame of the main window ms", fmt([r["ms"] for r in t], 0),
            fmt([r["ms"] for r in m], 0), f"ours/ref {r1:.2f}x", "<= 1.2x", r1 <= 1.2)
        row("start-up: resident memory after start MB", fmt([r["rss_mb"] for r in t], 1),
            fmt([r["rss_mb"] for r in m], 1), f"ours/ref {r2:.2f}x", "<= 1.5x", r2 <= 1.5)
        # What showing any text costs first (the font configuration and database).
        x = startup["text"]
        r3 = med([r["ms"] for r in t]) / med([r["ms"] for r in x])
        row("start-up: reference with one line of text, ms", fmt([r["ms"] for r in t], 0),
            fmt([r["ms"] for r in x], 0), f"ours/text {r3:.2f}x", "", None)

    head = ("figure", "Twinpane median [range]", "peer / reference", "ratio", "goal", "met")
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    print()
    print(f"{args.runs} runs; peer: ffplay -f x11grab; bare technique: bench/BareMirror.cpp; "
          f"partial rows: peer = Twinpane redrawing the whole image on each change; "
          f"reference: minimal Qt 6 program; "
          f"load at end {os.getloadavg()[0]:.2f}")
    for r in [head, tuple("-" * w for w in widths)] + rows:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())

    # The Wayland mirrors run on a KWin and a GNOME Shell desktop of their
    # own, which they start.
    if "wayland" in only:
        failed = False
        for desktop in ("kwin", "gnome"):
            log(f"wayland mirror on {desktop}")
            run = subprocess.run([os.path.join(args.build, "bench", "bench_wayland_mirror"),
                                  "--desktop", desktop, "--runs", str(args.runs),
                                  "--seconds", str(args.seconds), "--still", str(args.still)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            print()
            print(run.stdout.rstrip())
            if run.returncode != 0:
                log(run.stderr[-2000:])
                failed = True
        if failed:
            sys.exit(1)

    # sway with window capture comes with newer releases: the mirror runs in
    # the root of Debian testing (scripts/roots.sh), built there, beside
    # wl-mirror.
    if "sway" in only:
        log("wayland mirror on sway, in the root of Debian testing")
        script = """
            set -e
            . scripts/roots.sh
            twinpane_root_make testing >&2
            twinpane_root_run testing bash -c '
                set -e
                build=/twinpane/build-root-testing
                cmake -S /twinpane -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \\
                    -DTWINPANE_TESTS=ON -DTWINPANE_REQUIRE_TESTS=ON -DTWINPANE_BENCH=ON >/dev/null
                . /twinpane/scripts/jobs.sh
                cmake --build "$build" --target bench_wayland_mirror --parallel "$(twinpane_jobs)" >&2
                "$build/bench/bench_wayland_mirror" --desktop sway --runs "$1" --seconds "$2" \\
                    --still "$3"
            ' bash "$0" "$1" "$2"
        """
        run = subprocess.run(["bash", "-c", script, str(args.runs), str(args.seconds),
                              str(args.still)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        print()
        print(run.stdout.rstrip())
        if run.returncode != 0:
            log(run.stderr[-2000:])
            sys.exit(1)


if __name__ == "__main__":
    main()
