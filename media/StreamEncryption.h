#pragma once
// Encryption of stream payload at the element the hub tags in its pipeline text: ENCRYPTION in
// outgoing texts, DECRYPTION in incoming ones, an optional digit, ":" and the pad word (SINK or
// SRC), e.g. "rtph264pay name=ENCRYPTION:SRC". A pad probe transforms every buffer, and every
// buffer of every buffer list (payloaders push lists), with the key and nonce that the hub's latest
// status named. Payload at a tagged element never leaves in clear while a key is in force.

#include "common/HubProtocol.h"
#include "media/GstRef.h"
#include "media/SharedCell.h"

#include <gst/gst.h>

#include <memory>
#include <string>
#include <vector>

namespace tessura::media {

// The hub's stream key and nonce as the engine holds them. Until a status of the session has named
// the pair, or after one named it with values of the wrong type, nobody can tell whether the
// payload must be ciphered (known false).
struct StreamKeys {
    enum class State {
        Off,      // the hub named no key and no nonce: payload passes as it is
        InForce,  // payload is transformed with the pair (and dropped where that fails)
        Unknown,  // tagged payload is dropped: it might have to be ciphered
    };
    std::string key;
    std::string nonce;
    bool known = true;
    State state() const
    {
        return !known ? State::Unknown : key.empty() && nonce.empty() ? State::Off : State::InForce;
    }
};

// The pair after a status: a status that says nothing of it leaves it as it is, a named pair
// replaces it (both empty turns encryption off), a pair of the wrong type makes it unknown.
StreamKeys nextStreamKeys(const StreamKeys& current, const hub::StreamKeysInStatus& status);

// The pair as one immutable snapshot: the status handler replaces it, probes on streaming threads
// read it once per buffer (or buffer list), so a buffer never meets half of a new pair.
class StreamKeyStore {
public:
    StreamKeyStore();
    std::shared_ptr<const StreamKeys> snapshot() const { return _keys.load(); }
    // Takes what a status says of the pair (nextStreamKeys). Statuses come on the main queue only,
    // so nothing replaces the pair between the read and the store.
    void apply(const hub::StreamKeysInStatus& status);
    // The pair of a status just read.
    void set(std::string key, std::string nonce);
    // A new hub session: its pair is unknown until its first status names it.
    void forget();

private:
    SharedCell<const StreamKeys> _keys;
};

struct TaggedElement {
    ElementRef element;
    std::string token;  // e.g. "ENCRYPTION:SRC"; empty when the name carries the tag more than once
};

// Every element of the bin, those in nested bins included, whose name carries the tag.
std::vector<TaggedElement> find_tagged_elements(GstBin* bin, const std::string& tag);

// The pad a token names: the element's "sink" pad for "SINK", "src" for "SRC", nothing otherwise.
PadRef taggedPad(const TaggedElement& tagged);

enum class CryptDirection { Encrypt, Decrypt };

struct CryptAttachment {
    int probes = 0;                       // tagged pads that transform the payload
    std::vector<std::string> unprobeable;  // tagged elements whose tag names no pad of theirs
    // Whether a pipeline so tagged may run under this pair: an element whose payload cannot be
    // transformed may only carry it while encryption is off.
    bool safeUnder(const StreamKeys& keys) const
    {
        return unprobeable.empty() || keys.state() == StreamKeys::State::Off;
    }
};

// Puts the transformation on every element tagged ENCRYPTION (resp. DECRYPTION), whatever the
// store holds now: a pair that arrives later applies to the running pipeline. While the pair is
// unknown the probes let nothing through, so payload meant to be ciphered never leaves in clear.
// An element whose tag names no pad of its own (no pad word, another word, a pad it lacks, the tag
// twice) gets a gate on all its pads instead, which passes buffers only while encryption is off.
// The store must outlive the pipeline.
CryptAttachment addCryptProbe(GstElement* pipeline, const StreamKeyStore& keys, CryptDirection direction);

}  // namespace tessura::media
