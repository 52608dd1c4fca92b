// The window shell with a real web view under Xvfb (run by
// tests/e2e/display-session): a page of the test's own talks to a handler
// through the bridge while worker threads emit events.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/shell/gtk.h"
#include "platform/shell.h"
#include "util/fmt.h"
#include "util/json.h"

namespace {

namespace shell = platform::shell;
using util::json::Json;

constexpr int kThreads = 8;
constexpr int kPerThread = 2500;

// Collects the events and reports them with "done". It defines the event
// entry point only just before it says "shell:ready": an event delivered
// earlier would be lost and the count would not add up.
constexpr std::string_view kPage = R"(<!doctype html><meta charset="utf-8"><script>
const ipc = (cmd, args = {}) => window.webkit.messageHandlers.ipc.postMessage({cmd, args})
const got = []
const batches = []
async function main() {
  const echo = await ipc('echo', {a: [1, '二'], b: null})
  let failure = ''
  try { await ipc('fail') } catch (e) { failure = e.message }
  const data = await (await fetch('data.json')).json()
  let missing = 'loaded'
  try { await fetch('missing.js') } catch (e) { missing = 'failed' }
  await ipc('checked', {echo, failure, data, missing})
  const total = await ipc('emit')
  window.__kelpmoor = {deliver(events) {
    batches.push(events.length)
    for (const [name, payload] of events) got.push(payload.seq)
    if (got.length === total) ipc('done', {got, batches})
  }}
  await ipc('shell:ready')
  await ipc('emit_live')
}
main()
</script>)";

constexpr std::string_view kData = R"({"served": "从内存"})";

std::span<const unsigned char> bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Calls as the page's own module makes them: JSON text with an id, the
// answer's JSON text handed back through `window.__kelpmoor.answer`. The
// first load leaves a call unanswered and reloads; the second load's ids
// start again at 1, and the answer owed to the first load must not reach it.
constexpr std::string_view kTextPage = R"(<!doctype html><meta charset="utf-8"><script>
const ipc = window.webkit.messageHandlers.ipc
const waiting = new Map()
const stray = []
let last = 0
window.__kelpmoor = {deliver() {}, answer(list) {
  for (const [id, ok, text] of list) {
    const settle = waiting.get(id)
    waiting.delete(id)
    if (settle) settle(ok ? {text} : {error: text})
    else stray.push(id)
  }
}}
function call(cmd, args = {}) {
  const id = ++last
  return new Promise((resolve) => {
    waiting.set(id, resolve)
    ipc.postMessage(JSON.stringify({id, cmd, args})).then(
      (v) => { if (v !== undefined) resolve({early: v}) },
      (e) => { waiting.delete(id); resolve({refused: e.message}) })
  })
}
const plain = (cmd, args = {}) => ipc.postMessage({cmd, args}).then((value) => ({value}), (e) => ({error: e.message}))
async function main() {
  if (location.search !== '?again') {
    call('slow')
    await plain('slow_sent')
    location.replace('index.html?again')
    return
  }
  const echo = await call('echo', {b: 1, a: ['二'], s: '\ud800'})
  const report = {
    echo,
    order: echo.text ? Object.keys(JSON.parse(echo.text)) : [],
    fail: await call('fail'),
    wide: await call('wide'),
    failBytes: await call('fail_bytes'),
    bad: await call('bad'),
    plainBad: await plain('bad'),
    plainDeep: await plain('deep'),
    textDeep: (await call('deep')).text?.length,
    notACall: await ipc.postMessage('{"cmd": ').then(() => 'answered', (e) => e.message),
    noId: await ipc.postMessage(JSON.stringify({cmd: 'echo', args: {}})).then(() => 'answered', (e) => e.message),
    unknown: await call('shell:nothing'),
  }
  await new Promise((r) => setTimeout(r, 300))
  report.stray = stray
  await plain('checked', report)
}
main()
</script>)";

