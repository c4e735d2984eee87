#pragma once
// The camera host's properties on the session bus, as the client sees them:
//
//   service   com.varnesk.Tessura.Camera
//   object    /com/varnesk/Tessura/Camera
//   interface com.varnesk.Tessura.Camera
//   LinkAddress  uint32, read-write: the number of the video link's socket ("video.<number>")
//   Version      string, read-only: the camera host's version
//
// Calls block for at most kCallTimeoutMs (kVersionTimeoutMs) and may come from any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace tessura::camerahost {

inline constexpr const char* kService = "com.varnesk.Tessura.Camera";
inline constexpr const char* kPath = "/com/varnesk/Tessura/Camera";
inline constexpr const char* kInterface = "com.varnesk.Tessura.Camera";
inline constexpr const char* kLinkAddressProperty = "LinkAddress";
inline constexpr const char* kVersionProperty = "Version";
inline constexpr int kCallTimeoutMs = 3000;
// The version is read while the interface waits (the settings tab, the start-up): a camera host
// that hangs must not hold it for long.
inline constexpr int kVersionTimeoutMs = 500;

struct WriteResult {
    enum Outcome {
        Written,
        NoCameraHost,  // nobody owns the service (no camera host running) or no session bus
        ReadOnly,      // the camera host refuses writes to the property
        Failed,        // any other error; `error` names it
    };
    Outcome outcome = Failed;
    std::string error;
};

// Writes LinkAddress.
WriteResult setLinkAddress(std::uint32_t number);

// Reads Version: what the client takes for the installed camera host's version. Nothing when no
// camera host runs (silently) or it answers an error or no text (each logged).
std::optional<std::string> readVersion();

}  // namespace tessura::camerahost
