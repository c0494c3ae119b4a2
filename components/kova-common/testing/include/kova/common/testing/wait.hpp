#pragma once
// Waiting in a test for what another thread brings about (a request
// arriving, a helper starting its work, a loop being cancelled): the test
// waits for the event itself, however slowly a busy machine brings it.
#include <chrono>
#include <thread>

namespace kova_test {

// Looks at `done()` every millisecond until it holds.  The bound only ends a
// wait for something that never comes (the test then fails on what it
// checks next), far above what the slowest build takes on a fully loaded
// machine.
template <typename Done>
void wait_until(Done&& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (!done() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace kova_test
