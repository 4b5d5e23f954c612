#!/usr/bin/python3
"""Side-by-side repair quality: kelbrin in each of its decision modes, ffmpeg's
phase=A and fieldmatch, on real clips made into what a restorer meets: film
field-shifted either way (a field one frame late), interlaced video, 3:2
pulldown, and edits of them.

Every clip is scaled to PAL 720x576 (4:2:0, the progressive master; NTSC
720x480 for 3:2 pulldown) and made into one input per condition (CONDITIONS)
and late field: a stretch of film with its top field one frame late is
FFmpeg's phase=mode=b of the master (each frame's top field is the picture
before's), with its bottom field late phase=mode=t. Interlaced video is made
from the clip itself at 50 pictures a second (FFmpeg's minterpolate), its
fields taken from two moments and woven. Every input is stored losslessly
(FFV1) and coded as a DVD or a broadcast would code it (CODINGS: interlaced
MPEG-2 at 6 and 3 Mbit/s, interlaced H.264), and every repair of every input
is compared with the truth.

A frame's truth is what it should show: the master picture, or the frame as
shot where it is interlaced video (no re-pairing makes that cleaner). A
frame of a repair is clean when it is as close to its truth as the best of
the three choices a repair has there allows: the input frame as it came, or
one of its field-shifted compositions (input k's own field with the other
field of input k-1, for either field; at frame 0 the other field
interpolated). Closeness is counted two ways, against the nearest picture
the frame may show (film: master frames k-2 .. k+1 around the frame's own):
  mean   the mean absolute difference (MAD) over the frame, within 0.5/255
         of the best choice's;
  block  the MAD of the frame's worst 16x16 block, within 1.25/255 of the
         best choice's: one combed object in a still picture is what a
         viewer sees, and a frame mean averages it away.
MADs are over the three planes of yuv444p made from the 4:2:0 planes by
repeating each chroma sample over its 2x2 pixels (the mean of the Y, U and V
planes' own MADs). The compositions are made plane by plane, as the repairs
make them (in 4:2:0 the chroma rows belong to the two fields alternately).
An output in another pixel format is converted to yuv420p by ffmpeg first
(and marked).

kelbrin's default also says what the video is, in the first line of its
summary: every input has the verdict it must give (VERDICT), checked too.

kelbrin's constants were chosen on the clips in FITTED; the others are held
back and totalled apart, as are clips given on the command line.

    bench/quality.py                       # tests/media/*, every condition and coding
    bench/quality.py clip.mkv other.mp4    # any files FFmpeg reads
    bench/quality.py --conditions "two stretches,interlaced video" --codings lossless
    bench/quality.py --lates bottom        # only the inputs whose bottom field is late
    bench/quality.py --markdown            # the tables as Markdown

Needs ffmpeg (with libx264, drawtext and minterpolate), ffprobe,
python3-numpy, the DejaVu fonts and a built kelbrin (--kelbrin PATH; default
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
BLOCK = 16
MEAN_MARGIN = 0.5
BLOCK_MARGIN = 1.25
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
LATES = ("top", "bottom")
# The three choices, in the order of the truth's arrays: the frame as it
# came, the composition taking the top field (parity 0) from the frame
# before, the one taking the bottom field (parity 1).
CHOICES = ("as it came", "top field from the frame before", "bottom field from the frame before")

CODINGS = {
    "lossless": None,
    "MPEG-2 6M": ["-c:v", "mpeg2video", "-b:v", "6M", "-maxrate", "9M", "-bufsize", "1835k",
                  "-flags", "+ilme+ildct", "-g", "12"],
    "MPEG-2 3M": ["-c:v", "mpeg2video", "-b:v", "3M", "-maxrate", "5M", "-bufsize", "1835k",
                  "-flags", "+ilme+ildct", "-g", "12"],
    "H.264": ["-c:v", "libx264", "-preset", "fast", "-b:v", "3M", "-maxrate", "5M",
              "-bufsize", "3M", "-flags", "+ilme+ildct"],
}
CODING_SUFFIX = {"lossless": ".mkv", "MPEG-2 6M": ".mpg", "MPEG-2 3M": ".mpg", "H.264": ".mkv"}


def coding_args(coding, tff):
    """The coding's ffmpeg arguments, flagged with the field order the input
    was made in (top field first unless it is known to be bottom first)."""
    args = list(CODINGS[coding])
    if args[1] == "mpeg2video":
        args += ["-top", "1" if tff else "0"]
    else:
        args += ["-x264-params", "tff=1" if tff else "bff=1"]
    return args


class Geometry:
    """A picture size and frame rate, and its 4:2:0 frames as rows of bytes."""

    def __init__(self, w, h, rate):
        self.w, self.h, self.rate = w, h, rate
        self.ny = w * h
        self.nc = (w // 2) * (h // 2)
        self.frame_bytes = self.ny + 2 * self.nc

    def planes(self, frames):
        """Views of the Y, U and V planes of (n, frame_bytes) frames, top row first."""
        n = len(frames)
        w, h = self.w, self.h
        return (frames[:, :self.ny].reshape(n, h, w),
                frames[:, self.ny:self.ny + self.nc].reshape(n, h // 2, w // 2),
                frames[:, self.ny + self.nc:].reshape(n, h // 2, w // 2))

    def frames_of(self, raw, what):
        if len(raw) % self.frame_bytes:
            sys.exit("quality: %s: not %dx%d" % (what, self.w, self.h))
        return np.frombuffer(raw, np.uint8).reshape(-1, self.frame_bytes)

    def raw_input_args(self):
        return ["-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "%dx%d" % (self.w, self.h),
                "-framerate", self.rate, "-i", "-"]


PAL = Geometry(720, 576, "25")
NTSC = Geometry(720, 480, "30000/1001")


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


def decode(g, path, vf=None, limit=None):
    """Frames of `path` as an (n, frame_bytes) uint8 array of yuv420p planes."""
    args = ["-i", path, "-fps_mode", "passthrough"]
    if vf:
        args += ["-vf", vf]
    if limit:
        args += ["-frames:v", str(limit)]
    return g.frames_of(ffmpeg(*args, "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"), path)


def raw_filter(g, frames, vf, rate=None):
    """Frames through an ffmpeg filter chain (any count out)."""
    args = g.raw_input_args()
    if rate:
        args[args.index("-framerate") + 1] = rate
    return g.frames_of(ffmpeg(*args, "-vf", vf, "-fps_mode", "passthrough", "-pix_fmt",
                              "yuv420p", "-f", "rawvideo", "-", stdin=frames.tobytes()), vf)


# --- fields -----------------------------------------------------------------

def weave(g, top, bottom):
    """Frames whose top field (rows 0, 2, ... of every plane: in 4:2:0 the
    chroma rows belong to the fields alternately) is `top`'s and whose bottom
    field is `bottom`'s."""
    out = np.array(top, copy=True)
    for src, dst in zip(g.planes(bottom), g.planes(out)):
        dst[:, 1::2] = src[:, 1::2]
    return out


