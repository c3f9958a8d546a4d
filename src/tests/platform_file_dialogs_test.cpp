// The native file dialogs on a real display (run under tests/tools/with-display.sh): a dialog
// closed for its window while its showing still waits on the main loop never appears.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/gtk_file_dialogs.hpp"
#include "platform/shell.hpp"

using namespace ossel;
using namespace std::chrono_literals;

namespace {

// Runs what the main loop has queued, without waiting for more.
void drain_main_loop() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

int shown_windows() {
    GList* all = gtk_window_list_toplevels();
    int n = 0;
    for (GList* w = all; w; w = w->next)
        if (gtk_widget_get_visible(GTK_WIDGET(w->data))) ++n;
    g_list_free(all);
    return n;
}

class FileDialogsOnDisplay : public testing::Test {
protected:
    void SetUp() override {
        if (auto error = platform::init_gtk()) GTEST_SKIP() << *error << " (run under tests/tools/with-display.sh)";
        // The built-in chooser, not a portal's: it is a window of this process.
        g_setenv("GTK_USE_PORTAL", "0", TRUE);
        parent_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_show(parent_);
        drain_main_loop();
    }
    void TearDown() override {
        if (parent_) gtk_widget_destroy(parent_);
        drain_main_loop();
    }
    GtkWidget* parent_ = nullptr;
};

TEST_F(FileDialogsOnDisplay, ADialogClosedBeforeItWasShownNeverAppears) {
    image_export::GtkFileDialogs dialogs([this](const std::string&) { return parent_; });
    const int before = shown_windows();
    auto asked = std::async(std::launch::async, [&] { return dialogs.run(image_export::save_dialog_spec("a.png"), "main"); });
    // An agent's change closes the window's dialogs while the one asked for waits to be shown:
    // the main loop has not run since, so it is closed before it could be shown.
    int closed = 0;
    for (const auto deadline = std::chrono::steady_clock::now() + 30s; closed == 0;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the dialog was never asked for";
        closed = dialogs.cancel("main");
        if (closed == 0) std::this_thread::yield();
    }
    EXPECT_EQ(closed, 1);
    ASSERT_EQ(asked.wait_for(30s), std::future_status::ready) << "the caller still waits for a closed dialog";
    const auto answer = asked.get();
    EXPECT_FALSE(answer.path.has_value());
    EXPECT_EQ(answer.error, "");
    // Now the main loop runs what waited for it: the closed dialog stays unseen.
    drain_main_loop();
    EXPECT_EQ(shown_windows(), before);
}

TEST_F(FileDialogsOnDisplay, ADialogOnShowIsClosedForItsWindowAndAnswersCancelled) {
    image_export::GtkFileDialogs dialogs([this](const std::string&) { return parent_; });
    const int before = shown_windows();
    auto asked = std::async(std::launch::async, [&] { return dialogs.run(image_export::save_dialog_spec("a.png"), "main"); });
    for (const auto deadline = std::chrono::steady_clock::now() + 30s; shown_windows() == before;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the dialog was never shown";
        g_main_context_iteration(nullptr, FALSE);
    }
    EXPECT_EQ(dialogs.cancel("other"), 0) << "another window's close leaves it";
    EXPECT_EQ(dialogs.cancel("main"), 1);
    ASSERT_EQ(asked.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(asked.get().path.has_value());
    drain_main_loop();
    EXPECT_EQ(shown_windows(), before);
}

}  // namespace
