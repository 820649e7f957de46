/*
 * Checks the figure, logo and name meshes, and the ring's profile and faces, against fixed counts,
 * bounding ranges and the way each was built. Shared helpers test three things: every triangle
 * index is in range, no triangle repeats a corner, and no vertex goes unused. The figure's
 * triangle list is rebuilt block by block and compared entry for entry. tube joins consecutive
 * vertex rings and fan closes a ring on a centre vertex. The two extruded meshes are read back
 * from their side triangles into closed outlines; the outlines' signed areas in the x-z plane tell
 * letters from holes and must add up to the area of the front face.
 */
#include "assets/meshes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

// One coordinate's inclusive lowest and highest value; the defaulted equality lets EXPECT_EQ
// compare whole arrays of ranges.
struct Range {
    int low, high;
    bool operator==(const Range&) const = default;
};

// Per-axis ranges over the vertices from first up to first + count, cut off at the vertex count;
// with first at 0 and the default count it covers the whole mesh. It works for both the int8_t and
// the int16_t vertex types.
template <typename M>
std::array<Range, 3> rangesOf(const M& mesh, size_t first = 0, size_t count = SIZE_MAX) {
    // The starting bounds lie outside the int16_t range, so the first vertex replaces them; an
    // empty span returns them unchanged.
    std::array<Range, 3> r = {{{99999, -99999}, {99999, -99999}, {99999, -99999}}};
    for (size_t i = first; i < std::min(mesh.vertices.size(), first + count); ++i)
        for (int k = 0; k < 3; ++k) {
            // std::min<int> widens the narrow coordinate to int so both arguments have one type.
            r[k].low = std::min<int>(r[k].low, mesh.vertices[i][k]);
            r[k].high = std::max<int>(r[k].high, mesh.vertices[i][k]);
        }
    return r;
}

// Fails when an index reaches past the vertices, when a triangle repeats a corner, or when some
// vertex is in no triangle; name only labels the failure messages.
template <typename M>
void expectWellFormed(const M& mesh, const std::string& name) {
    std::vector<bool> used(mesh.vertices.size());
    for (size_t t = 0; t < mesh.triangles.size(); ++t) {
        const auto& f = mesh.triangles[t];
        for (uint16_t v : f) {
            // A fatal assertion returns from this helper, before used[v] could be written out of
            // range.
            ASSERT_LT(v, mesh.vertices.size()) << name << " triangle " << t;
            used[v] = true;
        }
        EXPECT_TRUE(f[0] != f[1] && f[1] != f[2] && f[0] != f[2]) << name << " triangle " << t;
    }
    // Runs after all triangles, so a vertex is reported only if no triangle at all refers to it.
    for (size_t v = 0; v < used.size(); ++v) EXPECT_TRUE(used[v]) << name << " vertex " << v << " unused";
}

using Tri = std::array<uint16_t, 3>;

// Fixed counts and x, y, z ranges, so that any change to the generated assets shows up here first.
TEST(Meshes, CountsRangesAndIndices) {
    EXPECT_EQ(FigureMesh.vertices.size(), 466u);
    EXPECT_EQ(FigureMesh.triangles.size(), 752u);
    EXPECT_EQ(LogoMesh.vertices.size(), 144u);
    EXPECT_EQ(LogoMesh.triangles.size(), 284u);
    EXPECT_EQ(NameMesh.vertices.size(), 244u);
    EXPECT_EQ(NameMesh.triangles.size(), 456u);

    using R = std::array<Range, 3>;
    // Each array holds the x, y and z range in that order; the figure is narrow in y and tallest
    // in z.
    EXPECT_EQ(rangesOf(FigureMesh), (R{{{-125, 118}, {-39, 24}, {-115, 125}}}));
    EXPECT_EQ(rangesOf(LogoMesh), (R{{{-193, 193}, {-59, 70}, {-135, 135}}}));
    EXPECT_EQ(rangesOf(NameMesh), (R{{{-113, 113}, {-25, 20}, {-49, 49}}}));

    expectWellFormed(FigureMesh, "figure");
    expectWellFormed(LogoMesh, "logo");
    expectWellFormed(NameMesh, "name");
}

// ---- The figure -------------------------------------------------------------------------

