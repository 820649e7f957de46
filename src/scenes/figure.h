// The spinning figure of the title scene.
#pragma once

#include <cstdint>

// The figure's 752 places of the drawing order share 25 colours, 31 places each; the
// wave grid draws it in the same steps.
inline constexpr uint16_t FigurePlacesPerColour = 31;

void renderFigure();  // next frame of the figure into work[3]
