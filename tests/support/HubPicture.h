#pragma once
// The simulated hub's picture (screen in and video in, tests/hubsim/hubsim/sender.py): four known
// colours, one to a quarter. Coding, colour conversion and scaling move a colour by a few steps;
// within 30 of each component it is still that colour and none of the others.

#include <array>
#include <cstddef>
#include <cstdlib>

namespace tessura::test {

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

// Top left, top right, bottom left, bottom right.
inline constexpr std::array<Rgb, 4> kHubPictureColours{{{200, 40, 40}, {40, 180, 60}, {40, 60, 200}, {220, 220, 220}}};

// Whether a pixel shows the colour of that quarter of the hub's picture.
inline bool isHubColour(std::size_t quarter, int r, int g, int b)
{
    const Rgb& want = kHubPictureColours.at(quarter);
    return std::abs(r - want.r) <= 30 && std::abs(g - want.g) <= 30 && std::abs(b - want.b) <= 30;
}

}  // namespace tessura::test