TEST(FigureMesh, TellingRows) {
    using V = std::array<int8_t, 3>;
    // Vertices are signed bytes; these are spot checks at the first, a middle and the last row.
    EXPECT_EQ(FigureMesh.vertices[0], (V{-2, -34, 36}));
    EXPECT_EQ(FigureMesh.vertices[252], (V{-4, -13, 105}));
    EXPECT_EQ(FigureMesh.vertices[465], (V{-18, -19, 38}));
    struct Case { int t; Tri v; };
    // Triangles 0 and 1 are the two halves of the first quad of tube(0, 10, 5): a = 0, b = 1 gives
    // (0, 1, 11) and (0, 11, 10). Triangles 18 and 19 show the wrap at j = 9, where b falls back
    // to 0. Triangles 176 and 186 open the two foot-end fans, the first of them reversed.
    constexpr Case cases[] = {{0, {0, 1, 11}},      {1, {0, 11, 10}},     {18, {9, 0, 10}},
                              {19, {9, 10, 19}},    {176, {93, 92, 123}}, {186, {112, 113, 122}},
                              {751, {416, 424, 423}}};
    for (auto c : cases) EXPECT_EQ(FigureMesh.triangles[c.t], c.v) << "triangle " << c.t;
}

// The join of ring k to ring k + 1: (a, b, b + n) and (a, b + n, a + n) for each j.
std::vector<Tri> tube(int s, int n, int rings) {
    // Rings are n consecutive vertices from s, with ring k starting at s + k * n. Each of the
    // rings - 1 joins gives 2n triangles, so tube(0, 10, 5) yields 4 * 20 = 80.
    std::vector<Tri> t;
    for (int k = 0; k + 1 < rings; ++k)
        for (int j = 0; j < n; ++j) {
            // b is a's neighbour on the same ring; the modulo wraps the last vertex, j = n - 1,
            // back to the ring's first so the tube closes round.
            const int a = s + k * n + j, b = s + k * n + (j + 1) % n;
            t.push_back({uint16_t(a), uint16_t(b), uint16_t(b + n)});
            t.push_back({uint16_t(a), uint16_t(b + n), uint16_t(a + n)});
        }
    return t;
}

// Each pair of neighbours with the centre third; a tube's first ring takes its pairs the
// other way round from its last.
std::vector<Tri> fan(int s, int n, int centre, bool reversed) {
    // Gives n triangles, one per ring edge, in ring order; reversed swaps the first two corners,
    // which turns the triangle's winding round.
    std::vector<Tri> t;
    for (int j = 0; j < n; ++j) {
        const int a = s + j, b = s + (j + 1) % n;
        t.push_back(reversed ? Tri{uint16_t(b), uint16_t(a), uint16_t(centre)}
                             : Tri{uint16_t(a), uint16_t(b), uint16_t(centre)});
    }
    return t;
}

// Each block starts at a fixed triangle and runs as long as its generator's output, and the starts
// chain on. The head's tube(252, 11, 6) has five joins of 22, so 384 + 110 reaches 494; two fans
// of 11 reach 516, and the neck's 40 reach 556. The spans 556 to 639 and 704 onward are tested
// separately below.
TEST(FigureMesh, BlocksFollowTheirConstruction) {
    struct Block {
        int first;
        std::vector<Tri> want;
        const char* what;
    };
    const Block blocks[] = {
        {0, tube(0, 10, 5), "upper body"},        {80, tube(50, 8, 3), "thigh"},
        {112, tube(74, 6, 3), "lower leg"},       {136, tube(92, 10, 3), "foot"},
        {176, fan(92, 10, 123, true), "foot end"}, {186, fan(112, 10, 122, false), "foot end"},
        {196, tube(124, 8, 3), "other thigh"},    {228, tube(148, 6, 3), "other lower leg"},
        {252, tube(166, 10, 3), "other foot"},    {292, fan(166, 10, 197, true), "foot end"},
        {302, fan(186, 10, 196, false), "foot end"}, {312, tube(198, 6, 3), "forearm"},
        {336, tube(216, 6, 3), "upper arm"},      {360, tube(234, 6, 3), "other forearm"},
        {384, tube(252, 11, 6), "head"},          {494, fan(252, 11, 319, true), "head end"},
        {505, fan(307, 11, 318, false), "head end"}, {516, tube(320, 10, 3), "neck"},
        {640, tube(398, 6, 3), "other upper arm"}, {664, tube(416, 10, 3), "lower body"},
    };
    // Triangle first + k must equal the k-th generated one; the message names the block and the
    // absolute index.
    for (const Block& b : blocks)
        for (size_t k = 0; k < b.want.size(); ++k)
            EXPECT_EQ(FigureMesh.triangles[b.first + k], b.want[k]) << b.what << ", triangle " << b.first + k;
}

