/*
 * Turns catalogue files into entries in memory and answers text lookups from them. Loading decodes
 * a file's bytes to UTF-16, cuts its lines into fields, expands the escapes and appends one
 * resource to the shared L10NResources. A lookup picks a resource by locale, then scans its
 * entries by form and component name; forms write the result into their widgets, messages return
 * it or the default. Loading has to come first: with L10NResources empty, forms stay as they are
 * and messages give their defaults. No lock guards the list.
 */
#include "Localizer.h"

#include "platform/Platform.h"
#include "platform/TextCodec.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

TL10NResources L10NResources;

namespace {

constexpr char16_t MessagesFolderName[] = u"Messages";
constexpr char16_t CatalogueExtension[] = u".lcl";
// Lines are cut here before the text delimiters are looked at, so neither a name nor a text can
// contain this character.
constexpr char16_t FieldSeparator = u'~';
constexpr char16_t CommentMark = u';';
constexpr char16_t MessageForm[] = u"<SP>";

// Works in one pass and does not rescan what it inserted, so a New that contains Old cannot loop.
void ReplaceAll(std::u16string& Text, std::u16string_view Old, std::u16string_view New) {
    if (Old.empty())
        return;
    std::u16string Result;
    size_t Start = 0;
    for (size_t Found; (Found = Text.find(Old, Start)) != Text.npos; Start = Found + Old.size())
        Result.append(Text, Start, Found - Start).append(New);
    // Old is not empty, so a match moves Start to at least 1; 0 means no match, and Text stays
    // untouched.
    if (Start == 0)
        return;
    Result.append(Text, Start);
    Text = std::move(Result);
}

// Suffix must be given in lower case: only Text is folded, and only its letters A to Z.
bool EndsWithIgnoringCase(std::u16string_view Text, std::u16string_view Suffix) {
    if (Text.size() < Suffix.size())
        return false;
    const auto Tail = Text.substr(Text.size() - Suffix.size());
    for (size_t I = 0; I < Suffix.size(); ++I) {
        char16_t C = Tail[I];
        if (C >= u'A' && C <= u'Z')
            C += u'a' - u'A';
        if (C != Suffix[I])
            return false;
    }
    return true;
}

int HexDigit(char16_t C) {
    if (C >= u'0' && C <= u'9')
        return C - u'0';
    if (C >= u'a' && C <= u'f')
        return C - u'a' + 10;
    if (C >= u'A' && C <= u'F')
        return C - u'A' + 10;
    return -1;
}

// Gives one field more than there are separators: "a~b~" yields "a", "b" and an empty third. The
// fields are views into Line and must not outlive its text.
std::vector<std::u16string_view> SplitFields(std::u16string_view Line) {
    std::vector<std::u16string_view> Fields;
    size_t Start = 0;
    for (size_t Found; (Found = Line.find(FieldSeparator, Start)) != Line.npos; Start = Found + 1)
        Fields.push_back(Line.substr(Start, Found - Start));
    Fields.push_back(Line.substr(Start));
    return Fields;
}

// A text field without its two delimiter characters, escapes expanded.
std::u16string DelimitedText(std::u16string_view Field) {
    std::u16string Text;
    // The outer characters are dropped whatever they are; a field of two characters or fewer gives
    // an empty text.
    if (Field.size() > 2)
        Text = Field.substr(1, Field.size() - 2);
    ApplyReplacePatterns(Text);
    return Text;
}

std::u16string LookUpMessage(std::uint32_t Locale, const std::u16string& Name,
                             const std::u16string& Default) {
    std::u16string Result = Default;
    // Only the default needs expanding here, since catalogue captions were expanded when parsed.
    ApplyReplacePatterns(Result);
    std::u16string Caption, Hint;
    // An entry with an empty caption still counts as found and replaces the default. A resource
    // that lacks the entry leads straight to the default, without a second search in the primary
    // language's resource.
    if (FindStringResource(FindL10NResource(Locale), MessageForm, Name, Caption, Hint))
        Result = Caption;
    return Result;
}

// S1 goes in first, so a "%s2%" inside S1 is filled with S2 as well.
std::u16string FillPlaceholders(std::u16string Text, const std::u16string& S1,
                                const std::u16string& S2) {
    ReplaceAll(Text, u"%s1%", S1);
    ReplaceAll(Text, u"%s2%", S2);
    return Text;
}

} // namespace

std::u16string GetInstallPath() {
    return Platform::InstallFolder();
}

std::u16string GetMessagesFolder() {
    std::u16string Path = GetInstallPath();
    if (Path.empty())
        return {};
    if (Path.back() != Platform::PathDelimiter)
        Path += Platform::PathDelimiter;
    return Path + MessagesFolderName;
}

