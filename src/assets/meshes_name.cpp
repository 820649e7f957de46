// The group's name, "STORMGLEAM", in condensed block capitals: each letter an outline of
// straight edges in the x-z plane (z up, reading along +x), extruded along y. The S is cut
// through its middle bar into two hooks, one turned round onto the other.
#include "assets/meshes.h"
#include "assets/meshes_build.h"

namespace {

using namespace meshbuild;
using NameBuilder = Builder<int16_t, 244, 456>;

// Corners in drawing order: 18 for the two S hooks, 8 for T, 12 for O, 15 for R, 12 for each M, 13
// for G, 6 for L, 12 for E and 14 for A; drawName checks the total.
constexpr int NamePoints = 122;
// The mesh is 45 deep. Each point's front copy has the same index in the back half plus
// NamePoints.
constexpr int FrontY = -25;
constexpr int BackY = 20;

// Letters are drawn on a cell 98 high with z = 0 at the baseline; the mesh is centred.
constexpr int Height = 98;
constexpr int Stem = 6;   // vertical strokes
constexpr int Bar = 9;    // top and bottom bars
constexpr int Cut = 8;    // corner bevels
constexpr int Gap = 4;
// The ten widths add up to 190 and the ten advances add 40 more, so x ends at 117; less the last
// Gap, that is 113, which centres the name on x = 0.
constexpr int FirstX = -113;
// Half of Height, so z runs from -49 to 49.
constexpr int BaseZ = -49;

struct Letters {
    std::array<Point, NamePoints> p{};
    std::array<Outline, 14> outlines{};
    int n = 0;
    int outlineCount = 0;
    int x = FirstX;  // left edge of the letter being drawn
    // Index in p of the first corner of the outline being drawn; close() turns the corners since
    // then into one outline.
    int outlineStart = 0;

