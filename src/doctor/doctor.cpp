#include "doctor/doctor.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <set>
#include <string_view>
#include <system_error>

#include "core/path_components.h"
#include "core/strings.h"
#include "core/text.h"
#include "doctor/proc_scan.h"
#include "doctor/udev_rules.h"
#include "platform/file_io.h"
#include "platform/usb_devices.h"

namespace mrv {

namespace fs = std::filesystem;

namespace {

// The USB ids of the CH340 serial adapter that braille services claim.
constexpr std::string_view kCh340Vendor = "1a86";
constexpr std::string_view kCh340Product = "7523";
// Vendors of genuine boards, whose ports a modem-manager rule may exempt by vendor.
constexpr std::string_view kBoardVendors[] = { "2341", "2a03" };

// Shown fixes. Commands keep to what a user can paste into a terminal.
constexpr std::string_view kRelogin = "로그아웃했다가 다시 로그인하세요 (또는 컴퓨터를 다시 시작하세요)";
constexpr std::string_view kModemRule = "echo 'SUBSYSTEM==\"tty\", KERNEL==\"ttyACM*\", ENV{ID_MM_PORT_IGNORE}=\"1\"' "
                                        "| sudo tee /etc/udev/rules.d/99-ttyacm-no-modem.rules "
                                        "&& sudo udevadm control --reload-rules";

DoctorCheck check(std::string id, bool ok, std::string title, std::string detail, std::string fix = {})
{
    return { std::move(id), ok, std::move(title), std::move(detail), std::move(fix) };
}

/// "crw-rw----" for a mode.
std::string modeText(mode_t m)
{
    std::string s = S_ISCHR(m) ? "c" : S_ISBLK(m) ? "b" : S_ISDIR(m) ? "d" : S_ISLNK(m) ? "l" : "-";
    const mode_t bits[] = { S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP, S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH };
    const char marks[] = { 'r', 'w', 'x' };
    for (int i = 0; i < 9; ++i)
        s += (m & bits[i]) ? marks[i % 3] : '-';
    return s;
}

struct Holder {
    pid_t pid;
    std::string name;
};

/// Rule files that hand the CH340 adapter to the braille service.
std::vector<fs::path> brailleRules(const std::vector<fs::path>& rules)
{
    std::vector<fs::path> out;
    for (const auto& f : rules) {
        bool braille = contains(lower(f.filename().string()), "brltty") || contains(lower(readSmall(f)), "brltty");
        if (!braille)
            continue;
        for (const auto& line : ruleLines(f)) {
            std::string l = lower(line);
            if (contains(l, kCh340Vendor) && contains(l, kCh340Product)) {
                out.push_back(f);
                break;
            }
        }
    }
    return out;
}

/// The first rule file that tells the modem manager to leave ttyACM ports (or boards'
/// ports) alone.
std::optional<fs::path> modemIgnoreRule(const std::vector<fs::path>& rules)
{
    for (const auto& f : rules) {
        for (const auto& line : ruleLines(f)) {
            std::string l = lower(line);
            bool ignores = contains(l, "id_mm_device_ignore}=\"1\"") || contains(l, "id_mm_port_ignore}=\"1\"");
            if (!ignores)
                continue;
            bool boards = contains(l, "ttyacm");
            for (auto vendor : kBoardVendors) {
                std::string quoted(1, '"');
                quoted.append(vendor).push_back('"');
                boards = boards || contains(l, quoted);
            }
            if (boards)
                return f;
        }
    }
    return std::nullopt;
}

/// The modem manager's filter policy from its command line, lower case; "" when not given.
std::string filterPolicy(const fs::path& procDir)
{
    const std::vector<std::string> args = commandLine(procDir);
    for (size_t i = 0; i < args.size(); ++i) {
        constexpr std::string_view flag = "--filter-policy";
        if (args[i].starts_with(std::string(flag) + "="))
            return lower(args[i].substr(flag.size() + 1));
        if (args[i] == flag && i + 1 < args.size())
            return lower(args[i + 1]);
    }
    return {};
}

/// CH340 adapters in the USB tree that have no serial port under any of their interfaces
/// (a service claimed the interface, or the driver did not bind): their sysfs names.
std::vector<std::string> portlessCh340(const fs::path& sys)
{
    const fs::path devices = sys / "bus/usb/devices";
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(devices, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> out;
    for (const auto& name : names) {
        if (contains(name, ":"))
            continue;
        if (lower(firstLine(readSmall(devices / name / "idVendor"))) != kCh340Vendor
            || lower(firstLine(readSmall(devices / name / "idProduct"))) != kCh340Product)
            continue;
        bool hasTty = false;
        for (const auto& other : names) {
            if (!other.starts_with(name + ":"))
                continue;
            std::error_code iec;
            for (auto it = fs::directory_iterator(devices / other, iec); !iec && it != fs::directory_iterator();
                 it.increment(iec)) {
                std::string child = it->path().filename().string();
                if (child == "tty" || child.starts_with("ttyUSB") || child.starts_with("ttyACM"))
                    hasTty = true;
            }
        }
        if (!hasTty)
            out.push_back(name);
    }
    return out;
}

} // namespace

Doctor::Scan Doctor::scan() const
{
    return { listProcesses(m_paths.proc), effectiveRules(m_paths.rulesDirs) };
}

nlohmann::json DoctorCheck::toJson() const
{
    return { { "id", id }, { "ok", ok }, { "title", title }, { "detail", detail }, { "fix", fix } };
}

Identity Identity::current()
{
    Identity who;
    who.uid = ::getuid();
    who.user = std::to_string(who.uid);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    if (::getpwuid_r(who.uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        who.user = found->pw_name;
    who.groups.push_back(::getegid());
    int n = ::getgroups(0, nullptr);
    if (n > 0) {
        std::vector<gid_t> more(static_cast<size_t>(n));
        n = ::getgroups(n, more.data());
        for (int i = 0; i < n; ++i)
            who.groups.push_back(more[static_cast<size_t>(i)]);
    }
    who.mayReadWrite
        = [](const fs::path& node) { return ::faccessat(AT_FDCWD, node.c_str(), R_OK | W_OK, AT_EACCESS) == 0; };
    return who;
}

std::string toolVersionText(std::string_view report)
{
    // The report's own format is the tool's business; take its version text when it has
    // one and show the first line otherwise.
    auto parsed = nlohmann::json::parse(report, nullptr, false);
    if (parsed.is_object() && parsed.contains("VersionString") && parsed["VersionString"].is_string())
        return parsed["VersionString"].get<std::string>();
    std::string line = firstLine(report);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

Doctor::Doctor(DoctorPaths paths, ToolSource tool, Identity who)
    : m_paths(std::move(paths))
    , m_tool(std::move(tool))
    , m_who(std::move(who))
{
}

std::vector<Doctor::Group> Doctor::readGroups() const
{
    std::vector<Group> out;
    std::string text = readSmall(m_paths.groupFile);
    for (std::string_view line : splitLines(text)) {
        std::vector<std::string_view> fields;
        size_t start = 0;
        while (fields.size() < 4) {
            size_t colon = line.find(':', start);
            fields.push_back(
                line.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
            if (colon == std::string_view::npos)
                break;
            start = colon + 1;
        }
        if (fields.size() < 3)
            continue;
        auto gid = parseNumber(fields[2]);
        if (!gid || fields[0].empty())
            continue;
        Group g { static_cast<gid_t>(*gid), std::string(fields[0]), {} };
        if (fields.size() == 4) {
            std::string_view members = fields[3];
            size_t s = 0;
            while (s <= members.size()) {
                size_t comma = members.find(',', s);
                if (comma == std::string_view::npos)
                    comma = members.size();
                auto m = members.substr(s, comma - s);
                while (!m.empty() && std::isspace(static_cast<unsigned char>(m.back())))
                    m.remove_suffix(1);
                if (!m.empty())
                    g.members.emplace_back(m);
                s = comma + 1;
            }
        }
        out.push_back(std::move(g));
    }
    return out;
}

std::string Doctor::groupName(gid_t gid) const
{
    for (const auto& g : readGroups()) {
        if (g.gid == gid)
            return g.name;
    }
    return std::to_string(gid);
}

bool Doctor::inProcessGroups(gid_t gid) const
{
    return std::find(m_who.groups.begin(), m_who.groups.end(), gid) != m_who.groups.end();
}

fs::path Doctor::node(const std::string& devPath) const
{
    if (devPath.starts_with("/dev/"))
        return m_paths.dev / devPath.substr(5);
    return devPath;
}

Doctor::PortKind Doctor::portKind(const std::string& port) const
{
    // A port the page names is looked at only where ports live: nothing is told of other
    // files, neither whether they exist nor who may open them or has them open.
    if (!port.starts_with("/dev/"))
        return PortKind::NotAPort;
    for (auto c : pathComponents(port)) {
        if (c == "..")
            return PortKind::NotAPort;
    }
    // Links stay inside the folder of devices: /dev/serial/by-id/... leads to the real node.
    std::error_code ec;
    const fs::path dev = fs::canonical(m_paths.dev, ec);
    if (ec)
        return PortKind::NotAPort;
    const fs::path real = fs::weakly_canonical(node(port), ec);
    const fs::path rel = ec ? fs::path() : real.lexically_relative(dev);
    if (rel.empty() || rel == "." || *rel.begin() == "..")
        return PortKind::NotAPort;
    struct stat st;
    if (::lstat(real.c_str(), &st) != 0)
        return errno == ENOENT ? PortKind::Missing : PortKind::NotAPort;
    return S_ISCHR(st.st_mode) ? PortKind::Device : PortKind::NotAPort;
}

DoctorCheck Doctor::tool() const
{
    auto found = m_tool.find ? m_tool.find() : std::nullopt;
    if (!found) {
        return check("tool", false, "아두이노 도구가 없어요",
            "arduino-cli 를 찾지 못했어요 — 컴파일·업로드·시리얼 모니터에 필요해요",
            "‘도구 받기’를 누르면 ~/.local/bin/arduino-cli 로 설치돼요");
    }
    std::string version = m_tool.version ? decodeUtf8Lossy(m_tool.version(*found)) : std::string();
    std::string detail = found->string() + (version.empty() ? " · 버전을 알 수 없어요" : " · 버전 " + version);
    return check("tool", true, "아두이노 도구가 있어요", detail);
}

namespace {

/// Board packages as folders of the data folder: packages/<vendor>/hardware/<arch>/<version>.
std::vector<std::string> coresInFolder(const fs::path& packages)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto vendor = fs::directory_iterator(packages, ec); !ec && vendor != fs::directory_iterator();
         vendor.increment(ec)) {
        std::error_code aec;
        for (auto arch = fs::directory_iterator(vendor->path() / "hardware", aec);
             !aec && arch != fs::directory_iterator(); arch.increment(aec)) {
            std::error_code vec;
            for (auto ver = fs::directory_iterator(arch->path(), vec); !vec && ver != fs::directory_iterator();
                 ver.increment(vec)) {
                if (ver->is_directory(vec))
                    found.push_back(vendor->path().filename().string() + ":" + arch->path().filename().string() + " "
                        + ver->path().filename().string());
            }
        }
    }
    return found;
}

} // namespace

std::optional<std::vector<std::string>> installedCores(std::string_view report)
{
    auto parsed = nlohmann::json::parse(report, nullptr, false);
    // Current: {"platforms": [{"id", "installed_version"}]}; older: [{"id"|"ID", "installed"|"Installed"}].
    const nlohmann::json* list = nullptr;
    if (parsed.is_object()) {
        auto it = parsed.find("platforms");
        if (it == parsed.end())
            return std::vector<std::string> {}; // "{}": nothing installed
        list = &*it;
    } else if (parsed.is_array()) {
        list = &parsed;
    }
    if (!list || !list->is_array())
        return std::nullopt;
    auto textOf = [](const nlohmann::json& o, std::initializer_list<const char*> keys) {
        for (const char* k : keys) {
            auto it = o.find(k);
            if (it != o.end() && it->is_string())
                return it->get<std::string>();
        }
        return std::string();
    };
    std::vector<std::string> found;
    for (const auto& p : *list) {
        if (!p.is_object())
            continue;
        std::string id = textOf(p, { "id", "ID" });
        std::string version = textOf(p, { "installed_version", "installed", "Installed" });
        if (!id.empty() && !version.empty())
            found.push_back(id + " " + version);
    }
    std::sort(found.begin(), found.end());
    return found;
}

DoctorCheck Doctor::cores() const
{
    // The tool's own list, as the board packages tab shows it: the tool may keep its data
    // somewhere else than the usual folder.
    std::optional<std::vector<std::string>> told;
    if (m_tool.coreList && m_tool.find) {
        if (auto tool = m_tool.find()) {
            if (auto answer = m_tool.coreList(*tool))
                told = installedCores(*answer);
        }
    }
    std::vector<std::string> found = told ? std::move(*told) : coresInFolder(m_tool.dataDir / "packages");
    std::sort(found.begin(), found.end());
    if (found.empty()) {
        return check("cores", false, "보드 패키지가 없어요",
            "설치된 보드 패키지(코어)가 없어서 스케치를 컴파일할 수 없어요",
            "arduino-cli core update-index && arduino-cli core install arduino:avr");
    }
    return check("cores", true, "보드 패키지가 있어요", decodeUtf8Lossy(join(found, " · ")));
}

DoctorCheck Doctor::dialout() const
{
    const auto groups = readGroups();
    auto nameOf = [&](gid_t gid) {
        for (const auto& g : groups) {
            if (g.gid == gid)
                return g.name;
        }
        return std::to_string(gid);
    };

    // The group that may open the ports, read from the ports themselves; only without
    // any port does the usual name stand in.
    std::vector<gid_t> portGroups;
    bool allOpen = true;
    const auto ports = listSerialPorts(m_paths.dev);
    for (const auto& port : ports) {
        struct stat st;
        fs::path n = node(port);
        if (::stat(n.c_str(), &st) != 0)
            continue;
        if (std::find(portGroups.begin(), portGroups.end(), st.st_gid) == portGroups.end())
            portGroups.push_back(st.st_gid);
        if (!m_who.mayReadWrite || !m_who.mayReadWrite(n))
            allOpen = false;
    }
    bool assumed = false;
    if (portGroups.empty()) {
        for (std::string_view usual : { "dialout", "uucp" }) {
            auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.name == usual; });
            if (it != groups.end()) {
                portGroups.push_back(it->gid);
                assumed = true;
                break;
            }
        }
        allOpen = false;
    }
    if (portGroups.empty()) {
        return check(
            "dialout", true, "시리얼 포트 그룹을 확인할 수 없어요", "연결된 포트가 없고 그룹 목록에 dialout 도 없어요");
    }
    std::string names;
    for (gid_t gid : portGroups)
        names += (names.empty() ? "" : ", ") + nameOf(gid);
    const std::string source = assumed ? " (연결된 포트가 없어 보통 쓰는 그룹으로 봤어요)" : " (포트의 그룹)";

    if (m_who.uid == 0)
        return check("dialout", true, "관리자(root)로 실행 중이에요", "root 는 그룹과 상관없이 포트를 열 수 있어요");
    auto lacking = std::find_if(portGroups.begin(), portGroups.end(), [this](gid_t g) { return !inProcessGroups(g); });
    if (lacking == portGroups.end())
        return check("dialout", true, "시리얼 포트 그룹에 들어 있어요", "포트 그룹: " + names + source);
    // Ports that anyone (or an access list) lets this user open need no group.
    if (allOpen && !ports.empty())
        return check("dialout", true, "시리얼 포트를 열 수 있어요", "포트 그룹: " + names + source);

    {
        gid_t gid = *lacking;
        std::string name = nameOf(gid);
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.gid == gid; });
        bool listed
            = it != groups.end() && std::find(it->members.begin(), it->members.end(), m_who.user) != it->members.end();
        if (listed) {
            return check("dialout", false, "다시 로그인해야 해요",
                m_who.user + " 사용자는 " + name + " 그룹에 들어 있지만 지금 로그인에는 아직 적용되지 않았어요"
                    + source,
                std::string(kRelogin));
        }
        return check("dialout", false, "시리얼 포트 그룹(" + name + ")에 없어요",
            m_who.user + " 사용자가 " + name + " 그룹에 없어서 포트를 열 수 없어요" + source,
            gid == 0 ? std::string() : "sudo usermod -aG " + name + " " + m_who.user + " 한 뒤 다시 로그인하세요");
    }
}

