// The D3DX 9 extension library: math, meshes and skins, textures, animation and
// .x file hierarchies. Each concern has its own header; this one includes them all.
#pragma once

#include <d3d9.h>

#include "d3dx9math.h"
#include "d3dx9mesh.h"
#include "d3dx9tex.h"
#include "d3dx9effect.h"
#include "d3dx9anim.h"
#include "d3dx9frame.h"
