/*
 * Streams files of a disc image through SHA-256, either to compare them with a manifest or to
 * write one. disc_list_files gives the paths and sizes, disc_stream passes each file's bytes in
 * pieces to a callback, and both callbacks end in one helper that updates the digest, the byte
 * count and the optional output file. A check carries one verify_state across its files and
 * restarts only the digest for each, while building a manifest uses a new state per file. A check
 * ends at the first difference, and its outcome kind tells a bad image from a bad manifest or a
 * failing drive.
 */
#include "setup/verify.h"

#include <cstring>

#include "common/sys.h"
#include "disc/ipbin.h"
#include "setup/output.h"
#include "setup/settings.h"

// out_failed is sticky: after one short write nothing more is written, and each later piece
// returns 1 too. The flag may already be set before the first piece. The digest and the count
// advance either way.
static int feed(verify_state& st, const uint8_t* b, size_t n) {
    sha256_update(st.sha, b, n);
    st.done += n;
    if (st.out && !st.out_failed && fwrite(b, 1, n, st.out.get()) != n) st.out_failed = true;
    return st.out_failed ? 1 : 0;
}

int hash_cb(verify_state& st, const uint8_t* b, size_t n) { return feed(st, b, n); }

int verify_cb(verify_state& st, const uint8_t* b, size_t n) {
    int rc = feed(st, b, n);
    double now = now_seconds();
    // A negative last_print makes the very first piece print; after that at least half a second
    // passes between lines, also across files, since the state is shared.
    if (st.last_print < 0 || now - st.last_print >= 0.5) {
        st.last_print = now;
        double total = st.total ? double(st.total) : 1.0;
        // The check owns the stretch from 0.02 to 0.25 of the progress bar. Half the bytes done
        // gives 0.02 + 0.23 * 0.5 = 0.135 and the text 50%.
        progress(0.02 + 0.23 * double(st.done) / total, "Checking your disc (%d%%)", int(double(st.done) * 100 / total));
    }
    return rc;
}

// The key depends on the order of the entries. Null or a value that is not an array gives the
// digest of empty text, the same as an empty array.
std::string manifest_key(const json* files) {
    std::string text;
    if (files && files->kind == JSON_ARRAY)
        for (const json& e : files->children) {
            const char* p = json_str(&e, "path");
            const char* s = json_str(&e, "sha256");
            // Missing members still leave their place in the line: an entry with only the path A
            // becomes "A|-1|".
            text += xprintf("%s|%.0f|%s\n", p ? p : "", json_num(&e, "size", -1), s ? s : "");
        }
    return sha256_mem(text.data(), text.size());
}

// Index of the kept file with this disc path, or -1.
static int kept_index(std::string_view path) {
    // The index is also used for KEEP_NAMES, so both tables must keep the same order.
    for (int i = 0; i < 2; ++i)
        if (ascii_ieq(path, KEEP_FILES[i])) return i;
    return -1;
}

outcome verify_files(discimg* img, bool full, bool save, const json* files) {
    double t0 = now_seconds();
    std::vector<disc_file> list;
    std::string err;
    if (disc_list_files(img, list, err) != 0) {
        utf8_cut(err, 1199);
        return oc_wrong_disc("%s", err.c_str());
    }
    // The caller's list wins; G.expected is consulted only when none was passed.
    if (!files) files = json_get(G.expected.get(), "files");
    if (!files || files->kind != JSON_ARRAY || files->children.empty()) return oc_error("expected.json has no file list");
    const std::vector<json>& want = files->children;

    // Only neighbours are compared, so this relies on the listing placing equal paths next to each
    // other.
    for (size_t i = 1; i < list.size(); ++i)
        if (ascii_ieq(list[i - 1].path, list[i].path))
            return oc_wrong_disc("%s is listed twice in the image's file system: the image is damaged or modified. Make "
                                 "a new image of your disc.",
                                 list[i].path.c_str());
    verify_state st;
    if (full) {
        for (size_t i = 1; i < want.size(); ++i) {
            const char* a = json_str(&want[i - 1], "path");
            const char* b = json_str(&want[i], "path");
            if (a && b && ascii_ieq(a, b)) return oc_error("expected.json lists %s twice", b);
        }
        // With equal counts and no path repeated on either side, finding every manifest entry
        // below also proves that the disc has no extra file. Without this test an added file would
        // go unnoticed.
        if (list.size() != want.size())
            return oc_wrong_disc("The image has %d files, the original disc %d: the image is modified or not the "
                                 "original disc.",
                                 int(list.size()), int(want.size()));
    }
    for (const json& e : want) {
        const char* p = json_str(&e, "path");
        double size = json_num(&e, "size", 0);
        // Uses the same choice of files as the loop below, so that progress ends at 100%. A
        // missing or negative size adds nothing, which keeps the cast to unsigned valid.
        if (size > 0 && (full || (p && kept_index(p) >= 0))) st.total += uint64_t(size);
    }

    for (const json& e : want) {
        const char* path = json_str(&e, "path");
        const char* sha = json_str(&e, "sha256");
        // Comes before the skip below, so a malformed entry is an error even when only the kept
        // files are checked.
        if (!path || !sha) return oc_error("expected.json: a file entry without path or sha256");
        int kept = kept_index(path);
        if (!full && kept < 0) continue;
        const disc_file* f = disc_find(list, path);
        if (!f)
            return oc_wrong_disc("%s is missing from the disc image: the image is incomplete or not the original disc.",
                                 path);
        // A missing size reads as -1, which no unsigned file size equals, so it ends as a
        // mismatch. Comparing sizes first also saves reading a file that can't match.
        double size = json_num(&e, "size", -1);
        if (double(f->size) != size)
            return oc_wrong_disc("%s has the wrong size (%u bytes, the original has %.0f): the image is damaged or "
                                 "modified. Make a new image of your disc.",
                                 path, f->size, size);
        std::string part, target;
        // The data goes to a .part name and gets its final name only after the digest matched, so
        // unchecked data never appears under the target name.
        if (save && kept >= 0) {
            target = path_join(G.work, KEEP_NAMES[kept]);
            part = target + ".part";
            st.out = ufopen(part, "wb");
            if (!st.out) return oc_error("cannot write %s", part.c_str());
            st.out_failed = write_should_fail(part);
        }
        if (sha256_init(st.sha) != 0) return oc_error("SHA-256 is not available on this system");
        int rc = disc_stream(img, *f, [&](const uint8_t* b, size_t n) { return verify_cb(st, b, n); });
        if (st.out) {
            // file_close stands first in the condition so that the file is closed even when a
            // write has already failed.
            bool closed = file_close(st.out, true) && !st.out_failed;
            // A short write is the work drive's fault, never the disc's.
            if (rc == -2 || !closed) return oc_error("cannot write %s", part.c_str());
        }
        if (rc != 0)
            return oc_wrong_disc("%s could not be read from the image (a read error or a truncated image).", path);
        std::string got;
        sha256_final(st.sha, got);
        // An empty digest is the failure sign here; the return value of sha256_final is not looked
        // at.
        if (got.empty()) return oc_error("SHA-256 failed while checking %s", path);
        if (!ascii_ieq(got, sha))
            return oc_wrong_disc("%s does not match the original disc (SHA-256 %.16s..., expected %.16s...): the image "
                                 "is damaged or modified. Make a new image of your disc.",
                                 path, got.c_str(), sha);
        if (!part.empty() && move_replace(part, target, 20) != 0) return oc_error("cannot write %s", target.c_str());
    }
    logf_("verified %d files, %.0f MB in %.1f s", full ? int(want.size()) : 2, double(st.done) / 1e6,
          now_seconds() - t0);
    return outcome::success();
}