namespace {

/// "그룹 dialout · crw-rw----", or "" when the node cannot be examined.
std::string nodeAccessText(const fs::path& n, const std::function<std::string(gid_t)>& nameOf)
{
    struct stat st;
    if (::stat(n.c_str(), &st) != 0)
        return {};
    return "그룹 " + nameOf(st.st_gid) + " · " + modeText(st.st_mode);
}

} // namespace

DoctorCheck Doctor::ports() const
{
    const auto ports = listSerialPorts(m_paths.dev);
    if (ports.empty()) {
        return check("ports", false, "보드 포트가 없어요",
            "/dev 에 ttyACM·ttyUSB 포트가 없어요 — 보드가 연결됐는지, 데이터용 USB 케이블인지 확인하세요",
            "보드를 USB 로 연결하세요");
    }
    auto nameOf = [this](gid_t gid) { return groupName(gid); };
    std::vector<std::string> lines;
    std::optional<gid_t> lackingGroup; // a group that would give access, when one would
    bool allOpen = true;
    for (const auto& port : ports) {
        fs::path n = node(port);
        if (m_who.mayReadWrite && m_who.mayReadWrite(n)) {
            lines.push_back(port + ": 읽기·쓰기 가능");
            continue;
        }
        allOpen = false;
        lines.push_back(port + ": 열 권한 없음 (" + nodeAccessText(n, nameOf) + ")");
        struct stat st;
        if (!lackingGroup && ::stat(n.c_str(), &st) == 0 && (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP)
            && !inProcessGroups(st.st_gid) && st.st_gid != 0)
            lackingGroup = st.st_gid;
    }
    if (allOpen)
        return check("ports", true, "포트를 열 수 있어요", join(lines, "\n"));
    std::string fix = lackingGroup
        ? "sudo usermod -aG " + groupName(*lackingGroup) + " " + m_who.user + " 한 뒤 다시 로그인하세요"
        : std::string();
    return check("ports", false, "포트를 열 권한이 없어요", join(lines, "\n"), fix);
}

