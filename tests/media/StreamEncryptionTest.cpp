// Stream encryption: the cipher against the published AES-CFB128 vectors and the hub's key and
// nonce rules, the search for tagged elements, and the probe on buffers and buffer lists in real
// pipelines.

#include "media/BuiltPipeline.h"
#include "media/CriptoHelper.h"
#include "media/StreamEncryption.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace tessura::media {
namespace {

std::string hexToBytes(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<std::uint8_t> bytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

const std::string kIv = hexToBytes("000102030405060708090a0b0c0d0e0f");
const std::string kPlain = hexToBytes("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");

std::optional<std::vector<std::uint8_t>> run(bool encrypt, std::vector<std::uint8_t> data, const std::string& key,
                                             const std::string& nonce)
{
    bool ok = encrypt ? CriptoHelper::encrypt(data.data(), data.size(), key, nonce)
                      : CriptoHelper::decrypt(data.data(), data.size(), key, nonce);
    if (!ok) return std::nullopt;
    return data;
}

TEST(CriptoHelper, PublishedCfb128Vectors)
{
    // NIST SP 800-38A, F.3.13 and F.3.17 (first two blocks).
    EXPECT_EQ(run(true, bytes(kPlain), hexToBytes("2b7e151628aed2a6abf7158809cf4f3c"), kIv),
              bytes(hexToBytes("3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b")));
    std::string key256 = hexToBytes("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    EXPECT_EQ(run(true, bytes(kPlain), key256, kIv),
              bytes(hexToBytes("dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b")));
    EXPECT_EQ(run(false, bytes(hexToBytes("dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b")), key256,
                  kIv),
              bytes(kPlain));
}

TEST(CriptoHelper, KeyAndNonceRules)
{
    std::vector<std::uint8_t> data = bytes("seventeen bytes!!");
    struct Case {
        const char* name;
        std::string key, nonce;
        bool works;
    } cases[] = {
        {"AES-128, empty nonce", std::string(16, 'k'), "", true},
        {"AES-192", std::string(24, 'k'), std::string(16, 'n'), true},
        {"AES-256, 24-character nonce", std::string(32, 'k'), std::string(24, 'n'), true},
        {"20-character key", std::string(20, 'k'), "", false},
        {"empty key", "", std::string(16, 'n'), false},
        {"15-character nonce", std::string(16, 'k'), std::string(15, 'n'), false},
    };
    for (const auto& c : cases) {
        auto out = run(true, data, c.key, c.nonce);
        EXPECT_EQ(out.has_value(), c.works) << c.name;
        if (!out) continue;
        EXPECT_EQ(out->size(), data.size()) << c.name;  // no padding
        EXPECT_NE(*out, data) << c.name;
        EXPECT_EQ(run(false, *out, c.key, c.nonce), data) << c.name;
    }
    // An empty nonce is an all-zero vector; only the first 16 nonce bytes count.
    EXPECT_EQ(run(true, data, std::string(16, 'k'), ""), run(true, data, std::string(16, 'k'), std::string(16, '\0')));
    EXPECT_EQ(run(true, data, std::string(32, 'k'), std::string(16, 'n') + "tail1234"),
              run(true, data, std::string(32, 'k'), std::string(16, 'n')));
}

// What each status does to the pair the engine holds, from each state it may be in: only a status
// that names the pair changes it, and a pair the hub sends in another type than text is unknown.
TEST(StreamKeys, StatusesMoveThePairOnlyWhenTheyNameIt)
{
    const StreamKeys off{"", "", true}, inForce{"0123456789abcdef", "fedcba9876543210", true}, unknown{"", "", false};
    const nlohmann::json binaryKey = nlohmann::json::binary(bytes("0123456789abcdef"));
    struct Case {
        const char* name;
        nlohmann::json status;
        std::optional<StreamKeys> next;  // none: the pair stays as it was
    } cases[] = {
        {"empty status", nlohmann::json::object(), std::nullopt},
        {"no status map", nlohmann::json(), std::nullopt},
        {"a list", nlohmann::json::array({nlohmann::json::object()}), std::nullopt},
        {"other fields only", {{"audioOn", true}, {"presenters", nlohmann::json::array()}}, std::nullopt},
        {"a new pair", {{"cryptoKey", std::string(32, 'K')}, {"cryptoNonce", ""}},
         StreamKeys{std::string(32, 'K'), "", true}},
        {"the pair named empty", {{"cryptoKey", ""}, {"cryptoNonce", ""}}, off},
        {"only the key, empty", {{"cryptoKey", ""}}, off},
        {"only the key", {{"cryptoKey", "0123456789abcdef"}}, StreamKeys{"0123456789abcdef", "", true}},
        {"the key as bytes", {{"cryptoKey", binaryKey}, {"cryptoNonce", "fedcba9876543210"}}, unknown},
        {"the nonce as bytes", {{"cryptoKey", "0123456789abcdef"}, {"cryptoNonce", binaryKey}}, unknown},
        {"both as bytes", {{"cryptoKey", binaryKey}, {"cryptoNonce", binaryKey}}, unknown},
        {"the key a number", {{"cryptoKey", 7}, {"cryptoNonce", ""}}, unknown},
        {"the key null", {{"cryptoKey", nullptr}, {"cryptoNonce", ""}}, unknown},
    };
    for (const auto& c : cases) {
        for (const StreamKeys& before : {off, inForce, unknown}) {
            SCOPED_TRACE(std::string(c.name) + ", from state " + std::to_string(static_cast<int>(before.state())));
            const StreamKeys after = nextStreamKeys(before, hub::readStreamKeys(c.status));
            const StreamKeys& expected = c.next ? *c.next : before;
            EXPECT_EQ(after.state(), expected.state());
            EXPECT_EQ(after.key, expected.key);
            EXPECT_EQ(after.nonce, expected.nonce);
        }
    }
}

class GstTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

struct TagCase {
    const char* name;
    std::vector<const char*> elementNames;
    std::vector<std::string> expectedTokens;  // "" for a name that carries the tag more than once
};

using TaggedElements = GstTest;

TEST_F(TaggedElements, NamesThatCarryTheTag)
{
    const TagCase cases[] = {
        {"source pad word", {"ENCRYPTION:SRC"}, {"ENCRYPTION:SRC"}},
        {"digit and sink pad word", {"ENCRYPTION1:SINK"}, {"ENCRYPTION1:SINK"}},
        {"no pad word", {"ENCRYPTION"}, {"ENCRYPTION"}},
        {"after a non-letter", {"pay_ENCRYPTION:SRC"}, {"ENCRYPTION:SRC"}},
        {"after a letter", {"xENCRYPTION:SRC"}, {}},
        {"the tag twice", {"ENCRYPTION:SRC_ENCRYPTION:SINK"}, {""}},
        {"the other direction", {"DECRYPTION:SRC"}, {}},
        {"two tagged elements", {"a_ENCRYPTION:SRC", "b_ENCRYPTION:SINK"}, {"ENCRYPTION:SRC", "ENCRYPTION:SINK"}},
    };
    for (const auto& c : cases) {
        GstElement* bin = gst_bin_new(nullptr);
        for (const char* name : c.elementNames) gst_bin_add(GST_BIN(bin), gst_element_factory_make("identity", name));
        std::vector<TaggedElement> found = find_tagged_elements(GST_BIN(bin), "ENCRYPTION");
        std::vector<std::string> tokens;
        for (const auto& f : found) tokens.push_back(f.token);
        std::sort(tokens.begin(), tokens.end());
        std::vector<std::string> expected = c.expectedTokens;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(tokens, expected) << c.name;
        gst_object_unref(bin);
    }
}

TEST_F(TaggedElements, NestedBinsAreSearchedAndPadWordsNameThePad)
{
    GstElement* outer = gst_bin_new(nullptr);
    GstElement* inner = gst_bin_new("inner");
    gst_bin_add(GST_BIN(inner), gst_element_factory_make("identity", "ENCRYPTION:SRC"));
    gst_bin_add(GST_BIN(outer), inner);
    gst_bin_add(GST_BIN(outer), gst_element_factory_make("identity", "ENCRYPTION:SINK"));
    gst_bin_add(GST_BIN(outer), gst_element_factory_make("identity", "x_ENCRYPTION"));
    gst_bin_add(GST_BIN(outer), gst_element_factory_make("identity", "y_ENCRYPTION:PAD"));
    std::vector<TaggedElement> found = find_tagged_elements(GST_BIN(outer), "ENCRYPTION");
    ASSERT_EQ(found.size(), 4u);
    for (const auto& f : found) {
        SCOPED_TRACE(f.token);
        PadRef pad = taggedPad(f);
        if (f.token == "ENCRYPTION:SINK" || f.token == "ENCRYPTION:SRC") {
            ASSERT_TRUE(pad);
            EXPECT_STREQ(GST_PAD_NAME(pad.get()), f.token == "ENCRYPTION:SINK" ? "sink" : "src");
        } else {
            EXPECT_FALSE(pad);
        }
    }
    gst_object_unref(outer);
}

// appsrc ! [tagged element] ! appsink, with the cipher probe attached as the engine does.
class CryptPipeline : public GstTest {
protected:
    // One probe on the tagged element, as the plain cases expect.
    bool build(const std::string& middle, CryptDirection direction = CryptDirection::Encrypt)
    {
        CryptAttachment attached = attach("appsrc name=src format=time " + middle + " ! appsink name=out sync=false",
                                          direction);
        return attached.probes == 1 && attached.unprobeable.empty();
    }
    CryptAttachment attach(const std::string& text, CryptDirection direction = CryptDirection::Encrypt)
    {
        std::string error;
        built = BuiltPipeline::parse(text, "", error);
        EXPECT_TRUE(built) << error;
        if (!built) return {};
        built->takeFromText({"src", "out", "out2", "out3"});
        keepWhatComes();
        CryptAttachment attached = addCryptProbe(built->pipeline(), keys, direction);
        built->setState(GST_STATE_PLAYING);
        return attached;
    }
    // The pipelines are built as hub texts are, which keep only the newest buffer in a sink that no
    // one reads; the test reads its sinks, buffer after buffer.
    void keepWhatComes()
    {
        for (const char* sink : {"out", "out2", "out3"})
            if (GstElement* element = built->element(sink)) g_object_set(element, "max-buffers", 0u, "drop", FALSE, nullptr);
    }
    void push(const std::string& payload)
    {
        GstBuffer* buffer = gst_buffer_new_memdup(payload.data(), payload.size());
        gst_app_src_push_buffer(GST_APP_SRC(built->element("src")), buffer);
    }
    std::optional<std::string> pull(double seconds = 2.0, const char* sink = "out")
    {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(built->element(sink)),
                                                         static_cast<GstClockTime>(seconds * GST_SECOND));
        if (!sample) return std::nullopt;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_READ);
        std::string out(reinterpret_cast<const char*>(map.data), map.size);
        gst_buffer_unmap(buffer, &map);
        gst_sample_unref(sample);
        return out;
    }
    static std::string encrypted(const std::string& plain, const std::string& key, const std::string& nonce)
    {
        std::string out = plain;
        CriptoHelper::encrypt(reinterpret_cast<std::uint8_t*>(out.data()), out.size(), key, nonce);
        return out;
    }
    void TearDown() override { built.reset(); }

