// The mouse cursor: SetCursor and GetCursor, and the standard cursors' ids for LoadCursor.
// The layer is headless: the cursor is the process's state, which the transcript records when it
// changes to or from the wait cursor ("cursor wait", "cursor arrow").
#pragma once

#include <platform/win32/winuser.h>

#define IDC_IBEAM MAKEINTRESOURCEW(32513)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_CROSS MAKEINTRESOURCEW(32515)
#define IDC_APPSTARTING MAKEINTRESOURCEW(32650)

// Returns the cursor shown before.
HCURSOR SetCursor(HCURSOR hCursor);
HCURSOR GetCursor();