DoctorCheck Doctor::holder(const std::string& port) const
{
    return holder(port, scan());
}

DoctorCheck Doctor::holder(const std::string& port, const Scan& scan) const
{
    const PortKind kind = portKind(port);
    if (kind == PortKind::NotAPort) {
        return check("holder", false, "포트가 아니에요: " + port,
            "시리얼 포트는 /dev 아래의 문자 장치예요 — 다른 경로는 살펴보지 않아요",
            "포트 목록에서 보드의 포트를 고르세요");
    }
    const fs::path n = node(port);
    struct stat st;
    if (kind == PortKind::Missing || ::stat(n.c_str(), &st) != 0) {
        return check("holder", false, "포트가 없어요: " + port,
            port + " 가 없어요 — 보드가 빠졌거나 다시 꽂으면서 이름이 바뀌었을 수 있어요",
            "보드를 다시 연결하고 포트 목록을 새로 고치세요");
    }
    if (!m_who.mayReadWrite || !m_who.mayReadWrite(n)) {
        std::string fix;
        if (st.st_gid != 0 && !inProcessGroups(st.st_gid))
            fix = "sudo usermod -aG " + groupName(st.st_gid) + " " + m_who.user + " 한 뒤 다시 로그인하세요";
        return check("holder", false, "포트를 열 권한이 없어요: " + port,
            port + " (" + nodeAccessText(n, [this](gid_t g) { return groupName(g); }) + ") 를 " + m_who.user
                + " 사용자가 읽고 쓸 수 없어요",
            fix);
    }

    // Names under which an open descriptor can show the port: as asked, and the real
    // device behind a link such as /dev/serial/by-id/...
    std::set<std::string> names { port };
    std::error_code ec;
    fs::path devReal = fs::canonical(m_paths.dev, ec);
    fs::path real = ec ? fs::path() : fs::canonical(n, ec);
    if (!ec && !real.empty()) {
        fs::path rel = real.lexically_relative(devReal);
        if (!rel.empty() && *rel.begin() != "..")
            names.insert("/dev/" + rel.string());
    }

    std::vector<Holder> holders;
    bool hidden = false; // some processes' descriptors could not be read (other users')
    // The process that reads the table is not a holder; a fake table has no "self".
    std::error_code sec;
    const std::string self = fs::read_symlink(m_paths.proc / "self", sec).string();
    for (const auto& p : scan.procs) {
        if (!sec && std::to_string(p.pid) == self)
            continue;
        bool holds = false;
        bool readable = forEachDescriptor(p.dir, [&](std::string_view target) {
            holds = names.count(std::string(target)) > 0;
            return !holds;
        });
        hidden = hidden || !readable;
        if (holds)
            holders.push_back({ p.pid, decodeUtf8Lossy(p.name) });
    }
    if (holders.empty()) {
        return check("holder", true, "포트를 쓰는 다른 프로그램이 없어요",
            port + (hidden ? " — 다른 사용자의 프로그램은 볼 수 없어요" : ""));
    }
    std::vector<std::string> who;
    std::vector<std::string> pids;
    for (const auto& h : holders) {
        who.push_back(h.name + " (pid " + std::to_string(h.pid) + ")");
        pids.push_back(std::to_string(h.pid));
    }
    return check("holder", false, "포트를 다른 프로그램이 쓰고 있어요: " + who.front(),
        port + " 를 열고 있는 프로그램: " + join(who, ", "),
        "그 프로그램을 닫거나 끝내세요 (kill " + join(pids, " ") + ")");
}

