// Direct3D 9 declarations.
#pragma once

#include <unknwn.h>
