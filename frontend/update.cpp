// Applying an update. The order is what keeps an install whole: the game
// files are backed up before the new setup touches them, every move of a
// top-level entry is written to the journal before it is made, and the
// journal goes only when the update ended ok or was undone in full.
#include "frontend/update.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <ctime>
#include <memory>
#include <thread>

#include "common/bugrep.h"
#include "common/child.h"
#include "common/json.h"
#include "common/sha256.h"
#include "common/sys.h"
#include "frontend/inst.h"
#include "frontend/inst_sys.h"
#include "frontend/upd_sys.h"

// Applies one unpacked release to an installed folder, and undoes it when a step fails.
// apply_update_main checks the call, fills U, takes the install lock and then runs apply_steps or
// hands over to the window hook. apply_steps undoes a leftover journal, waits for the game, backs
// up the game files, runs the new setup, swaps the top-level entries and checks the result; a
// failure leads back through unswap_root and restore_game. upd_recover does the same undoing from
// the journal alone, for a run that died, and upd_recover_at_start calls it when the program
// starts. The steps share U, g_game_before and g_log, so a process can run just one update at a
// time.
upd_state U;
// Function members that are set replace or observe a real step (move, setup, check, test for a
// running game); the others are the retry count and time limits the real steps use.
upd_seams g_upd;
// Used only when not headless. Its result is read like that of apply_steps: 0 means installed,
// anything else failed.
int (*g_upd_window)(const std::string& version) = nullptr;

namespace {

// Limit for U.failure, applied by ufail and once more after PUT_BACK_TAIL has been appended.
constexpr size_t FAILURE_MAX = 1199;
constexpr int SWAP_MAX = 64;
const char PUT_BACK_TAIL[] =
    "; the previous version could not be put back completely (its files are in update\\backup; the next start of "
    "Tundrel tries again)";

// Null outside a run. log_raw then does nothing, so the code below may log without asking whether
// a log is open.
file_ptr g_log;
std::string g_last_error;   // the new setup's last "error: " text
int g_moves = 0;            // moves made in this run, for the seams

// Filled from the environment on the first call and kept for the life of the process.
const bugrep_names& names() {
    static const bugrep_names set = [] {
        bugrep_names s;
        bugrep_names_from_env(s);
        return s;
    }();
    return set;
}

std::string redact(const std::string& t) { return bugrep_redact_names(t, names()); }

// Each line is flushed at once, so the log still shows the last step reached if the process dies.
void log_raw(const std::string& text) {
    if (!g_log) return;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &now);
#else
    localtime_r(&now, &tm);
#endif
    std::string line = xprintf("%02d:%02d:%02d %s\n", tm.tm_hour, tm.tm_min, tm.tm_sec, redact(text).c_str());
    fwrite(line.data(), 1, line.size(), g_log.get());
    fflush(g_log.get());
}

void ulog(const char* fmt, ...) TU_PRINTF(1, 2);
void ulog(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string t = xvprintf(fmt, ap);
    va_end(ap);
    log_raw(t);
    if (U.headless) hprintf("%s\n", t.c_str());
}

// Sets the one failure text that is shown and stored. A later call replaces an earlier one, which
// is why the undo code reports its own troubles with ulog: the first cause must survive it.
void ufail(const char* fmt, ...) TU_PRINTF(1, 2);
void ufail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string t = xvprintf(fmt, ap);
    va_end(ap);
    utf8_cut(t, FAILURE_MAX);
    U.failure = t;
    ulog("error: %s", t.c_str());
}

// Headless output rounds to whole percents: 0.92 becomes 92.5 and prints as 92. Otherwise the sink
// gets a line such as "progress 0.920 Installing the new release's files".
void apply_progress(double fraction, const std::string& text) {
    if (U.headless) hprintf("[%3d%%] %s\n", int(fraction * 100 + 0.5), text.c_str());
    else if (J.sink) J.sink(xprintf("progress %.3f %s", fraction, text.c_str()));
}

// Takes each output line of the setup and of the installed version's check. A child's own progress
// is squeezed into its share of the whole: with an offset of 0.1 and a scale of 0.8, a child at
// 0.5 shows as 0.5, and one that reports more than 1 stops at 0.9. The last "error: " line wins
// and ends up in the failure text.
void apply_line(const std::string& line) {
    log_raw("  setup: " + line);
    if (line.rfind("error: ", 0) == 0) g_last_error = line.substr(7);
    std::string text;
    double f = parse_line(line, &text);
    if (f >= 0 && line.rfind("progress ", 0) == 0) apply_progress(U.offset + (f > 1 ? 1 : f) * U.scale, text);
    else if (U.headless) hprintf("%s\n", line.c_str());
}

