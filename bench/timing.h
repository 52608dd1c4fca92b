// What the benches share: the time a call takes, and the median of a run's figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

// Milliseconds that `f()` takes.
template <class F>
double ms(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Runs one pair of a paired run, the two in an order that alternates with
// the pair's number `i`, so that neither always meets the warmer caches or
// the quieter machine.
template <class A, class B>
void in_turn(int i, A&& a, B&& b) {
  if (i % 2) {
    b();
    a();
  } else {
    a();
    b();
  }
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench
