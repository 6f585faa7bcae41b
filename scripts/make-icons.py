#!/usr/bin/env python3
"""Draws the eight logo variants: a sun rising out of a well, with as many rays as the variant's
number. Writes assets/icons/logo-N.svg (for the pages) and logo-N.png (512x512, 8-bit RGB, no
alpha, for the window) with the same geometry. Run by hand when the artwork changes; the outputs
are committed."""
import math
import pathlib
import subprocess

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "assets" / "icons"
VARIANTS = {
    4: ("#1f3a5f", "#f6c445", "#e8f1fb"),
    5: ("#14532d", "#fbbf24", "#ecfdf5"),
    6: ("#7c2d12", "#fde68a", "#fff7ed"),
    7: ("#312e81", "#f472b6", "#eef2ff"),
    8: ("#0f766e", "#fef08a", "#f0fdfa"),
    10: ("#581c87", "#fb923c", "#faf5ff"),
    12: ("#111827", "#38bdf8", "#f3f4f6"),
    15: ("#9f1239", "#fcd34d", "#fff1f2"),
}
SIZE = 512
CX, CY = 256, 236


def shapes(n):
    """Geometry shared by both renderings: (kind, points or params, colour key)."""
    out = [("rect", (0, 0, SIZE, SIZE), "bg")]
    for i in range(n):
        a = math.pi * (0.08 + 0.84 * i / (n - 1)) if n > 1 else math.pi / 2
        a = math.pi + a  # rays fan upward
        w = math.pi / (n * 3.2)
        r0, r1 = 118, 214
        pts = [
            (CX + r0 * math.cos(a - w), CY + r0 * math.sin(a - w)),
            (CX + r1 * math.cos(a), CY + r1 * math.sin(a)),
            (CX + r0 * math.cos(a + w), CY + r0 * math.sin(a + w)),
        ]
        out.append(("polygon", pts, "sun"))
    out.append(("circle", (CX, CY, 96), "sun"))
    out.append(("rect", (96, 262, 416, 452), "bg"))  # the well hides the lower half of the sun
    out.append(("rect", (112, 286, 400, 310), "stone"))
    out.append(("rect", (132, 326, 380, 350), "stone"))
    out.append(("rect", (152, 366, 360, 390), "stone"))
    out.append(("rect", (172, 406, 340, 430), "stone"))
    return out


def svg(n, colours):
    c = dict(zip(("bg", "sun", "stone"), colours))
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {SIZE} {SIZE}">']
    for kind, p, key in shapes(n):
        if kind == "rect":
            x0, y0, x1, y1 = p
            parts.append(f'<rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}" fill="{c[key]}"/>')
        elif kind == "circle":
            parts.append(f'<circle cx="{p[0]}" cy="{p[1]}" r="{p[2]}" fill="{c[key]}"/>')
        else:
            pts = " ".join(f"{x:.1f},{y:.1f}" for x, y in p)
            parts.append(f'<polygon points="{pts}" fill="{c[key]}"/>')
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def png(n, colours, path):
    c = dict(zip(("bg", "sun", "stone"), colours))
    args = ["/usr/bin/convert", "-size", f"{SIZE}x{SIZE}", f"xc:{c['bg']}"]
    for kind, p, key in shapes(n):
        args += ["-fill", c[key]]
        if kind == "rect":
            args += ["-draw", "rectangle %d,%d %d,%d" % (p[0], p[1], p[2] - 1, p[3] - 1)]
        elif kind == "circle":
            args += ["-draw", "circle %d,%d %d,%d" % (p[0], p[1], p[0] + p[2], p[1])]
        else:
            args += ["-draw", "polygon " + " ".join(f"{x:.1f},{y:.1f}" for x, y in p)]
    args += ["-alpha", "off", "-depth", "8", "-define", "png:color-type=2", "-strip", f"PNG24:{path}"]
    subprocess.run(args, check=True)


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for n, colours in VARIANTS.items():
        (OUT / f"logo-{n}.svg").write_text(svg(n, colours))
        png(n, colours, OUT / f"logo-{n}.png")


if __name__ == "__main__":
    main()
