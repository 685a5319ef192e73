/*
 * Takes a snapshot of the top-level windows that can be cloned and hands them out by number.
 * EnumerateWindows fills the shared list, and the count and lookup read it without asking the
 * platform again, so windows opened or closed since then show up only after another enumeration.
 */
#include "WindowUnit.h"

#include <vector>

namespace {

std::vector<NativeUInt> EnumeratedWindows;
NativeUInt ExcludedWindow = 0;

// Shell windows that are never worth cloning, and the clones themselves.
constexpr const char16_t* ExcludedClassNames[] = {u"SysShadow", u"Shell_TrayWnd", u"BasicWindow",
                                                  u"Progman", u"TCloneForm"};

constexpr size_t ClassNameCapacity = 1024;

bool IsExcludedClass(const std::u16string& ClassName) {
    // The match is exact, including case.
    for (const char16_t* Excluded : ExcludedClassNames)
        if (ClassName == Excluded)
            return true;
    return false;
}

// The cheap tests come first; the class name is read only for windows that
// passed them.
bool Qualifies(NativeUInt Wnd) {
    return Platform::WindowIsVisible(Wnd) && Platform::WindowParent(Wnd) == 0 &&
           Platform::WindowOwner(Wnd) == 0 && Wnd != ExcludedWindow &&
           !IsExcludedClass(GetWindowClassName(Wnd));
}

} // namespace

void EnumerateWindows(NativeUInt ExcludeWnd) {
    // Must be set before the loop, because Qualifies reads it.
    ExcludedWindow = ExcludeWnd;
    EnumeratedWindows.clear();
    for (const NativeUInt Wnd : Platform::EnumTopLevelWindows())
        if (Qualifies(Wnd))
            EnumeratedWindows.push_back(Wnd);
}

int WindowCount() {
    return static_cast<int>(EnumeratedWindows.size());
}

NativeUInt GetEnumeratedWindow(int Index) {
    // Numbering starts at 1: index 1 is element 0, and 0 or WindowCount() + 1 returns 0, meaning
    // no window.
    if (Index < 1 || Index > WindowCount())
        return 0;
    return EnumeratedWindows[static_cast<size_t>(Index - 1)];
}

std::u16string GetWindowClassName(NativeUInt Wnd) {
    std::u16string Name = Platform::WindowClassName(Wnd);
    // Keeps at most 1023 units, one less than the capacity.
    if (Name.size() > ClassNameCapacity - 1)
        Name.resize(ClassNameCapacity - 1);
    return Name;
}

void FinalizeWindowUnit() {
    EnumeratedWindows.clear();
    ExcludedWindow = 0;
}
