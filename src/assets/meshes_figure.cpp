// The human figure: standing along z with the head up (+z), facing -y, arms stretched out
// sideways along x at shoulder height and legs spread. Every limb is a short tube of
// elliptical rings, the feet and the head are closed tubes, the hands are boxes.
//
// The title spins the figure about an axis 100 units behind it; for its picture to stay in
// columns 74..246 and its depth keys in -62..91, the far reaches (feet, fingertips, the top
// of the head) sit a little back along +y: the legs slant back under the body, the arms
// are held slightly back and the head's face end is low and narrow.
#include "assets/meshes.h"
#include "assets/meshes_build.h"

namespace {

using namespace meshbuild;
using FigureBuilder = Builder<int8_t, 466, 752>;

// A ring of n vertices about an axis. Vertex j sits at angle phase + j * 360 / n in the
// ring's plane: for a ring about z, (x, y) = centre + (rx cos, ry sin); about x,
// (y, z) = centre + (r1 cos, r2 sin); about y, (x, z) = centre + (r1 cos, r2 sin).
// `lean` tips a z ring: z rises by lean at the front (y = cy - ry).
enum class Axis { X, Y, Z };

struct Ring {
    Axis axis;
    double cx, cy, cz;
    double r1, r2;
    double phase = -90;
    double lean = 0;
};

constexpr void addRing(FigureBuilder& b, int n, const Ring& r) {
    for (int j = 0; j < n; ++j) {
        const double a = r.phase + 360.0 * j / n;
        const double c = cosDegrees(a), s = sinDegrees(a);
        switch (r.axis) {
            case Axis::Z:
                b.vertex(nearest(r.cx + r.r1 * c), nearest(r.cy + r.r2 * s),
                         nearest(r.cz - r.lean * s));
                break;
            case Axis::X:
                b.vertex(nearest(r.cx), nearest(r.cy + r.r1 * c), nearest(r.cz + r.r2 * s));
                break;
            case Axis::Y:
                b.vertex(nearest(r.cx + r.r1 * c), nearest(r.cy), nearest(r.cz + r.r2 * s));
                break;
        }
    }
}

// Left and right limbs mirror about the plane x = -2, the middle of the body.
constexpr double mirrorX(double x) { return -4 - x; }

struct Limb {
    double x, y, z, r1, r2;
};

// Three rings of a limb; the second side is the mirror image.
constexpr void addLimb(FigureBuilder& b, int n, Axis axis, const Limb (&rings)[3], bool mirrored) {
    for (const Limb& l : rings) {
        addRing(b, n, {axis, mirrored ? mirrorX(l.x) : l.x, l.y, l.z, l.r1, l.r2});
    }
}

// The leg on the +x side; the other is its mirror image.
constexpr Limb Thigh[3] = {{16, -12, 12, 15, 15}, {25, -4, -16, 12, 12}, {34, 3, -46, 9, 10}};
constexpr Limb Shin[3] = {{33, 3, -40, 9, 10}, {43, 7, -70, 8, 9}, {51, 10, -100, 6, 6}};
// The foot runs along y from toe to heel; rings about y.
constexpr Limb Foot[3] = {{53, -1, -109, 8, 6}, {53, 10, -107, 10, 8}, {53, 19, -108, 7, 7}};
constexpr double ToeY = -5, HeelY = 24;

// Arm on the +x side from shoulder to wrist; rings about x.
constexpr Limb UpperArm[3] = {{24, -2, 81, 11, 12}, {45, 3, 81, 9, 10}, {66, 7, 80, 8, 8}};
constexpr Limb Forearm[3] = {{62, 6, 80, 8, 8}, {82, 8, 80, 7, 7}, {101, 9, 80, 6, 6}};

// A box: ring of four corners at x0, then at x1; sides by the tube rule, then both ends.
struct Box {
    int x0, x1, y0, y1, z0, z1;
};

constexpr int addBoxCorners(FigureBuilder& b, int x, const Box& box) {
    const int first = b.vertex(x, box.y0, box.z0);
    b.vertex(x, box.y1, box.z0);
    b.vertex(x, box.y1, box.z1);
    b.vertex(x, box.y0, box.z1);
    return first;
}

constexpr void addBoxFaces(FigureBuilder& b, int end0, int end1) {
    const int r0[4] = {end0, end0 + 1, end0 + 2, end0 + 3};
    const int r1[4] = {end1, end1 + 1, end1 + 2, end1 + 3};
    b.joinRings(r0, r1, 4);
    b.triangle(end0, end0 + 2, end0 + 1);
    b.triangle(end0, end0 + 3, end0 + 2);
    b.triangle(end1, end1 + 1, end1 + 2);
    b.triangle(end1, end1 + 2, end1 + 3);
}

// Each hand: a palm, the fingers as a second box on the palm's outer end (sharing its four
// corners), and a thumb pointing up. The left wrist wears a watch.
// The fingers' first end is the palm's outer end; they narrow to their tips at x1.
constexpr Box RightPalm{97, 107, 6, 12, 72, 88};
constexpr Box RightFingers{107, 118, 8, 12, 74, 86};
constexpr Box RightThumb{99, 105, 6, 11, 88, 96};
constexpr Box LeftPalm{-101, -112, 6, 12, 72, 88};
constexpr Box LeftFingers{-112, -125, 8, 12, 74, 86};
constexpr Box LeftThumb{-103, -109, 6, 11, 88, 96};
constexpr Box Watch{-88, -95, 1, 17, 72, 88};

constexpr FigureMeshType buildFigure() {
    FigureBuilder b;

    // Vertices 0-49: the upper body from the waist to the shoulders. The waist ring is
    // tipped: higher at the front than at the back.
    addRing(b, 10, {Axis::Z, -2, -13, 33.5, 27, 21, -90, 2.5});
    addRing(b, 10, {Axis::Z, -2, -12, 50, 27, 27});
    addRing(b, 10, {Axis::Z, -2, -8, 65, 30, 27});
    addRing(b, 10, {Axis::Z, -2, -5, 80, 32, 22});
    addRing(b, 10, {Axis::Z, -2, -3, 91, 22, 14});

    // 50-123: one leg, thigh (rings of 8), shin (6) and foot (10), then the foot's end
    // centres, heel first.
    addLimb(b, 8, Axis::Z, Thigh, false);
    addLimb(b, 6, Axis::Z, Shin, false);
    addLimb(b, 10, Axis::Y, Foot, false);
    b.vertex(nearest(Foot[0].x), static_cast<int>(HeelY), nearest(Foot[2].z));
    b.vertex(nearest(Foot[0].x), static_cast<int>(ToeY), nearest(Foot[0].z));
    // 124-197: the other leg.
    addLimb(b, 8, Axis::Z, Thigh, true);
    addLimb(b, 6, Axis::Z, Shin, true);
    addLimb(b, 10, Axis::Y, Foot, true);
    b.vertex(nearest(mirrorX(Foot[0].x)), static_cast<int>(HeelY), nearest(Foot[2].z));
    b.vertex(nearest(mirrorX(Foot[0].x)), static_cast<int>(ToeY), nearest(Foot[0].z));

    // 198-251: one forearm and its upper arm, then the other forearm.
    addLimb(b, 6, Axis::X, Forearm, false);
    addLimb(b, 6, Axis::X, UpperArm, false);
    addLimb(b, 6, Axis::X, Forearm, true);

    // 252-319: the head, a closed tube of six rings of 11 running from the face (-y) to the
    // back of the head, then the centres closing its back and its face. It is longer from
    // front to back than it is wide.
    constexpr double HeadX = -4;
    constexpr struct {
        double y, z, rx, rz;
    } HeadRings[6] = {{-13, 109.6, 6, 4.6}, {-7, 108, 12, 9},    {3, 109, 15, 16.3},
                      {11, 109, 15, 16.3}, {18, 109, 11, 12},   {21, 109, 5, 5}};
    for (const auto& h : HeadRings) addRing(b, 11, {Axis::Y, HeadX, h.y, h.z, h.rx, h.rz});
    b.vertex(static_cast<int>(HeadX), 23, nearest(HeadRings[5].z));
    b.vertex(static_cast<int>(HeadX), -15, nearest(HeadRings[0].z));

    // 320-349: the neck.
    addRing(b, 10, {Axis::Z, -3, -2, 86, 9, 8});
    addRing(b, 10, {Axis::Z, -3, 1, 92, 8, 7});
    addRing(b, 10, {Axis::Z, -3, 3, 98, 8, 7});

    // 350-397: the hands, seven boxes.
    const int rightPalm0 = addBoxCorners(b, RightPalm.x0, RightPalm);
    const int rightPalm1 = addBoxCorners(b, RightPalm.x1, RightPalm);
    const int rightFingers = addBoxCorners(b, RightFingers.x1, RightFingers);
    const int rightThumb0 = addBoxCorners(b, RightThumb.x0, RightThumb);
    const int rightThumb1 = addBoxCorners(b, RightThumb.x1, RightThumb);
    const int leftPalm0 = addBoxCorners(b, LeftPalm.x0, LeftPalm);
    const int leftPalm1 = addBoxCorners(b, LeftPalm.x1, LeftPalm);
    const int leftFingers = addBoxCorners(b, LeftFingers.x1, LeftFingers);
    const int leftThumb0 = addBoxCorners(b, LeftThumb.x0, LeftThumb);
    const int leftThumb1 = addBoxCorners(b, LeftThumb.x1, LeftThumb);
    const int watch0 = addBoxCorners(b, Watch.x0, Watch);
    const int watch1 = addBoxCorners(b, Watch.x1, Watch);

    // 398-415: the other upper arm.
    addLimb(b, 6, Axis::X, UpperArm, true);

    // 416-465: the lower body from the crotch up into the waist, five rings of ten. The
    // fourth ring is stored with its first two vertices swapped.
    addRing(b, 10, {Axis::Z, -2, -9, 5, 22, 15});
    addRing(b, 10, {Axis::Z, -2, -11, 15, 26, 21});
    addRing(b, 10, {Axis::Z, -2, -12, 25, 27, 22});
    {
        FigureBuilder ring;
        addRing(ring, 10, {Axis::Z, -2, -11, 31, 27, 21});
        const auto& v = ring.mesh.vertices;
        b.vertex(v[1][0], v[1][1], v[1][2]);
        b.vertex(v[0][0], v[0][1], v[0][2]);
        for (size_t j = 2; j < 10; ++j) b.vertex(v[j][0], v[j][1], v[j][2]);
    }
    addRing(b, 10, {Axis::Z, -2, -6, 38, 27, 16});

    // Triangles, in the order the depth sort starts from.
    b.tube(0, 10, 5);         // upper body
    b.tube(50, 8, 3);         // thigh
    b.tube(74, 6, 3);         // shin
    b.tube(92, 10, 3);        // foot
    b.fan(92, 10, 123, true); // toe
    b.fan(112, 10, 122, false);
    b.tube(124, 8, 3);
    b.tube(148, 6, 3);
    b.tube(166, 10, 3);
    b.fan(166, 10, 197, true);
    b.fan(186, 10, 196, false);
    b.tube(198, 6, 3);        // forearm
    b.tube(216, 6, 3);        // upper arm
    b.tube(234, 6, 3);        // other forearm
    b.tube(252, 11, 6);       // head
    b.fan(252, 11, 319, true);
    b.fan(307, 11, 318, false);
    b.tube(320, 10, 3);       // neck
    addBoxFaces(b, rightPalm0, rightPalm1);
    addBoxFaces(b, rightPalm1, rightFingers);
    addBoxFaces(b, rightThumb0, rightThumb1);
    addBoxFaces(b, leftPalm0, leftPalm1);
    addBoxFaces(b, leftPalm1, leftFingers);
    addBoxFaces(b, leftThumb0, leftThumb1);
    addBoxFaces(b, watch0, watch1);
    b.tube(398, 6, 3);        // other upper arm
    b.tube(416, 10, 3);       // lower body
    {
        int r0[10]{}, r1[10]{}, r2[10]{};
        for (int j = 0; j < 10; ++j) r0[j] = 436 + j, r1[j] = 446 + j, r2[j] = 456 + j;
        r1[0] = 447, r1[1] = 446;  // the ring as it runs round the body
        b.joinRings(r0, r1, 10);
        b.joinRings(r1, r2, 10);
    }
    // The crotch: a fan from the ring's first vertex over the other eight pairs.
    b.triangle(416, 425, 424);
    for (int k = 417; k <= 423; ++k) b.triangle(416, k + 1, k);

    require(b.vertexCount == 466 && b.triangleCount == 752, "figure counts");
    return b.mesh;
}

}  // namespace

constexpr FigureMeshType FigureMesh = buildFigure();

// Rows other code and tests rely on.
static_assert(FigureMesh.vertices[0] == std::array<int8_t, 3>{-2, -34, 36});
static_assert(FigureMesh.vertices[252] == std::array<int8_t, 3>{-4, -13, 105});
static_assert(FigureMesh.vertices[465] == std::array<int8_t, 3>{-18, -19, 38});
static_assert(FigureMesh.triangles[0] == std::array<uint16_t, 3>{0, 1, 11});
static_assert(FigureMesh.triangles[1] == std::array<uint16_t, 3>{0, 11, 10});
static_assert(FigureMesh.triangles[18] == std::array<uint16_t, 3>{9, 0, 10});
static_assert(FigureMesh.triangles[19] == std::array<uint16_t, 3>{9, 10, 19});
static_assert(FigureMesh.triangles[176] == std::array<uint16_t, 3>{93, 92, 123});
static_assert(FigureMesh.triangles[186] == std::array<uint16_t, 3>{112, 113, 122});
static_assert(FigureMesh.triangles[751] == std::array<uint16_t, 3>{416, 424, 423});
