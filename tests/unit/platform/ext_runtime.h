// Shared by the device extensions' tests: the core runtime with the extension registry (built-in
// and statically registered extensions), a UI thread running the host run loop, and a private
// temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ext/ext.h"
#include "unit/core/thread/runtime_fixture.h"

namespace tovtest {

class ExtRuntime : public CoreRuntime {
  protected:
    void SetUp() override {
        CoreRuntime::SetUp();
        // Entries stay plain functions: the tests call them without the call boundary.
        tov::ext::setVeneerMakerForTest(
            [](void *function, int32_t, int32_t, int32_t) { return function; });
        ui_ = std::make_unique<UiThread>();
        startRegistry();
        std::string pattern = (std::filesystem::temp_directory_path() / "tovextXXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        tovExtTerminate();
        ui_->stop();
        tov::ext::setVeneerMakerForTest(nullptr);
        CoreRuntime::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    void startRegistry() {
        ASSERT_EQ(tovExtInit(), 0);
        tovExtReadConfig();
    }
    // A new run of the application: every extension stopped and registered afresh.
    void restart() {
        tovExtTerminate();
        startRegistry();
    }
    // The first entry of the named extension's table, as the game gets it.
    template <typename F> F firstEntry(const char *name) {
        tovWord table[1] = {};
        EXPECT_EQ(tovExtGet(name, table, sizeof table), TOV_RESULT_SUCCESS) << name;
        return reinterpret_cast<F>(table[0]);
    }

    std::unique_ptr<UiThread> ui_;
    std::filesystem::path root_;
};

// An upper-case UUID text: 8-4-4-4-12 hexadecimal digits.
inline bool isUpperUuid(const std::string &text) {
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace tovtest