std::string at_root(const std::string& name) { return path_join(U.root, name); }
std::string backup_root() { return path_join(U.backup, "root"); }
std::string backup_game() { return path_join(U.backup, "game"); }
bool name_is_exe(const std::string& n) { return inst_sys_ieq(n, "Tundrel.exe"); }

// ---- the journal ------------------------------------------------------------------

struct jline {
    std::string kind;   // "game", "aside", "new"
    std::string name;
    // Has a meaning for "game" lines only; tells whether the file existed before the update.
    bool present = false;
};

// Callers make the move only after this returned 0. A line without its move is harmless, since
// undoing looks at what is on disk, but a move without its line could not be undone after a crash.
int journal_add(const std::string& root, const std::string& line) {
    const std::string path = upd_journal_path(root);
    mkdir_p(path_dir(path));
    file_ptr f = ufopen(path, "ab");
    if (!f) return -1;
    const std::string l = line + "\n";
    fwrite(l.data(), 1, l.size(), f.get());
    return file_close(f, true) ? 0 : -1;
}

// The inverse of journal_read: kind "game", name "tundrel.ini" and present true give "game
// tundrel.ini present".
std::string journal_text(const std::vector<jline>& lines) {
    std::string t;
    for (const auto& l : lines)
        t += l.kind == "game" ? xprintf("game %s %s\n", l.name.c_str(), l.present ? "present" : "absent")
                              : l.kind + " " + l.name + "\n";
    return t;
}

// Dropping a line means rewriting the whole file. An empty list leaves an empty journal, not a
// deleted one; deleting it is up to the callers, once everything is back.
int journal_write(const std::string& root, const std::vector<jline>& lines) {
    const std::string t = journal_text(lines);
    return write_atomic(upd_journal_path(root), t.data(), t.size());
}

// The journal's lines; false with the offending line in bad when one is
// not of its grammar.
bool journal_read(const std::string& root, std::vector<jline>& out, std::string& bad) {
    auto text = read_all(upd_journal_path(root));
    if (!text) {
        bad = "(unreadable)";
        return false;
    }
    size_t pos = 0;
    while (pos < text->size()) {
        size_t e = text->find('\n', pos);
        std::string line = text->substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        pos = e == std::string::npos ? text->size() : e + 1;
        if (line.empty()) continue;
        jline j;
        const size_t sp = line.find(' ');
        j.kind = line.substr(0, sp);
        std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (j.kind == "game") {
            // The state word is split off at the last space, so a name may hold spaces itself:
            // "tundrel.ini present" gives "tundrel.ini" and "present". An unknown word clears the
            // name, which makes the test further down refuse the line.
            const size_t last = rest.rfind(' ');
            std::string word = last == std::string::npos ? "" : rest.substr(last + 1);
            j.name = last == std::string::npos ? "" : rest.substr(0, last);
            if (word != "present" && word != "absent") j.name.clear();
            j.present = word == "present";
        } else if (j.kind == "aside" || j.kind == "new") {
            j.name = rest;
        }
        // A game line names one of the files the update backs up, never a
        // path of its own: recovery deletes or overwrites what it names.
        const auto& files = upd_game_files();
        if (j.kind == "game" && std::find(files.begin(), files.end(), j.name) == files.end()) j.name.clear();
        // An "aside" or "new" name must be a single entry directly under the root. A separator, a
        // colon or ".." would let the undo move or delete something outside it. A line of unknown
        // kind arrives here with an empty name and is refused too.
        if (j.name.empty() || j.name.find_first_of("\r") != std::string::npos ||
            (j.kind != "game" && (j.name == "." || j.name == ".." || j.name.find_first_of("\\/:") != std::string::npos))) {
            bad = line;
            utf8_cut(bad, 200);
            return false;
        }
        out.push_back(std::move(j));
    }
    return true;
}

// ---- moves ----------------------------------------------------------------------

// One move with the retries of move_replace; 0 or the system's error code.
unsigned long upd_move(const std::string& from, const std::string& to) {
    // Counts attempts, not successes, so k also numbers a move that fails. move_fails can stop a
    // move before it is made; after_move sees only those that were made.
    const int k = ++g_moves;
    if (g_upd.move_fails)
        if (int e = g_upd.move_fails(k, from, to)) return unsigned(e);
    if (move_replace(from, to, g_upd.retries) != 0) {
        unsigned long e = inst_sys_error();
        // 0 means success to the callers, so a failed move for which the system gives no error
        // code is reported as 1.
        return e ? e : 1;
    }
    if (g_upd.after_move) g_upd.after_move(k);
    return 0;
}

