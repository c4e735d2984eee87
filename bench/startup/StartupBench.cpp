// Start-up and idle memory of the client, against a bare tray program of ours in the same run:
//
// 1. exec to the status item shown: the first viewable window of the process (its icon embedded in
//    the tray, or the no-tray status window). Target: at most 2 times the bare tray program.
// 2. exec to the media engine ready: the client's log line that GStreamer's main loop started, which
//    comes after the registry is built. Target: at most 0.4 s.
// 3. resident memory and threads 10 s after exec, idle. Target: at most 80 MB.
//
// Every start gets a fresh home (the licence already accepted: its window would come first). The
// two programs alternate, rounds times each; figures are medians.
//
// Run under an X display with nothing else on it: build/bench/startup/startup_bench [rounds]. It
// starts `trayer` when no tray is there. The client's discovery sends its probe to the network
// it is in: run it in a network namespace of its own (bench/run does).

#include "bench/BenchFigure.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. The list is the template for each measured
// program's environment and goes to the tray program unchanged.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Counted from the start of the program, it is both the limit of the search for a window and the
// moment at which memory and threads are read.
constexpr double kIdleSeconds = 10.0;
// Searched for as a part of each log line. It must match the client's wording, or the engine time
// stays at -1.
constexpr const char* kEngineReadyLine = "Start GStreamer's main loop";

// -1 stands for "not measured"; median() leaves such values out.
struct Run {
    double shownSeconds = -1;
    double engineSeconds = -1;
    double rssMegabytes = -1;
    int threads = -1;
};

// Xlib's default handler ends the process on an error such as a vanished window. With this one the
// failed call just returns its failure value, which viewableWindowOf checks.
int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0;  // windows come and go while we look
}

// Looks at the window itself, then goes down through its children and stops at the first hit. The
// descent is needed because an embedded icon lies inside the tray's own window. Viewable means
// that all ancestors are mapped as well.
bool viewableWindowOf(Display* dpy, Window window, pid_t pid, Atom pidAtom)
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(dpy, window, &attributes) && attributes.map_state == IsViewable) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The call also succeeds when the window lacks the property, and data is then null, hence
        // the second test.
        if (XGetWindowProperty(dpy, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
            // Xlib delivers format 32 items as unsigned long, even where that type has 64 bits, so
            // the value must be read through that type.
            bool ours = format == 32 && count == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
            XFree(data);
            if (ours) return true;
        }
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, window, &root, &parent, &children, &n)) return false;
    bool found = false;
    for (unsigned int i = 0; i < n && !found; ++i) found = viewableWindowOf(dpy, children[i], pid, pidAtom);
    if (children) XFree(children);
    return found;
}

// Copies our environment without the home, XDG and GStreamer settings, then adds the ones for the
// fresh home. Filtering first avoids duplicate names and keeps the user's own files and settings
// out of the figures; the rest, DISPLAY among it, passes through.
std::vector<std::string> freshEnvironment(const std::string& home)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0 || entry.rfind("GST_", 0) == 0) continue;
        env.push_back(entry);
    }
    // The directories exist before the program starts. The runtime one is then closed to other
    // users, as the XDG rules demand of it.
    for (const char* name : {"config", "data", "state", "cache", "run"}) fs::create_directories(home + "/" + name);
    ::chmod((home + "/run").c_str(), 0700);
    env.push_back("HOME=" + home);
    env.push_back("XDG_CONFIG_HOME=" + home + "/config");
    env.push_back("XDG_DATA_HOME=" + home + "/data");
    env.push_back("XDG_STATE_HOME=" + home + "/state");
    env.push_back("XDG_CACHE_HOME=" + home + "/cache");
    env.push_back("XDG_RUNTIME_DIR=" + home + "/run");
    return env;
}

