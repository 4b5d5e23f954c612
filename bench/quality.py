#!/usr/bin/python3
"""Side-by-side repair quality: kelbrin in each of its decision modes, ffmpeg's
phase=A and fieldmatch, on real clips field-shifted the way a faulty film
transfer is.

For every clip: scaled to PAL 720x576 (4:2:0, the progressive master), two
stretches replaced by FFmpeg's phase=mode=b of the master (the top field one
frame late: the shift kelbrin undoes), stored losslessly (FFV1) and, as a
second input, coded as interlaced MPEG-2 at DVD rates. Every repair's output
is compared with the master.

A frame counts as clean when its mean absolute difference (MAD) from the
nearest master frame (k-2 .. k+1) is within 0.5 of the better of the two
choices a repair has at that frame: the input frame as it came, or its
field-shifted composition (input k's odd stored rows with input k-1's even
stored rows, stored rows counted bottom-up; at frame 0 the even rows
interpolated). The MAD is taken over the three planes of yuv444p, made from the
decoded 4:2:0 planes by repeating each chroma sample over its 2x2 pixels
(so it is the mean of the Y, U and V planes' own MADs). The composition is made
plane by plane, as the repairs make it, before that up-sampling. An output in
another pixel format is converted to yuv420p by ffmpeg first (and marked).

    bench/quality.py                       # ../shared/media/*, lossless and MPEG-2
    bench/quality.py clip.mkv other.mp4    # any files FFmpeg reads
    bench/quality.py --synthetic           # adds variants made from them (synthetic_variants)
    bench/quality.py --markdown            # the table as Markdown

Needs ffmpeg, ffprobe, python3-numpy and a built kelbrin (--kelbrin PATH;
default build/release/tools/kelbrin/kelbrin).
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
W, H = 720, 576
NY = W * H
NC = (W // 2) * (H // 2)
FRAME_BYTES = NY + 2 * NC
MARGIN = 0.5
MPEG2 = ["-c:v", "mpeg2video", "-b:v", "6M", "-maxrate", "9M", "-bufsize", "1835k",
         "-flags", "+ilme+ildct", "-top", "1", "-g", "12"]


def run(cmd, **kw):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if p.returncode != 0:
        sys.exit("quality: %s failed (%d):\n%s" % (cmd[0], p.returncode,
                                                   p.stderr.decode(errors="replace")[-2000:]))
    return p.stdout


def ffmpeg(*args, stdin=None):
    return run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + list(args), input=stdin)


def pix_fmt(path):
    return run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                "stream=pix_fmt", "-of", "csv=p=0", path]).decode().strip()


def decode(path, scale=False, limit=None):
    """Frames of `path` as an (n, FRAME_BYTES) uint8 array of yuv420p planes."""
    args = ["-i", path, "-fps_mode", "passthrough"]
    if scale:
        args += ["-vf", "scale=%d:%d" % (W, H)]
    if limit:
        args += ["-frames:v", str(limit)]
    raw = ffmpeg(*args, "-pix_fmt", "yuv420p", "-f", "rawvideo", "-")
    if len(raw) % FRAME_BYTES:
        sys.exit("quality: %s: not %dx%d" % (path, W, H))
    return np.frombuffer(raw, np.uint8).reshape(-1, FRAME_BYTES)


def encode_lossless(frames, path):
    ffmpeg("-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "%dx%d" % (W, H), "-framerate", "25",
           "-i", "-", "-c:v", "ffv1", path, stdin=frames.tobytes())


def raw_filter(frames, vf):
    """Frames through an ffmpeg filter chain, frame count kept."""
    raw = ffmpeg("-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "%dx%d" % (W, H),
                 "-framerate", "25", "-i", "-", "-vf", vf, "-fps_mode", "passthrough",
                 "-pix_fmt", "yuv420p", "-f", "rawvideo", "-", stdin=frames.tobytes())
    out = np.frombuffer(raw, np.uint8).reshape(-1, FRAME_BYTES)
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


def plane_mads(a, b):
    """MAD per frame of yuv444p up-sampled by repetition: the mean of the
    three planes' MADs. a, b: (n, FRAME_BYTES) uint8."""
    d = np.maximum(a, b)
    d -= np.minimum(a, b)
    return (d[:, :NY].sum(1, dtype=np.uint32) / NY + d[:, NY:NY + NC].sum(1, dtype=np.uint32) / NC
            + d[:, NY + NC:].sum(1, dtype=np.uint32) / NC) / 3


