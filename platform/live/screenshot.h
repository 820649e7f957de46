// The live host's screenshots: the picture on screen kept as a file.
#pragma once

#include <string>

#include "platform/live/picture_ring.h"

namespace live {

// Saves the picture in the directory ("" for the current one) under the first name not yet
// taken, ktorv-0000.png to ktorv-9999.png, and says on stderr where it went or why not.
void saveScreenshot(const std::string& directory, const Picture& picture);

}  // namespace live
