// TFirstFailure: runs a series of steps that must all run (releasing locks, closing files) and
// keeps the first failure, to pass it on once every step has had its turn.
#pragma once

#include <exception>

struct TFirstFailure {
  std::exception_ptr Failure;  // the first step's exception, or null

  template <typename Step>
  void Run(Step&& step) {
    try {
      step();
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
  }
  void Rethrow() const {
    if (Failure) std::rethrow_exception(Failure);
  }
};