def nearest_mad(frames, master):
    """Per frame k, the MAD from the nearest master frame of k-2 .. k+1."""
    n = len(frames)
    best = np.full(n, np.inf)
    for off in (-2, -1, 0, 1):
        lo, hi = max(0, -off), min(n, len(master) - off)
        for s in range(lo, hi, 32):
            e = min(hi, s + 32)
            best[s:e] = np.minimum(best[s:e], plane_mads(frames[s:e], master[s + off:e + off]))
    return best


# --- material ---------------------------------------------------------------

def splice(master, stretches):
    """Master outside the stretches, phase=mode=b of the master inside."""
    shifted = raw_filter(master, "phase=mode=b")
    out = master.copy()
    for a, b in stretches:
        out[a:b] = shifted[a:b]
    return out


def default_stretches(n):
    return [(n * 20 // 100, n * 45 // 100), (n * 65 // 100, n * 85 // 100)]


def demo_master(n=300):
    """The film of kelbrin's built-in demo, rendered as demo_clip.cpp renders
    it, converted to yuv420p."""
    x = np.arange(W)
    y = np.arange(H)[:, None]

    def wave(period, phase):
        return np.sin(2 * np.pi * (np.mod(phase, period)) / period)

    frames = np.empty((n, H, W, 3), np.uint8)
    radius = min(W, H) * 0.12
    for t in range(n):
        r = 128 + 90 * wave(48, x + 4 * t) * wave(72, y + 18)
        g = 128 + 90 * wave(60, y + 3 * t) * wave(90, x - 2 * t + 22)
        b = 128 + 60 * wave(80, x + y + 5 * t)
        dx = x - (W / 2 + W * 0.28 * np.sin(t / 20))
        dy = y - (H / 2 + H * 0.2 * np.cos(t / 25))
        d = np.hypot(dx, dy) - radius
        k = np.where(d <= 0, 1.0, np.clip(1 - d / 6, 0, 1))
        r, g, b = r + (250 - r) * k, g + (220 - g) * k, b + (60 - b) * k
        frames[t] = np.stack([np.clip(c, 0, 255) + 0.5 for c in (r, g, b)], -1).astype(np.uint8)
    raw = ffmpeg("-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "%dx%d" % (W, H), "-i", "-",
                 "-pix_fmt", "yuv420p", "-f", "rawvideo", "-", stdin=frames.tobytes())
    return np.frombuffer(raw, np.uint8).reshape(-1, FRAME_BYTES)


def with_noise(master, sigma, seed, grain=False, letterbox=False):
    """Luma noise of `sigma` levels, new in every frame: white (one sample
    each), or grain (blurred over a few samples, as film grain); letterbox:
    black bars over 60 % of the picture and grey chroma."""
    rng = np.random.default_rng(seed)
    out = master.copy()
    y = out[:, :NY].reshape(-1, H, W)
    k = np.array([1, 4, 6, 4, 1], np.float32) / 16
    for t in range(len(out)):
        g = rng.standard_normal((H, W)).astype(np.float32)
        if grain:
            for ax in (0, 1):
                g = sum(k[i] * np.roll(g, i - 2, ax) for i in range(5))
        g *= sigma / g.std()
        y[t] = np.clip(y[t] + g + 0.5, 0, 255).astype(np.uint8)
    if letterbox:
        y[:, :H * 3 // 10] = 16
        y[:, -(H * 3 // 10):] = 16
        out[:, NY:] = 128
    return out


def panned(still, n, dx, dy):
    """`n` frames moving across one picture by dx, dy half pixels a frame."""
    raw = ffmpeg("-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "%dx%d" % (W, H), "-i", "-",
                 "-vf", "scale=%d:%d,loop=%d:1:0,crop=%d:%d:'n*%d':'n*%d',scale=%d:%d" %
                 (2 * W + dx * n + 2, 2 * H + dy * n + 2, n - 1, 2 * W, 2 * H, dx, dy, W, H),
                 "-pix_fmt", "yuv420p", "-f", "rawvideo", "-", stdin=still.tobytes())
    return np.frombuffer(raw, np.uint8).reshape(-1, FRAME_BYTES)


def generated(source, n):
    raw = ffmpeg("-f", "lavfi", "-i", "%s=size=%dx%d:rate=25" % (source, W, H), "-frames:v",
                 str(n), "-pix_fmt", "yuv420p", "-f", "rawvideo", "-")
    return np.frombuffer(raw, np.uint8).reshape(-1, FRAME_BYTES)


def synthetic_variants(masters):
    """(name, master, stretches) for variants of the first and last clip
    given: stretches at the ends, short ones and ones from frame 1; faster
    motion (every second or third frame), pans and tilts, scene cuts, a still
    picture, grain and noise (the noise so strong that, after MPEG-2, the
    comb sums no longer tell the candidates apart), letterboxing; and
    synthetic pictures: a zoom, FFmpeg's test pattern, the demo's film."""
    (a, ma), (b, mb) = masters[0], masters[-1]
    na, nb = len(ma), len(mb)
    out = [(a + " at the ends", ma, [(0, na * 30 // 100), (na * 80 // 100, na)]),
           (a + " from frame 1", ma, [(1, 12), (na // 2, na // 2 + 5)]),
           (b + " short", mb, [(nb // 4, nb // 4 + 4), (nb // 2, nb // 2 + 9)])]
    for name, m, step in ((a, ma, 2), (b, mb, 3)):
        fast = np.concatenate([m[i::step] for i in range(step)])  # cuts where it wraps
        out.append(("%s x%d" % (name, step), fast, default_stretches(len(fast))))
    cuts = np.concatenate([(ma if i % 2 == 0 else mb)[i * 20:(i + 1) * 20] for i in range(7)
                           if (i + 1) * 20 <= min(na, nb)])
    out.append(("cuts every 20", cuts, [(15, 45), (79, min(121, len(cuts)))]))
    hold = np.concatenate([mb[:nb // 3], np.repeat(mb[nb // 3:nb // 3 + 1], 40, 0), mb[nb // 3:]])
    out.append((b + " held still", hold, [(nb // 6, nb // 3 + 20), (nb // 3 + 30, nb // 2 + 40)]))
    out.append((b + " grain", with_noise(mb, 6, 1, grain=True), default_stretches(nb)))
    out.append((b + " noise", with_noise(mb, 10, 2), default_stretches(nb)))
    out.append((b + " noise, letterbox", with_noise(mb, 10, 3, letterbox=True),
                default_stretches(nb)))
    out.append(("pan 2 px", panned(ma[na // 2], 200, 4, 0), [(30, 80), (120, 170)]))
    out.append(("tilt 3 px", panned(mb[nb // 4], 150, 1, 6), [(30, 60), (90, 120)]))
    out.append(("zoom (mandelbrot)", generated("mandelbrot", 150), [(20, 60), (90, 130)]))
    out.append(("testsrc2", generated("testsrc2", 150), [(20, 60), (90, 130)]))
    out.append(("demo film", demo_master(), [(100, 200), (240, 255)]))
    return out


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
    out = []
    for mode in modes:
        name = "kelbrin " + (mode or "(built-in)")
        args = [] if mode is None else ["--decide", mode]
        out.append((name, lambda i, o, a=args: run([binary, i, "-o", o, "--quiet"] + a)))
    out.append(("phase=A", lambda i, o: ffmpeg("-i", i, "-vf", "phase=A", "-fps_mode",
                                               "passthrough", "-c:v", "ffv1", o)))
    out.append(("fieldmatch", lambda i, o: ffmpeg(
        "-i", i, "-vf", "fieldmatch=order=tff:combmatch=full", "-fps_mode", "passthrough",
        "-c:v", "ffv1", o)))
    return out


def evaluate(name, master, stretches, coded, work, binary, modes):
    """Rows (variant label, frames, {repair: (clean, converted)})."""
    tools = repairs(binary, modes)
    tag = re.sub(r"[^a-z0-9]+", "_", name.lower())
    lossless = os.path.join(work, tag + ".mkv")
    encode_lossless(splice(master, stretches), lossless)
    inputs = [("lossless", lossless)]
    if coded:
        mpg = os.path.join(work, tag + ".mpg")
        ffmpeg("-i", lossless, *MPEG2, mpg)
        inputs.append(("MPEG-2", mpg))
    rows = []
    with concurrent.futures.ThreadPoolExecutor(len(tools)) as pool:
        for coding, path in inputs:
            jobs = []
            for rname, tool in tools:
                out = os.path.join(work, "%s-%s-%s.mkv" % (tag, coding, re.sub(r"\W+", "_", rname)))
                jobs.append((rname, out, pool.submit(tool, path, out)))
            frames = decode(path)
            if len(frames) != len(master):
                sys.exit("quality: %s: %d frames, master %d" % (path, len(frames), len(master)))
            best = np.minimum(nearest_mad(frames, master),
                              nearest_mad(compositions(frames), master))
            del frames
            results = {}
            for rname, out, job in jobs:
                job.result()
                converted = pix_fmt(out) != "yuv420p"
                got = decode(out)
                if len(got) != len(master):
                    sys.exit("quality: %s: %s gives %d frames of %d" %
                             (name, rname, len(got), len(master)))
                results[rname] = (int(np.sum(nearest_mad(got, master) <= best + MARGIN)), converted)
                os.remove(out)
            rows.append(("%s, %s" % (name, coding), len(master), results))
    for _, path in inputs:
        os.remove(path)
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("clips", nargs="*", help="video files (default: ../shared/media/*)")
    ap.add_argument("--kelbrin", default=os.path.join(ROOT, "build/release/tools/kelbrin/kelbrin"))
    ap.add_argument("--modes", help="kelbrin decision modes, comma-separated "
                    "(default: every mode it has)")
    ap.add_argument("--no-mpeg2", action="store_true", help="lossless inputs only")
    ap.add_argument("--synthetic", action="store_true", help="add the synthetic variants")
    ap.add_argument("--only-synthetic", action="store_true")
    ap.add_argument("--frames", type=int, default=300, help="at most this many frames a clip")
    ap.add_argument("--jobs", type=int, default=max(1, min(6, (os.cpu_count() or 2) // 2)),
                    help="variants run side by side")
    ap.add_argument("--markdown", action="store_true", help="print the table as Markdown")
    ap.add_argument("--keep", help="work in this folder and keep its files")
    args = ap.parse_args()

    media = os.path.join(ROOT, "../shared/media")
    clips = args.clips or sorted(
        os.path.join(media, f) for f in os.listdir(media)
        if f.rsplit(".", 1)[-1] in ("webm", "mp4", "mkv", "avi", "mov", "mpg", "ts"))
    if not os.access(args.kelbrin, os.X_OK):
        sys.exit("quality: %s: no kelbrin binary (build it or give --kelbrin)" % args.kelbrin)
    modes = ([None if m == "built-in" else m for m in args.modes.split(",")] if args.modes
             else kelbrin_modes(args.kelbrin))
    names = [t[0] for t in repairs(args.kelbrin, modes)]

    work = args.keep or tempfile.mkdtemp(prefix="kelbrin-quality-")
    os.makedirs(work, exist_ok=True)
    try:
        masters = [(os.path.splitext(os.path.basename(c))[0],
                    decode(c, scale=True, limit=args.frames)) for c in clips]
        cases = [] if args.only_synthetic else [(n, m, default_stretches(len(m)))
                                                for n, m in masters]
        if args.synthetic or args.only_synthetic:
            cases += synthetic_variants(masters)
        with concurrent.futures.ProcessPoolExecutor(args.jobs) as pool:
            jobs = [pool.submit(evaluate, name, master, stretches, not args.no_mpeg2, work,
                                args.kelbrin, modes) for name, master, stretches in cases]
            rows = []
            for job in jobs:
                rows += job.result()
                sys.stderr.write(".")
                sys.stderr.flush()
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    sys.stderr.write("\n")
    print_table(rows, names, args.markdown)


def print_table(rows, names, markdown):
    cell = lambda c: "%d%s" % (c[0], "*" if c[1] else "")
    if markdown:
        print("| clip | frames | " + " | ".join("`%s`" % n for n in names) + " |")
        print("|---|---|" + "---|" * len(names))
        for label, n, res in rows:
            print("| %s | %d | %s |" % (label, n, " | ".join(cell(res[t]) for t in names)))
    else:
        width = max(len(r[0]) for r in rows)
        print("%-*s %6s  %s" % (width, "clip", "frames", "  ".join("%14s" % n for n in names)))
        for label, n, res in rows:
            print("%-*s %6d  %s" % (width, label, n,
                                    "  ".join("%14s" % cell(res[t]) for t in names)))
    if any(c[1] for _, _, res in rows for c in res.values()):
        print("* output not in yuv420p: converted by ffmpeg before measuring")


if __name__ == "__main__":
    main()
