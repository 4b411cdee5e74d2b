#pragma once

// Commands for the busybox guests of the tests.

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Two commands that each mark that they run (a file in /tmp, named afresh for every pair), wait
// at most two minutes for the other's mark, then print their word and exit 0 (1 on the time-out):
// both finish only when they run at the same time, whatever the order they start in.
inline std::pair<std::vector<std::string>, std::vector<std::string>> meetingCommands(
    const std::string& firstWord, const std::string& secondWord) {
  std::string pair = "/tmp/meeting-" + std::to_string(std::random_device()());
  auto command = [&](const std::string& self, const std::string& other, const std::string& word) {
    return std::vector<std::string>{"sh", "-c",
                                    "touch " + pair + self + "; timeout 120 sh -c 'until [ -e " +
                                        pair + other + " ]; do sleep 0.05; done' && echo " + word};
  };
  return {command("-first", "-second", firstWord), command("-second", "-first", secondWord)};
}

}  // namespace testsupport
