#!/usr/bin/python3
"""Draws the application's pictures from the SVG below and writes every image file the page
and the program embed: the parrot icon, the loading mascot (an animated GIF), the application
icons, the tray icon and the three map markers. Run it after changing a drawing:

    /usr/bin/python3 ui/art/draw.py

Needs GdkPixbuf with its SVG loader (Debian: gir1.2-gdkpixbuf-2.0, librsvg2-common)."""
import math
import os
import struct
import zlib

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GREEN, GREEN_DARK, GREEN_DEEP = "#a3ea2a", "#6fb51c", "#3f7a12"
AMBER, RED, BLUE, INK, PAPER = "#ffbb45", "#ff5b67", "#719cf9", "#0f1419", "#e6edf3"
BACKGROUND = "#151c2b"


def parrot(head_tilt=0.0, wing=0.0, bob=0.0, blink=False):
    """The parrot, facing right, in a 240 x 240 box. head_tilt in degrees, wing 0..1 lifted,
    bob in pixels (down is positive)."""
    eye = (f'<ellipse cx="150" cy="70" rx="9" ry="1.6" fill="{INK}"/>' if blink else
           f'<circle cx="150" cy="70" r="11" fill="{PAPER}"/><circle cx="153" cy="70" r="5.5" fill="{INK}"/>'
           f'<circle cx="155" cy="67.5" r="1.8" fill="{PAPER}"/>')
    wing_angle = -35 * wing
    return f"""
  <g transform="translate(0 {bob:.2f})">
    <g>
      <path d="M96 168 C 80 200, 70 222, 58 236 L 74 236 C 86 220, 98 200, 108 176 Z" fill="{BLUE}"/>
      <path d="M106 170 C 96 204, 92 224, 88 238 L 102 238 C 108 222, 114 200, 118 176 Z" fill="{RED}"/>
    </g>
    <ellipse cx="120" cy="128" rx="44" ry="58" transform="rotate(-18 120 128)" fill="{GREEN}"/>
    <ellipse cx="128" cy="148" rx="24" ry="30" transform="rotate(-14 128 148)" fill="{AMBER}" opacity="0.55"/>
    <g transform="rotate({wing_angle:.2f} 112 110)">
      <path d="M112 104 C 86 110, 76 146, 84 178 C 100 170, 116 150, 120 122 Z" fill="{GREEN_DARK}"/>
      <path d="M92 150 C 90 162, 88 170, 86 178 M100 142 C 98 156, 96 164, 94 172" stroke="{GREEN_DEEP}"
            stroke-width="3" fill="none" stroke-linecap="round"/>
    </g>
    <g transform="rotate({head_tilt:.2f} 138 96)">
      <circle cx="140" cy="74" r="40" fill="{GREEN}"/>
      <path d="M118 46 C 116 30, 128 22, 138 30 C 134 20, 148 14, 152 28 C 154 22, 164 24, 160 38"
            fill="{GREEN_DARK}"/>
      <circle cx="160" cy="92" r="10" fill="{RED}" opacity="0.55"/>
      {eye}
      <path d="M170 62 C 196 62, 206 84, 196 108 C 192 96, 184 90, 172 90 Z" fill="{AMBER}"/>
      <path d="M172 90 C 182 90, 188 96, 190 104 C 182 102, 176 100, 170 98 Z" fill="#c98a1f"/>
    </g>
    <path d="M104 186 l -6 14 M124 188 l 2 14" stroke="{AMBER}" stroke-width="6" stroke-linecap="round"/>
  </g>"""


def svg(body, size=240, box=240, background=None, radius=0):
    bg = (f'<rect width="{box}" height="{box}" rx="{radius}" fill="{background}"/>' if background else "")
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
            f'viewBox="0 0 {box} {box}">{bg}{body}</svg>')


def render(svg_text, size):
    loader = GdkPixbuf.PixbufLoader.new_with_type("svg")
    loader.set_size(size, size)
    loader.write(svg_text.encode())
    loader.close()
    pixbuf = loader.get_pixbuf()
    if not pixbuf.get_has_alpha():
        pixbuf = pixbuf.add_alpha(False, 0, 0, 0)
    return pixbuf


def rgba_rows(pixbuf):
    w, h, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
    data = pixbuf.get_pixels()
    return w, h, [data[y * stride:y * stride + w * 4] for y in range(h)]