// "0409.lcl" gives 0x0409. Only the last extension is cut, so "0409.old.lcl" leaves "0409.old",
// whose dot is no hexadecimal digit, and gives 0.
std::uint32_t LocaleFromFileName(const std::u16string& FileName) {
    const auto Dot = FileName.rfind(u'.');
    const std::u16string_view Base =
        std::u16string_view(FileName).substr(0, Dot == FileName.npos ? FileName.size() : Dot);
    if (Base.empty())
        return 0;
    std::uint64_t Value = 0;
    for (const char16_t C : Base) {
        const int Digit = HexDigit(C);
        if (Digit < 0)
            return 0;
        Value = (Value << 4) | static_cast<std::uint64_t>(Digit);
        // Checked after each digit, in 64 bits, so that a ninth significant digit is noticed
        // instead of being cut off by the cast. Leading zeros do no harm.
        if (Value > 0xFFFFFFFFu)
            return 0;
    }
    return static_cast<std::uint32_t>(Value);
}

namespace {

bool HasByteOrderMark(std::string_view Bytes) {
    return Bytes.starts_with("\xEF\xBB\xBF") || Bytes.starts_with("\xFF\xFE") ||
           Bytes.starts_with("\xFE\xFF");
}

bool IsUtf8(std::string_view Bytes) {
    UErrorCode Status = U_ZERO_ERROR;
    int32_t Length = 0;
    // With no output buffer this only measures and validates. A non-empty valid text ends in a
    // buffer overflow status, which is why the return tests for the two bad-character codes and
    // not for failure in general.
    u_strFromUTF8(nullptr, 0, &Length, Bytes.data(), static_cast<int32_t>(Bytes.size()), &Status);
    return Status != U_INVALID_CHAR_FOUND && Status != U_ILLEGAL_CHAR_FOUND;
}

// Catalogues without a byte-order mark that are not UTF-8 were written for
// the Windows code page of western Europe.
std::u16string FromWindows1252(std::string_view Bytes) {
    UErrorCode Status = U_ZERO_ERROR;
    UConverter* Converter = ucnv_open("windows-1252", &Status);
    if (U_FAILURE(Status))
        return Platform::DecodeText(Bytes);
    std::u16string Text(Bytes.size() + 1, u'\0'); // one unit per byte
    const int32_t Length = ucnv_toUChars(Converter, Text.data(), static_cast<int32_t>(Text.size()),
                                         Bytes.data(), static_cast<int32_t>(Bytes.size()), &Status);
    // Closed before the status is tested, so that the failure path releases the converter too.
    ucnv_close(Converter);
    if (U_FAILURE(Status))
        return Platform::DecodeText(Bytes);
    Text.resize(static_cast<size_t>(Length));
    return Text;
}

// The order matters: UTF-16 with a mark is usually not valid UTF-8 and would otherwise be read as
// single bytes. Plain ASCII passes as UTF-8; a lone 0xE9 before a letter does not and goes to the
// code page.
std::u16string DecodeCatalogue(std::string_view Bytes) {
    if (HasByteOrderMark(Bytes) || IsUtf8(Bytes))
        return Platform::DecodeText(Bytes);
    return FromWindows1252(Bytes);
}

} // namespace

void ParseL10NResource(std::string_view Bytes, TL10NResource& Resource) {
    const std::u16string Text = DecodeCatalogue(Bytes);
    for (const auto Line : Platform::SplitLines(Text)) {
        if (Line.empty() || Line.front() == CommentMark)
            continue;
        const auto Fields = SplitFields(Line);
        // A line without a text field cannot be meant as an entry.
        if (Fields.size() < 3)
            continue;
        // The names are copied exactly, spaces included, because lookups compare them exactly. A
        // missing fourth field gives an empty hint; fields after the fourth are ignored.
        Resource.FStrings.push_back({std::u16string(Fields[0]), std::u16string(Fields[1]),
                                     DelimitedText(Fields[2]),
                                     Fields.size() > 3 ? DelimitedText(Fields[3]) : u""});
    }
}

// Adds to what is already loaded; call FreeL10NResources first to reload, or the older resource
// keeps winning exact matches.
void LoadL10NResources(const std::u16string& Folder) {
    if (Folder.empty())
        return;
    std::u16string Prefix = Folder;
    if (Prefix.back() != Platform::PathDelimiter)
        Prefix += Platform::PathDelimiter;
    for (const auto& Name : Platform::ListFiles(Folder)) {
        if (!EndsWithIgnoringCase(Name, CatalogueExtension))
            continue;
        const std::uint32_t Locale = LocaleFromFileName(Name);
        std::string Bytes;
        if (Locale == 0 || !Platform::ReadFileBytes(Prefix + Name, Bytes))
            continue;
        auto Resource = std::make_unique<TL10NResource>();
        Resource->FLocale = Locale;
        ParseL10NResource(Bytes, *Resource);
        L10NResources.push_back(std::move(Resource));
    }
}

void FreeL10NResources() {
    // Every PL10NResource handed out before this call dangles afterwards.
    L10NResources.clear();
}

