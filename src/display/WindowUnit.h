// Which top-level windows the window list may show: visible, without parent or
// owner, not the excluded window and not of a shell or clone class.
#pragma once

#include "platform/Platform.h"

#include <string>

using Platform::NativeUInt;

// Lists the qualifying windows, topmost first, never ExcludeWnd.
void EnumerateWindows(NativeUInt ExcludeWnd);
int WindowCount();
// 1-based; 0 for an index outside 1..WindowCount.
NativeUInt GetEnumeratedWindow(int Index);
// At most 1023 characters; empty for a vanished window.
std::u16string GetWindowClassName(NativeUInt Wnd);

void FinalizeWindowUnit();
