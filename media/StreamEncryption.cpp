/*
 * Ciphers or deciphers stream payload in place, on pads that a pipeline marks through its element
 * names. Attaching matches the names against a tag and turns the token found into a pad, which
 * gets a transforming probe; where no pad results, a gate goes on the element's pads instead. From
 * then on the probes run on streaming threads and share only the key store with the code that
 * updates it. A probe call takes one snapshot and decides by its state, so a changed pair takes
 * effect with the next buffer or list, without attaching again.
 */
#include "media/StreamEncryption.h"

#include "media/CriptoHelper.h"
#include "media/StreamingThreads.h"

namespace tessura::media {

namespace {

// The caller only tells none, one and several matches apart, so this merely bounds the work on a
// long name.
constexpr int kMaxMatchesPerName = 10;

// The tag must start at a word boundary or follow a character other than a letter, colon or comma.
// An underscore is a word character, so in "my_ENCRYPTION2:SINK" the second alternative consumes
// it and the group is "ENCRYPTION2:SINK"; "myENCRYPTION" does not match.
std::string tagPattern(const std::string& tag)
{
    return "(?:\\b|[^a-zA-Z:,])(" + tag + "[0-9]?:?[a-zA-Z0-9]*)[^_]?";
}

// The first capture group of every match of the pattern in the name, up to the limit.
std::vector<std::string> tagMatches(GRegex* regex, const char* name)
{
    std::vector<std::string> found;
    GMatchInfo* info = nullptr;
    g_regex_match(regex, name, static_cast<GRegexMatchFlags>(0), &info);
    while (info && g_match_info_matches(info) && found.size() < static_cast<size_t>(kMaxMatchesPerName)) {
        gchar* group = g_match_info_fetch(info, 1);
        found.emplace_back(group ? group : "");
        g_free(group);
        if (!g_match_info_next(info, nullptr)) break;
    }
    // GLib fills in the match info even when nothing matched, so it is freed either way. It refers
    // to the name without copying it, so the name must live until here.
    g_match_info_free(info);
    return found;
}

// Works in place, so the buffer must already be writable and keeps its size. An empty buffer
// counts as done. After a false return the bytes may be partly changed, and the caller must not
// pass the buffer on.
bool transformBuffer(GstBuffer* buffer, const StreamKeys& keys, CryptDirection direction)
{
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE)) return false;
    bool ok = true;
    if (map.size > 0) {
        ok = direction == CryptDirection::Encrypt ? CriptoHelper::encrypt(map.data, map.size, keys.key, keys.nonce)
                                                  : CriptoHelper::decrypt(map.data, map.size, keys.key, keys.nonce);
    }
    gst_buffer_unmap(buffer, &map);
    return ok;
}

// One per probed pad, freed by the probe's destroy callback; the store behind the pointer is only
// borrowed.
struct ProbeContext {
    const StreamKeyStore* keys;
    CryptDirection direction;
};

GstPadProbeReturn cryptProbe(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* context = static_cast<ProbeContext*>(data);
    std::shared_ptr<const StreamKeys> keys = context->keys->snapshot();
    // A missing snapshot is treated like an unknown pair, so the doubtful case drops.
    switch (keys ? keys->state() : StreamKeys::State::Unknown) {
    case StreamKeys::State::Unknown: return GST_PAD_PROBE_DROP;
    case StreamKeys::State::Off: return GST_PAD_PROBE_OK;
    case StreamKeys::State::InForce: break;
    }

    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
        // Making the buffer writable gives up the old reference and may return a copy, so the
        // probe info must carry the new pointer, even when the buffer is then dropped.
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
        // Payload meant to be ciphered never leaves in clear or half transformed.
        return transformBuffer(buffer, *keys, context->direction) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
    }
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
        GST_PAD_PROBE_INFO_DATA(info) = list;
        for (guint i = 0; i < gst_buffer_list_length(list);) {
            GstBuffer* buffer = gst_buffer_list_get_writable(list, i);
            if (transformBuffer(buffer, *keys, context->direction)) {
                ++i;
            } else {
                // The index stays, because the next buffer moves into the gap: if the second of
                // three fails, the third is now at index 1 and is handled next.
                gst_buffer_list_remove(list, i, 1);
            }
        }
        // One failed buffer costs only itself; the list is dropped once nothing is left in it.
        return gst_buffer_list_length(list) > 0 ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
    }
    return GST_PAD_PROBE_OK;
}

// On the pads of a tagged element whose payload cannot be transformed: it passes only while the
// hub names no encryption.
GstPadProbeReturn gateProbe(GstPad*, GstPadProbeInfo*, gpointer data)
{
    std::shared_ptr<const StreamKeys> keys = static_cast<const StreamKeyStore*>(data)->snapshot();
    return keys && keys->state() == StreamKeys::State::Off ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

constexpr auto kDataProbes = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST);

