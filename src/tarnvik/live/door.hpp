#pragma once
// The live state's door for the window and the plug-in's editor: what they
// read (the view, the clock) and the one way they change it (actions), with
// the few calls that are the live state's own (the tick, quitting, the help
// table, the system's file box). It owns the live state; the sides stay
// behind it, so the window cannot reach one.
#include <memory>
#include <vector>

#include "tarnvik/live/actions.hpp"
#include "tarnvik/live/boxes.hpp"
#include "tarnvik/live/clock.hpp"
#include "tarnvik/live/view.hpp"

namespace tarnvik::live {

class App;

class LiveDoor {
public:
    // Takes over the started live state; it goes with the door (app.cpp says in what order its parts stop).
    explicit LiveDoor(std::unique_ptr<App>&& app);
    ~LiveDoor();
    LiveDoor(const LiveDoor&) = delete;
    LiveDoor& operator=(const LiveDoor&) = delete;

    // What the window draws and paces by, as it is now.
    LiveView view() const;
    // Carries out one command of the window (or of the plug-in's editor).
    void run_action(const Action& action);
    // The live state's housekeeping of one frame.
    void tick();
    // The window drew one more frame (the statistics count the drawings).
    void frame_drawn();
    // Opens the question whether to leave without saving, in place of any box.
    void ask_quit();
    // Leaving is confirmed: the window closes after this frame.
    bool quit_asked() const;
    // The window closes after this frame without asking about unsaved changes.
    void quit_now();
    // The help table's rows that apply (`App::help_rows`).
    std::vector<Shortcut> help_rows(bool host) const;
    // The system's file box is open; the tick takes its answer.
    bool file_box_open() const;
    // The live state's clock.
    Instant now() const;

private:
    std::unique_ptr<App> app_;
};

}  // namespace tarnvik::live
