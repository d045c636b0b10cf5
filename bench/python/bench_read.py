#!/usr/bin/env python3
"""Reading an animation file into RGBA arrays: resourcemodule2.read_animation
beside the C++ host doing the same (rm2py_bench_read: LoadImageAni and every
frame turned into RGBA bytes by the same code), measured in the same run.

    PYTHONPATH=build/bench/python /usr/bin/python3 bench/python/bench_read.py [FILE] [--repeats N]

Without FILE it reads a 64-frame 256 x 256 .gsa (4444, 64-pixel tiles) that
it writes first with resourcemodule2.write_animation. It prints the best time
of each side and their ratio, and fails (exit 2) when the input or the C++
program is missing or the two sides read different frame counts.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import resourcemodule2 as rm2


def fail(message):
    print("bench_read: " + message, file=sys.stderr)
    sys.exit(2)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("file", nargs="?", help="a .gsa or GIF file (default: a 64-frame .gsa made here)")
    ap.add_argument("--repeats", type=int, default=20)
    ap.add_argument("--cxx", help="the C++ side (default: rm2py_bench_read beside the module)")
    args = ap.parse_args()
    cxx = args.cxx or os.path.join(os.path.dirname(rm2.__file__), "rm2py_bench_read")
    if not os.access(cxx, os.X_OK):
        fail("no C++ side at %s (build the target rm2py_bench_read, or give --cxx)" % cxx)
    with tempfile.TemporaryDirectory() as tmp:
        path = args.file
        if path is None:
            rng = np.random.default_rng(7)
            frames = [(rng.integers(0, 16, (256, 256, 4)) * 16).astype(np.uint8) for _ in range(64)]
            path = os.path.join(tmp, "bench64.gsa")
            rm2.write_animation(path, frames, format="4444", tile=64)
        if not os.path.isfile(path):
            fail("no input file %s" % path)
        best = float("inf")
        count = 0
        for _ in range(args.repeats):
            t0 = time.perf_counter()
            anim = rm2.read_animation(path)
            best = min(best, time.perf_counter() - t0)
            count = len(anim.frames)
            del anim
        run = subprocess.run([cxx, path, str(args.repeats)], capture_output=True, text=True)
        if run.returncode != 0:
            fail("the C++ side failed: " + run.stderr.strip())
        cxx_best, cxx_frames, _ = run.stdout.split()
        cxx_best = float(cxx_best)
        if int(cxx_frames) != count or count == 0:
            fail("the two sides read %s and %d frames" % (cxx_frames, count))
    print("input: %s, %d frames" % (args.file or "64-frame 256x256 .gsa, 4444, 64-pixel tiles", count))
    print("best of %d: python %.3f ms, C++ %.3f ms, ratio %.2f" % (args.repeats, best * 1e3, cxx_best * 1e3,
                                                                    best / cxx_best))


if __name__ == "__main__":
    main()
