// Round trips through the page bridge of the real window (run it inside
// tests/e2e/display-session): a page of its own calls a handler that answers
// from a task-pool thread, as the dispatcher does, one call at a time. Each
// round times 1,000 calls of each way to call beside 100 fetches of a page
// file (the anchor: the same trip to the main process without the bridge).
// Printed: the medians and 99th percentiles of the single round trips, and
// the median over the rounds of each way's round median against the
// anchor's round median.
//   bench_bridge [ROUNDS [WAY]]   (default 100 rounds: 100,000 calls of each way; WAY: one of them only)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/task_pool.h"
#include "platform/shell.h"
#include "util/json.h"

namespace {

namespace shell = platform::shell;
using util::json::Json;

// `ways` maps a name to a function that calls `cmd` with `args` and resolves
// with the command's value: a plain object posted and answered by value (as
// outside callers do), and the page module's JSON text answered by script. The page's clock counts whole milliseconds, so
// it times rounds; single round trips are timed by the handler, from one
// call's arrival to the next one's.
constexpr std::string_view kPage = R"(<!doctype html><meta charset="utf-8"><script>
const ipc = window.webkit.messageHandlers.ipc
const waiting = new Map()
let last = 0
window.__kelpmoor = {deliver() {}, answer(list) {
  for (const [id, ok, text] of list) {
    const w = waiting.get(id)
    waiting.delete(id)
    if (ok) w.resolve(JSON.parse(text))
    else w.reject(new Error(text))
  }
}}
const ways = {
  'object message': (cmd, args) => ipc.postMessage({cmd, args}),
  'JSON text': (cmd, args) => new Promise((resolve, reject) => {
    const id = ++last
    waiting.set(id, {resolve, reject})
    ipc.postMessage(JSON.stringify({id, cmd, args}))
  }),
}
async function timed(n, f) {
  const t = performance.now()
  for (let i = 0; i < n; ++i) await f(i)
  return (performance.now() - t) / n
}
async function main() {
  const {rounds, only, nobig} = await ipc.postMessage({cmd: 'rounds', args: {}})
  for (const name of Object.keys(ways)) if (only && name !== only) delete ways[name]
  const report = {anchor: [], ways: {}}
  for (const name of Object.keys(ways)) report.ways[name] = {round: [], big: []}
  const args = {path: '/home/dev/projects/demo_app', prefs: {targets: ['apk', 'aab'], clean: true}}
  for (let r = 0; r < rounds; ++r) {
    report.anchor.push(await timed(100, () => fetch('anchor.txt').then((x) => x.text())))
    for (const [way, call] of Object.entries(ways)) {
      report.ways[way].round.push(await timed(1000, (i) => call('echo', {...args, way, i}).then((v) => {
        if (v.i !== i) throw new Error(`call ${i} got the answer of ${v.i}`)
      })))
      if (!nobig) report.ways[way].big.push(await timed(5, () => call('big', {})))
    }
  }
  await ipc.postMessage({cmd: 'report', args: report})
}
main().catch((e) => ipc.postMessage({cmd: 'report', args: {error: String(e)}}))
</script>)";

constexpr std::string_view kAnchor = "anchor";

std::span<const unsigned char> bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  return v[v.size() / 2];
}

double p99(std::vector<double> v) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  return v[v.size() * 99 / 100];
}

// Single round trips of one way: the time from one call's arrival to the
// arrival of the call that followed its answer.
struct Trips {
  std::chrono::steady_clock::time_point last;
  long last_i = -2;
  std::vector<double> ms;

  void arrived(long i) {
    auto now = std::chrono::steady_clock::now();
    if (i == last_i + 1) ms.push_back(std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
    last_i = i;
  }
};

std::vector<double> numbers(const Json& j) {
  std::vector<double> v;
  for (const Json& x : j) v.push_back(x.get<double>());
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
  std::string only = argc > 2 ? argv[2] : "";
  static const shell::PageFile files[] = {
      {"index.html", "text/html", bytes(kPage)},
      {"anchor.txt", "text/plain", bytes(kAnchor)},
  };
  // A 1 MiB answer, about the size of a project with a large icon.
  const std::string big = util::json::dump(Json(std::string(1 << 20, 'x')));
  Json report;
  std::map<std::string, Trips> trips;  // main thread
  shell::Options o;
  o.window = {.label = "main", .title = "bench", .content = "index.html", .width = 800, .height = 600,
              .min_width = 400, .min_height = 300};
  o.files = files;
  o.app_id = "dev.vellacor.KelpmoorBench";
  o.handler = [&](std::string name, platform::Arguments call, std::shared_ptr<platform::AppHandle> app,
                   shell::Resolver resolve) {
    Json args = std::move(call.values);
    if (name == "rounds") return resolve(util::json::dump(Json{{"rounds", rounds}, {"only", only}, {"nobig", getenv("NOBIG") != nullptr}}));
    if (name == "report") {
      report = args;
      resolve("null");
      return app->exit(0);
    }
    if (name == "echo") trips[args.value("way", "")].arrived(args.value("i", -1L));
    app::task_pool::spawn([name, args = std::move(args), resolve, &big] {
      resolve(name == "big" ? big : util::json::dump(args));
    });
  };
  auto status = shell::run(std::move(o));
  if (!status) {
    std::fprintf(stderr, "bench_bridge: %s\n", status.error().c_str());
    return 1;
  }
  if (report.contains("error") || !report.contains("ways")) {
    std::fprintf(stderr, "bench_bridge: %s\n", report.dump().c_str());
    return 1;
  }
  std::vector<double> anchor = numbers(report["anchor"]);
  std::printf("anchor (fetch of a page file): median %.3f ms over %zu rounds\n", median(anchor), anchor.size());
  for (auto& [way, w] : report["ways"].items()) {
    std::vector<double> round = numbers(w["round"]), ratio;
    for (std::size_t r = 0; r < round.size() && r < anchor.size(); ++r) ratio.push_back(round[r] / anchor[r]);
    const Trips& t = trips[way];
    std::printf("%-15s %zu round trips: median %.3f ms, p99 %.3f ms; round mean against the anchor: median "
                "%.2f; 1 MiB answer: median %.2f ms\n",
                way.c_str(), t.ms.size() + round.size(), median(t.ms), p99(t.ms), median(ratio),
                median(numbers(w["big"])));
  }
  return 0;
}
