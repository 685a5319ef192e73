#include "CloneApplicationUnit.h"

#include "IniFile.h"
#include "display/SharedUnit.h"
#include "platform/Logging.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <optional>

TCloneApplications CloneApplications;
bool ShowPointer = true;
std::vector<std::pair<std::u16string, std::u16string>> Shortcuts;

const std::vector<TShortcutAction>& ShortcutActions() {
    static const std::vector<TShortcutAction> Actions = {
        {u"CloneActive1", 1}, {u"CloneActive2", 2},  {u"CloneActive3", 3}, {u"CloneActive4", 4},
        {u"CloneActive5", 5}, {u"CloneActive6", 6},  {u"CloneActive7", 7}, {u"CloneActive8", 8},
        {u"CloneActive9", 9}, {u"ReleaseActive", 0}, {u"FreezeAll", 0},    {u"BlankAll", 0},
        {u"Show", 0},
    };
    return Actions;
}

std::u16string ShortcutOf(const std::u16string& Action) {
    for (const auto& [Key, Keys] : Shortcuts)
        if (Key == Action)
            return Keys;
    return {};
}

namespace {

constexpr char16_t SubFolder[] = u"/Kestrelon/Twinpane";
constexpr char16_t FileName[] = u"/autoclone.ini";
constexpr char16_t SettingsSection[] = u"Settings";
constexpr char16_t ApplicationSection[] = u"Application";
constexpr char16_t ShortcutsSection[] = u"Shortcuts";

bool IsDigit(char16_t C) {
    return C >= u'0' && C <= u'9';
}

// A decimal integer with an optional sign; values beyond the range of an
// Integer are clamped. Anything else is not a number.
std::optional<int> ParseInteger(std::u16string_view Text) {
    bool Negative = false;
    if (!Text.empty() && (Text.front() == u'+' || Text.front() == u'-')) {
        Negative = Text.front() == u'-';
        Text.remove_prefix(1);
    }
    if (Text.empty() || !std::all_of(Text.begin(), Text.end(), IsDigit))
        return std::nullopt;
    long long Value = 0;
    for (const char16_t C : Text)
        Value = std::min(Value * 10 + (C - u'0'), static_cast<long long>(INT_MAX) + 1);
    if (Negative)
        return static_cast<int>(std::max(-Value, static_cast<long long>(INT_MIN)));
    return static_cast<int>(std::min(Value, static_cast<long long>(INT_MAX)));
}

// The number k of a section named "Application<k>" (any letter case, k written
// in decimal without sign or leading zeros), or nothing.
std::optional<int> ApplicationNumber(std::u16string_view Section) {
    const std::u16string_view Prefix = ApplicationSection;
    if (Section.size() <= Prefix.size() ||
        !TIniFile::SameName(Section.substr(0, Prefix.size()), Prefix))
        return std::nullopt;
    const std::u16string_view Digits = Section.substr(Prefix.size());
    if (!std::all_of(Digits.begin(), Digits.end(), IsDigit))
        return std::nullopt;
    const auto Number = ParseInteger(Digits);
    // Numbering starts at 1: "Application0" is no entry.
    if (!Number || *Number < 1 || Platform::IntToStr(*Number) != Digits)
        return std::nullopt;
    return Number;
}

} // namespace

std::u16string GetCloneApplicationsPath() {
    const std::u16string AppData = GetAppDataPath();
    if (AppData.empty())
        return {};
    Platform::ForceDirectories(AppData + SubFolder);
    return AppData + SubFolder + FileName;
}

namespace {

// The file is there but could not be read: replacing it with what little the
// program knows would lose every rule in it, so saving refuses instead.
bool FileUnreadable = false;

} // namespace

void LoadCloneApplications() {
    const std::u16string Path = GetCloneApplicationsPath();
    std::string Bytes;
    if (Path.empty()) {
        qCWarning(Platform::SettingsLog) << "no folder for the settings";
        return;
    }
    const QString Shown = QString::fromStdU16String(Path);
    if (!Platform::FileExists(Path)) {
        qCInfo(Platform::SettingsLog).noquote() << "no settings yet:" << Shown;
        return;
    }
    if (!Platform::ReadFileBytes(Path, Bytes)) {
        qCWarning(Platform::SettingsLog)
            << "the settings cannot be read, and will not be overwritten:" << Shown;
        FileUnreadable = true;
        return;
    }
    LoadCloneApplicationsFromBytes(Bytes);
    qCInfo(Platform::SettingsLog).nospace().noquote()
        << "read " << Shown << ": " << CloneApplications.size() << " applications, pointer "
        << (ShowPointer ? "shown" : "hidden");
}

