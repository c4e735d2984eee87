#pragma once
// Every waiting time of the client in one place. Production code reads timeouts(); tests may
// shorten the values before they start the code under test.

namespace tessura {

struct Timeouts {
    // Hub session
    double sessionOpen = 5.0;             // waiting for the WAMP session to open
    double clientDisconnect = 10.0;       // "zvrnet.message.client_disconnect" reply
    double heartBeat = 10.0;              // silence after the last heart beat before a reset
    double noHubTimer = 10.0;             // start-up timer reporting that no hub was found
    double wampGoodbye = 1.0;             // our GOODBYE waits this long for the router's before closing
    double wampCloseHandshake = 2.0;      // a WebSocket close not completed by then is cut
    double wampLeave = 5.0;               // a disconnect asked for off the main thread waits for it this long

    // Stream control
    double streamStop = 10.0;             // each blocking stream stop
    double stopAllStreams = 10.0;         // the stop of every stream together
    double recoveryPause = 1.0;           // pause before a failed stream is restarted

    // Media engine
    double hubReply = 5.0;                // hub replies awaited on the stream queues
    double pipelineStart = 10.0;          // a stream must play within this after its ready request
    double engineStart = 10.0;            // callers of the engine singleton wait for its start-up
    double pausePicture = 1.5;            // the pause picture shows this long before the pause call
    double pipelineStateChange = 5.0;     // a stopping pipeline's change to PAUSED
    double nameFitting = 5.0;             // measuring the presenter name label
    int watchdogMs = 8000;                // pipeline watchdog: no buffer for this long is an error
    double audioListenerRestart = 2.0;    // an ended audio-bridge listener may serve again after this

    // Discovery
    double discoveryExpiry = 2.0;         // a hub silent for more than this is dropped
    double discoverySleep = 1.0;          // each of the two sleeps of a pass
    double discoveryQuiet = 0.5;          // a probe listens until this passes without a reply
    double discoveryStopPoll = 0.1;       // poll interval while waiting for the loop to stop
    double discoveryListenLimit = 5.0;    // a probe stops listening after this even while datagrams flow

    // Update check
    double updateFetch = 10.0;

    // Virtual devices
    double companionEnd = 10.0;           // a companion program asked to end before it is killed

    // Diagnostic log collection
    double hubLogWait = 5.0;              // the hub's answer and its archive, from the last wake-up

    // Popovers and windows
    double submenuReopenGuard = 0.2;
    double liveResizeQuiet = 0.3;         // a window resized by the user is done after this pause
};

Timeouts& timeouts();

}  // namespace tessura
