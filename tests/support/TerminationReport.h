#pragma once
// What a test program says when a signal ends it: SIGTERM, SIGINT or SIGHUP from outside would
// otherwise end it without a word, and ctest then shows only "Subprocess terminated". Before the
// program ends it writes one line to standard error naming the signal, the process that sent it
// (its number and command line, read from /proc while the signal is handled) and the test that
// was running:
//
//   == SIGTERM from process 1234 (sh -c kill ...) while FooTest.Bar ran: the test program ends
//
// and then ends by the same signal, as it would have without the report.

namespace tessura::test {

// Sets the handlers and follows which test runs. Call once from main(), after
// InitGoogleTest (it adds an event listener).
void reportTerminationSignals();

}  // namespace tessura::test
