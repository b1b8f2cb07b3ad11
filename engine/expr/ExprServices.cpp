/*
 * Holds one process-wide pointer for each service the parser may call. Atomic loads and stores
 * make the pointer exchange itself free of data races; registering again replaces the earlier
 * pointer.
 */
#include "engine/expr/ExprServices.h"

#include <atomic>

namespace {

std::atomic<TQueryServices*> RegisteredQueryServices{nullptr};
std::atomic<TCustomFunctionCatalog*> RegisteredCatalog{nullptr};

}  // namespace

void RegisterQueryServices(TQueryServices* services) { RegisteredQueryServices.store(services); }
TQueryServices* QueryServices() { return RegisteredQueryServices.load(); }
void RegisterCustomFunctionCatalog(TCustomFunctionCatalog* catalog) { RegisteredCatalog.store(catalog); }
TCustomFunctionCatalog* CustomFunctionCatalog() { return RegisteredCatalog.load(); }
