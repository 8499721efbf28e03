/*
 * Computes SHA-1 digests through OpenSSL's EVP interface and renders them as upper-case
 * hexadecimal text, either over bytes already in memory or by streaming a file in 64 KiB blocks.
 * Both paths get a context from newSha1, feed it bytes, then pass it to finish. A failure to open
 * or read the file, or of an OpenSSL call, yields an empty string.
 */
#include "isptool/core/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

namespace zyn::isp {
namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

DigestContext newSha1() {
    DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // A context that was allocated but failed to initialise is dropped, so callers see a null
    // pointer for either failure.
    if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) {
        ctx.reset();
    }
    return ctx;
}

std::string finish(EVP_MD_CTX* ctx) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, digest.data(), &length) != 1) {
        return {};
    }
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: byte 0x3C becomes "3C".
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 0x0F];
    }
    return text;
}

}  // namespace

std::string sha1Hex(std::span<const std::uint8_t> bytes) {
    auto ctx = newSha1();
    if (!ctx || EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1) {
        return {};
    }
    return finish(ctx.get());
}

std::string fileSha1Hex(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    auto ctx = newSha1();
    constexpr std::size_t kBlockSize = std::size_t{64} * 1024;
    std::array<std::uint8_t, kBlockSize> block{};
    bool ok = static_cast<bool>(ctx);
    while (ok) {
        ssize_t n = ::read(fd, block.data(), block.size());
        // A read interrupted by a signal is retried instead of ending the digest as an error.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(n)) == 1;
    }
    ::close(fd);
    return ok ? finish(ctx.get()) : std::string();
}

}  // namespace zyn::isp