// Holds the whole file in memory. When the close reports a failure the target is deleted, so that
// no half-written copy is left to be moved into place.
int copy_flushed(const std::string& from, const std::string& to) {
    auto data = read_all(from);
    if (!data) return -1;
    file_ptr f = ufopen(to, "wb");
    if (!f) return -1;
    fwrite(data->data(), 1, data->size(), f.get());
    if (!file_close(f, true)) {
        remove_file_u(to);
        return -1;
    }
    return 0;
}

// A file that cannot be hashed counts as different. A missing or unreadable game file is therefore
// restored, not skipped.
bool files_differ(const std::string& a, const std::string& b) {
    std::string ha, hb;
    return sha256_file(a, ha) != 0 || sha256_file(b, hb) != 0 || ha != hb;
}

// Undoes one swapped name. had_new: the new entry may be in place. The
// journal, when kept, loses the name's "new" line once the new entry is out
// and its "aside" line once the old one is back, so that a run that dies
// in between never takes an old entry out for a new one.
bool undo_name(const std::string& name, bool had_new, const std::string& self, bool* self_moved,
               std::vector<jline>* journal) {
    // The three places an entry can be in: the root, the unpacked release, and the backup of the
    // old entries.
    const std::string cur = at_root(name), st = path_join(U.staging, name), bk = path_join(backup_root(), name);
    bool ok = true;
    if (had_new && inst_sys_kind(cur) != IK_NONE) {
        if (!self.empty() && inst_path_eq(cur, self)) {
            // The running program can be moved, not deleted.
            const std::string aside = path_join(U.backup, "Tundrel.exe.old");
            rm_rf(aside);
            // The flag tells upd_recover_at_start that this process no longer runs from the file
            // at its usual path, so the program put back there has to be started in its place.
            if (upd_move(cur, aside) == 0 && self_moved) *self_moved = true;
        } else if (inst_sys_kind(st) != IK_NONE || upd_move(cur, st) != 0) {
            // The new entry normally moves back to staging, which makes the unpacked release whole
            // again. When staging still has the name, as with Tundrel.exe, which is copied and not
            // moved, or when the move fails, the entry in the root is deleted.
            rm_rf(cur);
        }
        // What is on disk decides, not the results of the calls above. While the new entry is
        // still there the old one cannot go back, and both journal lines stay for another try.
        if (inst_sys_kind(cur) != IK_NONE) ok = false;
    }
    if (journal && ok) {
        std::erase_if(*journal, [&](const jline& j) { return j.kind == "new" && j.name == name; });
        journal_write(U.root, *journal);
    }
    // The backup shows whether an old entry was really moved. With no backup and no "new" line,
    // the run died between writing "aside" and making the move: the old entry never left, and only
    // the line has to go.
    if (inst_sys_kind(bk) != IK_NONE) {
        if (ok && upd_move(bk, cur) == 0) {
            ulog("put back %s", name.c_str());
        } else {
            ulog("warning: could not put back %s", name.c_str());
            return false;
        }
    } else if (had_new) {
        if (!ok) {
            ulog("warning: could not put back %s", name.c_str());
            return false;
        }
        ulog("took out %s (new in that release)", name.c_str());
    }
    if (journal) {
        std::erase_if(*journal, [&](const jline& j) { return j.kind == "aside" && j.name == name; });
        journal_write(U.root, *journal);
    }
    return ok;
}

// The game files and whether each was there before the update.
std::vector<std::pair<std::string, bool>> g_game_before;