    StreamKeyStore keys;
    std::shared_ptr<BuiltPipeline> built;
    const std::string key = std::string("0123456789abcdef");
    const std::string nonce = std::string("fedcba9876543210");
};

// A pipeline built while the hub asked for no encryption follows the hub when a key comes later;
// and before a new session's first status nothing leaves at all, ciphered or not.
TEST_F(CryptPipeline, APairThatComesAfterTheBuildStillAppliesAndAnUnknownPairSendsNothing)
{
    ASSERT_TRUE(build("! identity name=ENCRYPTION:SRC"));
    push("hello hub");
    EXPECT_EQ(pull(), "hello hub");
    keys.set(key, nonce);
    push("hello hub");
    EXPECT_EQ(pull(), encrypted("hello hub", key, nonce));

    keys.forget();
    push("before the status");
    EXPECT_FALSE(pull(0.5).has_value());
    keys.set(key, nonce);
    push("after the status");
    EXPECT_EQ(pull(), encrypted("after the status", key, nonce));
}

TEST_F(CryptPipeline, BuffersAreCipheredWithTheCurrentPairAndTheKeyStreamRestartsPerBuffer)
{
    keys.set(key, nonce);
    ASSERT_TRUE(build("! identity name=ENCRYPTION:SRC"));
    push("same payload");
    push("same payload");
    auto first = pull(), second = pull();
    EXPECT_EQ(first, encrypted("same payload", key, nonce));
    EXPECT_EQ(second, first);

    // A new pair applies to the running stream at once; clearing it passes buffers unchanged.
    std::string key2(32, 'K');
    keys.set(key2, "");
    push("after the change");
    EXPECT_EQ(pull(), encrypted("after the change", key2, ""));
    keys.set("", "");
    push("in clear");
    EXPECT_EQ(pull(), "in clear");
}

