/*
 * Holds the process-wide sub-select service pointer in an atomic, so threads read it without a
 * lock; it is not owned.
 */
#include "engine/expr/EvaluationServices.h"

#include <atomic>

namespace {

std::atomic<TSubSelectServices*> RegisteredSubSelectServices{nullptr};

}  // namespace

void RegisterSubSelectServices(TSubSelectServices* services) { RegisteredSubSelectServices.store(services); }
TSubSelectServices* SubSelectServices() { return RegisteredSubSelectServices.load(); }
