"""Pictures of the two tunnel-mode buttons. The page uses them as masks and
paints them in the button's text colour, so only their shape matters: they
are drawn in plain black."""

import svg


def globe():
    body = (
        '<g fill="none" stroke="#000" stroke-width="1.1" stroke-linecap="round">'
        '<circle cx="7" cy="7" r="6.25"/>'
        '<ellipse cx="7" cy="7" rx="2.6" ry="6.25"/>'
        '<path d="M1.4 4.7c3.7.7 7.5.7 11.2 0M1.4 9.3c3.7-.7 7.5-.7 11.2 0"/>'
        "</g>"
    )
    return svg.document(14, 14, body)


def sparkle(cx, cy, radius):
    """A four-pointed star whose sides curve inwards."""
    k = radius * .2
    r = radius
    return (f"M{svg.num(cx)} {svg.num(cy - r)}"
            f"Q{svg.num(cx + k)} {svg.num(cy - k)} {svg.num(cx + r)} {svg.num(cy)}"
            f"Q{svg.num(cx + k)} {svg.num(cy + k)} {svg.num(cx)} {svg.num(cy + r)}"
            f"Q{svg.num(cx - k)} {svg.num(cy + k)} {svg.num(cx - r)} {svg.num(cy)}"
            f"Q{svg.num(cx - k)} {svg.num(cy - k)} {svg.num(cx)} {svg.num(cy - r)}Z")


def sparkles():
    body = (f'<path d="{sparkle(6.2, 11.3, 6.2)}{sparkle(12, 4.4, 3)}'
            f'{sparkle(3, 2.6, 2)}"/>')
    return svg.document(15, 18, body)
