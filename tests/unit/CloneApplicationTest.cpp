#include "TestSupport.h"

#include "platform/TextCodec.h"
#include "settings/CloneApplicationUnit.h"
#include "settings/IniFile.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

class CloneApplicationTest : public TDesktopTest {
protected:
    // WriteIni writes to the same place; both must stay in step with the folder the program uses,
    // or a load finds no file and the list stays empty.
    std::string IniPath() const {
        return FTemp.Path() + "/config/Kestrelon/Twinpane/autoclone.ini";
    }
    // The bytes go in as given, so a test can present line breaks, encodings and damage that a
    // save would not write.
    void WriteIni(const std::string& Bytes) const {
        FTemp.Write("config/Kestrelon/Twinpane/autoclone.ini", Bytes);
    }
    // The list as "name:flags" items, for compact comparisons.
    static std::vector<std::string> Entries() {
        // Keeps the list's order, so comparisons check that as well. Flags {false, true} give
        // "editor.exe:01"; an entry without flags ends in the colon.
        std::vector<std::string> Result;
        for (const auto& A : CloneApplications)
            Result.push_back(
                Platform::Utf16ToUtf8(A->FExeName + u":" + BooleansToString(A->FAutoDisplays)));
        return Result;
    }
};

TEST_F(CloneApplicationTest, SavesTheExampleListByteForByte) {
    AddCloneApplication(u"editor.exe", {false, true});
    AddCloneApplication(u"viewer.exe", {false, false});
    SaveCloneApplications();
    EXPECT_EQ(ReadBytes(IniPath()), ReadGolden("autoclone-example.ini"));

    // Saving an empty list still writes a file, with a count of 0, and drops the sections of the
    // earlier entries.
    FreeCloneApplications();
    SaveCloneApplications();
    EXPECT_EQ(ReadBytes(IniPath()), "[Settings]\r\nAppCount=0\r\n");
}

// The pointer setting is written only while it is off, right after the
// count, so that a file with the default stays as it always was.
TEST_F(CloneApplicationTest, ThePointerSettingIsSavedOnlyWhileOff) {
    AddCloneApplication(u"editor.exe", {false, true});
    AddCloneApplication(u"viewer.exe", {false, false});
    ShowPointer = false;
    SaveCloneApplications();
    EXPECT_EQ(ReadBytes(IniPath()), ReadGolden("autoclone-pointer-off.ini"));
    // Switching the setting back on must remove its line again, not write a 1.
    ShowPointer = true;
    SaveCloneApplications();
    EXPECT_EQ(ReadBytes(IniPath()), ReadGolden("autoclone-example.ini"));
}

// Only "0" turns it off; an older file, or any other value, reads as on.
TEST_F(CloneApplicationTest, ThePointerSettingIsReadAsOnUnlessZero) {
    // The value is compared as text, so "00" stays on, while blanks around a 0 and the case of the
    // names do not matter. In the last row the key stands outside [Settings] and is not seen.
    const std::pair<std::string, bool> Cases[] = {
        {ReadGolden("autoclone-pointer-off.ini"), false},
        {ReadGolden("autoclone-example.ini"), true},
        {"[settings]\nshowpointer = 0 \n", false},
        {"[Settings]\r\nShowPointer=1\r\n", true},
        {"[Settings]\r\nShowPointer=\r\n", true},
        {"[Settings]\r\nShowPointer=00\r\n", true},
        {"[Settings]\r\nShowPointer=no\r\n", true},
        {"[Application1]\r\nShowPointer=0\r\n", true},
    };
    for (const auto& [File, On] : Cases) {
        SCOPED_TRACE(File);
        FreeCloneApplications();
        // Starts from the opposite value, so the load itself has to set it, also where the file
        // has no such key.
        ShowPointer = !On;
        WriteIni(File);
        LoadCloneApplications();
        EXPECT_EQ(ShowPointer, On);
    }
    // A list read with the setting off keeps it through a save.
    FreeCloneApplications();
    WriteIni(ReadGolden("autoclone-pointer-off.ini"));
    LoadCloneApplications();
    SaveCloneApplications();
    EXPECT_EQ(ReadBytes(IniPath()), ReadGolden("autoclone-pointer-off.ini"));
}

