// The real window under a private Xvfb server while a simulated drive holds
// PROGRAM FLASH for 10 s: the window answers the window manager's ping every
// time it is asked, repaints what another window uncovered, and neither a
// click on Exit nor a close request changes anything; the drive receives
// exactly the commands of an update whose drive answers at once.
//
// The verdict depends on the wall clock only through bounds a loaded two-core
// machine keeps with room to spare: a ping answered within 1 s (the window
// serves the desktop every 10 ms), a repaint within 2 s, and a hold of 10 s in
// which the test's few actions take well under a second each.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "support/scenario.h"
#include "support/simulated_drives.h"
#include "temp_directory.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kCompletion[] =
    "The device update has completed successfully.\nPlease re-boot your computer and that all unsaved data should "
    "be saved before rebooting the system.";
constexpr char kHoldConfig[] =
    R"({"adapters": [{"devices": [{"target": 0, "command_delays_ms": {"program_flash": 10000}}]}]})";
// The Exit button's centre in the client area: pCtrl at 16, 64, Exit at
// 208, 8 inside it, 100 × 30.
constexpr int kExitX = 16 + 208 + 50;
constexpr int kExitY = 64 + 8 + 15;
// Where Update sits: pCtrl at 16, 64, Update at 8, 8 inside it.
constexpr int kUpdateX = 16 + 8 + 50;
constexpr int kUpdateY = 64 + 8 + 15;

std::string Program() {
  const char* other = std::getenv("WINDOW_ALIVE_PROGRAM");  // to try an older build against the same test
  return other != nullptr ? other : BURNKIT_PROGRAM;
}
std::string AspiLibrary() {
  const char* other = std::getenv("WINDOW_ALIVE_ASPI");
  return other != nullptr ? other : SIMULATED_ASPI_LIBRARY;
}

// A command of the trace as the drive received it and how it ended.
std::string Received(const std::string& cdb, int flags, long long length, const std::string& out,
                     const std::string& in, int status, const std::string& sense) {
  return cdb + " flags " + std::to_string(flags) + " len " + std::to_string(length) + " out " + out + " in " + in +
         " status " + std::to_string(status) + " sense " + sense;
}

std::vector<std::string> ReadTrace(const std::string& path) {
  std::vector<std::string> commands;
  std::ifstream file(path);
  std::string text;
  while (std::getline(file, text)) {
    const auto line = nlohmann::json::parse(text, nullptr, false);
    if (line.is_discarded()) break;  // the last line may still be being written
    if (line.at("kind") != "exec") continue;
    const std::string sense = line.at("sense").is_null() ? "-" : line.at("sense").get<std::string>();
    commands.push_back(Received(line.at("cdb"), line.at("flags"), line.at("buf_len"), line.at("data_out_fnv1a64"),
                                line.at("data_in_fnv1a64"), line.at("status"), sense));
  }
  return commands;
}