// Goes on after a failure, so one locked file does not keep the others from being restored; the
// result is true only if none failed.
bool restore_files(const std::vector<std::pair<std::string, bool>>& before) {
    bool ok = true;
    const std::string bkg = backup_game();
    if (!path_exists(path_join(bkg, "Tundrel.exe")) && inst_old_present(U.root) &&
        path_exists(path_join(U.game, "Tundrel.exe"))) {
        // The result is not kept: a file that stays is met again in the loop below when its entry
        // says it was absent before.
        if (remove_file_u(path_join(U.game, "Tundrel.exe")) == 0) ulog("took out game\\%s", "Tundrel.exe");
    }
    for (const auto& [name, present] : before) {
        const std::string cur = path_join(U.game, name), bk = path_join(bkg, name);
        if (!present) {
            // A file the new setup created goes again.
            if (inst_sys_kind(cur) == IK_NONE) continue;
            if (inst_sys_remove_file(cur) == 0) {
                ulog("took out game\\%s", name.c_str());
            } else {
                ulog("warning: could not restore game\\%s", name.c_str());
                ok = false;
            }
            continue;
        }
        // A file that equals its backup is not touched, so repeating a recovery that was cut short
        // does not copy again what is already right.
        if (!path_exists(bk) || !files_differ(bk, cur)) continue;
        // Copied beside the target first and then moved over it, so a copy that fails halfway, on
        // a full disk for instance, leaves the current file as it was.
        const std::string tmp = cur + ".restore";
        mkdir_p(path_dir(cur));
        if (copy_file_u(bk, tmp) == 0 && move_replace(tmp, cur, g_upd.retries) == 0) {
            ulog("restored game\\%s", name.c_str());
        } else {
            remove_file_u(tmp);
            ulog("warning: could not restore game\\%s", name.c_str());
            ok = false;
        }
    }
    return ok;
}

// Once set, the flag stays until the next apply_steps. It keeps the journal and stops
// apply_update_main from starting the game.
void note_put_back_failed() {
    if (U.put_back_failed) return;
    U.put_back_failed = true;
}

// ---- the checks of the entry --------------------------------------------------------


// The toolchain pin of a release: its "name" and "sha256".
std::string toolchain_pin(const std::string& release) {
    // Empty when the record or either value is missing; the caller must test for that, or two
    // releases without a pin would seem to match. The line break between the values keeps
    // different pairs from joining into the same text.
    auto exp = read_record(path_join(path_join(release, "setup"), "expected.json"));
    const json* tc = exp ? json_get(exp.get(), "toolchain") : nullptr;
    if (!tc || tc->kind != JSON_OBJECT) return "";
    const char* n = json_str(tc, "name");
    const char* h = json_str(tc, "sha256");
    return n && h && *n && *h ? std::string(n) + "\n" + h : "";
}

// -1 means the setup did not start; otherwise the result is its exit code. There is no time limit:
// output is read on this thread first and the wait comes after.
int run_setup_default(const std::vector<std::string>& args) {
    Child c;
    if (!child_start(c, args, {.folder = U.staging, .want_pipe = true})) return -1;
    pump(c, apply_line);
    int code = 1;
    child_wait(c, CHILD_INFINITE, &code);
    child_close(c);
    return code;
}

int run_check_default() {
    Child c;
    if (!child_start(c, {at_root("Tundrel.exe"), "--check"}, {.folder = U.root, .want_pipe = true})) return -1;
    // Read on a thread of its own so that this one can run the time limit. Reading here would
    // block on a check that hangs, and the wait below would not be reached.
    std::thread reader([&] { pump(c, apply_line); });
    int code = 1;
    // A check that does not end holds <root>\Tundrel.exe: it is ended
    // before anything is moved back.
    if (!child_wait(c, g_upd.check_wait_ms, &code)) {
        child_kill(c);
        child_wait(c, CHILD_INFINITE, &code);
        // A check that had to be ended is a failure, whatever code the killed process reports.
        code = 1;
    }
    // The reader uses c, so it has to finish before c is closed.
    reader.join();
    child_close(c);
    return code;
}

bool game_running_now() {
    // On Linux upd_sys_in_use is never true, so without the seam only a process id from the caller
    // makes the update wait there.
    const std::string exe = path_join(U.game, "Tundrel.exe");
    return g_upd.game_running ? g_upd.game_running(U.root) : upd_sys_in_use(exe);
}

}  // namespace

std::string upd_journal_path(const std::string& root) {
    return path_join(path_join(root, "update"), "journal.txt");
}

const std::vector<std::string>& upd_game_files() {
    // Used twice: as the list to back up and as the only names journal_read accepts on "game"
    // lines. Removing a name here makes a journal that still holds it unreadable, and its update
    // can then not be undone.
    static const std::vector<std::string> files = {
        "Tundrel.exe", "build.json", path_join("data", "disc_image.txt"),
        path_join(path_join("data", "files"), "1ST_READ.BIN"), "tundrel.ini", "tundrel_pipelines.bin"};
    return files;
}