// Starts the program once and measures it from three sides: a thread times its log lines, this
// thread polls X for its window, and /proc gives memory and threads at the end of the idle time.
// Then the program is ended and its home removed. A failure before the program runs returns a Run
// with every field at -1.
Run runOnce(Display* dpy, const std::string& program, bool client, const std::string& logPath)
{
    Run run;
    // An array and not a literal, because mkdtemp writes the final name into it.
    char pattern[] = "/tmp/tessura-startup-XXXXXX";
    if (!::mkdtemp(pattern)) return run;
    const std::string home = pattern;
    std::vector<std::string> env = freshEnvironment(home);
    if (client) {
        fs::create_directories(home + "/state/tessura");
        std::ofstream(home + "/state/tessura/license_accepted") << "";
    }
    // These point into the strings of env, which must stay unchanged until the program is spawned.
    // The null pointer ends the list.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    // The temporary stream closes at the end of the statement, so the heading is in the file
    // before the reader thread appends to it.
    std::ofstream(logPath, std::ios::app) << "== " << program << '\n';

    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child; the duplicate made as descriptor 2 does
    // not inherit the flag and stays open as its stderr.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent's write end is closed next: the reader's loop ends at end of file, which comes
    // only when no write end is open any more.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return run;
    }

    // The log, read as it comes: the engine's ready line is timed on arrival.
    std::atomic<double> engineSeconds{-1};
    // The thread gets its own copy of the descriptor and closes it. Reading without pause also
    // keeps the pipe from filling up, which would block the program in the middle of its start.
    std::thread reader([&, fd = pipeFds[0]] {
        std::ofstream log(logPath, std::ios::app);
        std::string pending;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            // Taken once per read, so all lines that end in this chunk share the time.
            double at = std::chrono::duration<double>(Clock::now() - start).count();
            pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            // A chunk may stop in the middle of a line: after "abc\nde" the line "abc" is handled
            // and "de" waits for the next read.
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                // Only the first match counts; a later one finds the time already set.
                if (engineSeconds < 0 && line.find(kEngineReadyLine) != std::string::npos) engineSeconds = at;
                char stamp[32];
                std::snprintf(stamp, sizeof stamp, "%8.3f ", at);
                log << stamp << line << '\n';
            }
        }
        ::close(fd);
    });

    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
    // Polling every 2 ms keeps the error small against start times of tenths of a second. If no
    // window appears within the limit, shownSeconds stays at -1.
    while (Clock::now() - start < std::chrono::duration<double>(kIdleSeconds)) {
        if (viewableWindowOf(dpy, DefaultRootWindow(dpy), pid, pidAtom)) {
            run.shownSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // An absolute time, so memory is read at the same age however soon the window came: shown
    // after 0.3 s, this sleeps about 9.7 s more.
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(kIdleSeconds)));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The kernel gives the value in kB: 51200 becomes 50.0. A line that is missing leaves its
        // field at -1.
        if (line.rfind("VmRSS:", 0) == 0) run.rssMegabytes = std::atof(line.c_str() + 6) / 1024.0;
        if (line.rfind("Threads:", 0) == 0) run.threads = std::atoi(line.c_str() + 8);
    }

    ::kill(pid, SIGTERM);
    int waitStatus = 0;
    // The program has 15 s to end by itself after SIGTERM. Then it is killed and reaped with a
    // blocking wait, so it cannot run on into the next measurement.
    const Clock::time_point asked = Clock::now();
    while (::waitpid(pid, &waitStatus, WNOHANG) == 0) {
        if (Clock::now() - asked > std::chrono::seconds(15)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &waitStatus, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Joined only after the program has ended, as its open stderr would keep the reader waiting.
    // The engine time is final once the thread is done.
    reader.join();
    run.engineSeconds = engineSeconds;
    // With an error code the removal does not throw, so a leftover file cannot cost the run its
    // figures.
    std::error_code ec;
    fs::remove_all(home, ec);
    return run;
}

// By the system tray protocol a tray owns a selection named after its screen, _NET_SYSTEM_TRAY_S0
// on screen 0; no owner means no tray.
bool trayPresent(Display* dpy)
{
    std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy));
    return XGetSelectionOwner(dpy, XInternAtom(dpy, name.c_str(), False)) != 0;
}

