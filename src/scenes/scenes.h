// The show's scenes, in show order. Each runs a fixed number of frames, paces itself and
// returns; what one leaves for the next travels in work[0]..work[4].
#pragma once

#include "gfx/toolkit.h"

void titleScene();
void sparksPlasmaLensScene();  // reads the decoded "indval" picture in work[4]
void tunnelScene();            // reads the doubled wall texture in work[2]
void backdropScene();
void waveGridScene();          // draws over the backdrop's last picture in work[1]
void logoZoom();
void logoFlash();
void creditsScene();           // reads the flash's last picture in work[1]

// One in-place pass of the upward smoothing filter (title and wave grid).
void burnFilter(FrameBuffer& buffer);
