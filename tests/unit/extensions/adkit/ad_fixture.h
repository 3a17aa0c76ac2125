// Shared by the ad bridges' tests: the bridge runtime with the ad-network stand-in reset, the
// log lines captured, and the extension looked up (so its init has run).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "host/adnetwork/adnetwork.h"
#include "unit/extensions/bridge_fixture.h"
#include "unit/extensions/log_capture.h"

namespace tovtest {

class AdBridge : public BridgeRuntime {
  protected:
    void SetUp() override {
        BridgeRuntime::SetUp();
        tov::host::adnetwork::fake::reset();
        LogCapture::start();
    }
    void TearDown() override {
        drainUi(); // no event of this test is left queued
        LogCapture::stop();
        tov::host::adnetwork::fake::reset();
        BridgeRuntime::TearDown();
    }
    // Registers the extension and looks its table up, which runs its init.
    template <size_t N> void start(void (*registerExt)(), const char *name, tovWord (&table)[N]) {
        registerExt();
        ASSERT_TRUE(lookUp(name, table));
    }
    // Lets the network's answers reach the game: the UI thread runs them, the game yields.
    void deliver() {
        drainUi();
        tovDeviceYield(0);
    }
    static std::vector<std::string> takeLog() { return LogCapture::take(); }
    // The journal's verbs for one network, in order.
    static std::vector<std::string> verbs(tov::host::adnetwork::Network network) {
        std::vector<std::string> result;
        for (const auto &call : tov::host::adnetwork::fake::journal())
            if (call.network == network)
                result.push_back(call.verb);
        return result;
    }
};

} // namespace tovtest
