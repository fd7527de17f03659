/* The game's entry: its command line, its start checks and its frame loop.
     Tundrel.exe BOOT_PROGRAM DISC       the boot check's form
     Tundrel.exe --build-pipelines       the pipeline cache, then exit
     Tundrel.exe                         the front end's start: disc 1 from
                                         data\disc_image.txt, the program from
                                         data\files\1ST_READ.BIN beside the exe
   Every failure ends with one line on standard error and a non-zero exit
   code: 2 for a command line, variable or route that can't be used, 1 for
   everything else. */
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "output.h"
#include "route.h"
#include "settings.h"

#define USAGE "usage: Tundrel.exe [BOOT_PROGRAM DISC_IMAGE | --build-pipelines]"

/* One run's state, handed from step to step below. main keeps it static, so every field starts
   zeroed, and fail relies on that: a null log or report_dir switches that output off, which lets
   it be called before the settings are read. */
typedef struct run {
    kv_settings set;
    kv_out out;
    kv_route route;
    kv_guest guest;
    /* Set once kv_guest_init has succeeded. Until then fail passes no guest to the bug report,
       which then shows frame 0 and 0 cycles. */
    int guest_ready;
    kv_disc *disc;
    uint8_t *vmu;
    uint32_t *fb;
    char *exe_dir;
    int window_scale;
} run;

/* Hands code back so that a caller can report and return in one statement. The function that finds
   a failure calls it; those further up only pass the code on, since a second call would print a
   second error line. */
static int fail(run *r, int code, const char *message)
{
    fprintf(stderr, "error: %s\n", message);
    fflush(stderr);
    kv_log(&r->out, "error: %s", message);
    kv_bug_report(&r->out, message, r->guest_ready ? &r->guest : NULL, kv_disc_kind(r->disc));
    return code;
}

/* Starts from the UTF-16 command line, so names outside the ANSI code page survive the conversion
   to UTF-8. The program name is dropped: three words give a count of 2, with out[0] and out[1]
   filled and the third slot left NULL. */
static char **arguments(int *count)
{
    int n = 0;
    LPWSTR *w = CommandLineToArgvW(GetCommandLineW(), &n);
    char **out = kv_alloc((size_t)(n > 0 ? n : 1) * sizeof *out);
    for (int i = 1; i < n; ++i) out[i - 1] = kv_w2u(w[i]);
    LocalFree(w);
    *count = n > 1 ? n - 1 : 0;
    return out;
}

/* The path in a variable, or the default below the exe's folder. */
static char *beside_exe(run *r, const char *value, const char *fallback)
{
    return value ? kv_strdup(value) : kv_path_join(r->exe_dir, fallback);
}

/* Disc 1 as data\disc_image.txt names it: its first line, a name in the
   data folder (the game data file) or a full path (an image in place). */
static char *image_from_list(run *r, char *err)
{
    char *data = kv_path_join(r->exe_dir, "data");
    char *list = kv_path_join(data, "disc_image.txt");
    uint8_t *text;
    size_t size;
    char *image = NULL, why[KV_ERR];
    if (kv_read_file(list, 64u << 10, &text, &size, why) != 0) {
        kv_errf(err, "the game does not know its disc: %s; run tundrel-setup again", why);
    } else {
        char *line = (char *)text;
        /* The terminator goes one past the bytes read, so the buffer from kv_read_file must hold
           at least size + 1 bytes. */
        line[size] = 0;
        /* A byte order mark would otherwise become part of the path. In a file shorter than three
           bytes the terminator fails one of the comparisons, so nothing behind it is read. */
        if ((uint8_t)line[0] == 0xef && (uint8_t)line[1] == 0xbb && (uint8_t)line[2] == 0xbf) line += 3;
        line[strcspn(line, "\r\n")] = 0;
        if (!line[0])
            kv_errf(err, "%s names no disc image: run tundrel-setup again", list);
        else
            image = kv_path_is_abs(line) ? kv_strdup(line) : kv_path_join(data, line);
        free(text);
    }
    free(data);
    free(list);
    return image;
}

