// A folder of its own for the running test case, under the temporary folder.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace TestSupport {

// Prefix-<pid>-<case>: a parameterised case's name has a slash, which would
// make the folder a child of one that nobody removes.
inline std::filesystem::path CaseFolder(const std::string& Prefix) {
    std::string Name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ranges::replace(Name, '/', '-');
    return std::filesystem::temp_directory_path() /
           (Prefix + "-" + std::to_string(::getpid()) + "-" + Name);
}

} // namespace TestSupport
