// A call's stop token: the parallel loops carry it to every thread that runs
// their items, and stop taking items once it is raised.
#include <atomic>
#include <expected>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kova/common/error.hpp"
#include "kova/common/parallel.hpp"
#include "kova/common/stop.hpp"

namespace par = kova::parallel;
namespace stop = kova::stop;

namespace {

constexpr std::size_t ITEMS = 2000;
constexpr std::size_t RAISE_AT = 50;

// The forms of the parallel loop, each asked for `ITEMS` items of which
// item `RAISE_AT` raises the token; `ran` counts the items started.
struct Form {
  const char* name;
  void (*run)(stop::Token& token, std::atomic<std::size_t>& ran);
};

void item(std::size_t i, stop::Token& token, std::atomic<std::size_t>& ran) {
  ran.fetch_add(1);
  if (i == RAISE_AT) token.raise();
}

const Form FORMS[] = {
    {"for_each_index",
     [](stop::Token& t, std::atomic<std::size_t>& ran) { par::for_each_index(ITEMS, [&](std::size_t i) { item(i, t, ran); }); }},
    {"map_index",
     [](stop::Token& t, std::atomic<std::size_t>& ran) {
       (void)par::map_index(ITEMS, [&](std::size_t i) {
         item(i, t, ran);
         return std::string(8, 'x');
       });
     }},
    {"try_for_each_index",
     [](stop::Token& t, std::atomic<std::size_t>& ran) {
       (void)par::try_for_each_index(ITEMS, [&](std::size_t i) -> kova::Result<void> {
         item(i, t, ran);
         return {};
       });
     }},
    {"try_map_index",
     [](stop::Token& t, std::atomic<std::size_t>& ran) {
       (void)par::try_map_index(ITEMS, [&](std::size_t i) -> kova::Result<double> {
         item(i, t, ran);
         return 1.0;
       });
     }},
    {"classes_by_content",
     [](stop::Token& t, std::atomic<std::size_t>& ran) {
       (void)par::classes_by_content(
           ITEMS,
           [&](std::size_t i) {
             item(i, t, ran);
             return i % 7;
           },
           [](std::size_t a, std::size_t b) { return a % 7 == b % 7; });
     }},
};

}  // namespace

// Each form throws Stopped (no value, no error value) and takes no new item
// once the token is raised: on one thread exactly the items up to the one
// that raised it ran; on several, at most one more per thread.
TEST(Stop, EveryLoopFormStopsTakingItemsAndThrows) {
  for (const Form& form : FORMS) {
    for (const int threads : {1, 4}) {
      stop::Token token;
      std::atomic<std::size_t> ran{0};
      bool stopped = false;
      par::with_threads(threads, [&] {
        const stop::Scope scope(&token);
        try {
          form.run(token, ran);
        } catch (const stop::Stopped&) {
          stopped = true;
        }
      });
      EXPECT_TRUE(stopped) << form.name << " on " << threads;
      if (threads == 1) {
        EXPECT_EQ(ran.load(), RAISE_AT + 1) << form.name;
      }
      EXPECT_LT(ran.load(), ITEMS) << form.name << " on " << threads;
    }
  }
}

// A token raised before the loop starts lets no item run; without a token
// the same loop runs every item.
TEST(Stop, RaisedTokenRunsNothingAndNoTokenRunsAll) {
  stop::Token token;
  token.raise();
  std::atomic<std::size_t> ran{0};
  {
    const stop::Scope scope(&token);
    EXPECT_THROW(par::for_each_index(100, [&](std::size_t) { ran.fetch_add(1); }), stop::Stopped);
    EXPECT_THROW(stop::check(), stop::Stopped);
  }
  EXPECT_EQ(ran.load(), 0u);
  EXPECT_FALSE(stop::requested());
  EXPECT_NO_THROW(stop::check());
  par::for_each_index(100, [&](std::size_t) { ran.fetch_add(1); });
  EXPECT_EQ(ran.load(), 100u);
}

// Items of nested loops and of both sides of `invoke` see the caller's token
// on whichever thread they run, and a thread's own token comes back after.
TEST(Stop, TokenReachesNestedLoopsOnEveryThread) {
  stop::Token token;
  std::atomic<std::size_t> seen{0}, items{0};
  auto look = [&] {
    items.fetch_add(1);
    if (stop::current() == &token) seen.fetch_add(1);
  };
  {
    const stop::Scope scope(&token);
    par::for_each_index(16, [&](std::size_t) { par::for_each_index(64, [&](std::size_t) { look(); }); });
    par::invoke([&] { par::for_each_index(32, [&](std::size_t) { look(); }); }, look);
    // A call from another thread of the process, whose loops know no token.
    std::thread([&] { par::for_each_index(8, [&](std::size_t) { items.fetch_add(1); }); }).join();
    EXPECT_EQ(stop::current(), &token);
  }
  EXPECT_EQ(items.load(), 16u * 64u + 32u + 1u + 8u);
  EXPECT_EQ(seen.load(), 16u * 64u + 32u + 1u);
  EXPECT_EQ(stop::current(), nullptr);
}