/* The translated blocks belong to one exact program, so any other digest is refused. *boot can be
   set even when this fails; the caller frees it. */
static int load_boot(run *r, const char *path, uint8_t **boot, size_t *size)
{
    char err[KV_ERR], hex[65];
    if (kv_read_file(path, KV_RAM_BYTES, boot, size, err) != 0) return fail(r, 1, err);
    if (kv_sha256(*boot, *size, hex) != 0) return fail(r, 1, "the boot program's SHA-256 cannot be computed");
    if (_stricmp(hex, sh4x_program_sha256) != 0) {
        kv_errf(err, "the boot program %s is not the one this game was built from (SHA-256 %s, the game's is %s): "
                     "run tundrel-setup again",
                path, hex, sh4x_program_sha256);
        return fail(r, 1, err);
    }
    return 0;
}

/* Leaves the disc in r->disc and the boot header in ip_sector, which kv_guest_init needs later.
   Product and version must both match, so another version of the same game is refused too. After a
   failed check r->disc stays set, and the bug report can still name the disc's kind. */
static int open_disc(run *r, const char *image, uint8_t *ip_sector)
{
    char err[KV_ERR], why[KV_ERR], product[32], version[16];
    /* The disc readers take a Windows path (they add the long form). */
    char *native = kv_native_path(image);
    r->disc = kv_disc_open(native, why);
    free(native);
    if (!r->disc) {
        kv_errf(err, "cannot open the disc %s: %s", image, why);
        return fail(r, 1, err);
    }
    if (kv_disc_ip(r->disc, product, sizeof product, version, sizeof version, ip_sector, why) != 0) {
        kv_errf(err, "the disc %s has no readable boot header: %s", image, why);
        return fail(r, 1, err);
    }
    if (strcmp(product, kv_game.product) != 0 || strcmp(version, kv_game.version) != 0) {
        kv_errf(err, "the disc %s is %s %s, not %s (%s %s): give a disc of this game", image, product, version,
                kv_game.title, kv_game.product, kv_game.version);
        return fail(r, 1, err);
    }
    kv_log(&r->out, "disc: %s (%s)", image, kv_disc_kind(r->disc));
    return 0;
}

static int open_outputs(run *r, const char *vmu_path)
{
    char err[KV_ERR];
    int fresh = 0;
    r->vmu = kv_alloc(KV_VMU_BYTES);
    if (kv_vmu_load(vmu_path, r->vmu, &fresh, err) != 0) return fail(r, 1, err);
    kv_log(&r->out, "memory card: %s%s", vmu_path, fresh ? " (new)" : "");
    if (r->set.hash_out) {
        char *dir = kv_path_dir(r->set.hash_out);
        /* Whichever of the two steps fails writes err, so the one test of hashes below covers
           both. */
        if (kv_mkdirs(dir, err) == 0 && !(r->out.hashes = kv_fopen(r->set.hash_out, "wb")))
            kv_errf(err, "cannot write the hash file %s (DUSKMOOR_HASH_OUT)", r->set.hash_out);
        free(dir);
        if (!r->out.hashes) return fail(r, 1, err);
    }
    if (r->set.savestate_dir) {
        if (kv_mkdirs(r->set.savestate_dir, err) != 0) return fail(r, 1, err);
        /* Borrowed from the settings, not copied: the string must stay valid as long as
           checkpoints are written. */
        r->out.state_dir = r->set.savestate_dir;
    }
    return 0;
}

/* An unreadable route and one that does not parse both give code 2. The inner reason needs its own
   buffer, because kv_errf cannot format err into itself. */
static int read_route(run *r)
{
    char err[KV_ERR], why[KV_ERR];
    uint8_t *text;
    size_t size;
    if (kv_read_file(r->set.input_script, KV_ROUTE_MAX_BYTES, &text, &size, why) != 0) {
        kv_errf(err, "DUSKMOOR_INPUT_SCRIPT=%s is not usable: %s", r->set.input_script, why);
        return fail(r, 2, err);
    }
    int rc = kv_route_parse((const char *)text, size, &r->route, why);
    free(text);
    if (rc != 0) {
        kv_errf(err, "the route %s (DUSKMOOR_INPUT_SCRIPT), %s", r->set.input_script, why);
        return fail(r, 2, err);
    }
    return 0;
}

