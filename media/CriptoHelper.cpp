/*
 * Encrypts or decrypts a buffer in place with AES in CFB128 mode through OpenSSL. Both directions
 * share one routine and differ only in the flag given to the cipher. The key's length alone picks
 * the AES variant, and the public length check asks the same table, so the two cannot disagree.
 */
#include "media/CriptoHelper.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>

namespace tessura::media {

namespace {

const EVP_CIPHER* cipherForKeyLength(std::size_t length)
{
    switch (length) {
    case 16: return EVP_aes_128_cfb128();
    case 24: return EVP_aes_192_cfb128();
    case 32: return EVP_aes_256_cfb128();
    default: return nullptr;
    }
}

bool transform(std::uint8_t* data, std::size_t size, const std::string& key, const std::string& nounce, bool encrypt)
{
    // Settled before the key is handed over: OpenSSL reads as many key bytes as the cipher needs
    // and is not told how many there are.
    const EVP_CIPHER* cipher = cipherForKeyLength(key.size());
    if (!cipher) return false;
    unsigned char iv[16] = {};
    if (!nounce.empty()) {
        // A 15-byte nonce fails here; of a 20-byte one, bytes 0 to 15 are used.
        if (nounce.size() < sizeof iv) return false;
        std::memcpy(iv, nounce.data(), sizeof iv);
    }
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) return false;
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv,
                          encrypt ? 1 : 0) != 1)
        return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // CFB is a stream mode: output and input may share their bytes.
    std::size_t done = 0;
    while (done < size) {
        // The update call takes an int length, so a huge buffer goes in pieces; the context
        // carries the key stream on from one to the next.
        int chunk = static_cast<int>(std::min<std::size_t>(size - done, INT_MAX / 2));
        int out = 0;
        if (EVP_CipherUpdate(ctx.get(), data + done, &out, data + done, chunk) != 1 || out != chunk) return false;
        done += static_cast<std::size_t>(chunk);
    }
    int tail = 0;
    unsigned char scratch[32];
    if (EVP_CipherFinal_ex(ctx.get(), scratch, &tail) != 1 || tail != 0) return false;
    return true;
}

}  // namespace

bool CriptoHelper::encrypt(std::uint8_t* data, std::size_t size, const std::string& key, const std::string& nounce)
{
    return transform(data, size, key, nounce, true);
}

bool CriptoHelper::isUsableKeyLength(std::size_t length) { return cipherForKeyLength(length) != nullptr; }

bool CriptoHelper::decrypt(std::uint8_t* data, std::size_t size, const std::string& key, const std::string& nounce)
{
    return transform(data, size, key, nounce, false);
}

}  // namespace tessura::media