// Triangles 704 to 743 are two joins of 10-vertex rings, 40 triangles, ending where the
// eight-triangle cap at 744 begins. The middle ring's first two vertices are swapped, so tube
// cannot generate it and the join is spelled out through an index table.
TEST(FigureMesh, LowerBodyContinuesThroughASwappedRing) {
    // Rings 436.., 446.. (taken as 447, 446, 448, ..., 455) and 456.., joined as a tube.
    std::array<int, 30> ring{};
    // The comma operator fills all three rings in one pass: entries 0 to 9, 10 to 19 and 20 to 29.
    for (int j = 0; j < 10; ++j) ring[j] = 436 + j, ring[10 + j] = 446 + j, ring[20 + j] = 456 + j;
    // Puts 447 ahead of 446 in the middle ring, so both joins that touch it see the swapped order.
    std::swap(ring[10], ring[11]);
    int t = 704;
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 10; ++j) {
            // These are the same corners tube would pick, but looked up through ring instead of
            // computed from a start index.
            const int a = ring[k * 10 + j], b = ring[k * 10 + (j + 1) % 10];
            const int bn = ring[(k + 1) * 10 + (j + 1) % 10], an = ring[(k + 1) * 10 + j];
            EXPECT_EQ(FigureMesh.triangles[t], (Tri{uint16_t(a), uint16_t(b), uint16_t(bn)})) << t;
            EXPECT_EQ(FigureMesh.triangles[t + 1], (Tri{uint16_t(a), uint16_t(bn), uint16_t(an)})) << t + 1;
            t += 2;
        }
}

// Twice the signed area of the triangle seen from above, using x and y only; it is positive for
// one winding and negative for the other.
double area2xy(const std::array<int8_t, 3>& a, const std::array<int8_t, 3>& b,
               const std::array<int8_t, 3>& c) {
    return double(b[0] - a[0]) * (c[1] - a[1]) - double(b[1] - a[1]) * (c[0] - a[0]);
}

TEST(FigureMesh, LowerEndIsClosedByEightTriangles) {
    // The eight triangles over ring 416..425 cover its polygon once: all turning the same
    // way, their areas adding up to the ring's own.
    const auto& v = FigureMesh.vertices;
    double ring = 0;
    // Fanning from vertex 416 sums to twice the ring's area; the terms at j = 0 and j = 9 contain
    // vertex 416 twice and are zero.
    for (int j = 0; j < 10; ++j) ring += area2xy(v[416], v[416 + j], v[416 + (j + 1) % 10]);
    double sum = 0;
    int turning = 0;
    std::set<int> corners;
    for (int t = 744; t < 752; ++t) {
        const auto& f = FigureMesh.triangles[t];
        for (uint16_t c : f) {
            EXPECT_TRUE(c >= 416 && c <= 425) << "triangle " << t;
            corners.insert(c);
        }
        const double a = area2xy(v[f[0]], v[f[1]], v[f[2]]);
        // The first triangle sets the winding the rest must match; a zero area counts as negative.
        if (turning == 0) turning = a > 0 ? 1 : -1;
        EXPECT_EQ(a > 0 ? 1 : -1, turning) << "triangle " << t << " turns the other way";
        sum += a;
    }
    // All ten ring vertices must be corners of the cap, so none is left out of it.
    EXPECT_EQ(corners.size(), 10u);
    // Absolute values are compared, since the cap may wind against the ring's own order; integer
    // coordinates keep both sums exact in double.
    EXPECT_DOUBLE_EQ(std::abs(sum), std::abs(ring));
}