/* The save comes first, so that the picture, the hashes and the save state all show the guest
   after it. With save 0 neither the guest nor the card is changed. */
static int checkpoint(run *r, const char *label, int save)
{
    char err[KV_ERR];
    if (save) kv_guest_save(&r->guest, r->vmu);
    kv_draw(r->fb, &r->guest);
    return kv_checkpoint(&r->out, label, &r->guest, r->fb, err) == 0 ? 0 : fail(r, 1, err);
}

/* Frames from 1: the route's presses and releases of frame n apply before
   it runs, its checkpoints after it, whatever their order in the file. */
static int frames(run *r)
{
    char err[KV_ERR];
    const kv_event *ev = r->route.events;
    size_t next = 0;
    uint32_t pad = 0;
    double t0 = kv_now();
    for (uint64_t n = 1;; ++n) {
        /* Frame n owns the events from next up to end. The list must be sorted by frame and start
           no lower than 1, or an event already passed would block all those behind it. With events
           at frames 1, 1 and 4, frame 1 takes two, frames 2 and 3 none, and frame 4 the last. */
        size_t end = next;
        while (end < r->route.count && ev[end].frame == n) ++end;
        /* pad carries over, so a button stays held until its release. When one frame both presses
           and releases a button, the later event in the list wins. */
        for (size_t i = next; i < end; ++i)
            if (ev[i].kind == KV_PRESS)
                pad |= ev[i].buttons;
            else if (ev[i].kind == KV_RELEASE)
                pad &= ~ev[i].buttons;
        if (kv_guest_frame(&r->guest, pad, err) != 0) return fail(r, 1, err);
        if (r->set.window) {
            kv_draw(r->fb, &r->guest);
            /* A closed window is a normal end: returning 0 lets play store the card. Checkpoints
               due on this frame are not taken. */
            if (!kv_window_show(r->fb)) {
                kv_log(&r->out, "window closed at frame %llu", (unsigned long long)n);
                return 0;
            }
        }
        if (r->set.hash_at.set && n == r->set.hash_at.value && checkpoint(r, "title", 0) != 0) return 1;
        for (size_t i = next; i < end; ++i)
            if (ev[i].kind == KV_CHECKPOINT && checkpoint(r, ev[i].label, 1) != 0) return 1;
        next = end;
        /* Tested after the checkpoints, so those of the last frame are still written. Frames count
           from 1, so a value of 0 never matches. */
        if (r->set.exit_after.set && n == r->set.exit_after.value) {
            kv_log(&r->out, "exit after %llu frames", (unsigned long long)n);
            return 0;
        }
        if (!r->set.fast) {
            /* Frame n is due at t0 + n/60, not a fixed time after the previous frame, so small
               errors do not add up and a late run catches up without sleeping. Frame 60 is due at
               1.0 s; reached at 0.9875 s, it sleeps 12 ms. */
            double wait = t0 + (double)n / 60.0 - kv_now();
            if (wait > 0.001) Sleep((DWORD)(wait * 1000.0));
        }
    }
}