int swap_root() {
    // A failure anywhere below just returns -1 with the entries half swapped; apply_steps then
    // calls unswap_root, which works from U.swapped.
    if (mkdir_p(backup_root()) != 0) {
        ufail("cannot create the backup folder");
        return -1;
    }
    std::vector<inst_entry> es;
    if (!inst_sys_list(U.staging, es) || es.empty()) {
        ufail("the unpacked release is empty");
        return -1;
    }
    // Read once: setup\package-files.txt leaves with setup.
    const auto release = inst_release_name_list(U.staging);
    std::vector<std::string> todo;
    for (const auto& e : es) {
        bool is_name = false;
        for (const auto& n : release) is_name = is_name || inst_sys_ieq(n, e.name);
        // Entries of staging that are not on the release's list stay where they are.
        if (!is_name) continue;
        // With 64 names collected the 65th is refused. This happens before the first move, so the
        // install is still untouched.
        if (int(todo.size()) == SWAP_MAX) {
            ufail("the release has too many top-level entries");
            return -1;
        }
        todo.push_back(e.name);
    }
    for (const auto& name : todo) {
        const std::string cur = at_root(name), src = path_join(U.staging, name);
        const bool exe = name_is_exe(name);
        const std::string next = cur + ".new";
        // Tundrel.exe is written out in full as Tundrel.exe.new while the old one is still in
        // place. The slow part is then over before the old one leaves, and the root lacks the
        // program only between two moves.
        if (exe && copy_flushed(src, next) != 0) {
            ufail("cannot put the new %s in place (error %lu)", name.c_str(), inst_sys_error());
            return -1;
        }
        // A name that is new in this release has nothing to move aside and gets a "new" line only;
        // undoing it means taking it out.
        if (inst_sys_kind(cur) != IK_NONE) {
            if (journal_add(U.root, "aside " + name) != 0) {
                if (exe) remove_file_u(next);
                ufail("cannot write %s", path_join("update", "journal.txt").c_str());
                return -1;
            }
            if (upd_move(cur, path_join(backup_root(), name)) != 0) {
                if (exe) remove_file_u(next);
                ufail("cannot move %s aside (is a file of it open?)", name.c_str());
                return -1;
            }
        }
        // Noted before the new entry arrives, because the old one may be aside by now. If the next
        // step fails, undo_name finds nothing in the root and just puts the backup back.
        U.swapped.push_back(name);
        if (journal_add(U.root, "new " + name) != 0) {
            if (exe) remove_file_u(next);
            ufail("cannot write %s", path_join("update", "journal.txt").c_str());
            return -1;
        }
        if (unsigned long e = upd_move(exe ? next : src, cur)) {
            if (exe) remove_file_u(next);
            ufail("cannot put the new %s in place (error %lu)", name.c_str(), e);
            return -1;
        }
    }
    ulog("release files swapped in (%d entries; the old ones in update\\backup\\root)", int(todo.size()));
    return 0;
}

void unswap_root() {
    std::vector<jline> journal;
    std::string bad;
    // An unreadable journal does not stop the undo, which works from U.swapped; the journal is
    // then left as it is.
    const bool kept = journal_read(U.root, journal, bad);
    // Last swapped, first undone. The program running here is not the one in the root, so no path
    // of its own is passed.
    for (auto it = U.swapped.rbegin(); it != U.swapped.rend(); ++it)
        if (!undo_name(*it, true, "", nullptr, kept ? &journal : nullptr)) note_put_back_failed();
    U.swapped.clear();
    remove_file_u(at_root("Tundrel.exe.new"));
}

void restore_game() {
    if (!restore_files(g_game_before)) note_put_back_failed();
}

int check_installed() { return g_upd.run_check ? g_upd.run_check() : run_check_default(); }

