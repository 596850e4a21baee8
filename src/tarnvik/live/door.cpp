#include "tarnvik/live/door.hpp"

#include <utility>

#include "tarnvik/live/app.hpp"

namespace tarnvik::live {

LiveDoor::LiveDoor(std::unique_ptr<App>&& app) : app_(std::move(app)) {}
LiveDoor::~LiveDoor() = default;

LiveView LiveDoor::view() const { return app_->view(); }
void LiveDoor::run_action(const Action& action) { app_->run_action(action); }
void LiveDoor::tick() { app_->tick(); }
void LiveDoor::frame_drawn() { app_->frame_drawn(); }
void LiveDoor::ask_quit() { app_->ask_quit(); }
bool LiveDoor::quit_asked() const { return app_->quit_asked(); }
void LiveDoor::quit_now() { app_->quit_now(); }
std::vector<Shortcut> LiveDoor::help_rows(bool host) const { return app_->help_rows(host); }
bool LiveDoor::file_box_open() const { return app_->file_box_open(); }
Instant LiveDoor::now() const { return app_->now(); }

}  // namespace tarnvik::live