void LoadCloneApplicationsFromBytes(std::string_view Bytes) {
    const TIniFile Ini = TIniFile::FromBytes(Bytes);
    // Only "0" turns it off: a value that is damaged or from a newer version
    // keeps the default.
    ShowPointer = Ini.ReadString(SettingsSection, u"ShowPointer", u"1") != u"0";
    Shortcuts.clear();
    for (const TShortcutAction& Action : ShortcutActions())
        if (std::u16string Keys = Ini.ReadString(ShortcutsSection, Action.Key, u""); !Keys.empty())
            Shortcuts.emplace_back(Action.Key, std::move(Keys));
    // A count that is not a number was damaged, not meant: every entry is
    // read, so that the next save writes them all back with a sound count.
    const auto Count = ParseInteger(Ini.ReadString(SettingsSection, u"AppCount", u"0"));
    if (!Count)
        qCWarning(Platform::SettingsLog) << "AppCount is not a number: every entry is read";
    const int AppCount = Count.value_or(INT_MAX);
    // Only the sections that exist, in the order of their numbers: a huge
    // AppCount must not mean billions of lookups.
    std::map<int, std::u16string> Sections;
    for (const auto& Name : Ini.SectionNames())
        if (const auto Number = ApplicationNumber(Name); Number && *Number <= AppCount)
            Sections.emplace(*Number, Name);
    for (const auto& [Number, Section] : Sections) {
        const std::u16string Name = Ini.ReadString(Section, u"Name", u"");
        if (Name.empty()) {
            qCInfo(Platform::SettingsLog)
                << "left out" << QString::fromStdU16String(Section) << "without a name";
            continue;
        }
        qCDebug(Platform::SettingsLog).noquote()
            << QString::fromStdU16String(Section) << QString::fromStdU16String(Name)
            << QString::fromStdU16String(Ini.ReadString(Section, u"AutoDisplay", u""));
        auto Application = std::make_unique<TCloneApplication>(TCloneApplication{
            Name, StringToBooleans(Ini.ReadString(Section, u"AutoDisplay", u""))});
        ReadCloneShape(Ini, Section, Application->FShape);
        CloneApplications.push_back(std::move(Application));
    }
}

namespace {

TIniFile CloneApplicationsIni() {
    TIniFile Ini;
    Ini.WriteString(SettingsSection, u"AppCount", Platform::IntToStr(CloneApplications.size()));
    if (!ShowPointer)
        Ini.WriteString(SettingsSection, u"ShowPointer", u"0");
    for (const TShortcutAction& Action : ShortcutActions())
        if (const std::u16string Keys = ShortcutOf(Action.Key); !Keys.empty())
            Ini.WriteString(ShortcutsSection, Action.Key, Keys);
    for (size_t K = 0; K < CloneApplications.size(); ++K) {
        const std::u16string Section = ApplicationSection + Platform::IntToStr(K + 1);
        Ini.WriteString(Section, u"Name", CloneApplications[K]->FExeName);
        Ini.WriteString(Section, u"AutoDisplay",
                        BooleansToString(CloneApplications[K]->FAutoDisplays));
        WriteCloneShape(Ini, Section, CloneApplications[K]->FShape);
    }
    return Ini;
}

} // namespace

void SaveCloneApplications() {
    const std::u16string Path = GetCloneApplicationsPath();
    const TIniFile Ini = CloneApplicationsIni();
    if (Path.empty())
        throw EIniFileError(std::u16string(SubFolder) + FileName);
    if (FileUnreadable) {
        qCWarning(Platform::SettingsLog) << "not saved over a file that could not be read";
        throw EIniFileError(Path);
    }
    try {
        Ini.Save(Path);
    } catch (const EIniFileError&) {
        qCWarning(Platform::SettingsLog).nospace()
            << "the settings could not be saved to " << QString::fromStdU16String(Path) << ": "
            << std::strerror(errno);
        throw;
    }
    qCInfo(Platform::SettingsLog) << "saved" << CloneApplications.size() << "applications";
}

std::string CloneApplicationsToBytes() {
    return CloneApplicationsIni().ToBytes();
}

// Names are kept as the file gives them back, so that a name with blanks at
// its ends or a line break finds its own entry after a restart.
PCloneApplication FindCloneApplication(const std::u16string& ExeName) {
    const std::u16string Stored = TIniFile::StoredValue(ExeName);
    for (const auto& Application : CloneApplications)
        if (Application->FExeName == Stored)
            return Application.get();
    return nullptr;
}