// 0 when there is no journal or everything was undone; -1 when something is left, and then the
// journal stays for the next try. self is the running program's path if it may lie in the root,
// else empty.
int upd_recover(const std::string& root, const std::string& self, bool* self_moved) {
    if (self_moved) *self_moved = false;
    const std::string jp = upd_journal_path(root);
    if (!path_exists(jp)) return 0;
    // at_root, backup_root and undo_name read their paths from U, so it is pointed at this install
    // for the duration and given back at the end.
    const upd_state keep = U;
    U.root = root;
    U.game = path_join(root, "game");
    U.staging = path_join(path_join(root, "update"), "staging");
    U.backup = path_join(path_join(root, "update"), "backup");
    std::vector<jline> journal;
    std::string bad;
    int r = 0;
    if (!journal_read(root, journal, bad)) {
        ulog("error: %s has a line this version does not know (%s); nothing was undone",
             path_join("update", "journal.txt").c_str(), bad.c_str());
        r = -1;
    } else {
        ulog("an interrupted update is undone (%s)", path_join("update", "journal.txt").c_str());
        std::vector<std::pair<std::string, bool>> before;
        std::vector<std::string> order;   // names in the order of their first move
        // "aside setup", "new setup", "new extra" give the order setup, extra; extra is then
        // undone first.
        for (const auto& j : journal) {
            if (j.kind == "game") before.emplace_back(j.name, j.present);
            else if (std::find(order.begin(), order.end(), j.name) == order.end()) order.push_back(j.name);
        }
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            // Without a "new" line the entry in the root can only be the old one, and undo_name
            // must not take it out.
            bool had_new = false;
            for (const auto& j : journal) had_new = had_new || (j.kind == "new" && j.name == *it);
            if (!undo_name(*it, had_new, self, self_moved, &journal)) r = -1;
        }
        remove_file_u(path_join(root, "Tundrel.exe.new"));
        if (!restore_files(before)) r = -1;
        // undo_name strikes only "aside" and "new" lines, so the "game" lines are still there for
        // the next start if a file could not be restored.
        if (r == 0) remove_file_u(jp);
    }
    const bool moved = self_moved && *self_moved;
    U = keep;
    if (self_moved) *self_moved = moved;
    return r;
}

// The caller holds the install lock. 0 means installed; -1 leaves the reason in U.failure, with
// put_back_failed telling whether the old version is whole again.
int apply_steps() {
    U.swapped.clear();
    U.failure.clear();
    U.put_back_failed = false;
    g_game_before.clear();
    g_moves = 0;
    // What an earlier run left half done is undone before its backup goes.
    if (upd_recover(U.root, "", nullptr) != 0) {
        ufail("an earlier update could not be undone (update\\journal.txt)");
        // Keeps apply_update_main from starting an install that is still half undone.
        U.put_back_failed = true;
        return -1;
    }
    if (U.wait_pid) {
        apply_progress(0.01, "Waiting for the game to close");
        if (!upd_sys_pid_wait(U.wait_pid, g_upd.game_wait_ms)) {
            ufail("the game did not close; close it and try again");
            return -1;
        }
        ulog("the game (pid %lu) has closed", U.wait_pid);
    } else if (game_running_now()) {
        apply_progress(0.01, "Waiting for the game to close");
        // Asks every 100 ms until the limit. The test after the loop is needed because the loop
        // also ends when the time is up.
        const double until = now_seconds() + g_upd.game_wait_ms / 1000.0;
        while (game_running_now() && now_seconds() < until) pause_ms(100);
        if (game_running_now()) {
            ufail("the game did not close; close it and try again");
            return -1;
        }
        ulog("the game has closed");
    }
    apply_progress(0.03, "Backing up the installed version");
    rm_rf(U.backup);
    // Leftovers must not survive: undo_name takes whatever lies in the backup for the old entry
    // and would put a file of an earlier release back.
    if (path_exists(U.backup)) {
        ufail("cannot clear the old backup in update\\backup");
        return -1;
    }
    for (const auto& name : upd_game_files()) {
        const std::string from = path_join(U.game, name);
        // Absent files are noted too, so that restore_files can delete the ones the new setup
        // creates.
        const bool present = inst_sys_kind(from) == IK_FILE;
        g_game_before.emplace_back(name, present);
        if (!present) continue;
        const std::string to = path_join(backup_game(), name);
        if (mkdir_p(path_dir(to)) != 0 || copy_file_u(from, to) != 0) {
            ufail("cannot back up game\\%s", name.c_str());
            return -1;
        }
    }
    // Written only after every copy is made, so a journal with these lines has a complete backup
    // behind it. A run that dies while copying leaves no journal and has changed nothing in the
    // install.
    for (const auto& [name, present] : g_game_before)
        if (journal_add(U.root, xprintf("game %s %s", name.c_str(), present ? "present" : "absent")) != 0) {
            ufail("cannot write %s", path_join("update", "journal.txt").c_str());
            // Nothing has been changed yet, so a partly written journal is dropped instead of
            // being left for a recovery.
            remove_file_u(upd_journal_path(U.root));
            return -1;
        }
    ulog("running the new release's setup (--update)");
    g_last_error.clear();
    // The setup builds straight into the installed game folder, which is why the backup had to
    // come first. Toolchain and jobs are passed on only when set: S.jobs of 4 adds "--jobs 4".
    std::vector<std::string> args = {path_join(path_join(U.staging, "setup"), exe_name("tundrel-setup")), "--update",
                                     "--out", U.game, "--cache", S.cache};
    if (!S.toolchain.empty()) args.insert(args.end(), {"--toolchain", S.toolchain});
    if (S.jobs > 0) args.insert(args.end(), {"--jobs", std::to_string(S.jobs)});
    const int code = g_upd.run_setup ? g_upd.run_setup(args) : run_setup_default(args);
    if (code == -1) {
        ufail("the new release's setup could not be started");
    } else {
        ulog("setup exit code %d", code);
        if (code != 0)
            ufail("the new version could not be built: %s",
                  g_last_error.empty() ? "see game\\logs\\setup.log" : g_last_error.c_str());
    }
    if (code != 0) {
        // The swap has not begun, so only the game files go back.
        restore_game();
    } else {
        apply_progress(0.92, "Installing the new release's files");
        int check = -2;
        if (swap_root() == 0) {
            apply_progress(0.96, "Checking the installed version");
            check = check_installed();
            if (check == 0) {
                for (const auto& n : U.swapped) inst_manifest_add(U.root, n);
                if (inst_reg_refresh(U.root, U.version) == 1) ulog("Installed apps: Tundrel %s", U.version.c_str());
                // From here on the update counts as done. Dying any earlier, even after a passed
                // check, makes the next recovery undo it, so the manifest and the registry are
                // brought up to date before.
                remove_file_u(upd_journal_path(U.root));
                return 0;
            }
            ufail("the installed version does not start (Tundrel.exe --check: %d)", check);
        }
        // Same order as in upd_recover: root entries first, then the game files, since
        // restore_files asks inst_old_present about the root.
        unswap_root();
        restore_game();
    }
    if (U.put_back_failed) {
        std::string t = U.failure + PUT_BACK_TAIL;
        utf8_cut(t, FAILURE_MAX);
        U.failure = t;
        ulog("error: %s", U.failure.c_str());
    } else {
        // Everything is back, and a journal left behind would make the next start undo it again.
        remove_file_u(upd_journal_path(U.root));
    }
    return -1;
}

