#include "SharedUnit.h"

#include <QFontDatabase>
#include <QIcon>

std::u16string GetWindowTitle(NativeUInt Wnd) {
    std::u16string Title = Platform::WindowTitle(Wnd);
    if (Title.size() > MaxWindowTitleLength) {
        size_t Length = MaxWindowTitleLength;
        // Never keep half of a surrogate pair.
        if (Title[Length - 1] >= 0xD800 && Title[Length - 1] <= 0xDBFF)
            --Length;
        Title.resize(Length);
    }
    return Title;
}

std::u16string GetWindowExeName(NativeUInt Wnd) {
    const std::uint32_t ProcessId = Platform::WindowProcessId(Wnd);
    if (ProcessId == 0)
        return {};
    return Platform::ProcessExeName(ProcessId);
}

std::u16string GetSpecialFolderPath(int CSIDL) {
    if (CSIDL != CSIDL_APPDATA)
        return {};
    std::u16string Path = Platform::AppDataFolder();
    while (Path.size() > 1 && Path.back() == Platform::PathDelimiter)
        Path.pop_back();
    return Path;
}

std::u16string GetAppDataPath() {
    return GetSpecialFolderPath(CSIDL_APPDATA);
}

void SetIconTitleFont(QFont& Font) {
    const QFont Title = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    if (Title.family().isEmpty())
        SetDefaultGuiFont(Font);
    else
        Font = Title;
}

void SetDefaultGuiFont(QFont& Font) {
    Font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
}

// Resources of a static library are registered by hand.
static void InitResources() {
    Q_INIT_RESOURCE(twinpane);
}

QIcon ProductIcon() {
    static const bool Registered = (InitResources(), true);
    (void)Registered;
    return QIcon(QStringLiteral(":/twinpane.svg"));
}