def compositions(g, frames, parity):
    """Each frame's composition taking the rows of `parity` (0 the top field,
    1 the bottom field) from the frame before, plane by plane; at frame 0
    those rows are the mean (rounded down) of the rows above and below."""
    out = frames.copy()
    for src, dst in zip(g.planes(frames), g.planes(out)):
        h = src.shape[1]
        p = parity
        dst[1:, p::2] = src[:-1, p::2]
        up = src[0, [r - 1 if r > 0 else r + 1 for r in range(p, h, 2)]].astype(np.uint16)
        down = src[0, [r + 1 if r + 1 < h else r - 1 for r in range(p, h, 2)]]
        dst[0, p::2] = (up + down) // 2
    return out


def field_shifted(g, master, late):
    """The master with its `late` field one frame late: each frame's field of
    that parity is the picture before's (phase=mode=b for the top field,
    phase=mode=t for the bottom one); frame 0 as it is."""
    before = np.concatenate([master[:1], master[:-1]])
    return weave(g, before, master) if late == "top" else weave(g, master, before)


def from_fields(g, pictures, fields):
    """Frames woven from a sequence of fields: `fields` lists (picture,
    parity) in time order, two a frame, each frame's first the one of parity
    fields[0][1]."""
    n = len(fields) // 2
    tops = np.empty((n, g.frame_bytes), np.uint8)
    bottoms = np.empty((n, g.frame_bytes), np.uint8)
    shows = np.empty(n, np.int64)
    for k in range(n):
        (a, pa), (b, pb) = fields[2 * k], fields[2 * k + 1]
        assert pa != pb
        t, u = (a, b) if pa == 0 else (b, a)
        tops[k] = pictures[t]
        bottoms[k] = pictures[u]
        shows[k] = max(a, b)
    return weave(g, tops, bottoms), shows


