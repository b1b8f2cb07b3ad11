/*
 * Keeps the registry of custom SQL functions, packs it into the fixed records the engine takes and
 * unpacks such records into definitions for the expression engine. An edit to an argument, a
 * function or the registry first climbs the collection chain to the owning component, whose
 * CheckInactive can refuse it. BuildFunctionList validates and packs the registry; the catalog's
 * Load decodes the records, and lookups by name run under the same lock that guards the exchange
 * of the definitions.
 */
#include "data/VaruruFunctions.h"

#include <algorithm>

#include "data/DataMessages.h"
#include "data/VaruruEngine.h"
#include "data/VaruruParams.h"
#include "engine/core/ByteOrder.h"
#include "engine/core/DataTypes.h"
#include "platform/classlib/AnsiStrings.h"
#include "platform/dataset/DBCommon.h"

namespace {

// The engine's check of the registry's owner, when it is the engine component.
void CheckOwnerInactive(const TComponent* owner) {
  // An owner of another class, or none, makes the cast give null, so its registry can be edited
  // without a check.
  if (const auto* engine = dynamic_cast<const TVARURUEngine*>(owner)) engine->CheckInactive();
}

}  // namespace

// ---- Arguments -------------------------------------------------------------------------------

void TVARURUFunctionParam::SetDataType(TFieldType value) {
  // The check runs before the write, so a refusal leaves the old type in place. An argument
  // outside a TVARURUFunctionParams list has nobody to ask and is changed freely.
  if (auto* params = dynamic_cast<TVARURUFunctionParams*>(Collection())) params->CheckEngineInactive();
  dataType_ = value;
}

void TVARURUFunctionParam::Assign(const TObject* source) {
  if (const auto* other = dynamic_cast<const TVARURUFunctionParam*>(source)) {
    SetDataType(other->DataType());
    return;
  }
  TCollectionItem::Assign(source);
}

TVARURUFunctionParams::TVARURUFunctionParams(TVARURUFunction* function)
    : TOwnedCollection(function, CollectionItemClassOf<TVARURUFunctionParam>), function_(function) {}

void TVARURUFunctionParams::Assign(const TObject* source) {
  CheckEngineInactive();
  TCollection::Assign(source);
}

void TVARURUFunctionParams::CheckEngineInactive() const {
  if (function_ != nullptr) function_->CheckEngineInactive();
}

// ---- Functions -------------------------------------------------------------------------------

TVARURUFunction::TVARURUFunction(TCollection* collection)
    : TCollectionItem(collection), params_(std::make_unique<TVARURUFunctionParams>(this)) {}

TVARURUFunction::~TVARURUFunction() = default;

void TVARURUFunction::CheckEngineInactive() const {
  if (auto* functions = dynamic_cast<TVARURUFunctions*>(Collection())) functions->CheckEngineInactive();
}

void TVARURUFunction::SetName(const std::string& value) {
  CheckEngineInactive();
  name_ = value;
}

void TVARURUFunction::SetResultType(TFieldType value) {
  CheckEngineInactive();
  resultType_ = value;
}

void TVARURUFunction::SetParams(const TVARURUFunctionParams& value) { params_->Assign(&value); }

void TVARURUFunction::Assign(const TObject* source) {
  if (const auto* other = dynamic_cast<const TVARURUFunction*>(source)) {
    // Checked here because the two fields below are written directly rather than through their
    // setters.
    CheckEngineInactive();
    resultType_ = other->ResultType();
    name_ = other->Name();
    params_->Assign(other->Params());
    return;
  }
  TCollectionItem::Assign(source);
}

std::string TVARURUFunction::GetDisplayName() const {
  return name_.empty() ? TCollectionItem::GetDisplayName() : name_;
}

TVARURUFunctions::TVARURUFunctions(TComponent* owner)
    : TOwnedCollection(owner, CollectionItemClassOf<TVARURUFunction>), owner_(owner) {}

TVARURUFunction* TVARURUFunctions::FindFunction(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (AnsiSameText(Items(i)->Name(), name)) return Items(i);
  // DatabaseErrorFmt raises, so a caller gets a function or an exception, not null.
  DatabaseErrorFmt(SFunctionNotFound, {name}, owner_);
}

void TVARURUFunctions::Assign(const TObject* source) {
  CheckEngineInactive();
  TCollection::Assign(source);
}

void TVARURUFunctions::CheckEngineInactive() const { CheckOwnerInactive(owner_); }

// ---- Signature records -----------------------------------------------------------------------

size_t BuildFunctionList(const TVARURUFunctions& functions, std::vector<TFunctionRecord>& records) {
  const TComponent* owner = functions.OwnerComponent();
  // Filled apart from records and moved over at the end, so an error halfway leaves the caller's
  // list as it was.
  std::vector<TFunctionRecord> built(static_cast<size_t>(functions.Count()));
  for (size_t i = 0; i < built.size(); ++i) {
    const TVARURUFunction& f = *functions.Items(static_cast<int>(i));
    TFunctionRecord& r = built[i];
    r.fill(0);
    PutShortString(r.data(), f.Name(), 128);
    ParamEngineType(f.ResultType(), r[129], r[130]);
    if (r[129] == dtUnknown) DatabaseErrorFmt(SNoFunctionResultType, {f.Name()}, owner);
    const auto count = static_cast<size_t>(f.Params()->Count());
    // Two bytes per argument fill the 128-byte area at 64.
    if (count > MaxFunctionArguments) DatabaseErrorFmt(STooManyFunctionParams, {f.Name()}, owner);
    r[131] = static_cast<uint8_t>(count);
    for (size_t a = 0; a < count; ++a) {
      // Argument 0 sits at 132 and 133, argument 63 at 258 and 259, the last two bytes of the
      // record.
      uint8_t* slot = r.data() + 132 + a * 2;
      ParamEngineType(f.Params()->Items(static_cast<int>(a))->DataType(), slot[0], slot[1]);
      if (slot[0] == dtUnknown) DatabaseErrorFmt(SFunctionParamTypeMissing, {f.Name()}, owner);
    }
  }
  records = std::move(built);
  return records.size();
}

void TVARURUFunctionCatalog::Load(const std::vector<TFunctionRecord>& records) {
  std::vector<std::pair<std::string, TCustomFunctionDefinition>> definitions;
  for (const TFunctionRecord& r : records) {
    TCustomFunctionDefinition d;
    d.ResultType = r[129];
    d.ResultSubType = r[130];
    // The count byte can say up to 255, which would reach offset 641, far past the 260 bytes; the
    // cap holds the reads inside the record.
    const size_t count = std::min<size_t>(r[131], MaxFunctionArguments);
    for (size_t a = 0; a < count; ++a) d.Arguments.push_back({r[132 + a * 2], r[133 + a * 2]});
    definitions.emplace_back(GetShortString(r.data(), 128), std::move(d));
  }
  // The records are decoded before the lock is taken, so lookups wait just for the move.
  std::lock_guard<std::mutex> guard(lock_);
  definitions_ = std::move(definitions);
}

bool TVARURUFunctionCatalog::FindCustomFunctionDefinition(std::string_view name, TCustomFunctionDefinition& definition) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& [n, d] : definitions_) {
    if (AnsiSameText(n, name)) {
      // Copied while locked: a later Load replaces the list, and a pointer into it would dangle.
      definition = d;
      return true;
    }
  }
  return false;
}
