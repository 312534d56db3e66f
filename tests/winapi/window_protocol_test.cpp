/*
 * Tests the text protocol a running copy answers. WindowRequestHandler turns one-word requests
 * into calls on a TopLevelWindow, keeps counts of what it did, and writes a status line that
 * ParseStatusReply reads back. RecordingWindow stands in for the window: it starts minimized and
 * counts restores and raises, so each reply can be checked against the calls it caused.
 */
#include "winapi/window_protocol.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

class RecordingWindow : public winapi::TopLevelWindow {
 public:
  bool IsMinimized() override { return minimized; }
  void Restore() override {
    minimized = false;
    ++restored;
  }
  void RaiseLastActivePopup() override { ++raised; }
  // The caption is what the handler reports as raised in its status line.
  std::string LastActivePopupCaption() override { return caption; }

  bool minimized = true;
  int restored = 0;
  int raised = 0;
  std::string caption = "Burnkit";
};

TEST(WindowRequestHandler, AnswersEachRequestAndCountsWhatItDid) {
  RecordingWindow window;
  winapi::WindowRequestHandler handler(window);
  EXPECT_EQ(handler.Answer("hello"), "ok " + std::to_string(::getpid()));
  // An iconic request answers 1 or 0 from IsMinimized and counts as a query; after the restore it
  // answers 0.
  EXPECT_EQ(handler.Answer("iconic"), "ok 1");
  EXPECT_EQ(handler.Answer("restore"), "ok");
  EXPECT_EQ(window.restored, 1);
  EXPECT_EQ(handler.Answer("iconic"), "ok 0");
  EXPECT_EQ(handler.Answer("raise"), "ok");
  EXPECT_EQ(window.raised, 1);
  // Two iconic queries, one restore and one raise so far; raised carries the popup's caption and
  // comes last on the line.
  EXPECT_EQ(handler.Answer("status"), "ok pid=" + std::to_string(::getpid()) +
                                          " iconic-queries=2 restores=1 raises=1 raised=Burnkit");
  // Requests are case-sensitive, and an unknown or empty one changes no count.
  EXPECT_EQ(handler.Answer("RAISE"), "error unknown request");
  EXPECT_EQ(handler.Answer(""), "error unknown request");
  EXPECT_EQ(window.raised, 1);
}

TEST(WindowRequestHandler, ACaptionWithLineBreaksStaysOnTheStatusLine) {
  RecordingWindow window;
  window.caption = "two\nlines\r";
  winapi::WindowRequestHandler handler(window);
  handler.Answer("raise");
  const std::string status = handler.Answer("status");
  EXPECT_EQ(status.find('\n'), std::string::npos);
  auto parsed = winapi::ParseStatusReply(status);
  ASSERT_TRUE(parsed.has_value());
  // Each line break becomes a space, so "two\nlines\r" reads back as "two lines ", keeping the
  // reply on one line.
  EXPECT_EQ(parsed->raised, "two lines ");
}

TEST(ParseStatusReply, ReadsWhatTheHandlerWritesAndNothingElse) {
  // Everything after raised= is the caption, leading space included, which lets a caption hold
  // spaces.
  auto status = winapi::ParseStatusReply("ok pid=12 iconic-queries=3 restores=1 raises=2 raised= BurnkitXR v4.7");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->pid, 12);
  EXPECT_EQ(status->iconicQueries, 3);
  EXPECT_EQ(status->restores, 1);
  EXPECT_EQ(status->raises, 2);
  EXPECT_EQ(status->raised, " BurnkitXR v4.7");
  // Empty, bare ok, a reply without fields, an error, a missing raised field, a pid that is no
  // number, and fields out of order: each must give nullopt.
  for (const char* broken : {"", "ok", "ok 12", "error unknown request",
                             "ok pid=12 iconic-queries=3 restores=1 raises=2",
                             "ok pid=x iconic-queries=3 restores=1 raises=2 raised=",
                             "ok pid=12 restores=1 iconic-queries=3 raises=2 raised="}) {
    SCOPED_TRACE(broken);
    EXPECT_EQ(winapi::ParseStatusReply(broken), std::nullopt);
  }
}

}  // namespace
