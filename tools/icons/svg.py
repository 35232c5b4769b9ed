"""Compact SVG text: short numbers and a bare document wrapper."""


def num(value, places=2):
    text = f"{value:.{places}f}".rstrip("0").rstrip(".")
    if text in ("-0", ""):
        return "0"
    if text.startswith("0."):
        return text[1:]
    if text.startswith("-0."):
        return "-" + text[2:]
    return text


def document(width, height, body, extra=""):
    w, h = num(width, 4), num(height, 4)
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
        f'viewBox="0 0 {w} {h}"{extra}>{body}</svg>\n'
    )


def write(path, text):
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)
