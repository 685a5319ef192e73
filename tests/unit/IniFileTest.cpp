#include "settings/IniFile.h"

#include <gtest/gtest.h>

namespace {

TEST(IniFileTest, WritesValuesInPlaceAndNewOnesAtTheEnd) {
    TIniFile Ini;
    Ini.WriteString(u"B", u"k", u"1");
    Ini.WriteString(u"A", u"k", u"2");
    Ini.WriteString(u"b", u"K", u"3"); // same section and key, other case
    Ini.WriteString(u"B", u"j", u"");
    EXPECT_EQ(Ini.ToBytes(), "[B]\r\nk=3\r\nj=\r\n[A]\r\nk=2\r\n");
}

TEST(IniFileTest, ReadsPresentEmptyValuesAndDefaultsOnlyForAbsentKeys) {
    const auto Ini = TIniFile::FromBytes("k=outside\r\n[S]\r\nempty=\r\nnoequals\r\n[T]\r\nk=t");
    EXPECT_EQ(Ini.ReadString(u"S", u"empty", u"d"), u"");
    EXPECT_EQ(Ini.ReadString(u"S", u"k", u"d"), u"d"); // keys before any section are no one's
    EXPECT_EQ(Ini.ReadString(u"S", u"noequals", u"d"), u"d");
    EXPECT_EQ(Ini.ReadString(u"T", u"k", u"d"), u"t"); // no line break at the end
    EXPECT_EQ(Ini.ReadString(u"U", u"k", u"d"), u"d");
}

TEST(IniFileTest, LongValuesAreCutWithoutSplittingACharacter) {
    // 2046 letters and a character outside the BMP (two UTF-16 units).
    const std::string Value = std::string(2046, 'a') + "\xF0\x9F\x98\x80" + "tail";
    const auto Ini = TIniFile::FromBytes("[S]\nk=" + Value);
    EXPECT_EQ(Ini.ReadString(u"S", u"k", u""), std::u16string(2046, u'a'));
}

TEST(IniFileTest, Utf16FilesAreRead) {
    const std::string Le("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0\xE9\0", 18);
    EXPECT_EQ(TIniFile::FromBytes(Le).ReadString(u"s", u"K", u""), u"\u00e9");
}

} // namespace
