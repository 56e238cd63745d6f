#include "source/worker_thread.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/public/test_hooks.h"
#include "tests/support/bounded.h"
#include "tests/support/polling.h"

namespace tacitune {
namespace {

using namespace std::chrono_literals;
using testing::AwaitEvery;
using testing::AwaitOrEnd;
using testing::EventuallyTrue;
using testing::FailAndEnd;
using testing::WithinBound;

constexpr std::chrono::milliseconds kBound = 10s;  // generous bound for waits that should end at once

// A WorkerThread whose body is given by the test, with the worker-side
// operations opened up so the body can call them.
class ScriptedWorker : public WorkerThread {
 public:
  using WorkerThread::AwaitCommandFor;
  using WorkerThread::PollCommand;
  using WorkerThread::SendReply;
  using WorkerThread::WaitCommand;

  explicit ScriptedWorker(std::function<DWORD(ScriptedWorker&)> body) : body_(std::move(body)) {}
  ~ScriptedWorker() {
    // The owner ends its worker before its members die (the body may use
    // them): every test's body returns once told to, and this join must
    // find it gone or ending. One still running after the bound is wedged,
    // and the join would hang the binary.
    if (HoldsThread() && !EventuallyTrue([this] { return HeldThreadHasEnded(); }, kBound)) {
      FailAndEnd("the worker thread did not end" + testing::WithinText(kBound));
    }
    JoinThread();
  }

  DWORD ThreadMain() override {
    runs_.fetch_add(1);
    return body_(*this);
  }
  int Runs() const { return runs_.load(); }

 private:
  std::function<DWORD(ScriptedWorker&)> body_;
  std::atomic<int> runs_{0};
};

// Whether the thread `tid` of this process is asleep (state S in its stat
// line), that is blocked in the kernel on a lock or a wait.
bool ThreadIsAsleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t end_of_name = line.rfind(')');
  return end_of_name != std::string::npos && end_of_name + 2 < line.size() && line[end_of_name + 2] == 'S';
}

// Sends `command` on another thread, so a lost reply fails the test instead
// of hanging it.
std::future<HRESULT> SendAsync(WorkerThread& worker, DWORD command) {
  return std::async(std::launch::async, [&worker, command] { return worker.SendCommand(command); });
}

HRESULT SendBounded(WorkerThread& worker, DWORD command, const char* file = __builtin_FILE(),
                    int line = __builtin_LINE()) {
  return WithinBound(
      "command " + std::to_string(command), kBound, [&worker, command] { return worker.SendCommand(command); }, file,
      line);
}

// Answers each command n with replies[n] until it gets the command `quit`,
// which it answers S_OK before it returns `exit_code`.
std::function<DWORD(ScriptedWorker&)> EchoBody(std::vector<HRESULT> replies, DWORD quit, DWORD exit_code) {
  return [replies, quit, exit_code](ScriptedWorker& w) -> DWORD {
    for (;;) {
      DWORD command = w.WaitCommand();
      if (command == quit) {
        w.SendReply(S_OK);
        return exit_code;
      }
      w.SendReply(command < replies.size() ? replies[command] : E_UNEXPECTED);
    }
  };
}

TEST(WorkerThreadTest, SendCommandWithoutThreadFailsAtOnce) {
  ScriptedWorker worker([](ScriptedWorker&) -> DWORD { return 0; });
  EXPECT_FALSE(worker.HoldsThread());
  EXPECT_EQ(SendBounded(worker, 1), E_FAIL);
  EXPECT_EQ(worker.Runs(), 0);
}

TEST(WorkerThreadTest, SendCommandReturnsExactlyTheReply) {
  // Success codes other than S_OK must come back unchanged, not folded.
  const std::vector<HRESULT> replies = {S_OK, S_FALSE, VFW_S_NO_MORE_ITEMS, 2, E_FAIL, E_OUTOFMEMORY, E_NOTIMPL};
  ScriptedWorker worker(EchoBody(replies, 99, 5));
  ASSERT_EQ(worker.StartThread(), TRUE);
  for (DWORD command = 0; command < replies.size(); ++command) {
    EXPECT_EQ(SendBounded(worker, command), replies[command]) << "command " << command;
  }
  EXPECT_EQ(SendBounded(worker, 99), S_OK);
  worker.JoinThread();
  EXPECT_EQ(worker.LastExitCode(), 5u);
  EXPECT_FALSE(worker.HoldsThread());
}

TEST(WorkerThreadTest, StartThreadRefusesWhileAThreadIsHeld) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ScriptedWorker worker([released](ScriptedWorker&) -> DWORD {
    released.wait_for(kBound);
    return 3;
  });
  ASSERT_EQ(worker.StartThread(), TRUE);
  EXPECT_TRUE(worker.HoldsThread());
  EXPECT_EQ(worker.StartThread(), FALSE);  // running