shell::Options options(shell::Handler handler, std::string_view page = kPage) {
  static shell::PageFile files[2];
  files[0] = {"index.html", "text/html", bytes(page)};
  files[1] = {"data.json", "application/json", bytes(kData)};
  shell::Options o;
  o.window = {.label = "main",
              .title = "测试窗口",
              .content = "index.html",
              .width = 800,
              .height = 600,
              .min_width = 400,
              .min_height = 300};
  o.files = files;
  o.handler = std::move(handler);
  o.app_id = "dev.vellacor.KelpmoorTest";
  return o;
}

// Ends a run that hangs, so that a fault fails the test instead of blocking.
void watchdog(std::shared_ptr<platform::AppHandle> app) {
  std::thread([app] {
    std::this_thread::sleep_for(std::chrono::seconds(90));
    app->exit(99);
  }).detach();
}

TEST(Window, BridgeAnswersAndEventsFromWorkersArriveInOrder) {
  Json checked, done;
  std::vector<std::thread> workers;
  std::mutex order;
  int next = 0;
  auto result = shell::run(options([&](std::string name, platform::Arguments call,
                                       std::shared_ptr<platform::AppHandle> app, shell::Resolver resolve) {
    Json args = std::move(call.values);
    if (name == "echo") {
      // Answered from another thread: the reply still reaches the page.
      std::thread([args, resolve] { resolve(util::json::dump(args)); }).detach();
    } else if (name == "fail") {
      resolve(fail("失败了: 原因"));
    } else if (name == "checked") {
      checked = args;
      watchdog(app);
      resolve("null");
    } else if (name == "emit" || name == "emit_live") {
      // Every emission takes a number under one lock, so the order of the
      // numbers is the order of emission across all threads.
      for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([app, &order, &next] {
          for (int i = 0; i < kPerThread; ++i) {
            std::lock_guard<std::mutex> l(order);
            ASSERT_TRUE(app->emit("tick", util::json::dump(Json{{"seq", next++}, {"text", "日志\n\"行\""}})));
          }
        });
      if (name == "emit") {
        // Everything is emitted before the page is ready.
        for (auto& w : workers) w.join();
        workers.clear();
      }
      resolve(util::json::dump(Json(2 * kThreads * kPerThread)));
    } else if (name == "done") {
      done = args;
      resolve("null");
      app->exit(0);
    } else {
      resolve(fail("Command {} not found", name));
    }
  }));
  for (auto& w : workers) w.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, 0);

  EXPECT_EQ(checked["echo"], Json::parse(R"({"a": [1, "二"], "b": null})"));
  EXPECT_EQ(checked["failure"], "失败了: 原因");
  EXPECT_EQ(checked["data"], Json::parse(kData));
  EXPECT_EQ(checked["missing"], "failed");

  const int total = 2 * kThreads * kPerThread;
  ASSERT_EQ(done["got"].size(), std::size_t(total));
  for (int i = 0; i < total; ++i) ASSERT_EQ(done["got"][i], i) << "at " << i;
  // What waited for the page went in one script evaluation.
  EXPECT_EQ(done["batches"][0], kThreads * kPerThread);
}