TEST_F(CryptPipeline, AKeyOutsideTheFormatDropsEveryBuffer)
{
    keys.set(std::string(20, 'k'), "");
    ASSERT_TRUE(build("! identity name=ENCRYPTION:SRC"));
    push("never in clear");
    EXPECT_FALSE(pull(0.5).has_value());
    keys.set(key, nonce);
    push("again ciphered");
    EXPECT_EQ(pull(), encrypted("again ciphered", key, nonce));
}

TEST_F(CryptPipeline, BufferListsAreCipheredBufferByBuffer)
{
    keys.set(key, nonce);
    // The tag on the source itself: appsrc pushes the list as a list through that pad.
    std::string error;
    built = BuiltPipeline::parse("appsrc name=ENCRYPTION:SRC format=time ! appsink name=out sync=false", "", error);
    ASSERT_TRUE(built) << error;
    built->takeFromText({"ENCRYPTION:SRC", "out"});
    keepWhatComes();
    ASSERT_EQ(addCryptProbe(built->pipeline(), keys, CryptDirection::Encrypt).probes, 1);
    built->setState(GST_STATE_PLAYING);
    GstBufferList* list = gst_buffer_list_new();
    for (const char* p : {"packet one", "packet two", "packet one"})
        gst_buffer_list_add(list, gst_buffer_new_memdup(p, strlen(p)));
    gst_app_src_push_buffer_list(GST_APP_SRC(built->element("ENCRYPTION:SRC")), list);
    EXPECT_EQ(pull(), encrypted("packet one", key, nonce));
    EXPECT_EQ(pull(), encrypted("packet two", key, nonce));
    EXPECT_EQ(pull(), encrypted("packet one", key, nonce));
}

