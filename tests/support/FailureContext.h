#pragma once
// What a failed test prints about the moment it failed, beside the expression it waited for: the
// streams' states, and the last lines of a helper's log (the whole log of a hub would bury them).

#include "common/StreamTypes.h"
#include "media/MediaEngine.h"
#include "tests/support/TestSupport.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace tessura::test {

// "cameraOut 0/0, videoIn 3/0, ...": each stream's state and transition.
inline std::string describeStreams(MediaEngine& engine)
{
    std::string text;
    for (std::uint32_t s = 0; s < kVideoSubsystemCount; ++s) {
        if (!text.empty()) text += ", ";
        text += std::string(streamName(s)) + " " + std::to_string(engine.getState(s)) + "/" +
                std::to_string(engine.getTransitionStateForVideoSubsystem(s));
    }
    return text;
}

// Prints one part of the context under a heading, on the test's output.
inline void printFailureContext(const std::string& heading, const std::string& text)
{
    std::printf("== %s\n%s%s", heading.c_str(), text.c_str(), !text.empty() && text.back() != '\n' ? "\n" : "");
    std::fflush(stdout);
}

}  // namespace tessura::test
