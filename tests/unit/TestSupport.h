// Shared fixtures of the unit tests: a fresh fake desktop and a private
// folder for each test.
#pragma once

#include "platform/fake/FakeDesktop.h"

#include <gtest/gtest.h>

#include <string>

// A new folder below the system's temporary folder, removed afterwards.
class TTempFolder {
public:
    TTempFolder();
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::string& Path() const { return FPath; }
    std::u16string Path16() const;
    // Writes a file below the folder, making its folders; returns its path.
    std::string Write(const std::string& RelativePath, const std::string& Bytes) const;

private:
    std::string FPath;
};

// While it lives, writes beyond Bytes fail (EFBIG), for root too: a disk
// that fills up in the middle of a save.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(unsigned long Bytes);
    ~TFileSizeLimit() { Lift(); }
    void Lift();

private:
    unsigned long FOldSoft;
    void (*FOldHandler)(int);
    bool FActive = true;
};

std::string ReadBytes(const std::string& Path);
std::string ReadGolden(const std::string& Name);

// Every test starts from an empty fake desktop and empty program lists, with
// the application-data and install folders in a private temporary folder.
class TDesktopTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    TTempFolder FTemp;
};
