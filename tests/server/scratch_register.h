#pragma once
// A new register in a folder of its own, for the tests of the parts that work on a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "server/store/upgrade.h"

namespace server {

// Removed with its folder.
struct ScratchRegister {
    explicit ScratchRegister(const std::string& name)
        : dir(testing::TempDir() + "/" + name), path(dir + "/register.db") {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        CreateRegister(path);
    }
    ~ScratchRegister() { std::filesystem::remove_all(dir); }
    const std::string dir, path;
};

}  // namespace server