// A window whose executable is unknown (its process is gone, or the desktop
// gives no process) names no application: an entry without a name would be
// saved and then dropped at the next start.
void AddCloneApplication(const std::u16string& ExeName, const TBooleans& AutoDisplays) {
    std::u16string Stored = TIniFile::StoredValue(ExeName);
    if (!Stored.empty() && FindCloneApplication(ExeName) == nullptr)
        CloneApplications.push_back(std::make_unique<TCloneApplication>(
            TCloneApplication{std::move(Stored), AutoDisplays}));
}

void FreeCloneApplications() {
    CloneApplications.clear();
    ShowPointer = true;
    Shortcuts.clear();
}

namespace {

constexpr std::pair<TScaling, const char16_t*> ScalingNames[] = {{TScaling::Fill, u"Fill"},
                                                                 {TScaling::Stretch, u"Stretch"},
                                                                 {TScaling::Natural, u"Natural"},
                                                                 {TScaling::Multiple, u"Multiple"}};

// Four decimal integers separated by commas.
std::optional<TCloneRegion> ParseRegion(std::u16string_view Text) {
    std::int32_t Values[4] = {};
    for (int I = 0; I < 4; ++I) {
        const size_t Comma = I < 3 ? Text.find(u',') : Text.size();
        if (Comma == std::u16string_view::npos)
            return std::nullopt;
        const auto Value = ParseInteger(Text.substr(0, Comma));
        if (!Value)
            return std::nullopt;
        Values[I] = *Value;
        Text.remove_prefix(std::min(Text.size(), Comma + 1));
    }
    const TCloneRegion Region{Values[0], Values[1], Values[2], Values[3]};
    // A region the chooser could not have made is damage: no window is
    // larger than a display server's coordinates reach.
    constexpr std::int32_t Largest = 65535;
    if (Region.X < 0 || Region.Y < 0 || Region.W < MinRegionSide || Region.H < MinRegionSide ||
        Region.X + std::int64_t{Region.W} > Largest || Region.Y + std::int64_t{Region.H} > Largest)
        return std::nullopt;
    return Region;
}

} // namespace

void ReadCloneShape(const TIniFile& Ini, const std::u16string& Section, TCloneShape& Shape) {
    Shape = {};
    const std::u16string Scaling = Ini.ReadString(Section, u"Scaling", u"");
    for (const auto& [Mode, Name] : ScalingNames)
        if (TIniFile::SameName(Scaling, Name))
            Shape.Scaling = Mode;
    Shape.Sharp = Ini.ReadString(Section, u"Sharp", u"0") == u"1";
    if (const auto Rotation = ParseInteger(Ini.ReadString(Section, u"Rotation", u"0"));
        Rotation && (*Rotation == 90 || *Rotation == 180 || *Rotation == 270))
        Shape.Rotation = *Rotation;
    Shape.Mirrored = Ini.ReadString(Section, u"Mirror", u"0") == u"1";
    if (const std::u16string Region = Ini.ReadString(Section, u"Region", u""); !Region.empty()) {
        if (const auto Parsed = ParseRegion(Region))
            Shape.Region = *Parsed;
        else
            qCInfo(Platform::SettingsLog).noquote()
                << "a region that cannot be read is left out:" << QString::fromStdU16String(Region);
    }
}

void WriteCloneShape(TIniFile& Ini, const std::u16string& Section, const TCloneShape& Shape) {
    for (const auto& [Mode, Name] : ScalingNames)
        if (Shape.Scaling == Mode)
            Ini.WriteString(Section, u"Scaling", Name);
    if (Shape.Sharp)
        Ini.WriteString(Section, u"Sharp", u"1");
    if (Shape.Rotation == 90 || Shape.Rotation == 180 || Shape.Rotation == 270)
        Ini.WriteString(Section, u"Rotation", Platform::IntToStr(Shape.Rotation));
    if (Shape.Mirrored)
        Ini.WriteString(Section, u"Mirror", u"1");
    if (const TCloneRegion& R = Shape.Region; !R.Empty())
        Ini.WriteString(Section, u"Region",
                        Platform::IntToStr(R.X) + u"," + Platform::IntToStr(R.Y) + u"," +
                            Platform::IntToStr(R.W) + u"," + Platform::IntToStr(R.H));
}

std::u16string BooleansToString(const TBooleans& Flags) {
    std::u16string Text;
    for (const bool Flag : Flags)
        Text.push_back(Flag ? u'1' : u'0');
    return Text;
}

TBooleans StringToBooleans(const std::u16string& Text) {
    TBooleans Flags(Text.size());
    for (size_t I = 0; I < Text.size(); ++I)
        Flags[I] = Text[I] != u'0';
    return Flags;
}
