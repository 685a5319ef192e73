/*
 * Answers small questions about a window, the user's folders, fonts and the program's icon, mostly
 * by asking the platform layer or Qt and then tidying the reply. Nothing is cached, so each call
 * asks again.
 */
#include "SharedUnit.h"
#include "IconImages.h"

#include <QFontDatabase>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>
#include <QWindow>

#include <algorithm>

std::u16string GetWindowTitle(NativeUInt Wnd) {
    std::u16string Title = Platform::WindowTitle(Wnd);
    if (Title.size() > MaxWindowTitleLength) {
        // The limit counts UTF-16 units: a high surrogate at index 510 shortens the result to 510.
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
    // Only a process id of 0 leads to the application id; an empty executable name is returned as
    // it is.
    if (ProcessId == 0)
        return Platform::WindowAppId(Wnd);
    return Platform::ProcessExeName(ProcessId);
}

std::u16string GetSpecialFolderPath(int CSIDL) {
    if (CSIDL != CSIDL_APPDATA)
        return {};
    std::u16string Path = Platform::AppDataFolder();
    // Stopping at one character keeps a path that is only the separator, such as a root, from
    // becoming empty.
    while (Path.size() > 1 && Path.back() == Platform::PathDelimiter)
        Path.pop_back();
    return Path;
}

std::u16string GetAppDataPath() {
    return GetSpecialFolderPath(CSIDL_APPDATA);
}

NativeUInt OwnWindowHandle(QWidget* Form) {
    // winId() creates the native window, so it must run before windowHandle(), which is null until
    // then.
    const auto WinId = static_cast<std::uintptr_t>(Form->winId());
    return Platform::OwnWindowHandle(WinId, Form->windowHandle());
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

QIcon ProductIcon() {
    QIcon Icon;
    for (int I = 0; I < IconImageCount; ++I) {
        const TIconImage& Image = IconImages[I];
        // QImage wraps the pixel array without copying it; rows are unpadded, so a 32-pixel image
        // has a stride of 128 bytes.
        Icon.addPixmap(QPixmap::fromImage(QImage(reinterpret_cast<const uchar*>(Image.Pixels),
                                                 Image.Size, Image.Size, Image.Size * 4,
                                                 QImage::Format_ARGB32_Premultiplied)));
    }
    return Icon;
}

int FittedWidth(const QPushButton* Button, int DesignedWidth) {
    // The hint follows the button's current text and font, so set both before calling.
    return std::max(DesignedWidth, Button->sizeHint().width());
}
