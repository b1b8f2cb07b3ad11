/*
 * Keeps a tree of owned components consistent as they join, move, are renamed and die, and lets
 * objects copy themselves through a two-step Assign. Insert and Remove change the owner pointer
 * and the owner's list together; InsertComponent and RemoveComponent wrap them with the checks and
 * notices. The base Notification passes a notice down the whole subtree, while components under
 * different owners hear of each other's end through mutual freeNotifies_ links. Destruction has a
 * fixed order: mark, tell linked components, delete owned ones, leave the owner.
 */
#include "platform/classlib/Classes.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "platform/classlib/AnsiStrings.h"
#include "platform/classlib/ClasslibMessages.h"
#include "platform/classlib/Rtti.h"

namespace {

std::string DemangledName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                              std::free);
  return (status == 0 && name) ? std::string(name.get()) : std::string(type.name());
}

}  // namespace

std::string ClassNameOf(const TObject* object) {
  if (object == nullptr) return "nil";
  // The entry must be for the exact dynamic type; an entry for some other type would give the
  // object a wrong name.
  if (const TClassInfo* info = ClassInfoOf(object); info != nullptr && info->Type == typeid(*object)) {
    return info->ClassName;
  }
  return DemangledName(typeid(*object));
}

bool IsValidIdent(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// ---- TPersistent ----

void TPersistent::Assign(const TObject* source) {
  // A nullptr source fails the cast too and ends in AssignError. An AssignTo override must not
  // hand unknown targets back to dest->Assign, which would call AssignTo again without end.
  if (const auto* persistent = dynamic_cast<const TPersistent*>(source)) {
    persistent->AssignTo(this);
    return;
  }
  AssignError(source, this);
}

void TPersistent::AssignTo(TObject* dest) const { AssignError(this, dest); }

void TPersistent::AssignError(const TObject* source, const TObject* dest) {
  throw EConvertError(FormatText(SAssignError, {ClassNameOf(source), ClassNameOf(dest)}));
}

std::string TPersistent::GetNamePath() const { return ClassName(); }

void TPersistent::DefineProperties(TFiler& /*filer*/) {}

// ---- TComponent ----

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  // A receiver may call RemoveFreeNotification on this component while it is told; take the
  // list first so the walk does not see it change.
  std::vector<TComponent*> notifies;
  notifies.swap(freeNotifies_);
  for (auto it = notifies.rbegin(); it != notifies.rend(); ++it) {
    TComponent* other = *it;
    // The link is mutual: the other side forgets this component before it hears of it.
    auto& back = other->freeNotifies_;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    other->Notification(this, opRemove);
  }
  DestroyComponents();
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) {
    throw EListError(FormatText(SListIndexError, {std::to_string(index)}));
  }
  return components_[static_cast<size_t>(index)];
}

int TComponent::ComponentIndex() const {
  if (owner_ == nullptr) return -1;
  const auto& list = owner_->components_;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  // Unnamed components hold an empty name, so an empty search would otherwise match the first of
  // them.
  if (name.empty()) return nullptr;
  for (TComponent* c : components_) {
    if (AnsiSameText(c->name_, name)) return c;
  }
  return nullptr;
}

void TComponent::SetName(const std::string& newName) {
  if (newName == name_) return;
  if (!newName.empty() && !IsValidIdent(newName)) {
    throw EComponentError(FormatText(SInvalidName, {newName}));
  }
  // Runs before name_ changes, so a refusal keeps the old name. Changing only the case, Grid1 to
  // GRID1, passes because the match found is the component itself.
  if (owner_ != nullptr) owner_->ValidateRename(this, name_, newName);
  name_ = newName;
}

void TComponent::ValidateRename(TComponent* component, std::string_view /*curName*/, std::string_view newName) {
  if (newName.empty()) return;
  if (TComponent* other = FindComponent(newName); other != nullptr && other != component) {
    throw EComponentError(FormatText(SDuplicateName, {newName}));
  }
}

void TComponent::InsertComponent(TComponent* component) {
  if (component == nullptr || component->owner_ == this) return;
  // Starts at this component itself, so self-ownership is caught too. If A owns B,
  // B.InsertComponent(A) visits B, then A, and raises; a closed ring would leave this walk without
  // an end.
  for (const TComponent* c = this; c != nullptr; c = c->owner_) {
    if (c == component) throw EComponentError(SNoComponentLoop);
  }
  // The name must be free here before the component leaves its current owner.
  ValidateRename(component, {}, component->name_);
  if (component->owner_ != nullptr) component->owner_->RemoveComponent(component);
  Insert(component);
  if (state_.Contains(csDesigning)) component->SetDesigning(true);
  Notification(component, opInsert);
}

void TComponent::NotifyInserted() {
  if (owner_ != nullptr) owner_->Notification(this, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (component == nullptr || component->owner_ != this) return;
  // Sent before Remove, so receivers still find the component in the list with its owner set.
  Notification(component, opRemove);
  Remove(component);
}

void TComponent::Insert(TComponent* component) {
  components_.push_back(component);
  component->owner_ = this;
}

void TComponent::Remove(TComponent* component) {
  components_.erase(std::remove(components_.begin(), components_.end(), component), components_.end());
  component->owner_ = nullptr;
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* last = components_.back();
    // The owned component's destructor leaves this owner, which tells the others.
    delete last;
  }
}

void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  if (owner_ == nullptr || component->owner_ != owner_) {
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), component) == freeNotifies_.end()) {
      freeNotifies_.push_back(component);
      // Sets up the other half of the link. For A and B the calls run A, B, A; the third finds B
      // already listed and stops.
      component->FreeNotification(this);
    }
  }
  state_.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  auto it = std::find(freeNotifies_.begin(), freeNotifies_.end(), component);
  if (it == freeNotifies_.end()) return;
  // Erased before the call below, so the other side's call back finds no entry and the recursion
  // ends.
  freeNotifies_.erase(it);
  component->RemoveFreeNotification(this);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  // RemoveComponent sends opRemove as well, so a component that is merely released loses its link
  // here too.
  if (operation == opRemove && component != nullptr) RemoveFreeNotification(component);
  // A receiver may free components while it is told; walk by index and re-check the bounds.
  for (size_t i = components_.size(); i-- > 0;) {
    // If five components shrink to two while i is 4, rounds 3 and 2 are skipped and the walk
    // resumes at 1.
    if (i >= components_.size()) continue;
    components_[i]->Notification(component, operation);
  }
}

void TComponent::SetDesigning(bool value, bool setChildren) {
  if (value) {
    state_.Include(csDesigning);
  } else {
    state_.Exclude(csDesigning);
  }
  if (setChildren) {
    for (TComponent* c : components_) c->SetDesigning(value, true);
  }
}

void TComponent::Destroying() {
  if (state_.Contains(csDestroying)) return;
  state_.Include(csDestroying);
  for (TComponent* c : components_) c->Destroying();
}

void TComponent::BeginLoading() { state_.Include(csLoading); }

// csLoading is a flag, not a count: after two BeginLoading calls the first EndLoading already
// clears it.
void TComponent::EndLoading() { Loaded(); }

void TComponent::Loaded() { state_.Exclude(csLoading); }

void TComponent::GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root) {
  if (root != this) return;
  // proc runs inside a walk over components_, so it must not insert or free owned components.
  for (TComponent* c : components_) {
    if (!c->HasParent()) proc(c);
  }
}