def fields_of(counts, first):
    """(picture, parity) in time order, picture i giving counts[i] fields,
    parities alternating from `first`."""
    out = []
    for i, c in enumerate(counts):
        for _ in range(c):
            out.append((i, (first + len(out)) % 2))
    if len(out) % 2:
        out.pop()
    return out


# --- truth ------------------------------------------------------------------

def errors(g, a, b):
    """Per frame, the MAD of yuv444p up-sampled by repetition (the mean of the
    three planes' MADs) and that of the worst 16x16 block. a, b: (n,
    frame_bytes) uint8."""
    n = len(a)
    d = np.maximum(a, b)
    d -= np.minimum(a, b)
    y, u, v = g.planes(d)
    by, bx = g.h // BLOCK, g.w // BLOCK
    c = BLOCK // 2
    y = y[:, :by * BLOCK, :bx * BLOCK]
    u = u[:, :by * c, :bx * c]
    v = v[:, :by * c, :bx * c]
    blocks = (y.reshape(n, by, BLOCK, bx, BLOCK).sum((2, 4), dtype=np.uint32) / (BLOCK * BLOCK)
              + u.reshape(n, by, c, bx, c).sum((2, 4), dtype=np.uint32) / (c * c)
              + v.reshape(n, by, c, bx, c).sum((2, 4), dtype=np.uint32) / (c * c)) / 3
    return blocks.mean((1, 2)), blocks.max((1, 2))


def nearest_errors(g, frames, truth, near):
    """Per frame k, both errors against the nearest of the pictures it may
    show, truth[near[k, j]] (near < 0: none), each the least over them."""
    n = len(frames)
    mean = np.full(n, np.inf)
    worst = np.full(n, np.inf)
    for j in range(near.shape[1]):
        idx = near[:, j]
        for s in range(0, n, 32):
            e = min(n, s + 32)
            sel = np.nonzero(idx[s:e] >= 0)[0] + s
            if len(sel) == 0:
                continue
            m, w = errors(g, frames[sel], truth[idx[sel]])
            mean[sel] = np.minimum(mean[sel], m)
            worst[sel] = np.minimum(worst[sel], w)
    return mean, worst


def film_near(shows, pictures):
    """The pictures a film frame may show: around the latest picture it holds
    (a repair shows the one before inside a field-shifted stretch)."""
    near = np.stack([shows - 2, shows - 1, shows, shows + 1], 1)
    near[(near < 0) | (near >= pictures)] = -1
    return near


# --- material ---------------------------------------------------------------

class Material:
    """An input and its truth: `frames` the lossless input, `truth` the
    pictures its frames should show, near[k] which of them frame k may show,
    `tff` whether it was made top field first (the flag it is coded with and
    fieldmatch's order), `verdicts` the patterns kelbrin's summary must match
    (the first its first line), `notes` patterns it should hold (counted
    apart: where a picture barely moves there is nothing to see)."""

    def __init__(self, g, frames, truth, near, verdicts, tff=True, notes=()):
        self.g, self.frames, self.truth, self.near = g, frames, truth, near
        self.verdicts, self.tff, self.notes = verdicts, tff, list(notes)


def shifted_verdict(late):
    return ["^field-shifted film, %s field late" % late]


