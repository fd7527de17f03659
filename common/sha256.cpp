// The portable half of SHA-256: hashing files and memory over the
// backend's init/update/final, and the digest text.
#include "common/sha256.h"

#include <new>

#include "common/util.h"
#include "common/util_sys.h"

// 64 lower-case hexadecimal characters of a 32-byte digest.
std::string sha256_hex(const unsigned char* digest) {
    static const char HEX[] = "0123456789abcdef";
    std::string s(64, '0');
    for (int i = 0; i < 32; ++i) {
        s[2 * i] = HEX[digest[i] >> 4];
        s[2 * i + 1] = HEX[digest[i] & 15];
    }
    return s;
}

// One read buffer for the whole process, made on first use: files are
// hashed one at a time. Page-aligned, because the system copies into a
// misaligned buffer far more slowly (a third of the hashing time here).
static constexpr size_t READ_PIECE = 0x100000;
static unsigned char* read_buffer() {
    static unsigned char* buf = static_cast<unsigned char*>(::operator new(READ_PIECE, std::align_val_t(4096)));
    return buf;
}

int sha256_file(const std::string& path, std::string& hex) {
    hex.clear();
    file_ptr f(ufopen(path, "rb"));
    if (!f) return -1;
    sys_read_ahead(f.get());
    sha256_ctx c;
    if (sha256_init(c) != 0) return -1;
    unsigned char* buf = read_buffer();
    size_t got;
    while ((got = fread(buf, 1, READ_PIECE, f.get())) > 0) sha256_update(c, buf, got);
    // A read error must not pass off the digest of a prefix as the file's.
    if (ferror(f.get())) {
        sha256_final(c, hex);
        hex.clear();
        return -1;
    }
    return sha256_final(c, hex);
}

std::string sha256_mem(const void* bytes, size_t n) {
    sha256_ctx c;
    std::string hex;
    if (sha256_init(c) != 0) return hex;
    sha256_update(c, bytes, n);
    sha256_final(c, hex);
    return hex;
}