// A shape is written after AutoDisplay, each key only where it is not the
// default, and read back as it was.
TEST_F(CloneApplicationTest, ShapesAreSavedKeyByKeyAfterTheMonitors) {
    AddCloneApplication(u"editor.exe", {false, true});
    AddCloneApplication(u"viewer.exe", {false, false});
    AddCloneApplication(u"player.exe", {true, false});
    CloneApplications[0]->FShape = {TScaling::Fill, true, 90, true, {10, 20, 320, 240}};
    CloneApplications[2]->FShape = {.Scaling = TScaling::Multiple, .Rotation = 270};
    SaveCloneApplications();
    EXPECT_EQ(ReadBytes(IniPath()), ReadGolden("autoclone-shapes.ini"));

    FreeCloneApplications();
    LoadCloneApplications();
    ASSERT_EQ(CloneApplications.size(), 3u);
    EXPECT_EQ(CloneApplications[0]->FShape,
              (TCloneShape{TScaling::Fill, true, 90, true, {10, 20, 320, 240}}));
    EXPECT_TRUE(CloneApplications[1]->FShape.IsDefault());
    EXPECT_EQ(CloneApplications[2]->FShape,
              (TCloneShape{.Scaling = TScaling::Multiple, .Rotation = 270}));
    SaveCloneApplications();
    EXPECT_EQ(ReadBytes(IniPath()), ReadGolden("autoclone-shapes.ini"));
}

// Shortcuts get a section of their own while one is set, one key per action
// that has a combination, in the order of the actions.
TEST_F(CloneApplicationTest, ShortcutsHaveASectionOnlyWhileOneIsSet) {
    AddCloneApplication(u"editor.exe", {false, true});
    Shortcuts = {{u"Show", u"Ctrl+Alt+T"}, {u"CloneActive2", u"Ctrl+Alt+2"},
                 {u"FreezeAll", u"Meta+F"}};
    SaveCloneApplications();
    EXPECT_EQ(ReadBytes(IniPath()), ReadGolden("autoclone-shortcuts.ini"));
    FreeCloneApplications();
    LoadCloneApplications();
    EXPECT_EQ(ShortcutOf(u"CloneActive2"), u"Ctrl+Alt+2");
    EXPECT_EQ(ShortcutOf(u"Show"), u"Ctrl+Alt+T");
    EXPECT_EQ(ShortcutOf(u"BlankAll"), u"");
    SaveCloneApplications();
    EXPECT_EQ(ReadBytes(IniPath()), ReadGolden("autoclone-shortcuts.ini"));
    // None left: no section; unknown actions are not kept.
    Shortcuts = {{u"Explode", u"Ctrl+E"}};
    SaveCloneApplications();
    EXPECT_EQ(ReadBytes(IniPath()), "[Settings]\r\nAppCount=1\r\n[Application1]\r\n"
                                    "Name=editor.exe\r\nAutoDisplay=01\r\n");
}

// A value that cannot be read is the default for its key, and the next save
// leaves it out; the keys beside it keep their values.
TEST_F(CloneApplicationTest, AShapeValueThatCannotBeReadIsTheDefaultAndIsNotWrittenBack) {
    const std::pair<std::string, TCloneShape> Cases[] = {
        {"Scaling=Zoom\r\nRotation=180", {.Rotation = 180}},
        {"scaling = stretch \r\nRotation=45", {.Scaling = TScaling::Stretch}},
        {"Scaling=Fit\r\nRotation=-90\r\nMirror=yes", {}},
        {"Sharp=2\r\nMirror=1\r\nRotation=90 degrees", {.Mirrored = true}},
        {"Region=10,20,15,240\r\nSharp=1", {.Sharp = true}},
        {"Region=-1,0,100,100", {}},
        {"Region=1,2,3", {}},
        {"Region=1,2,300,400,5", {}},
        {"Region=0,0,99999999999,100", {}},
        {"Region=65000,0,1000,100", {}},
        {"Region=1, 2,30,40", {}},
        {"Region= 1,2,30,40 ", {.Region = {1, 2, 30, 40}}},
        {"Region=0,0,16,16", {.Region = {0, 0, 16, 16}}},
    };
    for (const auto& [Keys, Shape] : Cases) {
        SCOPED_TRACE(Keys);
        FreeCloneApplications();
        WriteIni("[Settings]\r\nAppCount=1\r\n[Application1]\r\nName=a\r\nAutoDisplay=1\r\n" +
                 Keys + "\r\n");
        LoadCloneApplications();
        ASSERT_EQ(CloneApplications.size(), 1u);
        EXPECT_EQ(CloneApplications[0]->FShape, Shape);
        const std::string Saved = CloneApplicationsToBytes();
        FreeCloneApplications();
        LoadCloneApplicationsFromBytes(Saved);
        EXPECT_EQ(CloneApplications[0]->FShape, Shape);
        if (Shape.IsDefault()) {
            EXPECT_EQ(Saved, "[Settings]\r\nAppCount=1\r\n[Application1]\r\nName=a\r\n"
                             "AutoDisplay=1\r\n");
        }
    }
}

