// PipeWire restarted under the window while it captures and its two-tone stream plays: the pulse
// server alone (pipewire-pulse), or the whole stack (pipewire, wireplumber and pipewire-pulse),
// as a desktop does on an update or a `systemctl --user restart`. Ten times each, a new window
// each time: no crash, no hang, both directions back, and a close that does not wait. And the
// window's streams unlinked while the server goes on, as a patchbay does or a session manager
// that came back too late to route them: the server keeps them and feeds them nothing.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "sound_server.h"
#include "window_under_fault.h"

namespace {

namespace sound_server = support::sound_server;

struct RestartCase {
  const char* what;
  bool (*restart)();
};

void PrintTo(const RestartCase& c, std::ostream* os) {
  *os << c.what;
}

class PipeWireRestarted : public fault::WindowUnderFault,
                          public testing::WithParamInterface<RestartCase> {};

TEST_P(PipeWireRestarted, BothDirectionsComeBackAndTheWindowClosesAtOnce) {
  constexpr int kRounds = 10;
  for (int round = 1; round <= kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(StartCaptureAndStream());
    ASSERT_TRUE(GetParam().restart()) << "the restart of " << GetParam().what << " failed";
    ExpectBothDirectionsBack();
    ExpectCloseWithinASecond();
  }
}

class PipeWireUnlinked : public fault::WindowUnderFault {};

TEST_F(PipeWireUnlinked, BothDirectionsComeBackAndTheWindowClosesAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartCaptureAndStream());
  ASSERT_GT(sound_server::UnlinkPipeWireNode("Vokamir"), 0) << "no link of the window found";
  ExpectBothDirectionsBack();
  ExpectCloseWithinASecond();
}

INSTANTIATE_TEST_SUITE_P(Restarts, PipeWireRestarted,
                         testing::Values(RestartCase{"pipewire_pulse", &sound_server::RestartPulse},
                                         RestartCase{"whole_stack", &sound_server::RestartAll}));

}  // namespace
