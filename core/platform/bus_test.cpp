/*
 * Tests the Bus's deferred, snapshot-based delivery and the immediate delivery of Events,
 * including its check of the zov: prefix.
 */
#include "core/platform/bus.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/platform/test_support.h"

namespace bw::platform {
namespace {

namespace json = boost::json;
using testing::settle;

TEST(Bus, DeliversLaterInPublishOrderToTheSubscribersOfThatMoment) {
  CoreLoop loop;
  std::vector<std::string> got;
  {
    Bus bus(loop);
    Subscription a, b, late, other;
    // Subscribing and publishing run on the loop, as the Bus requires; the deliveries queued here
    // run only after this block returns.
    loop.runOnLoopAndWait([&] {
      a = bus.subscribe("sync",
                        [&](const json::value& m) { got.push_back("a:" + json::serialize(m)); });
      b = bus.subscribe("sync", [&](const json::value& m) {
        got.push_back("b:" + json::serialize(m));
        throw std::runtime_error("a failing subscriber");
      });
      other = bus.subscribe("else", [&](const json::value&) { got.push_back("other"); });
      // Both publishes take the listeners {a, b}: late joins afterwards and b is cancelled before
      // delivery, so only a receives 1 and 2, and other, on another channel, gets nothing.
      bus.publish("sync", 1);
      bus.publish("sync", 2);
      EXPECT_TRUE(got.empty()) << "publish never calls a subscriber inside itself";
      late = bus.subscribe("sync", [&](const json::value&) { got.push_back("late"); });
      b.cancel();  // before delivery: skipped
    });
    settle(loop);
    EXPECT_EQ(got, (std::vector<std::string>{"a:1", "a:2"}));

    got.clear();
    loop.runOnLoopAndWait([&] {
      // Republishing with the listeners {a, late, b}: the new b throws and is reported on stderr,
      // while a and late still receive 3.
      b = bus.subscribe("sync", [&](const json::value&) { throw std::runtime_error("boom"); });
      bus.publish("sync", 3);
    });
    settle(loop);
    EXPECT_EQ(got, (std::vector<std::string>{"a:3", "late"}))
        << "a throwing subscriber stops nobody";
    // The subscriptions are cancelled on the loop before they and the Bus leave scope.
    loop.runOnLoopAndWait([&] { a.cancel(), b.cancel(), late.cancel(), other.cancel(); });
  }
}

TEST(Events, PostsZovEventsToNamedAndCatchAllListenersAtOnce) {
  Events events;
  std::vector<std::string> got;
  // For zov:toast the named listener runs first and then the catch-all; zov:navigate has no named
  // listener, so only the catch-all sees it.
  auto toast = events.on(
      "zov:toast", [&](const json::value& d) { got.push_back("toast " + json::serialize(d)); });
  auto all = events.onAny(
      [&](const std::string& name, const json::value&) { got.push_back("any " + name); });
  events.post("zov:toast", json::object{{"text", "Saved"}});
  events.post("zov:navigate");
  EXPECT_EQ(got, (std::vector<std::string>{R"(toast {"text":"Saved"})", "any zov:toast",
                                           "any zov:navigate"}));
  // A name without the zov: prefix throws, and nothing is recorded.
  EXPECT_THROW(events.post("toast"), std::invalid_argument);
  toast.cancel();
  got.clear();
  events.post("zov:toast");
  EXPECT_EQ(got, (std::vector<std::string>{"any zov:toast"}));
}

}  // namespace
}  // namespace bw::platform
