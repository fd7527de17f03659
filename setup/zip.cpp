#include "setup/zip.h"

#include <zip.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

zipr::~zipr() {
    if (za) zip_discard(za);
}

std::unique_ptr<zipr> zipr_open(file_ptr f, std::string& err) {
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_filep_create(f.get(), 0, -1, &ze);
    if (!src) {
        err = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return nullptr;
    }
    // The source owns the stream from here on, also when opening fails.
    f.release();
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &ze);
    if (!za) {
        err = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        zip_source_free(src);
        return nullptr;
    }
    zip_error_fini(&ze);
    auto z = std::make_unique<zipr>();
    z->za = za;
    return z;
}

uint64_t zipr_count(const zipr& z) {
    zip_int64_t n = zip_get_num_entries(z.za, 0);
    return n < 0 ? 0 : uint64_t(n);
}

int zipr_stat(const zipr& z, uint64_t i, zip_entry& e) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z.za, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) return -1;
    e.name = st.name;
    e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    e.is_dir = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
    e.is_link = false;
    zip_uint8_t os = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(z.za, i, 0, &os, &attr) == 0 && os == ZIP_OPSYS_UNIX)
        e.is_link = ((attr >> 16) & 0170000) == 0120000;
    return 0;
}

// The compiler's programs are shell wrappers on Linux: without the run bit
// an unpacked toolchain cannot start its compiler. Only owner-execute is
// taken from the archive; everything else is the usual 0755 or 0644, so an
// archive cannot make files writable by others. Windows has no such bit.
static int keep_exec_bit(const zipr& z, uint64_t i, FILE* out) {
#ifdef _WIN32
    (void)z, (void)i, (void)out;
    return 0;
#else
    zip_uint8_t os = 0;
    zip_uint32_t attr = 0;
    bool exec = zip_file_get_external_attributes(z.za, i, 0, &os, &attr) == 0 && os == ZIP_OPSYS_UNIX &&
                ((attr >> 16) & S_IXUSR);
    return fchmod(fileno(out), exec ? 0755 : 0644) == 0 ? 0 : -1;
#endif
}

int zipr_extract(const zipr& z, uint64_t i, FILE* out) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z.za, i, 0, &st) != 0) return -1;
    zip_file_t* zf = zip_fopen_index(z.za, i, 0);
    if (!zf) return -1;
    char buf[1 << 16];
    uint64_t total = 0;
    int rc = 0;
    for (;;) {
        zip_int64_t n = zip_fread(zf, buf, sizeof buf);
        if (n < 0) { rc = -1; break; }
        if (n == 0) break;
        total += uint64_t(n);
        if ((st.valid & ZIP_STAT_SIZE) && total > st.size) { rc = -1; break; }
        if (fwrite(buf, 1, size_t(n), out) != size_t(n)) { rc = -1; break; }
    }
    if (zip_fclose(zf) != 0) rc = -1;
    if (rc == 0 && (st.valid & ZIP_STAT_SIZE) && total != st.size) rc = -1;
    if (rc == 0) rc = keep_exec_bit(z, i, out);
    return rc;
}