def write_png(path, pixbuf):
    """RGBA PNG, written by hand so that the files do not change from one GdkPixbuf to another."""
    w, h, rows = rgba_rows(pixbuf)
    raw = b"".join(b"\0" + bytes(r) for r in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    write(path, png)
    return png


def write(path, data):
    full = os.path.join(ROOT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def lzw(indices, min_code_size):
    """GIF's variable-length LZW, packed into sub-blocks."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out, bits, nbits = bytearray(), 0, 0
    size = min_code_size + 1

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    table = {bytes([i]): i for i in range(clear)}
    next_code = end + 1
    emit(clear)
    word = b""
    for i in indices:
        candidate = word + bytes([i])
        if candidate in table:
            word = candidate
            continue
        emit(table[word])
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear)
            table = {bytes([k]): k for k in range(clear)}
            next_code = end + 1
            size = min_code_size + 1
        word = bytes([i])
    if word:
        emit(table[word])
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    blocks = bytearray()
    for k in range(0, len(out), 255):
        part = out[k:k + 255]
        blocks += bytes([len(part)]) + part
    return bytes(blocks) + b"\0"


def write_gif(path, frames, delay_cs):
    """An endless animated GIF. Half-covered edge pixels are laid onto the page background and
    bare pixels stay transparent (index 0)."""
    bg = tuple(int(BACKGROUND[i:i + 2], 16) for i in (1, 3, 5))
    decoded = []
    counts = {}
    for pixbuf in frames:
        w, h, rows = rgba_rows(pixbuf)
        pixels = []
        for row in rows:
            for x in range(w):
                r, g, b, a = row[4 * x:4 * x + 4]
                if a < 24:
                    pixels.append(None)
                    continue
                f = a / 255
                c = tuple(int(round(v * f + bgv * (1 - f))) >> 2 << 2 for v, bgv in zip((r, g, b), bg))
                pixels.append(c)
                counts[c] = counts.get(c, 0) + 1
        decoded.append(pixels)
    palette = [c for c, _ in sorted(counts.items(), key=lambda kv: -kv[1])[:255]]
    index_of = {c: i + 1 for i, c in enumerate(palette)}

    def nearest(c):
        if c not in index_of:
            index_of[c] = 1 + min(range(len(palette)),
                                  key=lambda i: sum((p - q) ** 2 for p, q in zip(palette[i], c)))
        return index_of[c]

    table = [(0, 0, 0)] + palette + [(0, 0, 0)] * (255 - len(palette))
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", w, h, 0xF7, 0, 0))
    out += b"".join(bytes(c) for c in table)
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for pixels in decoded:
        out += b"\x21\xF9\x04" + struct.pack("<BHBB", 0x09, delay_cs, 0, 0)  # restore to background
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, w, h, 0)
        out += b"\x08" + lzw([0 if p is None else nearest(p) for p in pixels], 8)
    out += b"\x3B"
    write(path, bytes(out))


def write_ico(path, pngs):
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = 6 + 16 * len(pngs)
    entries, images = b"", b""
    for size, png in pngs:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(png), offset + len(images))
        images += png
    write(path, header + entries + images)


def write_icns(path, pngs):
    kinds = {128: b"ic07", 256: b"ic08"}
    body = b"".join(kinds[s] + struct.pack(">I", 8 + len(p)) + p for s, p in pngs if s in kinds)
    write(path, b"icns" + struct.pack(">I", 8 + len(body)) + body)


def marker(color):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32" fill="none">\n'
            f'  <circle cx="16" cy="16" r="16" fill="{color}" fill-opacity="0.3"/>\n'
            f'  <circle cx="16.19" cy="15.81" r="5.4" fill="{color}"/>\n'
            '</svg>\n')


def tray_glyph():
    """A bold parrot head for the tray: readable at 22 to 32 pixels on light and dark panels."""
    return f"""
  <circle cx="14" cy="17" r="11" fill="{GREEN}" stroke="{INK}" stroke-width="1.5"/>
  <path d="M22 11 C 30 11, 32 18, 29 25 C 28 21, 25 19, 21 19 Z" fill="{AMBER}" stroke="{INK}" stroke-width="1.2"/>
  <circle cx="17" cy="14" r="3" fill="{PAPER}"/><circle cx="18" cy="14" r="1.5" fill="{INK}"/>
  <path d="M6 9 C 7 4, 12 3, 14 6" stroke="{GREEN_DEEP}" stroke-width="2.2" fill="none" stroke-linecap="round"/>"""


def main():
    still = parrot()
    write_png("ui/public/parrot-icon.png", render(svg(still), 240))
    app_icon = svg(f'<g transform="translate(24 20) scale(0.8)">{still}</g>', box=240, background=BACKGROUND,
                   radius=48)
    pngs = []
    for size in (32, 128, 256):
        pngs.append((size, write_png(f"config/icons/{size}x{size}.png", render(app_icon, size))))
    write_png("ui/src/assets/128x128.png", render(app_icon, 128))
    write_ico("config/icons/icon.ico", pngs)
    write_icns("config/icons/icon.icns", pngs)
    write_png("config/icons/tray.png", render(svg(tray_glyph(), box=32), 32))

    frames = []
    count = 12
    for k in range(count):
        t = 2 * math.pi * k / count
        frames.append(render(svg(parrot(head_tilt=8 * math.sin(t), wing=0.5 + 0.5 * math.sin(2 * t),
                                        bob=4 * math.sin(t + math.pi / 2), blink=(k == 7))), 160))
    write_gif("ui/public/aniparrot.gif", frames, delay_cs=8)

    write("ui/public/vpn-connected.svg", marker("#A3EA2A"))
    write("ui/public/vpn-selected.svg", marker("#719cf9"))
    write("ui/public/vpn-inactive.svg", marker("#9c9998"))


if __name__ == "__main__":
    main()
