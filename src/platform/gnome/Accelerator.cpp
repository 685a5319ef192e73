#include "Accelerator.h"

#include <cctype>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace Platform::Gnome {

namespace {

constexpr std::pair<std::string_view, std::string_view> Modifiers[] = {
    {"Ctrl", "<Control>"},
    {"Alt", "<Alt>"},
    {"Shift", "<Shift>"},
    // Qt's Meta is the key with the logo, GNOME's Super.
    {"Meta", "<Super>"},
};

// Qt's names of keys that are not a single character, and their X keysym
// names, which Mutter reads.
constexpr std::pair<std::string_view, std::string_view> Named[] = {
    {"Esc", "Escape"},    {"Tab", "Tab"},          {"Backspace", "BackSpace"},
    {"Return", "Return"}, {"Enter", "KP_Enter"},   {"Ins", "Insert"},
    {"Del", "Delete"},    {"Pause", "Pause"},      {"Print", "Print"},
    {"Home", "Home"},     {"End", "End"},          {"Left", "Left"},
    {"Up", "Up"},         {"Right", "Right"},      {"Down", "Down"},
    {"PgUp", "Page_Up"},  {"PgDown", "Page_Down"}, {"Space", "space"},
    {"Menu", "Menu"},
};

// The keysym names of the printable ASCII characters that are neither
// letters nor digits.
constexpr std::pair<char, std::string_view> Punctuation[] = {
    {'!', "exclam"},       {'"', "quotedbl"},    {'#', "numbersign"},  {'$', "dollar"},
    {'%', "percent"},      {'&', "ampersand"},   {'\'', "apostrophe"}, {'(', "parenleft"},
    {')', "parenright"},   {'*', "asterisk"},    {'+', "plus"},        {',', "comma"},
    {'-', "minus"},        {'.', "period"},      {'/', "slash"},       {':', "colon"},
    {';', "semicolon"},    {'<', "less"},        {'=', "equal"},       {'>', "greater"},
    {'?', "question"},     {'@', "at"},          {'[', "bracketleft"}, {'\\', "backslash"},
    {']', "bracketright"}, {'^', "asciicircum"}, {'_', "underscore"},  {'`', "grave"},
    {'{', "braceleft"},    {'|', "bar"},         {'}', "braceright"},  {'~', "asciitilde"},
};

std::string KeyName(std::string_view Key) {
    if (Key.size() == 1) {
        const unsigned char C = static_cast<unsigned char>(Key[0]);
        // Qt names letters in capitals; Mutter takes the key's own symbol,
        // the small letter.
        if (std::isalnum(C))
            return std::string(1, static_cast<char>(std::tolower(C)));
        for (const auto& [Character, Name] : Punctuation)
            if (Key[0] == Character)
                return std::string(Name);
        return {};
    }
    if (Key.size() >= 2 && Key.size() <= 3 && Key[0] == 'F' &&
        std::isdigit(static_cast<unsigned char>(Key[1])) &&
        (Key.size() == 2 || std::isdigit(static_cast<unsigned char>(Key[2])))) {
        const int N = std::atoi(std::string(Key.substr(1)).c_str());
        return N >= 1 && N <= 35 ? std::string(Key) : std::string();
    }
    for (const auto& [Qt, Name] : Named)
        if (Key == Qt)
            return std::string(Name);
    return {};
}

} // namespace

std::string MutterAccelerator(const std::string& Text) {
    std::string Result;
    std::string_view Rest = Text;
    while (!Rest.empty()) {
        // "Ctrl++" names the plus key: a piece is never empty.
        const size_t Plus = Rest.find('+', 1);
        const std::string_view Piece = Rest.substr(0, Plus);
        if (Plus == std::string_view::npos) {
            const std::string Key = KeyName(Piece);
            return Key.empty() ? std::string() : Result + Key;
        }
        Rest = Rest.substr(Plus + 1);
        bool Known = false;
        for (const auto& [Qt, Mutter] : Modifiers)
            if (Piece == Qt) {
                Result += Mutter;
                Known = true;
            }
        if (!Known)
            return {};
    }
    // Modifiers alone, or a trailing "+".
    return {};
}

} // namespace Platform::Gnome
