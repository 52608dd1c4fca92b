#include "app/run.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/dispatch.h"
#include "builder/job.h"
#include "platform/shell.h"
#include "util/shell_env.h"

namespace app {

namespace {

namespace shell = platform::shell;

constexpr std::string_view kAppId = "dev.vellacor.Kelpmoor";

// How long the end of the process waits for a cancelled job: the graces of
// the cancel, then its restore.
constexpr std::chrono::milliseconds kExitWait{5000};

// The application context: the window, the page files and the command
// handler that hands every call to the dispatcher with the shared job state.
Result<shell::Options> build_context(std::shared_ptr<builder::BuildState> state, bool automation) {
  shell::Options o;
  o.app_id = std::string(kAppId);
  o.automation = automation;
  o.window = {.label = "main",
              .title = "Vellacor · Flutter 一键打包",
              .content = "index.html",
              .width = 1180,
              .height = 780,
              .min_width = 980,
              .min_height = 640,
              .resizable = true,
              .decorations = true};
  o.files = shell::embedded_page();
  if (std::ranges::none_of(o.files, [&](const shell::PageFile& f) { return f.path == o.window.content; }))
    return fail("the embedded page has no {}", o.window.content);
  o.handler = [state](std::string name, platform::Arguments args, std::shared_ptr<platform::AppHandle> handle,
                      shell::Resolver resolve) {
    dispatch_command(Call{std::move(name), std::move(args), std::move(handle), state, std::move(resolve)});
  };
  return o;
}

// Runs `job` on a thread with an 8 MiB stack and waits for it.
Status on_big_stack(std::function<void()> job) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr)) return fail("{}", std::strerror(e));
  pthread_attr_setstacksize(&attr, std::size_t{8} << 20);
  pthread_t thread;
  int e = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (e) return fail("{}", std::strerror(e));
  pthread_join(thread, nullptr);
  return {};
}

int fatal(std::string_view what, std::string_view why) {
  std::fprintf(stderr, "kelpmoor: %.*s: %.*s\n", int(what.size()), what.data(), int(why.size()), why.data());
  return 101;
}

}  // namespace

int run(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") automation = true;

  // The login shell's environment is imported in the background; nobody
  // waits for it, and a failure leaves the cache as it was.
  try {
    std::thread([] {
      try {
        util::refresh_env();
      } catch (...) {
      }
    }).detach();
  } catch (const std::system_error& e) {
    return fatal("cannot start the thread that imports the login-shell environment", e.what());
  }

  auto state = std::make_shared<builder::BuildState>();

  Result<shell::Options> context = fail("not built");
  if (auto s = on_big_stack([&] { context = build_context(state, automation); }); !s)
    return fatal("cannot start the thread that builds the application context", s.error());
  if (!context) return fatal("creating the generated application context failed", context.error());

  Result<int> status = shell::run(std::move(*context));
  if (!status) return fatal("running the application failed", status.error());
  // The window is gone; a job still running is cancelled, and its switched
  // files are put back before the process ends.
  (void)builder::end_for_exit(*state, kExitWait);
  // Commands may still run on the task pool's detached threads (a settings
  // read, an environment check, a diagnosis), and a job's threads may too:
  // end without the static destructors they use.
  std::fflush(nullptr);
  std::_Exit(*status);
}

}  // namespace app