std::string upd_window_title(const std::string& version) { return "Updating Tundrel to " + version; }

std::string upd_failed_box(const std::string& version, const std::string& failure, bool put_back_failed) {
    return xprintf("The update to Tundrel %s did not install:\n\n%s\n\n%s", version.c_str(), failure.c_str(),
                   put_back_failed ? "The previous version could not be put back completely: start Tundrel again "
                                     "to finish it (game\\logs\\update.log has the details)."
                                   : "The previous version is still installed and starts now (game\\logs\\update.log "
                                     "has the details).");
}

// Exit codes: 2 when the call itself is wrong and nothing was touched, 1 when the lock was busy,
// the update failed or the game did not start, 0 otherwise.
int apply_update_main(const front_options& o) {
    auto say = [&](const std::string& t, bool error) {
        if (o.headless) hprintf("%s\n", t.c_str());
        else if (g_front_message) g_front_message(t, error);
    };
    if (!o.root) {
        if (o.headless) hprintf("--apply-update needs --root <install folder>\n");
        return 2;
    }
    const std::string root = inst_path_norm(*o.root);
    const std::string staging = path_join(path_join(root, "update"), "staging");
    // The release has to lie in this root's own update folder, because the swap takes its entries
    // from there, and the root has to hold a built game.
    if (!inst_path_eq(S.source, staging) || !path_exists(path_join(path_join(root, "game"), "build.json")) ||
        !path_exists(path_join(path_join(S.source, "setup"), exe_name("tundrel-setup"))) ||
        S.release_version.empty()) {
        if (o.headless)
            hprintf("--apply-update: this is not an unpacked release in %s\n", staging.c_str());
        else
            say("This update cannot be applied from here.", true);
        return 2;
    }
    U = upd_state{};
    U.root = root;
    U.game = path_join(root, "game");
    U.staging = S.source;
    U.backup = path_join(path_join(root, "update"), "backup");
    U.version = S.release_version;
    U.headless = o.headless;
    // Only a decimal number above 0 is waited for.
    if (o.wait_pid && !o.wait_pid->empty() && o.wait_pid->size() <= 10 &&
        o.wait_pid->find_first_not_of("0123456789") == std::string::npos) {
        unsigned long long v = strtoull(o.wait_pid->c_str(), nullptr, 10);
        // 4294967295 is accepted; 4294967296 also has ten digits but fails this test. An id that
        // is refused leaves wait_pid at 0, and apply_steps then tests the game's file instead.
        if (v > 0 && v <= 0xFFFFFFFFull) U.wait_pid = (unsigned long)v;
    }
    // The installed zip serves only a release that pins the same compiler.
    if (!o.toolchain && S.toolchain.empty()) {
        const std::string zip = path_join(path_join(root, "setup"), "toolchain.zip");
        const std::string pin = toolchain_pin(staging);
        if (path_exists(zip) && !pin.empty() && pin == toolchain_pin(root)) S.toolchain = zip;
    }
    // Its parent lets go of the lock just after starting it.
    inst_lock lock = inst_lock_take(root, 30000);
    if (!lock) {
        say(o.headless ? std::string("update failed: ") + INST_LOCK_BUSY : std::string(INST_LOCK_BUSY) + ".", true);
        return 1;
    }
    // The log lies in the game folder but is not among the files backed up or restored, so it
    // keeps the story of an update that was undone.
    mkdir_p(path_join(U.game, "logs"));
    g_log = ufopen(path_join(path_join(U.game, "logs"), "update.log"), "ab");
    ulog("Tundrel.exe --apply-update: installing Tundrel %s", U.version.c_str());
    const bool ok = (!o.headless && g_upd_window ? g_upd_window(U.version) : apply_steps()) == 0;
    // result.txt holds "ok 1.2.0" on one line, or "failed 1.2.0" with the failure text below it.
    // It is redacted like the log, since that text can contain paths.
    const std::string result = ok ? xprintf("ok %s\n", U.version.c_str())
                                  : xprintf("failed %s\n%s\n", U.version.c_str(), U.failure.c_str());
    const std::string red = redact(result);
    write_atomic(path_join(path_join(root, "update"), "result.txt"), red.data(), red.size());
    if (ok) ulog("updated to Tundrel %s", U.version.c_str());
    else ulog("the update did not install (%s); the previous version stays", U.failure.c_str());
    if (!ok && !o.headless) say(upd_failed_box(U.version, U.failure, U.put_back_failed), false);
    // Log and lock are released before the game is started. A start that finds the lock held skips
    // its recovery, because it does not wait for it.
    g_log.reset();
    lock = inst_lock{};
    int rc = ok ? 0 : 1;
    // A half-restored install is not started: the next start finishes it.
    if (!o.no_launch && !U.put_back_failed) {
        // Also reached after a failed update that was fully undone: the previous version starts,
        // and the exit code is still 1.
        front_set_root(root);
        if (launch_game() != 0) {
            if (o.headless) hprintf("the game could not be started\n");
            return 1;
        }
    }
    if (o.headless) {
        if (ok) hprintf("update ok %s\n", U.version.c_str());
        else hprintf("update failed: %s\n", U.failure.c_str());
    }
    return rc;
}

