// The first reply spoken with the system voice, the way the launcher meets it: the speaker is
// made (as at start-up) and at once asked to say a reply, before the speech service has been
// reached. Measures the longest main-thread stall from the speaker's creation until the reply
// has been spoken.
#include <QTest>

#include "Sources/OrvaneLauncher/Services/Speaker.h"
#include "bench/panel/Benches.h"
#include "bench/panel/KeyTimings.h"
#include "bench/panel/StallWatch.h"

namespace panelbench {

void firstSpeech() {
  StallWatch stalls;
  stalls.start();
  const auto start = Clock::now();
  launcher::Speaker speaker;
  bool began = false;
  speaker.onChange = [&began](bool speaking) { began = began || speaking; };
  speaker.say("The meeting moved to three, and the room is on the second floor.");
  const bool ended = QTest::qWaitFor([&] { return began && !speaker.speaking(); }, 60000);
  std::printf("first spoken reply: %s after %.0f ms\n", ended ? "spoken" : "not finished",
              millisecondsSince(start));
  printResult(stalls.longest(), 50, ended);
}

}  // namespace panelbench