void ApplyReplacePatterns(std::u16string& Text) {
    for (const auto& Pattern : EscapePatterns)
        ReplaceAll(Text, Pattern.Old, Pattern.New);
}

PL10NResource FindL10NResource(std::uint32_t Locale) {
    // The low ten bits of a Windows language id are its primary language: 0x0C07 gives 0x0007.
    // Only a catalogue named for that bare value is the fallback, not a sibling such as 0x0407.
    const std::uint32_t Primary = Locale & 0x3FF;
    PL10NResource PrimaryMatch = nullptr;
    for (const auto& Resource : L10NResources) {
        if (Resource->FLocale == Locale)
            return Resource.get();
        // Only remembered, since an exact match may still follow in the list.
        if (Resource->FLocale == Primary)
            PrimaryMatch = Resource.get();
    }
    return PrimaryMatch;
}

bool FindStringResource(PL10NResource Resource, const std::u16string& FormName,
                        const std::u16string& ComponentName, std::u16string& Caption,
                        std::u16string& Hint) {
    if (Resource == nullptr)
        return false;
    for (const auto& Entry : Resource->FStrings)
        if (Entry.FFormName == FormName && Entry.FComponentName == ComponentName) {
            Caption = Entry.FCaption;
            Hint = Entry.FHint;
            return true;
        }
    return false;
}

// Child widgets are translated even when the form has no "<DEFAULT>" entry of its own.
void LocalizeForm(QWidget* Form, std::uint32_t Locale) {
    const PL10NResource Resource = FindL10NResource(Locale);
    if (Resource == nullptr)
        return;
    const std::u16string FormName = Form->objectName().toStdU16String();
    std::u16string Caption, Hint;
    if (FindStringResource(Resource, FormName, u"<DEFAULT>", Caption, Hint)) {
        Form->setWindowTitle(QString::fromStdU16String(Caption));
        Form->setToolTip(QString::fromStdU16String(Hint));
    }
    for (QWidget* Child : Form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        LocalizeControl(FormName, Child, Resource);
}

void LocalizeControl(const std::u16string& FormName, QWidget* Control, PL10NResource Resource) {
    const std::u16string Name = Control->objectName().toStdU16String();
    std::u16string Caption, Hint;
    const bool ForAll = FindStringResource(Resource, u"<ALL>", Name, Caption, Hint);
    // Reuses the same outputs, so the form's own entry overrides both caption and hint of the
    // "<ALL>" entry, even with an empty hint. When it finds nothing, the "<ALL>" values survive,
    // because a failed search writes neither output. Both searches have to run; joining them with
    // a short-circuit would lose the override.
    const bool ForForm = FindStringResource(Resource, FormName, Name, Caption, Hint);
    if (ForAll || ForForm) {
        const QString Text = QString::fromStdU16String(Caption);
        bool Translatable = true;
        // Push buttons and check boxes; the row toggles keep their numbers.
        if (qobject_cast<QPushButton*>(Control) || qobject_cast<QCheckBox*>(Control))
            static_cast<QAbstractButton*>(Control)->setText(Text);
        else if (auto* Label = qobject_cast<QLabel*>(Control)) {
            // A label that shows an image (the About box's logo) keeps it.
            if (Label->pixmap().isNull()) {
                // A catalogue holds texts, never markup for Qt to interpret.
                Label->setTextFormat(Qt::PlainText);
                Label->setText(Text);
            } else
                Translatable = false;
        } else if (auto* Group = qobject_cast<QGroupBox*>(Control))
            Group->setTitle(Text);
        else
            Translatable = false;
        // Widgets whose text was left alone keep their tooltip too; for the others an empty hint
        // clears it.
        if (Translatable)
            Control->setToolTip(QString::fromStdU16String(Hint));
    }
    // Nested containers keep the form's name for the lookups beneath them.
    for (QWidget* Child : Control->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        LocalizeControl(FormName, Child, Resource);
}

std::u16string GetMessageById(std::uint32_t Locale, int Id, const std::u16string& Default) {
    return LookUpMessage(Locale, Platform::IntToStr(Id), Default);
}

std::u16string GetMessageByKey(std::uint32_t Locale, const std::u16string& Key,
                               const std::u16string& Default) {
    return LookUpMessage(Locale, Key, Default);
}

std::u16string FormatMessageById(std::uint32_t Locale, int Id, const std::u16string& Default,
                                 const std::u16string& S1, const std::u16string& S2) {
    // Filled in after the lookup has expanded the escapes, so a "<13>" inside S1 or S2 stays
    // literal text.
    return FillPlaceholders(GetMessageById(Locale, Id, Default), S1, S2);
}

std::u16string FormatMessageByKey(std::uint32_t Locale, const std::u16string& Key,
                                  const std::u16string& Default, const std::u16string& S1,
                                  const std::u16string& S2) {
    return FillPlaceholders(GetMessageByKey(Locale, Key, Default), S1, S2);
}
