#include "usb_vm_guest.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>

namespace burnkit::vm {

using nlohmann::json;

namespace {

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string CaseScript(const GuestCase& c) {
  std::string s = "echo 'CASE " + c.name + " BEGIN'\n";
  // Every command logged, but not the thousands of the measurement.
  const std::string config = c.configFile.empty() ? "/guest/cases/" + c.name + ".json" : c.configFile;
  const std::string startDrives = std::string("/guest/usb_drive") + (c.bench ? "" : " --verbose") + " " + config +
                                  " &\n"
                                  "drive=$!\n"
                                  "wait_sg " + std::to_string(c.drives) + " || echo 'SG_MISSING'\n";
  s += startDrives;
  s += "echo \"SG_READY $(ls -ln /dev | grep ' sg[0-9]' | awk '{print $4 \":\" $1}' | tr '\\n' ' ')\"\n";
  if (c.capture) {
    const std::string file = "/tmp/" + c.name + ".capture";
    s += "cd /guest/sg && BURNKIT_SG_TRACE=" + file + ".trace /guest/usb_guest_run as " + std::to_string(kUser) + " " +
         std::to_string(kCdromGroup) + " -- /guest/burnkit --capture " + file + ".json 2>&1 | sed 's/^/CAPTURE_SAYS /'; cd /\n";
    s += "sed 's/^/CAPTURE_TRACE /' " + file + ".trace\n";
    s += "sed 's/^/CAPTURED /' " + file + ".json\n";
    // The program then meets the drives as they were before the capture:
    // a fault of the first call only has been spent on the capture's call.
    s += "kill -TERM $drive; wait $drive\nwait_sg 0 || echo 'SG_LEFT'\n" + startDrives;
  }
  if (c.bench) {
    s += "cd /guest/sg && /guest/usb_guest_run as " + std::to_string(kUser) + " " + std::to_string(kCdromGroup) +
         " -- /guest/usb_guest_bench; cd /\n";
  } else {
    s += "BURNKIT_SG_TRACE=/tmp/" + c.name + ".trace /guest/usb_guest_run drive " + std::to_string(kUser) + " " +
         std::to_string(kCdromGroup) + " /guest/sg 300";
    for (const auto& step : c.steps) s += " --step " + Quote(step);
    for (const auto& during : c.during) s += " --during " + Quote(during);
    s += " -- /guest/burnkit --text\n";
  }
  s += "kill -TERM $drive; wait $drive\n";
  if (!c.bench) s += "sed 's/^/TRACE /' /tmp/" + c.name + ".trace\n";
  s += "wait_sg 0 || echo 'SG_LEFT'\n";
  s += "echo 'CASE " + c.name + " END'\n";
  return s;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string Init(const std::vector<std::string>& libraryDirectories, const std::vector<GuestCase>& cases,
                 const std::string& script) {
  std::string path;
  for (const auto& d : libraryDirectories) path += (path.empty() ? "" : ":") + d;
  std::string s =
      "#!/bin/busybox sh\n"
      "/bin/busybox mkdir -p /proc /sys /dev /tmp /sbin /usr/bin /usr/sbin\n"
      "/bin/busybox --install -s\n"
      "mount -t proc proc /proc\n"
      "mount -t sysfs sysfs /sys\n"
      "mount -t devtmpfs devtmpfs /dev\n"
      "mkdir -p /dev/pts && mount -t devpts devpts /dev/pts\n"
      "chmod 1777 /tmp\n"
      "export LD_LIBRARY_PATH=" + path + " HOME=/tmp ASAN_OPTIONS=detect_leaks=0\n"
      // What Debian's udev rule does for every sg node of a CD/DVD drive,
      // also for the node a drive gets when it comes back: group cdrom, 0660.
      // busybox's mdev, listening to the kernel's events, stands in for udev.
      "echo 'sg[0-9]+ 0:" + std::to_string(kCdromGroup) + " 0660' > /etc/mdev.conf\n"
      "mdev -d\n";
  if (!script.empty()) {
    // Nothing loaded, nothing mounted: the script under test does it, with
    // modprobe finding the modules where a distribution keeps them.
    s += "mkdir -p /lib/modules/$(uname -r) && cp /modules/*.ko /lib/modules/$(uname -r)/ && depmod\n" + script +
         "echo GUEST_DONE\npoweroff -f\n";
    return s;
  }
  s +=
      // Two virtual controllers, so two drives each on a bus of its own.
      "for m in $(cat /modules/order); do\n"
      "  case $m in dummy_hcd.ko) insmod /modules/$m num=2 ;; *) insmod /modules/$m ;; esac || echo \"MODULE_FAILED $m\"\n"
      "done\n"
      "mount -t configfs none /sys/kernel/config\n"
      // Waits until there are that many sg nodes, all of them usable by cdrom.
      "wait_sg() { i=0; while [ $i -lt 300 ]; do "
      "[ \"$(ls -ln /dev | grep -c ' sg[0-9]')\" -eq \"$1\" ] && "
      "[ \"$(ls -ln /dev | grep ' sg[0-9]' | grep -c '^crw-rw---- *[0-9]* *0 *" + std::to_string(kCdromGroup) + " ')\" -eq \"$1\" ] && return 0; "
      "sleep 0.1; i=$((i+1)); done; return 1; }\n";
  for (const GuestCase& c : cases) s += CaseScript(c);
  s += "echo GUEST_DONE\n"
       "poweroff -f\n";
  return s;
}

std::string RunCommand(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

CaseReport Report(const std::vector<std::string>& console, const std::string& name) {
  CaseReport report;
  bool inside = false;
  const std::regex stateLine(R"re(usb_drive: drive (\d+) state (.*))re");
  const std::regex boxLine(R"re(BOX (\d+) ([^|]*)\|(.*))re");
  const std::regex stepLine(R"re(STEP (\d+) (\d+) .*)re");
  for (const auto& line : console) {
    if (line == "CASE " + name + " BEGIN") inside = true;
    if (!inside) continue;
    if (line == "CASE " + name + " END") {
      report.complete = true;
      break;
    }
    report.lines.push_back(line);
    std::smatch m;
    if (std::regex_match(line, m, stateLine)) {
      std::istringstream words(m[2].str());
      for (std::string word; words >> word;) {
        const auto equals = word.find('=');
        if (equals != std::string::npos) report.state[std::stoi(m[1])][word.substr(0, equals)] = word.substr(equals + 1);
      }
    } else if (std::regex_match(line, m, boxLine)) {
      const std::string text = Unescape(m[3]);
      report.boxes.push_back(text);
      report.boxAt.emplace(text, std::stoll(m[1]));
    } else if (std::regex_match(line, m, stepLine)) {
      report.stepAt[std::stoul(m[1])] = std::stoll(m[2]);
    } else if (line.rfind("UNSCRIPTED ", 0) == 0) {
      report.unscripted.push_back(line.substr(11));
    } else if (line.rfind("TRACE ", 0) == 0) {
      report.trace.push_back(json::parse(line.substr(6), nullptr, false));
    } else if (line.rfind("END ", 0) == 0) {
      report.end = line.substr(4);
    }
  }
  return report;
}

long long CpuMsBetween(const CaseReport& report, long long from, long long to, long long& spanMs) {
  long long firstMs = -1, firstTicks = 0, lastMs = -1, lastTicks = 0;
  for (const auto& sample : report.Starting("CPU ")) {
    long long ms = 0, ticks = 0;
    if (std::sscanf(sample.c_str(), "%lld %lld", &ms, &ticks) != 2 || ticks < 0) continue;
    if (ms >= from && firstMs < 0) {
      firstMs = ms;
      firstTicks = ticks;
    }
    if (ms <= to) {
      lastMs = ms;
      lastTicks = ticks;
    }
  }
  if (firstMs < 0 || lastMs <= firstMs) return -1;
  spanMs = lastMs - firstMs;
  return (lastTicks - firstTicks) * 10;
}

}  // namespace burnkit::vm
