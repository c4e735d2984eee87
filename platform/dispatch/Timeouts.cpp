/*
 * Keeps one process-wide set of waiting times, built with its defaults on first use.
 */
#include "platform/dispatch/Timeouts.h"

namespace tessura {

Timeouts& timeouts()
{
    static Timeouts values;
    return values;
}

}  // namespace tessura