// Loading prepares the folder, but the file itself appears only with a save.
TEST_F(CloneApplicationTest, NoFileMeansAnEmptyListAndCreatesTheFolder) {
    LoadCloneApplications();
    EXPECT_TRUE(CloneApplications.empty());
    EXPECT_TRUE(std::filesystem::is_directory(FTemp.Path() + "/config/Kestrelon/Twinpane"));
    EXPECT_FALSE(std::filesystem::exists(IniPath()));
}

// A file and the entries it must load as, in the form Entries() gives. Name becomes part of the
// test's name, so it has to be unique and made of letters and digits.
struct TLoadCase {
    const char* Name;
    std::string File;
    std::vector<std::string> Expected;
};

class LoadTest : public CloneApplicationTest, public ::testing::WithParamInterface<TLoadCase> {};

TEST_P(LoadTest, ReadsEntriesByTheFileRules) {
    WriteIni(GetParam().File);
    LoadCloneApplications();
    EXPECT_EQ(Entries(), GetParam().Expected);
}

// Longer than a value may be: of these 3000 characters the LongValuesAreCut case expects the first
// 2047 back. Its file also ends right after them, without a line break.
const std::string LongName(3000, 'n');

// AppCount is an upper bound on the section numbers, not a number of entries to find: with a count
// of 3 and only sections 3 and 1, GapsAreSkipped yields "a:" and "c:", by number and not by place
// in the file. A count of zero or below, or no [Settings] at all, yields nothing, unlike a count
// that is there but unreadable. In flags a character other than 0 is true, so 0102 loads as 0101.
// Where a key or section occurs twice, the first one counts.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadTest,
    ::testing::Values(
        TLoadCase{
            "Example", ReadGolden("autoclone-example.ini"), {"editor.exe:01", "viewer.exe:00"}},
        TLoadCase{
            "GapsAreSkipped",
            "[Settings]\r\nAppCount=3\r\n[Application3]\r\nName=c\r\n[Application1]\r\nName=a\r\n",
            {"a:", "c:"}},
        TLoadCase{"ZeroCount", "[Settings]\r\nAppCount=0\r\n[Application1]\r\nName=a\r\n", {}},
        TLoadCase{"NegativeCount", "[Settings]\r\nAppCount=-4\r\n[Application1]\r\nName=a\r\n", {}},
        // A count that is not a number reads every entry, in number order.
        TLoadCase{"NotANumber",
                  "[Settings]\r\nAppCount=2 apps\r\n[Application3]\r\nName=c\r\n[Application1]"
                  "\r\nName=a\r\n[Application0]\r\nName=z\r\n",
                  {"a:", "c:"}},
        TLoadCase{"EmptyCount", "[Settings]\r\nAppCount=\r\n[Application1]\r\nName=a\r\n", {"a:"}},
        TLoadCase{"ApplicationZeroIsNoEntry",
                  "[Settings]\r\nAppCount=1\r\n[Application0]\r\nName=z\r\n[Application1]\r\nName="
                  "a\r\n",
                  {"a:"}},
        TLoadCase{"NoSettings", "[Application1]\r\nName=a\r\n", {}},
        TLoadCase{"HugeCount",
                  "[Settings]\r\nAppCount=2147483647\r\n[Application2]\r\nName=b\r\n"
                  "[Application1]\r\nName=a\r\n[Application99999999999]\r\nName=z\r\n",
                  {"a:", "b:"}},
        TLoadCase{
            "BeyondCountIgnored",
            "[Settings]\r\nAppCount=1\r\n[Application1]\r\nName=a\r\n[Application2]\r\nName=b\r\n",
            {"a:"}},
        TLoadCase{"FlagsAnyNonZeroIsTrue",
                  "[Settings]\r\nAppCount=3\r\n[Application1]\r\nName=a\r\nAutoDisplay=0102\r\n"
                  "[Application2]\r\nName=b\r\nAutoDisplay=\r\n[Application3]\r\nName="
                  "c\r\nAutoDisplay=x0\r\n",
                  {"a:0101", "b:", "c:10"}},
        TLoadCase{
            "EmptyNameSkipped",
            "[Settings]\r\nAppCount=2\r\n[Application1]\r\nName=\r\n[Application2]\r\nName=b\r\n",
            {"b:"}},
        TLoadCase{"DuplicatesKept",
                  "[Settings]\r\nAppCount=2\r\n[Application1]\r\nName=a\r\nAutoDisplay=1\r\n"
                  "[Application2]\r\nName=a\r\nAutoDisplay=01\r\n",
                  {"a:1", "a:01"}},
        TLoadCase{"NamesIgnoreCaseAndBlanks",
                  "\xEF\xBB\xBF; hand-edited\n\n  [settings]  \nappcount = 1\n[APPLICATION1]\nNAME "
                  "= a b.bin \n"
                  "autodisplay=1\nName=ignored\n",
                  {"a b.bin:1"}},
        TLoadCase{"LeadingZeroSectionsAreOtherSections",
                  "[Settings]\r\nAppCount=1\r\n[Application01]\r\nName=a\r\n",
                  {}},
        TLoadCase{
            "FirstOfTwoEqualSectionsWins",
            "[Settings]\r\nAppCount=1\r\n[Application1]\r\nName=a\r\n[application1]\r\nName=b\r\n",
            {"a:"}},
        TLoadCase{"LongValuesAreCut",
                  "[Settings]\r\nAppCount=1\r\n[Application1]\r\nName=" + LongName,
                  {std::string(2047, 'n') + ":"}},
        TLoadCase{"BrokenUtf8IsReplaced",
                  "[Settings]\r\nAppCount=1\r\n[Application1]\r\nName=a\xFF.bin\r\n",
                  {"a\xEF\xBF\xBD.bin:"}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Application3 is the second entry loaded, so it is saved as Application2 and the count drops from
// 3 to 2. Flags keep their length, as 000001 does, but are written as 0 or 1: 0102 comes back as
// 0101. [Stray] never became part of the list, so the save drops it.
TEST_F(CloneApplicationTest, SaveRenumbersAndKeepsEverythingItLoaded) {
    WriteIni("[Settings]\r\nAppCount=3\r\n[Application1]\r\nName=a\r\nAutoDisplay=0102\r\n"
             "[Application3]\r\nName=\xC3\xA9"
             "diteur\r\nAutoDisplay=000001\r\n[Stray]\r\nX=1\r\n");
    LoadCloneApplications();
    SaveCloneApplications();
    EXPECT_EQ(ReadBytes(IniPath()), "[Settings]\r\nAppCount=2\r\n[Application1]\r\nName=a\r\n"
                                    "AutoDisplay=0101\r\n[Application2]\r\nName=\xC3\xA9"
                                    "diteur\r\nAutoDisplay=000001\r\n");
}

// The file as damaged, then as the next save writes it.
TEST_F(CloneApplicationTest, ADamagedCountOrAnEntryZeroIsMendedByTheNextSave) {
    // The same result for all three files: the entries in number order, renumbered from 1, with a
    // count that matches them. In the third file the count of 3 covers only two entries, as
    // section 0 is none.
    const std::string Mended = "[Settings]\r\nAppCount=2\r\n[Application1]\r\nName=a\r\n"
                               "AutoDisplay=01\r\n[Application2]\r\nName=c\r\nAutoDisplay=1\r\n";
    for (const std::string& Damaged :
         {std::string("[Settings]\r\nAppCount=\r\n[Application1]\r\nName=a\r\nAutoDisplay=01"
                      "\r\n[Application3]\r\nName=c\r\nAutoDisplay=1\r\n"),
          std::string("[Settings]\r\nAppCount=2 apps\r\n[Application3]\r\nName=c\r\nAutoDisplay="
                      "1\r\n[Application1]\r\nName=a\r\nAutoDisplay=01\r\n"),
          std::string(
              "[Settings]\r\nAppCount=3\r\n[Application0]\r\nName=z\r\n[Application1]\r\n"
              "Name=a\r\nAutoDisplay=01\r\n[Application2]\r\nName=c\r\nAutoDisplay=1\r\n")}) {
        SCOPED_TRACE(Damaged);
        FreeCloneApplications();
        WriteIni(Damaged);
        LoadCloneApplications();
        SaveCloneApplications();
        EXPECT_EQ(ReadBytes(IniPath()), Mended);
    }
}

// A program whose executable name has blanks at its ends or a line break, or
// one cut to the longest value just before a blank, is started three times:
// one entry, which keeps its rule.
TEST_F(CloneApplicationTest, NamesFindTheirEntryAfterARestart) {
    const std::u16string CutAtABlank = std::u16string(TIniFile::MaxValueLength - 1, u'a') + u" \tb";
    for (const std::u16string& Name : {std::u16string(u" padded\t"), std::u16string(u"two\nlines"),
                                       std::u16string(u"\tboth \r\n"), CutAtABlank}) {
        FreeCloneApplications();
        WriteIni("[Settings]\r\nAppCount=0\r\n");
        for (int Start = 0; Start < 3; ++Start) {
            FreeCloneApplications();
            LoadCloneApplications();
            if (PCloneApplication Found = FindCloneApplication(Name))
                Found->FAutoDisplays = {false, true};
            else
                AddCloneApplication(Name, {false, false});
            SaveCloneApplications();
        }
        const std::string Bytes = ReadBytes(IniPath());
        EXPECT_EQ(Bytes.rfind("[Settings]\r\nAppCount=1\r\n[Application1]\r\nName=", 0), 0u)
            << Bytes;
        EXPECT_NE(Bytes.find("\r\nAutoDisplay=01\r\n"), std::string::npos) << Bytes;
    }
}

TEST_F(CloneApplicationTest, FindAndAddCompareNamesExactly) {
    AddCloneApplication(u"Editor.exe", {true});
    AddCloneApplication(u"Editor.exe", {false, false});
    AddCloneApplication(u"editor.exe", {false});
    EXPECT_EQ(Entries(), (std::vector<std::string>{"Editor.exe:1", "editor.exe:0"}));
    const PCloneApplication Found = FindCloneApplication(u"Editor.exe");
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(Found, CloneApplications[0].get());
    EXPECT_EQ(FindCloneApplication(u"EDITOR.EXE"), nullptr);

    // Entries stay where they are while the list grows.
    for (int I = 0; I < 1000; ++I)
        AddCloneApplication(u"app" + Platform::IntToStr(I), {});
    // CloneApplications holds pointers to its entries, so growth moves the pointers and not the
    // entries: a PCloneApplication may be kept across additions.
    EXPECT_EQ(FindCloneApplication(u"Editor.exe"), Found);
}

// A file can bring in two equal names, which AddCloneApplication would not. A search then has to
// settle on the first.
TEST_F(CloneApplicationTest, DuplicateNamesFindTheEarlierEntry) {
    WriteIni("[Settings]\r\nAppCount=2\r\n[Application1]\r\nName=a\r\nAutoDisplay=1\r\n"
             "[Application2]\r\nName=a\r\nAutoDisplay=01\r\n");
    LoadCloneApplications();
    EXPECT_EQ(FindCloneApplication(u"a"), CloneApplications[0].get());
}

// A name made of blanks alone counts as empty too.
TEST_F(CloneApplicationTest, NamelessApplicationsAreNeitherAddedNorReadBack) {
    AddCloneApplication(u"", {false});
    AddCloneApplication(u" \t ", {false});
    AddCloneApplication(u"b", {true});
    SaveCloneApplications();
    EXPECT_EQ(ReadBytes(IniPath()),
              "[Settings]\r\nAppCount=1\r\n[Application1]\r\nName=b\r\nAutoDisplay=1\r\n");
    // The nameless section is put in by hand, as a save leaves such entries out. The load must
    // skip it and still read the one after it.
    WriteIni("[Settings]\r\nAppCount=2\r\n[Application1]\r\nName=\r\nAutoDisplay=0\r\n"
             "[Application2]\r\nName=b\r\nAutoDisplay=1\r\n");
    FreeCloneApplications();
    LoadCloneApplications();
    EXPECT_EQ(Entries(), std::vector<std::string>{"b:1"});
}

// Written as it stands, this name would put AutoDisplay=1 on a line of its own ahead of the real
// AutoDisplay=0, and the first of two equal keys wins. The flags must read back as 0.
TEST_F(CloneApplicationTest, LineBreaksInANameCannotForgeKeys) {
    AddCloneApplication(u"evil\nAutoDisplay=1", {false});
    SaveCloneApplications();
    FreeCloneApplications();
    LoadCloneApplications();
    // Ends the test if the list is empty, before the next line indexes it.
    ASSERT_EQ(CloneApplications.size(), 1u);
    EXPECT_EQ(BooleansToString(CloneApplications[0]->FAutoDisplays), u"0");
}

TEST_F(CloneApplicationTest, BooleanTextConversions) {
    EXPECT_EQ(BooleansToString({}), u"");
    EXPECT_EQ(BooleansToString({true, false, true}), u"101");
    EXPECT_EQ(StringToBooleans(u""), TBooleans{});
    // One flag per character, without trimming: 0 is false, x and the blank are true, the last 0
    // is false.
    EXPECT_EQ(StringToBooleans(u"0x 0"), (TBooleans{false, true, true, false}));
}

// A save that cannot complete raises the error with the path and leaves the
// previous file as it was, with no temporary file beside it.
class FailedSaveTest : public CloneApplicationTest {
protected:
    // Leaves file and list different on purpose: the file has two entries, kept in Before, and the
    // list a third that is not saved. A failed save that got through to the file would therefore
    // show.
    void SetUp() override {
        CloneApplicationTest::SetUp();
        AddCloneApplication(u"editor.exe", {false, true});
        AddCloneApplication(u"viewer.exe", {false, false});
        SaveCloneApplications();
        Before = ReadBytes(IniPath());
        AddCloneApplication(u"third.exe", {true, true});
    }
    void ExpectUntouched() {
        EXPECT_EQ(ReadBytes(IniPath()), Before);
        const auto Folder = std::filesystem::path(IniPath()).parent_path();
        // The ini file must be alone in the folder; a temporary file left behind would make the
        // distance 2.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder), {}), 1);
    }
    std::string Message() const { return "Unable to write to " + IniPath(); }
    std::string Before;
};

TEST_F(FailedSaveTest, ReadOnlyFolder) {
    const auto Folder = std::filesystem::path(IniPath()).parent_path();
    // Replaces the folder's permissions with read and search only, so that nothing in it can be
    // created, renamed or removed.
    std::filesystem::permissions(Folder, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_exec);
    // Root writes anywhere, so the save runs in a child that gave up root.
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        if (::geteuid() == 0) {
            // The files change hands while the process still has the right to give them away.
            // Otherwise the child could be stopped by a folder it may not enter instead of the one
            // without write permission. The recursive iterator below does not visit the top folder
            // itself, hence this separate call.
            if (::chown(FTemp.Path().c_str(), 65534, 65534) != 0)
                ::_exit(3);
            for (const auto& Entry : std::filesystem::recursive_directory_iterator(FTemp.Path()))
                if (::lchown(Entry.path().c_str(), 65534, 65534) != 0)
                    ::_exit(3);
            // Group before user: after setuid the process no longer has the right to change its
            // group.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
        }
        // The outcome leaves the child as an exit code, since assertion results recorded here
        // would stay in its own copy of memory. _exit also skips the fixture's clean-up, which
        // belongs to the parent.
        try {
            SaveCloneApplications();
        } catch (const EIniFileError& E) {
            ::_exit(E.what() == Message() ? 0 : 2);
        }
        ::_exit(1);
    }
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    // False if a signal ended the child, in which case there is no exit code to look at.
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 0)
        << "1: no error raised, 2: wrong message, 3: could not drop root";
    // Without write permission on the folder, an ordinary user could not delete the file in it
    // afterwards.
    std::filesystem::permissions(Folder, std::filesystem::perms::owner_all);
    ExpectUntouched();
}

