// The translation catalogue: one resource per "*.lcl" file of the install
// folder's "Messages" folder, and the lookups that forms and messages use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One catalogue line: form (or "<ALL>", "<SP>"), component (or "<DEFAULT>", a
// message key or number), translated caption and hint.
struct TStringResource {
    std::u16string FFormName;
    std::u16string FComponentName;
    std::u16string FCaption;
    std::u16string FHint;
};

// One catalogue file, serving the locale its name gives.
struct TL10NResource {
    std::uint32_t FLocale = 0;
    std::vector<TStringResource> FStrings; // in line order
};
using PL10NResource = TL10NResource*;
using TL10NResources = std::vector<std::unique_ptr<TL10NResource>>;

// Every loaded resource, in loading order; read-only once loaded.
extern TL10NResources L10NResources;

struct TReplacePatterns {
    const char16_t* Old;
    const char16_t* New;
};
// Expanded in this order in catalogue texts and in default texts.
inline constexpr TReplacePatterns EscapePatterns[] = {
    {u"<1310>", u"\r\n"}, {u"<13>", u"\r"}, {u"<10>", u"\n"}, {u"<9>", u"\t"}};

// The folder the program was installed in; empty when unknown.
std::u16string GetInstallPath();
// The catalogue folder: the install folder followed by "Messages"; empty when
// the install folder is unknown.
std::u16string GetMessagesFolder();

// Reads every "*.lcl" file of Folder (name matched in any letter case, files in
// order of their names) into L10NResources. Files whose name is no locale, that
// cannot be read, and lines with fewer than three fields are skipped.
void LoadL10NResources(const std::u16string& Folder);
// Parses the bytes of one catalogue file into Resource's entries.
void ParseL10NResource(std::string_view Bytes, TL10NResource& Resource);
// The locale a catalogue file name serves (its base name in hexadecimal); 0
// when the name serves none.
std::uint32_t LocaleFromFileName(const std::u16string& FileName);
void FreeL10NResources();

void ApplyReplacePatterns(std::u16string& Text);
// The resource of exactly Locale (first loaded), else the one of its primary
// language (last loaded), else nullptr.
PL10NResource FindL10NResource(std::uint32_t Locale);
// The first entry of the resource with exactly these names; on success both
// outputs are written, otherwise neither.
bool FindStringResource(PL10NResource Resource, const std::u16string& FormName,
                        const std::u16string& ComponentName, std::u16string& Caption,
                        std::u16string& Hint);

class QWidget;

// Sets the caption and hint of a form, and of its push buttons, labels and
// group boxes at any depth, from the catalogue entries for the form's name and
// for "<ALL>"; everything without an entry keeps its text.
void LocalizeForm(QWidget* Form, std::uint32_t Locale);
void LocalizeControl(const std::u16string& FormName, QWidget* Control, PL10NResource Resource);

// Free-standing messages, by number or key, falling back to Default (whose
// escape patterns are expanded). The Format forms then fill in "%s1%" and
// "%s2%", in that order.
std::u16string GetMessageById(std::uint32_t Locale, int Id, const std::u16string& Default);
std::u16string GetMessageByKey(std::uint32_t Locale, const std::u16string& Key,
                               const std::u16string& Default);
std::u16string FormatMessageById(std::uint32_t Locale, int Id, const std::u16string& Default,
                                 const std::u16string& S1, const std::u16string& S2);
std::u16string FormatMessageByKey(std::uint32_t Locale, const std::u16string& Key,
                                  const std::u16string& Default, const std::u16string& S1,
                                  const std::u16string& S2);
