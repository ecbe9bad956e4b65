// A global keeps host handles and uses them in its destructor, which runs
// after main has returned and after the host's and the plugin's own statics
// made during main: it launches, then releases its buffer and schedule.
#include "exit_scale.h"

namespace {

struct App {
  exit_programs::ScaleLaunch launch;
  ~App() {
    launch.run();
    launch.buffer.release();
    launch.run();  // the command's buffer is gone: refused
    launch.schedule.release();
    launch.library.release();
  }
} app;

}  // namespace

int main() {
  app.launch.make();
  return app.launch.run() == ORV_Success ? 0 : 4;
}