std::string Hex64(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// The same update on the headless toolkit, its drive answering every command
// at once: what the drive must receive.
std::vector<std::string> CommandsOfAnUpdateWithoutHold() {
  burnkit::testing::Scenario s;
  s.Drives();
  s.Answer(burnkit::testing::AdministratorYes());
  s.Do(vcl::ClickAt(1000, "bbFlash"));
  s.Answer(vcl::No(kCompletion, "Burnkit "));
  const auto r = s.Run();
  EXPECT_EQ(r.failure, "") << r;
  std::vector<std::string> commands;
  for (const auto& e : r.trace) {
    if (e.kind != aspisim::TraceKind::Exec) continue;
    std::string cdb;
    for (const auto b : e.cdb) cdb += Hex64(b).substr(14);
    std::string sense = "-";
    if (e.senseWritten) {
      sense.clear();
      for (const auto b : e.sense) sense += Hex64(b).substr(14);
    }
    commands.push_back(Received(cdb, e.flags, e.bufLen, Hex64(e.dataOutDigest), Hex64(e.dataInDigest), e.status,
                                sense));
  }
  return commands;
}

// The test's own connection to the X server: it plays the window manager's
// part in the ping and uncovers the window as another window would.
class Display {
 public:
  explicit Display(const std::string& name) : connection_(xcb_connect(name.c_str(), nullptr)) {
    if (xcb_connection_has_error(connection_) != 0) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    protocols_ = Atom("WM_PROTOCOLS");
    ping_ = Atom("_NET_WM_PING");
    deleteWindow_ = Atom("WM_DELETE_WINDOW");
  }
  ~Display() { xcb_disconnect(connection_); }
  bool Ok() const { return xcb_connection_has_error(connection_) == 0; }

  // Sends _NET_WM_PING and waits up to `limit` for the answer; the time it
  // took, or nothing.
  // The client sends the answer to the root window with the substructure
  // masks; the X server hands it only to the client that holds substructure
  // redirection there, the window manager's part. The test takes that part
  // for the time of a ping and, as a window manager does, lets through the
  // windows the program maps or moves meanwhile.
  std::optional<Clock::duration> Ping(xcb_window_t window, Clock::duration limit) {
    SelectOnRoot(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
    const std::uint32_t stamp = ++stamp_;
    SendProtocol(window, ping_, stamp);
    const auto sent = Clock::now();
    std::optional<Clock::duration> answer;
    while (!answer && Clock::now() - sent < limit) {
      if (HandleEvents(stamp)) answer = Clock::now() - sent;
      pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
      if (!answer) ::poll(&fd, 1, 20);
    }
    SelectOnRoot(0);
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));  // a round trip
    HandleEvents(0);  // requests redirected before the part was given up
    return answer;
  }

  // What the window manager sends when the person closes the window.
  void RequestClose(xcb_window_t window) { SendProtocol(window, deleteWindow_, XCB_CURRENT_TIME); }

  // A red window over `window`, shown for a moment and taken away: what it
  // covered must be painted again by the program.
  void CoverAndUncover(xcb_window_t window) {
    const auto geometry = Geometry(window);
    const xcb_window_t cover = xcb_generate_id(connection_);
    const std::uint32_t values[] = {0xFF0000u, 1u};  // background red, override-redirect
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, cover, root_, geometry.x, geometry.y, geometry.width,
                      geometry.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, cover);
    xcb_clear_area(connection_, 0, cover, 0, 0, 0, 0);
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));  // a round trip
    xcb_destroy_window(connection_, cover);
    xcb_flush(connection_);
  }

  // Pixels of the window as the screen shows them that are pure red.
  int RedPixels(xcb_window_t window) {
    const auto geometry = Geometry(window);
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, geometry.x, geometry.y, geometry.width,
                      geometry.height, 0xFFFFFFFFu),
        nullptr);
    if (image == nullptr) return -1;
    const std::uint8_t* data = xcb_get_image_data(image);
    const int length = xcb_get_image_data_length(image);
    int red = 0;
    for (int i = 0; i + 3 < length; i += 4) {  // 24-bit depth: blue, green, red, pad
      if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0xFF) ++red;
    }
    std::free(image);
    return red;
  }

  struct Rect {
    std::int16_t x = 0, y = 0;
    std::uint16_t width = 1, height = 1;
  };
  Rect Geometry(xcb_window_t window) {
    Rect rect;
    if (auto* g = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr)) {
      rect.width = g->width;
      rect.height = g->height;
      std::free(g);
    }
    if (auto* t = xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr)) {
      rect.x = t->dst_x;
      rect.y = t->dst_y;
      std::free(t);
    }
    return rect;
  }

 private:
  xcb_atom_t Atom(const char* name) {
    xcb_atom_t atom = XCB_NONE;
    if (auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr)) {
      atom = reply->atom;
      std::free(reply);
    }
    return atom;
  }
  void SelectOnRoot(std::uint32_t mask) {
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
  }
  // Handles what has arrived; true when the answer to the ping `stamp` came.
  bool HandleEvents(std::uint32_t stamp) {
    bool answered = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      switch (event->response_type & 0x7F) {
        case XCB_CLIENT_MESSAGE: {
          const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
          answered = answered || (stamp != 0 && message->type == protocols_ && message->data.data32[0] == ping_ &&
                                  message->data.data32[1] == stamp);
          break;
        }
        case XCB_MAP_REQUEST:
          xcb_map_window(connection_, reinterpret_cast<xcb_map_request_event_t*>(event)->window);
          break;
        case XCB_CONFIGURE_REQUEST: {
          const auto* request = reinterpret_cast<xcb_configure_request_event_t*>(event);
          std::uint32_t values[7];
          int n = 0;
          const std::uint16_t mask = request->value_mask;
          if (mask & XCB_CONFIG_WINDOW_X) values[n++] = static_cast<std::uint32_t>(request->x);
          if (mask & XCB_CONFIG_WINDOW_Y) values[n++] = static_cast<std::uint32_t>(request->y);
          if (mask & XCB_CONFIG_WINDOW_WIDTH) values[n++] = request->width;
          if (mask & XCB_CONFIG_WINDOW_HEIGHT) values[n++] = request->height;
          if (mask & XCB_CONFIG_WINDOW_BORDER_WIDTH) values[n++] = request->border_width;
          if (mask & XCB_CONFIG_WINDOW_SIBLING) values[n++] = request->sibling;
          if (mask & XCB_CONFIG_WINDOW_STACK_MODE) values[n++] = request->stack_mode;
          xcb_configure_window(connection_, request->window, mask, values);
          break;
        }
        default:
          break;
      }
      std::free(event);
    }
    xcb_flush(connection_);
    return answered;
  }
  void SendProtocol(xcb_window_t window, xcb_atom_t protocol, std::uint32_t stamp) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocols_;
    message.data.data32[0] = protocol;
    message.data.data32[1] = stamp;
    message.data.data32[2] = window;
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
  }

  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  xcb_atom_t protocols_ = 0, ping_ = 0, deleteWindow_ = 0;
  std::uint32_t stamp_ = 1000;
};

class WindowAliveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/Xvfb") || !std::filesystem::exists("/usr/bin/xdotool"))
      GTEST_SKIP() << "needs Xvfb and xdotool (scripts/setup-deps installs them)";
    // -displayfd: the server picks a free display and names it on stdout.
    server_ = std::make_unique<testsupport::ChildProcess>(testsupport::ChildProcess::Options{
        {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"}, {}, {}});
    const auto number = server_->ReadLine(30s);
    ASSERT_TRUE(number && !number->empty()) << "Xvfb did not start";
    display_ = ":" + *number;
    runtime_ = directory_ / "runtime";
    std::filesystem::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
  }

  // A tool's first line of output (xdotool), waited for with a bound.
  std::string Tool(std::vector<std::string> argv) {
    testsupport::ChildProcess tool({std::move(argv), {{"DISPLAY", display_}}, {}});
    const auto line = tool.ReadLine(20s);
    tool.WaitForExit(20s);
    return line.value_or("");
  }
  // The visible window whose title matches, waited for with a bound.
  xcb_window_t AwaitWindow(const std::string& title, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      const std::string id = Tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", title});
      if (!id.empty()) return static_cast<xcb_window_t>(std::stoul(id));
      testsupport::PauseBriefly();
    }
    return 0;
  }
  void Press(xcb_window_t window, const std::string& key) {
    Tool({"/usr/bin/xdotool", "windowfocus", "--sync", std::to_string(window)});
    Tool({"/usr/bin/xdotool", "key", key});
  }
  void Click(xcb_window_t window, int x, int y) {
    Tool({"/usr/bin/xdotool", "mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y),
          "click", "1"});
  }
  int TraceCount(const std::string& command) {
    std::ifstream file(trace_);
    std::string text;
    int count = 0;
    while (std::getline(file, text)) count += text.find("\"command\":\"" + command + "\"") != std::string::npos;
    return count;
  }

  testsupport::TempDirectory directory_;
  std::unique_ptr<testsupport::ChildProcess> server_;
  std::string display_;
  std::string runtime_;
  std::string trace_ = directory_ / "trace.jsonl";
};

