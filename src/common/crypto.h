#pragma once
// SHA-256, hexadecimal and Base64.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    Sha256Digest finish();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

Sha256Digest sha256(std::string_view bytes);
// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

std::string to_hex(const std::uint8_t* data, std::size_t size);
inline std::string to_hex(const Sha256Digest& d) { return to_hex(d.data(), d.size()); }
// True for exactly 64 hexadecimal digits (either case).
bool is_sha256_hex(std::string_view text);

// Standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);
// Strict: the standard alphabet, padding required and canonical (unused bits zero), no
// white space, line breaks or anything else.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace qm