    constexpr void add(int lx, int lz) { p[static_cast<size_t>(n++)] = {x + lx, BaseZ + lz}; }
    // A hole must be closed straight after its outer edge, since holeOf is taken as the previous
    // outline's index.
    constexpr void close(bool hole = false) {
        // A hole belongs to the outer edge just before it.
        outlines[static_cast<size_t>(outlineCount)] = {outlineStart, n - outlineStart,
                                                       hole ? outlineCount - 1 : -1};
        ++outlineCount;
        outlineStart = n;
    }
    constexpr void advance(int width) { x += width + Gap; }
};

// The upper hook of the S; the lower is the same turned half a turn.
constexpr void addSHook(Letters& l, int w, bool turned) {
    // A half turn maps z to 98 - z, so Mid stays at 49 and MidHigh lands on MidLow. The two hooks
    // therefore share the cut line at 49, and the assert keeps the bar's halves equal.
    constexpr int MidLow = 44, Mid = 49, MidHigh = 54;
    const Point hook[9] = {{0, Height - Bar}, {0, Mid},          {w, Mid},
                           {w, MidHigh},      {Stem, MidHigh},   {Stem, Height - Bar},
                           {w, Height - Bar}, {w, Height},       {Bar, Height}};
    static_assert(MidHigh - Mid == Mid - MidLow);
    for (const Point& q : hook) {
        // A half turn keeps the outline's winding, which a mirror would reverse. For w = 19, the
        // first corner {0, 89} becomes {19, 9}.
        if (turned)
            l.add(w - q.x, Height - q.z);
        else
            l.add(q.x, q.z);
    }
    l.close();
}

constexpr void addS(Letters& l, int w) {
    addSHook(l, w, false);
    addSHook(l, w, true);
    l.advance(w);
}

constexpr void addT(Letters& l, int w) {
    // This centres the stem; for T, (18 - 6) / 2 = 6 puts it from 6 to 12. An odd remainder would
    // set it one unit left of centre.
    const int a = (w - Stem) / 2;
    for (const Point& q : {Point{0, Height}, Point{0, Height - Bar}, Point{a, Height - Bar},
                           Point{a, 0}, Point{a + Stem, 0}, Point{a + Stem, Height - Bar},
                           Point{w, Height - Bar}, Point{w, Height}}) {
        l.add(q.x, q.z);
    }
    l.close();
    l.advance(w);
}

constexpr void addO(Letters& l, int w) {
    for (const Point& q : {Point{Cut, 0}, Point{w - Cut, 0}, Point{w, Cut}, Point{w, Height - Cut},
                           Point{w - Cut, Height}, Point{Cut, Height}, Point{0, Height - Cut},
                           Point{0, Cut}}) {
        l.add(q.x, q.z);
    }
    l.close();
    // The hole is inset by Stem at the sides and Bar at top and bottom. It runs clockwise,
    // opposite to the anticlockwise outer edge.
    for (const Point& q : {Point{Stem, Bar}, Point{Stem, Height - Bar}, Point{w - Stem, Height - Bar},
                           Point{w - Stem, Bar}}) {
        l.add(q.x, q.z);
    }
    l.close(true);
    l.advance(w);
}

constexpr void addR(Letters& l, int w) {
    // The leg leans out from under the bowl; the notch between them is the bowl's bevel.
    constexpr int BowlLow = 44, BowlBar = 10, Lean = 4;
    // For w = 19 the leg runs from {9, 44} down to {13, 0} and {19, 0}, then back up to {15, 44}.
    // The bowl's bar fills z 44 to 54 under the hole.
    for (const Point& q : {Point{0, 0}, Point{Stem, 0}, Point{Stem, BowlLow},
                           Point{w - Stem - Lean, BowlLow}, Point{w - Stem, 0}, Point{w, 0},
                           Point{w - Lean, BowlLow}, Point{w, BowlLow + Stem}, Point{w, Height - Stem},
                           Point{w - Stem, Height}, Point{0, Height}}) {
        l.add(q.x, q.z);
    }
    l.close();
    for (const Point& q : {Point{Stem, BowlLow + BowlBar}, Point{Stem, Height - Bar},
                           Point{w - Stem, Height - Bar}, Point{w - Stem, BowlLow + BowlBar}}) {
        l.add(q.x, q.z);
    }
    l.close(true);
    l.advance(w);
}

constexpr void addM(Letters& l, int w) {
    // The V between the stems reaches down to the middle of the letter.
    const int c = w / 2;
    // For w = 24, c = 12. The V's lower tip is at z = 40 and its upper notch at z = 64, so each
    // diagonal stroke is 24 units tall at the centre.
    for (const Point& q : {Point{0, 0}, Point{Stem, 0}, Point{Stem, 70}, Point{c, 40},
                           Point{w - Stem, 70}, Point{w - Stem, 0}, Point{w, 0}, Point{w, Height},
                           Point{w - Stem, Height}, Point{c, 64}, Point{Stem, Height},
                           Point{0, Height}}) {
        l.add(q.x, q.z);
    }
    l.close();
    l.advance(w);
}

constexpr void addG(Letters& l, int w) {
    constexpr int Spur = 9;  // how far the bar reaches in from the right
    // The outline starts at the top right and ends at the top bar's inner end. This leaves the
    // right side open from z = 50 to 89.
    for (const Point& q : {Point{w, Height}, Point{Cut, Height}, Point{0, Height - Cut}, Point{0, Cut},
                           Point{Cut, 0}, Point{w, 0}, Point{w, 50}, Point{w - Spur, 50},
                           Point{w - Stem, 43}, Point{w - Stem, Bar}, Point{Stem, Bar},
                           Point{Stem, Height - Bar}, Point{w, Height - Bar}}) {
        l.add(q.x, q.z);
    }
    l.close();
    l.advance(w);
}

constexpr void addL(Letters& l, int w) {
    for (const Point& q : {Point{0, 0}, Point{w, 0}, Point{w, Bar}, Point{Stem, Bar},
                           Point{Stem, Height}, Point{0, Height}}) {
        l.add(q.x, q.z);
    }
    l.close();
    l.advance(w);
}

constexpr void addE(Letters& l, int w) {
    // The middle bar is 9 high, from 44 to 53, and stops 2 short of the other bars.
    for (const Point& q : {Point{0, 0}, Point{w, 0}, Point{w, Bar}, Point{Stem, Bar}, Point{Stem, 44},
                           Point{w - 2, 44}, Point{w - 2, 53}, Point{Stem, 53},
                           Point{Stem, Height - Bar}, Point{w, Height - Bar}, Point{w, Height},
                           Point{0, Height}}) {
        l.add(q.x, q.z);
    }
    l.close();
    l.advance(w);
}

constexpr void addA(Letters& l, int w) {
    constexpr int BarLow = 40, BarHigh = 49;
    // The crossbar spans 40 to 49, as thick as Bar, and the hole sits above it.
    for (const Point& q : {Point{0, 0}, Point{Stem, 0}, Point{Stem, BarLow}, Point{w - Stem, BarLow},
                           Point{w - Stem, 0}, Point{w, 0}, Point{w, Height - Cut},
                           Point{w - Cut, Height}, Point{Cut, Height}, Point{0, Height - Cut}}) {
        l.add(q.x, q.z);
    }
    l.close();
    for (const Point& q : {Point{Stem, BarHigh}, Point{Stem, Height - Bar},
                           Point{w - Stem, Height - Bar}, Point{w - Stem, BarHigh}}) {
        l.add(q.x, q.z);
    }
    l.close(true);
    l.advance(w);
}

constexpr Letters drawName() {
    Letters l;
    addS(l, 19);
    addT(l, 18);
    addO(l, 19);
    addR(l, 19);
    addM(l, 24);
    addG(l, 19);
    addL(l, 15);
    addE(l, 15);
    addA(l, 18);
    addM(l, 24);
    // The counts here must match NamePoints, the 14 outlines and NameBuilder's sizes.
    require(l.n == NamePoints && l.outlineCount == 14, "name outlines");
    require(l.x - Gap == -FirstX, "name width");
    return l;
}

constexpr Letters Name = drawName();

constexpr NameMeshType buildName() {
    NameBuilder b;
    // Front vertices are 0..121 and back vertices 122..243. For example, the S's first corner {0,
    // 89} becomes {-113, 40} at both depths.
    for (const Point& q : Name.p) b.vertex(q.x, FrontY, q.z);
    for (const Point& q : Name.p) b.vertex(q.x, BackY, q.z);

    for (int o = 0; o < 14; ++o) {
        // Only outer outlines are passed by index. Each hole is found through the outline table,
        // where its holeOf names its outer edge.
        if (Name.outlines[static_cast<size_t>(o)].holeOf < 0)
            triangulate(b, Name.p, Name.outlines, o, EarOrder::TipNextPrevious, 0);
    }
    const size_t frontCount = b.triangleCount;
    // 106 matches n - 2 triangles for a plain outline and n + m for an outline with an m-corner
    // hole: 14 + 6 + 12 + 15 + 10 + 11 + 4 + 10 + 14 + 10.
    require(frontCount == 106, "name front face");
    extrudeSides(b, Name.outlines, NamePoints);
    addBackFace(b, frontCount, NamePoints);

    // 456 = 106 front + 244 side (two per edge of 122) + 106 back.
    require(b.vertexCount == 244 && b.triangleCount == 456, "name counts");
    return b.mesh;
}

}  // namespace

constexpr NameMeshType NameMesh = buildName();

static_assert(NameMesh.vertices[0] == std::array<int16_t, 3>{-113, -25, 40});
static_assert(NameMesh.vertices[122] == std::array<int16_t, 3>{-113, 20, 40});
static_assert(NameMesh.triangles[0] == std::array<uint16_t, 3>{8, 0, 7});
// The first side triangle joins front corners 0 and 1 to back corner 123.
static_assert(NameMesh.triangles[106] == std::array<uint16_t, 3>{0, 1, 123});
static_assert(NameMesh.triangles[350] == std::array<uint16_t, 3>{129, 122, 130});