// The element's lock guards its pad list only during the walk, so each pad is retained to stay
// valid after the unlock.
std::vector<PadRef> allPads(GstElement* element)
{
    std::vector<PadRef> pads;
    GST_OBJECT_LOCK(element);
    for (GList* p = element->pads; p; p = p->next) pads.push_back(PadRef::retain(GST_PAD(p->data)));
    GST_OBJECT_UNLOCK(element);
    return pads;
}

}  // namespace

StreamKeys nextStreamKeys(const StreamKeys& current, const hub::StreamKeysInStatus& status)
{
    switch (status.kind) {
    case hub::StreamKeysInStatus::Kind::Absent: return current;
    case hub::StreamKeysInStatus::Kind::Named: return StreamKeys{status.key, status.nonce, true};
    case hub::StreamKeysInStatus::Kind::Malformed: break;
    }
    // The false matters: the same empty strings with known true would mean encryption is off and
    // let payload pass.
    return StreamKeys{"", "", false};
}

StreamKeyStore::StreamKeyStore() : _keys(std::make_shared<const StreamKeys>()) {}

void StreamKeyStore::apply(const hub::StreamKeysInStatus& status)
{
    // Leaves the current snapshot in place instead of storing an equal copy.
    if (status.kind == hub::StreamKeysInStatus::Kind::Absent) return;
    _keys.store(std::make_shared<const StreamKeys>(nextStreamKeys(*_keys.load(), status)));
}

void StreamKeyStore::set(std::string key, std::string nonce)
{
    _keys.store(std::make_shared<const StreamKeys>(StreamKeys{std::move(key), std::move(nonce), true}));
}

void StreamKeyStore::forget() { _keys.store(std::make_shared<const StreamKeys>(StreamKeys{"", "", false})); }

std::vector<TaggedElement> find_tagged_elements(GstBin* bin, const std::string& tag)
{
    std::vector<TaggedElement> found;
    GRegex* regex = g_regex_new(tagPattern(tag).c_str(), G_REGEX_OPTIMIZE, static_cast<GRegexMatchFlags>(0), nullptr);
    if (!regex) return found;
    for (ElementRef& element : allElements(GST_ELEMENT(bin))) {
        gchar* name = gst_object_get_name(GST_OBJECT(element.get()));
        std::vector<std::string> matches = name ? tagMatches(regex, name) : std::vector<std::string>();
        g_free(name);
        if (matches.empty()) continue;
        // Several matches leave the choice of pad open, so the token is emptied; taggedPad then
        // finds no colon and the element ends up gated.
        found.push_back({std::move(element), matches.size() == 1 ? matches.front() : std::string()});
    }
    g_regex_unref(regex);
    return found;
}

// For "ENCRYPTION2:SRC" the colon is at index 11 and the word after it is "SRC", giving the pad
// "src". The comparison is case-sensitive, and a pad the element lacks comes back as an empty
// reference.
PadRef taggedPad(const TaggedElement& tagged)
{
    size_t colon = tagged.token.find(':');
    if (colon == std::string::npos || !tagged.element) return {};
    std::string word = tagged.token.substr(colon + 1);
    const char* padName = word == "SINK" ? "sink" : word == "SRC" ? "src" : nullptr;
    if (!padName) return {};
    return PadRef::adopt(gst_element_get_static_pad(tagged.element.get(), padName));
}

CryptAttachment addCryptProbe(GstElement* pipeline, const StreamKeyStore& keys, CryptDirection direction)
{
    CryptAttachment attached;
    if (!pipeline || !GST_IS_BIN(pipeline)) return attached;
    const char* tag = direction == CryptDirection::Encrypt ? "ENCRYPTION" : "DECRYPTION";
    for (const TaggedElement& tagged : find_tagged_elements(GST_BIN(pipeline), tag)) {
        if (PadRef pad = taggedPad(tagged)) {
            // The probe owns this context and deletes it when it is removed or its pad goes away.
            auto* context = new ProbeContext{&keys, direction};
            addPadProbe(pad.get(), kDataProbes, cryptProbe, context,
                        [](gpointer data) { delete static_cast<ProbeContext*>(data); });
            ++attached.probes;
            continue;
        }
        // The tag does not say where the payload is: nothing of the element passes under a key.
        for (const PadRef& pad : allPads(tagged.element.get()))
            addPadProbe(pad.get(), kDataProbes, gateProbe, const_cast<StreamKeyStore*>(&keys), nullptr);
        // The name is reported so that the caller can refuse the pipeline through safeUnder; the
        // gate alone would only stall it silently.
        gchar* name = gst_object_get_name(GST_OBJECT(tagged.element.get()));
        attached.unprobeable.emplace_back(name ? name : "");
        g_free(name);
    }
    return attached;
}

}  // namespace tessura::media
