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

// Where the Windows side lives inside the Wine tree's chroot.
constexpr char kWineEnvironment[] = "/tmp/wine-env.sh";
constexpr char kWineApp[] = "/tmp/app";
constexpr int kWineStepLimitSeconds = 240;   // a box or the window that does not come: a fault
constexpr int kWineExitLimitSeconds = 120;   // after the last step

// Points the prefix's drive letters at the sg nodes there are, in order, and
// says when one changes: Windows gives a drive that comes back its letter
// again; here the guest does it for Wine, whose letters are links.
constexpr char kRelink[] =
    "relink() { set -- d e f g h; for n in $(ls /sys/class/scsi_generic 2>/dev/null); do "
    "l=/newroot/root/prefix/dosdevices/$1::; "
    "[ \"$(readlink $l)\" = /dev/$n ] || { ln -sfn /dev/$n $l; echo \"RELINK $1: /dev/$n\"; }; shift; done; }\n";

// Run in the chroot: the program (or the bench) under Wine, a person played
// with xdotool on the guest's own X server, END as usb_guest_run says it.
std::string WindowsCaseScript(const GuestCase& c, const WineGuest& wine) {
  const std::string trace = "Z:\\tmp\\" + c.name + ".trace";
  std::string s = std::string("#!/bin/sh\n. ") + kWineEnvironment + "\n" +
                  "t0=$(( $(date +%s%N) / 1000000 ))\n"
                  "ms() { echo $(( $(date +%s%N) / 1000000 - t0 )); }\n"
                  "cd " + kWineApp + "\n";
  if (c.bench) {
    s += "wine ./" + std::string("spti_bench.exe") + " '\\\\.\\D:' " + std::to_string(wine.benchIterations) +
         " </dev/null >/tmp/" + c.name + ".bench 2>&1\n"
         "rc=$?\n"
         "tr -d '\\r' </tmp/" + c.name + ".bench | sed 's/^/WIN_BENCH_SAYS /'\n"
         "echo \"END exit=$rc wall_ms=$(ms)\"\n";
    return s;
  }
  s += "export " + wine.traceVariable + "=" + ShellQuote(trace) + "\n";
  if (!wine.simulatorConfigVariable.empty())
    s += "export " + wine.simulatorConfigVariable + "=" + ShellQuote("Z:\\tmp\\" + c.name + ".json") + "\n";
  s += "wine ./burnkit.exe </dev/null >/tmp/" + c.name + ".wine.log 2>&1 &\n"
       "pid=$!\n"
       // A visible window that is not the program's own: a message box.
       "box() { for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do "
       "case \"$(xdotool getwindowname $w)\" in *BurnkitXR*) ;; *) echo $w; return ;; esac; done; }\n"
       "main() { xdotool search --onlyvisible --name BurnkitXR 2>/dev/null | head -n1; }\n"
       // Waits for what $1 finds, up to the limit, while the program runs.
       // By the clock: each look starts a process, which under emulation
       // takes a good part of a second.
       "await() { until=$(( $(ms) + " + std::to_string(kWineStepLimitSeconds * 1000) + " )); while [ $(ms) -lt $until ]; do "
       "w=$($1); [ -n \"$w\" ] && return 0; kill -0 $pid 2>/dev/null || return 1; sleep 0.2; done; return 1; }\n"
       "gone() { until=$(( $(ms) + 60000 )); while [ $(ms) -lt $until ] && xwininfo -id $1 2>/dev/null | grep -q IsViewable; do sleep 0.2; done; }\n"
       "shown() { for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do "
       "echo \"WIN_SHOWN [$(xdotool getwindowname $w)]\"; done; }\n"
       "missed=\n";
  std::size_t index = 0;
  for (const auto& step : c.steps) {
    const auto equals = step.find('=');
    const std::string kind = step.substr(0, equals), value = step.substr(equals + 1);
    s += "if [ -z \"$missed\" ]; then\n";
    if (kind == "box") {
      s += "  if await box; then\n"
           "    echo \"WIN_BOX $(ms) [$(xdotool getwindowname $w)]\"\n"
           "    xdotool mousemove --window $w 20 20; xdotool windowfocus --sync $w; xdotool key " + value + "\n"
           "    echo \"STEP " + std::to_string(index) + " $(ms) " + step + "\"\n"
           "    gone $w\n"
           "  else missed=" + std::to_string(index) + "; fi\n";
    } else {
      const auto comma = value.find(',');
      s += "  if await main; then\n"
           "    xdotool mousemove --window $w " + value.substr(0, comma) + " " + value.substr(comma + 1) + " click 1\n"
           "    echo \"STEP " + std::to_string(index) + " $(ms) " + step + "\"\n"
           "  else missed=" + std::to_string(index) + "; fi\n";
    }
    s += "fi\n";
    ++index;
  }
  s += "[ -n \"$missed\" ] && { echo \"WIN_STEP_MISSED $missed\"; shown; }\n"
       "until=$(( $(ms) + " + std::to_string(kWineExitLimitSeconds * 1000) + " ))\n"
       "while kill -0 $pid 2>/dev/null && [ $(ms) -lt $until ]; do sleep 0.2; done\n"
       "if kill -0 $pid 2>/dev/null; then shown; kill -9 $pid; wait $pid; echo \"END exit=killed wall_ms=$(ms)\"\n"
       "else wait $pid; echo \"END exit=$? wall_ms=$(ms)\"; fi\n"
       "sed 's/^/WINE_SAYS /' /tmp/" + c.name + ".wine.log | tail -n 20\n";
  return s;
}

