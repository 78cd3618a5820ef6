// Keyshear's compiled resources (menu 101, icon 102, dialogs 9 and 103), generated at
// build time from keyshear.rc. Register them before loading any of them:
//
//     ks::win32::RegisterResources(nullptr, KeyshearResources());
#pragma once

#include <winres_format.h>

#include "resource.h"

const ks::win32::ResourceModule& KeyshearResources();