static int play(run *r, const char *boot_arg, const char *image_arg)
{
    char err[KV_ERR];
    /* The log opens before anything else, so that every later failure can be written to it. */
    if (r->set.log) {
        char *dir = kv_path_dir(r->set.log);
        if (kv_mkdirs(dir, err) == 0 && !(r->out.log = kv_fopen(r->set.log, "wb")))
            kv_errf(err, "cannot write the log file %s (DUSKMOOR_LOG)", r->set.log);
        free(dir);
        if (!r->out.log) return fail(r, 1, err);
    }
    kv_log(&r->out, "%s for %s %s %s", kv_game.runtime, kv_game.title, kv_game.product, kv_game.version);
    if (r->set.input_script && read_route(r) != 0) return 2;
    if (kv_guest_check_code(err) != 0) return fail(r, 1, err);

    char *boot_path = beside_exe(r, boot_arg, "data\\files\\1ST_READ.BIN");
    /* The setting wins over the argument, and the argument over the list file. Only
       image_from_list can return NULL, and it has then filled err for the fail below. */
    char *image = r->set.gdi ? kv_strdup(r->set.gdi) : image_arg ? kv_strdup(image_arg) : image_from_list(r, err);
    char *vmu_path = beside_exe(r, r->set.vmu, "saves\\vmu.bin");
    uint8_t *boot = NULL, ip_sector[KV_SECTOR];
    size_t boot_size = 0;
    /* From here on no failure returns early: rc skips the remaining steps and control still
       reaches the frees at the end. */
    int rc = !image ? fail(r, 1, err) : load_boot(r, boot_path, &boot, &boot_size);
    if (rc == 0) rc = open_disc(r, image, ip_sector);
    if (rc == 0) rc = open_outputs(r, vmu_path);
    if (rc == 0 && (!r->set.ini || strcmp(r->set.ini, "none") != 0)) {
        char *ini = kv_path_join(r->exe_dir, "tundrel.ini");
        int keys = kv_ini_read(ini, &r->window_scale);
        kv_log(&r->out, "settings: %s %s", ini, keys < 0 ? "not found" : "read");
        free(ini);
    }
    if (rc == 0 && kv_guest_init(&r->guest, boot, boot_size, r->vmu, r->set.rtc.set ? r->set.rtc.value
                                                                                     : (uint64_t)time(NULL),
                                 r->disc, ip_sector, err) != 0)
        rc = fail(r, 1, err);
    r->guest_ready = rc == 0;
    r->fb = kv_alloc((size_t)KV_FB_W * KV_FB_H * sizeof *r->fb);
    if (rc == 0 && r->set.window && kv_window_open(r->window_scale, err) != 0) rc = fail(r, 1, err);
    if (rc == 0) rc = frames(r);
    /* The card file is replaced only after a run that ended with 0; after a failure the file keeps
       its earlier contents. */
    if (rc == 0 && kv_vmu_store(vmu_path, r->vmu, err) != 0) rc = fail(r, 1, err);
    if (r->set.window) kv_window_close();
    free(boot);
    free(boot_path);
    free(image);
    free(vmu_path);
    return rc;
}

static int pipelines(run *r)
{
    char err[KV_ERR];
    if (kv_guest_check_code(err) != 0) return fail(r, 1, err);
    char *cache = beside_exe(r, r->set.pipeline_cache, "tundrel_pipelines.bin");
    int rc = kv_pipelines_build(cache, r->set.aa ? r->set.aa : "off", err) == 0 ? 0 : fail(r, 1, err);
    free(cache);
    return rc;
}

int main(void)
{
    /* Lines end in a single line feed, as the callers read them. */
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);

    static run r;
    char err[KV_ERR];
    int argc;
    char **argv = arguments(&argc);
    r.exe_dir = kv_exe_dir();
    r.window_scale = 2;
    r.out.start = kv_now();
    int rc;
    /* A single argument can only be --build-pipelines, because a boot program needs its disc
       beside it. */
    if (argc > 2 || (argc == 1 && strcmp(argv[0], "--build-pipelines") != 0)) {
        rc = fail(&r, 2, USAGE);
    } else if (kv_settings_read(&r.set, err) != 0) {
        rc = fail(&r, 2, err);
    } else {
        r.out.report_dir = r.set.bugreport_dir;
        rc = argc == 1 ? pipelines(&r) : play(&r, argc == 2 ? argv[0] : NULL, argc == 2 ? argv[1] : NULL);
    }
    if (r.out.hashes) fclose(r.out.hashes);
    if (r.out.log) fclose(r.out.log);
    fflush(stdout);
    return rc;
}
