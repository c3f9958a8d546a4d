#!/usr/bin/env python3
"""Writes the fuzz seed corpus: one small valid packet per operation."""
import json
import os
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def packet(op, args, buffers):
    header = json.dumps({"op": op, "args": args, "lengths": [len(b) for b in buffers]},
                        separators=(",", ":")).encode()
    return struct.pack("<I", len(header)) + header + b"".join(buffers)


def points(*pts):
    return b"".join(struct.pack("<dd", x, y) for x, y in pts)


pixels = bytes([10, 20, 30, 255, 10, 20, 30, 255, 0, 0, 0, 0, 200, 100, 50, 255] * 3)  # 4 x 3
seeds = {
    "paper_size": packet("paper_size", [], []),
    "catmull_rom": packet("catmull_rom", [4], [points((0, 0), (5, 2), (9, -3))]),
    "bucket_fill": packet("bucket_fill", [4, 3, 1, 1, 255, 0, 0, 255, 12.5, 0, 0, 0, 0, 0, 0], [pixels, b""]),
    "bucket_fill_selection": packet("bucket_fill", [4, 3, 0, 0, 0, 0, 255, 128, 3, 1, 1, -1, 0, 3, 2],
                                    [pixels, bytes([1, 1, 0, 0, 1, 1])]),
    "blank_rgba": packet("blank_rgba", [4, 3], [pixels]),
    "alpha_bytes": packet("alpha_bytes", [3, 2], [bytes([1, 0, 1, 0, 0, 1])]),
    "mask_texture": packet("mask_texture", [5, 4, -1, 2, 3, 2], [bytes([1, 0, 1, 0, 0, 1])]),
    "crop_mask": packet("crop_mask", [3, 1, 0, 2, 2], [bytes([1, 2, 3, 4, 5, 6])]),
    "intersect_masks": packet("intersect_masks", [1, 0, 2, 2, 0, 0, 3, 2, 1, 0, 2, 2],
                              [bytes([0, 1, 1, 1, 1, 0]), b""]),
    "polygon_mask": packet("polygon_mask", [-1, -1, 6, 6], [points((0, 0), (4, 0.5), (2.5, 4), (-1, 3))]),
    "nested_header": packet("paper_size", [], []).replace(b"}", b',"x":[[{"y":null}]]}', 1),
}
seeds["nested_header"] = struct.pack("<I", len(seeds["nested_header"]) - 4) + seeds["nested_header"][4:]

os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