TEST(FigureMesh, HandsAreSevenBoxes) {
    // Triangles 556..639 over vertices 350..397: seven blocks of 12, each over 8 corners;
    // 56 corners in all over 48 vertices, so two boxes take four corners of another.
    std::set<int> all;
    int shared = 0;
    std::vector<std::set<int>> boxes;
    for (int box = 0; box < 7; ++box) {
        std::set<int> corners;
        // Twelve triangles per box, two for each of six faces.
        for (int t = 556 + 12 * box; t < 568 + 12 * box; ++t)
            for (uint16_t c : FigureMesh.triangles[t]) corners.insert(c);
        EXPECT_EQ(corners.size(), 8u) << "box " << box;
        for (const auto& other : boxes) {
            int common = 0;
            for (int c : corners) common += static_cast<int>(other.count(c));
            // Two boxes are either apart or share exactly four corners, a whole face.
            EXPECT_TRUE(common == 0 || common == 4) << "box " << box;
            // Counts pairs of boxes that share a face: 56 corners over 48 vertices leaves 8
            // repeats, which is two pairs of four.
            shared += common == 4;
        }
        boxes.push_back(corners);
        all.insert(corners.begin(), corners.end());
    }
    EXPECT_EQ(shared, 2);
    EXPECT_EQ(all.size(), 48u);
    // A std::set is sorted, so 48 distinct values whose first is 350 and last is 397 fill exactly
    // 350 to 397.
    EXPECT_EQ(*all.begin(), 350);
    EXPECT_EQ(*all.rbegin(), 397);
}

TEST(FigureMesh, LimbsAreWhereAFigureHasThem) {
    // Head on top, feet at the bottom, arms out along x on either side at shoulder height.
    EXPECT_EQ(rangesOf(FigureMesh, 0, 50)[2], (Range{31, 91})) << "upper body";
    // The spans follow the blocks above: 66 head vertices are 6 rings of 11, feet 3 rings of 10,
    // arm parts 3 rings of 6 and thighs 3 rings of 8. Index [2] is the z range.
    EXPECT_EQ(rangesOf(FigureMesh, 252, 66)[2], (Range{93, 125})) << "head";
    for (size_t foot : {92u, 166u}) EXPECT_LE(rangesOf(FigureMesh, foot, 30)[2].high, -95) << foot;
    struct Pair { size_t one, other; const char* what; };
    for (Pair p : {Pair{198, 234, "forearms"}, Pair{216, 398, "upper arms"}}) {
        const auto one = rangesOf(FigureMesh, p.one, 18), other = rangesOf(FigureMesh, p.other, 18);
        // One of the pair lies wholly at positive x and the other wholly at negative x, whichever
        // is which.
        EXPECT_TRUE((one[0].low > 0 && other[0].high < 0) || (one[0].high < 0 && other[0].low > 0)) << p.what;
        // Both parts of the pair must stay strictly between z 60 and z 95.
        for (const auto& r : {one, other}) EXPECT_TRUE(r[2].low > 60 && r[2].high < 95) << p.what;
    }
    // Thighs stay below the upper body's lowest z, 31.
    for (size_t thigh : {50u, 124u}) EXPECT_LT(rangesOf(FigureMesh, thigh, 24)[2].high, 31) << thigh;
}

// ---- The extrusions ---------------------------------------------------------------------

template <typename M>
struct Extrusion {
    // Refers to one of the global meshes; vertex i of the front layer pairs with vertex P + i of
    // the back layer.
    const M& mesh;
    int points;        // P
    int frontFaces;    // triangles of the front face, then 2P sides, then the back face
};

// A closed polygon of count consecutive points starting at first.
struct Outline {
    int first, count;
    long long area2;  // twice the signed area in the x-z plane (z up)
};