TEST(Window, TextCallsAreAnsweredOnceEachByScriptAndNeverAcrossAReload) {
  Json report;
  shell::Resolver slow;
  std::vector<std::string> unreadable;
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto result = shell::run(options(
      [&](std::string name, platform::Arguments args, std::shared_ptr<platform::AppHandle> app,
          shell::Resolver resolve) {
        if (name == "slow") {
          watchdog(app);
          slow = std::move(resolve);
        } else if (name == "slow_sent") {
          resolve("null");
        } else if (name == "echo") {
          // The first load's answer comes now, while the second load waits for its own.
          if (slow) slow(util::json::dump(Json("slow")));
          for (auto& [key, why] : args.unreadable) unreadable.push_back(key);
          std::thread([resolve, text = util::json::dump(util::json::Record::parse(R"({"b":1,"a":["二"]})"))] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            resolve(text);
          }).detach();
        } else if (name == "fail") {
          resolve(fail("失败了: 原因"));
        } else if (name == "wide") {
          resolve(std::string("{\"t\":\"😀 © \u2028\"}"));
        } else if (name == "fail_bytes") {
          resolve(fail("坏\xff字节"));
        } else if (name == "bad") {
          resolve(std::string("{not json"));
        } else if (name == "deep") {
          resolve(deep);
        } else if (name == "checked") {
          report = std::move(args.values);
          resolve("null");
          app->exit(0);
        } else {
          resolve(fail("Command {} not found", name));
        }
      },
      kTextPage));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, 0);
  EXPECT_EQ(report["echo"], Json::parse(R"({"text": "{\"b\":1,\"a\":[\"二\"]}"})"));
  EXPECT_EQ(report["order"], Json::parse(R"(["b", "a"])"));
  EXPECT_EQ(unreadable, std::vector<std::string>{"s"});
  EXPECT_EQ(report["fail"], Json::parse(R"({"error": "失败了: 原因"})"));
  // Past ASCII the script escapes every character; the page gets the text as
  // it was, a character beyond the first plane too, and bytes that are not
  // UTF-8 replaced.
  EXPECT_EQ(report["wide"], Json({{"text", "{\"t\":\"😀 © \u2028\"}"}}));
  EXPECT_EQ(report["failBytes"], Json({{"error", "坏\uFFFD字节"}}));
  // The text of an answer goes to the page as it stands; the page's module
  // refuses what is not JSON. An answer by value says so itself.
  EXPECT_EQ(report["bad"], Json::parse(R"({"text": "{not json"})"));
  EXPECT_EQ(report["plainBad"], Json::parse(R"({"error": "the answer of bad is not JSON"})"));
  EXPECT_EQ(report["plainDeep"], Json::parse(R"({"error": "the answer of deep is not JSON"})"));
  EXPECT_EQ(report["textDeep"], deep.size());
  EXPECT_EQ(report["notACall"], "a call needs {cmd, args}");
  EXPECT_EQ(report["noId"], "a call needs {cmd, args}");
  EXPECT_EQ(report["unknown"], Json::parse(R"({"error": "Command shell:nothing not found"})"));
  EXPECT_EQ(report["stray"], Json::array());
}

// A page that takes 20 ms over every batch, slower than two threads
// emitting 1 KB events as fast as they can.
constexpr std::string_view kSlowPage = R"(<!doctype html><meta charset="utf-8"><script>
const ipc = (cmd, args = {}) => window.webkit.messageHandlers.ipc.postMessage({cmd, args})
let next = 0, outOfOrder = 0, biggest = 0, batches = 0
async function main() {
  const total = await ipc('emit')
  window.__kelpmoor = {deliver(events) {
    const until = Date.now() + 20
    while (Date.now() < until) {}
    let bytes = 0
    for (const [name, payload] of events) {
      if (payload.seq !== next++) outOfOrder++
      bytes += JSON.stringify(payload).length
    }
    biggest = Math.max(biggest, bytes)
    batches++
    if (next === total) ipc('done', {count: next, outOfOrder, biggest, batches})
  }}
  await ipc('shell:ready')
}
main()
</script>)";

TEST(Window, AnEmitterWaitsForASlowPageAndNothingIsLost) {
  constexpr int kEvents = 20000;
  const std::string text(1000, 'x');
  Json done;
  std::vector<std::thread> workers;
  std::mutex order;
  int next = 0;
  auto result = shell::run(options(
      [&](std::string name, platform::Arguments call, std::shared_ptr<platform::AppHandle> app,
          shell::Resolver resolve) {
        if (name == "emit") {
          watchdog(app);
          for (int t = 0; t < 2; ++t)
            workers.emplace_back([&, app] {
              for (int i = 0; i < kEvents / 2; ++i) {
                std::lock_guard<std::mutex> l(order);
                ASSERT_TRUE(
                    app->emit_written("tick", util::fmt(R"({{"seq":{},"text":"{}"}})", next++, text)));
              }
            });
          resolve(util::json::dump(Json(kEvents)));
        } else if (name == "done") {
          done = std::move(call.values);
          resolve("null");
          app->exit(0);
        } else {
          resolve(fail("Command {} not found", name));
        }
      },
      kSlowPage));
  for (auto& w : workers) w.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, 0);
  EXPECT_EQ(done["count"], kEvents);
  EXPECT_EQ(done["outOfOrder"], 0);
  // 20 MB went in batches no larger than what may wait, plus the event that
  // came while the last one was taken.
  EXPECT_LE(done["biggest"].get<std::size_t>(), shell::gtk::Events::kWaitingBytes + text.size() + 100);
  EXPECT_GT(done["batches"].get<int>(), 4);
}

