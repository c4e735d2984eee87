/*
 * Gives each registration outcome a fixed phrase, a string literal that callers never free.
 */
#include "platform/hotkeys/HotKeys.h"

namespace tessura {

const char* toString(HotKeyResult result)
{
    switch (result) {
    case HotKeyResult::Registered: return "registered";
    case HotKeyResult::TakenByAnotherProgram: return "another program holds the combination";
    case HotKeyResult::AlreadyRegistered: return "the combination is registered already";
    case HotKeyResult::NoSuchKey: return "no key has this code";
    case HotKeyResult::Unavailable: return "no X display";
    }
    // Reached only by a value outside the enum.
    return "?";
}

}  // namespace tessura