// The outlines as the side triangles walk them: each pair (a, b, b + P), (a, b + P, a + P)
// is the edge a -> b, and an outline closes when b returns to its first point.
template <typename M>
std::vector<Outline> outlinesFromSides(const Extrusion<M>& e) {
    // Side k lies at triangles frontFaces + 2k and frontFaces + 2k + 1. For the logo, side 26 is
    // (26, 0, 72): b is 0, not 27, so points 0 to 26 close as the first outline.
    std::vector<Outline> out;
    const int P = e.points;
    int start = -1;
    for (int k = 0; k < P; ++k) {
        const auto& t1 = e.mesh.triangles[e.frontFaces + 2 * k];
        const auto& t2 = e.mesh.triangles[e.frontFaces + 2 * k + 1];
        const int a = t1[0], b = t1[1];
        EXPECT_EQ(t1[2], b + P) << "side " << k;
        EXPECT_EQ(t2, (Tri{uint16_t(a), uint16_t(b + P), uint16_t(a + P)})) << "side " << k;
        // Side k must start at point k, so the sides visit every point once, in index order.
        EXPECT_EQ(a, k) << "sides run in point order";
        // The first side after a close opens the next outline.
        if (start < 0) start = a;
        if (b != a + 1) {
            // A side that does not step on to a + 1 must return to its outline's first point.
            EXPECT_EQ(b, start) << "side " << k << " neither continues nor closes its outline";
            long long area2 = 0;
            // A shoelace sum in x and z over points start to a, with the last edge wrapping back
            // to start; it is taken in long long so long outlines cannot overflow int.
            for (int i = start; i <= a; ++i) {
                const auto& p = e.mesh.vertices[i];
                const auto& q = e.mesh.vertices[i == a ? start : i + 1];
                area2 += static_cast<long long>(p[0]) * q[2] - static_cast<long long>(q[0]) * p[2];
            }
            out.push_back({start, a - start + 1, area2});
            // Reset so the next side opens a new outline; sides left open at the end produce no
            // outline, and the count checks then fail.
            start = -1;
        }
    }
    return out;
}

// The triangle list must hold the front triangles, then 2P side triangles, then as many back
// triangles as front ones. Back vertices copy the front's x and z and differ in y.
template <typename M>
void expectExactExtrusion(const Extrusion<M>& e, const std::string& name) {
    const int P = e.points;
    // For the logo, 2 * 70 + 2 * 72 = 284; for the name, 2 * 106 + 2 * 122 = 456. The assertion is
    // fatal, so the indexing below never runs on a list of the wrong length.
    ASSERT_EQ(static_cast<int>(e.mesh.triangles.size()), 2 * e.frontFaces + 2 * P) << name;
    for (int i = 0; i < P; ++i) {
        EXPECT_EQ(e.mesh.vertices[P + i][0], e.mesh.vertices[i][0]) << name << " vertex " << P + i;
        EXPECT_EQ(e.mesh.vertices[P + i][2], e.mesh.vertices[i][2]) << name << " vertex " << P + i;
        // Only a difference in y is required, so back vertices may sit at more than one depth.
        EXPECT_NE(e.mesh.vertices[P + i][1], e.mesh.vertices[i][1]) << name << " vertex " << P + i;
    }
    // The front face over the front layer; the back face is the same triangles on the back
    // layer, each turned round.
    std::multiset<std::set<int>> front, back;
    for (int t = 0; t < e.frontFaces; ++t) {
        const auto& f = e.mesh.triangles[t];
        for (uint16_t v : f) EXPECT_LT(v, P) << name << " front triangle " << t;
        // Corners are moved to the back layer and stored as sets, which drop their order and so
        // ignore the reversed winding; the multiset keeps a repeated triangle counted.
        front.insert({f[0] + P, f[1] + P, f[2] + P});
    }
    // The back face is everything after the sides.
    for (int t = e.frontFaces + 2 * P; t < static_cast<int>(e.mesh.triangles.size()); ++t) {
        const auto& f = e.mesh.triangles[t];
        back.insert({f[0], f[1], f[2]});
    }
    EXPECT_TRUE(front == back) << name << ": back face is not the front face moved back";
}

// The front face covers the lettering once: all its triangles turn the same way and their
// areas add up to the outer outlines' less the holes'.
template <typename M>
void expectFrontCoversOutlines(const Extrusion<M>& e, const std::vector<Outline>& outlines,
                               const std::string& name) {
    long long want = 0;
    for (const Outline& o : outlines) want += o.area2;  // holes run the other way round
    long long sum = 0;
    int positive = 0;
    for (int t = 0; t < e.frontFaces; ++t) {
        const auto& f = e.mesh.triangles[t];
        const auto& a = e.mesh.vertices[f[0]];
        const auto& b = e.mesh.vertices[f[1]];
        const auto& c = e.mesh.vertices[f[2]];
        // Twice the signed area in the x-z plane, with the same convention as the outlines'
        // shoelace sums.
        const long long area2 = static_cast<long long>(b[0] - a[0]) * (c[2] - a[2]) -
                                static_cast<long long>(b[2] - a[2]) * (c[0] - a[0]);
        EXPECT_NE(area2, 0) << name << " front triangle " << t << " is flat";
        positive += area2 > 0;
        // Absolute values are summed; with every triangle turning one way, an overlap would push
        // the sum past the outlines' area and a gap would leave it short.
        sum += std::llabs(area2);
    }
    EXPECT_TRUE(positive == 0 || positive == e.frontFaces) << name << ": front triangles turn both ways";
    EXPECT_EQ(sum, std::llabs(want)) << name;
}

