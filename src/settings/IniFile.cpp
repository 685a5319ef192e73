#include "IniFile.h"

#include "platform/Platform.h"
#include "platform/TextCodec.h"

namespace {

// Only a to z change, so é and É stay different. SameName and IndexKey both fold through here,
// which keeps key and section matching alike.
char16_t AsciiUpper(char16_t C) {
    return (C >= u'a' && C <= u'z') ? C - (u'a' - u'A') : C;
}

bool IsBlank(char16_t C) {
    return C == u' ' || C == u'\t';
}

std::u16string_view Trim(std::u16string_view S) {
    while (!S.empty() && IsBlank(S.front()))
        S.remove_prefix(1);
    while (!S.empty() && IsBlank(S.back()))
        S.remove_suffix(1);
    return S;
}

// Cuts a trimmed value to its first MaxValueLength units without splitting a
// pair, and without blanks at the new end, which the next read would trim: a
// cut value reads back as itself.
std::u16string CutValue(std::u16string_view Value) {
    if (Value.size() <= TIniFile::MaxValueLength)
        return std::u16string(Value);
    size_t Length = TIniFile::MaxValueLength;
    if (Value[Length - 1] >= 0xD800 && Value[Length - 1] <= 0xDBFF)
        --Length;
    while (Length > 0 && IsBlank(Value[Length - 1]))
        --Length;
    return std::u16string(Value.substr(0, Length));
}

} // namespace

EIniFileError::EIniFileError(const std::u16string& Path)
    : std::runtime_error("Unable to write to " + Platform::Utf16ToUtf8(Path)), FPath(Path) {}

bool TIniFile::SameName(std::u16string_view A, std::u16string_view B) {
    if (A.size() != B.size())
        return false;
    for (size_t I = 0; I < A.size(); ++I)
        if (AsciiUpper(A[I]) != AsciiUpper(B[I]))
            return false;
    return true;
}

TIniFile TIniFile::FromBytes(std::string_view Bytes) {
    TIniFile Ini;
    const std::u16string Text = Platform::DecodeText(Bytes);
    TSection* Current = nullptr;
    for (const auto RawLine : Platform::SplitLines(Text)) {
        const auto Line = Trim(RawLine);
        if (Line.empty() || Line.front() == u';')
            continue;
        if (Line.front() == u'[') {
            const auto Close = Line.find(u']');
            // The name starts at index 1, hence the length Close - 1: in "[Main]" Close is 5 and
            // four units are taken. Without a closing bracket the rest of the line is the name.
            const auto Name = Line.substr(1, Close == Line.npos ? Line.npos : Close - 1);
            Current = &Ini.AddSection(Trim(Name));
            continue;
        }
        const auto Equals = Line.find(u'=');
        // Keys ahead of the first section have no owner and are skipped. The first equals sign
        // splits the line, so "A=B=C" is key A with value "B=C".
        if (Current == nullptr || Equals == Line.npos)
            continue;
        Current->Keys.push_back({std::u16string(Trim(Line.substr(0, Equals))),
                                 CutValue(Trim(Line.substr(Equals + 1)))});
    }
    return Ini;
}

TIniFile TIniFile::Load(const std::u16string& Path) {
    std::string Bytes;
    if (!Platform::ReadFileBytes(Path, Bytes))
        return {};
    return FromBytes(Bytes);
}

std::u16string TIniFile::IndexKey(std::u16string_view Name) {
    std::u16string Key(Name);
    for (auto& C : Key)
        C = AsciiUpper(C);
    return Key;
}

const TIniFile::TSection* TIniFile::FindSection(std::u16string_view Name) const {
    const auto It = FIndex.find(IndexKey(Name));
    return It == FIndex.end() ? nullptr : &FSections[It->second];
}

// The returned reference holds only until the next call, since growing FSections may move its
// elements.
TIniFile::TSection& TIniFile::AddSection(std::u16string_view Name) {
    // Runs before push_back, while size() is still the new section's index. emplace keeps an
    // existing entry, so a repeated section is stored but lookups still find the first.
    FIndex.emplace(IndexKey(Name), FSections.size());
    FSections.push_back({std::u16string(Name), {}});
    return FSections.back();
}

std::u16string TIniFile::ReadString(std::u16string_view Section, std::u16string_view Ident,
                                    const std::u16string& Default) const {
    if (const TSection* S = FindSection(Section))
        for (const auto& Key : S->Keys)
            if (SameName(Key.Name, Ident))
                return Key.Value;
    return Default;
}

namespace {

std::u16string WithoutLineBreaks(std::u16string Value) {
    for (auto& C : Value)
        if (C == u'\r' || C == u'\n')
            C = 0xFFFD;
    return Value;
}

} // namespace

std::u16string TIniFile::StoredValue(std::u16string_view Value) {
    // Line breaks are replaced before the trim, so a trailing one stays as U+FFFD; the cut comes
    // last, as it does in FromBytes.
    return CutValue(Trim(WithoutLineBreaks(std::u16string(Value))));
}

void TIniFile::WriteString(std::u16string_view Section, std::u16string_view Ident,
                           const std::u16string& Value) {
    const std::u16string Clean = WithoutLineBreaks(Value);
    const auto It = FIndex.find(IndexKey(Section));
    TSection* S = It == FIndex.end() ? &AddSection(Section) : &FSections[It->second];
    for (auto& Key : S->Keys)
        if (SameName(Key.Name, Ident)) {
            Key.Value = Clean;
            return;
        }
    S->Keys.push_back({std::u16string(Ident), Clean});
}

std::vector<std::u16string> TIniFile::SectionNames() const {
    std::vector<std::u16string> Names;
    for (const auto& Section : FSections)
        Names.push_back(Section.Name);
    return Names;
}

std::string TIniFile::ToBytes() const {
    std::u16string Text;
    // Repeated sections are written as stored, but comments, blank lines and other lines that
    // FromBytes skipped are gone.
    for (const auto& Section : FSections) {
        Text += u"[" + Section.Name + u"]\r\n";
        for (const auto& Key : Section.Keys)
            Text += Key.Name + u"=" + Key.Value + u"\r\n";
    }
    return Platform::Utf16ToUtf8(Text);
}

void TIniFile::Save(const std::u16string& Path) const {
    if (!Platform::ReplaceFileBytes(Path, ToBytes()))
        throw EIniFileError(Path);
}
