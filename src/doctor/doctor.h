#pragma once

// The set-up doctor: cheap checks, without privileges, of why the board tool, a serial
// port or a camera will not work on this machine, each with its cause and a fix to show.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doctor/proc_scan.h"

namespace mrv {

/// One finding. "title" and "detail" are Korean; "fix" is a command or a step to show, or "".
struct DoctorCheck {
    std::string id;
    bool ok = false;
    std::string title;
    std::string detail;
    std::string fix;

    nlohmann::json toJson() const;
};

/// The system places the doctor reads; tests point them at a fake tree.
struct DoctorPaths {
    std::filesystem::path proc = "/proc";
    std::filesystem::path sys = "/sys";
    std::filesystem::path dev = "/dev";
    std::filesystem::path groupFile = "/etc/group";
    /// udev's rules folders, highest priority first: a file name found in an earlier
    /// folder hides the files of that name in later ones.
    std::vector<std::filesystem::path> rulesDirs = { "/etc/udev/rules.d", "/run/udev/rules.d",
        "/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d" };
};

/// Who asks: the process's user and groups, and whether it may open a device node.
/// Access is a seam because tests run as root, who may open anything.
struct Identity {
    uid_t uid = 0;
    std::string user; ///< the login name, or the uid in decimal when it has none
    std::vector<gid_t> groups; ///< the effective group and the supplementary groups
    /// Whether the process may open `node` for reading and writing.
    std::function<bool(const std::filesystem::path& node)> mayReadWrite;

    /// This process: real uid, its name, getegid and getgroups, access(2) with the effective ids.
    static Identity current();
};

/// Where the board tool is and what it says of itself.
struct ToolSource {
    std::function<std::optional<std::filesystem::path>()> find;
    /// A short version text for people, "" when the tool did not say.
    std::function<std::string(const std::filesystem::path& tool)> version;
    /// The tool's data folder, which holds installed board packages under packages/.
    std::filesystem::path dataDir;
    /// The tool's "core list --format json" answer, or nullopt when it gave none (it could
    /// not run, failed, or timed out). Unset: the data folder is read instead.
    std::function<std::optional<std::string>(const std::filesystem::path& tool)> coreList;
};

/// The installed board packages ("vendor:arch version") of a "core list --format json"
/// answer (its current and older shapes), sorted; nullopt when the text is not such an answer.
std::optional<std::vector<std::string>> installedCores(std::string_view report);

/// The version text of the tool's "version --json" report: its "VersionString" when it
/// has one, else its first line.
std::string toolVersionText(std::string_view report);

class Doctor {
public:
    Doctor(DoctorPaths paths, ToolSource tool, Identity who);

    /// Every check, in the order tool, cores, dialout, ports, holder (only with `port`),
    /// brltty, modemmanager, video.
    std::vector<DoctorCheck> checks(const std::optional<std::string>& port) const;

    /// The "doctor" result: "ok" true and "checks" as a list of {id, ok, title, detail, fix}.
    nlohmann::json report(const std::optional<std::string>& port) const;

    /// Why a monitor could not hold `port`: the title of the check that explains it (the
    /// port is missing, may not be opened, or is held by another process), or nothing
    /// when no check finds a cause.
    std::optional<std::string> hint(const std::string& port) const;

    DoctorCheck tool() const;
    DoctorCheck cores() const;
    DoctorCheck dialout() const;
    DoctorCheck ports() const;
    /// What stands between the monitor and `port`: missing, no access, or held by a process.
    DoctorCheck holder(const std::string& port) const;
    DoctorCheck brltty() const;
    DoctorCheck modemManager() const;
    DoctorCheck video() const;

private:
    /// What several checks read, read once per report: the processes and the rule files.
    struct Scan {
        std::vector<ProcessEntry> procs; ///< by pid
        std::vector<std::filesystem::path> rules; ///< the rule files udev reads
    };
    Scan scan() const;
    DoctorCheck holder(const std::string& port, const Scan&) const;
    DoctorCheck brltty(const Scan&) const;
    DoctorCheck modemManager(const Scan&) const;

    struct Group {
        gid_t gid = 0;
        std::string name;
        std::vector<std::string> members;
    };
    std::vector<Group> readGroups() const;
    std::string groupName(gid_t gid) const;
    bool inProcessGroups(gid_t gid) const;
    std::filesystem::path node(const std::string& devPath) const;
    enum class PortKind { Device, Missing, NotAPort };
    /// Whether `port` names a character device under /dev (or a link there to one), a
    /// name under /dev that does not exist, or anything else.
    PortKind portKind(const std::string& port) const;

    DoctorPaths m_paths;
    ToolSource m_tool;
    Identity m_who;
};

} // namespace mrv
