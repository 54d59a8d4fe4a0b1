/*
 * Provides SHA-256 through OpenSSL, hex text, and a strict base64 codec. The one-shot hash
 * functions are built on the incremental Sha256 class, which owns its OpenSSL context. The encoder
 * and the decoder are table and inverse: what the first writes, the second accepts.
 */
#include "common/crypto.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace qm {

struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : m_impl(std::make_unique<Impl>())
{
    m_impl->ctx = EVP_MD_CTX_new();
    // A constructor has no Result to return, so a failed set-up ends the program rather than leave
    // an object that cannot hash.
    if (!m_impl->ctx || EVP_DigestInit_ex(m_impl->ctx, EVP_sha256(), nullptr) != 1) {
        std::fputs("quellmoor: cannot initialise SHA-256\n", stderr);
        std::abort();
    }
}

Sha256::~Sha256()
{
    // A moved-from object has no Impl, hence the test.
    if (m_impl) EVP_MD_CTX_free(m_impl->ctx);
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size)
{
    EVP_DigestUpdate(m_impl->ctx, data, size);
}

Sha256Digest Sha256::finish()
{
    Sha256Digest out{};
    unsigned len = 0;
    EVP_DigestFinal_ex(m_impl->ctx, out.data(), &len);
    // Finalising closes the context, so it is started afresh and the same object can hash another
    // message.
    EVP_DigestInit_ex(m_impl->ctx, EVP_sha256(), nullptr);
    return out;
}

Sha256Digest sha256(std::string_view bytes)
{
    Sha256 h;
    h.update(bytes);
    return h.finish();
}

std::string sha256_hex(std::string_view bytes)
{
    return to_hex(sha256(bytes));
}

std::string to_hex(const std::uint8_t* data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        // The high four bits come first: the byte 0x2F gives "2f".
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    return out;
}

bool is_sha256_hex(std::string_view text)
{
    // SHA-256 has 32 bytes, hence 64 digits. Both letter cases pass, though to_hex writes lower
    // case.
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// A character's position is its six-bit value; base64_digit must stay the exact inverse.
static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(std::string_view in)
{
    std::string out;
    // Rounds up to whole groups: 4 input bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                     static_cast<unsigned char>(in[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left over. "M" is 0x4D, whose bits split into 19 and 16, giving "TQ==".
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

namespace {

int base64_digit(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text)
{
    // Padding is required, so unpadded text is refused; empty text decodes to an empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int digit[4] = {0, 0, 0, 0};
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=') {
                // Padding only fills the end of the last group, after at least two digits.
                if (!last || k < 2) return std::nullopt;
                ++padding;
                continue;
            }
            // A digit after padding is refused, as in "TQ=A".
            if (padding > 0) return std::nullopt;
            digit[k] = base64_digit(c);
            if (digit[k] < 0) return std::nullopt;
        }
        // Canonical: the bits that padding leaves unused are zero.
        if (padding == 1 && (digit[2] & 0x3) != 0) return std::nullopt;
        // "TQ==" passes because Q is 16, whose low four bits are zero; "TR==" is refused because R
        // is 17. Each byte string thus has exactly one accepted spelling.
        if (padding == 2 && (digit[1] & 0xF) != 0) return std::nullopt;
        std::uint32_t n = (std::uint32_t(digit[0]) << 18) | (std::uint32_t(digit[1]) << 12) |
                          (std::uint32_t(digit[2]) << 6) | std::uint32_t(digit[3]);
        out += static_cast<char>((n >> 16) & 0xFF);
        // Padded positions kept the digit 0, so their bytes are left out here: two padding signs
        // leave one byte, one leaves two.
        if (padding < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (padding < 1) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

}  // namespace qm