DoctorCheck Doctor::brltty() const
{
    return brltty(scan());
}

DoctorCheck Doctor::brltty(const Scan& scan) const
{
    const bool running = findProcess(scan.procs, "brltty") != nullptr;
    const auto rules = brailleRules(scan.rules);
    const auto portless = portlessCh340(m_paths.sys);

    std::string state = running ? "brltty 가 실행 중이에요" : "brltty 는 실행 중이 아니에요";
    std::string orphan = portless.empty()
        ? std::string()
        : " · CH340(1a86:7523) 장치 " + join(portless, ", ") + " 에 시리얼 포트(ttyUSB)가 생기지 않았어요";
    if (!rules.empty()) {
        std::vector<std::string> paths;
        for (const auto& r : rules)
            paths.push_back(r.string());
        std::string fix;
        for (const auto& r : rules)
            fix += "sudo ln -sf /dev/null /etc/udev/rules.d/" + r.filename().string() + " && ";
        fix += "sudo udevadm control --reload-rules — 그다음 보드를 뽑았다 다시 꽂으세요";
        return check("brltty", false, "점자 서비스(brltty)가 CH340 보드를 가로채요",
            "udev 규칙 " + join(paths, ", ") + " 이 CH340(1a86:7523)을 점자 장치로 잡아요 · " + state + orphan, fix);
    }
    if (!portless.empty()) {
        std::string detail = "CH340(1a86:7523) 장치 " + join(portless, ", ")
            + " 가 연결됐지만 시리얼 포트(ttyUSB)가 없어요"
            + (running ? " — 실행 중인 brltty 가 잡았을 수 있어요" : "");
        std::string fix = running
            ? "sudo systemctl stop brltty-udev.service brltty.service — 그다음 보드를 뽑았다 다시 꽂으세요"
            : "보드를 뽑았다 다시 꽂으세요 (그래도 없으면 sudo modprobe ch341)";
        return check("brltty", false, "CH340 보드에 포트가 생기지 않았어요", detail, fix);
    }
    return check("brltty", true, "점자 서비스 문제 없어요", state + " · CH340 을 잡는 규칙이 없어요");
}

