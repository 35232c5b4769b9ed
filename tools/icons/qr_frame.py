"""Backdrop of the QR sign-in area: a white card with a soft green shadow,
holding a sample 33 x 33 QR pattern that the live code always covers.

The pattern has the fixed parts of a QR code of that size (three finder
marks with their separators, the timing rows and the alignment mark) and a
fixed pseudo-random fill, so that every run gives the same file.
"""

import hashlib

import svg

SIZE = 260
CARD_X, CARD_Y, CARD_SIDE, CARD_RADIUS = 60, 50, 140, 18
MODULES = 33
MODULE = 3
INK = "#111111"


def fixed_modules():
    """Modules that the layout of the code fixes: value per (row, col)."""
    fixed = {}

    def finder(top, left):
        for r in range(-1, 8):
            for c in range(-1, 8):
                row, col = top + r, left + c
                if 0 <= row < MODULES and 0 <= col < MODULES:
                    ring = max(abs(r - 3), abs(c - 3))
                    fixed[(row, col)] = ring in (0, 1, 3)

    finder(0, 0)
    finder(0, MODULES - 7)
    finder(MODULES - 7, 0)
    for i in range(8, MODULES - 8):
        fixed[(6, i)] = fixed[(i, 6)] = i % 2 == 0
    centre = MODULES - 7
    for r in range(-2, 3):
        for c in range(-2, 3):
            fixed[(centre + r, centre + c)] = max(abs(r), abs(c)) != 1
    fixed[(MODULES - 8, 8)] = True
    return fixed


def sample_bits(count):
    bits, block = [], b"velmora sample code"
    while len(bits) < count:
        block = hashlib.sha256(block).digest()
        bits.extend(byte >> shift & 1 == 1 for byte in block for shift in range(8))
    return bits


def modules():
    fixed = fixed_modules()
    bits = sample_bits(MODULES * MODULES)
    return [[fixed.get((row, col), bits[row * MODULES + col]) for col in range(MODULES)]
            for row in range(MODULES)]


def pattern_path(grid):
    """One path of horizontal runs, in module units."""
    parts = []
    for row, line in enumerate(grid):
        col = 0
        while col < MODULES:
            if not line[col]:
                col += 1
                continue
            end = col
            while end < MODULES and line[end]:
                end += 1
            parts.append(f"M{col} {row}h{end - col}v1h{col - end}z")
            col = end
    return "".join(parts)


def build():
    offset = (CARD_SIDE - MODULES * MODULE) // 2
    qr_x, qr_y = CARD_X + offset, CARD_Y + offset
    body = (
        '<defs><filter id="shadow" x="0" y="0" width="260" height="260" '
        'filterUnits="userSpaceOnUse" color-interpolation-filters="sRGB">'
        '<feGaussianBlur in="SourceAlpha" stdDeviation="30"/>'
        '<feOffset dy="10"/>'
        '<feColorMatrix values="0 0 0 0 .0902 0 0 0 0 .4275 0 0 0 0 .2235 0 0 0 .14 0"/>'
        '<feComposite in2="SourceAlpha" operator="out"/>'
        "</filter></defs>"
        f'<rect x="{CARD_X}" y="{CARD_Y}" width="{CARD_SIDE}" height="{CARD_SIDE}" '
        f'rx="{CARD_RADIUS}" filter="url(#shadow)"/>'
        f'<rect x="{CARD_X + .5}" y="{CARD_Y + .5}" width="{CARD_SIDE - 1}" '
        f'height="{CARD_SIDE - 1}" rx="{CARD_RADIUS - .5}" fill="#fff" stroke="#EFEFEF"/>'
        f'<path fill="{INK}" transform="translate({svg.num(qr_x)} {svg.num(qr_y)}) '
        f'scale({MODULE})" d="{pattern_path(modules())}"/>'
    )
    return svg.document(SIZE, SIZE, body)
