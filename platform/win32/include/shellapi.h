// Files dropped onto a window from a file manager: a window that accepts them
// (DragAcceptFiles, or the WS_EX_ACCEPTFILES style) gets WM_DROPFILES with a drop
// handle in wParam, posted; DragQueryFileA reads the dropped paths from it and
// DragFinish releases it.
#pragma once

#include <wintypes.h>

KS_DECLARE_HANDLE(HDROP);

#define WM_DROPFILES 0x0233

void DragAcceptFiles(HWND window, BOOL accept);
// With `index` 0xFFFFFFFF the number of files; otherwise copies file `index` into
// `file` (cut to `size` - 1 bytes, terminated) and returns its length without the
// terminator, or with a null `file` the length alone. 0 for a bad handle or index.
UINT DragQueryFileA(HDROP drop, UINT index, LPSTR file, UINT size);
void DragFinish(HDROP drop);
