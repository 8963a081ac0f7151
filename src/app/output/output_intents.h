// What the action bar asks for.
#pragma once

#include <variant>

namespace app {

struct AppState;
struct Services;

// Save the selected document (all = false) or every document.
struct SaveDocuments {
  bool all = false;
};

using OutputIntent = std::variant<SaveDocuments>;

void apply_output_intent(AppState& state, Services& services, OutputIntent& intent);

struct JobFinished;
void on_job_finished(AppState& state, Services& services, JobFinished& event);

}  // namespace app
