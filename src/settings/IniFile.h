// A profile-style INI file: "[Section]" lines, then "Key=Value" lines. Section
// and key names are matched without regard to ASCII letter case; the first
// section and the first key of a name win. Written with CR LF line ends in
// UTF-8, exactly in the order the values were written.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Raised when a file cannot be written; the message names the file.
class EIniFileError : public std::runtime_error {
public:
    explicit EIniFileError(const std::u16string& Path);
    const std::u16string& Path() const { return FPath; }

private:
    std::u16string FPath;
};

class TIniFile {
public:
    // The longest value that a read returns, in UTF-16 units.
    static constexpr size_t MaxValueLength = 2047;

    // Parses the text of a file (byte-order marks allowed, UTF-8 without one).
    static TIniFile FromBytes(std::string_view Bytes);
    // Reads a file; a missing or unreadable file gives an empty one.
    static TIniFile Load(const std::u16string& Path);

    // The value of Ident in Section; Default only when the key is absent.
    std::u16string ReadString(std::u16string_view Section, std::u16string_view Ident,
                              const std::u16string& Default) const;
    // Sets a value, adding the section and the key at the end when missing.
    // Line breaks in a value would end it early, so they are written as U+FFFD.
    void WriteString(std::u16string_view Section, std::u16string_view Ident,
                     const std::u16string& Value);
    // The value a read returns once Value has been written and the file read
    // again: line breaks replaced, blanks at either end gone, cut to length.
    static std::u16string StoredValue(std::u16string_view Value);
    // Names of all sections, in file order.
    std::vector<std::u16string> SectionNames() const;

    std::string ToBytes() const;

    // Whether two section or key names are the same, ignoring ASCII case.
    static bool SameName(std::u16string_view A, std::u16string_view B);
    // Replaces the file as a whole; raises EIniFileError on failure, leaving
    // any previous file as it was.
    void Save(const std::u16string& Path) const;

private:
    struct TKey {
        std::u16string Name;
        std::u16string Value;
    };
    struct TSection {
        std::u16string Name;
        std::vector<TKey> Keys;
    };
    // The first section of each name, by its name in upper case: files with
    // thousands of applications are read and written in linear time.
    static std::u16string IndexKey(std::u16string_view Name);
    const TSection* FindSection(std::u16string_view Name) const;
    TSection& AddSection(std::u16string_view Name);
    std::vector<TSection> FSections;
    std::unordered_map<std::u16string, size_t> FIndex;
};
