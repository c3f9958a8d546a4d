#!/usr/bin/env python3
"""The tools a user would pick instead, on the pictures of the page benchmarks.

Prints one line per figure, beside which the page benchmarks' own figures are read:
  - the wand (`--bench --module selection`) against cv2.floodFill making the same mask;
  - opening and saving (`--bench --module files`) against PIL's decode and encode.
A peer that is not installed is skipped with a note (Debian: python3-pil, python3-opencv).
Run: python3 page/bench/peers.py
"""
import io
import time

try:
    import numpy as np
except ImportError:  # both peers need it
    np = None
try:
    import cv2
except ImportError:
    cv2 = None
try:
    from PIL import Image
except ImportError:
    Image = None

SIZES = [(1024, 704), (4096, 4096)]


def median_ms(fn, reps):
    times = []
    for _ in range(reps):
        t = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t) * 1000)
    times.sort()
    return times[len(times) // 2]


def wand_document(w, h):
    """selection.bench.js: white, with red blocks of a third of a 16th of the width."""
    img = np.full((h, w, 3), 255, np.uint8)
    step = round(w / 16)
    y = step / 2
    while y < h - step:
        x = step / 2
        while x < w - step:
            x0, y0 = int(round(x)), int(round(y))
            size = int(round(step / 3))
            img[y0:y0 + size, x0:x0 + size] = (204, 51, 26)
            x += step
        y += step
    return img


def lcg(count, seed=7, a=1103515245, c=12345):
    """The page's noise: seed = (seed * a + c) mod 2^32, the states after each step."""
    block = 1 << 16
    first = np.empty(block, np.uint64)
    for i in range(block):
        seed = (seed * a + c) & 0xFFFFFFFF
        first[i] = seed
    # Jumping a whole block ahead: s' = A·s + C.
    big_a, big_c = 1, 0
    for _ in range(block):
        big_a, big_c = (big_a * a) & 0xFFFFFFFF, (big_c * a + c) & 0xFFFFFFFF
    blocks = -(-count // block)
    out = np.empty((blocks, block), np.uint64)
    out[0] = first
    for b in range(1, blocks):
        out[b] = (out[b - 1] * np.uint64(big_a) + np.uint64(big_c)) & np.uint64(0xFFFFFFFF)
    return out.reshape(-1)[:count]


def photo(w, h):
    """files.bench.js: smooth gradients with a little noise, opaque (stored rounded, as ImageData does)."""
    n = (lcg(w * h) >> np.uint64(28)).astype(np.int32).reshape(h, w) - 8
    xs = np.arange(w, dtype=np.float64)[None, :] * 255 / w
    ys = np.arange(h, dtype=np.float64)[:, None] * 255 / h
    out = np.empty((h, w, 3), np.uint8)
    out[..., 0] = np.clip(np.rint(xs + n), 0, 255)
    out[..., 1] = np.clip(np.rint(ys + n), 0, 255)
    out[..., 2] = np.clip(128 + n, 0, 255)
    return out


def wand_peer(report):
    if cv2 is None or np is None:
        report("cv2.floodFill: skipped, OpenCV for Python is not installed (python3-opencv)")
        return
    for w, h in SIZES:
        img = wand_document(w, h)
        mask = np.zeros((h + 2, w + 2), np.uint8)
        flags = 4 | cv2.FLOODFILL_MASK_ONLY | cv2.FLOODFILL_FIXED_RANGE | (1 << 8)

        # The large region is the white around the blocks, the small one a block.
        step = round(w / 16)
        small = (int(step / 2 + step / 6), int(step / 2 + step / 6))
        for seed in [(1, 1), small]:
            def fill():
                mask[:] = 0
                cv2.floodFill(img, mask, seed, 0, (32, 32, 32), (32, 32, 32), flags)

            reps = 3 if w * h > 4e6 else 7
            t = median_ms(fill, reps)
            report(f"cv2.floodFill {w}x{h}, mask only, fixed range 32 from {seed}: {t:.1f} ms "
                   f"({int(mask.sum())} pixels)")


def files_peer(report):
    if Image is None or np is None:
        report("PIL decode and encode: skipped, PIL is not installed (python3-pil)")
        return
    for w, h in SIZES:
        pixels = photo(w, h)
        im = Image.fromarray(pixels, "RGB")
        png = io.BytesIO()
        im.save(png, "PNG")
        jpg = io.BytesIO()
        im.save(jpg, "JPEG", quality=92)
        reps = 3 if w * h > 4e6 else 7

        def decode(data):
            return lambda: Image.open(io.BytesIO(data)).load()

        def encode(fmt, **kw):
            return lambda: im.save(io.BytesIO(), fmt, **kw)

        rgba = Image.fromarray(np.dstack([pixels, np.full((h, w), 255, np.uint8)]), "RGBA")
        report(f"PIL {w}x{h}: decode JPEG {median_ms(decode(jpg.getvalue()), reps):.1f} ms "
               f"({len(jpg.getvalue()) / 1e6:.1f} MB), decode PNG {median_ms(decode(png.getvalue()), reps):.1f} ms "
               f"({len(png.getvalue()) / 1e6:.1f} MB); encode JPEG q92 {median_ms(encode('JPEG', quality=92), reps):.1f} ms, "
               f"PNG {median_ms(lambda: rgba.save(io.BytesIO(), 'PNG'), reps):.1f} ms")


def main():
    report = print
    if np is None:
        report("numpy is not installed (python3-numpy): every peer skipped")
        return
    wand_peer(report)
    files_peer(report)
    report("ImageMagick: not run (PIL stands for the encoders and decoders)")


if __name__ == "__main__":
    main()