// 72 points per layer and 70 front triangles; vertex 72 is vertex 0 moved back.
const Extrusion<LogoMeshType> Logo{LogoMesh, 72, 70};
// 122 points per layer and 106 front triangles.
const Extrusion<NameMeshType> Name{NameMesh, 122, 106};

TEST(LogoMesh, TellingRowsAndLayers) {
    using V = std::array<int16_t, 3>;
    EXPECT_EQ(LogoMesh.vertices[0], (V{-108, -59, 56}));
    EXPECT_EQ(LogoMesh.vertices[72], (V{-108, 70, 56}));
    EXPECT_EQ(LogoMesh.vertices[47], (V{193, -59, 52}));
    // Index 0 is a front triangle, 70 the first side (0, 1, 73), 122 the side that closes the
    // first outline, and 214 = 70 + 144 the first back triangle.
    EXPECT_EQ(LogoMesh.triangles[0], (Tri{0, 26, 25}));
    EXPECT_EQ(LogoMesh.triangles[70], (Tri{0, 1, 73}));
    EXPECT_EQ(LogoMesh.triangles[122], (Tri{26, 0, 72}));
    EXPECT_EQ(LogoMesh.triangles[214], (Tri{97, 98, 72}));
    for (int v = 0; v < 144; ++v) {
        // A few back vertices sit at y = 69 rather than 70, which the extrusion check allows by
        // asking only that the layers differ in y.
        const bool short_ = v == 98 || (v >= 108 && v <= 123) || (v >= 134 && v <= 143);
        const int want = v < 72 ? -59 : short_ ? 69 : 70;
        EXPECT_EQ(LogoMesh.vertices[v][1], want) << "vertex " << v;
    }
}

TEST(LogoMesh, TwoLettersOneWithAHole) {
    expectExactExtrusion(Logo, "logo");
    const auto outlines = outlinesFromSides(Logo);
    // 27 + 32 + 13 = 72, so the three outlines take up every point of a layer.
    ASSERT_EQ(outlines.size(), 3u);
    EXPECT_EQ(outlines[0].first, 0);
    EXPECT_EQ(outlines[0].count, 27);
    EXPECT_EQ(outlines[1].count, 32);
    EXPECT_EQ(outlines[2].count, 13);
    // The hole runs the other way round from the letters.
    EXPECT_GT(outlines[0].area2 * outlines[1].area2, 0);
    EXPECT_LT(outlines[1].area2 * outlines[2].area2, 0);
    EXPECT_EQ(rangesOf(LogoMesh, 0, 27)[0], (Range{-193, -71}));
    EXPECT_EQ(rangesOf(LogoMesh, 27, 32)[0], (Range{-48, 193}));
    const auto hole = rangesOf(LogoMesh, 59, 13);
    // The hole's x range lies within the second letter's range of -48 to 193.
    EXPECT_EQ(hole[0], (Range{53, 119}));
    EXPECT_EQ(hole[2], (Range{7, 88}));
    expectFrontCoversOutlines(Logo, outlines, "logo");
}

TEST(NameMesh, TellingRowsAndLayers) {
    using V = std::array<int16_t, 3>;
    EXPECT_EQ(NameMesh.vertices[0], (V{-113, -25, 40}));
    EXPECT_EQ(NameMesh.vertices[122], (V{-113, 20, 40}));
    EXPECT_EQ(NameMesh.triangles[0], (Tri{8, 0, 7}));
    EXPECT_EQ(NameMesh.triangles[106], (Tri{0, 1, 123}));
    // 106 + 244 = 350, the first back triangle.
    EXPECT_EQ(NameMesh.triangles[350], (Tri{129, 122, 130}));
    // The front layer is at y = -25 and the back layer at y = 20, with no exceptions.
    for (int v = 0; v < 244; ++v) EXPECT_EQ(NameMesh.vertices[v][1], v < 122 ? -25 : 20) << v;
}