TEST_F(FailedSaveTest, WriteFailsHalfway) {
    // Unlike in ReadOnlyFolder, the folder accepts new files here; it is the writing that fails,
    // as the list needs far more than this limit.
    TFileSizeLimit Full(16);
    try {
        SaveCloneApplications();
        ADD_FAILURE() << "no error raised";
    } catch (const EIniFileError& E) {
        EXPECT_EQ(E.what(), Message());
        EXPECT_EQ(E.Path(), Platform::Utf8ToUtf16(IniPath()));
    }
    // Has to come before the save below, which would otherwise meet the same limit.
    Full.Lift();
    ExpectUntouched();

    // The next save that can write writes everything.
    SaveCloneApplications();
    // Emptied and read again, so that the entries compared come from disk. That third.exe is among
    // them shows that the failed save left the list in memory alone.
    FreeCloneApplications();
    LoadCloneApplications();
    EXPECT_EQ(Entries(),
              (std::vector<std::string>{"editor.exe:01", "viewer.exe:00", "third.exe:11"}));
}

// After a load that could not read the file, the list lacks what the file holds, and saving it
// would lose those entries. The save has to refuse instead.
TEST_F(CloneApplicationTest, AFileThatCannotBeReadIsNeverReplaced) {
    WriteIni("[Settings]\r\nAppCount=1\r\n[Application1]\r\nName=a\r\nAutoDisplay=1\r\n");
    const std::string Before = ReadBytes(IniPath());
    ::chmod(IniPath().c_str(), 0);
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        // Root reads anything: the reader gives up root first.
        if (::geteuid() == 0) {
            // The new user gets the folder as well and could replace the file there, so it is the
            // save's own refusal that is tested. Mode 0 keeps the file unreadable even for its
            // owner.
            for (const auto& Entry : std::filesystem::recursive_directory_iterator(FTemp.Path()))
                if (::lchown(Entry.path().c_str(), 65534, 65534) != 0)
                    ::_exit(3);
            if (::chown(FTemp.Path().c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 ||
                ::setuid(65534) != 0)
                ::_exit(3);
        }
        // The load must raise nothing and leave the list empty, so that "b" is its one entry, also
        // after the refused save; exit code 2 reports otherwise.
        LoadCloneApplications();
        AddCloneApplication(u"b", {false});
        try {
            SaveCloneApplications();
        } catch (const EIniFileError&) {
            ::_exit(CloneApplications.size() == 1 ? 0 : 2);
        }
        ::_exit(1);
    }
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0)
        << "1: the unreadable file was replaced, 2: wrong list, 3: could not drop root";
    EXPECT_EQ(ReadBytes(IniPath()), Before);
}