// Each branch of a tee carries a tagged element of its own, one inside a nested bin: every one of
// them transforms its payload, none passes in clear.
TEST_F(CryptPipeline, EveryTaggedElementIsCiphered)
{
    keys.set(key, nonce);
    CryptAttachment attached = attach("appsrc name=src format=time ! tee name=t "
                                      "t. ! queue ! identity name=a_ENCRYPTION:SRC ! appsink name=out sync=false "
                                      "t. ! queue ! identity name=b_ENCRYPTION1:SINK ! appsink name=out2 sync=false "
                                      "t. ! queue ! ( identity name=c_ENCRYPTION2:SRC ) ! appsink name=out3 sync=false");
    EXPECT_EQ(attached.probes, 3);
    EXPECT_TRUE(attached.unprobeable.empty());
    push("to every branch");
    for (const char* sink : {"out", "out2", "out3"}) EXPECT_EQ(pull(2.0, sink), encrypted("to every branch", key, nonce)) << sink;
}

// A tag that does not name a pad of its element (no pad word, another word, a pad the element only
// makes on request, the tag twice in one name) gives the payload no place to be transformed: it
// passes only while the hub names no key, and the attachment tells the stream that it may not run
// under a key or an unknown pair.
TEST_F(CryptPipeline, ATagWithoutAPadToTransformCarriesPayloadOnlyWhileEncryptionIsOff)
{
    const char* const middles[] = {"! identity name=ENCRYPTION", "! identity name=pay_ENCRYPTION:PAD",
                                   "! tee name=ENCRYPTION:SRC", "! identity name=ENCRYPTION:SRC_ENCRYPTION:SINK"};
    for (const char* middle : middles) {
        SCOPED_TRACE(middle);
        keys.set("", "");
        CryptAttachment attached = attach("appsrc name=src format=time " + std::string(middle) +
                                          " ! appsink name=out sync=false");
        EXPECT_EQ(attached.probes, 0);
        ASSERT_EQ(attached.unprobeable.size(), 1u);
        EXPECT_TRUE(attached.safeUnder(*keys.snapshot()));
        push("while off");
        EXPECT_EQ(pull(), "while off");

        keys.set(key, nonce);
        EXPECT_FALSE(attached.safeUnder(*keys.snapshot()));
        push("under a key");
        EXPECT_FALSE(pull(0.5).has_value());
        keys.forget();
        EXPECT_FALSE(attached.safeUnder(*keys.snapshot()));
        push("unknown pair");
        EXPECT_FALSE(pull(0.5).has_value());

        keys.set("", "");
        push("off again");
        EXPECT_EQ(pull(), "off again");
        built.reset();
    }
}

TEST_F(CryptPipeline, DecryptionUndoesEncryptionAtTheSinkPad)
{
    keys.set(key, "");
    ASSERT_TRUE(build("! identity name=DECRYPTION:SINK", CryptDirection::Decrypt));
    push(encrypted("from the hub", key, ""));
    EXPECT_EQ(pull(), "from the hub");
}

TEST_F(CryptPipeline, EachBufferMeetsOnePairWhileTheHubChangesIt)
{
    const std::string keyA(16, 'A'), keyB(32, 'B'), nonceA(16, 'a');
    keys.set(keyA, nonceA);
    ASSERT_TRUE(build("! identity name=ENCRYPTION:SRC"));
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (bool a = false; !stop; a = !a) keys.set(a ? keyA : keyB, a ? nonceA : "");
    });
    const std::string plain(1000, 'p');
    const std::string withA = encrypted(plain, keyA, nonceA), withB = encrypted(plain, keyB, "");
    for (int i = 0; i < 200; ++i) {
        push(plain);
        auto out = pull();
        ASSERT_TRUE(out);
        EXPECT_TRUE(*out == withA || *out == withB) << "buffer " << i << " mixed two pairs";
    }
    stop = true;
    changer.join();
}

}  // namespace
}  // namespace tessura::media
