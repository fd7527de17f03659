// The command line of tundrel-setup.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "setup/settings.h"
#include "setup/setup.h"

// Kept by hand beside parse_args: an option added there does not show up here by itself.
const char USAGE[] =
    "usage: tundrel-setup --disc <image.gdi|.cue|.chd> --out <game folder> --cache <folder>\n"
    "                        [--launcher] [--toolchain <folder|zip>] [--toolchain-url <url>] [--jobs N] [--fast]\n"
    "                        [--install-data | --disc-in-place] [--clear-cache | --keep-cache]\n"
    "       tundrel-setup --clear-cache-only --out <game folder> [--cache <folder>]\n"
    "       tundrel-setup --make-manifest <image>\n"
    "  --install-data (the default) / --disc-in-place: write the game data into <game folder>\\data (about\n"
    "    1.2 GB; the disc image is then no longer needed) or keep reading the image where it is.  Without\n"
    "    either, a console asks (default: install); runs without a console install it.\n"
    "  --clear-cache / --keep-cache: after the install, remove or keep the build cache (the compiler, the\n"
    "    translated code, the objects; the game needs none of it).  Without either, a console asks\n"
    "    (default: keep); runs without a console (launchers, scripts) keep it.\n"
    "  --update: the game's updater (a new release's setup over an install): no questions, the game data and\n"
    "    the disc choice as they are (the data is never written again: a damaged copy fails the update)\n"
    "  --update-check on|off: write update_check into <game folder>\\tundrel.ini (the game looks for a new\n"
    "    release once a day at start-up).  Without it, a console asks once (default: no).\n"
    "  --repair: a game on several discs: hash every disc's installed game data in full (a rerun otherwise\n"
    "    checks an unchanged data file by its length, time and header only)\n"
    "  --record-reference: release tooling only; the boot check may run without reference hashes\n"
    "  A game on several discs: --disc once per disc (or --disc1=<image> ... --discN=<image>, or a folder);\n"
    "    the images are placed by their IP.BIN, and the discs not given are looked for next to them\n";

// Leaves alone what earlier arguments already wrote into G and g_given; only the returned action
// tells the caller not to go on.
static parse_result usage_error(std::string msg) {
    return {parse_action::usage_error, std::move(msg), {}};
}

static void add_given(const std::string& image, bool set_disc) {
    if (int(g_given.size()) < MAX_GIVEN) g_given.push_back(image);
    if (set_disc) G.disc = image;
}