DoctorCheck Doctor::modemManager() const
{
    return modemManager(scan());
}

DoctorCheck Doctor::modemManager(const Scan& scan) const
{
    const auto* mm = findProcess(scan.procs, "ModemManager");
    if (!mm)
        return check("modemmanager", true, "모뎀 관리자 문제 없어요", "ModemManager 가 실행 중이 아니에요");
    std::string policy = filterPolicy(mm->dir);
    if (policy == "allowlist-only" || policy == "whitelist-only") {
        std::string detail = "ModemManager 가 실행 중이지만 허락된 장치만 살펴봐요 (--filter-policy=";
        detail.append(policy).push_back(')');
        return check("modemmanager", true, "모뎀 관리자 문제 없어요", detail);
    }
    if (auto rule = modemIgnoreRule(scan.rules)) {
        return check("modemmanager", true, "모뎀 관리자 문제 없어요",
            "ModemManager 가 실행 중이지만 udev 규칙 " + rule->string() + " 때문에 보드 포트는 건드리지 않아요");
    }
    return check("modemmanager", false, "모뎀 관리자(ModemManager)가 ttyACM 포트를 건드려요",
        "보드를 꽂으면 ModemManager 가 몇 초 동안 ttyACM 포트를 열어 모뎀인지 살펴서, 그동안 업로드나 모니터가 실패할 "
        "수 있어요",
        std::string(kModemRule));
}

