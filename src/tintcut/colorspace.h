// Colours as points of the quantiser's working space (FloatColor).
// All quantiser arithmetic happens in the working space: a gamma curve, per-channel weights and an
// alpha-dependent scale of the colour channels that pulls every transparent colour towards the
// origin, so that colours which look alike end up close together.
#pragma once

#include <cmath>

#include "tintcut/tintcut.h"

namespace tintcut {

struct FloatColor {
    double r = 0, g = 0, b = 0, a = 0;

    // Channel 0..3 = r, g, b, a.
    double channel(int k) const {
        switch (k) {
            case 0: return r;
            case 1: return g;
            case 2: return b;
            default: return a;
        }
    }

    FloatColor& operator+=(const FloatColor& o) {
        r += o.r;
        g += o.g;
        b += o.b;
        a += o.a;
        return *this;
    }
    friend FloatColor operator+(FloatColor x, const FloatColor& y) { return x += y; }
    friend FloatColor operator-(const FloatColor& x, const FloatColor& y) {
        return {x.r - y.r, x.g - y.g, x.b - y.b, x.a - y.a};
    }
    friend FloatColor operator-(const FloatColor& x) { return {-x.r, -x.g, -x.b, -x.a}; }
    friend FloatColor operator*(const FloatColor& x, double s) { return {x.r * s, x.g * s, x.b * s, x.a * s}; }
    friend bool operator==(const FloatColor&, const FloatColor&) = default;
};

inline double dot(const FloatColor& x, const FloatColor& y) { return x.r * y.r + x.g * y.g + x.b * y.b + x.a * y.a; }

inline double distance(const FloatColor& x, const FloatColor& y) {
    const FloatColor d = x - y;
    return std::sqrt(dot(d, d));
}

// The channel (0..3 = r, g, b, a) with the largest of four spreads; of equal largest spreads, the
// last. The k-d tree and the quantiser's splits both cut across it, so they share its tie rule.
inline int widest_channel(const double (&spread)[4]) {
    if (spread[0] > spread[1] && spread[0] > spread[2] && spread[0] > spread[3]) return 0;
    if (spread[1] > spread[2] && spread[1] > spread[3]) return 1;
    if (spread[2] > spread[3]) return 2;
    return 3;
}

// The working space. The library uses one instance with these defaults everywhere.
struct WorkingSpace {
    FloatColor scale{1.0, 1.2, 0.8, 0.75};
    double gamma = 1.145;
    double transparency_scale = 0.01;

    FloatColor to_working(Color c) const;
    // The inverse of to_working, rounded to the nearest byte: every colour comes back as itself.
    Color from_working(const FloatColor& c) const;
};

}  // namespace tintcut