// With nowhere to keep the file, loading quietly gives an empty list, while saving raises the
// error, so that a change is not lost unnoticed.
TEST_F(CloneApplicationTest, NoApplicationDataFolderLoadsNothingAndRefusesToSave) {
    FakeDesktop::SetAppDataFolder(u"");
    LoadCloneApplications();
    EXPECT_TRUE(CloneApplications.empty());
    EXPECT_THROW(SaveCloneApplications(), EIniFileError);
}

// Saves on a real file system that fills up: a tmpfs mounted in a mount
// namespace of a child process, so that the mount goes with the child.
struct TFullCase {
    const char* Name;
    const char* Options; // the limit that runs out first
};

class FullFileSystemTest : public FailedSaveTest, public ::testing::WithParamInterface<TFullCase> {
protected:
    // The child's exit code for a refused mount, which the parent turns into a skip. It must
    // differ from 0 and 1, the codes for passed and failed checks.
    static constexpr int CannotMount = 77;

    // Fills whatever runs out first, space or files.
    static void Fill(const std::string& Folder) {
        // The loop ends only when no further file can be opened; a failed write just closes that
        // file and moves on to the next. Call this on the small tmpfs only, as it would fill up
        // any other file system too.
        const std::string Block(4096, 'x');
        for (int N = 0;; ++N) {
            const int Fd = ::open((Folder + "/fill-" + std::to_string(N)).c_str(),
                                  O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (Fd < 0)
                return;
            // A short write still returns more than 0 and is followed by another try, so the last
            // bit of space is used as well.
            while (::write(Fd, Block.data(), Block.size()) > 0) {
            }
            ::close(Fd);
        }
    }
    // Leaves autoclone.ini in place, so that the next save has a file to replace.
    static void Empty(const std::string& Folder) {
        for (const auto& Entry : std::filesystem::directory_iterator(Folder))
            if (Entry.path().filename().string().starts_with("fill-"))
                std::filesystem::remove(Entry.path());
    }
};

TEST_P(FullFileSystemTest, SaveFailsWholeAndTheNextOneWritesEverything) {
    const std::string Folder = std::filesystem::path(IniPath()).parent_path().string();
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        // A new mount namespace may still pass its mounts on to the one it was copied from. Making
        // everything under / private stops that, so it has to happen before the tmpfs is mounted.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", Folder.c_str(), "tmpfs", 0, GetParam().Options) != 0)
            ::_exit(CannotMount);
        // The tmpfs hides the file that SetUp saved, and the list holds three entries by now.
        // Saving the first two again gives the new file the bytes in Before.
        FreeCloneApplications();
        AddCloneApplication(u"editor.exe", {false, true});
        AddCloneApplication(u"viewer.exe", {false, false});
        SaveCloneApplications();
        Fill(Folder);
        AddCloneApplication(u"third.exe", {true, true});
        try {
            SaveCloneApplications();
            // Recorded in the child's copy of the test only; the parent learns of it through the
            // exit code.
            ADD_FAILURE() << "no error raised";
        } catch (const EIniFileError& E) {
            EXPECT_EQ(E.what(), Message());
        }
        EXPECT_EQ(ReadBytes(IniPath()), Before);
        for (const auto& Entry : std::filesystem::directory_iterator(Folder)) {
            const auto Name = Entry.path().filename().string();
            // A temporary file left by the failed save would have neither name.
            EXPECT_TRUE(Name == "autoclone.ini" || Name.starts_with("fill-")) << Name;
        }
        Empty(Folder);
        SaveCloneApplications();
        FreeCloneApplications();
        LoadCloneApplications();
        EXPECT_EQ(Entries(),
                  (std::vector<std::string>{"editor.exe:01", "viewer.exe:00", "third.exe:11"}));
        // _exit does not flush stdio buffers, so the failure messages could be lost without this.
        std::fflush(stdout);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    ASSERT_TRUE(WIFEXITED(Status));
    if (WEXITSTATUS(Status) == CannotMount)
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root or a user namespace); "
                        "FailedSaveTest.WriteFailsHalfway covers the same path with a size limit";
    EXPECT_EQ(WEXITSTATUS(Status), 0) << "the child's failures are printed above";
}

