// The status line below the main window's view: the set selected in the options
// dialog, where it stands (tick and seconds), its length and its ticks per second.
#pragma once

#include <string>

#include <d3dx9.h>

// "Walk | tick 2400 (0.500 s) of 43200 | 4800 ticks/s", with "(assumed)" after the
// rate when the file gave none; without a set, "No animation set selected".
std::string StatusLineText(ID3DXKeyframedAnimationSet* set, double tick);
