#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/geometry.h"

namespace vel::player {

// The player window as its host sees it. The window lives in the window module (Qt Quick), which the program
// loads only when it shows the window; this interface is all the rest of the program knows of it. Every
// call belongs to the UI thread.
class PlayerWindow {
public:
    virtual ~PlayerWindow() = default;

    // Writing the value a property already holds changes nothing and notifies nobody.
    virtual void set_dark(bool dark) = 0;
    virtual void set_running(bool running) = 0;
    virtual void set_paused(bool paused) = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual void set_status_text(const std::string& text) = 0;
    virtual void set_repeat_text(const std::string& text) = 0;
    virtual void set_speed_text(const std::string& text) = 0;
    virtual void set_run_key_text(const std::string& text) = 0;
    virtual void set_pause_key_text(const std::string& text) = 0;
    virtual void set_stop_key_text(const std::string& text) = 0;

    // One handler per callback; a later one replaces the earlier.
    virtual void on_run_clicked(std::function<void()> handler) = 0;
    virtual void on_pause_clicked(std::function<void()> handler) = 0;
    virtual void on_stop_clicked(std::function<void()> handler) = 0;
    virtual void on_repeat_step(std::function<void(int)> handler) = 0;
    virtual void on_speed_step(std::function<void(int)> handler) = 0;
    // Runs when the user closes the window; answers true to hide it, false to keep it shown.
    virtual void on_close_requested(std::function<bool()> handler) = 0;

    virtual void show() = 0;

    // The native side, for placing the window: its X window (0 while the window system has none yet), its
    // frame on the desktop in physical pixels, moving that frame, and the widest it may grow.
    virtual std::uint64_t nativeHandle() = 0;
    virtual Rect frameRect() = 0;
    virtual void moveFrameTo(int x, int y) = 0;
    virtual void setWidthCap(int widthPx) = 0;
    // The window's icon, from encoded image bytes (PNG); bytes that do not decode leave it unchanged.
    virtual void setIcon(const std::vector<std::uint8_t>& encodedImage) = 0;
};

// The toolkit behind the window: the window itself, the event loop, its timers and the hand-over of jobs
// from other threads.
class UiToolkit {
public:
    virtual ~UiToolkit() = default;

    // Builds the window and its globals; not yet shown. Null with the reason when it cannot be built.
    virtual std::unique_ptr<PlayerWindow> createWindow(std::string& error) = 0;
    // Runs the job later on the UI thread. Any thread.
    virtual void post(std::function<void()> job) = 0;
    // A repeating timer on the UI thread; returns its id.
    virtual int startTimer(int intervalMs, std::function<void()> tick) = 0;
    virtual void stopTimer(int id) = 0;
    // Runs until quitEventLoop.
    virtual void runEventLoop() = 0;
    virtual void quitEventLoop() = 0;
};

// What the program does when the toolkit's display fails it. Both run on the toolkit's thread, from before
// the toolkit first connects; a toolkit without a connection of its own never calls them.
struct ToolkitTroubles {
    // The toolkit's connection may be broken (it found it so, or it complained before it had finished
    // connecting): the program ends itself if its display went away. When this returns, the toolkit goes on,
    // and ends the process its own way if its connection was broken.
    std::function<void()> connectionTrouble;
    // The toolkit cannot go on (no display could be connected to, no platform to show windows on), for the
    // reason given; must not return. Called after connectionTrouble.
    std::function<void(const std::string& reason)> cannotGoOn;
};

// The toolkit of the window module stored in the program file; null with the reason when it cannot be had.
std::unique_ptr<UiToolkit> loadUiToolkit(ToolkitTroubles troubles, std::string& error);

// Before any thread starts: makes sure QT_PLUGIN_PATH exists (empty unless the user set it, and then kept
// from the program's children), so that the toolkit's start can change it in place under the program's
// other threads (qt_system_folders.h).
void reserveQtPluginPathVariable();

}  // namespace vel::player
