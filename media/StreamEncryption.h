#pragma once
// Encryption of stream payload at the element the hub tags in its pipeline text: ENCRYPTION in
// outgoing texts, DECRYPTION in incoming ones, an optional digit, ":" and the pad word (SINK or
// SRC), e.g. "rtph264pay name=ENCRYPTION:SRC". A pad probe transforms every buffer, and every
// buffer of every buffer list (payloaders push lists), with the key and nonce that the hub's latest
// status carries.

#include "media/GstRef.h"
#include "media/SharedCell.h"

#include <gst/gst.h>

#include <memory>
#include <string>
#include <vector>

namespace tessura::media {

// The hub's stream key and nonce; both empty means no encryption. Until a status of the hub's
// has been read (known false) nobody can tell whether the payload must be ciphered.
struct StreamKeys {
    std::string key;
    std::string nonce;
    bool known = true;
    bool off() const { return key.empty() && nonce.empty(); }
};

// The pair as one immutable snapshot: the status handler replaces it, probes on streaming threads
// read it once per buffer (or buffer list), so a buffer never meets half of a new pair.
class StreamKeyStore {
public:
    StreamKeyStore();
    std::shared_ptr<const StreamKeys> snapshot() const { return _keys.load(); }
    // The pair of the status just read.
    void set(std::string key, std::string nonce);
    // A new hub session: its pair is unknown until its first status.
    void forget();

private:
    SharedCell<const StreamKeys> _keys;
};

struct TaggedElement {
    ElementRef element;
    std::string token;  // e.g. "ENCRYPTION:SRC"
};

// The bin's own elements whose name carries exactly one of the tags (first tag that matches once
// wins), at most 10.
std::vector<TaggedElement> find_tagged_elements(GstBin* bin, const std::vector<std::string>& tags);

// The pad a token names: the element's "sink" pad for "SINK", "src" for "SRC", nothing otherwise.
PadRef taggedPad(const TaggedElement& tagged);

enum class CryptDirection { Encrypt, Decrypt };

// Puts the transformation on the first element tagged ENCRYPTION (resp. DECRYPTION), whatever the
// store holds now: a pair that arrives later applies to the running pipeline. While the pair is
// unknown the probe lets nothing through, so payload meant to be ciphered never leaves in clear.
// True when a probe went on. The store must outlive the pipeline.
bool addCryptProbe(GstElement* pipeline, const StreamKeyStore& keys, CryptDirection direction);

}  // namespace tessura::media
