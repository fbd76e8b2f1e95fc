/*
 * Computes the Content-Security-Policy source for an inline text: the SHA-256 of its bytes,
 * base64-encoded and quoted.
 */
#include "cli/report_assets.h"

#include <openssl/evp.h>

#include <string>

namespace kurvane {

std::string ContentHashSource(std::string_view text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return "'none'";  // allows nothing rather than everything
    // Base64 of a 32-byte digest is 44 characters plus a terminating zero, well inside this
    // buffer; written leaves out the zero.
    unsigned char encoded[2 * EVP_MAX_MD_SIZE];
    const int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written)) + "'";
}

}  // namespace kurvane
