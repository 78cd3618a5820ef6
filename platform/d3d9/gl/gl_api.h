// OpenGL 3.3 core (and the few later calls the backend checks for) with plain
// prototypes: libOpenGL exports every entry point, so no loader is needed.
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>
