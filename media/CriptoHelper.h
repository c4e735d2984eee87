#pragma once
// AES-CFB128 of one stream buffer as the hub frames it: the key is the key text's bytes (16, 24 or
// 32 of them), the initialisation vector the first 16 bytes of the nonce text (16 zero bytes for an
// empty nonce), no padding, and the key stream restarts at every buffer. Keeps no state: every call
// sets up and releases its own cipher context.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessura::media {

class CriptoHelper {
public:
    // In place; false (data left unspecified) when the key or nonce is outside the format or the
    // cipher fails.
    static bool encrypt(std::uint8_t* data, std::size_t size, const std::string& key, const std::string& nounce);
    static bool decrypt(std::uint8_t* data, std::size_t size, const std::string& key, const std::string& nounce);
    // Whether a key of that many bytes can be used at all.
    static bool isUsableKeyLength(std::size_t length);
};

}  // namespace tessura::media
