"""Reads the window's PNG screenshots for checks: pixels, regions, how many colours.

    shot = Screenshot(app.driver.get_screenshot_as_png())
    shot.width, shot.height, shot.pixel(x, y) -> (r, g, b)
    shot.colours(box) -> number of distinct colours in box (x0, y0, x1, y1)
    shot.mean(box) -> mean (r, g, b); shot.count_near(rgb, box, tolerance)
Only what WebKitWebDriver writes is supported: 8-bit RGB or RGBA, not interlaced."""
import struct
import zlib


class Screenshot:
    def __init__(self, data):
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            raise ValueError("not a PNG")
        pos, idat, header = 8, b"", None
        while pos < len(data):
            length, kind = struct.unpack(">I4s", data[pos:pos + 8])
            body = data[pos + 8:pos + 8 + length]
            if kind == b"IHDR":
                header = struct.unpack(">IIBBBBB", body)
            elif kind == b"IDAT":
                idat += body
            pos += 12 + length
        width, height, depth, colour, _, _, interlace = header
        if depth != 8 or colour not in (2, 6) or interlace:
            raise ValueError(f"unsupported PNG: depth {depth}, colour type {colour}, interlace {interlace}")
        self.width, self.height = width, height
        self.step = 3 if colour == 2 else 4
        raw = zlib.decompress(idat)
        stride = width * self.step
        rows, previous, at = [], bytearray(stride), 0
        for _ in range(height):
            kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
            at += 1 + stride
            for i in range(stride):
                left = line[i - self.step] if i >= self.step else 0
                up = previous[i]
                corner = previous[i - self.step] if i >= self.step else 0
                if kind == 1:
                    line[i] = (line[i] + left) & 0xFF
                elif kind == 2:
                    line[i] = (line[i] + up) & 0xFF
                elif kind == 3:
                    line[i] = (line[i] + (left + up) // 2) & 0xFF
                elif kind == 4:
                    p = left + up - corner
                    pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                    pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                    line[i] = (line[i] + pred) & 0xFF
            rows.append(bytes(line))
            previous = line
        self.rows = rows

    def pixel(self, x, y):
        at = x * self.step
        return tuple(self.rows[y][at:at + 3])

    def _points(self, box, every=2):
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        for y in range(max(0, y0), min(self.height, y1), every):
            for x in range(max(0, x0), min(self.width, x1), every):
                yield self.pixel(x, y)

    def colours(self, box=None):
        return len(set(self._points(box)))

    def mean(self, box=None):
        total, n = [0, 0, 0], 0
        for p in self._points(box):
            total = [t + c for t, c in zip(total, p)]
            n += 1
        return tuple(t / max(1, n) for t in total)

    def count_near(self, rgb, box=None, tolerance=24):
        return sum(1 for p in self._points(box, every=1) if all(abs(a - b) <= tolerance for a, b in zip(p, rgb)))
