// The still picture: a pewter chess king on a round chequered plinth, ray marched in
// 31 grey levels. Where nothing is hit the picture stays 0 and the plasma shows through;
// a dark contour keeps the silhouette clear against it.
#include <array>
#include <cmath>

#include "images/pictures.h"
#include "images/vec3.h"

namespace pictures {
namespace {

constexpr double Pi = 3.14159265358979323846;
// Mode 13h pixels are 1.2 times taller than wide on a 4:3 display.
constexpr double PixelAspect = 1.2;

// --- Shapes (signed distances; y is up, the plinth top at y = 0) ---

double cylinder(Vec3 p, double radius, double halfHeight) {
    const double dx = std::hypot(p.x, p.z) - radius;
    const double dy = std::abs(p.y) - halfHeight;
    return std::min(std::max(dx, dy), 0.0) + std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
}

double torus(Vec3 p, double major, double minor) {
    return std::hypot(std::hypot(p.x, p.z) - major, p.y) - minor;
}

double sphere(Vec3 p, double radius) { return length(p) - radius; }

double box(Vec3 p, Vec3 half) {
    const Vec3 q{std::abs(p.x) - half.x, std::abs(p.y) - half.y, std::abs(p.z) - half.z};
    const Vec3 outside{std::max(q.x, 0.0), std::max(q.y, 0.0), std::max(q.z, 0.0)};
    return length(outside) + std::min(std::max(q.x, std::max(q.y, q.z)), 0.0);
}

// A cone cut at both ends, centred on y = 0: radius r1 at -h, r2 at +h.
double cappedCone(Vec3 p, double h, double r1, double r2) {
    const double qx = std::hypot(p.x, p.z);
    const double qy = p.y;
    const double k1x = r2, k1y = h;
    const double k2x = r2 - r1, k2y = 2.0 * h;
    const double cax = qx - std::min(qx, qy < 0.0 ? r1 : r2);
    const double cay = std::abs(qy) - h;
    const double t = clamp01(((k1x - qx) * k2x + (k1y - qy) * k2y) / (k2x * k2x + k2y * k2y));
    const double cbx = qx - k1x + k2x * t;
    const double cby = qy - k1y + k2y * t;
    const double s = (cbx < 0.0 && cay < 0.0) ? -1.0 : 1.0;
    return s * std::sqrt(std::min(cax * cax + cay * cay, cbx * cbx + cby * cby));
}

Vec3 up(Vec3 p, double dy) { return {p.x, p.y - dy, p.z}; }

double king(Vec3 p) {
    constexpr double k = 0.035;
    double d = cylinder(up(p, 0.07), 0.56, 0.07) - 0.025;
    d = smoothMin(d, torus(up(p, 0.17), 0.47, 0.06), k);
    d = smoothMin(d, cylinder(up(p, 0.245), 0.42, 0.035) - 0.01, k);
    d = smoothMin(d, torus(up(p, 0.31), 0.35, 0.045), k);
    d = smoothMin(d, cappedCone(up(p, 0.79), 0.48, 0.33, 0.155), 0.06);
    d = smoothMin(d, torus(up(p, 1.28), 0.19, 0.045), k);
    d = smoothMin(d, cylinder(up(p, 1.355), 0.29, 0.022) - 0.018, k);
    d = smoothMin(d, torus(up(p, 1.42), 0.17, 0.035), k);
    d = smoothMin(d, cappedCone(up(p, 1.62), 0.18, 0.16, 0.30), 0.05);
    d = smoothMin(d, torus(up(p, 1.80), 0.285, 0.04), k);
    d = smoothMin(d, sphere(up(p, 1.70), 0.255), 0.04);
    // Eight pearls round the crown's rim.
    {
        const double sector = 2.0 * Pi / 8.0;
        double a = std::atan2(p.z, p.x);
        a = std::fmod(a + sector * 0.5 + 4.0 * Pi, sector) - sector * 0.5;
        const double rho = std::hypot(p.x, p.z);
        const Vec3 q{rho * std::cos(a) - 0.285, p.y - 1.86, rho * std::sin(a)};
        d = smoothMin(d, sphere(q, 0.05), 0.02);
    }
    d = smoothMin(d, sphere(up(p, 1.995), 0.065), 0.04);
    const double cross = std::min(box(up(p, 2.19), {0.035, 0.15, 0.035}),
                                  box(up(p, 2.23), {0.125, 0.035, 0.035})) - 0.012;
    return smoothMin(d, cross, 0.03);
}

constexpr double PlinthRadius = 1.0;
constexpr double PlinthHalf = 0.07;

enum Material { None, Pewter, Chequer, Trim };

struct Hit {
    double distance;
    Material material;
};

Hit scene(Vec3 p, bool withPlinth = true) {
    Hit h{king(p), Pewter};
    if (!withPlinth) return h;
    const double slab = cylinder(up(p, -PlinthHalf), PlinthRadius, PlinthHalf) - 0.012;
    if (slab < h.distance) h = {slab, Chequer};
    const double trim = torus(up(p, -0.015), PlinthRadius, 0.028);
    if (trim < h.distance) h = {trim, Trim};
    return h;
}

Vec3 normalAt(Vec3 p) {
    constexpr double e = 0.0008;
    auto d = [](Vec3 q) { return scene(q).distance; };
    return normalize({d({p.x + e, p.y, p.z}) - d({p.x - e, p.y, p.z}),
                      d({p.x, p.y + e, p.z}) - d({p.x, p.y - e, p.z}),
                      d({p.x, p.y, p.z + e}) - d({p.x, p.y, p.z - e})});
}

// The whole scene sits inside this upright cylinder; rays that miss it are background.
bool boundsRange(Vec3 o, Vec3 d, double& t0, double& t1) {
    constexpr double radius = 1.06, bottom = -0.16, top = 2.45;
    const double a = d.x * d.x + d.z * d.z;
    const double b = 2.0 * (o.x * d.x + o.z * d.z);
    const double c = o.x * o.x + o.z * o.z - radius * radius;
    const double disc = b * b - 4.0 * a * c;
    if (a < 1e-12 || disc < 0.0) return false;
    const double root = std::sqrt(disc);
    t0 = (-b - root) / (2.0 * a);
    t1 = (-b + root) / (2.0 * a);
    double y0 = (bottom - o.y) / d.y, y1 = (top - o.y) / d.y;
    if (y0 > y1) std::swap(y0, y1);
    t0 = std::max({t0, y0, 0.0});
    t1 = std::min(t1, y1);
    return t0 < t1;
}

bool march(Vec3 o, Vec3 d, double& t, Hit& hit, bool withPlinth = true) {
    double t0, t1;
    if (!boundsRange(o, d, t0, t1)) return false;
    t = t0;
    for (int i = 0; i < 160 && t < t1; ++i) {
        hit = scene(o + d * t, withPlinth);
        if (hit.distance < 0.0005 * t) return true;
        t += hit.distance * 0.9;
    }
    return false;
}

double softShadow(Vec3 o, Vec3 d) {
    double light = 1.0;
    double t = 0.02;
    for (int i = 0; i < 48 && t < 4.0; ++i) {
        const double h = scene(o + d * t).distance;
        if (h < 0.0005) return 0.0;
        light = std::min(light, 10.0 * h / t);
        t += std::clamp(h, 0.01, 0.2);
    }
    return clamp01(light);
}

double occlusion(Vec3 p, Vec3 n) {
    double shade = 0.0;
    double weight = 1.0;
    for (int i = 1; i <= 5; ++i) {
        const double step = 0.03 * i;
        shade += weight * (step - scene(p + n * step).distance);
        weight *= 0.6;
    }
    return clamp01(1.0 - 3.0 * shade);
}

const Vec3 KeyLight = normalize({-0.55, 0.75, -0.45});
const Vec3 FillLight = normalize({0.8, 0.25, -0.2});

double chequer(double x, double z) {
    constexpr double tile = 0.25;
    const bool light = (static_cast<int>(std::floor(x / tile)) +
                        static_cast<int>(std::floor(z / tile))) % 2 == 0;
    const double vein = 0.05 * std::sin(x * 13.0 + 4.0 * std::sin(z * 7.0 + x * 3.0));
    return (light ? 0.8 : 0.07) + vein;
}

// The world the metal mirrors: a sky brightening down to a sharp horizon, the sun, and
// dark ground below.
double environment(Vec3 r) {
    const double sun = 1.4 * std::pow(std::max(dot(r, KeyLight), 0.0), 250.0);
    // The horizon lies a little below eye level, as seen from high on a plain.
    constexpr double horizon = -0.22;
    if (r.y >= horizon) return 0.95 - 0.6 * std::sqrt((r.y - horizon) / (1.0 - horizon)) + sun;
    return 0.05 + 0.2 * std::pow((1.0 + r.y) / (1.0 + horizon), 10.0);
}

// Polished pewter: lit like a matt surface, with a sharp highlight and a faint mirror
// image of the sky and the plinth.
double metalAt(Vec3 p, Vec3 n, Vec3 view) {
    const Vec3 r = reflect(view, n);
    double mirrored = environment(r);
    if (r.y < 0.0) {
        const double t = -p.y / r.y;
        const Vec3 q = p + r * t;
        if (std::hypot(q.x, q.z) < PlinthRadius) mirrored = 0.8 * chequer(q.x, q.z);
    }
    const double cosView = std::max(dot(n, view * -1.0), 0.0);
    const double fresnel = 0.2 + 0.5 * std::pow(1.0 - cosView, 4.0);
    const double key = std::max(dot(n, KeyLight), 0.0) * softShadow(p + n * 0.003, KeyLight);
    const double fill = std::max(dot(n, FillLight), 0.0) * 0.12;
    const Vec3 halfway = normalize(KeyLight - view);
    const double highlight = key > 0.0 ? std::pow(std::max(dot(n, halfway), 0.0), 50.0) : 0.0;
    const double ao = occlusion(p, n);
    return (0.02 + 0.7 * key + fill + fresnel * mirrored) * (0.3 + 0.7 * ao) + 0.9 * highlight;
}

// One primary ray: brightness 0 .. 1, or a negative value for background.
double trace(Vec3 origin, Vec3 dir) {
    double t;
    Hit hit;
    if (!march(origin, dir, t, hit)) return -1.0;
    const Vec3 p = origin + dir * t;
    const Vec3 n = normalAt(p);
    if (hit.material == Pewter) return metalAt(p, n, dir);
    if (hit.material == Trim) {
        const Vec3 halfway = normalize(KeyLight - dir);
        const double highlight = std::pow(std::max(dot(n, halfway), 0.0), 30.0);
        return 0.12 + 0.35 * std::max(dot(n, KeyLight), 0.0) + 0.7 * highlight;
    }
    // The plinth: chequered marble on top, a dark polished band round the side.
    if (n.y < 0.7) {
        const double side = 0.1 + 0.25 * std::max(dot(n, KeyLight), 0.0);
        const double band = std::pow(std::max(dot(reflect(dir, n), KeyLight), 0.0), 20.0);
        return side + 0.4 * band;
    }
    double base = chequer(p.x, p.z);
    base *= 0.35 + 0.65 * softShadow(p + n * 0.003, KeyLight);
    base *= 0.6 + 0.4 * occlusion(p, n);
    // The king mirrored in the polish.
    const Vec3 r = reflect(dir, n);
    double tr;
    Hit reflected;
    double mirrored = 0.0;
    if (march(p + n * 0.004, r, tr, reflected, false)) {
        const Vec3 q = p + n * 0.004 + r * tr;
        mirrored = metalAt(q, normalAt(q), r);
    }
    const double fade = smoothstep(PlinthRadius, 0.5, std::hypot(p.x, p.z));
    return base * (1.0 - 0.3 * fade) + 0.3 * fade * mirrored;
}

}  // namespace

std::vector<uint8_t> drawIndval() {
    constexpr int w = IndvalWidth, h = IndvalHeight;
    const Vec3 eye{0.0, 1.85, -5.4};
    const Vec3 target{0.0, 0.97, 0.0};
    const Vec3 forward = normalize(target - eye);
    const Vec3 right = normalize(cross({0.0, 1.0, 0.0}, forward));
    const Vec3 upward = cross(forward, right);
    const double halfWidth = 0.218;  // tangent of half the horizontal field of view

    // Two by two samples a pixel: the shading is averaged over the samples that hit,
    // and the pixel belongs to the picture when at least two of them do.
    std::vector<double> level(static_cast<size_t>(w * h), -1.0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double sum = 0.0;
            int hits = 0;
            for (int s = 0; s < 4; ++s) {
                const double sx = ((x + 0.25 + 0.5 * (s & 1)) / w * 2.0 - 1.0) * halfWidth;
                const double sy = -((y + 0.25 + 0.5 * (s >> 1)) - h * 0.5) / w * 2.0 *
                                  halfWidth * PixelAspect;
                const Vec3 dir = normalize(forward + right * sx + upward * sy);
                const double v = trace(eye, dir);
                if (v >= 0.0) {
                    sum += v;
                    ++hits;
                }
            }
            if (hits >= 2) level[static_cast<size_t>(y * w + x)] = sum / hits;
        }
    }

    std::vector<uint8_t> pixels(static_cast<size_t>(w * h), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double v = level[static_cast<size_t>(y * w + x)];
            uint8_t& out = pixels[static_cast<size_t>(y * w + x)];
            if (v >= 0.0) {
                // The display's gamma darkens the middle greys; lift them a little.
                out = static_cast<uint8_t>(2 + std::lrint(29.0 * std::pow(clamp01(v), 1.0 / 1.3)));
                continue;
            }
            // A one-pixel contour in the darkest grey round the silhouette.
            bool edge = false;
            for (int dy = -1; dy <= 1 && !edge; ++dy) {
                for (int dx = -1; dx <= 1 && !edge; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    edge = level[static_cast<size_t>(ny * w + nx)] >= 0.0;
                }
            }
            if (edge) out = 1;
        }
    }
    return pixels;
}

}  // namespace pictures
