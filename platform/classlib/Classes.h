// The class library's object model: TPersistent (objects that copy themselves with Assign and
// carry published properties) and TComponent (objects with an owner that frees what it owns,
// a name unique among its owner's components, and removal notices to the components that
// hold references to them).
//
// Components belong to one thread at a time, as the screen's objects do; nothing here locks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classlib/Sets.h"
#include "platform/classlib/SysUtils.h"
#include "platform/classlib/System.h"

class TFiler;
class TReader;
class TWriter;
class TComponent;

// An index outside a list or collection ("List index out of bounds (%d)").
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// A component name that is not an identifier, or one its owner already has.
class EComponentError : public Exception {
 public:
  using Exception::Exception;
};

// The class name of an object: its registered name (Rtti.h), else the C++ name of its dynamic
// type; "nil" for nullptr.
std::string ClassNameOf(const TObject* object);

class TPersistent : public TObject {
 public:
  TPersistent() = default;
  TPersistent(const TPersistent&) = delete;
  TPersistent& operator=(const TPersistent&) = delete;

  // Copies the source's state into this object. The base asks the source to do it (AssignTo)
  // and raises EConvertError "Cannot assign a %s to a %s" when neither side knows how; a
  // nullptr source is refused the same way. Overrides handle the sources they know and call
  // the inherited Assign for the rest.
  virtual void Assign(const TObject* source);

  // The object's place for messages: "Form1.Grid1.Columns[2]". The base gives the class name.
  virtual std::string GetNamePath() const;
  // The object that owns this one for naming and streaming purposes (nullptr here).
  virtual TPersistent* GetOwner() const { return nullptr; }

  std::string ClassName() const { return ClassNameOf(this); }

  // Adds unpublished properties to the stream through TFiler::DefineProperty; the base defines
  // none. Called by TReader and TWriter.
  virtual void DefineProperties(TFiler& filer);

 protected:
  // Copies this object into dest; the base raises the assign error (source this, target dest).
  virtual void AssignTo(TObject* dest) const;
  [[noreturn]] static void AssignError(const TObject* source, const TObject* dest);
};

// What a notification reports about a component.
enum TOperation { opInsert, opRemove };

// Where text sits in its box; data-set fields, labels and grid columns share it.
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

enum TComponentStateFlag {
  csLoading,           // its properties are being read; Loaded ends this
  csReading,           // a TReader is reading it right now
  csWriting,           // a TWriter is writing it right now
  csDestroying,        // being destroyed; its owner and owned components may be half gone
  csDesigning,         // shown in a designer rather than running
  csFreeNotification,  // others asked to hear when it is destroyed
};
using TComponentState = TSet<TComponentStateFlag>;

class TComponent : public TPersistent {
 public:
  // Joins the owner's components (nullptr: no owner), which notifies the owner and its other
  // components with opInsert. That notice arrives while the component is still being
  // constructed: a receiver sees only its TComponent part (address, owner, name), and a
  // dynamic_cast to the derived class fails. A class whose neighbours must recognise it calls
  // NotifyInserted at the end of its constructor.
  explicit TComponent(TComponent* owner);
  // Marks itself destroying, sends opRemove to every component that asked for its free
  // notification, destroys the components it owns (last first), then leaves its owner, which
  // sends opRemove to the owner and the owner's other components. By then the derived parts of
  // this object are gone: a receiver may compare the pointer but must not call through it.
  ~TComponent() override;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  // An identifier (letters, digits and '_', not starting with a digit) or empty, unique among
  // the owner's components ignoring letter case; raises EComponentError otherwise.
  virtual void SetName(const std::string& newName);

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  // Raises EListError for an index outside 0..ComponentCount()-1.
  TComponent* Components(int index) const;
  // Position among the owner's components (-1 without an owner).
  int ComponentIndex() const;
  // The owned component of that name, ignoring letter case; nullptr when none or name empty.
  TComponent* FindComponent(std::string_view name) const;

  // Takes over a component from its current owner (which releases it first).
  void InsertComponent(TComponent* component);
  // Releases an owned component without destroying it.
  void RemoveComponent(TComponent* component);
  // Destroys every owned component, last first.
  void DestroyComponents();
  // Sends opInsert for this component to its owner (which passes it to its components) once
  // more, now that the whole object exists; nothing without an owner.
  void NotifyInserted();

  // Asks that `component` receive Notification(this, opRemove) when this one is destroyed (and
  // the other way round). Components of one owner already hear of each other through it.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  TComponentState ComponentState() const { return state_; }
  // Marks this component (and, with setChildren, every component it owns) as designing.
  void SetDesigning(bool value, bool setChildren = true);
  // Marks this component and the components it owns as being destroyed. ~TComponent does it;
  // a derived destructor may call it first so that its own teardown sees the flag.
  void Destroying();

  // The loading bracket: BeginLoading sets csLoading; EndLoading calls Loaded, which clears it.
  // TReader brackets every component it reads; code that builds components may bracket a
  // series of property writes the same way so that order-dependent setters only remember.
  void BeginLoading();
  void EndLoading();

  // The components a writer streams as children of this one, within `root`. The base lists,
  // when this is the root, every owned component that has no parent (HasParent false).
  virtual void GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root);
  // Components placed in a parent (controls) answer true; the reader then hands them the
  // parent it read them under.
  virtual bool HasParent() const { return false; }
  virtual TComponent* GetParentComponent() const { return nullptr; }
  virtual void SetParentComponent(TComponent* /*parent*/) {}

  std::string GetNamePath() const override { return name_; }
  TPersistent* GetOwner() const override { return owner_; }

  intptr_t Tag = 0;  // free for the application

 protected:
  // A component was inserted into or is being removed from somewhere this component hears
  // of. The base forgets a removed component's free notification and passes the notice on to
  // every owned component. Overrides clear their references and call the base.
  virtual void Notification(TComponent* component, TOperation operation);
  // Raises EComponentError when an owned component may not take newName (duplicate). Called
  // with curName empty on insertion and newName empty on removal.
  virtual void ValidateRename(TComponent* component, std::string_view curName, std::string_view newName);
  // Ends loading: clears csLoading. Overrides apply what was remembered, then call the base.
  virtual void Loaded();

 private:
  friend class TReader;
  friend class TWriter;

  void Insert(TComponent* component);
  void Remove(TComponent* component);
  void IncludeState(TComponentStateFlag flag) { state_.Include(flag); }
  void ExcludeState(TComponentStateFlag flag) { state_.Exclude(flag); }

  TComponent* owner_ = nullptr;            // not owned; nullptr at the top of a tree
  std::string name_;                       // empty or an identifier
  std::vector<TComponent*> components_;    // owned, in insertion order
  std::vector<TComponent*> freeNotifies_;  // not owned; told when this one is destroyed
  TComponentState state_;
};

// True for a component name: an ASCII letter or '_' followed by letters, digits and '_'.
bool IsValidIdent(std::string_view name);
