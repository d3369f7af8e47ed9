// How `tarvek replay` waits out the pauses a journal recorded, for a test to see them.
#pragma once

#include <chrono>
#include <functional>

namespace tarvek::cli {

using Pause = std::function<void(std::chrono::milliseconds)>;
// The function replay waits with; an empty one (the start) sleeps.
void SetReplayPause(Pause pause);

// A recorded pause is waited out up to this long.
inline constexpr std::chrono::milliseconds kLongestPause{1000};

} // namespace tarvek::cli
