// The logo: the letters "S" and "g", heavy and rounded, drawn in the x-z plane (z up) and
// extruded along y. Outlines are sampled from ellipse arcs.
#include "assets/meshes.h"
#include "assets/meshes_build.h"

namespace {

using namespace meshbuild;
using LogoBuilder = Builder<int16_t, 144, 284>;

constexpr int LogoPoints = 72;
constexpr int FrontY = -59;
constexpr int BackY = 70;

struct Ellipse {
    double cx, cz, ax, az;
};

constexpr Point onEllipse(const Ellipse& e, double degrees) {
    return {nearest(e.cx + e.ax * cosDegrees(degrees)), nearest(e.cz + e.az * sinDegrees(degrees))};
}

struct PointList {
    std::array<Point, LogoPoints> p{};
    int n = 0;
    constexpr void add(Point q) { p[static_cast<size_t>(n++)] = q; }
    constexpr void arc(const Ellipse& e, std::initializer_list<double> degrees) {
        for (double d : degrees) add(onEllipse(e, d));
    }
};

// "S": two stacked bowls; the upper one's outer edge runs into the lower one's inner edge
// along the spine, and the other way round. Strokes are thicker at the sides than at the
// top, middle and bottom.
constexpr double SCentreX = -132, SHalfWidth = 61, SSide = 44;
constexpr double SHalfHeight = 50, SBar = 30;
constexpr Ellipse SUpperOuter{SCentreX, 80, SHalfWidth, SHalfHeight};
constexpr Ellipse SUpperInner{SCentreX, 80, SHalfWidth - SSide, SHalfHeight - SBar};
constexpr Ellipse SLowerOuter{SCentreX, 10, SHalfWidth, SHalfHeight};
constexpr Ellipse SLowerInner{SCentreX, 10, SHalfWidth - SSide, SHalfHeight - SBar};
// The sample on the spine's upper edge where the outline starts.
constexpr double SStartDegrees = 66.8349;

constexpr void addS(PointList& l) {
    // The terminals are cut on a slant: the inner edge runs on past the outer one.
    l.arc(SLowerOuter, {SStartDegrees, 90});  // 90: where the spine meets the upper bowl
    l.arc(SUpperInner, {225, 170, 115, 60, 0});
    l.arc(SUpperOuter, {35, 70, 105, 140, 180, 215, 245, 270});
    l.arc(SLowerInner, {45, 0, -45, -100, -180});
    l.arc(SLowerOuter, {-145, -115, -85, -55, -25, 5, 35});
}

// "g": a round bowl closed on the right by a straight stem that drops into a tail curling
// back to the left. The bowl's hole is an ellipse of its own.
constexpr Ellipse GBowl{96, 47.5, 97, 87.5};
constexpr Ellipse GTailInner{72.5, -85, 46.5, 15};
constexpr Ellipse GTailOuter{72.5, -85, 120.5, 50};
constexpr Ellipse GHole{86, 47.5, 33, 40.5};
constexpr int GStemLeft = 119;  // the bowl meets the stem here

constexpr void addG(PointList& l) {
    // From part way round the bowl, anticlockwise: the bowl down to the stem, the stem's
    // inner edge, the tail in and out, the stem's outer edge up, the flat top.
    l.arc(GBowl, {217, 230, 243, 256, 270});
    const double meet = -76.3;  // where the bowl's edge reaches x = GStemLeft
    l.add({GStemLeft, nearest(GBowl.cz + GBowl.az * sinDegrees(meet))});
    l.arc(GTailInner, {0, -30, -60, -90, -120, -150, -180});
    l.arc(GTailOuter, {180, 210, 240, 270, 300, 330, 360});
    l.add({193, 52});  // the stem bulges a little at the bowl's middle
    l.add({191, 135});
    l.arc(GBowl, {90, 103, 116, 129, 142, 155, 168, 180, 192, 204});
}

constexpr void addGHole(PointList& l) {
    l.arc(GHole, {270, 240, 210, 180, 150, 120, 90, 60, 30, 0, 337.5, 315, 292.5});
}

constexpr std::array<Outline, 3> LogoOutlines = {{{0, 27, -1}, {27, 32, -1}, {59, 13, 1}}};

// Back vertices that sit one unit short of the back face.
constexpr bool backIsShort(int i) {
    return i == 26 || (i >= 36 && i <= 51) || (i >= 62 && i <= 71);
}

constexpr LogoMeshType buildLogo() {
    PointList l;
    addS(l);
    require(l.n == 27, "S outline");
    addG(l);
    require(l.n == 59, "g outline");
    addGHole(l);
    require(l.n == LogoPoints, "logo points");

    LogoBuilder b;
    for (const Point& q : l.p) b.vertex(q.x, FrontY, q.z);
    for (int i = 0; i < LogoPoints; ++i) {
        const Point q = l.p[static_cast<size_t>(i)];
        b.vertex(q.x, backIsShort(i) ? BackY - 1 : BackY, q.z);
    }

    // Front face, sides, then the back face: the front's triangles turned round.
    triangulate(b, l.p, LogoOutlines, 0, EarOrder::NextTipPrevious, 0);
    triangulate(b, l.p, LogoOutlines, 1, EarOrder::NextTipPrevious, 0);
    const size_t frontCount = b.triangleCount;
    require(frontCount == 70, "logo front face");
    extrudeSides(b, LogoOutlines, LogoPoints);
    addBackFace(b, frontCount, LogoPoints);

    require(b.vertexCount == 144 && b.triangleCount == 284, "logo counts");
    return b.mesh;
}

}  // namespace

constexpr LogoMeshType LogoMesh = buildLogo();

static_assert(LogoMesh.vertices[0] == std::array<int16_t, 3>{-108, -59, 56});
static_assert(LogoMesh.vertices[72] == std::array<int16_t, 3>{-108, 70, 56});
static_assert(LogoMesh.vertices[47] == std::array<int16_t, 3>{193, -59, 52});
static_assert(LogoMesh.triangles[0] == std::array<uint16_t, 3>{0, 26, 25});
static_assert(LogoMesh.triangles[70] == std::array<uint16_t, 3>{0, 1, 73});
static_assert(LogoMesh.triangles[122] == std::array<uint16_t, 3>{26, 0, 72});
static_assert(LogoMesh.triangles[214] == std::array<uint16_t, 3>{97, 98, 72});