TEST(Window, EmitRefusesAPayloadThatIsNotJson) {
  Status status;
  auto result = shell::run(options([&](std::string name, platform::Arguments,
                                       std::shared_ptr<platform::AppHandle> app, shell::Resolver resolve) {
    resolve(fail("no"));
    if (name == "echo") {
      status = app->emit("tick", "{not json");
      app->exit(0);
    }
  }));
  ASSERT_TRUE(result) << result.error();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "event tick: the payload is not JSON");
}

// The page's web process ends three times. The first time the page hangs in
// its first batch of events, a second batch is with the web view behind it,
// a third waits in the queue and a fourth comes while the page is gone: the
// page comes back and gets every event once, in order, and the answers owed
// to calls of the dead page reach nobody. The second time, more than 5 s
// after the page came back, it comes back again; the third time, at once
// after that, it does not, and a thread that emits far more than may wait for
// a page goes on to its end.
constexpr std::string_view kDyingPage = R"(<!doctype html><meta charset="utf-8"><script>
const ipc = window.webkit.messageHandlers.ipc
const plain = (cmd, args = {}) => ipc.postMessage({cmd, args})
const got = [], stray = []
let load = 0, total = 0
window.__kelpmoor = {
  deliver(events) {
    if (load === 1) for (;;) {}
    for (const [, payload] of events) got.push(payload.seq)
    if (got.length === total) plain('report', {got, stray})
  },
  answer(list) { for (const [id] of list) stray.push(id) },
}
async function main() {
  ({load, total} = await plain('loaded'))
  if (load === 1) {
    ipc.postMessage(JSON.stringify({id: 1, cmd: 'owed', args: {}}))
    plain('owed')
  }
  await plain('shell:ready')
  plain('ready')
}
main()
</script>)";

// Runs `f` on the main loop after `ms` milliseconds.
void after(guint ms, std::function<void()> f) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(f)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

WebKitWebView* shown_view() {
  WebKitWebView* view = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w && !view; w = w->next)
    if (GtkWidget* child = gtk_window_get_child(GTK_WINDOW(w->data)); child && WEBKIT_IS_WEB_VIEW(child))
      view = WEBKIT_WEB_VIEW(child);
  g_list_free(windows);
  return view;
}