// Takes the leading number and ignores what follows: "12x" gives 12, "nope" gives 0. The bounds
// matter where long is wider than int; compile_all later brings the value into its own range.
static int parse_jobs(const std::string& s) {
    errno = 0;
    char* end = nullptr;
    long v = strtol(s.c_str(), &end, 10);
    if (end == s.c_str()) return 0;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

// The --disc=<image>, --discN=<image> and --discN <image> forms. Returns
// false when the option is none of them (an unknown argument).
static bool parse_disc_form(const std::vector<std::string>& args, size_t& i, parse_result& r) {
    const std::string& a = args[i];
    size_t p = 6;   // after "--disc"
    while (p < a.size() && a[p] >= '0' && a[p] <= '9') ++p;
    bool digits = p > 6;
    // The seventh character decides whether this names disc 1.
    bool names_first = a.size() > 6 && (a[6] == '=' || a[6] == '1');
    std::string image;
    if (p < a.size()) {
        // Text other than digits before the "=", as in --discs, is not a disc form. r is left
        // untouched and the caller reports an unknown argument.
        if (a[p] != '=') return false;
        image = a.substr(p + 1);
    } else {
        if (!digits) return false;
        // A separate value is taken only after a single digit from 1 to 9. "--disc2 a.gdi" works,
        // while "--disc12 a.gdi" is told that it needs an image and has to be written with "=".
        bool one_digit = p == 7 && a[6] != '0';
        if (!one_digit || i + 1 >= args.size()) {
            r = usage_error(a + " needs a disc image");
            return true;
        }
        // Moves the caller's index too, so its loop does not read the image as an option. a still
        // refers to the option, which the message below relies on.
        image = args[++i];
    }
    if (image.empty()) {
        r = usage_error(a + " needs a disc image");
        return true;
    }
    // The first image stands in as disc 1 until a form that names disc 1 replaces it: "--disc2
    // a.gdi --disc b.gdi" sets a.gdi, then b.gdi. In the opposite order b.gdi stays.
    add_given(image, G.disc.empty() || names_first);
    return true;
}

// Writes into G and g_given while it reads, so a caller that parses twice has to reset both first.
// Checks that depend on several options wait until the loop is over, which makes their order on
// the command line irrelevant.
parse_result parse_args(const std::vector<std::string>& args) {
    parse_result r;
    bool clear = false, keep = false, install = false, in_place = false, have_out = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool has_next = i + 1 < args.size();
        const std::string* next = has_next ? &args[i + 1] : nullptr;

        if (a == "--help" || a == "-h") return {parse_action::help, {}, {}};
        if (a == "--fast") { G.fast = 1; continue; }
        if (a == "--launcher") { G.launcher = 1; continue; }
        if (a == "--update") { G.update = 1; continue; }
        if (a == "--repair") { G.repair = 1; continue; }
        if (a == "--record-reference") { G.record_reference = 1; continue; }
        if (a == "--clear-cache-only") { G.clear_cache_only = true; continue; }
        if (a == "--clear-cache" || a == "--keep-cache") {
            (a == "--clear-cache" ? clear : keep) = true;
            // Each flag sets its own local, so repeating one is fine and only the pair is an
            // error.
            if (clear && keep) return usage_error("--clear-cache and --keep-cache contradict each other");
            G.cache_choice = a == "--clear-cache" ? 1 : 2;
            continue;
        }
        if (a == "--install-data" || a == "--disc-in-place") {
            (a == "--install-data" ? install : in_place) = true;
            if (install && in_place) return usage_error("--install-data and --disc-in-place contradict each other");
            G.data_choice = a == "--install-data" ? 1 : 2;
            continue;
        }

        // These take the next argument whatever it looks like: "--out --fast" names a folder
        // called --fast.
        bool takes_value = a == "--disc" || a == "--out" || a == "--cache" || a == "--toolchain" ||
                           a == "--toolchain-url" || a == "--jobs" || a == "--update-check" ||
                           a == "--make-manifest";
        if (takes_value) {
            // A missing value, and anything but on or off for --update-check, is reported as an
            // unknown argument under the option's own name.
            if (!next || (a == "--update-check" && *next != "on" && *next != "off"))
                return usage_error("unknown argument " + a);
            ++i;
            if (a == "--disc") {
                if (next->empty()) return usage_error("--disc needs a disc image");
                // Plain --disc always names disc 1, so the last one given wins.
                add_given(*next, true);
            } else if (a == "--out" || a == "--cache") {
                if (next->empty()) return usage_error(a + " needs a folder");
                if (a == "--out") { G.out = path_abs(*next); have_out = true; }
                else { G.cache = path_abs(*next); G.has_cache = true; }
            } else if (a == "--toolchain") {
                G.toolchain = *next; G.has_toolchain = true;
            } else if (a == "--toolchain-url") {
                G.toolchain_url = *next; G.has_toolchain_url = true;
            } else if (a == "--jobs") {
                G.jobs = parse_jobs(*next);
            } else if (a == "--update-check") {
                G.update_check = *next == "on" ? 1 : 0;
            } else {   // --make-manifest acts at once; later options are not read
                return {parse_action::make_manifest, {}, *next};
            }
            continue;
        }

        // The size test leaves out bare --disc, which was handled above with the options that take
        // a value.
        if (a.rfind("--disc", 0) == 0 && a.size() > 6) {
            if (!parse_disc_form(args, i, r)) return usage_error("unknown argument " + a);
            // parse_disc_form also returns true when the image is missing, so the error has to be
            // picked up from r.
            if (r.action == parse_action::usage_error) return r;
            continue;
        }
        return usage_error("unknown argument " + a);
    }

    // --help and --make-manifest have returned by now and need no --out; --clear-cache-only does
    // need it.
    if (!have_out) return usage_error("");
    if (G.update && G.launcher) return usage_error("--update is not for launchers (they update themselves)");
    // Overrides on and off alike, wherever --update-check stood.
    if (G.launcher) G.update_check = -1;
    return r;
}