DoctorCheck Doctor::video() const
{
    std::vector<std::pair<unsigned long, std::string>> nodes;
    std::error_code ec;
    for (auto it = fs::directory_iterator(m_paths.dev, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.starts_with("video"))
            continue;
        if (auto n = parseNumber(std::string_view(name).substr(5)))
            nodes.emplace_back(*n, name);
    }
    std::sort(nodes.begin(), nodes.end());
    if (nodes.empty())
        return check("video", false, "카메라가 없어요", "/dev 에 video 장치가 없어요", "카메라를 연결하세요");
    std::vector<std::string> open;
    std::vector<std::string> closed;
    std::optional<gid_t> lackingGroup;
    for (const auto& [number, name] : nodes) {
        fs::path n = m_paths.dev / name;
        if (m_who.mayReadWrite && m_who.mayReadWrite(n)) {
            open.push_back("/dev/" + name);
            continue;
        }
        closed.push_back("/dev/" + name + " (" + nodeAccessText(n, [this](gid_t g) { return groupName(g); }) + ")");
        struct stat st;
        if (!lackingGroup && ::stat(n.c_str(), &st) == 0 && st.st_gid != 0 && !inProcessGroups(st.st_gid))
            lackingGroup = st.st_gid;
    }
    if (!open.empty())
        return check("video", true, "카메라를 쓸 수 있어요", join(open, " · "));
    return check("video", false, "카메라를 열 권한이 없어요",
        m_who.user + " 사용자가 읽고 쓸 수 있는 카메라 장치가 없어요: " + join(closed, ", "),
        lackingGroup ? "sudo usermod -aG " + groupName(*lackingGroup) + " " + m_who.user + " 한 뒤 다시 로그인하세요"
                     : std::string());
}

