// A program that starts one child through the library and then waits to be ended from
// outside, so tests can see what becomes of the child when a real program dies.
//
//   morvane_child_probe run FOLDER [abort]            a tool run (the process runner)
//   morvane_child_probe tree FOLDER [abort]           a tool run whose tool has started a
//       child in its group and one that left it (setsid); their pids are in FOLDER/kids
//   morvane_child_probe monitor FOLDER TOOL PORT [abort]   the serial monitor's tool
//   morvane_child_probe detached FOLDER [abort]       a child that must outlive the program
//
// The monitor and the detached child are started from a short-lived thread that has ended
// before the pid is written. Once the child runs, its process id is in FOLDER/pid; then the
// probe waits (a minute at most) to be killed, or with "abort" crashes at once.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "monitor/monitor.h"
#include "platform/child_process.h"
#include "tools/process_runner.h"

namespace fs = std::filesystem;

namespace {

void writePid(const fs::path& folder, pid_t pid)
{
    {
        std::ofstream out(folder / "pid.tmp");
        out << pid << "\n";
    }
    fs::rename(folder / "pid.tmp", folder / "pid");
}

bool waitForFile(const fs::path& p)
{
    for (int i = 0; i < 1000 && !fs::exists(p); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(p);
}

int usage()
{
    std::fprintf(stderr, "usage: morvane_child_probe run|monitor|detached FOLDER [TOOL PORT] [abort]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string mode = argv[1];
    const fs::path folder = argv[2];
    const bool crash = std::string(argv[argc - 1]) == "abort";

    std::thread runner;
    mrv::Monitor mon;
    if (mode == "run") {
        // The child reports its own pid; this run blocks until it ends.
        runner = std::thread([folder] {
            mrv::run("/bin/sh",
                { "-c", "echo $$ > \"$0/pid.tmp\" && mv \"$0/pid.tmp\" \"$0/pid\"; exec sleep 60", folder.string() });
        });
        if (!waitForFile(folder / "pid"))
            return 1;
    } else if (mode == "tree") {
        runner = std::thread([folder] {
            mrv::run("/bin/sh",
                { "-c",
                    "sleep 60 & a=$!; setsid sleep 60 & b=$!; sleep 0.2; echo \"$a $b\" > \"$0/kids\"; "
                    "echo $$ > \"$0/pid.tmp\" && mv \"$0/pid.tmp\" \"$0/pid\"; wait",
                    folder.string() });
        });
        if (!waitForFile(folder / "pid"))
            return 1;
    } else if (mode == "monitor" && argc >= 5) {
        std::thread starter([&] {
            if (auto error = mon.start(argv[3], argv[4], 9600))
                std::fprintf(stderr, "%s\n", error->c_str());
        });
        starter.join();
        if (mon.pid() <= 0)
            return 1;
        writePid(folder, mon.pid());
    } else if (mode == "detached") {
        pid_t pid = -1;
        std::thread starter([&] {
            mrv::SpawnSpec spec;
            spec.exe = "/bin/sleep";
            spec.args = { "60" };
            spec.endWith = mrv::SpawnSpec::EndWith::Nothing;
            pid = mrv::spawnChild(spec).pid;
        });
        starter.join();
        if (pid <= 0)
            return 1;
        writePid(folder, pid);
    } else {
        return usage();
    }

    if (crash) {
        rlimit noCore {};
        ::setrlimit(RLIMIT_CORE, &noCore);
        std::abort();
    }
    std::this_thread::sleep_for(std::chrono::seconds(60));
    mon.stop();
    if (runner.joinable())
        runner.join();
    return 0;
}
