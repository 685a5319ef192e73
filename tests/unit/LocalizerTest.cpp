/*
 * Tests how translation catalogues are read and how a text is looked up in them. Bytes are parsed
 * into a resource of entries, the catalogues of a folder are loaded into the global list
 * L10NResources, a locale picks one resource there, and form and component names pick the entry.
 * The message functions build on this and fall back to a default text. Tests write their files
 * first and load the folder afterwards, since lookups go to the loaded list.
 */
#include "TestSupport.h"

#include "l10n/Localizer.h"
#include "platform/TextCodec.h"

#include <filesystem>

namespace {

// Keeps the catalogues in install/Messages below a temporary folder. Messages() and WriteCatalogue
// must name the same place, or a test loads a folder without its files.
class LocalizerTest : public TDesktopTest {
protected:
    std::u16string Messages() const { return FTemp.Path16() + u"/install/Messages"; }
    void WriteCatalogue(const std::string& Name, const std::string& Bytes) const {
        FTemp.Write("install/Messages/" + Name, Bytes);
    }
    // Locales of the loaded resources with their first caption, in load order.
    static std::vector<std::string> Loaded() {
        // Locales come out in decimal, so 0407.lcl reads "1031:" and its caption. A resource
        // without entries has no first one to read and gives an empty caption.
        std::vector<std::string> Result;
        for (const auto& R : L10NResources)
            Result.push_back(
                std::to_string(R->FLocale) + ":" +
                (R->FStrings.empty() ? "" : Platform::Utf16ToUtf8(R->FStrings[0].FCaption)));
        return Result;
    }
    // Gives "(none)" on a miss, because FindStringResource then leaves its outputs alone; this
    // tells a miss from an entry with an empty text. A locale without a resource passes null on,
    // which is a miss too.
    static std::u16string Caption(std::uint32_t Locale, const std::u16string& Form,
                                  const std::u16string& Component) {
        std::u16string Caption = u"(none)", Hint;
        FindStringResource(FindL10NResource(Locale), Form, Component, Caption, Hint);
        return Caption;
    }
    // The form, the component and the missing hint are the same each time, so the caption tells
    // which file an entry came from.
    static std::string Entry(const std::string& Caption) { return "F~C~'" + Caption + "'\r\n"; }
};

TEST_F(LocalizerTest, ReadsTheGermanExampleIntoSevenEntries) {
    TL10NResource R;
    ParseL10NResource(ReadGolden("0407.lcl"), R);
    struct TExpected {
        std::u16string Form, Component, Caption, Hint;
    };
    const std::vector<TExpected> Expected = {
        {u"SettingsForm", u"<DEFAULT>", u"Einstellungen", u""},
        {u"<ALL>", u"OKButton", u"&OK", u"Übernehmen"},
        {u"SettingsForm", u"CancelButton", u"&Abbrechen", u""},
        {u"MainForm", u"HelpLabel", u"Zeile eins\r\nZeile zwei", u""},
        {u"<SP>", u"MainForm:MonitorCountMulti", u"Dieses System hat %s1% Bildschirme.", u""},
        {u"<SP>", u"5", u"Die Desktopkomposition ist ausgeschaltet.", u""},
    };
    // The line that begins with a space is no comment, but with one field it is
    // no entry either and is skipped.
    ASSERT_EQ(R.FStrings.size(), Expected.size());
    // The loop indexes by the expected length, which is why the sizes are asserted first. Entries
    // are compared by position, so the parser has to keep their order.
    for (size_t I = 0; I < Expected.size(); ++I) {
        EXPECT_EQ(R.FStrings[I].FFormName, Expected[I].Form) << I;
        EXPECT_EQ(R.FStrings[I].FComponentName, Expected[I].Component) << I;
        EXPECT_EQ(R.FStrings[I].FCaption, Expected[I].Caption) << I;
        EXPECT_EQ(R.FStrings[I].FHint, Expected[I].Hint) << I;
    }
}

TEST_F(LocalizerTest, EncodingsAndFieldRules) {
    // The first row joins several rules: a fifth field is ignored, 'x without its closing quote
    // reads as empty, a lone \r ends a line, and a semicolon starts a comment. In the second row
    // the tilde cuts the caption down to 'a, which lacks its closing quote and so is empty too.
    struct TCase {
        // The UTF-16 rows state their length of 16 because a string built from the bare literal
        // would end at the first zero byte. Some literals are split since an "e" right after \xDF
        // would be read as one more hexadecimal digit.
        std::string Bytes;
        // One caption for each entry that is kept; a skipped line leaves no gap.
        std::vector<std::u16string> Captions;
    } Cases[] = {
        {"F~C~'a'~'h'~'ignored'\nF~C~''\nF~C~'x\r;F~C~'c'\n \n", {u"a", u"", u""}},
        {"F~C~'a~b'~'c'", {u""}}, // a tilde always splits
        {"F~C~'<13><10>'\nF~<9>~'<9>'", {u"\r\n", u"\t"}},
        {"too~few\nF~C~'ok'", {u"ok"}}, // short lines skipped
        {std::string("\xFF\xFE"
                     "F\0~\0C\0~\0'\0\xFC\0'\0",
                     16),
         {u"ü"}},
        {std::string("\xFE\xFF\0F\0~\0C\0~\0'\0\xFC\0'", 16), {u"ü"}},
        // Not UTF-8 and no byte-order mark: the Windows code page of western Europe.
        {"F~C~'Gr\xFC\xDF"
         "e \x80 \x93x\x94'",
         {u"Grüße € “x”"}},
        {"F~C~'Gr\xC3\xBC\xC3\x9F"
         "e'",
         {u"Grüße"}}, // UTF-8 stays UTF-8
        {"\xEF\xBB\xBF"
         "F~C~'\xFC'",
         {u"\ufffd"}}, // a UTF-8 mark says UTF-8
        {std::string(100000, '~'), {u""}},
    };
    for (const auto& C : Cases) {
        TL10NResource R;
        ParseL10NResource(C.Bytes, R);
        std::vector<std::u16string> Captions;
        for (const auto& S : R.FStrings)
            Captions.push_back(S.FCaption);
        // Cut to 40 bytes because one row is 100000 tildes long.
        EXPECT_EQ(Captions, C.Captions) << C.Bytes.substr(0, 40);
    }
    TL10NResource R;
    ParseL10NResource("F~<13>~'x'", R);
    EXPECT_EQ(R.FStrings.at(0).FComponentName, u"<13>"); // names are never expanded
}

TEST_F(LocalizerTest, FileNamesGiveLocalesInHexadecimal) {
    // 0 means that the name gives no locale. All of the name before the extension must be
    // hexadecimal digits, so a sign, a space or "0x" rules it out. The value counts, not the
    // length: 000000000407 is 0x0407, while 100000000 is one more than 32 bits hold.
    struct TCase {
        std::u16string Name;
        std::uint32_t Locale;
    } Cases[] = {{u"0407.lcl", 0x0407},
                 {u"407.lcl", 0x0407},
                 {u"07.lcl", 0x07},
                 {u"7.LCL", 0x07},
                 {u"de.lcl", 0xDE},
                 {u"FFFFFFFF.lcl", 0xFFFFFFFF},
                 {u"000000000407.lcl", 0x0407},
                 {u"100000000.lcl", 0},
                 {u"readme.lcl", 0},
                 {u"0.lcl", 0},
                 {u"0x407.lcl", 0},
                 {u".lcl", 0},
                 {u"+407.lcl", 0},
                 {u"4 07.lcl", 0}};
    for (const auto& C : Cases)
        EXPECT_EQ(LocaleFromFileName(C.Name), C.Locale) << Platform::Utf16ToUtf8(C.Name);
}

TEST_F(LocalizerTest, LoadsCatalogueFilesInNameOrder) {
    // Written in another order than the one expected below, which is by name: 0407, 07, 407, 7.
    WriteCatalogue("7.lcl", Entry("seven"));
    WriteCatalogue("07.LCL", Entry("oh-seven"));
    WriteCatalogue("0407.lcl", Entry("exact"));
    WriteCatalogue("407.lcl", Entry("exact-short"));
    WriteCatalogue("readme.lcl", Entry("not a locale"));
    WriteCatalogue("0409.txt", Entry("other extension"));
    WriteCatalogue("0C.lcl/inner", "a folder named like a catalogue");
    WriteCatalogue("empty/0409.lcl", Entry("below the folder"));
    LoadL10NResources(Messages());
    EXPECT_EQ(Loaded(), (std::vector<std::string>{"1031:exact", "7:oh-seven", "1031:exact-short",
                                                  "7:seven"}));
    // First exact file, last primary-language file.
    EXPECT_EQ(Caption(0x0407, u"F", u"C"), u"exact");
    // No file is named for 0x0807, so its primary language serves: the low ten bits, 0x0807 &
    // 0x3FF = 0x07. Both 07.LCL and 7.lcl give that locale.
    EXPECT_EQ(Caption(0x0807, u"F", u"C"), u"seven");
    // One 0409 file has another extension and the other lies in a subfolder, so neither is loaded.
    EXPECT_EQ(FindL10NResource(0x0409), nullptr);
}

TEST_F(LocalizerTest, ChoosesExactBeforePrimaryLanguage) {
    WriteCatalogue("0407.lcl", "; only a comment\r\n");
    WriteCatalogue("07.lcl", Entry("primary"));
    LoadL10NResources(Messages() + u"/"); // a trailing separator is fine
    ASSERT_EQ(L10NResources.size(), 2u);
    // An empty exact resource shadows the full primary one.
    EXPECT_EQ(FindL10NResource(0x0407), L10NResources[0].get());
    // The resource is chosen before the entry is looked for, and a missing entry does not lead on
    // to the primary language.
    EXPECT_EQ(Caption(0x0407, u"F", u"C"), u"(none)");
    EXPECT_EQ(Caption(0x0807, u"F", u"C"), u"primary");

    // The list is freed and loaded again so that the removed 07.lcl no longer counts; only
    // 0407.lcl is left.
    FreeL10NResources();
    std::filesystem::remove(FTemp.Path() + "/install/Messages/07.lcl");
    LoadL10NResources(Messages());
    EXPECT_EQ(FindL10NResource(0x0807), nullptr); // a sublanguage never serves another
}

TEST_F(LocalizerTest, EntriesMatchExactlyAndTheFirstWins) {
    // M stands only under "mainform" and under "MainForm " with a space, so a lookup that ignored
    // case or trimmed names would find it.
    WriteCatalogue("0407.lcl", "MainForm~L~'first'~'hint'\r\nMainForm~L~'second'\r\n"
                               "mainform~M~'lower'\r\nMainForm ~M~'space'\r\nMainForm~E~''\r\n");
    LoadL10NResources(Messages());
    const PL10NResource R = FindL10NResource(0x0407);
    // Start with a text of their own, so that a miss that overwrote them would show.
    std::u16string Caption = u"kept", Hint = u"kept";
    EXPECT_FALSE(FindStringResource(R, u"MainForm", u"M", Caption, Hint));
    EXPECT_EQ(Caption, u"kept");
    EXPECT_EQ(Hint, u"kept");
    EXPECT_TRUE(FindStringResource(R, u"MainForm", u"L", Caption, Hint));
    EXPECT_EQ(Caption, u"first");
    EXPECT_EQ(Hint, u"hint");
    EXPECT_TRUE(FindStringResource(R, u"MainForm", u"E", Caption, Hint));
    EXPECT_EQ(Caption, u""); // an empty text still applies
    EXPECT_EQ(Hint, u"");
    EXPECT_FALSE(FindStringResource(nullptr, u"MainForm", u"L", Caption, Hint));
}

TEST_F(LocalizerTest, MessagesFallBackToDefaultsAndFillPlaceholders) {
    const std::u16string Multi = u"This system has %s1% monitors.";
    // No catalogue at all.
    EXPECT_EQ(FormatMessageByKey(0x0407, u"MainForm:MonitorCountMulti", Multi, u"3", u""),
              u"This system has 3 monitors.");
    // Codes in a default text are expanded as well: <1310> gives \r\n and <9> a tab.
    EXPECT_EQ(GetMessageById(0x0407, 5, u"a<1310>b<9>"), u"a\r\nb\t");

    FTemp.Write("install/Messages/0407.lcl", ReadGolden("0407.lcl"));
    WriteCatalogue("0409.lcl", "<SP>~-3~'minus'\r\n<SP>~05~'padded'\r\n"
                               "<SP>~K~'%s1%-%s2%-%s1%-%S1%'\r\n<SP>~R~'%s2%'~'hint'\r\n");
    LoadL10NResources(GetMessagesFolder());
    // Messages are entries of the form <SP>, with the key or the decimal number as their
    // component.
    EXPECT_EQ(FormatMessageByKey(0x0407, u"MainForm:MonitorCountMulti", Multi, u"3", u""),
              u"Dieses System hat 3 Bildschirme.");
    // The German catalogue is loaded but lacks this key, so the default stands.
    EXPECT_EQ(GetMessageByKey(0x0407, u"MainForm:MonitorCountOne", u"This system has 1 monitor."),
              u"This system has 1 monitor.");
    EXPECT_EQ(GetMessageById(0x0407, 5, u"Twinpane requires ..."),
              u"Die Desktopkomposition ist ausgeschaltet.");
    EXPECT_EQ(GetMessageById(0x0807, 5, u"default"), u"default");
    EXPECT_EQ(GetMessageById(0x0409, -3, u"d"), u"minus");
    EXPECT_EQ(GetMessageById(0x0409, 5, u"d"), u"d"); // "05" is not 5
    // Each %s1% is filled, not just the first; the capital %S1% is no placeholder.
    EXPECT_EQ(FormatMessageByKey(0x0409, u"K", u"", u"a", u"b"), u"a-b-a-%S1%");
    // S1 is inserted as it is; a "%s2%" it brings is filled in too.
    EXPECT_EQ(FormatMessageByKey(0x0409, u"K", u"", u"<9>%s2%", u"b"), u"<9>b-b-<9>b-%S1%");
    // Number 7 has no entry, so the placeholders of the default are filled.
    EXPECT_EQ(FormatMessageById(0x0409, 7, u"%s1%%s2%", u"x", u"y"), u"xy");
    // Without the Format functions a placeholder stays as it is.
    EXPECT_EQ(GetMessageByKey(0x0409, u"R", u""), u"%s2%");
}

TEST_F(LocalizerTest, MessagesFolderFollowsTheInstallFolder) {
    FakeDesktop::SetInstallFolder(u"/opt/tools");
    EXPECT_EQ(GetMessagesFolder(), u"/opt/tools/Messages");
    FakeDesktop::SetInstallFolder(u"/opt/tools/");
    EXPECT_EQ(GetMessagesFolder(), u"/opt/tools/Messages");
    // Without an install folder the result is empty rather than "/Messages", and loading from it,
    // as from a folder that does not exist, leaves the list empty.
    FakeDesktop::SetInstallFolder(u"");
    EXPECT_EQ(GetMessagesFolder(), u"");
    LoadL10NResources(GetMessagesFolder());
    EXPECT_TRUE(L10NResources.empty());
    LoadL10NResources(u"/nonexistent/folder");
    EXPECT_TRUE(L10NResources.empty());
}

} // namespace
