#!/usr/bin/python3
"""Side-by-side repair quality: kelbrin in each of its decision modes, ffmpeg's
phase=A and fieldmatch, on real clips field-shifted the way a faulty film
transfer is.

Every clip is scaled to PAL 720x576 (4:2:0, the progressive master) and made
into one input per condition (CONDITIONS: where the stretches lie, and what
the picture holds there), each stretch replaced by FFmpeg's phase=mode=b of
the master (the top field one frame late: the shift kelbrin undoes). Every
input is stored losslessly (FFV1) and coded as a DVD or a broadcast would
code it (CODINGS: interlaced MPEG-2 at 6 and 3 Mbit/s, interlaced H.264), and
every repair of every input is compared with the master.

A frame is clean when it is as close to the master as the better of the two
choices a repair has at that frame allows: the input frame as it came, or its
field-shifted composition (input k's odd stored rows with input k-1's even
stored rows, stored rows counted bottom-up; at frame 0 the even rows
interpolated). Closeness is counted two ways, against the nearest master
frame (k-2 .. k+1):
  mean   the mean absolute difference (MAD) over the frame, within 0.5/255
         of the better choice's;
  block  the MAD of the frame's worst 16x16 block, within 1.25/255 of the
         better choice's: one combed object in a still picture is what a
         viewer sees, and a frame mean averages it away.
MADs are over the three planes of yuv444p made from the 4:2:0 planes by
repeating each chroma sample over its 2x2 pixels (the mean of the Y, U and V
planes' own MADs). The composition is made plane by plane, as the repairs
make it. An output in another pixel format is converted to yuv420p by ffmpeg
first (and marked).

kelbrin's constants were chosen on the clips in FITTED; the others are held
back and totalled apart, as are clips given on the command line.

    bench/quality.py                       # tests/media/*, every condition and coding
    bench/quality.py clip.mkv other.mp4    # any files FFmpeg reads
    bench/quality.py --conditions "two stretches,whole clip" --codings lossless
    bench/quality.py --markdown            # the tables as Markdown

Needs ffmpeg (with libx264 and drawtext), ffprobe, python3-numpy, the DejaVu
fonts and a built kelbrin (--kelbrin PATH; default
build/release/tools/kelbrin/kelbrin).
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MEDIA = os.path.join(ROOT, "tests", "media")
FITTED = ("intel_bottle-detection", "kivy_city", "mdn_flower")
W, H = 720, 576
NY = W * H
NC = (W // 2) * (H // 2)
FRAME_BYTES = NY + 2 * NC
BLOCK = 16
MEAN_MARGIN = 0.5
BLOCK_MARGIN = 1.25
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

CODINGS = {
    "lossless": None,
    "MPEG-2 6M": ["-c:v", "mpeg2video", "-b:v", "6M", "-maxrate", "9M", "-bufsize", "1835k",
                  "-flags", "+ilme+ildct", "-top", "1", "-g", "12"],
    "MPEG-2 3M": ["-c:v", "mpeg2video", "-b:v", "3M", "-maxrate", "5M", "-bufsize", "1835k",
                  "-flags", "+ilme+ildct", "-top", "1", "-g", "12"],
    "H.264": ["-c:v", "libx264", "-preset", "fast", "-b:v", "3M", "-maxrate", "5M",
              "-bufsize", "3M", "-flags", "+ilme+ildct", "-top", "1", "-x264-params", "tff=1"],
}
CODING_SUFFIX = {"lossless": ".mkv", "MPEG-2 6M": ".mpg", "MPEG-2 3M": ".mpg", "H.264": ".mkv"}


def run(cmd, **kw):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if p.returncode != 0:
        sys.exit("quality: %s failed (%d):\n%s" % (" ".join(cmd[:3]), p.returncode,
                                                   p.stderr.decode(errors="replace")[-2000:]))
    return p.stdout


def ffmpeg(*args, stdin=None):
    return run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + list(args), input=stdin)


def pix_fmt(path):
    return run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                "stream=pix_fmt", "-of", "csv=p=0", path]).decode().strip()


def frames_of(raw, what):
    if len(raw) % FRAME_BYTES:
        sys.exit("quality: %s: not %dx%d" % (what, W, H))
    return np.frombuffer(raw, np.uint8).reshape(-1, FRAME_BYTES)


def decode(path, vf=None, limit=None):
    """Frames of `path` as an (n, FRAME_BYTES) uint8 array of yuv420p planes."""
    args = ["-i", path, "-fps_mode", "passthrough"]
    if vf:
        args += ["-vf", vf]
    if limit:
        args += ["-frames:v", str(limit)]
    return frames_of(ffmpeg(*args, "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"), path)


def raw_input_args():
    return ["-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "%dx%d" % (W, H), "-framerate", "25",
            "-i", "-"]


def raw_filter(frames, vf):
    """Frames through an ffmpeg filter chain, frame count kept."""
    out = frames_of(ffmpeg(*raw_input_args(), "-vf", vf, "-fps_mode", "passthrough", "-pix_fmt",
                           "yuv420p", "-f", "rawvideo", "-", stdin=frames.tobytes()), vf)
    assert len(out) == len(frames), (vf, len(out), len(frames))
    return out


def planes(frames):
    """Views of the Y, U and V planes of (n, FRAME_BYTES) frames, top row first."""
    n = len(frames)
    return (frames[:, :NY].reshape(n, H, W),
            frames[:, NY:NY + NC].reshape(n, H // 2, W // 2),
            frames[:, NY + NC:].reshape(n, H // 2, W // 2))


def compositions(frames):
    """Each frame's field-shifted composition, plane by plane: the odd stored
    rows (stored bottom-up) from the frame, the even ones from the frame
    before; at frame 0 those rows are the mean (rounded down) of the rows
    above and below."""
    out = frames.copy()
    for src, dst in zip(planes(frames), planes(out)):
        h = src.shape[1]
        # Top-down row r is stored row h-1-r: even stored rows are the rows of
        # the parity of h-1.
        p = (h - 1) % 2
        dst[1:, p::2] = src[:-1, p::2]
        up = src[0, [r - 1 if r > 0 else r + 1 for r in range(p, h, 2)]].astype(np.uint16)
        down = src[0, [r + 1 if r + 1 < h else r - 1 for r in range(p, h, 2)]]
        dst[0, p::2] = (up + down) // 2
    return out


def errors(a, b):
    """Per frame, the MAD of yuv444p up-sampled by repetition (the mean of the
    three planes' MADs) and that of the worst 16x16 block. a, b: (n,
    FRAME_BYTES) uint8."""
    n = len(a)
    d = np.maximum(a, b)
    d -= np.minimum(a, b)
    y, u, v = planes(d)
    by, bx = H // BLOCK, W // BLOCK
    c = BLOCK // 2
    blocks = (y.reshape(n, by, BLOCK, bx, BLOCK).sum((2, 4), dtype=np.uint32) / (BLOCK * BLOCK)
              + u.reshape(n, by, c, bx, c).sum((2, 4), dtype=np.uint32) / (c * c)
              + v.reshape(n, by, c, bx, c).sum((2, 4), dtype=np.uint32) / (c * c)) / 3
    return blocks.mean((1, 2)), blocks.max((1, 2))


def nearest_errors(frames, master):
    """Per frame k, both errors against the nearest master frame of k-2 .. k+1
    (each the least over those frames)."""
    n = len(frames)
    mean = np.full(n, np.inf)
    worst = np.full(n, np.inf)
    for off in (-2, -1, 0, 1):
        lo, hi = max(0, -off), min(n, len(master) - off)
        for s in range(lo, hi, 32):
            e = min(hi, s + 32)
            m, w = errors(frames[s:e], master[s + off:e + off])
            mean[s:e] = np.minimum(mean[s:e], m)
            worst[s:e] = np.minimum(worst[s:e], w)
    return mean, worst


# --- material ---------------------------------------------------------------

def splice(master, stretches):
    """Master outside the stretches, phase=mode=b of the master inside."""
    shifted = raw_filter(master, "phase=mode=b")
    out = master.copy()
    for a, b in stretches:
        out[a:b] = shifted[a:b]
    return out


def two_stretches(n):
    return [(n * 20 // 100, n * 45 // 100), (n * 65 // 100, n * 85 // 100)]


def held_then_moving(master):
    """A picture held still for a while, then moving again; the stretch starts
    while it is still, so only the first moving frame can tell."""
    n = len(master)
    j, hold = n // 3, max(10, min(40, n // 5))
    m = np.concatenate([master[:j], np.repeat(master[j:j + 1], hold, 0), master[j:]])[:n]
    return m, [(j + hold // 2, min(n, j + hold + n // 4))]


def with_cut(master, other):
    """The clip, then another one from its middle on; the cut inside the
    stretch."""
    n = len(master)
    k = n // 2
    tail = other[:n - k]
    if len(tail) < n - k:
        tail = np.concatenate([tail, master[k:n - len(tail)][::-1]])
    return np.concatenate([master[:k], tail]), [(k - n // 6, k + n // 6)]


def with_fade(master):
    """A fade to black and back in the middle, inside the stretch."""
    n = len(master)
    out = master.copy()
    y, u, v = planes(out)
    ramp = max(4, min(15, n // 10))
    mid = n // 2
    for k in range(n):
        t = abs(k - mid) - ramp // 3
        a = 1.0 if t >= ramp else max(0.0, t / ramp)
        if a < 1.0:
            y[k] = (16 + (y[k].astype(np.float32) - 16) * a + 0.5).astype(np.uint8)
            for c in (u, v):
                c[k] = (128 + (c[k].astype(np.float32) - 128) * a + 0.5).astype(np.uint8)
    return out, [(mid - 2 * ramp, mid + 2 * ramp)]


def with_grain(master, sigma, seed):
    """Film grain: luma noise blurred over a few samples, new in every frame,
    of `sigma` levels."""
    rng = np.random.default_rng(seed)
    out = master.copy()
    y = out[:, :NY].reshape(-1, H, W)
    k = np.array([1, 4, 6, 4, 1], np.float32) / 16
    for t in range(len(out)):
        g = rng.standard_normal((H, W)).astype(np.float32)
        for ax in (0, 1):
            g = sum(k[i] * np.roll(g, i - 2, ax) for i in range(5))
        g *= sigma / g.std()
        y[t] = np.clip(y[t] + g + 0.5, 0, 255).astype(np.uint8)
    return out


def small_object_in_grain(master, sigma, seed):
    """The clip's first picture held still under grain of `sigma` levels, with
    a small object (the most detailed 32x48 patch of a later picture, soft-edged, a
    pedestrian's size) walking across it at one sample a frame: most of the
    frame tells nothing, a few blocks tell all."""
    n = len(master)
    still = np.repeat(master[:1], n, 0)
    y = planes(still)[0]
    src = planes(master[n // 2:n // 2 + 1])[0][0]
    w, h = 32, 48
    yy, xx = np.mgrid[0:h, 0:w]
    edge = np.clip(np.minimum.reduce([yy, xx, h - 1 - yy, w - 1 - xx]) / 3.0, 0, 1)
    # The most detailed patch of that picture, so that the object shows.
    spots = [(r, c) for r in range(0, H - h, 16) for c in range(0, W - w, 16)]
    r, c = max(spots, key=lambda p: src[p[0]:p[0] + h, p[1]:p[1] + w].std())
    patch = src[r:r + h, c:c + w].astype(np.float32)
    for k in range(n):
        x0 = int(W * 0.15 + k) % (W - w)
        y0 = H // 2 + (k // 4) % 8
        box = y[k, y0:y0 + h, x0:x0 + w].astype(np.float32)
        y[k, y0:y0 + h, x0:x0 + w] = (box + (patch - box) * edge + 0.5).astype(np.uint8)
    return with_grain(still, sigma, seed)


def darkened(master, seed):
    """A dark scene: luma and chroma pulled towards black and grey, with a
    little noise, as a night scene or an under-exposed transfer."""
    out = master.copy()
    y, u, v = planes(out)
    y[:] = (16 + (y.astype(np.float32) - 16) * 0.25 + 0.5).astype(np.uint8)
    for c in (u, v):
        c[:] = (128 + (c.astype(np.float32) - 128) * 0.5 + 0.5).astype(np.uint8)
    return with_grain(out, 2, seed)


def with_scrolling_text(master, work, tag):
    """Credits-like white lines scrolling up over the picture, 3 lines a frame."""
    text = os.path.join(work, tag + "-credits.txt")
    with open(text, "w") as f:
        for i in range(40):
            f.write("SCROLLING CREDITS  line %02d  kelbrin quality\n" % i)
    return raw_filter(master, "drawtext=fontfile=%s:textfile=%s:fontsize=34:fontcolor=white:"
                      "borderw=2:bordercolor=black:line_spacing=8:x=40:y=200-3*n" % (FONT, text))


def letterboxed(path, limit):
    """2.40:1 inside 576 lines, as a widescreen film on a 16:9 PAL DVD."""
    return decode(path, "scale=%d:428,pad=%d:%d:0:74:black" % (W, W, H), limit)


# (name, make): make(clip) gives (master, stretches); clip has .master, .path,
# .other (the next clip's master), .limit, .work, .tag.
CONDITIONS = [
    ("two stretches", lambda c: (c.master, two_stretches(len(c.master)))),
    ("from frame 1", lambda c: (c.master, [(1, len(c.master) * 40 // 100)])),
    ("to the end", lambda c: (c.master, [(len(c.master) * 60 // 100, len(c.master))])),
    ("every 10", lambda c: (c.master, [(a, a + 10) for a in range(10, len(c.master), 20)])),
    ("whole clip", lambda c: (c.master, [(0, len(c.master))])),
    ("still then motion", lambda c: held_then_moving(c.master)),
    ("cut", lambda c: with_cut(c.master, c.other)),
    ("fade", lambda c: with_fade(c.master)),
    ("letterbox 2.40:1", lambda c: (letterboxed(c.path, c.limit),
                                    two_stretches(len(c.master)))),
    ("strong grain", lambda c: (with_grain(c.master, 8, 7), two_stretches(len(c.master)))),
    ("scrolling text", lambda c: (with_scrolling_text(c.master, c.work, c.tag),
                                  two_stretches(len(c.master)))),
    ("small object in grain", lambda c: (small_object_in_grain(c.master, 5, 11),
                                         two_stretches(len(c.master)))),
    ("dark", lambda c: (darkened(c.master, 13), two_stretches(len(c.master)))),
]


class Clip:
    def __init__(self, path, limit, work):
        self.path = path
        self.name = os.path.splitext(os.path.basename(path))[0]
        self.tag = re.sub(r"[^a-z0-9]+", "_", self.name.lower())
        self.limit = limit
        self.work = work
        self.master = decode(path, "scale=%d:%d" % (W, H), limit)
        self.other = None


# --- repairs ----------------------------------------------------------------

def kelbrin_modes(binary):
    """Decision modes the built tool offers, from what it says to a mode it
    does not know; [None] when it has no --decide (its one decision)."""
    p = subprocess.run([binary, "--decide", "?", "--version"], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    m = re.search(r"--decide needs (.+?), not", p.stderr.decode(errors="replace"))
    if not m:
        return [None]
    return [w for w in re.split(r",\s*|\s+or\s+", m.group(1)) if w]


def repairs(binary, modes):
    """(name, run(input, output), cacheable)."""
    out = []
    for mode in modes:
        name = "kelbrin " + (mode or "(built-in)")
        args = [] if mode is None else ["--decide", mode]
        out.append((name, lambda i, o, a=args: run([binary, i, "-o", o, "--quiet"] + a), False))
    out.append(("phase=A", lambda i, o: ffmpeg("-i", i, "-vf", "phase=A", "-fps_mode",
                                               "passthrough", "-c:v", "ffv1", o), True))
    out.append(("fieldmatch", lambda i, o: ffmpeg(
        "-i", i, "-vf", "fieldmatch=order=tff:combmatch=full", "-fps_mode", "passthrough",
        "-c:v", "ffv1", o), True))
    return out


def make_input(clip, condition, material, coding, cache):
    """The input file of one row, and its truth: per frame, both errors of
    the better of the two choices. Kept in `cache` when it is given.
    material() gives the condition's (master, stretches)."""
    tag = "%s-%s" % (clip.tag, re.sub(r"[^a-z0-9]+", "_", condition.lower()))
    base = os.path.join(cache or clip.work, tag)
    lossless = base + "-lossless.mkv"
    path = base + "-" + re.sub(r"\W+", "_", coding) + CODING_SUFFIX[coding]
    truth = path + ".truth.npz"
    if cache and os.path.exists(truth) and os.path.exists(path):
        t = np.load(truth)
        return path, (t["mean"], t["block"]), int(t["frames"])
    master, stretches = material()
    if not os.path.exists(lossless):
        tmp = lossless + ".part.mkv"
        ffmpeg(*raw_input_args(), "-c:v", "ffv1", tmp, stdin=splice(master, stretches).tobytes())
        os.replace(tmp, lossless)
    if CODINGS[coding]:
        tmp = path + ".part" + CODING_SUFFIX[coding]
        ffmpeg("-i", lossless, *CODINGS[coding], tmp)
        os.replace(tmp, path)
    frames = decode(path)
    if len(frames) != len(master):
        sys.exit("quality: %s: %d frames, master %d" % (path, len(frames), len(master)))
    a = nearest_errors(frames, master)
    b = nearest_errors(compositions(frames), master)
    del frames
    best = (np.minimum(a[0], b[0]), np.minimum(a[1], b[1]))
    np.savez(truth, mean=best[0], block=best[1], frames=len(master))
    return path, best, len(master)


def evaluate(clip, condition, codings, binary, modes, cache):
    """Rows (clip, condition, coding, frames, {repair: (mean clean, block
    clean, converted)})."""
    tools = repairs(binary, modes)
    made = []

    def material():
        if not made:
            made.append(dict(CONDITIONS)[condition](clip))
        return made[0]

    rows = []
    for coding in codings:
        path, best, n = make_input(clip, condition, material, coding, cache)
        results = {}
        for rname, tool, cacheable in tools:
            saved = "%s.%s.npz" % (path, re.sub(r"\W+", "_", rname))
            if cache and cacheable and os.path.exists(saved):
                s = np.load(saved)
                results[rname] = (int(s["mean"]), int(s["block"]), bool(s["converted"]))
                continue
            out = os.path.join(clip.work, "%s-%s.mkv" % (os.path.basename(path),
                                                         re.sub(r"\W+", "_", rname)))
            tool(path, out)
            converted = pix_fmt(out) != "yuv420p"
            got = decode(out)
            os.remove(out)
            if len(got) != n:
                sys.exit("quality: %s, %s: %s gives %d frames of %d" %
                         (clip.name, condition, rname, len(got), n))
            mean, block = nearest_errors(got, material()[0])
            r = (int(np.sum(mean <= best[0] + MEAN_MARGIN)),
                 int(np.sum(block <= best[1] + BLOCK_MARGIN)), converted)
            if cache and cacheable:
                np.savez(saved, mean=r[0], block=r[1], converted=r[2])
            results[rname] = r
        rows.append((clip.name, condition, coding, n, results))
        if not cache and CODINGS[coding]:
            os.remove(path)
    return rows


def evaluate_job(path, other_path, limit, work, condition, codings, binary, modes, cache):
    clip = Clip(path, limit, work)
    if condition == "cut":
        clip.other = Clip(other_path, limit, work).master
    return evaluate(clip, condition, codings, binary, modes, cache)


# --- tables -----------------------------------------------------------------

def print_tables(rows, names, markdown, totals=None):
    """One table per clip, then the totals of the fitted, held-back and given
    clips (of `totals` where given, else of `rows`). A cell is 'mean/block';
    '<' marks a kelbrin auto cell behind the better of the other repairs by
    either count."""
    auto = next((n for n in names if n == "kelbrin auto"), None)

    def behind(res):
        if not auto:
            return False
        others = [res[n] for n in names if n != auto]
        return any(res[auto][i] < max(o[i] for o in others) for i in (0, 1))

    def cell(res, n):
        c = res[n]
        mark = "*" if c[2] else ""
        if n == auto and behind(res):
            mark += " <"
        return "%d/%d%s" % (c[0], c[1], mark)

    def table(title, lines):
        header = ["condition", "frames"] + names
        body = [[label, str(n)] + [cell(res, t) for t in names] for label, n, res in lines]
        if markdown:
            print("\n**%s**\n" % title)
            print("| " + " | ".join(("`%s`" % h) if h in names else h for h in header) + " |")
            print("|" + "---|" * len(header))
            for b in body:
                print("| " + " | ".join(b) + " |")
        else:
            print("\n" + title)
            widths = [max(len(r[i]) for r in [header] + body) for i in range(len(header))]
            for r in [header] + body:
                print("  ".join(v.ljust(widths[i]) if i == 0 else v.rjust(widths[i])
                                for i, v in enumerate(r)))

    clips = []
    for r in rows:
        if r[0] not in clips:
            clips.append(r[0])
    for c in clips:
        table(c + (" (fitted)" if c in FITTED else ""),
              [("%s, %s" % (r[1], r[2]), r[3], r[4]) for r in rows if r[0] == c])

    def total(rs):
        res = {}
        for n in names:
            res[n] = (sum(r[4][n][0] for r in rs), sum(r[4][n][1] for r in rs),
                      any(r[4][n][2] for r in rs))
        return sum(r[3] for r in rs), res

    def rows_behind(rs):
        return sum(1 for r in rs if behind(r[4]))

    rows = rows if totals is None else totals
    kept = [os.path.splitext(f)[0] for f in os.listdir(MEDIA)]
    groups = [("fitted", [r for r in rows if r[0] in FITTED]),
              ("held back", [r for r in rows if r[0] not in FITTED and r[0] in kept]),
              ("given", [r for r in rows if r[0] not in kept])]
    lines = []
    for gname, rs in groups:
        if not rs:
            continue
        for coding in CODINGS:
            sel = [r for r in rs if r[2] == coding]
            if sel:
                n, res = total(sel)
                lines.append(("%s, %s" % (gname, coding), n, res))
        n, res = total(rs)
        lines.append(("%s, all (%d rows, %d with auto behind)" % (gname, len(rs), rows_behind(rs)),
                      n, res))
    n, res = total(rows)
    lines.append(("all (%d rows, %d with auto behind)" % (len(rows), rows_behind(rows)), n, res))
    table("total (clean frames: mean/block)", lines)
    if any(c[2] for r in rows for c in r[4].values()):
        print("* output not in yuv420p: converted by ffmpeg before measuring")


def print_matrix(rows, names):
    """Markdown, one table per clip: a row per condition, a column per coding,
    each cell every repair's counts in the order of `names` ('all' where a
    repair is clean on every frame by both counts), a kelbrin auto cell behind
    the better of the others in bold."""
    auto = next((n for n in names if n == "kelbrin auto"), None)
    print("Cells: " + " · ".join("`%s`" % n for n in names) +
          ", each mean/block clean frames ('all': every frame by both counts).")
    clips = []
    for r in rows:
        if r[0] not in clips:
            clips.append(r[0])
    for c in clips:
        mine = [r for r in rows if r[0] == c]
        codings = [k for k in CODINGS if any(r[2] == k for r in mine)]
        conditions = []
        for r in mine:
            if r[1] not in conditions:
                conditions.append(r[1])
        print("\n**%s**%s, %d frames\n" % (c, " (fitted)" if c in FITTED else "", mine[0][3]))
        print("| condition | " + " | ".join(codings) + " |")
        print("|---|" + "---|" * len(codings))
        for cond in conditions:
            cells = []
            for k in codings:
                r = next(x for x in mine if x[1] == cond and x[2] == k)
                n, res = r[3], r[4]
                parts = []
                for name in names:
                    m, b, _ = res[name]
                    text = "all" if m == n and b == n else "%d/%d" % (m, b)
                    others = [res[o] for o in names if o != name]
                    if name == auto and any(res[name][i] < max(o[i] for o in others)
                                            for i in (0, 1)):
                        text = "**%s**" % text
                    parts.append(text)
                cells.append(" · ".join(parts))
            print("| %s | %s |" % (cond, " | ".join(cells)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("clips", nargs="*", help="video files (default: tests/media/*)")
    ap.add_argument("--kelbrin", default=os.path.join(ROOT, "build/release/tools/kelbrin/kelbrin"))
    ap.add_argument("--modes", help="kelbrin decision modes, comma-separated "
                    "(default: every mode it has)")
    ap.add_argument("--conditions", help="comma-separated, of: " +
                    ", ".join(c for c, _ in CONDITIONS))
    ap.add_argument("--codings", help="comma-separated, of: " + ", ".join(CODINGS))
    ap.add_argument("--frames", type=int, default=300, help="at most this many frames a clip")
    ap.add_argument("--jobs", type=int, default=max(1, min(8, (os.cpu_count() or 2) // 2)),
                    help="inputs made and repaired side by side")
    ap.add_argument("--markdown", action="store_true", help="print the tables as Markdown")
    ap.add_argument("--matrix", action="store_true",
                    help="as Markdown, one compact table per clip (conditions by codings), "
                    "then the totals")
    ap.add_argument("--cache", help="keep the inputs and the peers' results in this folder and "
                    "reuse them (empty it when the conditions or codings change)")
    args = ap.parse_args()

    clips = args.clips or sorted(
        os.path.join(MEDIA, f) for f in os.listdir(MEDIA)
        if f.rsplit(".", 1)[-1] in ("webm", "mp4", "mkv", "avi", "mov", "mpg", "ts"))
    if not os.access(args.kelbrin, os.X_OK):
        sys.exit("quality: %s: no kelbrin binary (build it or give --kelbrin)" % args.kelbrin)
    if not os.path.exists(FONT):
        sys.exit("quality: %s: no font for the scrolling text (Debian's fonts-dejavu-core)" % FONT)
    modes = ([None if m == "built-in" else m for m in args.modes.split(",")] if args.modes
             else kelbrin_modes(args.kelbrin))
    names = [t[0] for t in repairs(args.kelbrin, modes)]
    conditions = args.conditions.split(",") if args.conditions else [c for c, _ in CONDITIONS]
    codings = args.codings.split(",") if args.codings else list(CODINGS)
    for c in conditions:
        if c not in dict(CONDITIONS):
            sys.exit("quality: no condition %r" % c)
    for c in codings:
        if c not in CODINGS:
            sys.exit("quality: no coding %r" % c)

    work = tempfile.mkdtemp(prefix="kelbrin-quality-")
    if args.cache:
        os.makedirs(args.cache, exist_ok=True)
    try:
        with concurrent.futures.ProcessPoolExecutor(args.jobs) as pool:
            jobs = [pool.submit(evaluate_job, c, clips[(i + 1) % len(clips)], args.frames, work,
                                cond, codings, args.kelbrin, modes, args.cache)
                    for i, c in enumerate(clips) for cond in conditions]
            rows = []
            for job in jobs:
                rows += job.result()
                sys.stderr.write(".")
                sys.stderr.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    sys.stderr.write("\n")
    if args.matrix:
        print_matrix(rows, names)
        print_tables([], names, True, totals=rows)
    else:
        print_tables(rows, names, args.markdown)


if __name__ == "__main__":
    main()
