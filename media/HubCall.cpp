/*
 * Makes a blocking call out of the client's asynchronous one: the waiting thread and the reply
 * callback share a record, and whichever takes its mutex first settles whether the reply counts.
 */
#include "media/HubCall.h"

#include "platform/dispatch/Dispatch.h"

#include <memory>
#include <mutex>

namespace tessura::media {

namespace {

struct PendingReply {
    dispatch::Semaphore arrived{0};
    std::mutex mutex;
    bool done = false;
    wamp::CallResult result;
};

}  // namespace

HubReply callHubAndWait(const wamp::WampClientPtr& wamp, const std::string& procedure, const nlohmann::json& args,
                        double seconds)
{
    dispatch::assertNotMainThread("callHubAndWait");
    HubReply reply;
    if (!wamp) {
        // Marked as arrived so that the caller reads the error instead of taking this for a
        // timeout.
        reply.arrived = true;
        reply.result.error = wamp::kErrorNotConnected;
        return reply;
    }
    auto pending = std::make_shared<PendingReply>();
    // The reply may come after we stopped waiting: it only finds the shared record then.
    wamp->call(procedure, args, [pending](const wamp::CallResult& result) {
        {
            std::lock_guard lock(pending->mutex);
            if (pending->done) return;
            pending->done = true;
            pending->result = result;
        }
        pending->arrived.signal();
    });
    // How the wait ended is not looked at; `done` decides under the lock. With `seconds` 2, a
    // reply stored at 2.001 s, before the lock below is taken, is still returned.
    pending->arrived.wait(seconds);
    std::lock_guard lock(pending->mutex);
    if (!pending->done) {
        pending->done = true;  // a late reply is dropped
        return reply;
    }
    reply.arrived = true;
    reply.result = pending->result;
    return reply;
}

void callHub(const wamp::WampClientPtr& wamp, const std::string& procedure, const nlohmann::json& args)
{
    // The caller is not told that nothing was sent.
    if (!wamp) return;
    wamp->call(procedure, args, [](const wamp::CallResult&) {});
}

}  // namespace tessura::media