// Drops the unmeasured values first: {-1, 0.4, 0.6} gives 0.5. If none is left the result is -1,
// which main checks for the window times.
double median(std::vector<double> values)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string client = std::getenv("TESSURA_CLIENT") ? std::getenv("TESSURA_CLIENT") : TESSURA_CLIENT_PROGRAM;
    const std::string baseline = TESSURA_TRAY_BASELINE_PROGRAM;
    const std::string logPath = std::getenv("TESSURA_STARTUP_LOG") ? std::getenv("TESSURA_STARTUP_LOG")
                                                                    : "/tmp/tessura-startup-bench.log";
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "startup_bench: no X display\n");
        return 1;
    }
    XSetErrorHandler(ignoreXErrors);

    // Stays 0 unless this run started a tray itself; a tray that was already there is left alone
    // at the end.
    pid_t trayer = 0;
    if (!trayPresent(dpy)) {
        const char* trayArgs[] = {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", nullptr};
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        // After a failed spawn the pid is unspecified, so it is set back to 0 to keep the cleanup
        // from signalling some other process.
        if (posix_spawnp(&trayer, "trayer", &quiet, nullptr, const_cast<char**>(trayArgs), environ) != 0) trayer = 0;
        posix_spawn_file_actions_destroy(&quiet);
        // Waits up to 500 times 10 ms, 5 s in all, and then goes on without a tray.
        for (int i = 0; i < 500 && !trayPresent(dpy); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool tray = trayPresent(dpy);

    std::vector<Run> ours, bare;
    for (int i = 0; i < rounds; ++i) {
        bare.push_back(runOnce(dpy, baseline, false, logPath));
        ours.push_back(runOnce(dpy, client, true, logPath));
        std::printf("round %d: bare shown %.3f s, %.1f MB, %d threads; client shown %.3f s, engine ready %.3f s, "
                    "%.1f MB, %d threads\n",
                    i + 1, bare.back().shownSeconds, bare.back().rssMegabytes, bare.back().threads,
                    ours.back().shownSeconds, ours.back().engineSeconds, ours.back().rssMegabytes, ours.back().threads);
        // A round takes at least 20 s when both programs start, so each line is pushed out at once
        // even if the output is a pipe.
        std::fflush(stdout);
    }
    if (trayer) {
        ::kill(trayer, SIGTERM);
        ::waitpid(trayer, nullptr, 0);
    }
    XCloseDisplay(dpy);

    auto pick = [](const std::vector<Run>& runs, double Run::*field) {
        std::vector<double> values;
        for (const Run& r : runs) values.push_back(r.*field);
        return median(values);
    };
    // Separate from pick because the count is an int field; its -1 becomes -1.0 and is dropped by
    // median() as well.
    auto pickThreads = [](const std::vector<Run>& runs) {
        std::vector<double> values;
        for (const Run& r : runs) values.push_back(r.threads);
        return median(values);
    };
    const char* where = tray ? "tray icon" : "no-tray window";
    const double shown = pick(ours, &Run::shownSeconds), bareShown = pick(bare, &Run::shownSeconds);
    tessura::bench::reportRatioAtMost(std::string("start-up: exec to the status item shown (") + where +
                                          "; baseline: bare tray program)",
                                      "s", shown, bareShown, 2.0);
    // No baseline here, since the bare program has no media engine.
    tessura::bench::reportAtMost("start-up: exec to the media engine ready (registry built)", "s",
                                 pick(ours, &Run::engineSeconds), std::nullopt, 0.4);
    tessura::bench::reportAtMost("memory: resident 10 s after start, idle (baseline: bare tray program)", "MB",
                                 pick(ours, &Run::rssMegabytes), pick(bare, &Run::rssMegabytes), 80);
    tessura::bench::report({"memory: threads 10 s after start, idle (baseline: bare tray program)", "threads",
                            pickThreads(ours), pickThreads(bare), "", std::nullopt});
    // The exit status tells only whether both programs showed a window in at least one round; a
    // missed target does not change it.
    return shown > 0 && bareShown > 0 ? 0 : 1;
}