TEST(Window, APageWhoseWebProcessEndsComesBackWithTheEventsItMissedAtMostOnceInFiveSeconds) {
  constexpr int kBatch = 1000, kBatches = 4;
  int loads = 0;
  Json report;
  int loads_at_end = 0;
  std::atomic<bool> emitted_past_the_page{false};
  std::vector<shell::Resolver> owed;
  std::thread while_gone, past_the_page;
  std::chrono::steady_clock::time_point second_load;
  auto emit_batch = [](platform::AppHandle& app, int batch) {
    for (int i = batch * kBatch; i < (batch + 1) * kBatch; ++i)
      ASSERT_TRUE(app.emit_written("tick", util::fmt(R"({{"seq":{}}})", i)));
  };
  testing::internal::CaptureStderr();
  auto result = shell::run(options(
      [&](std::string name, platform::Arguments args, std::shared_ptr<platform::AppHandle> app,
          shell::Resolver resolve) {
        if (name == "loaded") {
          ++loads;
          resolve(util::json::dump(Json{{"load", loads}, {"total", loads == 2 ? kBatch * kBatches : 0}}));
          if (loads == 1) watchdog(app);
          if (loads == 2) {
            second_load = std::chrono::steady_clock::now();
            for (auto& r : owed) r(util::json::dump(Json("late")));
          }
          if (loads == 3) {
            webkit_web_view_terminate_web_process(shown_view());
            after(1500, [&, app] {
              loads_at_end = loads;
              past_the_page = std::thread([&, app] {
                const std::string text(1000, 'x');
                for (int i = 0; i < 20000; ++i)
                  ASSERT_TRUE(app->emit_written("tick", util::fmt(R"({{"seq":{},"text":"{}"}})", i, text)));
                emitted_past_the_page = true;
                app->exit(0);
              });
            });
          }
        } else if (name == "owed") {
          owed.push_back(std::move(resolve));
        } else if (name == "ready") {
          resolve("null");
          if (loads != 1) return;
          // The page hangs in the first batch; the second goes to the web
          // view behind it, the third waits here.
          emit_batch(*app, 0);
          after(200, [&, app] {
            emit_batch(*app, 1);
            after(200, [&, app] {
              emit_batch(*app, 2);
              webkit_web_view_terminate_web_process(shown_view());
              while_gone = std::thread([&, app] { emit_batch(*app, 3); });
            });
          });
        } else if (name == "report") {
          report = std::move(args.values);
          resolve("null");
          auto wait = std::chrono::seconds(5) + std::chrono::milliseconds(300) -
                      (std::chrono::steady_clock::now() - second_load);
          after(guint(std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(wait).count())),
                [] { webkit_web_view_terminate_web_process(shown_view()); });
        } else {
          resolve(fail("Command {} not found", name));
        }
      },
      kDyingPage));
  std::string log = testing::internal::GetCapturedStderr();
  if (while_gone.joinable()) while_gone.join();
  if (past_the_page.joinable()) past_the_page.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, 0);

  ASSERT_EQ(report["got"].size(), std::size_t(kBatch * kBatches));
  for (int i = 0; i < kBatch * kBatches; ++i) ASSERT_EQ(report["got"][i], i) << "at " << i;
  EXPECT_EQ(report["stray"], Json::array());
  EXPECT_EQ(owed.size(), 2u);
  EXPECT_EQ(loads_at_end, 3);
  EXPECT_TRUE(emitted_past_the_page);

  std::vector<std::string> lines;
  for (std::string_view rest = log; !rest.empty();) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (line.starts_with("kelpmoor: page: ")) lines.emplace_back(line);
  }
  ASSERT_EQ(lines.size(), 3u) << log;
  const std::string reloaded =
      "kelpmoor: page: the web process was ended through WebKit's API; the page is loaded again";
  EXPECT_EQ(lines[0], reloaded);
  EXPECT_EQ(lines[1], reloaded);
  EXPECT_TRUE(lines[2].starts_with("kelpmoor: page: the web process was ended through WebKit's API "))
      << lines[2];
  EXPECT_TRUE(lines[2].ends_with(
      " s after the page was loaded again; the page is not loaded again (at most once in 5 s), and "
      "events are dropped"))
      << lines[2];
}

// The run ends with the code given to the app handle, 0 when the window is
// closed as by its close button, or 128 plus the number of a signal that
// asks the program to end.
TEST(Window, EndsWithTheExitCodeOrZeroWhenClosed) {
  struct Case {
    const char* how;
    std::function<void(platform::AppHandle&)> end;
    int status;
  };
  const Case cases[] = {
      {"exit(7)", [](platform::AppHandle& app) { app.exit(7); }, 7},
      {"close button",
       [](platform::AppHandle&) {
         GList* windows = gtk_window_list_toplevels();
         for (GList* w = windows; w; w = w->next) gtk_window_close(GTK_WINDOW(w->data));
         g_list_free(windows);
       },
       0},
      // Ended as the window's close ends it, so the caller can still end a job.
      {"SIGTERM", [](platform::AppHandle&) { ::kill(::getpid(), SIGTERM); }, 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    auto result = shell::run(options([&](std::string name, platform::Arguments,
                                         std::shared_ptr<platform::AppHandle> app, shell::Resolver resolve) {
      resolve("null");
      if (name == "echo") {
        watchdog(app);
        c.end(*app);
      }
    }));
    ASSERT_TRUE(result) << c.how << ": " << result.error();
    EXPECT_EQ(*result, c.status) << c.how;
  }
}

}  // namespace
