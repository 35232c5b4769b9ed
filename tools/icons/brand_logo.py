"""The wordmark "澄舟 Velmora" of the sign-in window's header.

The two upper drops of the water radical of 澄 are coloured green: the
"clear water" of the product's Chinese name, and the brand's accent.
"""

from outline import NOTO_CJK_BOLD, contour_bounds, open_face, path_data
import svg

WIDTH = 131.982
HEIGHT = 19.9219
SLATE = "#0F172A"
GREEN = "#11B764"
CHINESE = "澄舟"
LATIN = "Velmora"
# Font units removed between pairs whose shapes leave an open gap.
KERNING = {"Ve": 30}


def is_accent_drop(char, contour):
    """The two upper drops of 氵: small contours at the left edge of the
    glyph, above its middle."""
    x_min, y_min, x_max, y_max = contour_bounds(contour)
    return char == "澄" and x_max < 300 and y_min > 300


def build():
    face = open_face(NOTO_CJK_BOLD)
    top = max(face.bounds(c)[3] for c in CHINESE)
    bottom = min(face.bounds(c)[1] for c in CHINESE)
    scale = HEIGHT / (top - bottom)
    baseline = top * scale

    # Both runs are set at one size; the gap between them is whatever makes
    # the ink span the whole width, which lands close to a word space.
    cjk_start = -face.bounds(CHINESE[0])[0] * scale
    latin_units = sum(face.advance(c) for c in LATIN[:-1]) - sum(KERNING.values())
    latin_ink = latin_units + face.bounds(LATIN[-1])[2] - face.bounds(LATIN[0])[0]
    latin_start = WIDTH - latin_ink * scale - face.bounds(LATIN[0])[0] * scale

    slate, green = [], []
    x = cjk_start
    for char in CHINESE:
        for contour in face.contours(char):
            (green if is_accent_drop(char, contour) else slate).append(
                path_data([contour], x, baseline, scale))
        x += face.advance(char) * scale
    x = latin_start
    for i, char in enumerate(LATIN):
        slate.append(path_data(face.contours(char), x, baseline, scale))
        x += (face.advance(char) - KERNING.get(LATIN[i:i + 2], 0)) * scale

    if len(green) != 2:
        raise SystemExit(f"expected two accent drops in 澄, found {len(green)}")
    body = (f'<path fill="{SLATE}" d="{"".join(slate)}"/>'
            f'<path fill="{GREEN}" d="{"".join(green)}"/>')
    return svg.document(WIDTH, HEIGHT, body)