// -1 tells the caller to go on with its own start. Any other value is an exit code to leave with,
// because the restored program was started in its place.
int upd_recover_at_start(const std::vector<std::string>& args, bool pass_on) {
    const std::string root = S.source;
    if (!path_exists(upd_journal_path(root))) return -1;
    // Does not wait: a held lock can mean that the journal belongs to an update still at work,
    // which must not be undone under it.
    inst_lock lock = inst_lock_take(root, 0);
    if (!lock) return -1;
    const std::string self = path_join(root, "Tundrel.exe");
    bool moved = false;
    mkdir_p(path_join(path_join(root, "game"), "logs"));
    g_log = ufopen(path_join(path_join(path_join(root, "game"), "logs"), "update.log"), "ab");
    // The result is not needed here: after a failure the journal is still there, and the next
    // start tries again.
    upd_recover(root, self, &moved);
    g_log.reset();
    lock = inst_lock{};
    // This process still runs the new release's program, now moved to the backup. Only if the old
    // one is really back is the start handed over to it.
    if (!moved || !path_exists(self)) return -1;
    std::vector<std::string> a = {self};
    a.insert(a.end(), args.begin(), args.end());
    Child c;
    // Without pass_on the restored program runs on its own and this one ends at once with 0. With
    // it, this process stays, prints the other's output and returns its exit code, so a caller at
    // a console sees a single run.
    if (!pass_on) {
        if (!child_start_nojob(c, a, root)) return 1;
        child_close(c);
        return 0;
    }
    if (!child_start(c, a, {.folder = root, .want_pipe = true})) return 1;
    pump(c, [](const std::string& l) { hprintf("%s\n", l.c_str()); });
    int code = 1;
    child_wait(c, CHILD_INFINITE, &code);
    child_close(c);
    return code;
}