// out is assigned only at the very end, so a failure leaves it as it was. The 2 returned on
// failure becomes the program's exit code.
int manifest_of(const std::string& image, std::string& out, std::string& err) {
    discimg_ptr img = discimg_open(image, err);
    if (!img) return 2;
    disc_ip ip;
    std::vector<disc_file> list;
    if (disc_read_ip(img.get(), ip, err) != 0 || disc_list_files(img.get(), list, err) != 0) return 2;

    sb b;
    sb_add(b, "{\n  \"disc\": {\"product\": ");
    json_esc(b, ip.product_number);
    // fields and names run in parallel. The product number is written before them because it is
    // the one member without a leading comma.
    const std::string* fields[] = {&ip.version, &ip.release_date, &ip.area_symbols, &ip.title, &ip.device_info};
    const char* names[] = {"version", "date", "area", "title", "device"};
    for (int i = 0; i < 5; ++i) {
        sb_printf(b, ", \"%s\": ", names[i]);
        json_esc(b, *fields[i]);
    }
    sb_add(b, "},\n  \"files\": [\n");
    for (size_t i = 0; i < list.size(); ++i) {
        // A new state has no output file, so the callback only hashes and counts.
        verify_state st;
        if (sha256_init(st.sha) != 0) {
            err = "SHA-256 is not available on this system";
            return 2;
        }
        if (disc_stream(img.get(), list[i], [&](const uint8_t* p, size_t n) { return hash_cb(st, p, n); }) != 0) {
            err = "cannot read " + list[i].path;
            return 2;
        }
        std::string hex;
        if (sha256_final(st.sha, hex) != 0) {
            err = "SHA-256 failed while reading " + list[i].path;
            return 2;
        }
        sb_add(b, "    {\"path\": ");
        json_esc(b, list[i].path);
        sb_printf(b, ", \"size\": %u, \"sha256\": \"%s\"}%s\n", list[i].size, hex.c_str(),
                  i + 1 < list.size() ? "," : "");
    }
    sb_add(b, "  ]\n}\n");
    out = b.str();
    return 0;
}

int make_manifest_main(const std::string& image) {
    // The reader's own lines name the user's paths: they go to standard
    // error through the redaction, as every other text there does.
    discimg_set_sink([](std::string_view line) {
        std::string r = redact(line);
        fwrite(r.data(), 1, r.size(), g_stderr);
        fflush(g_stderr);
    });
    std::string out, err;
    int rc = manifest_of(image, out, err);
    discimg_set_sink(nullptr);
    if (rc != 0) {
        err_to(g_stderr, "%s", err.c_str());
        return rc;
    }
    // The whole document at once, after every file was read: a failure never
    // leaves half a manifest on standard output.
    if (fwrite(out.data(), 1, out.size(), g_stdout) != out.size() || fflush(g_stdout) != 0) {
        // Exit code 1 means the output failed, as distinct from the 2 of an image that can't be
        // read.
        err_to(g_stderr, "cannot write the manifest to standard output");
        return 1;
    }
    return 0;
}
