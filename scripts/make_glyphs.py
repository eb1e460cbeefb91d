#!/usr/bin/env python3
"""Writes the three glyph meshes of the viewer into resources/:
sphere.obj (unit sphere around the origin), cylinder.obj (radius 1 around the
z axis, z from -1 to 1) and cone.obj (base radius 1 at z = -1, apex at z = 1).
Every vertex carries its own normal: one "vn" line per "v" line, in the same
order, since the reader keeps normals in file order. Faces are counter-clockwise
seen from outside. Run from the repository root: python3 scripts/make_glyphs.py
"""
import math
import os

SEGMENTS = 24
RINGS = 12


class Mesh:
    def __init__(self):
        self.v, self.n, self.f = [], [], []

    def vertex(self, p, n):
        length = math.sqrt(sum(c * c for c in n))
        self.v.append(p)
        self.n.append(tuple(c / length for c in n))
        return len(self.v) - 1

    def write(self, path, title):
        with open(path, "w") as out:
            out.write("# %s: %d vertices, %d triangles (scripts/make_glyphs.py)\n" % (title, len(self.v), len(self.f)))
            for p in self.v:
                out.write("v %.6f %.6f %.6f\n" % p)
            for n in self.n:
                out.write("vn %.6f %.6f %.6f\n" % n)
            for a, b, c in self.f:
                out.write("f %d//%d %d//%d %d//%d\n" % (a + 1, a + 1, b + 1, b + 1, c + 1, c + 1))


def ring(k):
    a = 2.0 * math.pi * k / SEGMENTS
    return math.cos(a), math.sin(a)


def sphere():
    m = Mesh()
    top = m.vertex((0.0, 0.0, 1.0), (0.0, 0.0, 1.0))
    rows = []
    for r in range(1, RINGS):
        theta = math.pi * r / RINGS
        z, s = math.cos(theta), math.sin(theta)
        row = []
        for k in range(SEGMENTS):
            x, y = ring(k)
            p = (s * x, s * y, z)
            row.append(m.vertex(p, p))
        rows.append(row)
    bottom = m.vertex((0.0, 0.0, -1.0), (0.0, 0.0, -1.0))
    for k in range(SEGMENTS):
        k1 = (k + 1) % SEGMENTS
        m.f.append((top, rows[0][k], rows[0][k1]))
        m.f.append((bottom, rows[-1][k1], rows[-1][k]))
    for r in range(len(rows) - 1):
        a, b = rows[r], rows[r + 1]
        for k in range(SEGMENTS):
            k1 = (k + 1) % SEGMENTS
            m.f.append((a[k], b[k], b[k1]))
            m.f.append((a[k], b[k1], a[k1]))
    return m


def cap(m, z, normal_z, radius):
    centre = m.vertex((0.0, 0.0, z), (0.0, 0.0, normal_z))
    rim = [m.vertex((radius * x, radius * y, z), (0.0, 0.0, normal_z)) for x, y in map(ring, range(SEGMENTS))]
    for k in range(SEGMENTS):
        k1 = (k + 1) % SEGMENTS
        if normal_z > 0:
            m.f.append((centre, rim[k], rim[k1]))
        else:
            m.f.append((centre, rim[k1], rim[k]))


def cylinder():
    m = Mesh()
    low, high = [], []
    for k in range(SEGMENTS):
        x, y = ring(k)
        low.append(m.vertex((x, y, -1.0), (x, y, 0.0)))
        high.append(m.vertex((x, y, 1.0), (x, y, 0.0)))
    for k in range(SEGMENTS):
        k1 = (k + 1) % SEGMENTS
        m.f.append((low[k], low[k1], high[k1]))
        m.f.append((low[k], high[k1], high[k]))
    cap(m, 1.0, 1.0, 1.0)
    cap(m, -1.0, -1.0, 1.0)
    return m


def cone():
    # Side normal of a cone of radius 1 and height 2: (2 cos a, 2 sin a, 1).
    m = Mesh()
    base = []
    for k in range(SEGMENTS):
        x, y = ring(k)
        base.append(m.vertex((x, y, -1.0), (2.0 * x, 2.0 * y, 1.0)))
    for k in range(SEGMENTS):
        k1 = (k + 1) % SEGMENTS
        a = 2.0 * math.pi * (k + 0.5) / SEGMENTS
        apex = m.vertex((0.0, 0.0, 1.0), (2.0 * math.cos(a), 2.0 * math.sin(a), 1.0))
        m.f.append((base[k], base[k1], apex))
    cap(m, -1.0, -1.0, 1.0)
    return m


if __name__ == "__main__":
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
    os.makedirs(root, exist_ok=True)
    sphere().write(os.path.join(root, "sphere.obj"), "unit sphere around the origin")
    cylinder().write(os.path.join(root, "cylinder.obj"), "cylinder of radius 1 around z, z from -1 to 1")
    cone().write(os.path.join(root, "cone.obj"), "cone around z, base radius 1 at z = -1, apex at z = 1")
