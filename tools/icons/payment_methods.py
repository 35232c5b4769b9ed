"""The row of payment marks of the membership page: an Alipay tile, the
WeChat Pay bubbles and an outlined Apple Pay badge, all drawn here from simple
shapes and font outlines."""

from outline import NOTO_CJK_BOLD, NOTO_CJK_REGULAR, open_face, path_data
import svg

WIDTH = 95.8685
HEIGHT = 19
ALIPAY_BLUE = "#1677FF"
WECHAT_GREEN = "#07C160"
BADGE_LEFT = 70

# A plain apple with a bite and a leaf, drawn in a 10 x 12 box.
APPLE = ("M5 3.3C3.9 2.7 1.1 2.6.6 5.9.3 8.7 2.1 11.7 3.4 11.8 4.1 11.9 4.5 11.5 5 11.5"
         "S5.9 11.9 6.6 11.8C7.9 11.6 9 10 9.4 8.7 7.9 8 7.4 6 8.8 4.6 8 3.4 6.6 2.7 5 3.3Z"
         "M5 2.8C5 1.4 6 .3 7.3.2 7.4 1.6 6.4 2.8 5 2.8Z")
APPLE_BOX = (10, 12)


def text_path(face, text, x, baseline, scale):
    parts = []
    for char in text:
        parts.append(path_data(face.contours(char), x, baseline, scale))
        x += face.advance(char) * scale
    return "".join(parts)


def alipay_tile():
    face = open_face(NOTO_CJK_BOLD)
    x_min, y_min, x_max, y_max = face.bounds("支")
    scale = 12.4 / (y_max - y_min)
    x = (HEIGHT - (x_max - x_min) * scale) / 2 - x_min * scale
    baseline = (HEIGHT + (y_max - y_min) * scale) / 2 + y_min * scale
    mark = text_path(face, "支", x, baseline, scale)
    return (f'<rect width="19" height="19" rx="4.5" fill="{ALIPAY_BLUE}"/>'
            f'<path fill="#fff" d="{mark}"/>')


def wechat_bubbles():
    big = '<ellipse cx="37.6" cy="7.9" rx="7.6" ry="6.3"/><path d="M32.2 11.4l-.7 3.3 3.4-1.8z"/>'
    small = ("M43.2 7.3c-3.2 0-5.8 2.2-5.8 4.9s2.6 4.9 5.8 4.9c.7 0 1.4-.1 2-.3l2.1 1.1-.6-1.8"
             "c1.4-.9 2.3-2.3 2.3-3.9 0-2.7-2.6-4.9-5.8-4.9Z")
    eyes_big = '<circle cx="35" cy="6.1" r="1"/><circle cx="40.2" cy="6.1" r="1"/>'
    eyes_small = '<circle cx="41.2" cy="11.2" r=".85"/><circle cx="45.2" cy="11.2" r=".85"/>'
    # The small bubble is cut out of the big one with a clear gap, so that the
    # panel's own background shows between them.
    gap = (f'<mask id="wechat-gap"><rect x="29" width="21" height="19" fill="#fff"/>'
           f'<path d="{small}" stroke="#000" stroke-width="2.2"/></mask>')
    return (f'<defs>{gap}</defs><g fill="{WECHAT_GREEN}"><g mask="url(#wechat-gap)">{big}</g>'
            f'<path d="{small}"/></g><g fill="#fff">{eyes_big}{eyes_small}</g>')


def apple_pay_badge():
    right = WIDTH - .5
    face = open_face(NOTO_CJK_REGULAR)
    cap = face.bounds("P")[3]
    scale = 5.8 / cap
    baseline = HEIGHT / 2 + 2.9
    pay_width = (face.advance("P") + face.advance("a") + face.bounds("y")[2]) * scale
    apple_scale = .62
    apple_width = APPLE_BOX[0] * apple_scale
    gap = .7
    apple_x = (BADGE_LEFT + right - apple_width - gap - pay_width) / 2
    apple_y = baseline - APPLE_BOX[1] * apple_scale + .1
    pay = text_path(face, "Pay", apple_x + apple_width + gap, baseline, scale)
    return (f'<rect x="{BADGE_LEFT + .5}" y=".5" width="{svg.num(right - BADGE_LEFT - .5, 4)}" '
            f'height="18" rx="3.5" fill="none" stroke="#000"/>'
            f'<path d="{APPLE}" transform="translate({svg.num(apple_x)} {svg.num(apple_y)}) '
            f'scale({apple_scale})"/><path d="{pay}"/>')


def build():
    return svg.document(WIDTH, HEIGHT, alipay_tile() + wechat_bubbles() + apple_pay_badge())