std::string CaseScript(const GuestCase& c, const WineGuest* wine) {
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
  if (c.windows && wine != nullptr) {
    // The drives at their letters, kept there while the case runs.
    s += "rm -f /tmp/relink.off; relink\n"
         "( while [ ! -e /tmp/relink.off ]; do relink; sleep 0.2; done ) &\n"
         "relinker=$!\n";
    if (!wine->simulatorConfigVariable.empty())
      s += "cp " + config + " /newroot/tmp/" + c.name + ".json\n";
    s += "cat > /newroot/tmp/" + c.name + ".sh <<'BURNKIT_CASE_END'\n" + WindowsCaseScript(c, *wine) +
         "BURNKIT_CASE_END\n"
         "chroot /newroot /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin /bin/sh /tmp/" + c.name + ".sh\n"
         "touch /tmp/relink.off; wait $relinker\n"
         "kill -TERM $drive; wait $drive\n";
    if (!c.bench) s += "sed 's/^/TRACE /' /newroot/tmp/" + c.name + ".trace\n";
    s += "wait_sg 0 || echo 'SG_LEFT'\n"
         "echo 'CASE " + c.name + " END'\n";
    return s;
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

// Run once in the chroot before the cases: the prefix, the X server, one
// persistent wineserver, the drive letters' type; each timed by the guest.
std::string WineSetupScript() {
  return std::string("#!/bin/sh\n. ") + kWineEnvironment + "\n" +
         "now() { date +%s.%N; }\n"
         "since() { awk -v a=\"$1\" -v b=\"$(now)\" 'BEGIN { printf \"%.1f\", b - a }'; }\n"
         "t=$(now)\n"
         "wineboot -i </dev/null >/tmp/wineboot.log 2>&1\n"
         "rc=$?\n"
         // Under a heavy load wineboot has been seen to give up on loading
         // kernel32 (c0000135) while making the prefix; once more, as an
         // update of what it made, and both outcomes reported.
         "if [ $rc -ne 0 ]; then sed 's/^/WINEBOOT_FIRST_SAYS /' /tmp/wineboot.log; wineserver -w; "
         "echo \"WINE_PREFIX_RETRY first rc=$rc\"; wineboot -u </dev/null >/tmp/wineboot.log 2>&1; rc=$?; fi\n"
         // The letters d: to h: are CD-ROM drives to the program
         // (GetDriveType), as Windows reports an optical drive: the mount
         // manager reads their type from the registry when the session
         // starts, so it goes in before the session the cases run in. Each
         // letter's directory link makes it a drive; the device behind it is
         // its dosdevices "X::" link, which the cases point at the sg nodes.
         "printf 'REGEDIT4\\n\\n[HKEY_LOCAL_MACHINE\\\\Software\\\\Wine\\\\Drives]\\n' >/tmp/drives.reg\n"
         "for l in d e f g h; do mkdir -p /tmp/cdrom-$l; ln -sfn /tmp/cdrom-$l $WINEPREFIX/dosdevices/$l:; "
         "printf '\"%s:\"=\"cdrom\"\\n' $l >>/tmp/drives.reg; done\n"
         "wine reg import 'Z:\\tmp\\drives.reg' </dev/null >/tmp/reg.log 2>&1 || { echo WINE_REG_FAILED; cat /tmp/reg.log; }\n"
         "wineserver -w\n"
         "echo \"WINE_PREFIX rc=$rc seconds=$(since $t)\"\n"
         "[ $rc -eq 0 ] || sed 's/^/WINEBOOT_SAYS /' /tmp/wineboot.log\n"
         // No window manager: focus follows the pointer; -noreset keeps the
         // server through the moments no client is connected.
         "Xvfb :7 -screen 0 1024x768x24 -nolisten tcp -noreset </dev/null >/tmp/xvfb.log 2>&1 &\n"
         "i=0; while [ ! -S /tmp/.X11-unix/X7 ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
         "[ -S /tmp/.X11-unix/X7 ] && echo XVFB_READY || { echo XVFB_FAILED; sed 's/^/XVFB_SAYS /' /tmp/xvfb.log; }\n"
         "wineserver -p </dev/null >/dev/null 2>&1\n"
         // The first process after the server starts the session's own
         // (services, devices); the second is what every case pays.
         "t=$(now); wine cmd /c exit </dev/null >/dev/null 2>&1; echo \"WINE_FIRST_START rc=$? seconds=$(since $t)\"\n"
         "t=$(now); wine cmd /c exit </dev/null >/dev/null 2>&1; echo \"WINE_START rc=$? seconds=$(since $t)\"\n";
}

std::string Init(const std::vector<std::string>& libraryDirectories, const std::vector<GuestCase>& cases,
                 const std::string& script, const WineGuest* wine) {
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
  if (wine != nullptr) {
    s += "fail() { echo \"GUEST_FAILED $1\"; poweroff -f; }\n" + WineRootMounts(wine->shares) +
         "mount -t devpts devpts /newroot/dev/pts\n"
         "mkdir -p /newroot" + std::string(kWineApp) + "\n"
         "cp " + ShellQuote("/newroot" + wine->program) + " /newroot" + kWineApp + "/burnkit.exe || fail 'the program'\n"
         "cp " + ShellQuote("/newroot" + wine->manager) + " /newroot" + kWineApp + "/wnaspi32.dll || fail 'the manager'\n";
    if (!wine->bench.empty())
      s += "cp " + ShellQuote("/newroot" + wine->bench) + " /newroot" + kWineApp + "/spti_bench.exe || fail 'the bench'\n";
    s += std::string("cat > /newroot") + kWineEnvironment + " <<'BURNKIT_ENV_END'\n"
         "export HOME=/root WINEPREFIX=/root/prefix WINEARCH=win32 WINEDEBUG=-all DISPLAY=:7\n"
         // Wine's own wnaspi32.dll is a stub that it would load in place of
         // the program's; no prompts for Mono and Gecko.
         "export WINEDLLOVERRIDES='wnaspi32=n;mscoree=;mshtml='\n"
         "BURNKIT_ENV_END\n"
         "cat > /newroot/tmp/wine-setup.sh <<'BURNKIT_SETUP_END'\n" + WineSetupScript() + "BURNKIT_SETUP_END\n"
         "chroot /newroot /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin /bin/sh /tmp/wine-setup.sh\n" + kRelink;
  }
  for (const GuestCase& c : cases) s += CaseScript(c, wine);
  s += "echo GUEST_DONE\n"
       "poweroff -f\n";
  return s;
}

CaseReport Report(const std::vector<std::string>& console, const std::string& name) {
  CaseReport report;
  bool inside = false;
  const std::regex stateLine(R"re(usb_drive: drive (\d+) state (.*))re");
  const std::regex boxLine(R"re(BOX (\d+) ([^|]*)\|(.*))re");
  const std::regex stepLine(R"re(STEP (\d+) (\d+) .*)re");
  const std::regex winBoxLine(R"re(WIN_BOX (\d+) \[(.*)\])re");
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
      // The terminal's head line: "-- CAPTION --", and the icon after it:
      // "-- Burnkit  -- (information)" is the caption "Burnkit ".
      std::string caption = m[2];
      if (caption.rfind("-- ", 0) == 0) caption = caption.substr(3);
      const auto end = caption.rfind(" --");
      report.captions.push_back(end == std::string::npos ? caption : caption.substr(0, end));
    } else if (std::regex_match(line, m, winBoxLine)) {
      report.captions.push_back(m[2]);
      report.boxAt.emplace(m[2], std::stoll(m[1]));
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