// 16k is four of Fill's 4096-byte blocks. Of 3 inodes the root folder of the mount and
// autoclone.ini take two and fill-0 the third, so that opening fill-1 fails.
INSTANTIATE_TEST_SUITE_P(Limits, FullFileSystemTest,
                         ::testing::Values(TFullCase{"NoSpace", "size=16k,nr_inodes=64,mode=0700"},
                                           TFullCase{"NoFiles", "size=1m,nr_inodes=3,mode=0700"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A save killed at any moment leaves the old file or the new one, whole.
TEST_F(CloneApplicationTest, KilledWhileSavingLeavesOneWholeFile) {
    // The saves switch between a small and a large list whose bytes are known beforehand, so a
    // mixture or a cut file matches neither.
    AddCloneApplication(u"small.exe", {true});
    const std::string Small = CloneApplicationsToBytes();
    SaveCloneApplications();
    TCloneApplications Other;
    // Other now holds the one-entry list and CloneApplications is empty, ready for the large one.
    // The later swaps exchange the two without building either again.
    std::swap(Other, CloneApplications);
    for (int I = 0; I < 1500; ++I) // some 50 KB, written in several steps
        AddCloneApplication(u"application-" + Platform::IntToStr(I) + u".exe", {I % 2 == 0, true});
    const std::string Large = CloneApplicationsToBytes();
    const std::string Folder = std::filesystem::path(IniPath()).parent_path().string();
    // Kills land within about three saves, however long this disk takes for one.
    const auto Begin = std::chrono::steady_clock::now();
    SaveCloneApplications();
    const auto SaveTime = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - Begin);
    // Saves the small list, so that the first round starts from a known file; the swap after it
    // makes the large list current again.
    std::swap(Other, CloneApplications);
    SaveCloneApplications();
    std::swap(Other, CloneApplications);

    // The fixed seed gives the same random draws in each run; where a kill lands still depends on
    // the machine.
    std::mt19937 Random(20240607);
    int Rounds = 0, SmallSeen = 0, LargeSeen = 0, LeftOver = 0;
    for (; Rounds < 150; ++Rounds) {
        const pid_t Child = ::fork();
        ASSERT_GE(Child, 0);
        if (Child == 0) {
            // Runs until it is killed. fork copied both lists, so the swaps here leave the
            // parent's alone, and each child begins by saving the small list.
            for (;;) {
                std::swap(Other, CloneApplications);
                SaveCloneApplications();
            }
        }
        // A save counts as at least 1000 microseconds: a measured 400 gives waits of 0 to 3000, a
        // measured 5000 waits of 0 to 15000.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<long>(
            0, 3 * std::max<long>(SaveTime.count(), 1000))(Random)));
        ::kill(Child, SIGKILL);
        ::waitpid(Child, nullptr, 0);
        // Read only after waitpid, when the child can no longer write.
        const std::string Now = ReadBytes(IniPath());
        ASSERT_TRUE(Now == Small || Now == Large)
            << "round " << Rounds << ": " << Now.size() << " bytes";
        (Now == Small ? SmallSeen : LargeSeen)++;
        // The temporary file of an interrupted save stays; nothing reads it.
        for (const auto& Entry : std::filesystem::directory_iterator(Folder))
            if (Entry.path().filename() != "autoclone.ini") {
                // Removed so that later rounds count only their own.
                std::filesystem::remove(Entry.path());
                ++LeftOver;
            }
    }
    // Both outcomes were seen, so kills did land between saves and within them.
    EXPECT_GT(SmallSeen, 0);
    EXPECT_GT(LargeSeen, 0);
    // Reported but not checked, since it is a matter of timing whether a kill leaves a temporary
    // file.
    RecordProperty("InterruptedSaves", LeftOver);
}

} // namespace