def spliced(c, master, stretches, late):
    """Film with stretches whose `late` field is one frame late."""
    shifted = field_shifted(PAL, master, late)
    out = master.copy()
    for a, b in stretches:
        out[a:b] = shifted[a:b]
    return Material(PAL, out, master, film_near(np.arange(len(master)), len(master)),
                    shifted_verdict(late))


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
    y, u, v = PAL.planes(out)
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
    y = PAL.planes(out)[0]
    k = np.array([1, 4, 6, 4, 1], np.float32) / 16
    for t in range(len(out)):
        g = rng.standard_normal((PAL.h, PAL.w)).astype(np.float32)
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
    W, H = PAL.w, PAL.h
    still = np.repeat(master[:1], n, 0)
    y = PAL.planes(still)[0]
    src = PAL.planes(master[n // 2:n // 2 + 1])[0][0]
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
    y, u, v = PAL.planes(out)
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
    return raw_filter(PAL, master, "drawtext=fontfile=%s:textfile=%s:fontsize=34:fontcolor=white:"
                      "borderw=2:bordercolor=black:line_spacing=8:x=40:y=200-3*n" % (FONT, text))


def letterboxed(path, limit):
    """2.40:1 inside 576 lines, as a widescreen film on a 16:9 PAL DVD."""
    return decode(PAL, path, "scale=%d:428,pad=%d:%d:0:74:black" % (PAL.w, PAL.w, PAL.h), limit)


def interlaced(c, master, tff):
    """Interlaced video of the clip's motion: 50 pictures a second made by
    motion interpolation, each frame's fields from two of them (the first
    in time the top field when `tff`), and the frames as shot the truth."""
    fifty = c.fifty()
    n = min(len(master), len(fifty) // 2)
    first, second = fifty[0:2 * n:2], fifty[1:2 * n:2]
    frames = weave(PAL, first, second) if tff else weave(PAL, second, first)
    return frames, np.arange(n)[:, None]


def interlaced_video(c, late):
    frames, near = interlaced(c, c.master, late == "top")
    return Material(PAL, frames, frames, near, ["^interlaced video"], tff=late == "top")


def film_interlaced_film(c, late):
    """A field-shifted scene, interlaced video (credits at 50 fields a
    second, say), and a field-shifted scene again."""
    n = len(c.master)
    a, b = n // 3, 2 * n // 3
    video, _ = interlaced(c, c.master, True)
    video = video[a:b]
    one = field_shifted(PAL, c.master[:a], late)
    three = field_shifted(PAL, c.master[b:], late)
    frames = np.concatenate([one, video, three])
    truth = np.concatenate([c.master[:a], video, c.master[b:]])
    near = film_near(np.arange(n), n)
    near[a:b] = -1
    near[a:b, 0] = np.arange(a, b)
    for k in range(a):
        near[k][near[k] >= a] = -1
    for k in range(b, n):
        near[k][near[k] < b] = -1
    return Material(PAL, frames, truth, near, shifted_verdict(late) + ["interlaced video at frames"])


def two_shifted_clips(c, late, other_late):
    """Two clips, each field-shifted on its own, joined by a cut (an edit
    after the transfer): the frame at the cut has no picture before it."""
    k = len(c.master) // 2
    # As much of the other clip as the half it replaces, or all of it.
    tail = c.other[:len(c.master) - k]
    n = k + len(tail)
    frames = np.concatenate([field_shifted(PAL, c.master[:k], late),
                             field_shifted(PAL, tail, other_late)])
    truth = np.concatenate([c.master[:k], tail])
    near = film_near(np.arange(n), n)
    for j in range(k):
        near[j][near[j] >= k] = -1
    for j in range(k, n):
        near[j][near[j] < k] = -1
    if late == other_late:
        verdicts = shifted_verdict(late)
    else:
        verdicts = ["^field-shifted film, (top field late.*bottom field late|"
                    "bottom field late.*top field late)"]
    return Material(PAL, frames, truth, near, verdicts)


def dropped_frame(c, late):
    """A field-shifted clip from which one frame was cut out: the fields
    either side of the cut have no partner."""
    n = len(c.master)
    d = n // 2
    full = field_shifted(PAL, c.master, late)
    frames = np.delete(full, d, 0)
    shows = np.arange(n - 1)
    shows[d:] += 1
    return Material(PAL, frames, c.master, film_near(shows, n), shifted_verdict(late),
                    notes=["unpaired fields? at frames? %d" % d])


def ntsc_pulldown(c, late):
    """Film at 23.976 pictures a second made into NTSC video at 29.97 by 3:2
    pulldown (FFmpeg's telecine, pattern 23), the first field of each
    picture the top one when `late` is top."""
    film = c.ntsc()
    first = 0 if late == "top" else 1
    counts = [2 if i % 2 == 0 else 3 for i in range(len(film))]
    frames, shows = from_fields(NTSC, film, fields_of(counts, first))
    return Material(NTSC, frames, film, film_near(shows, len(film)), ["^NTSC 3:2 pulldown"],
                    tff=late == "top")


def pal_speedup_field(c, late):
    """Film at 24 pictures a second made into PAL at 25 by repeating one
    field every 12 pictures (2:2:2:2:2:2:2:2:2:2:2:3): the fields fall a
    frame apart in every other stretch of 12 frames."""
    film = c.master
    first = 0 if late == "top" else 1
    counts = [3 if i % 12 == 11 else 2 for i in range(len(film))]
    frames, shows = from_fields(PAL, film, fields_of(counts, first))
    return Material(PAL, frames, film, film_near(shows, len(film)), shifted_verdict(late),
                    tff=late == "top")


def stretches(make):
    """A condition of film with field-shifted stretches: make(clip) gives the
    master and the stretches."""
    return lambda c, late: spliced(c, *make(c), late)


# (name, lates, make): make(clip, late) gives the Material; clip has
# .master, .path, .other (the next clip's master), .limit, .work, .tag,
# .fifty() and .ntsc(). `lates`: the late fields the condition is made
# with (None: it has none).
CONDITIONS = [
    ("two stretches", LATES, stretches(lambda c: (c.master, two_stretches(len(c.master))))),
    ("from frame 1", LATES, stretches(lambda c: (c.master, [(1, len(c.master) * 40 // 100)]))),
    ("to the end", LATES,
     stretches(lambda c: (c.master, [(len(c.master) * 60 // 100, len(c.master))]))),
    ("every 10", LATES,
     stretches(lambda c: (c.master, [(a, a + 10) for a in range(10, len(c.master), 20)]))),
    ("whole clip", LATES, stretches(lambda c: (c.master, [(0, len(c.master))]))),
    ("still then motion", LATES, stretches(lambda c: held_then_moving(c.master))),
    ("cut", LATES, stretches(lambda c: with_cut(c.master, c.other))),
    ("fade", LATES, stretches(lambda c: with_fade(c.master))),
    ("letterbox 2.40:1", LATES,
     stretches(lambda c: (letterboxed(c.path, c.limit), two_stretches(len(c.master))))),
    ("strong grain", LATES,
     stretches(lambda c: (with_grain(c.master, 8, 7), two_stretches(len(c.master))))),
    ("scrolling text", LATES,
     stretches(lambda c: (with_scrolling_text(c.master, c.work, c.tag),
                          two_stretches(len(c.master))))),
    ("small object in grain", LATES,
     stretches(lambda c: (small_object_in_grain(c.master, 5, 11), two_stretches(len(c.master))))),
    ("dark", LATES, stretches(lambda c: (darkened(c.master, 13), two_stretches(len(c.master))))),
    ("not field-shifted", (None,),
     lambda c, late: Material(PAL, c.master, c.master, film_near(np.arange(len(c.master)),
                                                                 len(c.master)),
                              ["^not field-shifted"])),
    ("interlaced video", LATES, interlaced_video),
    ("interlaced between film", LATES, film_interlaced_film),
    ("cut between shifted clips", LATES, lambda c, late: two_shifted_clips(c, late, late)),
    ("shifted both ways", LATES,
     lambda c, late: two_shifted_clips(c, late, "bottom" if late == "top" else "top")),
    ("dropped frame", LATES, dropped_frame),
    ("NTSC 3:2 pulldown", LATES, ntsc_pulldown),
    ("PAL 24 to 25 by a field", LATES, pal_speedup_field),
]
# What the late field means where a condition has no field-shifted film:
# which field comes first in time.
ORDER_WORDS = {"interlaced video": {"top": "top first", "bottom": "bottom first"},
               "NTSC 3:2 pulldown": {"top": "top first", "bottom": "bottom first"},
               "PAL 24 to 25 by a field": {"top": "top first", "bottom": "bottom first"}}


def condition_label(condition, late):
    if late is None:
        return condition
    words = ORDER_WORDS.get(condition, {}).get(late, late + " late")
    return "%s, %s" % (condition, words)


class Clip:
    def __init__(self, path, limit, work, cache):
        self.path = path
        self.name = os.path.splitext(os.path.basename(path))[0]
        self.tag = re.sub(r"[^a-z0-9]+", "_", self.name.lower())
        self.limit = limit
        self.work = work
        self.cache = cache
        self.master = decode(PAL, path, "scale=%d:%d" % (PAL.w, PAL.h), limit)
        self.other = None

    def kept(self, what, make):
        """Frames made once per clip, in the cache where there is one."""
        if not self.cache:
            return make()
        path = os.path.join(self.cache, "%s-%s.npy" % (self.tag, what))
        if os.path.exists(path):
            return np.load(path)
        frames = make()
        np.save(path + ".part.npy", frames)
        os.replace(path + ".part.npy", path)
        return frames

    def fifty(self):
        """The clip at 50 pictures a second, by motion interpolation."""
        return self.kept("fifty", lambda: raw_filter(
            PAL, self.master, "minterpolate=fps=50:mi_mode=mci:mc_mode=aobmc", rate="25"))

    def ntsc(self):
        """The clip as NTSC film pictures."""
        return self.kept("ntsc", lambda: decode(NTSC, self.path, "scale=%d:%d" % (NTSC.w, NTSC.h),
                                                self.limit))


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
    """(name, run(input, output, material, stats) -> summary text, cacheable)."""
    out = []
    for mode in modes:
        name = "kelbrin " + (mode or "(built-in)")
        args = [] if mode is None else ["--decide", mode]

        def kelbrin(i, o, material, stats, a=args):
            extra = ["--stats", stats] if stats else []
            return run([binary, i, "-o", o, "-y"] + a + extra).decode(errors="replace")
        out.append((name, kelbrin, False))

    def peer(vf):
        def repair(i, o, material, stats):
            ffmpeg("-i", i, "-vf", vf(material()), "-fps_mode", "passthrough", "-c:v", "ffv1", o)
            return ""
        return repair
    out.append(("phase=A", peer(lambda m: "phase=A"), True))
    out.append(("fieldmatch", peer(lambda m: "fieldmatch=order=%s:combmatch=full" %
                                   ("tff" if m.tff else "bff")), True))
    return out


# Conditions made of two clips: their inputs are named for both.
TWO_CLIPS = ("cut", "cut between shifted clips", "shifted both ways")


def make_input(clip, label, material, coding, cache, two=False):
    """The input file of one row, and its truth: per frame and choice, both
    errors, as an array (3 choices, 2 counts, frames). Kept in `cache` when
    it is given. material() gives the condition's Material; `two`: it is
    made of the clip and the next one."""
    tag = "%s-%s" % (clip.tag, re.sub(r"[^a-z0-9]+", "_", label.lower()))
    if two:
        tag += "-with-" + clip.other_tag
    base = os.path.join(cache or clip.work, tag)
    lossless = base + "-lossless.mkv"
    path = base + "-" + re.sub(r"\W+", "_", coding) + CODING_SUFFIX[coding]
    truth = path + ".truth.npz"
    if cache and os.path.exists(truth) and os.path.exists(path):
        t = np.load(truth)
        return path, t["choices"]
    m = material()
    g = m.g
    if not os.path.exists(lossless):
        tmp = lossless + ".part.mkv"
        ffmpeg(*g.raw_input_args(), "-c:v", "ffv1", tmp, stdin=m.frames.tobytes())
        os.replace(tmp, lossless)
    if CODINGS[coding]:
        tmp = path + ".part" + CODING_SUFFIX[coding]
        ffmpeg("-i", lossless, *coding_args(coding, m.tff), tmp)
        os.replace(tmp, path)
    frames = decode(g, path)
    if len(frames) != len(m.frames):
        sys.exit("quality: %s: %d frames, made %d" % (path, len(frames), len(m.frames)))
    choices = np.empty((3, 2, len(frames)))
    for i, candidate in enumerate((frames, compositions(g, frames, 0),
                                   compositions(g, frames, 1))):
        choices[i] = nearest_errors(g, candidate, m.truth, m.near)
        del candidate
    del frames
    np.savez(truth, choices=choices)
    return path, choices


def verdict_problem(material, summary):
    """Empty when the summary says what the input is; else what it said."""
    lines = summary.splitlines()
    first = lines[0] if lines else ""
    if not re.search(material.verdicts[0], first):
        return first
    for v in material.verdicts[1:]:
        if not any(re.search(v, line) for line in lines):
            return "no line of /%s/" % v
    return ""


def notes_held(material, summary):
    """Of the summary lines the input should have, how many it has."""
    lines = summary.splitlines()
    return sum(1 for v in material.notes if any(re.search(v, line) for line in lines))


def evaluate(clip, condition, late, codings, binary, modes, cache, stats_dir):
    """Rows (clip, label, coding, frames, {repair: (mean clean, block clean,
    converted)}, verdict problem)."""
    tools = repairs(binary, modes)
    label = condition_label(condition, late)
    made = []

    def material():
        if not made:
            made.append(dict((c, m) for c, _, m in CONDITIONS)[condition](clip, late))
        return made[0]

    rows = []
    for coding in codings:
        path, choices = make_input(clip, label, material, coding, cache, condition in TWO_CLIPS)
        best_mean = choices[:, 0].min(0)
        best_block = choices[:, 1].min(0)
        n = choices.shape[2]
        results = {}
        problem = ""
        notes = (0, 0)
        for rname, tool, cacheable in tools:
            saved = "%s.%s.npz" % (path, re.sub(r"\W+", "_", rname))
            if cache and cacheable and os.path.exists(saved):
                s = np.load(saved)
                results[rname] = (int(s["mean"]), int(s["block"]), bool(s["converted"]))
                continue
            out = os.path.join(clip.work, "%s-%s.mkv" % (os.path.basename(path),
                                                         re.sub(r"\W+", "_", rname)))
            stats = None
            if stats_dir and rname.startswith("kelbrin"):
                stats = os.path.join(stats_dir, "%s.%s.csv" % (os.path.basename(path),
                                                              re.sub(r"\W+", "_", rname)))
            summary = tool(path, out, material, stats)
            if rname == "kelbrin auto":
                problem = verdict_problem(material(), summary)
                notes = (notes_held(material(), summary), len(material().notes))
                if stats_dir:
                    with open(os.path.join(stats_dir, "%s.summary.txt" % os.path.basename(path)),
                              "w") as f:
                        f.write(summary)
            converted = pix_fmt(out) != "yuv420p"
            m = material()
            got = decode(m.g, out)
            os.remove(out)
            if len(got) != n:
                sys.exit("quality: %s, %s: %s gives %d frames of %d" %
                         (clip.name, label, rname, len(got), n))
            mean, block = nearest_errors(m.g, got, m.truth, m.near)
            r = (int(np.sum(mean <= best_mean + MEAN_MARGIN)),
                 int(np.sum(block <= best_block + BLOCK_MARGIN)), converted)
            if cache and cacheable:
                np.savez(saved, mean=r[0], block=r[1], converted=r[2])
            results[rname] = r
        rows.append((clip.name, label, coding, n, results, problem, notes))
        if not cache and CODINGS[coding]:
            os.remove(path)
    return rows


def evaluate_job(path, other_path, limit, work, condition, late, codings, binary, modes, cache,
                 stats_dir):
    clip = Clip(path, limit, work, cache)
    other = Clip(other_path, limit, work, cache)
    clip.other, clip.other_tag = other.master, other.tag
    return evaluate(clip, condition, late, codings, binary, modes, cache, stats_dir)


# --- tables -----------------------------------------------------------------

def behind_of(names):
    auto = next((n for n in names if n == "kelbrin auto"), None)
    peers = [n for n in names if not n.startswith("kelbrin")]

    def behind(res):
        if not auto or not peers:
            return False
        return any(res[auto][i] < max(res[p][i] for p in peers) for i in (0, 1))
    return auto, behind


def print_tables(rows, names, markdown, totals=None):
    """One table per clip, then the totals of the fitted, held-back and given
    clips (of `totals` where given, else of `rows`). A cell is 'mean/block';
    '<' marks a kelbrin auto cell behind the better of ffmpeg's repairs by
    either count, '!' a row whose verdict was wrong."""
    auto, behind = behind_of(names)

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
              [("%s, %s%s" % (r[1], r[2], " !" if r[5] else ""), r[3], r[4])
               for r in rows if r[0] == c])

    def total(rs):
        res = {}
        for n in names:
            res[n] = (sum(r[4][n][0] for r in rs), sum(r[4][n][1] for r in rs),
                      any(r[4][n][2] for r in rs))
        return sum(r[3] for r in rs), res

    def counts(rs):
        return "%d rows, %d with auto behind, %d verdicts wrong" % (
            len(rs), sum(1 for r in rs if behind(r[4])), sum(1 for r in rs if r[5]))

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
        lines.append(("%s, all (%s)" % (gname, counts(rs)), n, res))
    n, res = total(rows)
    lines.append(("all (%s)" % counts(rows), n, res))
    table("total (clean frames: mean/block)", lines)
    if any(c[2] for r in rows for c in r[4].values()):
        print("* output not in yuv420p: converted by ffmpeg before measuring")
    wrong = [r for r in rows if r[5]]
    if wrong:
        print("\nverdicts wrong:")
        for r in wrong:
            print("  %s, %s, %s: %s" % (r[0], r[1], r[2], r[5]))
    asked = sum(r[6][1] for r in rows)
    if asked:
        print("\nunpaired fields named where a frame was cut out: %d of %d rows" %
              (sum(r[6][0] for r in rows), asked))


def print_matrix(rows, names):
    """Markdown, one table per clip: a row per condition, a column per coding,
    each cell every repair's counts in the order of `names` ('all' where a
    repair is clean on every frame by both counts), a kelbrin auto cell behind
    the better of ffmpeg's in bold, a wrong verdict marked '!'."""
    auto, behind = behind_of(names)
    print("Cells: " + " · ".join("`%s`" % n for n in names) +
          ", each mean/block clean frames ('all': every frame by both counts).")
    clips = []
    for r in rows:
        if r[0] not in clips:
            clips.append(r[0])
    for c in clips:
        mine = [r for r in rows if r[0] == c]
        codings = [k for k in CODINGS if any(r[2] == k for r in mine)]
        labels = []
        for r in mine:
            if r[1] not in labels:
                labels.append(r[1])
        print("\n**%s**%s\n" % (c, " (fitted)" if c in FITTED else ""))
        print("| condition | frames | " + " | ".join(codings) + " |")
        print("|---|---|" + "---|" * len(codings))
        for label in labels:
            cells = []
            n = 0
            for k in codings:
                r = next(x for x in mine if x[1] == label and x[2] == k)
                n, res = r[3], r[4]
                parts = []
                for name in names:
                    m, b, _ = res[name]
                    text = "all" if m == n and b == n else "%d/%d" % (m, b)
                    if name == auto and behind(res):
                        text = "**%s**" % text
                    parts.append(text)
                cells.append(" · ".join(parts) + (" !" if r[5] else ""))
            print("| %s | %d | %s |" % (label, n, " | ".join(cells)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("clips", nargs="*", help="video files (default: tests/media/*)")
    ap.add_argument("--kelbrin", default=os.path.join(ROOT, "build/release/tools/kelbrin/kelbrin"))
    ap.add_argument("--modes", help="kelbrin decision modes, comma-separated "
                    "(default: every mode it has)")
    ap.add_argument("--conditions", help="comma-separated, of: " +
                    ", ".join(c for c, _, _ in CONDITIONS))
    ap.add_argument("--lates", help="comma-separated, of: top, bottom (default: both)")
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
    ap.add_argument("--stats", help="keep kelbrin's statistics and summaries in this folder")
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
    conditions = args.conditions.split(",") if args.conditions else [c for c, _, _ in CONDITIONS]
    lates = args.lates.split(",") if args.lates else list(LATES)
    codings = args.codings.split(",") if args.codings else list(CODINGS)
    known = dict((c, l) for c, l, _ in CONDITIONS)
    for c in conditions:
        if c not in known:
            sys.exit("quality: no condition %r" % c)
    for late in lates:
        if late not in LATES:
            sys.exit("quality: no late field %r" % late)
    for c in codings:
        if c not in CODINGS:
            sys.exit("quality: no coding %r" % c)

    work = tempfile.mkdtemp(prefix="kelbrin-quality-")
    for folder in (args.cache, args.stats):
        if folder:
            os.makedirs(folder, exist_ok=True)
    try:
        with concurrent.futures.ProcessPoolExecutor(args.jobs) as pool:
            jobs = [pool.submit(evaluate_job, c, clips[(i + 1) % len(clips)], args.frames, work,
                                cond, late, codings, args.kelbrin, modes, args.cache, args.stats)
                    for i, c in enumerate(clips) for cond in conditions
                    for late in known[cond] if late is None or late in lates]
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
