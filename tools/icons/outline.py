"""Glyph outlines from an installed font, written as SVG path data.

The page must look the same on every machine, so lettering is baked into the
images as paths instead of depending on a font being present at run time.
"""

from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.recordingPen import RecordingPen
from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTCollection

from svg import num

NOTO_CJK_BOLD = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"
NOTO_CJK_REGULAR = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
SIMPLIFIED_CHINESE_FACE = "Noto Sans CJK SC"


def open_face(path, family=SIMPLIFIED_CHINESE_FACE):
    for font in TTCollection(path).fonts:
        if font["name"].getDebugName(1) == family:
            return Face(font)
    raise SystemExit(f"{path}: no face named {family!r}")


class Face:
    def __init__(self, font):
        self.glyphs = font.getGlyphSet()
        self.cmap = font.getBestCmap()

    def glyph(self, char):
        name = self.cmap.get(ord(char))
        if name is None:
            raise SystemExit(f"the font has no glyph for {char!r}")
        return self.glyphs[name]

    def advance(self, char):
        return self.glyph(char).width

    def bounds(self, char):
        """Ink box (x_min, y_min, x_max, y_max) in font units, y upwards."""
        pen = BoundsPen(self.glyphs)
        self.glyph(char).draw(pen)
        return pen.bounds

    def contours(self, char):
        """The glyph's closed contours, each a list of recorded pen calls."""
        pen = RecordingPen()
        self.glyph(char).draw(pen)
        result = []
        for op, args in pen.value:
            if op == "moveTo":
                result.append([])
            result[-1].append((op, args))
        return result


def contour_bounds(contour):
    points = [p for _, args in contour for p in args]
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return min(xs), min(ys), max(xs), max(ys)


def path_data(contours, x, baseline, scale):
    """Contours placed with their origin at (x, baseline), font units scaled
    to image units and the y axis turned downwards."""
    pen = SVGPathPen(None, ntos=num)
    placed = TransformPen(pen, (scale, 0, 0, -scale, x, baseline))
    for contour in contours:
        for op, args in contour:
            getattr(placed, op)(*args)
    return pen.getCommands()
