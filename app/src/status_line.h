// The status line below the main window's view: the set selected in the options
// dialog, where it stands (tick and seconds), its length and its ticks per second.
#pragma once

#include <string>
#include <vector>

#include <d3dx9.h>

// "Walk | tick 2400 (0.500 s) of 43200 | 4800 ticks/s", with "(assumed)" after the
// rate when the file gave none; without a set, "No animation set selected".
// Textures of the model that could not be loaded follow, so the user sees it without
// a box at every load: " | texture 'a.tga' not loaded" or " | 3 textures not
// loaded: 'a.tga', ..." (the reasons go to the error stream).
std::string StatusLineText(ID3DXKeyframedAnimationSet* set, double tick,
                           const std::vector<std::string>& failedTextures = {});
