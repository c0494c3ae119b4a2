#pragma once
// Notices for the user that a reader posts while it works, possibly on a
// worker thread, and that the Python boundary gives as warnings once the call
// is back on the caller's thread.  Each notice is posted once per key for the
// life of the process ("once per library"); notices wait in the order posted
// until taken.
#include <string>
#include <vector>

namespace kova::notices {

// Posts `message` unless a notice of `key` was posted before; answers
// whether it was posted now.
bool post_once(const std::string& key, std::string message);

// Whether any notice waits to be taken (cheap: one atomic load).
bool waiting() noexcept;

// Every waiting notice, in the order posted; they no longer wait.
std::vector<std::string> take();

}  // namespace kova::notices
