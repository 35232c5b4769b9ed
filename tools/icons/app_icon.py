"""The application icon: seven glowing dots, from yellow through greens to
teal, that form the letter V on a near-black rounded square.

Two drawings share the design. Down to 48 px the dots are small and carry a
soft halo; at 32 px and below they are made larger and the V wider, with
only a faint halo, so that the seven dots still read as separate points.
"""

import struct

import svg

COLOURS = ["#FDE047", "#D9F24A", "#A3E635", "#4ADE80", "#11B764", "#14B8A6", "#2DD4BF"]
SMALL_UP_TO = 32


class Layout:
    def __init__(self, left, top, bottom, dot, halo, halo_opacity, corner):
        self.left, self.top, self.bottom = left, top, bottom
        self.dot, self.halo, self.halo_opacity, self.corner = dot, halo, halo_opacity, corner

    def dots(self):
        """Three dots down each arm and one at the point, in drawing order
        from the top of the left arm to the top of the right arm."""
        right = 256 - self.left
        points = []
        for i in range(7):
            t = i / 3 if i <= 3 else (6 - i) / 3
            x = self.left + (right - self.left) * i / 6
            y = self.top + (self.bottom - self.top) * t
            points.append((x, y))
        return points


LARGE = Layout(left=50, top=64, bottom=196, dot=17, halo=11, halo_opacity=.9, corner=56)
SMALL = Layout(left=32, top=58, bottom=204, dot=21, halo=5, halo_opacity=.45, corner=44)


def layout_for(size):
    return SMALL if size <= SMALL_UP_TO else LARGE


def drawing(layout):
    gradients = "".join(
        f'<radialGradient id="d{i}" cx=".42" cy=".38" r=".62">'
        f'<stop offset="0" stop-color="#fff" stop-opacity=".85"/>'
        f'<stop offset=".45" stop-color="{colour}"/><stop offset="1" stop-color="{colour}"/>'
        "</radialGradient>"
        for i, colour in enumerate(COLOURS))
    defs = (
        '<defs><linearGradient id="bg" x1="0" y1="0" x2="0" y2="1">'
        '<stop offset="0" stop-color="#17201C"/><stop offset="1" stop-color="#07090A"/>'
        "</linearGradient>"
        f'<filter id="glow" x="-1" y="-1" width="3" height="3">'
        f'<feGaussianBlur stdDeviation="{layout.halo}"/></filter>'
        f"{gradients}</defs>"
    )
    points = layout.dots()
    halos = "".join(
        f'<circle cx="{svg.num(x)}" cy="{svg.num(y)}" r="{layout.dot * 1.5:g}" fill="{colour}"/>'
        for (x, y), colour in zip(points, COLOURS))
    cores = "".join(
        f'<circle cx="{svg.num(x)}" cy="{svg.num(y)}" r="{layout.dot}" fill="url(#d{i})"/>'
        for i, (x, y) in enumerate(points))
    body = (
        f'{defs}<rect width="256" height="256" rx="{layout.corner}" fill="url(#bg)"/>'
        f'<g filter="url(#glow)" opacity="{layout.halo_opacity}">{halos}</g>{cores}'
    )
    return svg.document(256, 256, body)


def ico(pngs):
    """A Windows icon file holding the given (size, PNG bytes) pairs, each
    stored as PNG at 32 bits per pixel."""
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = len(header) + 16 * len(pngs)
    entries, images = b"", b""
    for size, data in pngs:
        side = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        images += data
    return header + entries + images


# The Apple icon's PNG entries: type code and pixel size (the "@2x" kinds hold
# twice the points they show).
ICNS_TYPES = [("icp4", 16), ("icp5", 32), ("ic11", 32), ("icp6", 64), ("ic12", 64),
              ("ic07", 128), ("ic13", 256), ("ic08", 256), ("ic14", 512), ("ic09", 512)]


def icns(pngs):
    """An Apple icon file holding, for each type code of ICNS_TYPES, the PNG
    bytes of its size from the given {size: PNG bytes}."""
    entries = b"".join(
        code.encode("ascii") + struct.pack(">I", 8 + len(pngs[size])) + pngs[size]
        for code, size in ICNS_TYPES)
    return b"icns" + struct.pack(">I", 8 + len(entries)) + entries
