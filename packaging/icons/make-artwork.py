#!/usr/bin/env python3
"""Draws the programs' icon and zelhost's start-up picture as PNG files.

A 2 x 20 character display drawn the way the module shows it: 5 x 8 dot cells
on a backlit green panel. Needs only the standard library."""
import struct
import zlib

FONT = {  # 5 x 7 glyphs, top row first, bit 4 = leftmost dot
    'Z': [0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F],
    'E': [0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F],
    'L': [0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F],
    'C': [0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E],
    'O': [0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E],
    'R': [0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11],
    'H': [0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11],
    'S': [0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E],
    'T': [0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04],
    'V': [0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04],
    'P': [0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10],
    'X': [0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11],
    '2': [0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F],
    'N': [0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11],
    '0': [0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E],
    'I': [0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E],
    '/': [0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10],
    '-': [0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00],
    ' ': [0, 0, 0, 0, 0, 0, 0],
}
FRAME = (40, 44, 52)
PANEL = (120, 180, 40)
DOT_OFF = (108, 164, 36)
DOT_ON = (20, 40, 20)


def write_png(path, width, height, pixels):
    raw = b''.join(b'\x00' + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def draw_display(rows, dot, gap, border):
    columns = max(len(r) for r in rows)
    cell_w, cell_h = 5 * dot + gap, 8 * dot + gap
    width = 2 * border + columns * cell_w + gap
    height = 2 * border + len(rows) * cell_h + gap
    pixels = [[FRAME] * width for _ in range(height)]
    for y in range(border // 2, height - border // 2):
        for x in range(border // 2, width - border // 2):
            pixels[y][x] = PANEL
    for r, text in enumerate(rows):
        for c, ch in enumerate(text.ljust(columns)):
            glyph = FONT[ch] + [0]
            for gy in range(8):
                for gx in range(5):
                    on = glyph[gy] & (0x10 >> gx)
                    colour = DOT_ON if on else DOT_OFF
                    x0 = border + gap + c * cell_w + gx * dot
                    y0 = border + gap + r * cell_h + gy * dot
                    for y in range(y0, y0 + dot - (1 if dot > 2 else 0)):
                        for x in range(x0, x0 + dot - (1 if dot > 2 else 0)):
                            pixels[y][x] = colour
    return width, height, pixels


def centred(width, height, pixels, size):
    """The picture in the middle of a size x size square, the frame widened to
    fill it: icon themes file an icon under the size it has."""
    left, top = (size - width) // 2, (size - height) // 2
    square = [[FRAME] * size for _ in range(size)]
    for y in range(height):
        square[top + y][left:left + width] = pixels[y]
    return size, size, square


if __name__ == '__main__':
    # Installed under icons/hicolor/64x64.
    w, h, px = centred(*draw_display(['ZEL', 'COR'], 3, 2, 4), 64)
    write_png('zelcor.png', w, h, px)
    w, h, px = draw_display(['    ZEL-COR-2X20    ',
                             ' TCP/IP SERVER      '], 3, 2, 10)
    write_png('zelhost-splash.png', w, h, px)