  release.set_value();
  // Ended but not joined: still held, still refused.
  for (int i = 0; i < 10000 && !worker.HeldThreadHasEnded(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(worker.HeldThreadHasEnded());
  EXPECT_TRUE(worker.HoldsThread());
  EXPECT_EQ(worker.StartThread(), FALSE);
  EXPECT_EQ(worker.Runs(), 1);

  worker.JoinThread();
  EXPECT_EQ(worker.LastExitCode(), 3u);
  EXPECT_FALSE(worker.HoldsThread());
  EXPECT_FALSE(worker.HeldThreadHasEnded());

  // The same events, words and lock serve a new thread.
  ASSERT_EQ(worker.StartThread(), TRUE);
  worker.JoinThread();
  EXPECT_EQ(worker.Runs(), 2);
}

TEST(WorkerThreadTest, JoinThreadWithoutThreadAndTwiceDoesNothing) {
  const LONG handles = TacitunePlatformHandlesOutstanding();
  {
    ScriptedWorker worker([](ScriptedWorker&) -> DWORD { return 0; });
    worker.JoinThread();  // no thread: returns at once
    EXPECT_EQ(worker.LastExitCode(), STILL_ACTIVE);
    ASSERT_EQ(worker.StartThread(), TRUE);
    worker.JoinThread();
    EXPECT_EQ(worker.LastExitCode(), 0u);
    EXPECT_EQ(TacitunePlatformHandlesOutstanding(), handles + 2);  // only the two events remain
    worker.JoinThread();
    EXPECT_EQ(TacitunePlatformHandlesOutstanding(), handles + 2);
  }
  EXPECT_EQ(TacitunePlatformHandlesOutstanding(), handles);
}

TEST(WorkerThreadTest, ConcurrentJoinsTakeTheHandleOnce) {
  const LONG handles = TacitunePlatformHandlesOutstanding();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    ScriptedWorker worker([released](ScriptedWorker&) -> DWORD {
      released.wait_for(kBound);
      return 9;
    });
    ASSERT_EQ(worker.StartThread(), TRUE);
    auto first = std::async(std::launch::async, [&] { worker.JoinThread(); });
    auto second = std::async(std::launch::async, [&] { worker.JoinThread(); });
    // One of them got the handle and waits for the thread, which cannot end
    // yet; the other found no handle and is done.
    auto ready = [](std::future<void>& join) { return join.wait_for(0s) == std::future_status::ready; };
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!(ready(first) || ready(second)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    EXPECT_NE(ready(first), ready(second)) << "exactly one join has nothing to wait for";
    EXPECT_FALSE(worker.HoldsThread());
    release.set_value();
    const auto joined_by = std::chrono::steady_clock::now() + kBound;
    AwaitOrEnd(first, joined_by, "the first join did not return");
    AwaitOrEnd(second, joined_by, "the second join did not return");
    EXPECT_FALSE(worker.HoldsThread());
    EXPECT_EQ(worker.LastExitCode(), 9u);
  }
  EXPECT_EQ(TacitunePlatformHandlesOutstanding(), handles);
}

TEST(WorkerThreadTest, CommandStaysPendingUntilAnswered) {
  struct Seen {
    DWORD first = 0xFFFF;
    bool polls_all_saw_it = true;
    BOOL poll_without_output = FALSE;
    DWORD wait_again = 0xFFFF;
    BOOL poll_after_reply = TRUE;
    DWORD untouched = 0;
  } seen;
  std::promise<void> polled_after_reply;
  ScriptedWorker worker([&](ScriptedWorker& w) -> DWORD {
    seen.first = w.WaitCommand();
    for (int i = 0; i < 100; ++i) {
      DWORD command = 0xBAD;
      seen.polls_all_saw_it = seen.polls_all_saw_it && w.PollCommand(&command) == TRUE && command == seen.first;
    }
    seen.poll_without_output = w.PollCommand(nullptr);
    seen.wait_again = w.WaitCommand();  // returns at once: still pending
    w.SendReply(S_FALSE);
    DWORD untouched = 0xC0FFEE;
    seen.poll_after_reply = w.PollCommand(&untouched);
    seen.untouched = untouched;
    polled_after_reply.set_value();
    DWORD next = w.WaitCommand();
    w.SendReply(static_cast<HRESULT>(next));
    return 0;
  });
  ASSERT_EQ(worker.StartThread(), TRUE);
  EXPECT_EQ(SendBounded(worker, 42), S_FALSE);
  ASSERT_EQ(polled_after_reply.get_future().wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(SendBounded(worker, 7), 7);
  worker.JoinThread();

  EXPECT_EQ(seen.first, 42u);
  EXPECT_TRUE(seen.polls_all_saw_it);
  EXPECT_EQ(seen.poll_without_output, TRUE);
  EXPECT_EQ(seen.wait_again, 42u);
  EXPECT_EQ(seen.poll_after_reply, FALSE);
  EXPECT_EQ(seen.untouched, 0xC0FFEEu);
}

// SendReply clears the request before it wakes the client, so the client
// finds the channel idle the moment SendCommand returns, and its next
// command is not cleared by a late reset. The worker polls without sleeping
// and so answers before the client has even gone to sleep on the reply;
// the client looks at the request the instant it has its answer and posts
// the next command at once. Many rounds: each command is seen exactly once.
TEST(WorkerThreadTest, TheClientFindsTheChannelIdleTheMomentItHasItsReply) {
  constexpr DWORD kRounds = 2000;
  constexpr DWORD kQuit = 0xFFFFFFFFu;
  std::atomic<DWORD> out_of_order{0};
  ScriptedWorker worker([&](ScriptedWorker& w) -> DWORD {
    DWORD expected = 0;
    for (;;) {
      DWORD command = 0;
      const auto deadline = std::chrono::steady_clock::now() + kBound;
      while (w.PollCommand(&command) == FALSE) {
        if (std::chrono::steady_clock::now() > deadline) return 1;  // a command was lost
        std::this_thread::yield();                                  // on one core, lets the client run
      }
      if (command == kQuit) break;
      if (command != expected) out_of_order.fetch_add(1);  // a stale command seen again
      expected = command + 1;
      w.SendReply(static_cast<HRESULT>(command));
    }
    w.SendReply(S_OK);
    return 0;
  });
  ASSERT_EQ(worker.StartThread(), TRUE);
  auto client = std::async(std::launch::async, [&] {
    DWORD pending_after_reply = 0;
    for (DWORD round = 0; round < kRounds; ++round) {
      if (worker.SendCommand(round) != static_cast<HRESULT>(round)) return round + 1'000'000;
      if (worker.PollCommand(nullptr) == TRUE) ++pending_after_reply;
    }
    worker.SendCommand(kQuit);
    return pending_after_reply;
  });
  // Each round is quick; the bound allows for a loaded machine.
  AwaitOrEnd(client, std::chrono::steady_clock::now() + 6 * kBound,
             "a command was lost: the client waits for a reply that never comes");
  EXPECT_EQ(client.get(), 0u) << "replies after which the request was still pending";
  worker.JoinThread();
  EXPECT_EQ(worker.LastExitCode(), 0u);
  EXPECT_EQ(out_of_order.load(), 0u);
}

TEST(WorkerThreadTest, PollCommandWithNothingPendingLeavesOutputAlone) {
  std::promise<void> go;
  std::shared_future<void> going = go.get_future().share();
  struct Seen {
    BOOL with_output = TRUE;
    BOOL without_output = TRUE;
    DWORD output = 0;
  } seen;
  ScriptedWorker worker([&](ScriptedWorker& w) -> DWORD {
    DWORD output = 1234;
    seen.with_output = w.PollCommand(&output);
    seen.without_output = w.PollCommand(nullptr);
    seen.output = output;
    going.wait_for(kBound);
    return 0;
  });
  ASSERT_EQ(worker.StartThread(), TRUE);
  go.set_value();
  worker.JoinThread();
  EXPECT_EQ(seen.with_output, FALSE);
  EXPECT_EQ(seen.without_output, FALSE);
  EXPECT_EQ(seen.output, 1234u);
}

TEST(WorkerThreadTest, AwaitCommandForTimesOutEmptyAndIsCutShortByACommand) {
  std::promise<void> first_wait_over;
  struct Seen {
    BOOL idle_wait = TRUE;
    std::chrono::steady_clock::duration idle_took{};
    BOOL command_wait = FALSE;
    DWORD still_pending = 0;
  } seen;
  ScriptedWorker worker([&](ScriptedWorker& w) -> DWORD {
    const auto started = std::chrono::steady_clock::now();
    seen.idle_wait = w.AwaitCommandFor(5);
    seen.idle_took = std::chrono::steady_clock::now() - started;
    first_wait_over.set_value();
    // FALSE here would mean the full limit passed: the command did not
    // release the wait.
    seen.command_wait = w.AwaitCommandFor(60'000);
    DWORD command = 0;
    if (w.PollCommand(&command) == TRUE) seen.still_pending = command;
    w.SendReply(S_OK);
    return 0;
  });
  ASSERT_EQ(worker.StartThread(), TRUE);
  ASSERT_EQ(first_wait_over.get_future().wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(SendBounded(worker, 7), S_OK);
  worker.JoinThread();
  EXPECT_EQ(seen.idle_wait, FALSE);
  EXPECT_GE(seen.idle_took, 5ms);
  EXPECT_EQ(seen.command_wait, TRUE);
  EXPECT_EQ(seen.still_pending, 7u);
}

TEST(WorkerThreadTest, TwoClientsAreSerialisedAndEachGetsItsOwnReply) {
  std::promise<void> first_arrived;
  std::promise<void> second_client_waiting;
  std::shared_future<void> second_waiting = second_client_waiting.get_future().share();
  struct Seen {
    DWORD first = 0;
    bool first_stayed = true;
    DWORD second = 0;
  } seen;
  ScriptedWorker worker([&](ScriptedWorker& w) -> DWORD {
    seen.first = w.WaitCommand();
    first_arrived.set_value();
    second_waiting.wait_for(kBound);
    // The second client is blocked on the call lock: its command must not
    // overwrite the pending one while this one is unanswered.
    for (int i = 0; i < 30; ++i) {
      DWORD command = 0;
      seen.first_stayed = seen.first_stayed && w.PollCommand(&command) == TRUE && command == seen.first;
    }
    w.SendReply(static_cast<HRESULT>(seen.first + 100));
    seen.second = w.WaitCommand();
    w.SendReply(static_cast<HRESULT>(seen.second + 100));
    return 0;
  });
  ASSERT_EQ(worker.StartThread(), TRUE);
  auto client_a = SendAsync(worker, 1);
  std::future<void> arrived = first_arrived.get_future();
  AwaitOrEnd(arrived, std::chrono::steady_clock::now() + kBound, "the first command never reached the worker");
  std::atomic<pid_t> client_b_thread{0};
  auto client_b = std::async(std::launch::async, [&] {
    client_b_thread.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    return worker.SendCommand(2);
  });
  // Nothing between the store and the call lock sleeps: asleep, client B
  // is blocked on that lock.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while ((client_b_thread.load() == 0 || !ThreadIsAsleep(client_b_thread.load())) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(ThreadIsAsleep(client_b_thread.load())) << "client B never blocked on the call lock";
  second_client_waiting.set_value();
  const auto replies_due = std::chrono::steady_clock::now() + kBound;
  AwaitOrEnd(client_a, replies_due, "client A got no reply");
  AwaitOrEnd(client_b, replies_due, "client B got no reply");
  EXPECT_EQ(client_a.get(), 101);
  EXPECT_EQ(client_b.get(), 102);
  worker.JoinThread();
  EXPECT_EQ(seen.first, 1u);
  EXPECT_TRUE(seen.first_stayed);
  EXPECT_EQ(seen.second, 2u);
}

TEST(WorkerThreadTest, ManyClientsEachGetTheReplyToTheirOwnCommand) {
  constexpr DWORD kClients = 8;
  constexpr DWORD kPerClient = 200;
  constexpr DWORD kQuit = 0xFFFFFFFFu;
  std::atomic<bool> overlapped{false};
  ScriptedWorker worker([&](ScriptedWorker& w) -> DWORD {
    for (;;) {
      DWORD command = w.WaitCommand();
      DWORD again = 0;
      if (w.PollCommand(&again) != TRUE || again != command) overlapped.store(true);
      w.SendReply(command == kQuit ? S_OK : static_cast<HRESULT>(command ^ 0x5A5A0000u) & 0x7FFFFFFF);
      if (command == kQuit) return 0;
    }
  });
  ASSERT_EQ(worker.StartThread(), TRUE);
  std::vector<std::future<int>> clients;
  for (DWORD c = 0; c < kClients; ++c) {
    clients.push_back(std::async(std::launch::async, [&worker, c] {
      int wrong = 0;
      for (DWORD i = 0; i < kPerClient; ++i) {
        DWORD command = c * 1000 + i;
        if (worker.SendCommand(command) != (static_cast<HRESULT>(command ^ 0x5A5A0000u) & 0x7FFFFFFF)) ++wrong;
      }
      return wrong;
    }));
  }
  // Each round trip is quick; the one bound for all of them allows for a
  // loaded machine. A client still waiting at the bound ends the binary
  // with its number, rather than blocking in its future's destructor.
  AwaitEvery(clients, 6 * kBound, "client");
  for (auto& client : clients) EXPECT_EQ(client.get(), 0);
  EXPECT_EQ(SendBounded(worker, kQuit), S_OK);
  worker.JoinThread();
  EXPECT_FALSE(overlapped.load());
}

// Abandon lets go of a worker without posting or waiting: every wait of the
// worker returns at once and it sees Abandoned; SendCommand refuses; and
// once the thread is joined the next one starts on a clean channel, with
// neither the abandoned request nor a stale reply left over.
TEST(WorkerThreadTest, AbandonWakesTheWorkerAndTheNextThreadStartsClean) {
  std::atomic<int> woken_abandoned{0};
  std::atomic<bool> second_life{false};
  std::atomic<int> pending_at_start{-1};
  std::promise<void> looked;
  ScriptedWorker worker([&](ScriptedWorker& w) -> DWORD {
    if (second_life.load()) {
      // The next thread: no command may be pending before one is posted.
      pending_at_start = w.PollCommand(nullptr) == TRUE ? 1 : 0;
      looked.set_value();
      const DWORD command = w.WaitCommand();
      w.SendReply(static_cast<HRESULT>(command));
      return 0;
    }
    // One wait of each kind, each cut short by the abandonment.
    w.WaitCommand();
    if (w.Abandoned()) ++woken_abandoned;
    if (w.AwaitCommandFor(60'000) == TRUE && w.Abandoned()) ++woken_abandoned;
    if (w.PollCommand(nullptr) == TRUE && w.Abandoned()) ++woken_abandoned;
    return 1;
  });
  ASSERT_EQ(worker.StartThread(), TRUE);
  worker.Abandon();
  EXPECT_TRUE(worker.Abandoned());
  EXPECT_EQ(SendBounded(worker, 5), E_FAIL) << "an abandoned worker answers nothing";
  ASSERT_TRUE(EventuallyTrue([&] { return worker.HeldThreadHasEnded(); }, kBound)) << "the worker was not woken";
  EXPECT_EQ(woken_abandoned.load(), 3);
  worker.JoinThread();
  EXPECT_EQ(worker.LastExitCode(), 1u);

  second_life = true;
  ASSERT_EQ(worker.StartThread(), TRUE);
  EXPECT_FALSE(worker.Abandoned());
  std::future<void> has_looked = looked.get_future();
  AwaitOrEnd(has_looked, std::chrono::steady_clock::now() + kBound, "the next thread did not start");
  EXPECT_EQ(pending_at_start.load(), 0) << "the abandoned request was left pending";
  EXPECT_EQ(SendBounded(worker, 42), 42) << "the reply is the new thread's own";
  worker.JoinThread();
  EXPECT_EQ(worker.LastExitCode(), 0u);
}

// JoinThread on the held thread itself (its owner torn down by a call that
// thread made) cannot wait for itself: it lets go of the handle at once, and
// the thread ends when its body returns.
TEST(WorkerThreadTest, JoinOnTheWorkerItselfLetsGoOfTheHandleWithoutWaiting) {
  const LONG handles = TacitunePlatformHandlesOutstanding();
  std::atomic<bool> joined_itself{false};
  std::atomic<bool> on_itself{false};
  std::atomic<bool> returned{false};
  {
    ScriptedWorker worker([&](ScriptedWorker& w) -> DWORD {
      // Held as far as this thread knows only from its first command on.
      w.WaitCommand();
      w.SendReply(S_OK);
      on_itself = w.OnWorkerThread();
      w.JoinThread();
      joined_itself = !w.HoldsThread();
      returned = true;
      return 0;
    });
    EXPECT_FALSE(worker.OnWorkerThread());
    ASSERT_EQ(worker.StartThread(), TRUE);
    EXPECT_FALSE(worker.OnWorkerThread()) << "the test's thread is not the worker";
    EXPECT_EQ(SendBounded(worker, 1), S_OK);
    if (!EventuallyTrue([&] { return returned.load(); }, kBound)) FailAndEnd("the worker waited for itself");
    EXPECT_TRUE(on_itself.load());
    EXPECT_TRUE(joined_itself.load());
    EXPECT_FALSE(worker.HoldsThread());
    EXPECT_EQ(worker.LastExitCode(), STILL_ACTIVE) << "no exit code is taken from a thread still running";
  }
  EXPECT_EQ(TacitunePlatformHandlesOutstanding(), handles);
}

// Which event is missing: the request event is created first, then the
// reply event.
class WorkerThreadEventFailureTest : public ::testing::TestWithParam<LONG> {};

TEST_P(WorkerThreadEventFailureTest, MissingEventRefusesToStartAThread) {
  const LONG handles = TacitunePlatformHandlesOutstanding();
  {
    TacitunePlatformFailEventCreation(GetParam());
    ScriptedWorker worker([](ScriptedWorker& w) -> DWORD {
      // Would spin on a stale command if it ever ran without its events.
      w.WaitCommand();
      w.SendReply(S_OK);
      return 0;
    });
    TacitunePlatformFailEventCreation(0);
    EXPECT_EQ(worker.StartThread(), FALSE);
    EXPECT_FALSE(worker.HoldsThread());
    EXPECT_EQ(SendBounded(worker, 1), E_FAIL);
    EXPECT_EQ(worker.Runs(), 0);
  }
  EXPECT_EQ(TacitunePlatformHandlesOutstanding(), handles);
}

INSTANTIATE_TEST_SUITE_P(RequestOrReply, WorkerThreadEventFailureTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<LONG>& info) {
                           return std::string(info.param == 1 ? "RequestEvent" : "ReplyEvent");
                         });

TEST(WorkerThreadTest, FailedThreadCreationLeavesNoHandle) {
  ScriptedWorker worker(EchoBody({}, 4, 0));
  TacitunePlatformFailThreadCreation(1);
  EXPECT_EQ(worker.StartThread(), FALSE);
  TacitunePlatformFailThreadCreation(0);
  EXPECT_FALSE(worker.HoldsThread());
  EXPECT_EQ(SendBounded(worker, 4), E_FAIL);
  EXPECT_EQ(worker.Runs(), 0);
  // Nothing is left over: the next start works.
  ASSERT_EQ(worker.StartThread(), TRUE);
  EXPECT_EQ(SendBounded(worker, 4), S_OK);
  worker.JoinThread();
  EXPECT_EQ(worker.Runs(), 1);
}

}  // namespace
}  // namespace tacitune