TEST(NameMesh, ElevenLetterOutlinesAndThreeHoles) {
    expectExactExtrusion(Name, "name");
    const auto outlines = outlinesFromSides(Name);
    ASSERT_EQ(outlines.size(), 14u);
    int outer = 0, holes = 0;
    // A positive area counts as an outer outline, a negative one as a hole.
    for (const Outline& o : outlines) (o.area2 > 0 ? outer : holes)++;
    EXPECT_EQ(outer, 11);
    EXPECT_EQ(holes, 3);
    // Letters follow each other along +x: each outer outline starts right of the one before.
    int lastLeft = -1000;
    for (const Outline& o : outlines) {
        if (o.area2 < 0) continue;
        const int left = rangesOf(NameMesh, o.first, o.count)[0].low;
        // Ties are allowed; outlines are compared by their leftmost point.
        EXPECT_GE(left, lastLeft) << "outline from point " << o.first;
        lastLeft = left;
    }
    expectFrontCoversOutlines(Name, outlines, "name");
}

// ---- The ring of the wave grid ----------------------------------------------------------

TEST(RingProfile, QuarterTurnMapsItOntoItself) {
    // Points 0 to 19 form the inner loop and 20 to 39 the outer; a shift of 5 indexes is a quarter
    // of 20. The inner loop maps (x, y) to (-y, x) and the outer maps it to (y, -x), opposite
    // turns, so the two loops run opposite ways round.
    for (int k = 0; k < 20; ++k) {
        const auto& p = RingProfile[k];
        const auto& q = RingProfile[(k + 5) % 20];
        EXPECT_EQ(q[0], -p[1]) << "inner " << k;
        EXPECT_EQ(q[1], p[0]) << "inner " << k;
        const auto& r = RingProfile[20 + k];
        const auto& s = RingProfile[20 + (k + 5) % 20];
        EXPECT_EQ(s[0], r[1]) << "outer " << 20 + k;
        EXPECT_EQ(s[1], -r[0]) << "outer " << 20 + k;
    }
    // The notches lie nearer the centre than their neighbours.
    auto radius2 = [](int i) { return RingProfile[i][0] * RingProfile[i][0] + RingProfile[i][1] * RingProfile[i][1]; };
    // Points 1, 6, 11 and 16 are a quarter turn apart, as are 24, 29, 34 and 39; each is checked
    // against one neighbour.
    for (int n : {1, 6, 11, 16}) EXPECT_LT(radius2(n), radius2(n + 1)) << n;
    for (int n : {24, 29, 34, 39}) EXPECT_LT(radius2(n), radius2(n - 1)) << n;
}

TEST(RingFaces, RowsAndTheRepeatedCornerPiece) {
    using F = std::array<uint8_t, 3>;
    // Corners are indexes into RingProfile, each below 40, the profile's point count.
    EXPECT_EQ(RingFaces[0], (F{39, 20, 0}));
    EXPECT_EQ(RingFaces[4], (F{0, 1, 2}));
    EXPECT_EQ(RingFaces[21], (F{30, 9, 10}));
    EXPECT_EQ(RingFaces[39], (F{0, 20, 19}));
    for (const auto& f : RingFaces)
        for (uint8_t p : f) EXPECT_LT(p, 40);
    // Triangles 0, 13, 22 and 31: each the one before turned by a quarter turn.
    const int pieces[] = {0, 13, 22, 31};
    for (int k = 0; k < 3; ++k) {
        std::set<std::pair<int, int>> turned, next;
        // Each corner's coordinates are turned as the inner loop turns, (x, y) to (-y, x), and
        // compared as sets of points, so neither index nor corner order matters.
        for (uint8_t p : RingFaces[pieces[k]]) turned.insert({-RingProfile[p][1], RingProfile[p][0]});
        for (uint8_t p : RingFaces[pieces[k + 1]]) next.insert({RingProfile[p][0], RingProfile[p][1]});
        EXPECT_EQ(turned, next) << "triangle " << pieces[k + 1];
    }
}

}  // namespace
