// Compile-time construction of the built-in meshes: the rings, tubes and fans of the figure,
// and the outlines, triangulated faces and extruded sides of the lettering. Only the mesh
// sources include this; what they build is a constant table like any other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "assets/meshes.h"

namespace meshbuild {

// ---- Arithmetic usable in constant expressions -------------------------------------------

inline constexpr double Pi = 3.14159265358979323846;

constexpr double sinRadians(double x) {
    while (x > Pi) x -= 2 * Pi;
    while (x < -Pi) x += 2 * Pi;
    double term = x, sum = x;
    for (int k = 1; k < 30; ++k) {
        term *= -x * x / ((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}
constexpr double cosRadians(double x) { return sinRadians(x + Pi / 2); }
constexpr double sinDegrees(double d) { return sinRadians(d * Pi / 180); }
constexpr double cosDegrees(double d) { return cosRadians(d * Pi / 180); }

// Nearest integer, halves to even.
constexpr int nearest(double v) {
    auto f = static_cast<long long>(v);
    if (static_cast<double>(f) > v) --f;  // floor
    const double frac = v - static_cast<double>(f);
    if (frac > 0.5 || (frac == 0.5 && (f & 1) != 0)) ++f;
    return static_cast<int>(f);
}

// A failed check inside a constant evaluation stops the build at the check.
constexpr void require(bool ok, const char* what) {
    if (!ok) throw what;
}

// ---- Mesh assembly --------------------------------------------------------------------------

template <typename Coord, size_t V, size_t T>
struct Builder {
    Mesh<Coord, V, T> mesh{};
    size_t vertexCount = 0;
    size_t triangleCount = 0;

    constexpr uint16_t vertex(int x, int y, int z) {
        require(vertexCount < V, "too many vertices");
        require(x == static_cast<Coord>(x) && y == static_cast<Coord>(y) &&
                    z == static_cast<Coord>(z),
                "coordinate out of range");
        mesh.vertices[vertexCount] = {static_cast<Coord>(x), static_cast<Coord>(y),
                                      static_cast<Coord>(z)};
        return static_cast<uint16_t>(vertexCount++);
    }

    constexpr void triangle(int a, int b, int c) {
        require(triangleCount < T, "too many triangles");
        require(a >= 0 && b >= 0 && c >= 0 && a < static_cast<int>(V) &&
                    b < static_cast<int>(V) && c < static_cast<int>(V),
                "vertex number out of range");
        mesh.triangles[triangleCount++] = {static_cast<uint16_t>(a), static_cast<uint16_t>(b),
                                           static_cast<uint16_t>(c)};
    }

    // The join between two rings of n: for each j, (a, b, b') and (a, b', a'), with a and b
    // neighbours on the first ring and a', b' the vertices after them on the second.
    constexpr void joinRings(const int* ring, const int* next, int n) {
        for (int j = 0; j < n; ++j) {
            const int k = (j + 1) % n;
            triangle(ring[j], ring[k], next[k]);
            triangle(ring[j], next[k], next[j]);
        }
    }

    // A tube of `rings` rings of n vertices stored one after another from vertex s.
    constexpr void tube(int s, int n, int rings) {
        int a[16]{}, b[16]{};
        require(n <= 16, "ring too large");
        for (int k = 0; k + 1 < rings; ++k) {
            for (int j = 0; j < n; ++j) {
                a[j] = s + k * n + j;
                b[j] = s + (k + 1) * n + j;
            }
            joinRings(a, b, n);
        }
    }

    // Each pair of neighbours of the ring from vertex s joined to the centre, in ring order,
    // the last closing the ring. A tube's first ring faces the other way from its last, so
    // its pairs are taken the other way round.
    constexpr void fan(int s, int n, int centre, bool firstRing) {
        for (int j = 0; j < n; ++j) {
            const int a = s + j, b = s + (j + 1) % n;
            if (firstRing)
                triangle(b, a, centre);
            else
                triangle(a, b, centre);
        }
    }
};

// ---- Outlines in the x-z plane ----------------------------------------------------------------

struct Point {
    int x;
    int z;
};

constexpr long long cross(Point o, Point a, Point b) {
    return static_cast<long long>(a.x - o.x) * (b.z - o.z) -
           static_cast<long long>(a.z - o.z) * (b.x - o.x);
}

// Twice the signed area; positive when the outline runs anticlockwise with z up.
template <size_t N>
constexpr long long area2(const std::array<Point, N>& p, int first, int count) {
    long long sum = 0;
    for (int i = 0; i < count; ++i) {
        const Point a = p[static_cast<size_t>(first + i)];
        const Point b = p[static_cast<size_t>(first + (i + 1) % count)];
        sum += static_cast<long long>(a.x) * b.z - static_cast<long long>(b.x) * a.z;
    }
    return sum;
}

constexpr bool sameSpot(Point a, Point b) { return a.x == b.x && a.z == b.z; }

// True when segments p-q and r-s cross at a point inside both (touching ends do not count).
constexpr bool segmentsCross(Point p, Point q, Point r, Point s) {
    const long long d1 = cross(p, q, r), d2 = cross(p, q, s);
    const long long d3 = cross(r, s, p), d4 = cross(r, s, q);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// An outline is a run of consecutive points; holes follow the outline they lie in.
struct Outline {
    int first;
    int count;
    int holeOf;  // -1 for an outer edge, else the number of the outline it lies in
};

// Which way round each triangle's corners are written: the ear's tip with the corner after
// it first, or the corner after the tip first.
enum class EarOrder { TipNextPrevious, NextTipPrevious };

// Triangulates one outer outline with its holes by clipping ears: each hole is first joined
// to the outline by a bridge to a vertex it can see, then ears are cut, always searching
// from the end of the remaining ring backwards. Emits P - 2 + 2 * holes triangles.
template <typename B, size_t N, size_t M>
constexpr void triangulate(B& builder, const std::array<Point, N>& p,
                           const std::array<Outline, M>& outlines, int outer, EarOrder order,
                           int vertexBase) {
    constexpr int Max = static_cast<int>(N) + 4 * static_cast<int>(M);
    int ring[Max]{};
    int size = 0;
    const Outline& o = outlines[static_cast<size_t>(outer)];
    const bool anticlockwise = area2(p, o.first, o.count) > 0;
    for (int i = 0; i < o.count; ++i) ring[size++] = o.first + i;

    for (size_t h = 0; h < M; ++h) {
        const Outline& hole = outlines[h];
        if (hole.holeOf != outer) continue;
        // The hole must run the other way round from the ring it is spliced into.
        const bool holeAnticlockwise = area2(p, hole.first, hole.count) > 0;
        const bool reverse = holeAnticlockwise == anticlockwise;
        // Shortest bridge from a hole vertex to a ring vertex that crosses no edge.
        int bestHole = -1, bestRing = -1;
        long long bestLength = 0;
        for (int hi = 0; hi < hole.count; ++hi) {
            const Point a = p[static_cast<size_t>(hole.first + hi)];
            for (int ri = 0; ri < size; ++ri) {
                const Point b = p[static_cast<size_t>(ring[ri])];
                bool clear = true;
                for (int e = 0; e < size && clear; ++e) {
                    clear = !segmentsCross(a, b, p[static_cast<size_t>(ring[e])],
                                           p[static_cast<size_t>(ring[(e + 1) % size])]);
                }
                for (int e = 0; e < hole.count && clear; ++e) {
                    clear = !segmentsCross(a, b, p[static_cast<size_t>(hole.first + e)],
                                           p[static_cast<size_t>(hole.first + (e + 1) % hole.count)]);
                }
                // The bridge must leave the ring vertex into the inside of the ring.
                if (clear) {
                    const Point before = p[static_cast<size_t>(ring[(ri + size - 1) % size])];
                    const Point after = p[static_cast<size_t>(ring[(ri + 1) % size])];
                    const long long turn = cross(before, b, after);
                    const long long c1 = cross(before, b, a), c2 = cross(b, after, a);
                    const bool convex = anticlockwise ? turn > 0 : turn < 0;
                    const bool inside = anticlockwise ? (convex ? (c1 > 0 && c2 > 0) : (c1 > 0 || c2 > 0))
                                                      : (convex ? (c1 < 0 && c2 < 0) : (c1 < 0 || c2 < 0));
                    clear = inside;
                }
                const long long dx = a.x - b.x, dz = a.z - b.z;
                if (clear && (bestHole < 0 || dx * dx + dz * dz < bestLength)) {
                    bestHole = hi, bestRing = ri, bestLength = dx * dx + dz * dz;
                }
            }
        }
        require(bestHole >= 0, "hole cannot be bridged");
        // ring[0..bestRing], the hole from bestHole round to itself, ring[bestRing..].
        int spliced[Max]{};
        int n = 0;
        for (int i = 0; i <= bestRing; ++i) spliced[n++] = ring[i];
        for (int k = 0; k <= hole.count; ++k) {
            const int step = reverse ? (hole.count - k) % hole.count : k % hole.count;
            spliced[n++] = hole.first + (bestHole + step) % hole.count;
        }
        for (int i = bestRing; i < size; ++i) spliced[n++] = ring[i];
        require(n <= Max, "ring overflow");
        for (int i = 0; i < n; ++i) ring[i] = spliced[i];
        size = n;
    }

    while (size > 3) {
        bool clipped = false;
        for (int k = size - 1; k >= 0 && !clipped; --k) {
            const int prev = ring[(k + size - 1) % size], tip = ring[k], next = ring[(k + 1) % size];
            const Point a = p[static_cast<size_t>(prev)], b = p[static_cast<size_t>(tip)],
                        c = p[static_cast<size_t>(next)];
            const long long turn = cross(a, b, c);
            if (anticlockwise ? turn <= 0 : turn >= 0) continue;
            bool empty = true;
            for (int i = 0; i < size && empty; ++i) {
                const Point q = p[static_cast<size_t>(ring[i])];
                if (sameSpot(q, a) || sameSpot(q, b) || sameSpot(q, c)) continue;
                const long long s1 = cross(a, b, q), s2 = cross(b, c, q), s3 = cross(c, a, q);
                const bool inside = anticlockwise ? (s1 >= 0 && s2 >= 0 && s3 >= 0)
                                                  : (s1 <= 0 && s2 <= 0 && s3 <= 0);
                empty = !inside;
            }
            if (!empty) continue;
            if (order == EarOrder::TipNextPrevious)
                builder.triangle(vertexBase + tip, vertexBase + next, vertexBase + prev);
            else
                builder.triangle(vertexBase + next, vertexBase + tip, vertexBase + prev);
            for (int i = k; i + 1 < size; ++i) ring[i] = ring[i + 1];
            --size;
            clipped = true;
        }
        require(clipped, "no ear found");
    }
    if (order == EarOrder::TipNextPrevious)
        builder.triangle(vertexBase + ring[1], vertexBase + ring[2], vertexBase + ring[0]);
    else
        builder.triangle(vertexBase + ring[2], vertexBase + ring[1], vertexBase + ring[0]);
}

// The sides of an extrusion: for each outline point a followed by b, (a, b, b + P) and
// (a, b + P, a + P), outline by outline from each one's first point.
template <typename B, size_t M>
constexpr void extrudeSides(B& builder, const std::array<Outline, M>& outlines, int pointCount) {
    for (const Outline& o : outlines) {
        for (int i = 0; i < o.count; ++i) {
            const int a = o.first + i, b = o.first + (i + 1) % o.count;
            builder.triangle(a, b, b + pointCount);
            builder.triangle(a, b + pointCount, a + pointCount);
        }
    }
}

// The back face of an extrusion: the front's first frontCount triangles, on the back layer
// and turned round, in the same order.
template <typename B>
constexpr void addBackFace(B& builder, size_t frontCount, int pointCount) {
    for (size_t t = 0; t < frontCount; ++t) {
        const auto f = builder.mesh.triangles[t];
        builder.triangle(f[2] + pointCount, f[1] + pointCount, f[0] + pointCount);
    }
}

}  // namespace meshbuild
