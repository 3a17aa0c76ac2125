// Shared by the bridges' tests: the core runtime with the extension registry, a UI thread
// running the host run loop, and a game callback that records what it receives.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "ext/ext.h"
#include "unit/core/thread/runtime_fixture.h"

namespace tovtest {

class BridgeRuntime : public CoreRuntime {
  protected:
    void SetUp() override {
        CoreRuntime::SetUp();
        // Entries stay plain functions: the test calls them without the call boundary.
        tov::ext::setVeneerMakerForTest(
            [](void *function, int32_t, int32_t, int32_t) { return function; });
        ASSERT_EQ(tovExtInit(), 0);
        ui_ = std::make_unique<UiThread>();
    }
    void TearDown() override {
        ui_->stop();
        tovExtTerminate();
        tov::ext::setVeneerMakerForTest(nullptr);
        CoreRuntime::TearDown();
    }
    // Waits until the UI thread has run everything posted so far.
    void drainUi() {
        ui_->run([] {});
    }
    // The extension's table as the game gets it.
    template <size_t N> bool lookUp(const char *name, tovWord (&table)[N]) {
        return tovExtGet(name, table, sizeof table) == TOV_RESULT_SUCCESS;
    }

    std::unique_ptr<UiThread> ui_;
};

// A game callback that copies each payload it receives, with its user data.
template <typename Payload> struct Received {
    Payload payload;
    void *userData;
};
template <typename Payload> class Recorder {
  public:
    static int32_t callback(void *systemData, void *userData) {
        std::lock_guard<std::mutex> lock(mutex());
        list().push_back({*static_cast<const Payload *>(systemData), userData});
        return 0;
    }
    static std::vector<Received<Payload>> take() {
        std::lock_guard<std::mutex> lock(mutex());
        std::vector<Received<Payload>> result;
        result.swap(list());
        return result;
    }

  private:
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<Received<Payload>> &list() {
        static std::vector<Received<Payload>> l;
        return l;
    }
};

} // namespace tovtest