std::vector<DoctorCheck> Doctor::checks(const std::optional<std::string>& port) const
{
    const Scan s = scan();
    std::vector<DoctorCheck> out { tool(), cores(), dialout(), ports() };
    if (port)
        out.push_back(holder(*port, s));
    out.push_back(brltty(s));
    out.push_back(modemManager(s));
    out.push_back(video());
    return out;
}

nlohmann::json Doctor::report(const std::optional<std::string>& port) const
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto& c : checks(port))
        list.push_back(c.toJson());
    return { { "ok", true }, { "checks", std::move(list) } };
}

std::optional<std::string> Doctor::hint(const std::string& port) const
{
    const Scan s = scan();
    DoctorCheck h = holder(port, s);
    if (h.ok) {
        // Free and open to us, yet the monitor could not keep it: a prober may have had it.
        if (contains(port, "ttyACM")) {
            DoctorCheck mm = modemManager(s);
            if (!mm.ok)
                return mm.title;
        }
        return std::nullopt;
    }
    if (portKind(port) == PortKind::NotAPort)
        return h.title;
    struct stat st;
    if (::stat(node(port).c_str(), &st) != 0) {
        // A CH340 adapter whose port never appeared explains a missing ttyUSB best.
        if (contains(port, "ttyUSB")) {
            DoctorCheck b = brltty(s);
            if (!b.ok)
                return b.title;
        }
        return h.title;
    }
    if (!m_who.mayReadWrite || !m_who.mayReadWrite(node(port))) {
        DoctorCheck d = dialout();
        if (!d.ok)
            return d.title;
    }
    return h.title;
}

} // namespace mrv