TEST_F(WindowAliveTest, WhileTheDriveProgramsItsFlashTheWindowAnswersTheDesktopAndTakesNoAction) {
  const std::string work = directory_ / "program";
  std::filesystem::create_directories(work);
  std::filesystem::copy_file(AspiLibrary(), work + "/wnaspi32.dll");
  std::ofstream(directory_ / "drives.json") << kHoldConfig;
  testsupport::ChildProcess program({{Program()},
                                     {{"DISPLAY", display_},
                                      {"QT_QPA_PLATFORM", std::nullopt},
                                      {"XDG_RUNTIME_DIR", runtime_},
                                      {"BURNKIT_SIM_CONFIG", directory_ / "drives.json"},
                                      {"BURNKIT_SIM_TRACE", trace_}},
                                     work});
  Display x(display_);
  ASSERT_TRUE(x.Ok());

  const xcb_window_t prompt = AwaitWindow("^Burnkit$", 60s);
  ASSERT_NE(prompt, 0u) << "no administrator prompt";
  Press(prompt, "Return");  // Yes
  const xcb_window_t main = AwaitWindow("^ BurnkitXR v4.7$", 60s);
  ASSERT_NE(main, 0u) << "no main window";
  ASSERT_TRUE(x.Ping(main, 5s)) << "the idle window does not answer the ping";
  Click(main, kUpdateX, kUpdateY);

  // Every ping from the click on: each must be answered within 1 s.
  std::vector<double> answers;
  int unanswered = 0;
  const auto ping = [&] {
    const auto took = x.Ping(main, 1s);
    if (took) {
      answers.push_back(std::chrono::duration<double>(*took).count());
    } else {
      ++unanswered;
    }
    std::this_thread::sleep_for(50ms);  // the pace of the pings, not a verdict
  };

  // The hold begins once the chunks stop coming (the trace shows a command
  // once it has ended).
  int chunks = 0;
  auto lastChunk = Clock::now();
  const auto holdDeadline = Clock::now() + 120s;
  for (;;) {
    ASSERT_LT(Clock::now(), holdDeadline) << "the download did not reach PROGRAM FLASH";
    ping();
    const int now = TraceCount("write_memory");
    if (now != chunks) {
      chunks = now;
      lastChunk = Clock::now();
    } else if (chunks > 0 && Clock::now() - lastChunk >= 500ms) {
      break;
    }
  }
  ASSERT_EQ(TraceCount("program_flash"), 0) << "the hold ended before the test could act in it";
  const std::size_t pingsBeforeHold = answers.size() + static_cast<std::size_t>(unanswered);

  // A person's actions during the hold: none may act.
  Click(main, kExitX, kExitY);
  ping();
  x.RequestClose(main);
  ping();
  Tool({"/usr/bin/xdotool", "windowmove", std::to_string(main), "40", "60"});
  ping();
  x.CoverAndUncover(main);
  const auto repaintDeadline = Clock::now() + 2s;
  int red = x.RedPixels(main);
  while (red != 0 && Clock::now() < repaintDeadline) {
    testsupport::PauseBriefly();
    red = x.RedPixels(main);
  }
  EXPECT_EQ(red, 0) << "what the other window uncovered was not painted again";
  // The picture once the program shows itself busy (2 s into the hold).
  while (Clock::now() - lastChunk < 3s) ping();
  const std::string shot = std::string(SCREENSHOT_DIR) + "/window_alive_during_program_flash.png";
  Tool({"/usr/bin/import", "-window", "root", shot});
  EXPECT_EQ(TraceCount("program_flash"), 0) << "the actions took longer than the hold; the test proves less";
  // And through the rest of the hold.
  const auto endDeadline = Clock::now() + 60s;
  while (TraceCount("program_flash") == 0 && Clock::now() < endDeadline) ping();
  ASSERT_EQ(TraceCount("program_flash"), 1);
  const std::size_t pingsInHold = answers.size() + static_cast<std::size_t>(unanswered) - pingsBeforeHold;

  // Nothing changed: the run goes on to the completion question, whose No
  // ends the program normally.
  const xcb_window_t done = AwaitWindow("^Burnkit $", 120s);
  ASSERT_NE(done, 0u) << "the run did not reach the completion question";
  Press(done, "Escape");  // No
  const auto exitCode = program.WaitForExit(60s);
  ASSERT_TRUE(exitCode.has_value()) << "the program did not end";
  EXPECT_EQ(*exitCode, 0);

  EXPECT_EQ(unanswered, 0) << "pings not answered within 1 s, of " << answers.size() + unanswered;
  EXPECT_GE(pingsInHold, 5u);
  double slowest = 0;
  for (const double s : answers) slowest = std::max(slowest, s);
  std::printf("pings answered: %zu (%zu during the hold), slowest %.3f s; screenshot: %s\n", answers.size(),
              pingsInHold, slowest, shot.c_str());

  EXPECT_EQ(ReadTrace(trace_), CommandsOfAnUpdateWithoutHold())
      << "the drive must receive what it receives when it answers at once";
}

}  // namespace
