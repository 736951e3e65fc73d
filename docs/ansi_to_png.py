#!/usr/bin/python3
"""Renders a terminal capture with ANSI colours (tmux capture-pane -e -p) to a PNG.

Usage: ansi_to_png.py CAPTURE PNG [COLUMNS ROWS [TEXT]]

Cells are drawn on a fixed grid with the text-mode palette; a double-width character takes
two cells, and a full-width letter or digit is drawn as its ASCII form stretched to both.
TEXT, a file, is kept in the picture as its "Screen" text: the screen's text the picture was
drawn from, which the screenshots' check compares with the program's screen.
"""
import re
import sys
import unicodedata

from PIL import Image, ImageDraw, ImageFont, PngImagePlugin

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"
CELL_W, CELL_H, SIZE = 10, 20, 16

# The sixteen text-mode colours, in ANSI order (red is 1, blue is 4).
BASE = [(0, 0, 0), (170, 0, 0), (0, 170, 0), (170, 85, 0), (0, 0, 170), (170, 0, 170),
        (0, 170, 170), (170, 170, 170), (85, 85, 85), (255, 85, 85), (85, 255, 85),
        (255, 255, 85), (85, 85, 255), (255, 85, 255), (85, 255, 255), (255, 255, 255)]


def color256(n):
    if n < 16:
        return BASE[n]
    if n < 232:
        n -= 16
        level = [0, 95, 135, 175, 215, 255]
        return (level[n // 36], level[n // 6 % 6], level[n % 6])
    g = 8 + 10 * (n - 232)
    return (g, g, g)


class Pen:
    def __init__(self):
        self.reset()

    def reset(self):
        self.fg, self.bg, self.bold, self.reverse = 7, 0, False, False

    def colors(self):
        fg = self.fg if isinstance(self.fg, tuple) else color256(self.fg + 8 if self.bold and self.fg < 8 else self.fg)
        bg = self.bg if isinstance(self.bg, tuple) else color256(self.bg)
        return (bg, fg) if self.reverse else (fg, bg)

    def apply(self, params):
        p = [int(x) if x else 0 for x in params.split(";")] if params else [0]
        i = 0
        while i < len(p):
            c = p[i]
            if c == 0:
                self.reset()
            elif c == 1:
                self.bold = True
            elif c == 22:
                self.bold = False
            elif c == 7:
                self.reverse = True
            elif c == 27:
                self.reverse = False
            elif 30 <= c <= 37:
                self.fg = c - 30
            elif 90 <= c <= 97:
                self.fg = c - 90 + 8
            elif c == 39:
                self.fg = 7
            elif 40 <= c <= 47:
                self.bg = c - 40
            elif 100 <= c <= 107:
                self.bg = c - 100 + 8
            elif c == 49:
                self.bg = 0
            elif c in (38, 48) and i + 1 < len(p):
                if p[i + 1] == 5 and i + 2 < len(p):
                    value, i = p[i + 2], i + 2
                elif p[i + 1] == 2 and i + 4 < len(p):
                    value, i = tuple(p[i + 2:i + 5]), i + 4
                else:
                    break
                if c == 38:
                    self.fg = value
                else:
                    self.bg = value
            i += 1


def parse(text, columns, rows):
    """The grid: rows of (char, fg, bg, bold, wide) cells."""
    blank = (" ", BASE[7], BASE[0], False, False)
    grid = [[blank] * columns for _ in range(rows)]
    pen = Pen()
    for y, line in enumerate(text.split("\n")[:rows]):
        x = 0
        for m in re.finditer(r"\x1b\[([0-9;]*)m|\x1b[^\[]|([^\x1b])", line):
            if m.group(1) is not None:
                pen.apply(m.group(1))
                continue
            ch = m.group(2)
            if ch is None or x >= columns:
                continue
            fg, bg = pen.colors()
            wide = unicodedata.east_asian_width(ch) in ("W", "F")
            grid[y][x] = (ch, fg, bg, pen.bold, wide)
            if wide and x + 1 < columns:
                grid[y][x + 1] = (None, fg, bg, pen.bold, False)
            x += 2 if wide else 1
        # tmux leaves out trailing blanks: they keep the colour in force at the line end.
        fg, bg = pen.colors()
        for rest in range(x, columns):
            grid[y][rest] = (" ", fg, bg, False, False)
    return grid


def box_arms(ch):
    """For a box-drawing character: its arms (up, down, left, right) and whether doubled."""
    name = unicodedata.name(ch, "")
    if not name.startswith("BOX DRAWINGS "):
        return None
    words = name[len("BOX DRAWINGS "):].split()
    arms = set()
    if "HORIZONTAL" in words:
        arms |= {"LEFT", "RIGHT"}
    if "VERTICAL" in words:
        arms |= {"UP", "DOWN"}
    arms |= {w for w in words if w in ("UP", "DOWN", "LEFT", "RIGHT")}
    return arms, "DOUBLE" in words


def draw_box(draw, left, top, arms, double, fg):
    cx, cy = left + CELL_W // 2, top + CELL_H // 2
    ends = {"UP": (cx, top), "DOWN": (cx, top + CELL_H - 1),
            "LEFT": (left, cy), "RIGHT": (left + CELL_W - 1, cy)}
    for offset in ((-2, 2) if double else (0,)):
        for arm in arms:
            x, y = ends[arm]
            if arm in ("UP", "DOWN"):
                draw.line([(cx + offset, cy - (offset if double else 0)), (x + offset, y)], fill=fg, width=1)
            else:
                draw.line([(cx - (offset if double else 0), cy + offset), (x, y + offset)], fill=fg, width=1)


def render(grid, path, text=None):
    rows, columns = len(grid), len(grid[0])
    img = Image.new("RGB", (columns * CELL_W, rows * CELL_H))
    draw = ImageDraw.Draw(img)
    fonts = {False: ImageFont.truetype(FONT, SIZE), True: ImageFont.truetype(BOLD, SIZE)}
    for y, row in enumerate(grid):
        for x, (ch, fg, bg, bold, wide) in enumerate(row):
            if ch is None:
                continue  # the right half of a double-width character, drawn with it
            left, top = x * CELL_W, y * CELL_H
            width = CELL_W * (2 if wide and x + 1 < columns else 1)
            draw.rectangle([left, top, left + width - 1, top + CELL_H - 1], fill=bg)
            if ch == " ":
                continue
            font = fonts[bold]
            box = box_arms(ch)
            if box and not wide:
                draw_box(draw, left, top, box[0], box[1], fg)
            elif wide and 0xFF01 <= ord(ch) <= 0xFF5E:
                # A full-width form: its ASCII letter, twice as wide.
                glyph = Image.new("RGB", (CELL_W, CELL_H), bg)
                ImageDraw.Draw(glyph).text((0, 0), chr(ord(ch) - 0xFEE0), font=font, fill=fg)
                img.paste(glyph.resize((width, CELL_H)), (left, top))
            else:
                draw.text((left, top), ch, font=font, fill=fg)
    info = PngImagePlugin.PngInfo()
    if text is not None:
        info.add_itxt("Screen", text)
    img.save(path, optimize=True, pnginfo=info)


def main():
    capture, png = sys.argv[1], sys.argv[2]
    columns = int(sys.argv[3]) if len(sys.argv) > 3 else 80
    rows = int(sys.argv[4]) if len(sys.argv) > 4 else 25
    text = None
    if len(sys.argv) > 5:
        with open(sys.argv[5], encoding="utf-8") as f:
            text = f.read()
    with open(capture, encoding="utf-8", errors="replace") as f:
        render(parse(f.read(), columns, rows), png, text)


if __name__ == "__main__":
    main()
