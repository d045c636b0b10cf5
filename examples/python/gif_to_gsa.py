#!/usr/bin/env python3
"""Converts a GIF file into a .gsa animation, as the game would show it.

    PYTHONPATH=build/dev/python /usr/bin/python3 examples/python/gif_to_gsa.py IN.gif OUT.gsa [--format 4444] [--tile 64]

The GIF is read through the library, so the game's rules apply: colours come
out inverted (255 minus each value), interlaced images are not de-interlaced,
palette index 0 is transparent; the frames' delays are not kept (the library
keeps no frame timing).
"""
import argparse
import sys

import resourcemodule2 as rm2


def main():
    ap = argparse.ArgumentParser(description="GIF to .gsa through resourcemodule2")
    ap.add_argument("gif")
    ap.add_argument("gsa")
    ap.add_argument("--format", default="4444", help="8888, 4444, 1555, dxt1 or dxt5 (default 4444)")
    ap.add_argument("--tile", type=int, default=64, help="tile size in pixels (default 64)")
    args = ap.parse_args()
    try:
        anim = rm2.read_animation(args.gif)
        report = rm2.write_animation(args.gsa, anim.frames, format=args.format, tile=args.tile)
    except (rm2.FormatError, OSError, ValueError) as e:
        print("gif_to_gsa: %s" % e, file=sys.stderr)
        return 1
    print("wrote %s: %d frames of %dx%d, %s in %dx%d tiles" % (args.gsa, report["frames"], anim.width, anim.height,
                                                              report["format"], report["tile"], report["tile"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
